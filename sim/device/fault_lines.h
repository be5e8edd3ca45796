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
    static constexpr uint32_t bit(FaultKind kind) { return 1u << static_cast<unsigned>(kind); }
    // Beside the kinds' bits: a device restarting is gone from its link (flash.h), so that
    // whether the device is there at all is one look at kinds().
    static constexpr uint32_t kGone = 1u << 31;
    static_assert(static_cast<unsigned>(FaultKind::UsbEndpointStall) < 31, "a bit for each kind, and kGone");
    void setGone(bool gone);
    // Without the lock. kinds() is one look at all of them: its bits are those of bit().
    bool has(FaultKind kind) const { return (kinds() & bit(kind)) != 0; }
    uint32_t kinds() const { return m_kinds.load(std::memory_order_acquire); }
    // The first line of that kind that applies to the command (an empty command filter, or an
    // empty command, applies to all). With the lock; inline for the usual case, no line of the
    // kind (the bits change only under the lock, so a relaxed look at them is enough).
    const Fault* active(FaultKind kind, const std::string& command) const {
        return m_kinds.load(std::memory_order_relaxed) & bit(kind) ? firstLine(kind, &command) : nullptr;
    }
    // The same for every command.
    const Fault* active(FaultKind kind) const {
        return m_kinds.load(std::memory_order_relaxed) & bit(kind) ? firstLine(kind, nullptr) : nullptr;
    }
    // Whether a line of one of the kinds of bit() in `kinds` is there; with the lock, as active().
    bool any(uint32_t kinds) const { return (m_kinds.load(std::memory_order_relaxed) & kinds) != 0; }

private:
    const Fault* firstLine(FaultKind kind, const std::string* command) const;
    void changed();

    std::vector<Fault> m_lines;
    std::atomic<uint32_t> m_kinds{0};
    bool m_gone = false;
};

}  // namespace zsim
