#include "platform/ui/timers.h"

#include "platform/clock/clock.h"

#include <QMetaObject>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
zclock::Clock& PlatformClock() { return zclock::Clock::instance(); }
}  // namespace

TimerHost::TimerHost(std::function<void(int)> onTimer, QObject* parent)
    : QObject(parent), onTimer_(std::move(onTimer)) {
    // A jump or a new speed of the clock moves every deadline's real distance: measure again on
    // the host's own thread. A call posted to a host destroyed meanwhile is dropped by Qt.
    clockListener_ = PlatformClock().addChangeListener([this] {
        QMetaObject::invokeMethod(
            this, [this] { ReArmAll(); }, Qt::QueuedConnection);
    });
}

TimerHost::~TimerHost() { PlatformClock().removeChangeListener(clockListener_); }

int TimerHost::SetTimer(int id, int milliseconds, Mode mode) {
    Timer& t = timers_[id];
    t.mode = mode;
    t.intervalMicros = static_cast<uint64_t>(std::max(milliseconds, 10)) * 1000;
    t.dueMicros = PlatformClock().nowMicros() + t.intervalMicros;
    Arm(t);
    return id;
}

bool TimerHost::KillTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    it->second.timer.stop();
    timers_.erase(it);
    return true;
}

void TimerHost::Arm(Timer& t) {
    const zclock::Clock& clock = PlatformClock();
    const uint64_t now = clock.nowMicros();
    const double remainingMicros = t.dueMicros > now ? static_cast<double>(t.dueMicros - now) : 0.0;
    const double realMillis = std::ceil(remainingMicros / clock.scale() / 1000.0);
    t.timer.start(static_cast<int>(std::min(realMillis, 24.0 * 3600 * 1000)), Qt::PreciseTimer, this);
}

void TimerHost::ReArmAll() {
    for (auto& [id, t] : timers_) Arm(t);
}

void TimerHost::timerEvent(QTimerEvent* event) {
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const auto& entry) { return entry.second.timer.timerId() == event->timerId(); });
    if (it == timers_.end()) return QObject::timerEvent(event);
    Timer& t = it->second;
    const uint64_t now = PlatformClock().nowMicros();
    if (now < t.dueMicros) return Arm(t);  // the clock slowed down since the wait began
    const int id = it->first;
    if (t.mode == Mode::Once) {
        KillTimer(id);
    } else {
        // Expiries missed while the handler or the clock ran ahead come as one, as the window
        // system's timer messages do.
        t.dueMicros += t.intervalMicros;
        if (t.dueMicros <= now) t.dueMicros = now + t.intervalMicros;
        Arm(t);
    }
    onTimer_(id);
}

}  // namespace ui
