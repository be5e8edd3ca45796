/*
 * Takes trim words out of stored images and sets them on an AnalogBench. For the EEPROM,
 * applyStoredTrims() picks the record types by layout and eepromRecord() finds and checks each
 * one; for the flash, applyFlashTrims() checks the whole image and then follows its index channel
 * by channel. Words are little-endian in both, and sums are checked before a trim is set from the
 * data they cover.
 */
#include "sim/bench/stored_trims.h"

#include <algorithm>

namespace zsim {

// The span points into the image, so it must not outlive it.
std::optional<std::span<const uint8_t>> eepromRecord(const std::array<uint8_t, 256>& image, uint8_t type) {
    for (size_t pos = 6; pos + 1 < image.size() && image[pos] != 0;) {
        size_t length = image[pos + 1];
        // A record at 6 with length 16 has its data in bytes 8 to 23 and its check byte at 24; the
        // next record starts at 25.
        size_t check = pos + 2 + length;
        // A length that runs past the image ends the search, as it leaves no position for a next
        // record.
        if (check >= image.size()) return std::nullopt;
        if (image[pos] == type) {
            // The sum wraps at 256 and covers type, length, data and check byte. Type 19, length
            // 16 and all-zero data add up to 35, so the check byte is 221.
            uint8_t sum = 0;
            for (size_t i = pos; i <= check; ++i) sum = static_cast<uint8_t>(sum + image[i]);
            if (sum != 0) return std::nullopt;
            return std::span<const uint8_t>(image.data() + pos + 2, length);
        }
        pos = check + 1;
    }
    return std::nullopt;
}

namespace {

// The index counts words, and bytes 0x34 0x12 give 0x1234. Callers check the size first.
uint16_t word(std::span<const uint8_t> data, size_t index) {
    return static_cast<uint16_t>(data[2 * index] | data[2 * index + 1] << 8);
}

// {5 V gain, 5 V offset, 10 V gain, 10 V offset} per DAC.
void applyPerDac(AnalogBench& bench, std::span<const uint8_t> data, int dacs) {
    // Stops at the record's DACs or the bench's, whichever are fewer. Each DAC takes 8 bytes,
    // which is where the callers' minimum sizes of 64 and 32 come from.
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
                // DAC 1 takes words 2 and 3 for 5 V, and 6 and 7 for 10 V.
                bench.setDacTrim(dac, TrimKind::Gain, 5, word(*r, 2 * dac));
                bench.setDacTrim(dac, TrimKind::Offset, 5, word(*r, 2 * dac + 1));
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
        // Independent of record 23: either one is applied when the other is absent or fails.
        if (auto r = eepromRecord(image, 24); r && r->size() >= 8) {
            bench.setConverterTrim(5, word(*r, 0), word(*r, 1));
            bench.setConverterTrim(10, word(*r, 2), word(*r, 3));
        }
        return;
    }
}

void applyFlashTrims(AnalogBench& bench, const std::vector<uint8_t>& image) {
    constexpr size_t kHeader = 16, kIndex = 1024;
    constexpr uint32_t kAreaMark = 0x0Du | 0x55u << 8 | 0xAAu << 16 | 0x05u << 24;
    // The header and index, 1040 words or 4160 bytes, must be present before at() reads them,
    // since at() checks no bounds.
    if (image.size() < 4 * (kHeader + kIndex)) return;
    auto at = [&](size_t i) {
        return static_cast<uint32_t>(image[4 * i] | image[4 * i + 1] << 8 | image[4 * i + 2] << 16 |
                                     static_cast<uint32_t>(image[4 * i + 3]) << 24);
    };
    uint32_t size = at(4);
    if (at(0) != 0xE1A00000u || at(1) != kAreaMark || size % 4 || size < 4 * (kHeader + kIndex) || size > image.size())
        return;
    size_t words = size / 4;
    uint32_t sum = 0;
    for (size_t i = 0; i < words; ++i) sum += at(i);
    if (sum != 0) return;
    const std::vector<int>& codes = bench.hardware().gainCodes;
    for (int channel = 0; channel < bench.hardware().adcChannels && channel < static_cast<int>(kIndex); ++channel) {
        auto offset = static_cast<int32_t>(at(kHeader + static_cast<size_t>(channel)));
        if (offset <= 0) continue;
        size_t record = kHeader + static_cast<size_t>(offset);
        // Offsets count from word 16, where the index itself takes 0 to 1023, so the lowest usable
        // offset is 1024, at word 1040.
        if (static_cast<size_t>(offset) < kIndex || record >= words) continue;
        // Held in 64 bits so that the product below cannot wrap: in 32 bits a count of 0x55555556
        // times 3 would come out as 2 and pass.
        uint64_t count = at(record);
        if (record + 1 + 3 * count > words) continue;
        for (size_t j = 0; j < count; ++j) {
            size_t triple = record + 1 + 3 * j;
            auto code = std::find(codes.begin(), codes.end(), static_cast<int>(at(triple)));
            if (code == codes.end()) continue;
            // The bench is given the position in gainCodes, not the code itself.
            int index = static_cast<int>(code - codes.begin());
            for (int r = 0; r < 2; ++r) {
                uint32_t trim = at(triple + 1 + static_cast<size_t>(r));
                // The signed shift keeps the offset's sign: 0xFFFE0000 splits into gain 0x20000
                // and offset -1.
                bench.setChannelTrim(channel, index, r ? 10 : 5, trim & 0x3FFFF, static_cast<int32_t>(trim) >> 18);
            }
        }
    }
}

}  // namespace zsim
