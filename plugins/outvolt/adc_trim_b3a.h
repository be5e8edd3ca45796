// The BravaZelk-3A ADC trim table and the flash image (area 13) the device reads it from:
// per channel and gain, one trim word for the ±5 V range and one for the ±10 V range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CAdcTrimB3A {
public:
    // Gain part: bits 0-17, unsigned. Offset part: bits 18-31, signed 14 bits.
    static constexpr int32_t kMaxGainTrim = 0x3FFFE;
    static constexpr int32_t kMinOffsetTrim = -8192;
    static constexpr int32_t kMaxOffsetTrim = 8191;
    static constexpr int32_t kMaxChannel = 1023;

    // Image layout, in 32-bit words.
    static constexpr size_t kHeaderWords = 16;
    static constexpr size_t kIndexWords = 1024;
    static constexpr size_t kMinImageBytes = 4 * (kHeaderWords + kIndexWords);  // 4160

    struct GainEntry {
        int32_t gainCode;  // the gain times 100, as the device lists it
        uint32_t trim5V;
        uint32_t trim10V;
        bool operator==(const GainEntry&) const = default;
    };

    struct ChannelRecord {
        int32_t channel;
        std::vector<GainEntry> gains;  // ascending gain code, one per code
        bool operator==(const ChannelRecord&) const = default;
    };

    virtual ~CAdcTrimB3A() = default;

    static constexpr uint32_t PackTrim(int32_t gain, int32_t offset) {
        return (static_cast<uint32_t>(offset) << 18) | (static_cast<uint32_t>(gain) & 0x3FFFFu);
    }
    static constexpr int32_t GainPart(uint32_t word) { return static_cast<int32_t>(word & 0x3FFFFu); }
    static constexpr int32_t OffsetPart(uint32_t word) { return static_cast<int32_t>(word) >> 18; }

    // Stores one trim; range 0 is ±5 V, 1 is ±10 V. A part outside its bounds keeps its value.
    void SetTrim(int32_t channel, int32_t gainCode, int32_t gainTrim, int32_t offsetTrim, int range);

    // Empties the table, then fills it from the image: 0, or -1 (table left empty) when the
    // image is not valid.
    int LoadImage(std::span<const uint32_t> image);

    // The image of the table; owned by this object, valid until the next call.
    const std::vector<uint32_t>& BuildImage();

    // Header, size, check sum, and every index and count within the image; `image` holds the
    // words actually read, and nothing past them is read.
    static bool IsValidImage(std::span<const uint32_t> image);

    const std::vector<ChannelRecord>& Channels() const { return m_channels; }
    void Clear() { m_channels.clear(); }

private:
    std::vector<ChannelRecord> m_channels;  // ascending channel, one per channel
    std::vector<uint32_t> m_image;
};
