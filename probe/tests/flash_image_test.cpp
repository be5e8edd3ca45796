// The flash image files as the program reads them, before the device is asked anything: the
// header search and its rules, the sizes at their limits; the factory slots of each model, the
// type names and result texts, and the slot list.
#include "probe/flash.h"
#include "probe/tester.h"

#include "sim/device/tests/flash_images.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace flash_test;

// One row: the image to build, what to do to it afterwards, and the verdict. Slot and length count
// only for Good rows; refused ones carry 0 there and are not compared.
struct FileCase {
    const char* label;
    ImageSpec spec;
    std::function<void(Bytes&)> spoil;  // after the check word was made
    FlashFileCheck check;
    int slot;  // of the header found
    uint32_t length;
};

// Empty spec fields mean slot 5 and 256 bytes. Rows come in pairs around a limit: 64 and 65 bytes,
// 4,000,000 and 4,000,001, a header at 32,700 and at 32,768. Without a length there is nothing to
// sum over, so the check word itself must be 0; a length above the limit, such as 4,000,004, is
// treated the same way but still reported. ASpoiltWord flips one bit, which is enough to upset the
// sum. A mask of 1 << 6 lacks the bit for slot 5.
const FileCase kFiles[] = {
    {"Good", {}, nullptr, FlashFileCheck::Good, 5, 256},
    {"SmallestSize", {.size = 65}, nullptr, FlashFileCheck::Good, 5, 65},
    {"OneByteTooFew", {.size = 64}, nullptr, FlashFileCheck::SizeOutOfRange, 0, 0},
    {"LargestSize", {.size = 4'000'000}, nullptr, FlashFileCheck::Good, 5, 4'000'000},
    {"OneByteTooMany", {.size = 4'000'001}, nullptr, FlashFileCheck::SizeOutOfRange, 0, 0},
    {"NoHeaderAtAll", {.size = 65}, [](Bytes& b) { b.assign(65, 0); }, FlashFileCheck::NoHeader, 0, 0},
    {"HeaderAfterAPreamble", {.size = 512, .headerAt = 64}, nullptr, FlashFileCheck::Good, 5, 512},
    {"EveryStartWord", {.start = 0x0000E01Eu}, nullptr, FlashFileCheck::Good, 5, 256},
    {"UnknownStartWord", {.start = 0xEA00002Eu}, nullptr, FlashFileCheck::NoHeader, 0, 0},
    {"NoLengthAndCheckWord0", {.withLength = false}, nullptr, FlashFileCheck::Good, 5, 0},
    {"NoLengthAndCheckWord1", {.withLength = false, .check = 1}, nullptr, FlashFileCheck::NoHeader, 0, 0},
    {"LengthAboveTheLimitAndCheckWord0",
     {.size = 256, .withLength = true, .length = 4'000'004},
     [](Bytes& b) { PutWord(b, 12, 0); },
     FlashFileCheck::Good,
     5,
     4'000'004},
    {"ASpoiltWord", {}, [](Bytes& b) { b[100] ^= 1; }, FlashFileCheck::NoHeader, 0, 0},
    {"LengthBeyondTheFile", {.length = 260}, nullptr, FlashFileCheck::NoHeader, 0, 0},
    {"MaskWithoutTheSlotsBit", {.mask = 1u << 6}, nullptr, FlashFileCheck::NoHeader, 0, 0},
    {"SlotAbove31", {.slot = 32, .mask = 1}, nullptr, FlashFileCheck::NoHeader, 0, 0},
    {"Slot31", {.slot = 31}, nullptr, FlashFileCheck::Good, 31, 256},
    {"Type7", {.type = 7}, nullptr, FlashFileCheck::NoHeader, 0, 0},
    {"NoMarkBytes", {}, [](Bytes& b) { b[6] = 0xAB; }, FlashFileCheck::NoHeader, 0, 0},
    {"NameNotPrintable", {.name = "A\tB"}, nullptr, FlashFileCheck::NoHeader, 0, 0},
    {"LastPlaceSearched", {.size = 33000, .headerAt = 32700}, nullptr, FlashFileCheck::Good, 5, 33000},
    {"HeaderPastTheFirst32KiB", {.size = 33000, .headerAt = 32768}, nullptr, FlashFileCheck::NoHeader, 0, 0},
};

class FlashFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(FlashFile, IsJudgedByItsSizeAndItsFirstWholeHeader) {
    const FileCase& c = GetParam();
    Bytes bytes = Image(c.spec);
    // Damage comes after the image is complete, so its check word still belongs to the undamaged
    // bytes unless the step changes that too.
    if (c.spoil) c.spoil(bytes);
    FlashFileVerdict verdict = CheckFlashFile(bytes);
    EXPECT_EQ(verdict.check, c.check);
    // A refused file has no header worth comparing.
    if (c.check != FlashFileCheck::Good) return;
    EXPECT_EQ(verdict.header.slot, c.slot);
    EXPECT_EQ(verdict.header.length, c.length);
}

INSTANTIATE_TEST_SUITE_P(Images, FlashFile, ::testing::ValuesIn(kFiles),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FlashFile, ASkippedPlaceLetsTheSearchGoOn) {
    // A header that fails its mask at 0, a whole one two words on.
    Bytes bytes = Image({.size = 512, .headerAt = 8, .name = "second"});
    // Only the first eight bytes are changed, so the header that starts at byte 8 stays whole.
    PutWord(bytes, 0, 0xEB00002Eu);
    bytes[4] = 3;
    bytes[5] = 0x55;
    bytes[6] = 0xAA;
    bytes[7] = 4;
    // The words changed: make the sum 0 again through the second header's check word.
    PutWord(bytes, 8 + 12, 0);
    // The check word was set to 0 first so that it doesn't count towards the sum. If the 128
    // words, all 512 bytes, then add up to S, storing 0 - S brings the total to 0 in 32-bit
    // arithmetic.
    PutWord(bytes, 8 + 12, 0u - WordSum(bytes, 128));
    FlashFileVerdict verdict = CheckFlashFile(bytes);
    ASSERT_EQ(verdict.check, FlashFileCheck::Good);
    // The false header names slot 3, so a 5 shows that the second one was used.
    EXPECT_EQ(verdict.header.slot, 5);
    EXPECT_EQ(verdict.header.name, "second          ");
}

TEST(FlashFile, TheNameIsItsSixteenBytesDelIncluded) {
    Bytes bytes = Image({.withLength = false, .name = "abc"});
    // The name begins at byte 20, so this is the place right after "abc". The image has no length
    // and a check word of 0, so no sum needs mending after the change. Unlike the tab in the table
    // above, this byte is accepted.
    bytes[23] = 0x7F;
    EXPECT_EQ(CheckFlashFile(bytes).header.name, std::string("abc\x7F            "));
}

TEST(FlashSlots, FactoryImagesByModel) {
    // The position in the list is the model number: model 3 protects 0, 1, 2, 14 and 15, model 7
    // protects 0, 1 and 14, and an empty entry means none.
    const std::vector<int> expected[] = {{},     {},     {},         {0, 1, 2, 14, 15}, {0, 1, 2, 3},
                                         {0, 1}, {0, 1}, {0, 1, 14}, {0, 1, 12},        {}};
    for (int32_t model = 0; model < static_cast<int32_t>(std::size(expected)); ++model) {
        std::vector<int> found;
        // Tries all sixteen slots, so one protected by mistake fails just as a missing one does.
        for (int slot = 0; slot < 16; ++slot)
            if (IsProtectedSlot(model, slot)) found.push_back(slot);
        EXPECT_EQ(found, expected[model]) << "model " << model;
    }
    // Model, type and slot must all fit; the lines below change them in turn.
    EXPECT_TRUE(IsTrimSlot(7, 5, 13));
    EXPECT_FALSE(IsTrimSlot(7, 4, 13));
    EXPECT_FALSE(IsTrimSlot(8, 6, 13));
    EXPECT_FALSE(IsTrimSlot(7, 5, 12));
}

TEST(FlashSlots, TypeNamesAndResultTexts) {
    EXPECT_EQ(FlashTypeName(0), L"BravaZelk");
    EXPECT_EQ(FlashTypeName(1), L"LumoZelk mk II");
    EXPECT_EQ(FlashTypeName(2), L"BravaZelk mk II");
    EXPECT_EQ(FlashTypeName(3), L"LumoZelk-3");
    EXPECT_EQ(FlashTypeName(4), L"BravaZelk-3");
    EXPECT_EQ(FlashTypeName(5), L"BravaZelk-3A");
    // Numbers without a name, negative ones included, are shown as they are instead of being
    // refused.
    EXPECT_EQ(FlashTypeName(6), L"Unknown (6)");
    EXPECT_EQ(FlashTypeName(-1), L"Unknown (-1)");
    EXPECT_EQ(FlashResultText(0), L"success!");
    EXPECT_EQ(FlashResultText(-1), L"bad image or parameters.");
    EXPECT_EQ(FlashResultText(-7), L"data did not compare after write");
    EXPECT_EQ(FlashResultText(-10), L"cannot modify slot you are running from");
    EXPECT_EQ(FlashResultText(-11), L"unknown error -11");
    EXPECT_EQ(FlashResultText(3), L"unknown error 3");
}

TEST(FlashSlots, TheListShowsFilledSlotsAndLeavesOutWhatMayNotBeCleared) {
    // No device is opened: the list is made from the tester's fields alone, which are filled in by
    // hand.
    ProbeSettings settings{};
    CZelkTester tester(settings);
    tester.m_nType = 7;
    tester.m_nFirmware = 5;
    for (int slot : {0, 3, 13, 14}) {
        // A size other than 0 is what makes a slot count as filled. Slot 13 gets 14,000.
        tester.m_flashSlots[static_cast<size_t>(slot)].size = 1000 * (slot + 1);
        // The blanks around the name must be gone in the list. The limit of 20 covers the closing
        // zero too.
        std::snprintf(tester.m_flashSlots[static_cast<size_t>(slot)].name, 20, "  IMAGE %d  ", slot);
    }
    auto texts = [&](bool clear, bool canErase) {
        std::vector<std::wstring> lines;
        for (const FlashSlotEntry& e : FlashSlotEntries(tester, clear, canErase))
            lines.push_back(std::to_wstring(e.slot) + L":" + e.text);
        return lines;
    };
    EXPECT_EQ(texts(false, false),
              (std::vector<std::wstring>{L"0:00     1000   IMAGE 0", L"3:03     4000   IMAGE 3",
                                         L"13:13    14000   IMAGE 13", L"14:14    15000   IMAGE 14"}));
    // Slots 0 and 14 are factory ones on this model and stay out in both clear lists. Slot 13
    // holds the trims and appears only when the last flag allows it.
    EXPECT_EQ(texts(true, false), (std::vector<std::wstring>{L"3:03     4000   IMAGE 3"}));
    EXPECT_EQ(texts(true, true), (std::vector<std::wstring>{L"3:03     4000   IMAGE 3", L"13:13    14000   IMAGE 13"}));
    // The slots stay filled; the model number alone empties the list.
    tester.m_nType = 2;
    EXPECT_TRUE(texts(false, false).empty()) << "no flash below the BravaZelk";
}

}  // namespace
