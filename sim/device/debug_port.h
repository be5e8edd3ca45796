// The debug interface: peeks, pokes and ramps on the device's bus. Bus addresses from the
// profile's memory base reach user memory; every other address is the register file, with the
// pulse hardware and the analogue side behind the registers that have a meaning. Guarded by
// the device's lock; the device refuses debug access while it is not there.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/device/analog.h"
#include "sim/device/profile.h"
#include "sim/device/pulse.h"
#include "sim/device/transfers.h"

namespace zsim {

// One peek or poke of the debug interface, as a test that compares a program's register traffic
// sees it: the value written, or the value read.
struct DebugAccess {
    bool write = false;
    uint32_t address = 0;
    int size = 1;
    uint32_t value = 0;
    friend bool operator==(const DebugAccess&, const DebugAccess&) = default;
};

class DebugPort {
public:
    DebugPort(const Profile& profile, Transfers& memory, RegisterFile& registers, PulseHardware& pulse, Analog& analog);

    // Sizes 1 (byte), 2 (word), 3 and 4 (long); false for any other. A repeat count of 0 or
    // less starts a loop that runs until stopLoop().
    bool peek(uint32_t address, int size, int repeat, uint32_t* value);
    bool poke(uint32_t address, int size, int repeat, uint32_t value);
    bool rampData(uint32_t address, uint32_t def, uint32_t enable, int size, int repeat);
    bool rampAddress(uint32_t def, uint32_t enable, int size, int repeat);
    void stopLoop() { m_loop = false; }
    bool loopRunning() const { return m_loop; }
    uint32_t value() const { return m_value; }  // of the last read
    void setTrace(std::function<void(const DebugAccess&)> trace) { m_trace = std::move(trace); }

private:
    template <class Op>
    bool operation(int size, int repeat, Op op);
    uint32_t busRead(uint32_t address, int width) const;
    void busWrite(uint32_t address, int width, uint32_t value);

    const Profile& m_profile;
    Transfers& m_memory;
    RegisterFile& m_bus;
    PulseHardware& m_pulse;
    Analog& m_analog;
    const PulseHardware::MemoryByte m_busByte;  // the bus as the pulse hardware reads it
    uint32_t m_value = 0;
    std::function<void(const DebugAccess&)> m_trace;
    bool m_loop = false;
};

}  // namespace zsim
