#include "platform/ui/timers.h"

#include <QTimerEvent>

#include <algorithm>

namespace ui {

TimerHost::TimerHost(std::function<void(int)> onTimer, QObject* parent)
    : QObject(parent), onTimer_(std::move(onTimer)) {}

int TimerHost::SetTimer(int id, int milliseconds, Mode mode) {
  Timer& t = timers_[id];
  t.mode = mode;
  t.timer.start(std::max(milliseconds, 10), Qt::PreciseTimer, this);
  return id;
}

bool TimerHost::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  it->second.timer.stop();
  timers_.erase(it);
  return true;
}

void TimerHost::timerEvent(QTimerEvent* event) {
  auto it = std::find_if(timers_.begin(), timers_.end(),
                         [&](const auto& entry) { return entry.second.timer.timerId() == event->timerId(); });
  if (it == timers_.end()) return QObject::timerEvent(event);
  int id = it->first;
  if (it->second.mode == Mode::Once) KillTimer(id);
  onTimer_(id);
}

}  // namespace ui
