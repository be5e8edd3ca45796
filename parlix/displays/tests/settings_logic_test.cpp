/*
 * Checks the rules behind the settings of the graph, the numeric display and the two axes by
 * calling their handlers directly. A test fills a TGraphInfo, hands it to a settings object, plays
 * the user's steps (leaving an edit, changing type or sign, OK) and then reads back the window in
 * m_gi and the limits the edits would accept. Addresses are in bytes and windows must keep a
 * minimum width, so many expected limits lie a few bytes inside the partner's value. The device is
 * a fake link whose query count shows which steps ask for the memory size.
 */
#include "parlix/displays/settings_logic.h"

#include "parlix/displays/tests/fake_link.h"
#include "parlix/displays/tests/word_window.h"

#include <gtest/gtest.h>

namespace {

// A device of 40000 bytes behind the displays' link.
class SettingsTest : public testing::Test {
protected:
    // Googletest builds a new fixture for each test, so the query count starts at 0 and a changed
    // size or reply state does not reach the next test.
    FakeLink link;
    // Declared after `link`, whose address it takes: it is built later and destroyed earlier, so
    // the pointer does not outlive its target.
    UsingLink use{&link};
};

// Longs take 4 bytes, so a memory end of 40003 is cut to 40000, and the start may go up to 1000 -
// 4 = 996.
TEST_F(SettingsTest, GraphStartsOnWholeElementsWithTheTypesValueRange) {
    TGraphInfo gi;
    gi.eDispType = DISPTYPE_LONG;
    gi.lMaxAddr = 40003;
    gi.lStAddr = 100;
    gi.lFnAddr = 1000;
    CGraphSettings s(gi);
    EXPECT_EQ(s.m_gi.lMaxAddr, 40000);
    EXPECT_EQ(s.m_start, (EditRange{0, 996}));
    EXPECT_EQ(s.m_end, (EditRange{100, 40000}));
    // At construction the value edits have the type's full limits; a change of sign or type, or
    // leaving an edit, narrows each to its partner's value.
    EXPECT_EQ(s.m_yMax, (EditRange{-2147483648.0, 2147483647.0}));
    EXPECT_EQ(s.m_yMin, s.m_yMax);
    EXPECT_EQ(link.queries, 0);  // the window is clamped without asking the device
}

// Switching to unsigned adds 32768 to both values (1000 becomes 33768, -1000 becomes 31768) and
// switching back subtracts it, so the round trip loses nothing. The bottom may then run from the
// type's minimum to the top, and the top from the bottom to the type's maximum.
TEST_F(SettingsTest, SignKeepsTheRangesPlaceAmongTheCodes) {
    CGraphSettings s(WordWindow(0, 1000, 1000, -1000));
    s.OnSigned(false);
    EXPECT_EQ(s.m_gi.dYTop, 33768);
    EXPECT_EQ(s.m_gi.dYBot, 31768);
    EXPECT_EQ(s.m_yMin, (EditRange{0, 33768}));
    EXPECT_EQ(s.m_yMax, (EditRange{31768, 65535}));
    s.OnSigned(true);
    EXPECT_EQ(s.m_gi.dYTop, 1000);
    EXPECT_EQ(s.m_gi.dYBot, -1000);
    EXPECT_EQ(s.m_yMin, (EditRange{-32768, 1000}));
    EXPECT_EQ(s.m_yMax, (EditRange{-1000, 32767}));

    // The whole signed range becomes the whole unsigned one, which the edits accept.
    CGraphSettings whole(WordWindow(0, 1000, 32767, -32768));
    whole.OnSigned(false);
    EXPECT_EQ(whole.m_gi.dYBot, 0);
    EXPECT_EQ(whole.m_gi.dYTop, 65535);
    EXPECT_EQ(whole.m_yMax.max, 65535);
}

TEST_F(SettingsTest, TypeChangeScalesTheValueRange) {
    CGraphSettings s(WordWindow(0, 1000, 1000, -1000));
    s.OnDataType(DISPTYPE_LONG);
    // f = 2147483647 / 32767
    EXPECT_EQ(s.m_gi.dYTop, 65538000);
    // f is about 65538.00003, so the exact product is near -65538000.03; the stored value is
    // whole.
    EXPECT_EQ(s.m_gi.dYBot, -65538000);
    EXPECT_EQ(s.m_yMin, (EditRange{-2147483648.0, 65538000}));
    EXPECT_EQ(s.m_yMax, (EditRange{-65538000, 2147483647.0}));
    EXPECT_EQ(s.m_gi.eDispType, DISPTYPE_LONG);
    EXPECT_EQ(link.queries, 1);  // the new type's window is clamped to the device's memory

    // The default word range fills the long one; rescaled values beyond the type are held to it.
    CGraphSettings full(WordWindow(0, 1000, 32767, -32768));
    full.OnDataType(DISPTYPE_LONG);
    EXPECT_EQ(full.m_gi.dYTop, 2147483647.0);
    // -32768 * f is about -2147549185, below the smallest long, so it stops at the type's minimum.
    EXPECT_EQ(full.m_gi.dYBot, -2147483648.0);
    full.OnDataType(DISPTYPE_BYTE);
    EXPECT_EQ(full.m_gi.dYTop, 127);
    EXPECT_EQ(full.m_gi.dYBot, -127);  // scaled by the largest values: -2147483648 is -127.00000006
}

// Start and end stay 4 bytes apart, two words: a start of 500 allows ends from 504, an end of 800
// allows starts up to 796. The value edits need no such gap, so their limit is the partner's value
// itself.
TEST_F(SettingsTest, LeavingAnEditNarrowsItsPartner) {
    CGraphSettings s(WordWindow(0, 1000, 32767, -32768));
    s.OnStartLeft(500);
    EXPECT_EQ(s.m_gi.lStAddr, 500);
    EXPECT_EQ(s.m_end, (EditRange{504, 40000}));
    s.OnEndLeft(800);
    EXPECT_EQ(s.m_gi.lFnAddr, 800);
    EXPECT_EQ(s.m_start, (EditRange{0, 796}));
    EXPECT_EQ(link.queries, 2);
    // While the terminal's reply is awaited the size learnt last serves.
    link.replyWaitOver = false;
    // Were the device asked now, the end's limit would drop to 20000; the 40000 below shows the
    // remembered size in use.
    link.reportedSize = 20000;
    s.OnStartLeft(400);
    EXPECT_EQ(link.queries, 2);
    EXPECT_EQ(s.m_end, (EditRange{404, 40000}));
    s.OnYMaxLeft(100);
    EXPECT_EQ(s.m_yMin, (EditRange{-32768, 100}));  // the type's own minimum stays allowed
    s.OnYMinLeft(-50);
    EXPECT_EQ(s.m_yMax, (EditRange{-50, 32767}));
}

TEST_F(SettingsTest, GraphOkClampsTheWindowWithoutAskingTheDevice) {
    CGraphSettings s(WordWindow(0, 1000, 32767, -32768));
    s.OnOK(100, 101, 500, -500);
    EXPECT_EQ(s.m_gi.lStAddr, 100);
    // An end of 101 leaves 1 byte after the start, so it is moved to 100 + 4 instead of being
    // refused.
    EXPECT_EQ(s.m_gi.lFnAddr, 104);
    EXPECT_EQ(s.m_gi.dYTop, 500);
    EXPECT_EQ(s.m_gi.dYBot, -500);
    EXPECT_EQ(link.queries, 0);
}

// The smallest width is one row: eight elements in decimal, 16 bytes for the hexadecimal words
// here. The largest is the number of lines that fit in 32767 pixels times the row's bytes, with
// the fraction dropped only at the end: 32767 / 13 * 8 is 20164.3, giving 20164, where whole lines
// alone would give 20160.
TEST_F(SettingsTest, NumericWidthFitsTheScrollSize) {
    struct Case {
        int32_t type;
        bool decimal;
        int32_t lineHeight;
        EditRange width;
    };
    const Case cases[] = {
        {DISPTYPE_WORD, true, 16, {16, 32767}},   // 32767 / 16 * 16
        {DISPTYPE_WORD, false, 16, {16, 32767}},  // 16 bytes a row in hexadecimal
        {DISPTYPE_LONG, true, 16, {32, 65534}},   // 2047.9375 * 32
        {DISPTYPE_BYTE, true, 13, {8, 20164}},
        {DISPTYPE_WORD, true, 0, {16, 524272}},  // no metrics yet: one pixel a line
    };
    for (const Case& c : cases) {
        TGraphInfo gi(DISPMODE_NUMERIC);
        gi.eDispType = c.type;
        gi.bDecDisp = c.decimal;
        CNumSettings s(gi, c.lineHeight);
        EXPECT_EQ(s.m_width, c.width) << c.type << " " << c.decimal << " " << c.lineHeight;
        // The last start allowed still leaves one full row before the end of memory.
        EXPECT_EQ(s.m_start, (EditRange{0, 40000.0 - c.width.min}));
    }
}

TEST_F(SettingsTest, NumericTypeChangeKeepsTheElementCount) {
    TGraphInfo gi(DISPMODE_NUMERIC);  // words 0..1000
    CNumSettings s(gi, 16);
    s.OnDataType(DISPTYPE_LONG);
    EXPECT_EQ(s.m_gi.lFnAddr, 2000);  // 500 elements
    EXPECT_EQ(s.m_width, (EditRange{32, 65534}));
    s.OnDataType(DISPTYPE_BYTE);
    EXPECT_EQ(s.m_gi.lFnAddr, 500);

    // Less when the memory ends first.
    gi.lStAddr = 39000;
    gi.lFnAddr = 40000;
    CNumSettings end(gi, 16);
    end.OnDataType(DISPTYPE_LONG);
    // 500 longs need 2000 bytes and would reach 41000, so the window stops at 40000 and holds 250
    // of them.
    EXPECT_EQ(end.m_gi.lFnAddr, 40000);
    EXPECT_EQ(end.Width(), 1000);
}

TEST_F(SettingsTest, NumericEditsMoveTheWindow) {
    TGraphInfo gi(DISPMODE_NUMERIC);
    CNumSettings s(gi, 16);
    s.OnStartLeft(39500, 1000);  // the end is held to the memory
    EXPECT_EQ(s.m_gi.lStAddr, 39500);
    EXPECT_EQ(s.m_gi.lFnAddr, 40000);
    s.OnStartLeft(100, 1000);
    s.OnWidthLeft(200);
    EXPECT_EQ(s.m_gi.lFnAddr, 300);
    // The start's upper limit now follows the window's end, less one row: 300 - 16.
    EXPECT_EQ(s.m_start, (EditRange{0, 284}));
    // The base chosen takes effect at OK only.
    s.OnOK(100, 200, false);
    EXPECT_EQ(s.m_gi.bDecDisp, 0);
    // Words give 16 bytes a row in either base, eight decimal words or 16 hexadecimal bytes.
    EXPECT_EQ(s.RowBytes(), 16);
}

// The choices offered stay one word from the other end (1000 - 2 and 100 + 2), while OK asks for
// at least 4 bytes. OnOK returns the refusal's text, or nothing when it takes the window.
TEST_F(SettingsTest, XAxisChoicesAndChecks) {
    CXAxisRange x(WordWindow(100, 1000, 0, -1));
    EXPECT_EQ(x.LeftChoices(), (std::vector<int32_t>{0, 100, 998}));
    EXPECT_EQ(x.RightChoices(), (std::vector<int32_t>{102, 1000, 40000}));
    EXPECT_EQ(x.Width(), 900);

    struct Case {
        // `second` is the end address, or the width when byWidth is set; 64 bits hold a sum such
        // as 4294966000, which would wrap to -1296 in 32.
        int64_t left, second;
        bool byWidth;
        const char* refusal;  // null: taken
    };
    const Case cases[] = {
        {100, 101, false, "Minimum display width is 4 "},
        {0, 50000, false, "Allowed range is 0 to 40000"},
        {-4, 100, false, "Allowed range is 0 to 40000"},
        {2147483000, 2147483000, true, "Allowed range is 0 to 40000"},  // no 32-bit overflow
        {100, 200, true, nullptr},
        {0, 40000, false, nullptr},
    };
    for (const Case& c : cases) {
        CXAxisRange r(WordWindow(100, 1000, 0, -1));
        const std::optional<QString> refused = r.OnOK(c.left, c.second, c.byWidth);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(refused) << c.left << " " << c.second;
            EXPECT_EQ(r.m_gi.lStAddr, c.left);
            EXPECT_EQ(r.m_gi.lFnAddr, c.byWidth ? c.left + c.second : c.second);
        } else {
            // An input wrongly accepted shows up as "taken" in the failure, and the start must
            // still be the old one.
            EXPECT_EQ(refused.value_or("taken"), c.refusal) << c.left << " " << c.second;
            EXPECT_EQ(r.m_gi.lStAddr, 100);
        }
    }
    x.ShowAll();
    EXPECT_EQ(x.m_gi.lStAddr, 0);
    EXPECT_EQ(x.m_gi.lFnAddr, 40000);
}

// OnOK takes the top first and returns nothing on success. Both ends of the type's range are
// allowed, but equal values are refused.
TEST_F(SettingsTest, YAxisChecksAcceptTheTypesOwnRange) {
    CYAxisRange y{TGraphInfo()};
    EXPECT_EQ(y.Top(), 32767);
    EXPECT_EQ(y.Bottom(), -32768);
    EXPECT_FALSE(y.OnOK(32767, -32768));  // the default range is taken back as it is
    EXPECT_EQ(y.OnOK(10, 10).value_or(""), "Top should be grater than bottom");
    EXPECT_EQ(y.OnOK(40000, 0).value_or(""), "Allowed range is -32768.000000 to 32767.000000");
    EXPECT_EQ(y.OnOK(0, -32769).value_or(""), "Allowed range is -32768.000000 to 32767.000000");

    TGraphInfo longs;
    longs.eDispType = DISPTYPE_LONG;
    longs.bSigned = 0;
    CYAxisRange u(longs);
    u.FullRange();
    EXPECT_EQ(u.Top(), 4294967295);  // beyond 31 bits, shown whole
    EXPECT_FALSE(u.OnOK(4294967295, 0));
    EXPECT_EQ(u.m_gi.dYTop, 4294967295.0);
    // Dropping the fraction goes towards zero, so -7.9 gives -7 and not -8.
    EXPECT_EQ(CYAxisRange(WordWindow(0, 10, -0.5, -7.9)).Bottom(), -7);  // the fraction dropped
}

// The margin is a twentieth of the spread: 200 gives 10 and 10000 gives 500. Results outside the
// type are held to its ends, so an unsigned bottom of -500 becomes 0. Equal values still get a
// margin of 10, which keeps the top above the bottom.
TEST_F(SettingsTest, OptimiseAddsAMarginWithinTheType) {
    struct Case {
        bool isSigned;
        double smallest, largest;
        double bottom, top;
    };
    const Case cases[] = {
        {true, 100, 300, 90, 310},  // margin 10
        {true, 0, 10000, -500, 10500}, {false, 0, 10000, 0, 10500}, {true, -32760, 32760, -32768, 32767},
        {true, 5, 5, -5, 15},
    };
    for (const Case& c : cases) {
        TGraphInfo gi;
        gi.bSigned = c.isSigned;
        CYAxisRange y(gi);
        y.Optimise(c.smallest, c.largest);
        EXPECT_EQ(y.m_gi.dYBot, c.bottom) << c.smallest << ".." << c.largest;
        EXPECT_EQ(y.m_gi.dYTop, c.top) << c.smallest << ".." << c.largest;
    }
}

// Spaces around a number are ignored, but one stray character makes the whole text 0: "12abc" does
// not give 12.
TEST(DecimalIntegerTest, WholeNumbersOf64Bits) {
    EXPECT_EQ(DecimalInteger("  12 "), 12);
    EXPECT_EQ(DecimalInteger("-5"), -5);
    EXPECT_EQ(DecimalInteger("4294967295"), 4294967295);
    EXPECT_EQ(DecimalInteger("abc"), 0);
    EXPECT_EQ(DecimalInteger("12abc"), 0);
    EXPECT_EQ(DecimalInteger(""), 0);
}

}  // namespace
