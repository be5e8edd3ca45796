// Window timers by id: SetTimer arms or re-arms timer `id` (periodic unless asked for once),
// KillTimer ends it, and every expiry calls the owner's handler with the id. A handler may
// kill or re-arm any timer, its own included.
//
// Intervals are kept on the platform clock, as every device wait is: in the programs it runs
// in real time; a test that scales or advances it moves the window timers with it.
#pragma once

#include <QBasicTimer>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>

namespace ui {

class TimerHost : public QObject {
public:
    enum class Mode { Periodic, Once };
    explicit TimerHost(std::function<void(int id)> onTimer, QObject* parent = nullptr);
    ~TimerHost() override;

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
        uint64_t intervalMicros;
        uint64_t dueMicros;  // platform time of the next expiry
    };
    // Starts the real-time wait for `t`'s platform deadline as the clock now runs.
    void Arm(Timer& t);
    void ReArmAll();

    std::function<void(int)> onTimer_;
    std::map<int, Timer> timers_;
    int clockListener_;
};

}  // namespace ui
