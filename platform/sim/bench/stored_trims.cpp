/*
 * Looks up trim words in a 256-byte EEPROM image and sets them on the simulated analogue bench.
 * The layout decides which record types are read and how their words are dealt out to the DACs and
 * the converter. A record that is absent, damaged or too short sets nothing, so those trims stay
 * as they were.
 */
#include "platform/sim/bench/stored_trims.h"

namespace zsim {

std::optional<std::span<const uint8_t>> eepromRecord(const std::array<uint8_t, 256>& image, uint8_t type) {
    // Records start at offset 6: type, length, data, check byte; type 0 ends the list. A record at
    // 6 with length 16 has its check byte at 24, and the next one starts at 25.
    for (size_t pos = 6; pos + 1 < image.size() && image[pos] != 0;) {
        size_t length = image[pos + 1];
        size_t check = pos + 2 + length;
        if (check >= image.size()) return std::nullopt;
        if (image[pos] == type) {
            uint8_t sum = 0;
            for (size_t i = pos; i <= check; ++i) sum = static_cast<uint8_t>(sum + image[i]);
            // All bytes from type to check must add up to 0 modulo 256. A bad sum ends the search,
            // even if the same type occurs again later.
            if (sum != 0) return std::nullopt;
            return std::span<const uint8_t>(image.data() + pos + 2, length);
        }
        pos = check + 1;
    }
    return std::nullopt;
}

namespace {

// Low byte first: 0x34, 0x12 gives 0x1234. There is no bounds check, so callers test the record's
// size beforehand.
uint16_t word(std::span<const uint8_t> data, size_t index) {
    return static_cast<uint16_t>(data[2 * index] | data[2 * index + 1] << 8);
}

// {5 V gain, 5 V offset, 10 V gain, 10 V offset} per DAC.
void applyPerDac(AnalogBench& bench, std::span<const uint8_t> data, int dacs) {
    for (int dac = 0; dac < dacs && dac < bench.hardware().dacs; ++dac) {
        size_t w = 4 * static_cast<size_t>(dac);
        bench.setDacTrim(dac, TrimKind::Gain, 5, word(data, w));
        bench.setDacTrim(dac, TrimKind::Offset, 5, word(data, w + 1));
        bench.setDacTrim(dac, TrimKind::Gain, 10, word(data, w + 2));
        bench.setDacTrim(dac, TrimKind::Offset, 10, word(data, w + 3));
    }
}

}  // namespace

void applyStoredTrims(AnalogBench& bench, StoredTrimLayout layout, const std::array<uint8_t, 256>& image) {
    switch (layout) {
    case StoredTrimLayout::None: return;
    case StoredTrimLayout::PairsOfTwoDacs:
        if (auto r = eepromRecord(image, 19); r && r->size() >= 16) {
            for (int dac = 0; dac < 2 && dac < bench.hardware().dacs; ++dac) {
                bench.setDacTrim(dac, TrimKind::Gain, 5, word(*r, 2 * dac));
                bench.setDacTrim(dac, TrimKind::Offset, 5, word(*r, 2 * dac + 1));
                // Both DACs' 5 V words precede the 10 V ones: DAC 1 takes words 2 and 3, then 6
                // and 7.
                bench.setDacTrim(dac, TrimKind::Gain, 10, word(*r, 4 + 2 * dac));
                bench.setDacTrim(dac, TrimKind::Offset, 10, word(*r, 5 + 2 * dac));
            }
        }
        return;
    case StoredTrimLayout::EightDacs:
        if (auto r = eepromRecord(image, 20); r && r->size() >= 64) applyPerDac(bench, *r, 8);
        return;
    case StoredTrimLayout::FourDacsAndConverter:
        if (auto r = eepromRecord(image, 23); r && r->size() >= 32) applyPerDac(bench, *r, 4);
        if (auto r = eepromRecord(image, 24); r && r->size() >= 8) {
            bench.setConverterTrim(5, word(*r, 0), word(*r, 1));
            bench.setConverterTrim(10, word(*r, 2), word(*r, 3));
        }
        return;
    }
}

}  // namespace zsim
