/*
 * Checks the text layout of the numeric display through plain functions on a TGraphInfo, without a
 * view or a link. The record's type, radix and window decide how many items a row holds and how
 * many rows there are, and FormatRows turns raw bytes into those rows. CountPages and PageRange
 * divide the rows into pages, PageRange by narrowing the record's window so that the row functions
 * work on one page unchanged.
 */
#include "parlix/displays/numeric_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The end is the first address after the window: 0 to 1000 covers 1000 bytes, or 500 words.
TGraphInfo Window(int32_t type, bool bDecimal, bool bSigned, int32_t start, int32_t end) {
    TGraphInfo gi(DISPMODE_NUMERIC);
    gi.eDispType = type;
    gi.bDecDisp = bDecimal ? 1 : 0;
    gi.bSigned = bSigned ? 1 : 0;
    gi.lStAddr = start;
    gi.lFnAddr = end;
    return gi;
}

struct LayoutCase {
    int32_t type;
    bool bDecimal;
    int32_t perRow;
    // Address and colon, the items, and 2 more: decimal words take 9 + 8 * 8 + 2 = 75, hexadecimal
    // ones 7 + 8 * 6 + 2 = 57.
    int32_t chars;
    // A partial row counts: 250 longs at 8 a row are 31.25 and give 32.
    int32_t rowsOf1000Bytes;
};

TEST(NumericFormat, RowLayoutOfEachTypeAndRadix) {
    const LayoutCase cases[] = {
        {DISPTYPE_LONG, true, 8, 115, 32}, {DISPTYPE_WORD, true, 8, 75, 63},  {DISPTYPE_BYTE, true, 8, 59, 125},
        {DISPTYPE_LONG, false, 4, 49, 63}, {DISPTYPE_WORD, false, 8, 57, 63}, {DISPTYPE_BYTE, false, 16, 73, 63},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " decimal " << c.bDecimal);
        EXPECT_EQ(ItemsPerRow(c.type, c.bDecimal), c.perRow);
        EXPECT_EQ(RowChars(c.type, c.bDecimal), c.chars);
        EXPECT_EQ(RowCount(Window(c.type, c.bDecimal, true, 0, 1000)), c.rowsOf1000Bytes);
    }
}

struct RowCase {
    int32_t type;
    bool bDecimal;
    bool bSigned;
    // Low byte first: 0x39, 0x30 is 0x3039, or 12345.
    std::vector<uint8_t> bytes;
    uint32_t address;
    const char* row;
};

// Decimal items are padded to the type's longest value plus two spaces, signed or not: 8
// characters for a word, 6 for a byte, 13 for a long. Hexadecimal ignores the sign setting.
TEST(NumericFormat, RowTextOfEachTypeAndRadix) {
    const RowCase cases[] = {
        // Words: the most negative value whole, the raw pattern in hexadecimal.
        {DISPTYPE_WORD, true, true, {0x00, 0x80, 0xFF, 0xFF, 0x39, 0x30}, 0, "00000000:  -32768      -1   12345"},
        {DISPTYPE_WORD, true, false, {0x00, 0x80, 0xFF, 0xFF}, 16, "00000016:   32768   65535"},
        {DISPTYPE_WORD, false, true, {0xFF, 0xFF, 0x34, 0x12}, 0x1A0, "0001A0:  FFFF  1234"},
        // Bytes: 0x80 is -128 signed, 128 unsigned, 80 in hexadecimal.
        {DISPTYPE_BYTE, true, true, {0x80, 0x7F}, 0, "00000000:  -128   127"},
        {DISPTYPE_BYTE, true, false, {0x80, 0x7F}, 0, "00000000:   128   127"},
        {DISPTYPE_BYTE, false, true, {0x80, 0x05}, 0, "000000:  80  05"},
        // Longs.
        {DISPTYPE_LONG, true, true, {0x00, 0x00, 0x00, 0x80, 0x01, 0, 0, 0}, 4, "00000004:  -2147483648            1"},
        {DISPTYPE_LONG, true, false, {0xFF, 0xFF, 0xFF, 0xFF}, 0, "00000000:   4294967295"},
        {DISPTYPE_LONG,
         false,
         true,
         {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF},
         0,
         "000000:  12345678  FFFFFFFF"},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.row);
        const TGraphInfo gi = Window(c.type, c.bDecimal, c.bSigned, 0, 1000);
        // The window of 1000 bytes is larger than these arrays, so count is what keeps FormatRows
        // within them. The printed address comes from the argument, not from the record's start.
        const int32_t count = static_cast<int32_t>(c.bytes.size()) / gi.ElementSize();
        const std::vector<std::string> rows = FormatRows(gi, c.bytes.data(), count, c.address);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], c.row);
    }
}

TEST(NumericFormat, RowsBreakAtTheRowWidthAndEndWithAPartialRow) {
    // 500 signed words in decimal: 62 rows of 8 and a last one of 4.
    const TGraphInfo gi = Window(DISPTYPE_WORD, true, true, 0, 1000);
    std::vector<uint8_t> data(1000, 0);
    const std::vector<std::string> rows = FormatRows(gi, data.data(), 500, 0);
    ASSERT_EQ(rows.size(), 63u);
    EXPECT_EQ(rows[0].rfind("00000000:", 0), 0u);
    // The 2 extra characters that RowChars allows are not part of the text.
    EXPECT_EQ(rows[0].size(), 9u + 8 * 8);
    EXPECT_EQ(rows[1].rfind("00000016:", 0), 0u);
    EXPECT_EQ(rows[62].rfind("00000992:", 0), 0u);
    EXPECT_EQ(rows[62].size(), 9u + 4 * 8);
    // The same in hexadecimal.
    const std::vector<std::string> hex = FormatRows(Window(DISPTYPE_WORD, false, true, 0, 1000), data.data(), 500, 0);
    ASSERT_EQ(hex.size(), 63u);
    EXPECT_EQ(hex[62], "0003E0:  0000  0000  0000  0000");
}

struct PageCase {
    int32_t height;
    int32_t rows;
    int32_t lineHeight;
    int32_t pages;
};

// A page holds the height divided by the line height, rounded down but at least 1; without that
// minimum, a height of 10 with lines of 20 would lead to a division by 0.
TEST(NumericFormat, PagesCountEveryRow) {
    const PageCase cases[] = {
        {400, 63, 20, 4},                                   // 20 rows a page, 3 on the last
        {400, 60, 20, 3},                                   // full pages only
        {400, 1, 20, 1},  {400, 0, 20, 0}, {10, 5, 20, 5},  // a page lower than a row still holds one
        {399, 20, 20, 2},                                   // 20 rows need 400 pixels: 19 fit
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " " << c.rows << " " << c.lineHeight);
        EXPECT_EQ(CountPages(c.height, c.rows, c.lineHeight), c.pages);
    }
}

TEST(NumericFormat, PageRangeNarrowsTheWindowToThePage) {
    const TGraphInfo gi = Window(DISPTYPE_WORD, true, true, 100, 1100);
    // 20 rows of 8 words: 320 bytes a page.
    const int32_t starts[] = {100, 420, 740, 1060};
    const int32_t ends[] = {420, 740, 1060, 1100};
    // Pages count from 1, the arrays from 0. Page 4 starts at 100 + 3 * 320 = 1060 and is cut at
    // 1100, leaving 20 words, which fill 2.5 rows and count as 3.
    for (int page = 1; page <= 4; ++page) {
        const TGraphInfo p = PageRange(gi, page, 400, 20);
        EXPECT_EQ(p.lStAddr, starts[page - 1]) << page;
        EXPECT_EQ(p.lFnAddr, ends[page - 1]) << page;
        EXPECT_EQ(RowCount(p), page < 4 ? 20 : 3) << page;
    }
    // A page past the last one is empty instead of repeating the last rows.
    const TGraphInfo beyond = PageRange(gi, 5, 400, 20);
    EXPECT_EQ(beyond.ElementCount(), 0);
}

}  // namespace
