/*
 * Nothing runs in the background: start notes the platform time and the scripted faults, and
 * status works out progress, end and reported faults from the time elapsed since.
 */
#include "sim/device/self_test.h"

#include <algorithm>

#include "platform/clock/clock.h"

namespace zsim {

namespace {
constexpr uint64_t kDefaultSelfTestMicros = 500'000;
}  // namespace

void SelfTest::start(const std::vector<Fault>& faults) {
    m_started = true;
    m_start = zclock::Clock::instance().nowMicros();
    m_faults.clear();
    m_duration = kDefaultSelfTestMicros;
    for (const Fault& f : faults) {
        if (f.kind != FaultKind::SelftestFault) continue;
        // Lines apply in order, and a duration beats neverEnds within one line, so a later line
        // with a duration gives an endless test its end again.
        if (f.neverEnds) m_duration.reset();
        if (f.durationMs) m_duration = uint64_t{*f.durationMs} * 1000;
        if (f.code) m_faults.push_back({f.code, f.p1, f.p2, f.atMs});
    }
    std::stable_sort(m_faults.begin(), m_faults.end(),
                     [](const SelfTestFault& a, const SelfTestFault& b) { return a.atMs < b.atMs; });
}

SelfTestStatus SelfTest::status() const {
    SelfTestStatus s;
    if (!m_started) return s;
    uint64_t elapsed = zclock::Clock::instance().nowMicros() - m_start;
    for (const SelfTestFault& f : m_faults)
        if (uint64_t{f.atMs} * 1000 <= elapsed) s.faults.push_back(f);
    if (m_duration && elapsed >= *m_duration) {
        s.finished = true;
        s.progress = 100;
        return s;
    }
    s.running = true;
    // Rounds down, so a running test stays below 100: 499,999 of 500,000 microseconds gives 99.
    s.progress = m_duration ? static_cast<int>(elapsed * 100 / *m_duration) : 0;
    return s;
}

}  // namespace zsim
