// The EEPROM record walk over whole images and what the connection takes from the records.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "device/tests/connection_fixture.h"

namespace {

using Image = std::array<uint8_t, kEepromSize>;

// An image with an empty header and the given records from offset 6, each with a good check
// byte unless `badCheck` says otherwise; the list ends with a 0 type byte when there is room.
struct ImageBuilder {
    Image image{};
    int32_t next = 6;

    ImageBuilder& Record(uint8_t type, std::vector<uint8_t> data, bool badCheck = false) {
        const int32_t start = next;
        image[next++] = type;
        image[next++] = static_cast<uint8_t>(data.size());
        for (uint8_t b : data) image[next++] = b;
        image[next] = static_cast<uint8_t>(EepromChecksum(image.data(), start, next - start) + (badCheck ? 1 : 0));
        ++next;
        return *this;
    }
};

std::vector<uint16_t> Count(uint16_t from, int n) {
    std::vector<uint16_t> out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint16_t>(from + i));
    return out;
}

std::vector<uint8_t> Words(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

// Walks the whole image: the offsets of the records found and the final position.
struct Walk {
    std::vector<int32_t> records;
    int32_t position = 0;
};
Walk WalkImage(const Image& image) {
    Walk w;
    while (const uint8_t* r = NextEepromRecord(image.data(), w.position))
        w.records.push_back(static_cast<int32_t>(r - image.data()));
    return w;
}

TEST(EepromWalk, FindsTheRecordsOfEachImage) {
    Image ffLength{};
    ffLength[6] = 0xFF;
    ffLength[7] = 0xFF;
    const struct {
        const char* what;
        Image image;
        std::vector<int32_t> records;
        int32_t position;
    } cases[] = {
        {"empty list", ImageBuilder().image, {}, 0},
        {"length byte 0xFF passes the end", ffLength, {}, 0},
        {"two good records", ImageBuilder().Record(5, {1, 2}).Record(17, {}).image, {6, 11}, 14},
        {"record of length 0", ImageBuilder().Record(9, {}).image, {6}, 9},
        {"bad check byte ends the walk",
         ImageBuilder().Record(5, {1}).Record(6, {2}, true).Record(7, {}).image,
         {6},
         10},
        {"check byte on byte 254", ImageBuilder().Record(3, std::vector<uint8_t>(246, 0x11)).image, {6}, 255},
        {"check byte would lie on byte 255", ImageBuilder().Record(3, std::vector<uint8_t>(247, 0x11)).image, {}, 0},
        {"record ending at 254 after others",
         ImageBuilder().Record(2, {}).Record(4, std::vector<uint8_t>(243, 1)).image,
         {6, 9},
         255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Walk w = WalkImage(c.image);
        EXPECT_EQ(w.records, c.records);
        EXPECT_EQ(w.position, c.position);
    }
}

TEST(EepromWalk, RefusesPositionsWhereNoRecordCanStart) {
    const Image image = ImageBuilder().Record(5, {1}).image;
    for (int32_t bad : {1, 5, 255, 300}) {
        int32_t position = bad;
        EXPECT_EQ(NextEepromRecord(image.data(), position), nullptr) << bad;
        EXPECT_EQ(position, bad);
    }
}

TEST(EepromWalk, ChecksumMakesTheRecordSumZero) {
    const uint8_t bytes[] = {19, 2, 0x80, 0x01};
    const uint8_t check = EepromChecksum(bytes, 0, 4);
    EXPECT_EQ(static_cast<uint8_t>(19 + 2 + 0x80 + 0x01 + check), 0);
}

class Records : public ::testing::Test {
protected:
    RecordingNotifier notifier;
    TestConnection c{notifier, 5};  // a BravaZelk mk II: top boxes have register addresses
};

TEST_F(Records, TrimRecordsOfTheMainUnit) {
    c.ApplyEepromRecords(0, ImageBuilder().Record(19, Words({1, 2, 3, 4, 5, 6, 7, 8})).image.data());
    EXPECT_EQ(c.GetDacTrim(0).w, (std::array<uint16_t, 4>{1, 2, 5, 6}));
    EXPECT_EQ(c.GetDacTrim(1).w, (std::array<uint16_t, 4>{3, 4, 7, 8}));
    EXPECT_EQ(c.GetDacTrim(2).w[0], 0x8000);

    c.ApplyEepromRecords(0, ImageBuilder().Record(20, Words(Count(100, 32))).image.data());
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(c.GetDacTrim(t).w,
                  (std::array<uint16_t, 4>{static_cast<uint16_t>(100 + 4 * t), static_cast<uint16_t>(101 + 4 * t),
                                           static_cast<uint16_t>(102 + 4 * t), static_cast<uint16_t>(103 + 4 * t)}));
    c.ApplyEepromRecords(0, ImageBuilder().Record(23, Words(Count(500, 16))).image.data());
    EXPECT_EQ(c.GetDacTrim(3).w, (std::array<uint16_t, 4>{512, 513, 514, 515}));
    EXPECT_EQ(c.GetDacTrim(4).w[0], 116);  // record 23 sets four trims only

    // Trims in a top box are not the main unit's.
    TestConnection fresh(notifier, 5);
    fresh.ApplyEepromRecords(1, ImageBuilder().Record(19, Words({1, 2, 3, 4, 5, 6, 7, 8})).image.data());
    EXPECT_EQ(fresh.GetDacTrim(0).w[0], 0x8000);
}

TEST_F(Records, LaterBoxesRecord24Wins) {
    c.ApplyEepromRecords(1, ImageBuilder().Record(24, Words({1, 2, 3, 4})).image.data());
    c.ApplyEepromRecords(2, ImageBuilder().Record(24, Words({5, 6, 7, 8})).image.data());
    EXPECT_EQ(c.m_infoTrim.w, (std::array<uint16_t, 4>{5, 6, 7, 8}));
}

TEST_F(Records, GainModeAndBoxFlags) {
    // Record 1 with a cleared word changes nothing of the gain mode.
    c.ApplyEepromRecords(1, ImageBuilder().Record(1, Words({0, 0, 0, 0xFFFF})).image.data());
    EXPECT_EQ(c.GetTopBox(1).bRecord1, 0);
    EXPECT_EQ(c.m_nGainMode, 0);
    c.ApplyEepromRecords(
        2, ImageBuilder().Record(1, Words({0, 0, 0, 0x1234})).Record(17, {}).Record(21, Words({77})).image.data());
    EXPECT_EQ(c.GetTopBox(2).bRecord1, 1);
    EXPECT_EQ(c.m_nGainMode, 1);
    EXPECT_EQ(c.GetTopBox(2).bRecord17, 1);
    EXPECT_EQ(c.GetTopBox(2).nRecord21, 77);
    EXPECT_EQ(c.m_bRecord17, 0);

    TestConnection other(notifier, 5);
    other.ApplyEepromRecords(0, ImageBuilder().Record(8, {}).Record(17, {}).Record(21, Words({5})).image.data());
    EXPECT_EQ(other.m_nGainMode, 1);
    EXPECT_EQ(other.m_bRecord17, 1);
    EXPECT_EQ(other.GetTopBox(0).nRecord21, 0);  // record 21 belongs to top boxes
}

TEST_F(Records, Record16GivesTheTopBoxRegisterAddress) {
    c.ApplyEepromRecords(2, ImageBuilder().Record(16, Words({0, 0, 0x10})).image.data());
    EXPECT_EQ(c.GetTopBox(2).bRegister, 1);
    EXPECT_EQ(c.GetTopBox(2).nRegAddr, 0x81000000u + 0x10 + 2 * 512);
    // The main unit has no top-box register address.
    c.ApplyEepromRecords(0, ImageBuilder().Record(16, Words({0, 0, 0x10})).image.data());
    EXPECT_EQ(c.GetTopBox(0).bRegister, 1);
    EXPECT_EQ(c.GetTopBox(0).nRegAddr, 0u);
    c.ApplyEepromRecords(2, ImageBuilder().Record(16, Words({0, 0, 0xFFFF})).image.data());
    EXPECT_EQ(c.GetTopBox(2).bRegister, 0);
}

TEST_F(Records, FieldsPastTheImageAreNotRead) {
    // A short record near the end: its fields would run past byte 255, so it is skipped.
    const Image trims = ImageBuilder().Record(2, std::vector<uint8_t>(191, 0)).Record(20, {}).image;
    ASSERT_EQ(WalkImage(trims).records, (std::vector<int32_t>{6, 200}));
    c.ApplyEepromRecords(0, trims.data());
    for (int t = 0; t < 8; ++t) EXPECT_EQ(c.GetDacTrim(t).w[0], 0x8000);

    // A short record whose fields still lie inside the image takes the bytes that follow.
    ImageBuilder follow;
    follow.Record(24, {});  // its data offset 0 is its own check byte at 8
    follow.image[9] = 0x34;
    c.ApplyEepromRecords(1, follow.image.data());
    EXPECT_EQ(c.m_infoTrim.w[0], follow.image[8] | 0x3400);
    EXPECT_EQ(c.m_infoTrim.w[1], 0);
}

}  // namespace
