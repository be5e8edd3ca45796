// The device's self test: it runs for a while of platform time and reports the faults that the
// selftest-fault lines script, each at its time. Guarded by the device's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/faults.h"

namespace zsim {

struct SelfTestFault {
    int code = 0;  // 1 to 254
    uint32_t p1 = 0, p2 = 0;
    uint32_t atMs = 0;  // when the test reports it, from its start
};

struct SelfTestStatus {
    bool running = false;
    bool finished = false;              // ran to its end since the last start
    int progress = 0;                   // 0 to 100
    std::vector<SelfTestFault> faults;  // reported so far, in order
};

class SelfTest {
public:
    // Starts the test now, as the device's fault lines script it.
    void start(const std::vector<Fault>& faults);
    SelfTestStatus status() const;
    void reset() { m_started = false; }

private:
    bool m_started = false;
    uint64_t m_start = 0;  // platform microseconds
    std::vector<SelfTestFault> m_faults;
    std::optional<uint64_t> m_duration;  // microseconds; none: never ends
};

}  // namespace zsim
