// The program's own random numbers: a 15-bit linear congruential generator (bits 16 to 30 of a
// 32-bit state), so that a run draws the same test data, sizes and offsets on every machine,
// whatever its C library.
#pragma once

#include <cstdint>

class ProbeRandom {
public:
    static constexpr int kMax = 0x7FFF;
    static constexpr uint32_t kMultiplier = 0x343FDu;
    static constexpr uint32_t kIncrement = 0x269EC3u;
    void Seed(uint32_t seed) { m_state = seed; }
    // 0 to kMax.
    int Next() {
        m_state = m_state * kMultiplier + kIncrement;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }

private:
    uint32_t m_state = 1;
};

// The generator every test of the program draws from; the program seeds it with 12345 at start.
ProbeRandom& TheRandom();
