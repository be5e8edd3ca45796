// The trims a device's firmware takes from its main unit's EEPROM image when it starts: the
// DAC trim record of its model and, on the LumoZelk-4, the converter's trim record. Trims set
// by command and never written to the EEPROM are gone after a restart, as on the hardware.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/bench/analog_bench.h"

namespace zsim {

enum class StoredTrimLayout {
    None,
    PairsOfTwoDacs,        // record 19: gain and offset of DACs 0 and 1, the 5 V pairs then the 10 V pairs
    EightDacs,             // record 20: eight DACs of {5 V gain, 5 V offset, 10 V gain, 10 V offset}
    FourDacsAndConverter,  // record 23: four such DACs; record 24: the converter's four words
};

// The data of the first record of that type in a 256-byte image whose check byte holds (the
// record list starts at byte 6: type, data length, data, a check byte that makes the sum 0).
std::optional<std::span<const uint8_t>> eepromRecord(const std::array<uint8_t, 256>& image, uint8_t type);

// Applies the stored records; a record that is missing, short or fails its check changes nothing.
void applyStoredTrims(AnalogBench& bench, StoredTrimLayout layout, const std::array<uint8_t, 256>& image);

// The BravaZelk-3A's ADC trims, the image in flash slot 13: a 16-word header (0xE1A00000; the
// slot byte 13 and 0x55 0xAA 0x05; the slot mask; a check word making the sum of the image's
// words 0; the image's size in bytes), an index of 1024 words, one per physical channel, giving where its
// record starts in words from word 16 (0 or less: none), and the records: a count, then per
// gain {gain code, trim at 5 V, trim at 10 V}, each trim the offset (signed 14 bits) above the
// gain (18 bits). An image that fails any of this changes nothing; a gain code the channel
// lacks is passed over.
void applyFlashTrims(AnalogBench& bench, const std::vector<uint8_t>& image);

}  // namespace zsim
