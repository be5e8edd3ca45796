/*
 * Checks the view's window arithmetic on hand-worked numbers: splitting a client area into trace,
 * axes, bars and buttons, turning scroll codes into new address and value windows, and turning a
 * dragged rectangle into a zoom. Nothing is painted and no memory contents are read. The fixture
 * supplies a word window over 40000 bytes and puts a fake link in use while each test runs.
 * Address ranges are half open, so 0 to 1000 means 500 words.
 */
#include "parlix/displays/graph_layout.h"

#include "parlix/displays/tests/fake_link.h"

#include <gtest/gtest.h>

namespace {

class GraphLayoutTest : public ::testing::Test {
protected:
    // The element type is left at the record's default, which is words. The end is exclusive, and
    // the memory size is set by hand to match the link's 40000 bytes.
    TGraphInfo Words(int32_t start, int32_t end) {
        TGraphInfo gi;
        gi.lStAddr = start;
        gi.lFnAddr = end;
        gi.lMaxAddr = 40000;
        return gi;
    }
    FakeLink link;  // a memory of 40000 bytes
    // Declared after the link so that it is destroyed first: the previous link is back in use
    // before this one goes away.
    UsingLink using_{&link};
};

// ---- layout

constexpr LayoutMetrics kMetrics{8, 16, 15, 17};  // cw, lh, scroll bar height, scroll bar width

TEST_F(GraphLayoutTest, BothAxesAndTheButtonsFitAroundTheTrace) {
    const TGraphInfo gi = Words(0, 1000);
    const GraphLayout l = ComputeLayout({0, 0, 400, 300}, gi, kMetrics);
    ASSERT_TRUE(l.bDrawXAxis);
    ASSERT_TRUE(l.bDrawYAxis);
    // 9 characters of word labels at the left, 3 lines of axis and a scroll bar below.
    EXPECT_EQ(l.rTrace, (ui::Rect{72, 0, 383, 300 - 48 - 15}));
    // The axis and the scroll bar's row meet at 286, one pixel below 300 - 15, and the horizontal
    // bar ends at 384, one pixel past the trace's right edge at 383.
    EXPECT_EQ(l.rXAxis, (ui::Rect{72, 237, 383, 286}));
    EXPECT_EQ(l.rYAxis, (ui::Rect{0, 0, 72, 237}));
    EXPECT_EQ(l.rHScrl, (ui::Rect{72, 286, 384, 300}));
    EXPECT_EQ(l.rVScrl, (ui::Rect{383, 0, 400, 237}));
    EXPECT_EQ(l.rLSpace, (ui::Rect{0, 237, 72, 286}));
    EXPECT_EQ(l.rRSpace, (ui::Rect{72, 237, 400, 286}));
    // Expand on the left, contract on the right, in the scroll bar's row left of it.
    EXPECT_EQ(l.rExpBut, (ui::Rect{0, 286, 36, 300}));
    EXPECT_EQ(l.rConBut, (ui::Rect{36, 286, 72, 300}));
}

TEST_F(GraphLayoutTest, LabelWidthFollowsTheTypeAndAxesNeedRoom) {
    struct Case {
        int32_t type;
        bool yAxis;
        int32_t width;
    };
    // At 8 pixels a character the labels take 15, 9 and 7 characters for longs, words and bytes.
    // Without the Y axis the width is 0.
    for (const Case& c : {Case{DISPTYPE_LONG, true, 120}, Case{DISPTYPE_WORD, true, 72}, Case{DISPTYPE_BYTE, true, 56},
                          Case{DISPTYPE_WORD, false, 0}}) {
        TGraphInfo gi = Words(0, 1000);
        gi.eDispType = c.type;
        gi.bYAxis = c.yAxis;
        EXPECT_EQ(YLabelWidth(gi, 8), c.width) << c.type;
    }
    TGraphInfo gi = Words(0, 1000);
    // 3 lines and a scroll bar do not fit in 60 pixels; 72 label pixels do not fit in 80.
    const GraphLayout small = ComputeLayout({0, 0, 80, 60}, gi, kMetrics);
    // The X axis would need 48 + 15 = 63 of 60 pixels and the Y axis 72 + 17 = 89 of 80. With both
    // dropped, the trace takes all that the bars leave: 80 - 17 = 63 by 60 - 15 = 45.
    EXPECT_FALSE(small.bDrawXAxis);
    EXPECT_FALSE(small.bDrawYAxis);
    EXPECT_EQ(small.rTrace, (ui::Rect{0, 0, 63, 45}));
    // Without the Y axis the scroll bar leaves 8 characters for the buttons.
    EXPECT_EQ(small.rHScrl.left, 64);
    EXPECT_EQ(small.rExpBut, (ui::Rect{0, 46, 32, 60}));
}

TEST_F(GraphLayoutTest, ChangedAreaCoversTheAxesThatChanged) {
    const GraphLayout l = ComputeLayout({0, 0, 400, 300}, Words(0, 1000), kMetrics);
    const ui::Rect client{0, 0, 400, 300};
    // The first flag alone gives the trace with the Y axis, down to 237. The second takes in both
    // axes. With neither, the area starts right of the labels but still reaches down over the X
    // axis to 286.
    EXPECT_EQ(ChangedArea(l, client, false, true), (ui::Rect{0, 0, 383, 286}));
    EXPECT_EQ(ChangedArea(l, client, true, false), (ui::Rect{0, 0, 383, 237}));
    EXPECT_EQ(ChangedArea(l, client, false, false), (ui::Rect{72, 0, 383, 286}));
}

// ---- scrolling

TEST_F(GraphLayoutTest, HorizontalBarShowsTheWindowInTheMemory) {
    // The bar's travel is 32768 units for the whole memory: 1000 of 40000 bytes make a page of
    // 819.2, cut to 819, and a start at 20000 lies at 16384.
    EXPECT_EQ(HScrollState(Words(0, 1000)), (ScrollBarState{819, 0}));
    EXPECT_EQ(HScrollState(Words(20000, 21000)), (ScrollBarState{819, 16384}));
    // The last window puts the thumb at the end of its travel, also when the page is a sliver.
    EXPECT_EQ(HScrollState(Words(39000, 40000)), (ScrollBarState{819, 32768 - 819}));
    TGraphInfo large = Words(33554432 - 1000, 33554432);
    large.lMaxAddr = 33554432;
    // 1000 bytes of 32 MB come to less than one unit, yet the page is 1, so the last position is
    // 32768 - 1.
    EXPECT_EQ(HScrollState(large), (ScrollBarState{1, 32767}));
    // An unknown or empty memory divides by nothing.
    TGraphInfo unknown = Words(0, 1000);
    unknown.lMaxAddr = -5;
    EXPECT_EQ(HScrollState(unknown), (ScrollBarState{32767, 0}));
}

TEST_F(GraphLayoutTest, HorizontalCodesMoveTheWindow) {
    struct Case {
        const char* what;
        int32_t start, end;
        int code;
        int32_t position;
        int32_t newStart, newEnd;
    };
    const Case cases[] = {
        {"line right", 0, 1000, SB_LINERIGHT, 0, 100, 1100},
        {"page right", 0, 1000, SB_PAGERIGHT, 0, 500, 1500},
        {"line left to 0", 50, 1050, SB_LINELEFT, 0, 0, 1000},
        {"step of whole elements", 0, 1010, SB_LINERIGHT, 0, 102, 1112},
        {"left", 3000, 4010, SB_LEFT, 0, 0, 1010},
        {"right", 0, 1010, SB_RIGHT, 0, 40000 - 1010, 40000},
        {"thumb", 0, 1000, SB_THUMBTRACK, 16384, 20000, 21000},
        {"odd start keeps its offset", 1, 1001, SB_THUMBTRACK, 16384, 19999, 20999},
        {"thumb at the end of its travel", 0, 1000, SB_THUMBTRACK, 32768 - 819, 39000, 40000},
        {"two words still scroll", 0, 4, SB_LINERIGHT, 0, 2, 6},
    };
    // A line is a tenth of the window and a page is half of it, in whole elements and at least
    // one: 1010 bytes give 101, which becomes 102, and 4 bytes give 2. Moves stop at either end of
    // the memory with the window's length kept. A thumb position scales back to bytes, 16384 *
    // 40000 / 32768 = 20000, and an odd start stays odd.
    for (const Case& c : cases) {
        TGraphInfo gi = Words(c.start, c.end);
        EXPECT_TRUE(HScroll(gi, 40000, c.code, c.position)) << c.what;
        EXPECT_EQ(gi.lStAddr, c.newStart) << c.what;
        EXPECT_EQ(gi.lFnAddr, c.newEnd) << c.what;
    }
    TGraphInfo gi = Words(0, 1000);
    EXPECT_FALSE(HScroll(gi, 40000, SB_ENDSCROLL, 0));
    // A negative size is an error status from the link. It must leave the window where it was.
    EXPECT_FALSE(HScroll(gi, ZK_ERR_NOT_CONNECTED, SB_LINERIGHT, 0)) << "no memory size, no scrolling";
    EXPECT_EQ(gi.lStAddr, 0);
}

TEST_F(GraphLayoutTest, VerticalCodesMoveTheValueRange) {
    for (int code = SB_LINEUP; code <= SB_BOTTOM; ++code) {
        TGraphInfo full = Words(0, 1000);
        EXPECT_FALSE(VScroll(full, code, 100)) << "the whole range has nowhere to go: " << code;
    }
    TGraphInfo gi = Words(0, 1000);
    gi.dYTop = 1000;
    gi.dYBot = 0;
    // A line is a tenth of the span, 100 of 1000. Both ends move together, so the span stays 1000
    // also when the window is pushed against 32767 or -32768.
    ASSERT_TRUE(VScroll(gi, SB_LINEUP, 0));
    EXPECT_EQ(gi.dYTop, 1100);
    EXPECT_EQ(gi.dYBot, 100);
    ASSERT_TRUE(VScroll(gi, SB_TOP, 0));
    EXPECT_EQ(gi.dYTop, 32767);
    EXPECT_EQ(gi.dYBot, 31767);
    ASSERT_TRUE(VScroll(gi, SB_BOTTOM, 0));
    EXPECT_EQ(gi.dYBot, -32768);
    EXPECT_FALSE(VScroll(gi, SB_ENDSCROLL, 0));
    // Positions count downwards from the top of the value range, so the lowest window has the
    // thumb near the end of its travel.
    EXPECT_EQ(VScrollState(gi), (ScrollBarState{499, 32267}));
}

// ---- rubber band

TEST_F(GraphLayoutTest, RubberBandSelectsWholeElementsAndRoundedValues) {
    TGraphInfo gi = Words(100, 1100);  // 500 words over 500 pixels
    gi.dYTop = 1000;
    gi.dYBot = -1000;
    const ui::Rect trace{0, 0, 500, 200};
    EXPECT_FALSE(RubberBandZoom(gi, trace, {10, 10, 200, 17})) << "7 pixels high";
    EXPECT_FALSE(RubberBandZoom(gi, trace, {10, 10, 17, 100})) << "7 pixels wide";
    // Across, a pixel is 2 bytes: 100 + 50 * 2 = 200 and 100 + 251 * 2 = 602. Down, a pixel is 10
    // values: 1000 - 25 * 10 = 750 and 1000 - 150 * 10 = -500.
    const std::optional<TGraphInfo> zoomed = RubberBandZoom(gi, trace, {50, 25, 251, 150});
    ASSERT_TRUE(zoomed);
    EXPECT_EQ(zoomed->lStAddr, 200);
    EXPECT_EQ(zoomed->lFnAddr, 602);
    EXPECT_EQ(zoomed->dYTop, 750);
    EXPECT_EQ(zoomed->dYBot, -500);
    // Points outside the trace count as its edges.
    EXPECT_EQ(XToAddr(gi, trace, -20), 100);
    EXPECT_EQ(XToAddr(gi, trace, 900), 1100);
    EXPECT_EQ(YToValue(gi, trace, 500), -1000);
    // One of 3 pixels down a span of 2000 is 1000 - 666.67 = 333.33.
    EXPECT_EQ(YToValue(gi, {0, 0, 500, 3}, 1), 333) << "rounded to a whole value";
}

TEST_F(GraphLayoutTest, PrintAreaLeavesRoomForTheHeader) {
    // The right edge is 4800 - 40 - 1 = 4759 and the bottom edge 6600 - 4 * 80 - 1 = 6279.
    EXPECT_EQ(PrintArea(4800, 6600, 40, 80), (ui::Rect{40, 80, 4759, 6279}));
}

}  // namespace
