/*
 * Checks how samples become drawing calls: the drawer reads a window from a fake link in chunks
 * and draws onto a canvas that records each call as text. Up to four elements a pixel give a
 * polyline through every element, and more give one vertical line per pixel column from its
 * largest to its smallest. Most tests put values 0 to 100 on 100 pixels, so value v lies at pixel
 * 100 - v. The mapping functions and the search for a window's value range are also tested without
 * a canvas.
 */
#include "parlix/displays/graphdraw.h"

#include "parlix/displays/tests/fake_link.h"
#include "parlix/displays/tests/recorded_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Stores values as elements of the record's type and sign.
void StoreValues(FakeLink& link, const TGraphInfo& gi, uint32_t address, const std::vector<int64_t>& values) {
    // The argument only carries the element type; its value is not used. Each value is cast to
    // that type, so the caller's 64-bit numbers must fit it to arrive unchanged.
    auto store = [&](auto element) {
        using T = decltype(element);
        std::vector<T> typed;
        for (int64_t v : values) typed.push_back(static_cast<T>(v));
        link.Store(address, typed);
    };
    const bool s = gi.bSigned != 0;
    switch (gi.eDispType) {
    case DISPTYPE_LONG: s ? store(int32_t{}) : store(uint32_t{}); break;
    case DISPTYPE_WORD: s ? store(int16_t{}) : store(uint16_t{}); break;
    // Bytes come here, and so would an element type that is neither long nor word.
    default: s ? store(int8_t{}) : store(uint8_t{}); break;
    }
}

// "signed bytes" as a test name.
std::string SuiteName(std::string text) {
    // GoogleTest accepts only letters, digits and underscores in the name of a parameterised test.
    for (char& c : text)
        if (c == ' ') c = '_';
    return text;
}

std::vector<int64_t> Repeated(int64_t value, size_t count) { return std::vector<int64_t>(count, value); }

// The common ground of the drawing tests: a trace of 100 by 100 pixels with the value range 0 to
// 100. A test stores its samples, sets the window and draws, then reads the canvas's calls back as
// texts, columns or polylines.
class GraphDrawTest : public ::testing::Test {
protected:
    // A trace `width` pixels wide and 100 high at the canvas's left edge, values 0..100 on it.
    void Trace(int32_t width) {
        drawer.rTrace = {0, 0, width, 100};
        // The strips at the sides are 5 pixels wide and touch the trace, so they follow its width.
        drawer.rLSpace = {-5, 0, 0, 100};
        drawer.rRSpace = {width, 0, width + 5, 100};
    }
    // A window of `count` elements of the record's type from byte 0.
    void Window(int64_t count) {
        // The byte length comes from the element type in the record, so set the type before
        // calling this. The end address is exclusive.
        gi.lStAddr = 0;
        gi.lFnAddr = static_cast<int32_t>(count * gi.ElementSize());
    }
    std::vector<std::string> Texts() const { return TextsOf(dc); }

    FakeLink link;
    CGraphDrawer drawer{link};
    ui::RecordingCanvas dc;
    TGraphInfo gi;

    void SetUp() override {
        Trace(100);
        gi.dYBot = 0;
        gi.dYTop = 100;
    }
};

// ---- every element type on both paths

struct TypeCase {
    const char* what;
    int32_t type;
    bool isSigned;
    int64_t base;  // the values lie at base + 0 .. base + 100, at the type's edges
};

// Signed types are tested at their lowest values and unsigned ones at their highest, where a wrong
// sign shows at once: the word 65435 read as signed would be -101 and fall far outside the range.
const TypeCase kTypes[] = {
    {"signed bytes", DISPTYPE_BYTE, true, -128},          {"unsigned bytes", DISPTYPE_BYTE, false, 155},
    {"signed words", DISPTYPE_WORD, true, -32768},        {"unsigned words", DISPTYPE_WORD, false, 65435},
    {"signed longs", DISPTYPE_LONG, true, -2147483648LL}, {"unsigned longs", DISPTYPE_LONG, false, 4294967195LL},
};

// Runs the same pictures for each type. Samples are given as offsets 0 to 100 from the type's
// base, and the value range is moved by the same base, so one set of expected pixels serves all
// six types.
class EveryType : public GraphDrawTest, public ::testing::WithParamInterface<TypeCase> {
protected:
    void SetUp() override {
        // The base set-up comes first because it sets the range to 0 to 100, which is then
        // replaced.
        GraphDrawTest::SetUp();
        const TypeCase& c = GetParam();
        gi.eDispType = c.type;
        gi.bSigned = c.isSigned;
        gi.dYBot = static_cast<double>(c.base);
        gi.dYTop = static_cast<double>(c.base + 100);
    }
    void Store(const std::vector<int64_t>& offsets) {
        std::vector<int64_t> values;
        for (int64_t v : offsets) values.push_back(GetParam().base + v);
        StoreValues(link, gi, 0, values);
    }
};

TEST_P(EveryType, FewElementsAreAPolylineThroughEach) {
    Store({0, 100, 50, 30, 70});
    Window(5);
    EXPECT_TRUE(drawer.DrawData(dc, gi));
    // Spread over the whole width; value v at pixel 100 - v.
    EXPECT_THAT(PolylinesOf(dc), ElementsAre(Points{{0, 100}, {25, 0}, {50, 50}, {75, 70}, {100, 30}}));
    // The whole window comes in a single read whose length depends on the type: 5, 10 or 20 bytes.
    EXPECT_THAT(link.reads, ElementsAre(Read{0, static_cast<uint32_t>(5 * gi.ElementSize())}));
}

TEST_P(EveryType, ManyElementsAreALinePerColumnFromItsLargestToItsSmallest) {
    Trace(4);
    // Five columns of four elements each; each column also takes its left neighbour's last.
    Store({10, 20, 30, 40, 50, 60, 70, 80, 15, 25, 35, 45, 90, 5, 55, 65, 1, 2, 3, 4});
    Window(20);
    EXPECT_TRUE(drawer.DrawData(dc, gi));
    // Column 1 holds 50 to 80 and takes 40 from its left, so it runs from pixel 100 - 80 = 20 to
    // 100 - 40 = 60. Column 3 holds 90, 5, 55 and 65, and runs from 10 to 95. Sharing the
    // neighbour's last element is what keeps the trace unbroken between columns.
    EXPECT_THAT(ColumnsOf(dc), ElementsAre(Column{0, 60, 90}, Column{1, 20, 60}, Column{2, 20, 85}, Column{3, 10, 95},
                                           Column{4, 35, 99}));
    EXPECT_TRUE(PolylinesOf(dc).empty());
}

INSTANTIATE_TEST_SUITE_P(Types, EveryType, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return SuiteName(info.param.what); });

// ---- the frame around the samples

TEST_F(GraphDrawTest, SidesBackgroundBorderAndClipAroundTheSamples) {
    StoreValues(link, gi, 0, {25, 75});
    Window(2);
    drawer.m_colours = {ui::RGB(1, 2, 3), ui::RGB(4, 5, 6), ui::RGB(7, 8, 9)};
    EXPECT_TRUE(drawer.DrawData(dc, gi));
    // The order matters: side strips, then background and border, then the samples inside a saved
    // clip. At the end the clip, pen and brush are put back for whoever draws next. Colours print
    // with blue first, so RGB(1, 2, 3) reads #030201.
    EXPECT_THAT(Texts(), ElementsAre("FillRect(-5,0,0,100,#090807)", "FillRect(100,0,105,100,#090807)",
                                     "SelectBrush(#060504)", "SelectPen(0,1,#030201)", "Rectangle(0,0,100,100)",
                                     "SaveDC()", "IntersectClipRect(0,0,100,100)", "Polyline(0,75 100,25)",
                                     "RestoreDC(1)", "SelectPen(0,1,#000000)", "SelectBrush(#ffffff)"));
}

class PrinterCanvas : public ui::RecordingCanvas {
public:
    bool IsPrinting() const override { return true; }
};

TEST_F(GraphDrawTest, NoSideStripsOnAPrinter) {
    StoreValues(link, gi, 0, {25, 75});
    Window(2);
    PrinterCanvas printer;
    EXPECT_TRUE(drawer.DrawData(printer, gi));
    // With no strips to fill, the first call is already the brush for the background.
    EXPECT_EQ(TextsOf(printer).front(), "SelectBrush(#000000)");
}

// ---- windows that draw nothing

TEST_F(GraphDrawTest, NothingIsReadOrDrawn) {
    struct Case {
        const char* what;
        int64_t elements;
        bool charsWaiting, replyWaitOver;
        ui::Rect trace;
        int32_t type;
    } const cases[] = {
        {"empty window", 0, false, true, {0, 0, 100, 100}, DISPTYPE_WORD},
        {"one element", 1, false, true, {0, 0, 100, 100}, DISPTYPE_WORD},
        {"characters waiting", 500, true, true, {0, 0, 100, 100}, DISPTYPE_WORD},
        {"a reply awaited", 500, false, false, {0, 0, 100, 100}, DISPTYPE_WORD},
        {"a trace narrower than nothing", 500, false, true, {50, 0, 40, 100}, DISPTYPE_WORD},
        {"a trace of no height", 500, false, true, {0, 50, 100, 50}, DISPTYPE_WORD},
        {"an unknown element type", 500, false, true, {0, 0, 100, 100}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // There is more memory than any of these windows needs, so a missing picture cannot come
        // from a refused read.
        link.memory.assign(4000, 0);
        link.reads.clear();
        link.charsWaiting = c.charsWaiting;
        link.replyWaitOver = c.replyWaitOver;
        drawer.rTrace = c.trace;
        // Set before the window, whose length depends on the element size.
        gi.eDispType = c.type;
        Window(c.elements);
        dc.Clear();
        // Having nothing to draw counts as success; false is kept for a transfer that failed.
        EXPECT_TRUE(drawer.DrawData(dc, gi));
        EXPECT_TRUE(dc.Calls().empty());
        EXPECT_TRUE(link.reads.empty());
    }
}

TEST_F(GraphDrawTest, TwoElementsRunFromTheLeftEdgeToTheRight) {
    StoreValues(link, gi, 0, {10, 90});
    Window(2);
    drawer.DrawData(dc, gi);
    EXPECT_THAT(PolylinesOf(dc), ElementsAre(Points{{0, 90}, {100, 10}}));
}

// ---- the choice of path

TEST_F(GraphDrawTest, MoreThanFourElementsAColumnTakeTheColumnPath) {
    StoreValues(link, gi, 0, Repeated(50, 401));
    // 400 elements on 100 pixels are exactly four to a pixel and still a polyline. One more
    // changes the path.
    Window(400);
    drawer.DrawData(dc, gi);
    ASSERT_EQ(PolylinesOf(dc).size(), 1u);
    EXPECT_EQ(PolylinesOf(dc)[0].size(), 400u);
    EXPECT_TRUE(ColumnsOf(dc).empty());

    dc.Clear();
    Window(401);
    drawer.DrawData(dc, gi);
    EXPECT_TRUE(PolylinesOf(dc).empty());
    const std::vector<Column> columns = ColumnsOf(dc);
    // A trace 100 pixels wide has 101 columns, since both edges are drawn on.
    ASSERT_EQ(columns.size(), 101u);
    for (int x = 0; x <= 100; ++x)
        EXPECT_EQ(columns[x], (Column{x, 50, 51})) << "a column of equal values is one pixel";
}

// ---- values outside the trace's range

TEST_F(GraphDrawTest, ValuesBeyondTheRangeLieOnTheEdges) {
    // Longs allow the extreme values, which must not overflow on their way to a pixel: the largest
    // ends on the top edge and the smallest on the bottom one.
    gi.eDispType = DISPTYPE_LONG;
    StoreValues(link, gi, 0, {-5, 120, 50, 2147483647, -2147483648LL});
    Window(5);
    drawer.DrawData(dc, gi);
    EXPECT_THAT(PolylinesOf(dc), ElementsAre(Points{{0, 100}, {25, 0}, {50, 50}, {75, 0}, {100, 100}}));

    // Columns: above the range at the top, below it at the bottom, both ends held on their own.
    dc.Clear();
    Trace(2);
    StoreValues(link, gi, 0, {120, 130, 140, 150, 160, 170, 2147483647, -2147483648LL, 0, 0, -7, -9});
    Window(12);
    drawer.DrawData(dc, gi);
    // Column 0 lies wholly above the range and shrinks to one pixel at the top. Column 1 holds
    // both extremes and fills the height. Column 2 has only values at or below 0 and stays on the
    // bottom edge.
    EXPECT_THAT(ColumnsOf(dc), ElementsAre(Column{0, 0, 1}, Column{1, 0, 100}, Column{2, 100, 101}));
}

TEST_F(GraphDrawTest, UnsignedElementsNeverGoBelowZero) {
    // Range -100..1000 on 1100 pixels: the zero line lies 100 pixels above the bottom edge.
    drawer.rTrace = {0, 0, 2, 1100};
    // One pixel is one value here, so v lies at pixel 1000 - v. Columns of zeros must sit at 1000
    // and not run down to the trace's bottom at 1100.
    gi.bSigned = 0;
    gi.dYBot = -100;
    gi.dYTop = 1000;
    StoreValues(link, gi, 0, {0, 0, 0, 0, 0, 0, 500, 500, 500, 500, 500, 500});
    Window(12);
    drawer.DrawData(dc, gi);
    EXPECT_THAT(ColumnsOf(dc), ElementsAre(Column{0, 1000, 1001}, Column{1, 500, 1000}, Column{2, 500, 501}));
}

TEST(MapColumns, SignedTypesRoundTheirPixelsUnsignedOnesTruncate) {
    const int16_t s[] = {3, 3};
    const uint16_t u[] = {3, 3};
    ColumnPixels pair;
    // Two elements make one column, with values held to 0..10. The pixel is 10.0 - 3 * 0.5 = 8.5,
    // right between two whole pixels, which is where the two ways of rounding part.
    MapColumns(s, 2, 0, 10, 10.0, 0.5, &pair, 1);
    EXPECT_EQ(pair, (ColumnPixels{9, 9}));  // 8.5 rounded
    MapColumns(u, 2, 0, 10, 10.0, 0.5, &pair, 1);
    EXPECT_EQ(pair, (ColumnPixels{8, 8}));  // 8.5 truncated
}

// One column's smallest and largest element wherever they lie in it, for columns about one and
// two vector registers of elements long, by each form of the pass the processor has: the pair of
// a column of just the two ends; value v at pixel (max - v) * scale.
template <class T>
void ExpectTheEndsFoundAnywhereInAColumn(ColumnPass pass) {
    constexpr int64_t lo = std::numeric_limits<T>::min();
    constexpr int64_t hi = std::numeric_limits<T>::max();
    // Longs span 2^32 values, too many for a 32-bit pixel at full scale. Dividing by 65536 brings
    // the span to about 65536 pixels, while bytes and words keep one pixel a value.
    const double scale = sizeof(T) <= 2 ? 1.0 : 1.0 / 65536;
    const T ends[] = {static_cast<T>(lo), static_cast<T>(hi)};
    ColumnPixels want;
    // The expected pair comes from the plain pass on a column of just the two ends. For bytes and
    // words it is also checked against exact numbers, such as 0 and 255 for bytes, so the plain
    // pass is not only compared with itself.
    MapColumnsBy(ColumnPass::Plain, ends, 2, lo, hi, static_cast<double>(hi) * scale, scale, &want, 1);
    if (sizeof(T) <= 2) {
        EXPECT_EQ(want, (ColumnPixels{0, static_cast<int32_t>(hi - lo)}));
    }
    // Lengths lie on and around multiples of 8, 16, 32 and 64, so the elements left over after the
    // last full vector register are covered as well.
    for (const int64_t length : {5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 200}) {
        for (int64_t at = 0; at < length; ++at) {
            // The filler is the middle of the type's range, so it can be neither the largest nor
            // the smallest.
            std::vector<T> column(static_cast<size_t>(length), static_cast<T>(lo + (hi - lo) / 2));
            column[static_cast<size_t>(at)] = static_cast<T>(hi);
            // Half a column further on, wrapping at the end: with 5 elements and the largest at 4,
            // the smallest goes to (4 + 2) % 5 = 1. The two never share a place, as each length is
            // at least 5.
            const int64_t smallestAt = (at + length / 2) % length;
            column[static_cast<size_t>(smallestAt)] = static_cast<T>(lo);
            ColumnPixels pair;
            MapColumnsBy(pass, column.data(), length, lo, hi, static_cast<double>(hi) * scale, scale, &pair, 1);
            EXPECT_EQ(pair, want) << "pass " << static_cast<int>(pass) << ", " << sizeof(T) << "-byte elements, "
                                  << length << " to the column, the largest at " << at << ", the smallest at "
                                  << smallestAt;
        }
    }
}

TEST(MapColumns, FindsTheEndsAnywhereInAColumnOfEveryType) {
    for (const ColumnPass pass : {ColumnPass::Plain, ColumnPass::Avx2, ColumnPass::Avx512}) {
        // A processor without these instructions could not run the pass, so it is left out. The
        // plain pass must be there on any processor, which the last check makes sure of.
        if (!HasColumnPass(pass)) continue;
        ExpectTheEndsFoundAnywhereInAColumn<int8_t>(pass);
        ExpectTheEndsFoundAnywhereInAColumn<uint8_t>(pass);
        ExpectTheEndsFoundAnywhereInAColumn<int16_t>(pass);
        ExpectTheEndsFoundAnywhereInAColumn<uint16_t>(pass);
        ExpectTheEndsFoundAnywhereInAColumn<int32_t>(pass);
        ExpectTheEndsFoundAnywhereInAColumn<uint32_t>(pass);
    }
    EXPECT_TRUE(HasColumnPass(ColumnPass::Plain));
}

TEST(MapPoints, TheSpanOfLongsIsNotOverflowed) {
    const int32_t data[] = {-2147483647, 0, 2147483646};
    ui::Point points[3];
    // The span is 4294967295, more than a signed 32-bit number holds, and it is multiplied by the
    // height of 1000 as well. The last value lies 4294967294 above the lowest, which gives 999.99
    // pixels, cut to 999, hence pixel 1 and not 0.
    MapPoints(points, data, 3, 1000, 0, -2147483648LL, 2147483647);
    EXPECT_EQ(points[0].y, 1000);
    EXPECT_EQ(points[1].y, 500);
    EXPECT_EQ(points[2].y, 1);
}

// ---- chunks

class ChunkTest : public GraphDrawTest {
protected:
    void SetUp() override {
        GraphDrawTest::SetUp();
        Trace(500);
        // 120,000 words: 50,000 at 10, 50,000 at 90, 20,000 at 10.
        StoreValues(link, gi, 0, Repeated(10, 50000));
        // Addresses are in bytes: 50,000 words take 100,000 bytes. The values change exactly where
        // one chunk ends and the next begins, so each join has a step to bridge.
        StoreValues(link, gi, 100000, Repeated(90, 50000));
        StoreValues(link, gi, 200000, Repeated(10, 20000));
        Window(120000);
    }
};

TEST_F(ChunkTest, ReadInChunksOfFiftyThousandElements) {
    EXPECT_TRUE(drawer.DrawData(dc, gi));
    // The limit counts elements and not bytes, so words come 100,000 bytes at a time and the last
    // read takes the 40,000 that are left.
    EXPECT_THAT(link.reads, ElementsAre(Read{0, 100000}, Read{100000, 100000}, Read{200000, 40000}));
}

TEST_F(ChunkTest, ChunksJoinAtTheirCommonColumn) {
    drawer.DrawData(dc, gi);
    // Chunk ends at x 208 and 417; each later chunk's first column reaches the last one drawn.
    const std::vector<Column> columns = ColumnsOf(dc);
    // The chunks cover columns 0 to 208, 208 to 417 and 417 to 500. The trace has 501 columns, and
    // the two at the joins are drawn twice, which makes 503.
    ASSERT_EQ(columns.size(), 209u + 210u + 84u);
    EXPECT_EQ(columns[207], (Column{207, 90, 91}));
    EXPECT_EQ(columns[208], (Column{208, 90, 91}));
    // Column 208 is drawn a second time. Value 90 lies at pixel 10, and the line is stretched to
    // pixel 90, where the first chunk left off; otherwise the step would show as a gap.
    EXPECT_EQ(columns[209], (Column{208, 10, 90})) << "rising: the bottom comes down";
    EXPECT_EQ(columns[210], (Column{209, 10, 11}));
    EXPECT_EQ(columns[418], (Column{417, 10, 11}));
    EXPECT_EQ(columns[419], (Column{417, 10, 90})) << "falling: the top goes up";
    EXPECT_EQ(columns.back(), (Column{500, 90, 91}));
}

TEST_F(ChunkTest, AFailedReadLeavesWhatWasDrawnAndSaysWhy) {
    link.failingRead = 2;
    EXPECT_FALSE(drawer.DrawData(dc, gi));
    EXPECT_EQ(link.reads.size(), 2u);
    EXPECT_EQ(ColumnsOf(dc).size(), 209u);
    const std::vector<std::string> texts = Texts();
    // The message follows the last column of the first chunk. The clip, pen and brush are put back
    // after a failure too, so the canvas is left as after a full drawing.
    EXPECT_THAT(std::vector<std::string>(texts.end() - 7, texts.end()),
                ElementsAre("LineTo(208,91)", "SetTextAlign(0)", "TextOut(0,0,Could not transfer data! Error -501)",
                            "SetTextAlign(0)", "RestoreDC(1)", "SelectPen(0,1,#000000)", "SelectBrush(#ffffff)"));
}

TEST_F(ChunkTest, AWindowPastTheEndOfMemoryDrawsWhatTheDeviceGives) {
    // The second chunk would end at byte 200,000. It is refused as a whole, so the 25,000 words of
    // it that do exist are not drawn, and no third read is tried.
    link.memory.resize(150000);
    EXPECT_FALSE(drawer.DrawData(dc, gi));
    EXPECT_THAT(link.reads, ElementsAre(Read{0, 100000}, Read{100000, 100000}));
    EXPECT_EQ(ColumnsOf(dc).size(), 209u);
    EXPECT_EQ(Texts().at(Texts().size() - 5), "TextOut(0,0,Could not transfer data! Error -560)");
}

TEST_F(ChunkTest, TheAbortKeyStopsAfterTheCurrentChunk) {
    link.abortAfterReads = 1;
    // Stopping by key is not a failure: the result is true, no message is drawn and the pen and
    // brush are still put back.
    EXPECT_TRUE(drawer.DrawData(dc, gi));
    EXPECT_EQ(link.reads.size(), 1u);
    EXPECT_EQ(ColumnsOf(dc).size(), 209u);
    EXPECT_EQ(Texts().back(), "SelectBrush(#ffffff)");
}

// Wider than a quarter of a chunk: the polyline is read in chunks too, each element placed by
// its index in the whole window and each chunk going on from the last point of the one before.
TEST_F(GraphDrawTest, APolylineOfSeveralChunksRunsOn) {
    // Four elements on each of 30,000 pixels would be 120,000, so 100,001 elements still take the
    // polyline path although they need three reads.
    Trace(30000);
    std::vector<int64_t> values(100001);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i % 101);
    StoreValues(link, gi, 0, values);
    Window(100001);
    EXPECT_TRUE(drawer.DrawData(dc, gi));
    const std::vector<Points> lines = PolylinesOf(dc);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 50000u);
    // 50,000 elements of its own and the last point of the chunk before. The third chunk has one
    // element left and so draws two points.
    EXPECT_EQ(lines[1].size(), 50001u);
    EXPECT_EQ(lines[2].size(), 2u);
    EXPECT_EQ(lines[1].front(), lines[0].back());
    EXPECT_EQ(lines[2].front(), lines[1].back());
    // Element 50,000 lies at x 50,000 * 30,000 / 100,000 = 15,000, and its value 50,000 % 101 = 5
    // at y 95. For the last element the product is 3,000,000,000, beyond a signed 32-bit number.
    EXPECT_EQ(lines[1][1], (ui::Point{static_cast<int32_t>(50000LL * 30000 / 100000), 100 - 50000 % 101}));
    EXPECT_EQ(lines[2].back(), (ui::Point{30000, 100 - 100000 % 101}));
}

// ---- the value range of a window

TEST_F(GraphDrawTest, FindDataRangeReadsSixtyFourKilobytesAtATime) {
    gi.eDispType = DISPTYPE_LONG;
    std::vector<int64_t> values(17500, 5);
    values[3] = -70000;
    // 65536 bytes hold 16,384 longs, so the smallest value lies in the first read and the largest
    // in the second. Both reads have to be combined to find the range.
    values[17000] = 123456;
    StoreValues(link, gi, 0, values);
    Window(17500);
    double smallest = 0, largest = 0;
    EXPECT_TRUE(drawer.FindDataRange(gi, smallest, largest));
    EXPECT_THAT(link.reads, ElementsAre(Read{0, 65536}, Read{65536, 4464}));
    EXPECT_EQ(smallest, -70000);
    EXPECT_EQ(largest, 123456);

    // The link counts its failing read by the length of this list, so it must be empty for the
    // second read of the new search to fail.
    link.reads.clear();
    link.failingRead = 2;
    smallest = largest = 0;
    EXPECT_FALSE(drawer.FindDataRange(gi, smallest, largest));
    EXPECT_EQ(smallest, -70000) << "what the first chunk held";
    EXPECT_EQ(largest, 5);
}

TEST_F(GraphDrawTest, FindDataRangeOfEachType) {
    struct Case {
        int32_t type;
        bool isSigned;
        double smallest, largest;
    } const cases[] = {
        {DISPTYPE_BYTE, true, -128, 127},
        {DISPTYPE_BYTE, false, 0, 255},
        {DISPTYPE_WORD, true, -32768, 32767},
        {DISPTYPE_WORD, false, 0, 65535},
        {DISPTYPE_LONG, true, -2147483648.0, 2147483647},
        {DISPTYPE_LONG, false, 0, 4294967295.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << (c.isSigned ? " signed" : " unsigned"));
        gi.eDispType = c.type;
        gi.bSigned = c.isSigned;
        const int e = gi.ElementSize();
        // The highest bit alone, all bits but it, all bits, none.
        link.memory.assign(4 * e, 0);
        // The lowest byte comes first in memory, so the sign bit is in an element's last byte. For
        // words the four elements are 0x8000, 0x7FFF, 0xFFFF and 0: signed they run from -32768 to
        // 32767, unsigned from 0 to 65535.
        link.memory[e - 1] = 0x80;
        for (int i = 0; i < e; ++i) link.memory[e + i] = i == e - 1 ? 0x7F : 0xFF;
        for (int i = 0; i < e; ++i) link.memory[2 * e + i] = 0xFF;
        Window(4);
        // Starts with the two the wrong way round, which no case expects, so results that were
        // never written would be noticed.
        double smallest = 1, largest = -1;
        EXPECT_TRUE(drawer.FindDataRange(gi, smallest, largest));
        EXPECT_EQ(smallest, c.smallest);
        EXPECT_EQ(largest, c.largest);
    }
}

TEST_F(GraphDrawTest, FindDataRangeNeedsAnElementAndQuietTraffic) {
    link.memory.assign(100, 0);
    double smallest = 0, largest = 0;
    Window(0);
    EXPECT_FALSE(drawer.FindDataRange(gi, smallest, largest));
    // One element is enough for a range, whereas a drawing needs two.
    Window(1);
    EXPECT_TRUE(drawer.FindDataRange(gi, smallest, largest));
    link.reads.clear();
    link.charsWaiting = true;
    // Here waiting characters give false, unlike in DrawData: the caller would otherwise take the
    // untouched numbers for a range.
    EXPECT_FALSE(drawer.FindDataRange(gi, smallest, largest));
    EXPECT_TRUE(link.reads.empty());
}

}  // namespace
