/*
 * Tests the table of ADC trims per channel, gain code and range, and the flash image it is stored
 * as. SetTrim fills a sorted table, BuildImage turns it into 32-bit words (16 of header, 1024 of
 * channel index, then the records), and LoadImage checks such words and rebuilds the table from
 * them. Most image tests go round that loop, or damage a good image and expect a refusal that
 * leaves the table empty. Helpers recompute the check word after damage, so that a refusal can
 * come from the rule under test.
 */
#include "plugins/outvolt/adc_trim_b3a.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>
#include <string>

namespace {

using Trim = CAdcTrimB3A;
using Image = std::vector<uint32_t>;

// The words an entry holds for a range that no call has set: offset 0 and a gain of 0x10000 at 5
// V, half that at 10 V.
constexpr uint32_t kDefault5V = Trim::PackTrim(0x10000, 0);
constexpr uint32_t kDefault10V = Trim::PackTrim(0x8000, 0);

struct TrimCall {
    int32_t channel, code, gain, offset;
    int range;
};

// Calls apply in order, so a later one for the same channel, code and range replaces the parts it
// may set.
Trim TableOf(const std::vector<TrimCall>& calls) {
    Trim t;
    for (const auto& c : calls) t.SetTrim(c.channel, c.code, c.gain, c.offset, c.range);
    return t;
}

// Unsigned addition wraps modulo 2^32, which the check word relies on. The caller keeps count
// within the image.
uint32_t Sum(const Image& w, size_t count) {
    return std::accumulate(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(count), uint32_t{0});
}

// Byte i of the image as the device sees it (little-endian words).
uint8_t ByteAt(const Image& w, size_t i) { return static_cast<uint8_t>(w[i / 4] >> (8 * (i % 4))); }

// Makes the check word right again for the size field, where the data holds that many words.
void Reseal(Image& w) {
    // The size field is word 4 and counts bytes. With n of 3 or less the sum would not cover the
    // check word, and with n above the data it would read past the end; such images stay as they
    // are.
    if (w.size() <= 4) return;
    size_t n = w[4] / 4;
    if (n <= 3 || n > w.size()) return;
    // Cleared first so the old check word is not summed. The negated sum then brings the total to
    // 0: if the other words add up to 5, word 3 becomes 0xFFFFFFFB.
    w[3] = 0;
    w[3] = 0u - Sum(w, n);
}

// ---- trim words ----

TEST(AdcTrimWord, PacksAndUnpacksAtLimitsAndSigns) {
    struct Case {
        int32_t gain, offset;
        uint32_t word;
    };
    // The gain fills the low 18 bits and the signed offset the 14 above. Offset -1 gives
    // 0xFFFC0000, and with gain 0x10000 the word is 0xFFFD0000.
    const Case cases[] = {
        {0, 0, 0x00000000u},        {0x3FFFE, 8191, 0x7FFFFFFEu}, {0, -8192, 0x80000000u},
        {0x10000, -1, 0xFFFD0000u}, {0x8000, 1, 0x00048000u},     {0x3FFFF, -1, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(Trim::PackTrim(c.gain, c.offset), c.word);
        EXPECT_EQ(Trim::GainPart(c.word), c.gain);
        EXPECT_EQ(Trim::OffsetPart(c.word), c.offset);
    }
}

TEST(AdcTrimWord, PackKeepsOnlyEighteenGainBits) {
    // Bit 18 belongs to the offset. Without the mask, gain 0x40001 would read back as gain 1 with
    // offset 1.
    EXPECT_EQ(Trim::PackTrim(0x40001, 0), 0x00000001u);
    EXPECT_EQ(Trim::PackTrim(-1, 0), 0x0003FFFFu);
}

// ---- SetTrim ----

TEST(AdcTrimSetTrim, EachPartKeepsItsValueWhenOutOfBounds) {
    struct Case {
        int32_t gain, offset;
        int range;
        uint32_t expected5V, expected10V;
    };
    // Gains from 0 to 0x3FFFE and offsets from -8192 to 8191 are taken. 0x3FFFF fits the 18 bits,
    // yet SetTrim refuses it. When both parts are refused, as in the last row, the entry is still
    // created with its defaults.
    const Case cases[] = {
        {0x3FFFE, 8191, 0, Trim::PackTrim(0x3FFFE, 8191), kDefault10V},
        {0, -8192, 1, kDefault5V, Trim::PackTrim(0, -8192)},
        {0x3FFFF, 5, 0, Trim::PackTrim(0x10000, 5), kDefault10V},
        {-1, -5, 1, kDefault5V, Trim::PackTrim(0x8000, -5)},
        {0x200, 8192, 0, Trim::PackTrim(0x200, 0), kDefault10V},
        {0x200, -8193, 1, kDefault5V, Trim::PackTrim(0x200, 0)},
        {0x40000, 9000, 0, kDefault5V, kDefault10V},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " offset " << c.offset << " range " << c.range);
        Trim t = TableOf({{0, 100, c.gain, c.offset, c.range}});
        ASSERT_EQ(t.Channels().size(), 1u);
        EXPECT_EQ(t.Channels()[0].gains, (std::vector<Trim::GainEntry>{{100, c.expected5V, c.expected10V}}));
    }
}

TEST(AdcTrimSetTrim, TwoCallsSetThePartsSeparately) {
    // The first call sets the gain, and its offset 9999 is refused; the second sets the offset,
    // and its gain is refused. The word ends up with one part from each.
    Trim t = TableOf({{4, 200, 0x1234, 9999, 1}, {4, 200, 0x3FFFF, -77, 1}});
    EXPECT_EQ(t.Channels()[0].gains[0].trim10V, Trim::PackTrim(0x1234, -77));
    EXPECT_EQ(t.Channels()[0].gains[0].trim5V, kDefault5V);
}

TEST(AdcTrimSetTrim, IgnoresChannelsAndCodesOutOfRange) {
    const TrimCall calls[] = {
        {1024, 100, 1, 1, 0},
        {-1, 100, 1, 1, 0},
        {0, -1, 1, 1, 0},
        {0, 100, 1, 1, 2},
    };
    // Each call gets a fresh table, so a wrongly accepted one cannot hide behind another. Nothing
    // may be left behind, not even an empty channel record.
    for (const auto& c : calls) {
        Trim t = TableOf({c});
        EXPECT_TRUE(t.Channels().empty()) << "channel " << c.channel << " code " << c.code;
    }
}

TEST(AdcTrimSetTrim, KeepsChannelsAndGainsSortedAndUnique) {
    // Channels and codes come out of order, and channel 2 with code 200 comes twice: gain 6
    // replaces gain 2 instead of adding an entry.
    Trim t = TableOf({{7, 1000, 1, 0, 0},
                      {2, 200, 2, 0, 0},
                      {1023, 100, 3, 0, 1},
                      {2, 100, 4, 0, 0},
                      {7, 0, 5, 0, 1},
                      {2, 200, 6, 0, 0}});
    std::vector<Trim::ChannelRecord> expected = {
        {2, {{100, Trim::PackTrim(4, 0), kDefault10V}, {200, Trim::PackTrim(6, 0), kDefault10V}}},
        {7, {{0, kDefault5V, Trim::PackTrim(5, 0)}, {1000, Trim::PackTrim(1, 0), kDefault10V}}},
        {1023, {{100, kDefault5V, Trim::PackTrim(3, 0)}}},
    };
    EXPECT_EQ(t.Channels(), expected);
}

// ---- BuildImage and LoadImage ----

TEST(AdcTrimImage, HeaderBytesAsTheDeviceReadsThem) {
    Trim t;
    const Image& img = t.BuildImage();
    ASSERT_EQ(img.size() * 4, Trim::kMinImageBytes);
    // Three little-endian words: 0xE1A00000, 0x05AA550D with the area number 13 in its low byte,
    // and the area size 8192. The check word follows and is covered by the sum below.
    const uint8_t start[] = {0x00, 0x00, 0xA0, 0xE1, 0x0D, 0x55, 0xAA, 0x05, 0x00, 0x20, 0x00, 0x00};
    for (size_t i = 0; i < sizeof start; ++i) EXPECT_EQ(ByteAt(img, i), start[i]) << "byte " << i;
    EXPECT_EQ(img[4], 4160u);
    std::string name;
    // The name takes words 5 to 8 and fills all 16 bytes, so there is no terminating zero to look
    // for.
    for (size_t i = 20; i < 36; ++i) name += static_cast<char>(ByteAt(img, i));
    EXPECT_EQ(name, "Brava3A ADC Trim");
    // An index of 0 marks a channel without a record, so an empty table has an index of zeros
    // only.
    for (size_t i = 36; i < 4160; ++i) ASSERT_EQ(ByteAt(img, i), 0) << "byte " << i;
    EXPECT_EQ(Sum(img, img.size()), 0u);
    EXPECT_TRUE(Trim::IsValidImage(img));
}

TEST(AdcTrimImage, OneChannelTwoGainsLaidOutAndLoadedBack) {
    Trim t = TableOf({{0, 1000, 0x9000, -3, 1}, {0, 100, 0x10010, 12, 0}});
    Image img = t.BuildImage();
    // One count word and two gains of three words each make the 7; 1047 words are the 4188 bytes
    // in the size field.
    ASSERT_EQ(img.size(), 16u + 1024 + 7);
    EXPECT_EQ(img[4], 4188u);
    // Indexes count words from word 16, where the index table starts, so 1024 means word 1040, the
    // first one after the table.
    EXPECT_EQ(img[16], 1024u);
    for (size_t c = 1; c < 1024; ++c) ASSERT_EQ(img[16 + c], 0u) << "index " << c;
    // The count, then code, 5 V word and 10 V word for each gain, by ascending code although 1000
    // was set first.
    const Image records = {2,    100,        Trim::PackTrim(0x10010, 12), kDefault10V,
                           1000, kDefault5V, Trim::PackTrim(0x9000, -3)};
    EXPECT_EQ(Image(img.begin() + 1040, img.end()), records);
    EXPECT_EQ(Sum(img, img.size()), 0u);

    Trim back;
    ASSERT_EQ(back.LoadImage(img), 0);
    EXPECT_EQ(back.Channels(), t.Channels());
}

TEST(AdcTrimImage, TablesRoundTrip) {
    struct Case {
        const char* name;
        std::vector<TrimCall> calls;
    };
    const Case cases[] = {
        {"empty", {}},
        {"last channel only", {{1023, 100, 0x3FFFE, -8192, 0}}},
        {"many channels and gains",
         {{0, 100, 0x10001, 1, 0},
          {0, 100, 0x8001, -1, 1},
          {0, 200, 0, 8191, 0},
          {0, 500, 77, -8192, 1},
          {3, 100, 0x10002, 2, 1},
          {3, 1000, 0x3FFFE, 0, 0},
          {17, 0, 5, 5, 0},
          {17, 100, 6, 6, 1},
          {17, 200, 7, 7, 0},
          {17, 1000, 8, 8, 1},
          {512, 100, 9, -9, 0},
          {1023, 2000, 10, -10, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Trim t = TableOf(c.calls);
        Image img = t.BuildImage();
        size_t expectedWords = 16 + 1024;
        for (const auto& rec : t.Channels()) expectedWords += 1 + 3 * rec.gains.size();
        EXPECT_EQ(img.size(), expectedWords);
        EXPECT_EQ(img[4], expectedWords * 4);
        // Each index points at its channel's count word, records back to back.
        size_t o = 1024;
        for (const auto& rec : t.Channels()) {
            EXPECT_EQ(img[16 + static_cast<size_t>(rec.channel)], o);
            EXPECT_EQ(img[16 + o], rec.gains.size());
            // Channel 0 of the last case has three gains and takes 10 words, so channel 3 starts
            // at 1034.
            o += 1 + 3 * rec.gains.size();
        }
        // Channel 9 is there beforehand to show that loading replaces the table and does not merge
        // into it.
        Trim back = TableOf({{9, 9, 9, 9, 0}});
        ASSERT_EQ(back.LoadImage(img), 0);
        EXPECT_EQ(back.Channels(), t.Channels());
    }
}

TEST(AdcTrimImage, LoadsFromItsOwnBuffer) {
    Trim t = TableOf({{5, 100, 1, 2, 0}});
    // auto makes a copy, so the table is not compared with itself after the load.
    auto before = t.Channels();
    ASSERT_EQ(t.LoadImage(t.BuildImage()), 0);
    EXPECT_EQ(t.Channels(), before);
}

// ---- the validity check ----

Image TwoChannelImage() {
    Trim t = TableOf({{1, 100, 0x10001, 1, 0}, {1, 1000, 0x8002, -2, 1}, {6, 200, 3, 3, 0}});
    return t.BuildImage();  // channel 1 at 1024 (2 gains), channel 6 at 1031
}

TEST(AdcTrimValidity, EachRuleRefusesItsOwnImage) {
    struct Case {
        const char* name;
        std::function<void(Image&)> change;
        bool reseal;
        bool valid;
    };
    // Two kinds of change are still valid: the name is not checked, and words beyond the size
    // field are neither summed nor read as records. Index 0x7FFFFFFF and count 0x55555556 aim at
    // overflow: three times that count is 2 in 32 bits, which would seem to fit.
    const Case cases[] = {
        {"intact", [](Image&) {}, false, true},
        {"wrong name", [](Image& w) { w[5] ^= 0x20; }, true, true},
        {"area data past the image", [](Image& w) { w.resize(w.size() + 40, 0xDEADBEEF); }, false, true},
        {"wrong start word", [](Image& w) { w[0] = 0xE1A00001; }, true, false},
        {"area number 14", [](Image& w) { w[1] = (w[1] & ~0xFFu) | 14; }, true, false},
        {"byte 7 not 0x05", [](Image& w) { w[1] ^= 0x01000000; }, true, false},
        {"area size not 8192", [](Image& w) { w[2] = 4096; }, true, false},
        {"check sum off", [](Image& w) { w[3] += 1; }, false, false},
        {"size field 0", [](Image& w) { w[4] = 0; }, true, false},
        {"size below header and index", [](Image& w) { w[4] = 64; }, true, false},
        {"size not a multiple of 4",
         [](Image& w) {
             // The extra word keeps the enlarged size within the data: 4206 bytes claimed, 4208
             // there. Only the multiple-of-4 rule is left to refuse it.
             w.push_back(0);
             w[4] += 2;
         },
         true, false},
        {"size past the data", [](Image& w) { w[4] += 4; }, false, false},
        {"data cut inside the records", [](Image& w) { w.pop_back(); }, false, false},
        {"data shorter than the header", [](Image& w) { w.resize(10); }, false, false},
        {"index past the image", [](Image& w) { w[16 + 6] = static_cast<uint32_t>(w.size() - 16); }, true, false},
        {"index far past the image", [](Image& w) { w[16 + 6] = 0x7FFFFFFF; }, true, false},
        {"index into the index table", [](Image& w) { w[16 + 6] = 5; }, true, false},
        {"count past the image", [](Image& w) { w[16 + 1031] = 2; }, true, false},
        {"count that wraps 32-bit arithmetic", [](Image& w) { w[16 + 1024] = 0x55555556; }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image img = TwoChannelImage();
        c.change(img);
        if (c.reseal) Reseal(img);
        img.shrink_to_fit();  // nothing past the data may be read
        EXPECT_EQ(Trim::IsValidImage(img), c.valid);

        // The table starts filled, so a refused load has to empty it; keeping channel 9 would fail
        // the count below.
        Trim t = TableOf({{9, 9, 9, 9, 0}});
        EXPECT_EQ(t.LoadImage(img), c.valid ? 0 : -1);
        EXPECT_EQ(t.Channels().size(), c.valid ? 2u : 0u);
    }
}

TEST(AdcTrimValidity, NegativeIndexIsSkipped) {
    Image img = TwoChannelImage();
    // As a signed number this index is negative, which means no record and is no error, unlike the
    // large positive ones refused above. Channel 1 still loads.
    img[16 + 6] = 0x80000000u;
    Reseal(img);
    Trim t;
    ASSERT_EQ(t.LoadImage(img), 0);
    ASSERT_EQ(t.Channels().size(), 1u);
    EXPECT_EQ(t.Channels()[0].channel, 1);
}

// Random images, each in a buffer of exactly its length: under the address sanitizer any read
// past the data fails the test.
TEST(AdcTrimValidity, RandomImagesNeverReadOutOfBounds) {
    std::mt19937 rng(20261215);
    // n must not be 0, since it is a divisor. The fixed seed lets a failing iteration be run
    // again.
    auto below = [&](uint64_t n) { return static_cast<uint32_t>(rng() % n); };
    int accepted = 0, refused = 0;

    for (int iter = 0; iter < 3000; ++iter) {
        Trim source;
        for (uint32_t n = below(6); n > 0; --n) {
            int32_t channel = static_cast<int32_t>(below(1024));
            for (uint32_t g = 1 + below(4); g > 0; --g)
                source.SetTrim(channel, static_cast<int32_t>(below(3000)), static_cast<int32_t>(below(0x40000)),
                               static_cast<int32_t>(below(16384)) - 8192, static_cast<int>(below(2)));
        }
        Image img = source.BuildImage();
        for (uint32_t m = 1 + below(4); m > 0; --m) {
            switch (below(5)) {
            case 0: img[below(img.size())] = static_cast<uint32_t>(rng()); break;
            case 1:
                // Reaches up to 7 words past the end, so indexes land on both sides of the limit.
                // Images already cut to the index table or shorter are left alone.
                if (img.size() > 1040) img[16 + below(1024)] = below(img.size() - 16 + 8);
                break;
            case 2:
                // Small values make believable counts and codes. The size test also keeps the
                // divisor above 0.
                if (img.size() > 1040) img[1040 + below(img.size() - 1040)] = below(16);
                break;
            case 3: img[4] = below(img.size() * 4 + 16); break;
            case 4: img.resize(below(img.size() + 8)); break;
            }
            // A further change could index word 4 or draw from an empty image, so the changes stop
            // once the header is cut this short.
            if (img.size() < 5) break;
        }
        // Three images in four get a correct sum; otherwise nearly all would be refused for it and
        // the index and record rules would hardly be reached.
        if (below(4) != 0) Reseal(img);
        // Cutting a vector keeps its old allocation, where a read past the end would go unnoticed;
        // the copy has none to spare.
        Image exact(img.begin(), img.end());

        Trim t = TableOf({{9, 9, 9, 9, 0}});
        int result = t.LoadImage(exact);
        // LoadImage and IsValidImage have to agree on every image.
        ASSERT_EQ(result == 0, Trim::IsValidImage(exact)) << "iteration " << iter;
        if (result != 0) {
            ASSERT_TRUE(t.Channels().empty());
            ++refused;
            continue;
        }
        ++accepted;
        const auto& ch = t.Channels();
        // Changed records may hold codes that are negative, repeated or out of order. Whatever was
        // accepted, the loaded table must still have strictly ascending channels and codes.
        for (size_t i = 0; i < ch.size(); ++i) {
            ASSERT_TRUE(ch[i].channel >= 0 && ch[i].channel <= 1023);
            ASSERT_TRUE(i == 0 || ch[i - 1].channel < ch[i].channel);
            const auto& gains = ch[i].gains;
            for (size_t j = 0; j < gains.size(); ++j)
                ASSERT_TRUE(gains[j].gainCode >= 0 && (j == 0 || gains[j - 1].gainCode < gains[j].gainCode));
        }
        ASSERT_TRUE(Trim::IsValidImage(t.BuildImage()));
    }
    // Both roads were taken.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
