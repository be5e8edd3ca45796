// Flash images for tests of the device and of the programs that write them: a header at a
// chosen place, a length whose words sum to 0 (or no length), and the ways to spoil one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace flash_test {

using Bytes = std::vector<uint8_t>;

inline void PutWord(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t WordSum(const Bytes& b, size_t words) {
    uint32_t sum = 0;
    for (size_t w = 0; w < words; ++w)
        sum += static_cast<uint32_t>(b[4 * w] | b[4 * w + 1] << 8 | b[4 * w + 2] << 16) |
               static_cast<uint32_t>(b[4 * w + 3]) << 24;
    return sum;
}

struct ImageSpec {
    int slot = 5;
    int type = 4;  // the BravaZelk-3's firmware code
    size_t size = 256;
    size_t headerAt = 0;
    uint32_t start = 0xE1A00000u;
    uint32_t mask = 0;       // 0: the slot's bit
    bool withLength = true;  // the length field holds the size, so the word sum counts
    uint32_t check = 0;      // without a length: the check word
    uint32_t length = 0;     // with a length: this one instead of the size, when not 0
    const char* name = "TEST IMAGE";
    uint8_t fill = 1;
};

// The bytes follow a pattern; the check word makes the counted words sum to 0.
inline Bytes Image(const ImageSpec& s) {
    Bytes b(s.size);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + s.fill);
    const size_t h = s.headerAt;
    PutWord(b, h, s.start);
    b[h + 4] = static_cast<uint8_t>(s.slot);
    b[h + 5] = 0x55;
    b[h + 6] = 0xAA;
    b[h + 7] = static_cast<uint8_t>(s.type);
    PutWord(b, h + 8, s.mask ? s.mask : 1u << (s.slot % 32));
    PutWord(b, h + 12, s.withLength ? 0 : s.check);
    const uint32_t length = s.length ? s.length : static_cast<uint32_t>(s.size);
    PutWord(b, h + 16, s.withLength ? length : 0);
    std::memset(&b[h + 20], ' ', 16);
    std::memcpy(&b[h + 20], s.name, std::min<size_t>(16, std::strlen(s.name)));
    if (s.withLength && length <= s.size) PutWord(b, h + 12, 0u - WordSum(b, length / 4));
    return b;
}

}  // namespace flash_test
