#include "platform/clock/clock.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace zclock {

namespace {
// Longest real wait between looks at the platform clock.
constexpr std::chrono::microseconds kMaxSlice{1000};
}  // namespace

Clock& Clock::instance() {
    // Never destroyed: the kernel's and the hardware's threads read it until the kernel's shutdown at exit.
    static Clock& clock = *new Clock;
    return clock;
}

namespace {
int64_t RealNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

Clock::Clock() : m_realBase(RealNanos()) {}

// Readers take no lock: every thread reads the clock all the time. A change (rare: tests)
// makes the count odd while it runs, and a reader that saw it, or saw the count move, reads
// again.
Clock::Base Clock::base() const {
    for (;;) {
        uint32_t before = m_changes.load();
        if (before & 1) continue;
        Base b{m_realBase.load(), m_platformBase.load(), m_scale.load(), m_tickOffset.load()};
        if (m_changes.load() == before) return b;
    }
}

// Every access is sequentially consistent, so the count's two steps enclose the stores.
void Clock::setBase(const Base& b) {
    m_changes.fetch_add(1);
    m_realBase.store(b.realNanos);
    m_platformBase.store(b.platformMicros);
    m_scale.store(b.scale);
    m_tickOffset.store(b.tickOffset);
    m_changes.fetch_add(1);
}

uint64_t Clock::micros(const Base& b) {
    return b.platformMicros + static_cast<uint64_t>((RealNanos() - b.realNanos) / 1000.0 * b.scale);
}

uint64_t Clock::nowMicros() const { return micros(base()); }

uint32_t Clock::tickCount() const {
    Base b = base();
    return static_cast<uint32_t>(static_cast<int64_t>(micros(b) / 1000) + b.tickOffset);
}

void Clock::setScale(double factor) {
    if (!(factor > 0)) throw std::invalid_argument("clock scale must be positive");
    {
        std::lock_guard lock(m_mutex);
        Base b = base();
        uint64_t now = micros(b);
        setBase({RealNanos(), now, factor, b.tickOffset});
    }
    notifyChange();
}

double Clock::scale() const { return base().scale; }

void Clock::advance(uint64_t micros) {
    {
        std::lock_guard lock(m_mutex);
        Base b = base();
        b.platformMicros += micros;
        setBase(b);
    }
    notifyChange();
}

void Clock::setTickCount(uint32_t ticks) {
    std::lock_guard lock(m_mutex);
    Base b = base();
    b.tickOffset = static_cast<int64_t>(ticks) - static_cast<int64_t>(micros(b) / 1000);
    setBase(b);
}

void Clock::reset() {
    {
        std::lock_guard lock(m_mutex);
        setBase({RealNanos(), micros(base()), 1.0, 0});
    }
    notifyChange();
}

int Clock::addChangeListener(std::function<void()> listener) {
    std::lock_guard lock(m_listenersMutex);
    int key = m_nextListener++;
    m_listeners.emplace(key, std::move(listener));
    return key;
}

void Clock::removeChangeListener(int key) {
    std::lock_guard lock(m_listenersMutex);
    m_listeners.erase(key);
}

void Clock::notifyChange() const {
    std::lock_guard lock(m_listenersMutex);
    for (const auto& [key, listener] : m_listeners) listener();
}

std::chrono::microseconds Clock::realSlice(uint64_t platformMicros) const {
    double s = scale();
    auto real = std::chrono::microseconds(static_cast<int64_t>(platformMicros / s) + 1);
    return std::min(real, kMaxSlice);
}

namespace {
thread_local std::function<uint64_t(uint64_t)> t_sleepPasser;
}  // namespace

void Clock::setSleepPasser(std::function<uint64_t(uint64_t)> passer) { t_sleepPasser = std::move(passer); }

void Clock::sleepFor(uint64_t micros) const {
    if (t_sleepPasser) micros = t_sleepPasser(micros);
    uint64_t deadline = nowMicros() + micros;
    for (uint64_t now = nowMicros(); now < deadline; now = nowMicros())
        std::this_thread::sleep_for(realSlice(deadline - now));
}

}  // namespace zclock
