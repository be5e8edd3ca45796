/*
 * Carries out debug accesses one byte at a time, lowest address first, so that an access can span
 * registers or cross the edge of user memory. Each byte goes either to user memory or to the
 * register file, where the pulse hardware and then the analogue side can act on it. Peeks, pokes
 * and ramps share one wrapper that checks the size and sets the loop flag.
 */
#include "sim/device/debug_port.h"

namespace zsim {

namespace {

int widthOf(int size) {
    switch (size) {
    case 1: return 1;
    case 2: return 2;
    case 3:
    case 4: return 4;
    default: return 0;
    }
}

}  // namespace

DebugPort::DebugPort(const Profile& profile, Transfers& memory, RegisterFile& registers, PulseHardware& pulse,
                     Analog& analog)
    : m_profile(profile),
      m_memory(memory),
      m_bus(registers),
      m_pulse(pulse),
      m_analog(analog),
      m_busByte([this](uint32_t a) { return static_cast<uint8_t>(busRead(a, 1)); }) {}

uint32_t DebugPort::busRead(uint32_t address, int width) const {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        uint32_t a = address + i;
        uint8_t byte = 0;
        // One unsigned comparison covers both bounds: an address just below the base wraps to
        // offset 0xFFFFFFFF and so counts as a register.
        if (a - m_profile.memoryBase < m_profile.memorySize) {
            byte = m_memory.memory()[a - m_profile.memoryBase];
        } else {
            auto it = m_bus.find(a);
            byte = it == m_bus.end() ? 0 : it->second;
            // Reads of a counter chip move its flip-flop.
            if (auto owned = m_pulse.read(a, byte)) byte = *owned;
            byte = m_analog.read(a, byte);
        }
        v |= uint32_t{byte} << (8 * i);
    }
    return v;
}

void DebugPort::busWrite(uint32_t address, int width, uint32_t value) {
    for (int i = 0; i < width; ++i) {
        uint32_t a = address + i;
        uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        if (a - m_profile.memoryBase < m_profile.memorySize) {
            m_memory.memory()[a - m_profile.memoryBase] = byte;
        } else {
            m_bus[a] = byte;
            // The analogue side keeps address 0 for registers the model lacks, so a byte written
            // there is stored but must not reach the handlers.
            if (a == 0) continue;
            // The byte is stored first because the pulse hardware reads the bus through m_busByte;
            // the value it returns, if any, replaces the stored one.
            if (auto after = m_pulse.written(a, byte, m_busByte)) m_bus[a] = *after;
            m_analog.written(a, byte);
        }
    }
}

template <class Op>
bool DebugPort::operation(int size, int repeat, Op op) {
    int w = widthOf(size);
    if (!w) return false;
    op(w);
    // The access has already run once; looping is only this flag. A refused size returns earlier
    // and leaves a running loop's flag as it was.
    m_loop = repeat <= 0;
    return true;
}

bool DebugPort::peek(uint32_t address, int size, int repeat, uint32_t* value) {
    return operation(size, repeat, [&](int w) {
        m_value = busRead(address, w);
        if (value) *value = m_value;
        if (m_trace) m_trace({false, address, size, m_value});
    });
}

bool DebugPort::poke(uint32_t address, int size, int repeat, uint32_t value) {
    return operation(size, repeat, [&](int w) {
        busWrite(address, w, value);
        if (m_trace) m_trace({true, address, size, value});
    });
}

// Writes (def & ~enable) | (enable & i) for i = 0 to 255 at one address; the last value stays.
bool DebugPort::rampData(uint32_t address, uint32_t def, uint32_t enable, int size, int repeat) {
    return operation(size, repeat, [&](int w) {
        // With def 0x80 and enable 0x0F, i = 0x13 writes 0x83: the enabled bits count and the
        // others keep def.
        for (uint32_t i = 0; i < 256; ++i) busWrite(address, w, (def & ~enable) | (enable & (i * 0x01010101u)));
    });
}

// Reads the addresses (def & ~enable) | (enable & k) for k = 0 to 255 in every byte lane.
bool DebugPort::rampAddress(uint32_t def, uint32_t enable, int size, int repeat) {
    return operation(size, repeat, [&](int w) {
        for (uint32_t k = 0; k < 256; ++k) m_value = busRead((def & ~enable) | (enable & (k * 0x01010101u)), w);
    });
}

}  // namespace zsim
