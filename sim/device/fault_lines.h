// The fault lines a device holds, from its description and from the test API. They change
// under the device's lock; which kinds are present is also kept as bits that any thread may
// read without it, since the transports ask for the state and for their own faults at every
// access while the device serves another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/faults.h"

namespace zsim {

class FaultLines {
public:
    void add(const Fault& fault);
    void clear(const std::string& name);  // every line of that name
    const std::vector<Fault>& all() const { return m_lines; }
    // Without the lock.
    bool has(FaultKind kind) const { return (m_kinds.load(std::memory_order_acquire) & bit(kind)) != 0; }
    // The first line of that kind that applies to the command (an empty command filter, or an
    // empty command, applies to all).
    const Fault* active(FaultKind kind, const std::string& command) const;

private:
    static uint32_t bit(FaultKind kind) { return 1u << static_cast<unsigned>(kind); }
    void changed();

    std::vector<Fault> m_lines;
    std::atomic<uint32_t> m_kinds{0};
};

}  // namespace zsim
