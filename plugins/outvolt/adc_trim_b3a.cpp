/*
 * Converts the table of trims, kept per channel and gain, to and from the word image held in
 * flash. The table lives in m_channels, sorted by channel and then by gain code. LoadImage feeds
 * the triples of an accepted image through SetTrim, so a loaded table gets the same order and
 * bounds as one filled entry by entry. BuildImage lays the sorted table out as header, index and
 * records, then closes it with a check word that brings the sum of the words to 0, which
 * IsValidImage demands.
 */
#include "plugins/outvolt/adc_trim_b3a.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr uint32_t kStartWord = 0xE1A00000u;
// Bytes 4 to 7: area number 13, then 0x55, 0xAA, 0x05.
constexpr uint32_t kAreaWord = 0x0Du | 0x55u << 8 | 0xAAu << 16 | 0x05u << 24;
constexpr uint32_t kAreaSizeWord = 8192;

constexpr size_t kAreaAt = 1;
constexpr size_t kAreaSizeAt = 2;
constexpr size_t kCheckAt = 3;
constexpr size_t kSizeAt = 4;
constexpr size_t kNameAt = 5;
constexpr char kName[] = "Brava3A ADC Trim";               // 16 characters, stored without the zero
constexpr size_t kFirstRecord = CAdcTrimB3A::kIndexWords;  // index values count from word 16

constexpr uint32_t kDefaultTrim5V = CAdcTrimB3A::PackTrim(0x10000, 0);
constexpr uint32_t kDefaultTrim10V = CAdcTrimB3A::PackTrim(0x8000, 0);

uint32_t WordSum(std::span<const uint32_t> words) { return std::accumulate(words.begin(), words.end(), uint32_t{0}); }

// A record of one count word and `count` triples, at index value `o`, must lie inside the
// record area of an image of `imageWords` words.
bool RecordFits(uint32_t o, uint64_t count, size_t imageWords) {
    // 64-bit arithmetic, because three times a count near 2^32 would wrap in 32 bits and seem to
    // fit. With o = 1024 and 2 triples the record starts at word 1040 and needs an image of 1040 +
    // 1 + 6 = 1047 words.
    uint64_t start = CAdcTrimB3A::kHeaderWords + uint64_t{o};
    return o >= kFirstRecord && start + 1 + 3 * count <= imageWords;
}

// Read as signed, so that 0 and words with the top bit set, such as 0xFFFFFFFF, both mean a
// channel without a record.
bool IsSkippedIndex(uint32_t o) { return static_cast<int32_t>(o) <= 0; }

}  // namespace

void CAdcTrimB3A::SetTrim(int32_t channel, int32_t gainCode, int32_t gainTrim, int32_t offsetTrim, int range) {
    if (channel < 0 || channel > kMaxChannel || gainCode < 0 || (range != 0 && range != 1)) return;

    auto rec = std::lower_bound(m_channels.begin(), m_channels.end(), channel,
                                [](const ChannelRecord& r, int32_t c) { return r.channel < c; });
    // The new record goes in where the search stopped, which keeps the channels ascending and
    // unique; the binary search depends on that order.
    if (rec == m_channels.end() || rec->channel != channel) rec = m_channels.insert(rec, ChannelRecord{channel, {}});

    auto& gains = rec->gains;
    auto entry = std::lower_bound(gains.begin(), gains.end(), gainCode,
                                  [](const GainEntry& e, int32_t g) { return e.gainCode < g; });
    if (entry == gains.end() || entry->gainCode != gainCode)
        entry = gains.insert(entry, GainEntry{gainCode, kDefaultTrim5V, kDefaultTrim10V});

    uint32_t& word = range == 0 ? entry->trim5V : entry->trim10V;
    // A part out of bounds is taken from the word as it stands, so one part can be changed alone:
    // a gainTrim of -1 with an offsetTrim of 5 changes only the offset. In a new entry the part
    // kept is the range's default.
    int32_t gain = gainTrim >= 0 && gainTrim <= kMaxGainTrim ? gainTrim : GainPart(word);
    int32_t offset = offsetTrim >= kMinOffsetTrim && offsetTrim <= kMaxOffsetTrim ? offsetTrim : OffsetPart(word);
    word = PackTrim(gain, offset);
}

bool CAdcTrimB3A::IsValidImage(std::span<const uint32_t> image) {
    if (image.size() < kHeaderWords + kIndexWords) return false;
    if (image[0] != kStartWord || image[kAreaAt] != kAreaWord || image[kAreaSizeAt] != kAreaSizeWord) return false;

    // A size of 0 would make the sum test pass on nothing; a size past the words read would
    // sum beyond them.
    uint32_t size = image[kSizeAt];
    if (size % 4 != 0 || size < kMinImageBytes || size / 4 > image.size()) return false;
    std::span<const uint32_t> words = image.first(size / 4);
    if (WordSum(words) != 0) return false;

    for (size_t c = 0; c < kIndexWords; ++c) {
        uint32_t o = words[kHeaderWords + c];
        if (IsSkippedIndex(o)) continue;
        // The first test, with a count of 0, makes sure the count word itself lies in the image
        // before the second test reads it.
        if (!RecordFits(o, 0, words.size()) || !RecordFits(o, words[kHeaderWords + o], words.size())) return false;
    }
    return true;
}

int CAdcTrimB3A::LoadImage(std::span<const uint32_t> image) {
    m_channels.clear();
    if (!IsValidImage(image)) return -1;

    for (size_t c = 0; c < kIndexWords; ++c) {
        uint32_t o = image[kHeaderWords + c];
        if (IsSkippedIndex(o)) continue;
        size_t at = kHeaderWords + o;
        uint32_t count = image[at];
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t* triple = &image[at + 1 + 3 * size_t{j}];
            auto code = static_cast<int32_t>(triple[0]);
            auto channel = static_cast<int32_t>(c);
            // SetTrim drops a negative code, and a code that occurs twice in a record ends with
            // its last trims.
            SetTrim(channel, code, GainPart(triple[1]), OffsetPart(triple[1]), 0);
            SetTrim(channel, code, GainPart(triple[2]), OffsetPart(triple[2]), 1);
        }
    }
    return 0;
}

const std::vector<uint32_t>& CAdcTrimB3A::BuildImage() {
    size_t total = kHeaderWords + kIndexWords;
    // One count word and three words per gain: a table of one channel with 2 gains takes 1040 + 7
    // = 1047 words, or 4188 bytes.
    for (const auto& rec : m_channels) total += 1 + 3 * rec.gains.size();
    m_image.assign(total, 0);

    m_image[0] = kStartWord;
    m_image[kAreaAt] = kAreaWord;
    m_image[kAreaSizeAt] = kAreaSizeWord;
    m_image[kSizeAt] = static_cast<uint32_t>(total * 4);
    for (size_t i = 0; i < sizeof kName - 1; ++i)
        m_image[kNameAt + i / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(kName[i])) << (8 * (i % 4));

    size_t o = kFirstRecord;
    for (const auto& rec : m_channels) {
        m_image[kHeaderWords + static_cast<size_t>(rec.channel)] = static_cast<uint32_t>(o);
        uint32_t* out = &m_image[kHeaderWords + o];
        *out++ = static_cast<uint32_t>(rec.gains.size());
        for (const auto& g : rec.gains) {
            *out++ = static_cast<uint32_t>(g.gainCode);
            *out++ = g.trim5V;
            *out++ = g.trim10V;
        }
        o += 1 + 3 * rec.gains.size();
    }

    // The check word is still 0 while the sum is taken, so storing the negated sum makes the whole
    // image add up to 0 modulo 2^32. It must come after every other word is in place.
    m_image[kCheckAt] = 0u - WordSum(m_image);
    return m_image;
}
