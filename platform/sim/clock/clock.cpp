/*
 * Keeps a platform time that runs at an adjustable multiple of real time. The time is a platform
 * base plus the real time since a real base, times the scale: at scale 10, 5 real milliseconds
 * count as 50. The tick count is the same time with an offset of its own.
 */
#include "platform/sim/clock/clock.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace zsim {

namespace {
// Longest real wait between looks at the platform clock.
constexpr std::chrono::microseconds kMaxSlice{1000};
}  // namespace

Clock& Clock::instance() {
    static Clock clock;
    return clock;
}

Clock::Clock() : m_realBase(std::chrono::steady_clock::now()) {}

uint64_t Clock::nowMicros() const {
    std::lock_guard lock(m_mutex);
    auto real = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - m_realBase);
    return m_platformBase + static_cast<uint64_t>(real.count() * m_scale);
}

uint32_t Clock::tickCount() const {
    int64_t offset;
    {
        std::lock_guard lock(m_mutex);
        offset = m_tickOffset;
    }
    // The cast wraps modulo 2^32: a count set to 0xFFFFFFFF reads 0 one millisecond later.
    return static_cast<uint32_t>(static_cast<int64_t>(nowMillis()) + offset);
}

void Clock::setScale(double factor) {
    // Written as a negation so that NaN is refused too.
    if (!(factor > 0)) throw std::invalid_argument("clock scale must be positive");
    uint64_t now = nowMicros();
    std::lock_guard lock(m_mutex);
    m_realBase = std::chrono::steady_clock::now();
    // The time so far moves into the base, so the new factor applies only from here on and the
    // clock does not jump.
    m_platformBase = now;
    m_scale = factor;
}

double Clock::scale() const {
    std::lock_guard lock(m_mutex);
    return m_scale;
}

void Clock::advance(uint64_t micros) {
    std::lock_guard lock(m_mutex);
    m_platformBase += micros;
}

void Clock::setTickCount(uint32_t ticks) {
    int64_t millis = static_cast<int64_t>(nowMillis());
    std::lock_guard lock(m_mutex);
    m_tickOffset = static_cast<int64_t>(ticks) - millis;
}

void Clock::reset() {
    uint64_t now = nowMicros();
    std::lock_guard lock(m_mutex);
    m_realBase = std::chrono::steady_clock::now();
    // Platform time runs on from where it is; only the scale and tick offset return to their
    // defaults.
    m_platformBase = now;
    m_scale = 1.0;
    m_tickOffset = 0;
}

std::chrono::microseconds Clock::realSlice(uint64_t platformMicros) const {
    double s = scale();
    // The added microsecond keeps the wait above zero: 5000 at scale 10 gives 501. The cap lets a
    // sleeper notice advance() or a new scale within about a millisecond.
    auto real = std::chrono::microseconds(static_cast<int64_t>(platformMicros / s) + 1);
    return std::min(real, kMaxSlice);
}

void Clock::sleepFor(uint64_t micros) const {
    uint64_t deadline = nowMicros() + micros;
    for (uint64_t now = nowMicros(); now < deadline; now = nowMicros())
        std::this_thread::sleep_for(realSlice(deadline - now));
}

}  // namespace zsim
