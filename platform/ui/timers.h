// Window timers by id: SetTimer arms or re-arms timer `id` (periodic unless asked for once),
// KillTimer ends it, and every expiry calls the owner's handler with the id. A handler may
// kill or re-arm any timer, its own included.
#pragma once

#include <QBasicTimer>
#include <QObject>

#include <functional>
#include <map>

namespace ui {

class TimerHost : public QObject {
 public:
  enum class Mode { Periodic, Once };
  explicit TimerHost(std::function<void(int id)> onTimer, QObject* parent = nullptr);

  // Returns the id; intervals below 10 ms are 10 ms, as the window system has them.
  int SetTimer(int id, int milliseconds, Mode mode = Mode::Periodic);
  bool KillTimer(int id);
  bool IsSet(int id) const { return timers_.count(id) != 0; }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Timer {
    QBasicTimer timer;
    Mode mode;
  };
  std::function<void(int)> onTimer_;
  std::map<int, Timer> timers_;
};

}  // namespace ui
