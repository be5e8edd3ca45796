// The program's own random numbers: the classic 15-bit generator of the C run-time
// (multiplier 214013, increment 2531011, bits 16 to 30 of the state), so that a run draws the
// same test data, sizes and offsets on every machine, whatever its C library.
#pragma once

#include <cstdint>

class ProbeRandom {
public:
    static constexpr int kMax = 0x7FFF;
    void Seed(uint32_t seed) { m_state = seed; }
    // 0 to kMax.
    int Next() {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }

private:
    uint32_t m_state = 1;
};

// The generator every test of the program draws from; the program seeds it with 12345 at start.
ProbeRandom& TheRandom();
