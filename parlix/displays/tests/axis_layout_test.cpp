/*
 * Checks the axis layout arithmetic against worked numbers: tick spacing from label sizes, pointer
 * zones, unit and label texts, scale bars, and the ranges that dragging and zooming produce. Most
 * tests run a table of cases through one function and print the input of a failing case. Where
 * text is measured, a recording canvas or fixed metrics supply known sizes, so the expected pixels
 * can be worked out by hand.
 */
#include "parlix/displays/axis_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Takes the pixel span, the tick hint and the values at both ends. The start value may exceed the
// end value, as in the vertical tests, where values fall as pixels grow.
CAxis MakeAxis(int64_t pixStart, int64_t pixEnd, int64_t hint, double start, double end) {
    CAxis axis;
    axis.Setup(pixStart, pixEnd, hint, start, end);
    return axis;
}

// Labels 8 pixels a character, 16 high, as the recording canvas measures them.
ui::RecordingCanvas Measurer() { return ui::RecordingCanvas(); }

TEST(HorizontalFitTest, FourHundredPixelsOfAThousandStepsBy200) {
    CAxis axis = MakeAxis(0, 400, 5, 0, 1000);
    ui::RecordingCanvas canvas = Measurer();
    FitHorizontalTicks(axis, canvas, {.labelSpan = 400, .rightPixel = 400});
    EXPECT_EQ(axis.GetTickHint(), 8);  // 400 / (32 + 16) for the label "1000"
    EXPECT_EQ(axis.GetStep(), 200);
    // Both ends carry a tick: 0, 200, 400, 600, 800 and 1000.
    EXPECT_EQ(axis.GetTickCount(), 6);
}

struct FitCase {
    int64_t pixels;
    double start;
    double end;
};

class HorizontalFitSpacing : public testing::TestWithParam<FitCase> {};

// Labels stand at least one and a half widths apart, unless three ticks were all there was room for.
TEST_P(HorizontalFitSpacing, LabelsDoNotCrowd) {
    const FitCase c = GetParam();
    CAxis axis = MakeAxis(0, c.pixels, 5, c.start, c.end);
    ui::RecordingCanvas canvas = Measurer();
    FitHorizontalTicks(axis, canvas, {.labelSpan = c.pixels, .rightPixel = c.pixels});
    const int w = WidestLabel(axis, canvas, c.pixels);
    // Divides by the ticks rather than the gaps between them, which understates the distance. With
    // 6 ticks on 400 pixels it gives 66 where the labels really stand 80 apart, so the check is a
    // little stricter than the rule.
    const int64_t spacing = c.pixels / axis.GetTickCount();
    EXPECT_TRUE(spacing >= w + w / 2 || axis.GetTickHint() <= 3)
        << "hint " << axis.GetTickHint() << " spacing " << spacing << " label " << w;
    EXPECT_GE(axis.GetTickCount(), 2);
}

// The cases mix negative, fractional and seven-digit labels with axes from 60 to 2000 pixels,
// because label width and axis length together decide the fit.
INSTANTIATE_TEST_SUITE_P(Ranges, HorizontalFitSpacing,
                         testing::Values(FitCase{400, 0, 1000}, FitCase{1000, 0, 65535}, FitCase{150, 0, 1000},
                                         FitCase{600, -32768, 32767}, FitCase{300, 0, 0.05}, FitCase{800, 1e6, 2e6},
                                         FitCase{2000, 0, 100}, FitCase{60, 0, 1}));

TEST(HorizontalFitTest, FixedStepThatFitsIsKept) {
    CAxis axis = MakeAxis(0, 400, 5, 0, 1000);
    ui::RecordingCanvas canvas = Measurer();
    FitHorizontalTicks(axis, canvas, {.fixedStep = true, .fixedStepValue = 250, .labelSpan = 400, .rightPixel = 399});
    // Steps of 250 leave 100 pixels between labels about 32 wide.
    EXPECT_EQ(axis.GetStep(), 250);
    // Too fine a fixed step for the labels: the fit chooses its own.
    FitHorizontalTicks(axis, canvas, {.fixedStep = true, .fixedStepValue = 10, .labelSpan = 400, .rightPixel = 399});
    // A step of 10 would put the labels 4 pixels apart. The same axis is used again, so this also
    // shows that the 250 of the first call does not linger.
    EXPECT_EQ(axis.GetStep(), 200);
}

TEST(VerticalFitTest, LeavesThreeTextHeightsPerStep) {
    // The first number is the text height, 16, so three heights make the 48 pixels expected below.
    const ui::TextMetrics metrics{16, 13, 3, 0, 0, 8, 8};
    for (const int height : {60, 150, 300, 800}) {
        CAxis axis = MakeAxis(0, height - 1, 3, 32767, -32768);
        FitVerticalTicks(axis, metrics, {.height = height});
        // A hint of 3 is the floor, used even where 48 pixels a step do not fit: 60 / 48 allows
        // just one. The spacing is therefore checked above that floor.
        if (axis.GetTickHint() > 3) {
            EXPECT_GE(std::fabs(axis.GetPixPerStep()), 48) << height;
        }
        EXPECT_GE(axis.GetTickHint(), 3) << height;
    }
    CAxis tall = MakeAxis(0, 599, 3, 1000, 0);
    FitVerticalTicks(tall, metrics, {.height = 600});
    EXPECT_EQ(tall.GetTickHint(), 12);  // 600 / 48 fits at once
}

TEST(HitTestTest, HorizontalZonesByRow) {
    const ui::Rect axis{0, 0, 400, 40};
    // The cases sit on both sides of each border. Zone 0 ends at the 9 passed below, and the
    // title's 16 pixels begin at 40 - 16 = 24. Without a title, zone 1 runs on past that row.
    struct Case {
        int y;
        bool titled;
        int zone;
    } cases[] = {{0, true, 0}, {8, true, 0}, {9, true, 1}, {23, true, 1}, {24, true, 2}, {39, true, 2}, {30, false, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(HitTestHorizontal({100, c.y}, axis, 9, c.titled ? 16 : 0, c.titled), c.zone) << c.y;
}

TEST(HitTestTest, VerticalZonesByDistanceFromTheLine) {
    const ui::Rect axis{0, 10, 80, 300};
    // Distance is measured from the right edge, or from the left one when leftEdge is set. On a
    // width of 80, x = 71 is 9 away and still zone 0, x = 70 is 10 away and zone 1, and x = 20 is
    // 60 away and zone 2. The right edge itself, x = 80, is already outside.
    struct Case {
        int x;
        int y;
        bool leftEdge;
        int zone;
    } cases[] = {{79, 50, false, 0}, {71, 50, false, 0}, {70, 50, false, 1}, {21, 50, false, 1}, {20, 50, false, 2},
                 {0, 50, false, 2},  {5, 50, true, 0},   {60, 50, true, 2},  {40, 5, false, -1}, {80, 50, false, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(HitTestVertical({c.x, c.y}, axis, 10, 20, true, true, c.leftEdge), c.zone) << c.x << "," << c.y;
    // The point that gave zone 0 above belongs to the title once the second of the three flags is
    // off.
    EXPECT_EQ(HitTestVertical({79, 50}, axis, 10, 20, true, false, false), AXIS_ZONE_TITLE);
}

TEST(UnitTextTest, PrefixesAndFactors) {
    // Each exponent step divides the unit by 1000, and the unit's own prefix is counted in: micro
    // with -3 is 10^-6 * 10^9, hence kilo. A factor is written instead when no prefix can carry
    // it, when the unit is empty, or when m_bSIShown is off.
    struct Case {
        const wchar_t* unit;
        int32_t exponent;
        bool shown;
        const wchar_t* text;
    } cases[] = {
        {L"V", 1, true, L"mV"},       {L"mV", 1, true, L"\u03BCV"}, {L"V", 9, true, L"Vx10^-27"},
        {L"V", 1, false, L"Vx10^-3"}, {L"uV", -1, true, L"mV"},     {L"\u00B5A", -3, true, L"kA"},
        {L"kHz", 1, true, L" Hz"},    {L"", 1, true, L"x10^-3"},    {L"V", 0, true, L"V"},
    };
    for (const Case& c : cases) {
        CAxis axis;
        axis.m_nSIExponent = c.exponent;
        axis.m_bSIShown = c.shown;
        EXPECT_EQ(AxisUnitText(axis, c.unit), c.text) << c.exponent;
    }
    CAxis time;
    time.m_nKind = AXIS_HMS;
    EXPECT_EQ(AxisUnitText(time, L"s"), L"hms");
    time.m_nKind = AXIS_MS;  // an exponent of 1, always shown, but the kind names itself
    EXPECT_EQ(AxisUnitText(time, L"s"), L"ms");
    // A logarithmic axis keeps the bare unit, although its exponent is 2.
    CAxis log;
    log.m_nScale = SCALE_LOG;
    log.m_nSIExponent = 2;
    EXPECT_EQ(AxisUnitText(log, L"V"), L"V");
}

TEST(TextColourTest, EqualColoursPickContrast) {
    // The first colour is returned as it is while it differs from the second. When they are equal,
    // a dark one gives white and a light one black; the grey cases 128 and 129 pin the border.
    EXPECT_EQ(ContrastingText(ui::RGB(1, 2, 3), ui::RGB(255, 255, 255)), ui::RGB(1, 2, 3));
    EXPECT_EQ(ContrastingText(ui::RGB(0, 0, 128), ui::RGB(0, 0, 128)), ui::RGB(255, 255, 255));
    EXPECT_EQ(ContrastingText(ui::RGB(200, 200, 0), ui::RGB(200, 200, 0)), ui::RGB(0, 0, 0));
    EXPECT_EQ(ContrastingText(ui::RGB(128, 128, 128), ui::RGB(128, 128, 128)), ui::RGB(255, 255, 255));
    EXPECT_EQ(ContrastingText(ui::RGB(129, 129, 129), ui::RGB(129, 129, 129)), ui::RGB(0, 0, 0));
}

TEST(LabelTextTest, ExponentsAndStepLabels) {
    // A positive exponent gets a leading space, so it takes two characters just as "-5" does.
    EXPECT_EQ(SplitExponent(L"10^3"), std::make_pair(std::wstring(L"10"), std::wstring(L" 3")));
    EXPECT_EQ(SplitExponent(L"2^-5"), std::make_pair(std::wstring(L"2"), std::wstring(L"-5")));
    EXPECT_EQ(SplitExponent(L"250"), std::make_pair(std::wstring(L"250"), std::wstring()));
    CAxis axis = MakeAxis(0, 100, 5, 0, 100);
    EXPECT_EQ(StepLabel(axis, 25), L"25");
    axis.m_nScale = SCALE_LOG;
    // The scale is set directly on the member, so the axis is recalculated before its step label
    // is asked for. A step of 2 on it is a factor of 10^2.
    axis.Recalc(AXIS_CALC_ALL);
    EXPECT_EQ(StepLabel(axis, 2), L"x100");
}

TEST(ScaleBarTest, StepsCovered) {
    // In these cases the bar covers the largest round number of steps within half the intervals,
    // and at least 1: 9 gives 2 and 10 gives 5. Time uses its own round numbers, so 40 gives 15
    // rather than 20.
    struct Case {
        int64_t intervals;
        bool time;
        int64_t steps;
    } cases[] = {{0, false, 1},     {3, false, 1},  {4, false, 2},  {9, false, 2},    {10, false, 5},
                 {400, false, 200}, {40, true, 15}, {60, true, 30}, {1000, true, 240}};
    for (const Case& c : cases) EXPECT_EQ(ScaleBarSteps(c.intervals, c.time), c.steps) << c.intervals;
    EXPECT_EQ(VerticalScaleBarSteps(0), 4);
    EXPECT_EQ(VerticalScaleBarSteps(3), 1);
    EXPECT_EQ(VerticalScaleBarSteps(4), 2);
    EXPECT_EQ(VerticalScaleBarSteps(5), 2);
    EXPECT_EQ(VerticalScaleBarSteps(6), 4);
}

TEST(DragRangeTest, PanShiftsBothEnds) {
    CAxis axis = MakeAxis(0, 400, 5, 0, 1000);
    auto range = PanRange(axis, 0, 1000, 40);
    // Each pixel is worth 2.5, so 40 pixels to the right move the range down by 100, to -100..900.
    ASSERT_TRUE(range);
    EXPECT_DOUBLE_EQ(range->first, -1000.0 / 400 * 40);  // the pointer's 40 pixels of 400
    EXPECT_DOUBLE_EQ(range->second, 1000 - 1000.0 / 400 * 40);
    axis.m_nScale = SCALE_LOG;
    EXPECT_TRUE(PanRange(axis, -3, 3, 40));
    // The ends of a logarithmic range are exponents. Dragging 400 pixels left moves them up by the
    // whole span of 4.9, to 34.9..39.8.
    EXPECT_FALSE(PanRange(axis, 30, 34.9, -400));  // past 10^35
}

TEST(DragRangeTest, ZoomKeepsTheAnchorAndFollowsThePointer) {
    CAxis axis = MakeAxis(0, 400, 5, -100, 100);
    const int64_t anchor = axis.ValueToPixel(0);
    // Zero lies at pixel 200 and 50 at pixel 300. Dragging to 250 halves the distance to the
    // anchor, so the range doubles to -200..200.
    auto range = ZoomRange(axis, 0, anchor, 50, 250, -100, 100, false);  // 50 dragged from 300 to 250
    ASSERT_TRUE(range);
    axis.SetRange(range->first, range->second, false);
    EXPECT_NEAR(axis.PixelToScaleValue(250), 50, 1e-9);
    EXPECT_NEAR(axis.PixelToScaleValue(anchor), 0, 1e-9);
    // Across the anchor the axis turns round, unless that is forbidden.
    EXPECT_TRUE(ZoomRange(axis, 0, anchor, 50, 100, -100, 100, false));
    // Pixel 100 lies on the other side of the anchor at 200, so following the pointer would
    // reverse the ends; the last argument refuses that.
    EXPECT_FALSE(ZoomRange(axis, 0, anchor, 50, 100, -100, 100, true));
    axis.m_nScale = SCALE_SQUARE;
    EXPECT_FALSE(ZoomRange(axis, 0, anchor, 50, 250, 0, 100, false));  // a negative root
    EXPECT_FALSE(ZoomRange(axis, 0, anchor, 50, anchor, -100, 100, false));
}

TEST(ScrollZoomTest, TheWidthScalesAroundTheAnchor) {
    struct Case {
        const char* what;
        int64_t width, pos, anchor, press, pointer;
        std::optional<ScrollZoom> zoom;
    };
    // The anchor is a position in the scrolled content, while press and pointer are in the window.
    // In the second case the anchor shows at 300 - 200 = 100, and the pointer's distance grows
    // from 50 to 150. The width triples to 3000, the anchor moves to 900, and the position becomes
    // 800 to keep it at 100. In the fourth the position would be 200, but 500 - 400 leaves 100 to
    // scroll. A press on the anchor has no distance to scale from.
    const Case cases[] = {
        {"twice as wide", 800, 0, 0, 100, 200, ScrollZoom{1600, 0}},
        {"the anchor in the window stays", 1000, 200, 300, 150, 250, ScrollZoom{3000, 800}},
        {"not below the axis width", 800, 0, 0, 200, 20, ScrollZoom{400, 0}},
        {"the position within the scrollable part", 1000, 500, 600, 200, 150, ScrollZoom{500, 100}},
        {"across the anchor", 800, 0, 100, 200, 50, std::nullopt},
        {"pressed on the anchor", 800, 0, 100, 100, 150, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZoomScrollWidth(c.width, c.pos, 0, c.anchor, c.press, c.pointer, 400), c.zoom) << c.what;
}

}  // namespace
