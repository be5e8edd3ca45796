/*
 * Checks the axis class by setting up pixel limits, a tick hint and a range, then comparing the
 * derived step, ticks, pixels and labels with worked results. Setup puts the properties back to
 * their defaults, so tests write kind, scale and flags after it and then call Recalc, or a setter
 * that recalculates. The early groups cover that setup and the choice of step, decimals and minor
 * count; the later ones cover pixel conversion, ticks, logarithmic and square-root scales, and
 * label text. Label tests fill the fields directly and call FormatLabel without Recalc, so the
 * formatter is tested apart from the step logic.
 */
#include "parlix/displays/axis.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Widens char by char without decoding, which is enough because the expected label texts are plain
// ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Start and end are scale units, not values: on a logarithmic axis 0 and 6 mean 10^0 to 10^6. Use
// SetRange with true as its last argument to pass values instead. Kind and scale are written after
// Setup, which would reset them, and Recalc then derives the step, ticks and decimals from them.
CAxis MakeAxis(int64_t pixStart, int64_t pixEnd, int64_t hint, double start, double end, int32_t kind = AXIS_NUMBER,
               int32_t scale = SCALE_LINEAR) {
    CAxis axis;
    axis.Setup(pixStart, pixEnd, hint, start, end);
    axis.m_nKind = kind;
    axis.m_nScale = scale;
    axis.Recalc(AXIS_CALC_ALL);
    return axis;
}

// Labels of ticks 1..count.
std::vector<std::wstring> TickLabels(const CAxis& axis) {
    std::vector<std::wstring> labels;
    for (int64_t i = 1; i <= axis.GetTickCount(); ++i) {
        std::wstring label;
        // The result is not checked here, so a label that fails shows up as its error text in the
        // compared list.
        axis.GetTick(i, nullptr, &label);
        labels.push_back(label);
    }
    return labels;
}

std::vector<int64_t> TickPixels(const CAxis& axis) {
    std::vector<int64_t> pixels;
    for (int64_t i = 1; i <= axis.GetTickCount(); ++i) {
        int64_t pixel = 0;
        axis.GetTick(i, &pixel, nullptr);
        pixels.push_back(pixel);
    }
    return pixels;
}

// Pixels come back in order of distance from the tick, so the ones below it descend. The index
// must be a valid tick, 1 to the tick count, because a result other than 0 fails the test.
std::vector<int64_t> MinorTicks(const CAxis& axis, int64_t index, bool above) {
    std::array<int64_t, AXIS_MINOR_SLOTS> slots{};
    int16_t count = -1;
    const int result =
        above ? axis.GetMinorTicksAbove(index, slots, count) : axis.GetMinorTicksBelow(index, slots, count);
    EXPECT_EQ(result, 0);
    return std::vector<int64_t>(slots.begin(), slots.begin() + count);
}

// ---------------------------------------------------------------------------------------
// Construction and setters

TEST(AxisSetup, NewAxisIsTheDefaultSetup) {
    const CAxis axis;
    EXPECT_EQ(axis.GetPixStart(), 0);
    EXPECT_EQ(axis.GetPixEnd(), 100);
    EXPECT_EQ(axis.GetTickHint(), 4);
    EXPECT_EQ(axis.GetStart(), 0.0);
    EXPECT_EQ(axis.GetEnd(), 1.0);
    EXPECT_EQ(axis.GetKind(), AXIS_NUMBER);
    EXPECT_EQ(axis.GetScale(), SCALE_LINEAR);
    EXPECT_EQ(axis.GetFixedMinor(), -1);
    EXPECT_EQ(axis.GetMinorSpacing(), 3);
    EXPECT_EQ(axis.GetLogBase(), 1.0);
    EXPECT_EQ(axis.GetOrigin(), 0.0);
    // The hint is a wish and not a count: with 4 the range 0..1 gets a step of 0.25 and therefore
    // five ticks, both ends included.
    EXPECT_DOUBLE_EQ(axis.GetStep(), 0.25);
    EXPECT_EQ(axis.GetTickCount(), 5);
    EXPECT_DOUBLE_EQ(axis.GetPixPerStep(), 25.0);
    EXPECT_EQ(axis.GetDecimals(), 2);
    // The minor count is the number of parts a step is cut into, so 5 parts mean four marks
    // between two ticks.
    EXPECT_EQ(axis.GetMinorCount(), 5);
    EXPECT_EQ(TickLabels(axis), (std::vector<std::wstring>{L"0.00", L"0.25", L"0.50", L"0.75", L"1.00"}));
}

// The fields get values other than their defaults first, so one that Setup failed to reset would
// show up below.
TEST(AxisSetup, SetupResetsEveryPropertyToItsDefault) {
    CAxis axis;
    axis.m_nKind = AXIS_MS;
    axis.m_nScale = SCALE_LOG;
    axis.m_bExpLabels = axis.m_bSIAllowed = axis.m_bSIShown = 1;
    axis.m_nFixedMinor = 7;
    axis.m_nMinorSpacing = 9;
    axis.m_dOrigin = 5;
    axis.m_dLogBase = 2;
    axis.m_nSIExponent = 3;
    EXPECT_EQ(axis.Setup(0, 100, 5, 0, 100), 0);
    EXPECT_EQ(axis.GetKind(), AXIS_NUMBER);
    EXPECT_EQ(axis.GetScale(), SCALE_LINEAR);
    EXPECT_EQ(axis.GetExpLabels(), 0);
    EXPECT_EQ(axis.GetSIAllowed(), 0);
    EXPECT_FALSE(axis.GetSIShown());
    EXPECT_EQ(axis.GetFixedMinor(), -1);
    EXPECT_EQ(axis.GetMinorSpacing(), 3);
    EXPECT_EQ(axis.GetOrigin(), 0.0);
    EXPECT_EQ(axis.GetLogBase(), 1.0);
    EXPECT_EQ(axis.GetSIExponent(), 0);
    EXPECT_DOUBLE_EQ(axis.GetStep(), 25);
}

// The calls build on each other: each expectation depends on the pixels, hint and range left by
// the calls before it.
TEST(AxisSetup, SettersRecalculateWhatDependsOnThem) {
    CAxis axis;
    axis.Setup(0, 100, 5, 0, 100);
    ASSERT_EQ(axis.GetMinorCount(), 5);

    // Keeping the step rescales the pixels only: the minor count stays.
    axis.SetPixels(0, 200, true);
    EXPECT_DOUBLE_EQ(axis.GetStep(), 25);
    EXPECT_DOUBLE_EQ(axis.GetPixPerStep(), 50);
    EXPECT_EQ(axis.ValueToPixel(50), 100);
    EXPECT_EQ(axis.GetMinorCount(), 5);
    // Without keeping the step the minor count is worked out again: 50 pixels per step now have
    // room for 10 parts of at least 3 pixels, where 25 pixels had room for 5.
    axis.SetPixels(0, 200, false);
    EXPECT_EQ(axis.GetMinorCount(), 10);

    axis.SetPixelEnd(400);
    EXPECT_DOUBLE_EQ(axis.GetPixPerStep(), 100);

    // A hint of 3 asks for two steps over the range, so 100 / 2 gives 50.
    axis.SetTickHint(3);
    EXPECT_DOUBLE_EQ(axis.GetStep(), 50);
    EXPECT_EQ(axis.GetTickCount(), 3);

    // A step set by hand replaces the one from the hint, and the tick count follows: 0, 10 and so
    // on to 100 make 11 ticks.
    axis.SetStep(10);
    EXPECT_DOUBLE_EQ(axis.GetStep(), 10);
    EXPECT_EQ(axis.GetTickCount(), 11);
    // Negative decimals stand for the zeros at the end of the step, here one for a step of 10.
    EXPECT_EQ(axis.GetDecimals(), -1);
    axis.ClearDecimals();
    EXPECT_EQ(axis.GetDecimals(), 0);

    axis.SetRange(-100, 100, true);  // linear: no conversion
    EXPECT_EQ(axis.GetStart(), -100);
    EXPECT_EQ(axis.GetEnd(), 100);
    // The new range discards the step of 10 and uses the hint of 3 again: 200 / 2 is 100.
    EXPECT_DOUBLE_EQ(axis.GetStep(), 100);
}

// The cases run in order on one axis. A refused count leaves the earlier setting alone, which is
// why the second 26 still finds 3. An accepted count ignores the minimum spacing: 25 parts on 25
// pixels per step are one pixel apart although the spacing is 3. The largest count, 25, gives 24
// marks.
TEST(AxisSetup, FixedMinorCountIsCheckedAndApplied) {
    CAxis axis;
    axis.Setup(0, 100, 5, 0, 100);
    const struct {
        int16_t n;
        int result;
        int16_t fixed;
        int16_t minorCount;
    } cases[] = {
        {26, AXIS_ERR_MINOR_COUNT, -1, 5},
        {-2, AXIS_ERR_MINOR_COUNT, -1, 5},
        {25, 0, 25, 25},
        {0, 0, 0, 0},
        {3, 0, 3, 3},
        {26, AXIS_ERR_MINOR_COUNT, 3, 3},
        {-1, 0, -1, 5},  // back to automatic
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(axis.SetFixedMinorCount(c.n), c.result);
        EXPECT_EQ(axis.GetFixedMinor(), c.fixed);
        EXPECT_EQ(axis.GetMinorCount(), c.minorCount);
    }
}

// ---------------------------------------------------------------------------------------
// Tick steps

TEST(AxisStep, NumericStepsForRangesAndHints) {
    // For numbers the span is divided by the hint less one, then brought to a round step:
    // -32768..32767 with hint 3 is 65535 / 2, about 32768, which becomes 25000. The first tick is
    // the first multiple of the step met from the start, so the ticks there are -25000, 0 and
    // 25000. A reversed range has a negative step, and a range of zero width keeps one tick with
    // step 1.
    const struct {
        double start, end;
        int64_t hint;
        double step, firstTick;
        int64_t tickCount;
    } cases[] = {
        {0, 1, 4, 0.25, 0, 5},
        {0, 100, 5, 25, 0, 5},
        {-32768, 32767, 3, 25000, -25000, 3},
        {10, 0, 5, -2.5, 10, 5},         // reversed
        {-300, -100, 3, 100, -300, 3},   // negative
        {-100, -300, 3, -100, -100, 3},  // negative and reversed
        {5, 5, 4, 1.0, 5, 1},            // zero width
        {0, 1e-9, 5, 2.5e-10, 0, 5},     // tiny
        {0, 1e12, 5, 2.5e11, 0, 5},      // huge
        {-1e300, 1e300, 5, 5e299, -1e300, 5},
        {0, 1, 1000, 0.001, 0, 1001},
        {0, 15, 2, 1.0, 0, 16},  // no candidate within half the span
        {0, 100, 1, 50, 0, 3},   // hints below 2 count as 2
        {0, 100, 0, 50, 0, 3},
        {0, 100, -5, 50, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " hint " << c.hint);
        const CAxis axis = MakeAxis(0, 100, c.hint, c.start, c.end);
        EXPECT_DOUBLE_EQ(axis.GetStep(), c.step);
        EXPECT_DOUBLE_EQ(axis.GetFirstTick(), c.firstTick);
        EXPECT_EQ(axis.GetTickCount(), c.tickCount);
    }
}

TEST(AxisStep, NumericTicksStayInsideTheRange) {
    // The fixed seed makes the sequence repeatable, so a failure can be run again with the same
    // ranges.
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> mantissa(-1000, 1000);
    std::uniform_int_distribution<int> decade(-9, 9);
    std::uniform_int_distribution<int64_t> hint(3, 20);
    for (int i = 0; i < 2000; ++i) {
        // Scaling by a power of ten spreads the ranges over 10^-9 to 10^9 times the mantissa, so
        // steps from tiny to large are tried.
        const double scale = std::pow(10.0, decade(random));
        const double a = mantissa(random) * scale;
        const double b = mantissa(random) * scale;
        const int64_t h = hint(random);
        SCOPED_TRACE(testing::Message() << a << ".." << b << " hint " << h);
        const CAxis axis = MakeAxis(0, 1000, h, a, b);
        const double span = std::fabs(b - a);
        const double step = axis.GetStep();
        ASSERT_GT(std::fabs(step), 0);
        // A step of at most half the span is what makes room for two ticks or more, as checked
        // below.
        ASSERT_LE(std::fabs(step), span / 2);
        ASSERT_EQ(step < 0, b < a);
        ASSERT_GE(axis.GetTickCount(), 2);
        // Tick positions are products and sums of doubles, so one on the edge of the range can
        // land a rounding error outside it. The slack grows with the span because the error does
        // too.
        const double slack = span * 1e-9;
        for (int64_t t = 1; t <= axis.GetTickCount(); ++t) {
            // Ticks are numbered from 1, so tick t lies t - 1 steps after the first one.
            const double x = static_cast<double>(t - 1) * step + axis.GetFirstTick();
            ASSERT_GE(x, std::min(a, b) - slack) << "tick " << t;
            ASSERT_LE(x, std::max(a, b) + slack) << "tick " << t;
        }
    }
}

// On time axes the span is divided by the hint itself, not by the hint less one: 600 / 5 is 120
// seconds. The result then goes to a step that reads well in seconds, minutes or hours, so 86400 /
// 4, which is 6 hours, becomes 5 hours. Spans with steps of about a second or less use the numeric
// rule, where 0..1 with hint 5 gives 1 / 4.
TEST(AxisStep, TimeSteps) {
    const struct {
        int32_t kind;
        double start, end;
        int64_t hint;
        double step;
    } cases[] = {
        {AXIS_HMS, 0, 600, 5, 120},  // 120 folds to 2 minutes
        {AXIS_TOD, 0, 600, 5, 120},  {AXIS_HMS, 600, 0, 5, -120},
        {AXIS_HMS, 0, 3, 3, 1},                                       // about a second: the numeric step
        {AXIS_HMS, 0, 1, 5, 0.25},                                    // sub-second
        {AXIS_HMS, 0, 0.5, 3, 0.25}, {AXIS_HMS, 0, 50, 4, 10},        // 12.5: the tie keeps the smaller
        {AXIS_HMS, 0, 260, 4, 60},                                    // 65 s: one minute
        {AXIS_HMS, 0, 3600, 4, 900}, {AXIS_HMS, 0, 86400, 4, 18000},  // 6 hours: 5 hours
        {AXIS_HMS, 7, 7, 5, 1.0},    {AXIS_HMS, 0, 600, 0, 600},      // a hint below 1 counts as 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " hint " << c.hint);
        const CAxis axis = MakeAxis(0, 100, c.hint, c.start, c.end, c.kind);
        EXPECT_DOUBLE_EQ(axis.GetStep(), c.step);
    }
}

// The decimals are those needed to write the step: 0.25 needs 2, while 50 has one zero to spare
// and gets -1. They are held within -15 to 15, so 1e-20 gives 15 and 1e20 gives -15. A step as
// large as 1e40 falls back to 0.
TEST(AxisStep, DecimalsFollowTheStep) {
    const struct {
        double step;
        int32_t decimals;
    } cases[] = {
        {0.25, 2}, {1, 0}, {50, -1}, {-2.5, 1}, {0.1, 1}, {1.0 / 3, 14}, {1e-20, 15}, {1e20, -15}, {1e40, 0},
    };
    CAxis axis;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        axis.SetStep(c.step);
        EXPECT_EQ(axis.GetDecimals(), c.decimals);
    }
}

// The automatic count is the largest of the usual divisions whose parts are no narrower than the
// spacing: 20 pixels at spacing 3 allow 6 parts, which becomes 5, and 12 pixels allow exactly 4.
// With 5 pixels even two parts would be too narrow, so there are none.
TEST(AxisStep, MinorCountFollowsThePixelSpacing) {
    const struct {
        int64_t pixPerStep;
        int16_t spacing;
        int16_t minorCount;
    } cases[] = {
        {50, 3, 10},
        {20, 3, 5},
        {12, 3, 4},
        {6, 3, 2},
        {5, 3, 0},
        {12, 1, 10},
        {100'000'000'000, 3, 10},  // far beyond 16 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixPerStep);
        // The range 0..100 with hint 5 has four steps of 25, so four times the wanted pixels gives
        // exactly that many per step.
        CAxis axis = MakeAxis(0, 4 * c.pixPerStep, 5, 0, 100);
        // The spacing has to be set after MakeAxis, whose Setup resets it to 3, and a second
        // Recalc applies it.
        axis.m_nMinorSpacing = c.spacing;
        axis.Recalc(AXIS_CALC_ALL);
        EXPECT_EQ(axis.GetMinorCount(), c.minorCount);
    }
}

// An exponent of 1 multiplies labels by 1000 and -1 divides them by 1000. The width of the range
// counts as well as its magnitude: 1e6..1e6+2000 gets -2, while a width of only 500 at the same
// height gets 0. A logarithmic axis stays at 0 even when scaling is allowed, and a millisecond
// axis gets 1 without the permission.
TEST(AxisStep, SIExponentFromTheRange) {
    const struct {
        int32_t kind, scale;
        bool allowed;
        double start, end;
        int32_t exponent;
    } cases[] = {
        {AXIS_NUMBER, SCALE_LINEAR, true, 0, 0.05, 1},   // thousandths
        {AXIS_NUMBER, SCALE_LINEAR, true, 0, 2000, -1},  // thousands
        {AXIS_NUMBER, SCALE_LINEAR, true, 0, 1000, 0},        {AXIS_NUMBER, SCALE_LINEAR, true, -0.01, 0.01, 1},
        {AXIS_NUMBER, SCALE_LINEAR, true, 1e6, 1e6 + 500, 0}, {AXIS_NUMBER, SCALE_LINEAR, true, 1e6, 1e6 + 2000, -2},
        {AXIS_NUMBER, SCALE_LINEAR, true, 0, 0, 0},  // no magnitude at all
        {AXIS_NUMBER, SCALE_LINEAR, false, 0, 0.05, 0},       {AXIS_NUMBER, SCALE_LOG, true, -3, -1, 0},
        {AXIS_NUMBER, SCALE_SQUARE, true, 0, 0.2, 1},  // squared: 0..0.04
        {AXIS_MS, SCALE_LINEAR, false, 0, 0.05, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        CAxis axis;
        axis.Setup(0, 100, 4, c.start, c.end);
        axis.m_nKind = c.kind;
        axis.m_nScale = c.scale;
        axis.m_bSIAllowed = c.allowed;
        axis.Recalc(AXIS_CALC_ALL);
        EXPECT_EQ(axis.GetSIExponent(), c.exponent);
    }
}

TEST(AxisStep, SIExponentScalesTheLabels) {
    CAxis axis;
    axis.Setup(0, 100, 4, 0, 0.05);
    axis.m_bSIAllowed = 1;
    axis.Recalc(AXIS_CALC_ALL);
    EXPECT_FALSE(axis.GetSIShown());
    // The step is 0.02, and times 1000 it is 20, so the decimals come from the scaled step and not
    // from the stored one.
    EXPECT_EQ(axis.GetDecimals(), -1);
    EXPECT_EQ(TickLabels(axis), (std::vector<std::wstring>{L"0", L"20", L"40"}));

    axis.Setup(0, 100, 5, 0, 2000);
    // Setup has cleared the permission, so it must be given again before Recalc.
    axis.m_bSIAllowed = 1;
    axis.Recalc(AXIS_CALC_ALL);
    // The step of 500 is 0.5 once divided by 1000, which is why these labels carry one decimal.
    EXPECT_EQ(TickLabels(axis), (std::vector<std::wstring>{L"0.0", L"0.5", L"1.0", L"1.5", L"2.0"}));

    // Milliseconds always show the factor 1000.
    axis.Setup(0, 100, 4, 0, 0.05);
    axis.m_nKind = AXIS_MS;
    axis.Recalc(AXIS_CALC_ALL);
    EXPECT_TRUE(axis.GetSIShown());
    EXPECT_EQ(TickLabels(axis), (std::vector<std::wstring>{L"0", L"20", L"40"}));
}

// ---------------------------------------------------------------------------------------
// Pixels

TEST(AxisPixels, ValueToPixelAtTheEndsAndOutside) {
    // One value unit is one pixel here, and the start pixel of 10 tells rounding before the offset
    // from rounding after it. The distance from the start is rounded first: -0.6 + 0.5 is -0.1,
    // cut to 0, giving pixel 10, and -50 + 0.5 is -49.5, cut to -49, giving -39. Huge values stick
    // at the int64 limits, and NaN lands on the start pixel.
    const CAxis axis = MakeAxis(10, 110, 5, 0, 100);
    const struct {
        double value;
        int64_t pixel;
    } cases[] = {
        {0, 10},         {100, 110},       {50, 60},   {-50, -39}, {150, 160}, {0.4, 10},
        {0.5, 11},       {-0.4, 10},       {-0.6, 10}, {-1.6, 9},  // 0.5 is added, then truncated toward zero
        {1e300, kMax64}, {-1e300, kMin64}, {kNaN, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(axis.ValueToPixel(c.value), c.pixel);
    }
    EXPECT_DOUBLE_EQ(axis.PixelToScaleValue(10), 0);
    EXPECT_DOUBLE_EQ(axis.PixelToScaleValue(110), 100);
    EXPECT_DOUBLE_EQ(axis.PixelToScaleValue(60), 50);
    // Pixels outside the axis are extrapolated and not clamped to the range.
    EXPECT_DOUBLE_EQ(axis.PixelToScaleValue(0), -10);
    EXPECT_DOUBLE_EQ(axis.PixelToScaleValue(210), 200);
}

// The step is negative but the pixels per step stay positive, because the direction is carried by
// the values: pixel 25 is a quarter of the way from 10 down to 0, which is 7.5.
TEST(AxisPixels, ReversedAxisStillRunsFromStartPixelToEndPixel) {
    const CAxis axis = MakeAxis(0, 100, 5, 10, 0);
    EXPECT_DOUBLE_EQ(axis.GetStep(), -2.5);
    EXPECT_DOUBLE_EQ(axis.GetPixPerStep(), 25);
    EXPECT_EQ(axis.ValueToPixel(10), 0);
    EXPECT_EQ(axis.ValueToPixel(0), 100);
    EXPECT_EQ(axis.ValueToPixel(2.5), 75);
    EXPECT_DOUBLE_EQ(axis.PixelToScaleValue(25), 7.5);
    EXPECT_EQ(TickPixels(axis), (std::vector<int64_t>{0, 25, 50, 75, 100}));
    EXPECT_EQ(TickLabels(axis), (std::vector<std::wstring>{L"10.0", L"7.5", L"5.0", L"2.5", L"0.0"}));
}

TEST(AxisPixels, PixelsBeyondThirtyTwoBits) {
    const CAxis wide = MakeAxis(0, 10'000'000'000, 5, 0, 100);
    EXPECT_EQ(wide.ValueToPixel(50), 5'000'000'000);
    EXPECT_EQ(TickPixels(wide), (std::vector<int64_t>{0, 2'500'000'000, 5'000'000'000, 7'500'000'000, 10'000'000'000}));
    EXPECT_DOUBLE_EQ(wide.PixelToScaleValue(7'500'000'000), 75);

    // The whole int64 range: the span does not overflow, and results stick at the limits.
    const CAxis full = MakeAxis(kMin64, kMax64, 5, 0, 1);
    EXPECT_EQ(full.ValueToPixel(0), kMin64);
    EXPECT_EQ(full.ValueToPixel(0.5), 0);
    EXPECT_EQ(full.ValueToPixel(1), kMax64);
    EXPECT_EQ(full.ValueToPixel(2), kMax64);
    EXPECT_EQ(full.ValueToPixel(-1), kMin64);
    // The largest int64 has no exact double, so the way back is compared with a tolerance.
    EXPECT_NEAR(full.PixelToScaleValue(kMax64), 1.0, 1e-12);
    int64_t first = 0, last = 0;
    full.GetVisibleTicks(kMin64, kMax64, first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 5);

    // The first tick's pixel offset is 32 bits wide and sticks at its limit.
    const CAxis offset = MakeAxis(0, 1'000'000'000'000, 5, 1, 101);
    EXPECT_EQ(offset.GetFirstTickPix(), std::numeric_limits<int32_t>::max());
}

TEST(AxisPixels, VisibleTicks) {
    const CAxis axis = MakeAxis(0, 100, 5, 0, 100);  // ticks every 25 pixels
    const struct {
        int64_t pixA, pixB, first, last;
    } cases[] = {
        {0, 100, 1, 5},
        {30, 60, 1, 4},
        {60, 80, 2, 5},
        {-500, 500, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixA << ".." << c.pixB);
        int64_t first = -1, last = -1;
        EXPECT_EQ(axis.GetVisibleTicks(c.pixA, c.pixB, first, last), 0);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

// ---------------------------------------------------------------------------------------
// Ticks

TEST(AxisTicks, TickIndexOutsideTheCountIsRefused) {
    // A refused index leaves the pixel and label as the caller had them, while the minor tick
    // calls set their count to 0. The int64 limits are included because index arithmetic done
    // before the check would overflow there.
    const CAxis axis = MakeAxis(0, 100, 5, 0, 100);
    for (const int64_t index : {int64_t{0}, int64_t{-1}, int64_t{6}, kMin64, kMax64}) {
        SCOPED_TRACE(index);
        int64_t pixel = 77;
        std::wstring label = L"kept";
        EXPECT_EQ(axis.GetTick(index, &pixel, &label), AXIS_ERR_TICK_INDEX);
        EXPECT_EQ(pixel, 77);
        EXPECT_EQ(label, L"kept");
        std::array<int64_t, AXIS_MINOR_SLOTS> slots{};
        int16_t count = 9;
        EXPECT_EQ(axis.GetMinorTicksBelow(index, slots, count), AXIS_ERR_TICK_INDEX);
        EXPECT_EQ(count, 0);
        count = 9;
        EXPECT_EQ(axis.GetMinorTicksAbove(index, slots, count), AXIS_ERR_TICK_INDEX);
        EXPECT_EQ(count, 0);
    }
    // Both outputs are optional, so a caller can ask for just one, as the helpers above do.
    EXPECT_EQ(axis.GetTick(5, nullptr, nullptr), 0);
}

TEST(AxisTicks, TickLabelErrorsPassThrough) {
    // The step is 5e29, so the second tick's value has 30 digits and does not fit a label. The
    // error is returned, but the pixel is still written, so the tick can be drawn without its
    // text.
    const CAxis axis = MakeAxis(0, 100, 3, 0, 1e30);
    std::wstring label;
    int64_t pixel = 0;
    EXPECT_EQ(axis.GetTick(1, &pixel, &label), 0);
    EXPECT_EQ(label, L"0");
    EXPECT_EQ(axis.GetTick(2, &pixel, &label), AXIS_ERR_LABEL);
    EXPECT_EQ(label, L"**ERR**");
    EXPECT_EQ(pixel, 50);
}

TEST(AxisTicks, MinorTicksOutsideThePixelsAreDropped) {
    // Ticks at 25, 50, 75 and 100 on pixels 0..100 for the values 12..112.
    const CAxis axis = MakeAxis(0, 100, 5, 12, 112);
    ASSERT_EQ(axis.GetMinorCount(), 5);
    ASSERT_EQ(axis.GetTickCount(), 4);
    // The first tick, value 25, is at pixel 13 and the minor marks are 5 pixels apart: 8 and 3
    // fit, and the next one would be at -2.
    EXPECT_EQ(MinorTicks(axis, 1, false), (std::vector<int64_t>{8, 3}));
    EXPECT_EQ(MinorTicks(axis, 1, true), (std::vector<int64_t>{18, 23, 28, 33}));
    EXPECT_EQ(MinorTicks(axis, 4, false), (std::vector<int64_t>{83, 78, 73, 68}));
    // The last tick is at pixel 88, so the marks at 93 and 98 fit and 103 is dropped.
    EXPECT_EQ(MinorTicks(axis, 4, true), (std::vector<int64_t>{93, 98}));

    const CAxis full = MakeAxis(0, 100, 5, 0, 100);
    // Here the first and last ticks sit on the ends of the axis, which leaves no pixels outside
    // them for minor marks.
    EXPECT_TRUE(MinorTicks(full, 1, false).empty());
    EXPECT_TRUE(MinorTicks(full, 5, true).empty());
}

TEST(AxisTicks, MinorTicksNeverOverrunTheirSlots) {
    CAxis axis = MakeAxis(0, 10000, 5, 0, 100);
    // A hundred parts would need 99 marks. With 2500 pixels per step they are 25 apart, and the
    // list must stop when the slots are full, at 24 * 25 = 600.
    axis.m_nFixedMinor = 100;  // set directly, past what SetFixedMinorCount allows
    axis.Recalc(AXIS_CALC_ALL);
    const std::vector<int64_t> above = MinorTicks(axis, 1, true);
    ASSERT_EQ(above.size(), AXIS_MINOR_SLOTS);
    EXPECT_EQ(above.front(), 25);
    EXPECT_EQ(above.back(), 600);
}

// ---------------------------------------------------------------------------------------
// Logarithmic and square-root scales

TEST(AxisLog, ConversionsAndInvalidValues) {
    // Six decades on 600 pixels make 100 pixels per decade, so 1000 is at 300.
    CAxis axis = MakeAxis(0, 600, 5, 0, 6, AXIS_NUMBER, SCALE_LOG);
    EXPECT_DOUBLE_EQ(axis.ToScale(100), 2);
    EXPECT_DOUBLE_EQ(axis.ToScale(0.001), -3);
    // Zero and negative values have no logarithm and are given the exponent -32768 instead.
    EXPECT_EQ(axis.ToScale(0), -32768.0);
    EXPECT_EQ(axis.ToScale(-5), -32768.0);
    EXPECT_DOUBLE_EQ(axis.FromScale(2), 100);
    EXPECT_EQ(axis.ValueToPixel(1000), 300);
    // That exponent times 100 pixels is -3276800. Adding 0.5 and cutting toward zero gives the odd
    // last digit.
    EXPECT_EQ(axis.ValueToPixel(0), -3276799);
    EXPECT_DOUBLE_EQ(axis.PixelToScaleValue(300), 3);

    // A range that reaches 0 or below is absorbed, not refused.
    axis.SetRange(0, 100, true);
    EXPECT_EQ(axis.GetStart(), -32768.0);
    EXPECT_EQ(axis.GetEnd(), 2);
    // The range is now 32770 decades wide, and the step is held at its limit of 25 decades.
    EXPECT_DOUBLE_EQ(axis.GetStep(), 25);
    EXPECT_GT(axis.GetTickCount(), 0);
}

// The base is stored as its log10, so 1 means ten and log10(2) means two. Here the span in decades
// is divided by the hint: 12 / 5 is 2.4, which becomes 2, and 100 / 2 is cut to the limit of 25.
// Short ranges such as 1..5 step by factors of two. A count of 9 on a one-decade step stands for
// the eight marks at 2 to 9 times the decade.
TEST(AxisLog, StepsAndMinorCounts) {
    const struct {
        double start, end;  // values
        int64_t hint;
        double logBase;
        double step;
        int16_t minorCount;
    } cases[] = {
        {1, 1e6, 5, 1, 1, 9},              // one decade per step
        {1, 1e12, 5, 1, 2, 0},             // two decades
        {1, 1e100, 2, 1, 25, 0},           // at most 25 decades
        {1, 5, 4, 1, std::log10(2.0), 1},  // under one label decade
        {1, 64, 4, std::log10(2.0), std::log10(2.0), 1},
        {1e6, 1, 5, 1, -1, 9},  // reversed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        CAxis axis = MakeAxis(0, 600, c.hint, 0, 1, AXIS_NUMBER, SCALE_LOG);
        // The base must be in place before SetRange, which recalculates the step from it.
        axis.m_dLogBase = c.logBase;
        axis.SetRange(c.start, c.end, true);
        EXPECT_DOUBLE_EQ(axis.GetStep(), c.step);
        EXPECT_EQ(axis.GetMinorCount(), c.minorCount);
    }
}

TEST(AxisLog, TicksAndMinorTicks) {
    CAxis axis = MakeAxis(0, 600, 5, 0, 1, AXIS_NUMBER, SCALE_LOG);
    axis.SetRange(1, 1e6, true);
    EXPECT_EQ(TickPixels(axis), (std::vector<int64_t>{0, 100, 200, 300, 400, 500, 600}));
    EXPECT_EQ(TickLabels(axis),
              (std::vector<std::wstring>{L"1", L"10", L"100", L"1000", L"10000", L"100000", L"1e+6"}));
    // Tick 3 is the value 100 at pixel 200. Going down, 90 is at 195 and 20 at 130; going up, 200
    // is at 230 because log10(2) is about 0.301 of a 100 pixel decade.
    EXPECT_EQ(MinorTicks(axis, 3, false), (std::vector<int64_t>{195, 190, 185, 178, 170, 160, 148, 130}));
    EXPECT_EQ(MinorTicks(axis, 3, true), (std::vector<int64_t>{230, 248, 260, 270, 278, 285, 290, 295}));

    // No Recalc is needed, since this flag is read when a label is formatted and does not move the
    // ticks.
    axis.m_bExpLabels = 1;
    EXPECT_EQ(TickLabels(axis),
              (std::vector<std::wstring>{L"10^0", L"10^1", L"10^2", L"10^3", L"10^4", L"10^5", L"10^6"}));

    // Steps of several decades: the decades between are the minor ticks.
    axis.Setup(0, 2000, 5, 0, 1);
    // The scale must be set between Setup, which resets it, and SetRange, which uses it to convert
    // 1..1e20 to 0..20.
    axis.m_nScale = SCALE_LOG;
    axis.SetRange(1, 1e20, true);
    ASSERT_DOUBLE_EQ(axis.GetStep(), 4);
    // A decade is 100 pixels and a step four decades, so tick 2 is at 400 with three whole decades
    // on either side.
    EXPECT_EQ(MinorTicks(axis, 2, false), (std::vector<int64_t>{300, 200, 100}));
    EXPECT_EQ(MinorTicks(axis, 2, true), (std::vector<int64_t>{500, 600, 700}));
}

// With base two, exponents count doublings: 64 is 2^6, so the range 1..64 has seven ticks, one for
// each power.
TEST(AxisLog, BinaryLabels) {
    CAxis axis = MakeAxis(0, 600, 4, 0, 1, AXIS_NUMBER, SCALE_LOG);
    axis.m_dLogBase = std::log10(2.0);
    axis.m_bExpLabels = 1;
    axis.SetRange(1, 64, true);
    EXPECT_EQ(TickLabels(axis), (std::vector<std::wstring>{L"2^0", L"2^1", L"2^2", L"2^3", L"2^4", L"2^5", L"2^6"}));
}

// The two conversions treat signs differently: ToScale takes the root of the magnitude, so -9
// becomes 3, while FromScale keeps the sign, so -3 becomes -9. A negative value therefore does not
// survive the trip there and back.
TEST(AxisSquare, ConversionsTicksAndInvalidRanges) {
    CAxis axis = MakeAxis(0, 100, 3, 0, 1, AXIS_NUMBER, SCALE_SQUARE);
    EXPECT_DOUBLE_EQ(axis.ToScale(16), 4);
    EXPECT_DOUBLE_EQ(axis.ToScale(-9), 3);
    EXPECT_DOUBLE_EQ(axis.FromScale(3), 9);
    EXPECT_DOUBLE_EQ(axis.FromScale(-3), -9);

    axis.SetRange(0, 100, true);
    EXPECT_DOUBLE_EQ(axis.GetEnd(), 10);
    EXPECT_DOUBLE_EQ(axis.GetStep(), 5);
    EXPECT_EQ(TickPixels(axis), (std::vector<int64_t>{0, 50, 100}));
    // Ticks are evenly spaced in roots, at 0, 5 and 10, but the labels show the squares.
    EXPECT_EQ(TickLabels(axis), (std::vector<std::wstring>{L"0", L"25", L"100"}));
    EXPECT_EQ(axis.ValueToPixel(49), 70);
    EXPECT_EQ(axis.ValueToPixel(-49), 70);
    // The result is in scale units: pixel 70 gives the root 7, and FromScale would turn it into
    // 49.
    EXPECT_DOUBLE_EQ(axis.PixelToScaleValue(70), 7);
    // Minor ticks divide the step evenly in roots, so a step of 50 pixels cut into 10 parts has
    // nine marks 5 pixels apart.
    EXPECT_EQ(MinorTicks(axis, 2, true), (std::vector<int64_t>{55, 60, 65, 70, 75, 80, 85, 90, 95}));

    axis.m_bExpLabels = 1;
    EXPECT_EQ(TickLabels(axis), (std::vector<std::wstring>{L"0^2", L"5^2", L"10^2"}));

    // Negative values fold onto their magnitude: -100..100 has zero width.
    axis.SetRange(-100, 100, true);
    EXPECT_DOUBLE_EQ(axis.GetStep(), 1.0);
}

// ---------------------------------------------------------------------------------------
// Labels

TEST(AxisLabels, NumberLabels) {
    // Values are rounded to the given decimals, and negative decimals print like 0. The sign is
    // dropped when nothing but zeros remains, so -0.3 reads 0 while -0.6 reads -1. The limit
    // applies to digits before and after the point together: 13 + 15 = 28 passes and 14 + 15 = 29
    // is refused, leaving the error text in the label.
    const struct {
        int32_t scale;
        int32_t decimals;
        double value;
        const char* text;
        int result;
    } cases[] = {
        {SCALE_LINEAR, 1, 0.5, "0.5", 0},
        {SCALE_LINEAR, 4, 0.0001, ".0001", 0},  // no leading 0 from 4 decimals up
        {SCALE_LINEAR, 0, 1000, "1000", 0},
        {SCALE_LINEAR, 0, 25000, "25000", 0},
        {SCALE_LINEAR, 0, -25000, "-25000", 0},
        {SCALE_LINEAR, 2, 0.25, "0.25", 0},
        {SCALE_LINEAR, 2, -0.05, "-0.05", 0},
        {SCALE_LINEAR, 1, -2.5, "-2.5", 0},
        {SCALE_LINEAR, -1, 12.345, "12", 0},
        {SCALE_LINEAR, 0, -0.3, "0", 0},  // "-0" reads 0
        {SCALE_LINEAR, 0, -0.6, "-1", 0},
        {SCALE_LINEAR, 2, -1e-17, "0.00", 0},
        {SCALE_LINEAR, 0, 0, "0", 0},
        {SCALE_LINEAR, 0, -0.0, "0", 0},
        {SCALE_LINEAR, 2, 0, "0.00", 0},
        {SCALE_LINEAR, 4, 0, ".0000", 0},
        // At most 30 characters: 28 digits with sign and point.
        {SCALE_LINEAR, 0, 1e27, "1000000000000000013287555072", 0},
        {SCALE_LINEAR, 0, -1e27, "-1000000000000000013287555072", 0},
        {SCALE_LINEAR, 15, 1234567890123.5, "1234567890123.500000000000000", 0},
        {SCALE_LINEAR, 0, 1e29, "**ERR**", AXIS_ERR_LABEL},
        {SCALE_LINEAR, 15, 12345678901234.5, "**ERR**", AXIS_ERR_LABEL},
        {SCALE_LINEAR, 29, 0.5, "**ERR**", AXIS_ERR_LABEL},
        {SCALE_LINEAR, 0, kInf, "**ERR**", AXIS_ERR_LABEL},
        {SCALE_LINEAR, 0, kNaN, "**ERR**", AXIS_ERR_LABEL},
        // Without exponent labels a square-root axis labels the values themselves.
        {SCALE_SQUARE, 0, 25, "25", 0},
    };
    CAxis axis;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " with " << c.decimals << " decimals");
        axis.m_nScale = c.scale;
        // Written directly and without Recalc, which would derive the decimals from the step
        // again.
        axis.m_nDecimals = c.decimals;
        std::wstring label;
        EXPECT_EQ(axis.FormatLabel(label, c.value), c.result);
        EXPECT_EQ(label, Wide(c.text));
    }
}

// With exponent labels a square-root axis prints the root followed by ^2. Half the decimals are
// enough for the root: 0.25 needs two but 0.5 needs one. A negative value is refused here although
// ToScale accepts it. The root of 1e54 is about 1e27, which fits as a plain number but not with ^2
// added. The millisecond row shows the factor 1000 applied even with an exponent of 0.
TEST(AxisLabels, ScaledAndSquaredLabels) {
    const struct {
        int32_t kind, scale;
        bool expLabels;
        int32_t siExponent, decimals;
        double value;
        const char* text;
        int result;
    } cases[] = {
        {AXIS_NUMBER, SCALE_LINEAR, false, 1, 0, 0.02, "20", 0},
        {AXIS_NUMBER, SCALE_LINEAR, false, -1, 1, 2000, "2.0", 0},
        {AXIS_MS, SCALE_LINEAR, false, 0, 0, 0.025, "25", 0},
        {AXIS_NUMBER, SCALE_SQUARE, true, 0, 0, 25, "5^2", 0},
        {AXIS_NUMBER, SCALE_SQUARE, true, 0, 2, 0.25, "0.5^2", 0},  // decimals halved
        {AXIS_NUMBER, SCALE_SQUARE, true, 0, 0, 0, "0^2", 0},
        {AXIS_NUMBER, SCALE_SQUARE, true, 0, 0, -4, "**ERR**", AXIS_ERR_LABEL},
        {AXIS_NUMBER, SCALE_SQUARE, true, 0, 0, 1e54, "**ERR**", AXIS_ERR_LABEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CAxis axis;
        axis.m_nKind = c.kind;
        axis.m_nScale = c.scale;
        axis.m_bExpLabels = c.expLabels;
        axis.m_nSIExponent = c.siExponent;
        axis.m_nDecimals = c.decimals;
        std::wstring label;
        EXPECT_EQ(axis.FormatLabel(label, c.value), c.result);
        EXPECT_EQ(label, Wide(c.text));
    }
}

// Plain labels are written out up to 100000 and switch to an exponent with at most three digits in
// front from 1e6 on, so 123456789 becomes 1.23e+8. With exponent labels the power is log10 of the
// value divided by the stored base: 3 / 0.5 is 6, and that base is 10^0.5, about 3.162. Zero has
// no such power and is refused.
TEST(AxisLabels, LogarithmicLabels) {
    const double log2 = std::log10(2.0);
    const struct {
        bool expLabels;
        double logBase, step, value;
        const char* text;
        int result;
    } cases[] = {
        {false, 1, 1, 1, "1", 0},
        {false, 1, 1, 0.5, "0.5", 0},
        {false, 1, 1, 0.001, "0.001", 0},
        {false, 1, 1, 1000, "1000", 0},
        {false, 1, 1, 12345, "12345", 0},
        {false, 1, 1, 100000, "100000", 0},
        {false, 1, 1, 1e6, "1e+6", 0},
        {false, 1, 1, 123456789, "1.23e+8", 0},
        {false, 1, 1, 1e-5, "1e-5", 0},
        {false, 1, 1, 2.5e-7, "2.5e-7", 0},
        {true, 1, 1, 1000, "10^3", 0},
        {true, 1, 1, 0.01, "10^-2", 0},
        {true, log2, log2, 32, "2^5", 0},
        {true, 0.5, 1, 1000, "3.162^6", 0},
        {true, 1, 11, 1e22, "1e+22", 0},  // steps above 10 decades: plain labels
        {true, 1, 1, 0, "**ERR**", AXIS_ERR_LABEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CAxis axis;
        axis.m_nScale = SCALE_LOG;
        axis.m_bExpLabels = c.expLabels;
        axis.m_dLogBase = c.logBase;
        // The step is set by hand because it takes part in the choice of form: at 11 decades the
        // label is plain even though exponent labels are on.
        axis.m_dStep = c.step;
        std::wstring label;
        EXPECT_EQ(axis.FormatLabel(label, c.value), c.result);
        EXPECT_EQ(label, Wide(c.text));
    }
}

TEST(AxisLabels, TimeLabels) {
    const struct {
        int32_t kind, decimals;
        double value;
        const char* text;
    } cases[] = {
        {AXIS_HMS, 1, 3725.5, "1:02:05.5"},
        {AXIS_HMS, 0, 65, " 1:05"},
        {AXIS_TOD, 0, 65, "0:01:05"},
        {AXIS_HMS, 0, 3599, "59:59"},
        {AXIS_HMS, 0, 3600, "1:00:00"},
        {AXIS_HMS, 1, 3599.94, "59:59.9"},
        {AXIS_HMS, 1, 3599.96, "1:00:00"},  // the rounded fraction carries
        {AXIS_HMS, 2, 59.999, " 1:00"},
        {AXIS_HMS, 0, 59.9, " 0:59"},  // whole seconds are cut, not rounded
        {AXIS_HMS, 1, 5.04, " 0:05"},
        {AXIS_HMS, 2, 0.25, " 0:00.25"},
        {AXIS_HMS, 3, 0.25, " 0:00.25"},
        {AXIS_HMS, 5, 5.00001, " 0:05.00001"},
        {AXIS_HMS, 1, 90061.5, "1:01:01:01.5"},
        {AXIS_TOD, 0, 90061, "1:01:01:01"},
        {AXIS_HMS, 0, -65, "-1:05"},
        {AXIS_HMS, 1, -3725.5, "-1:02:05.5"},
        {AXIS_HMS, 1, -0.5, "-0:00.5"},
        {AXIS_TOD, 0, -65, "-0:01:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        CAxis axis;
        axis.m_nKind = c.kind;
        axis.m_nDecimals = c.decimals;
        std::wstring label;
        EXPECT_EQ(axis.FormatLabel(label, c.value), 0);
        EXPECT_EQ(label, Wide(c.text));
    }
    CAxis axis;
    axis.m_nKind = AXIS_HMS;
    std::wstring label;
    // An infinite time cannot be split into hours and minutes, so it is refused like an infinite
    // number.
    EXPECT_EQ(axis.FormatLabel(label, kInf), AXIS_ERR_LABEL);
    EXPECT_EQ(label, L"**ERR**");
}

// The span of 1200 over the hint of 5 is 4 minutes, which becomes a 5 minute step. The labels
// change form where the ticks pass 3600 seconds.
TEST(AxisLabels, TimeAxisAroundAnHour) {
    const CAxis axis = MakeAxis(0, 1200, 5, 3000, 4200, AXIS_HMS);
    ASSERT_DOUBLE_EQ(axis.GetStep(), 300);
    EXPECT_EQ(TickLabels(axis), (std::vector<std::wstring>{L"50:00", L"55:00", L"1:00:00", L"1:05:00", L"1:10:00"}));

    // Ticks are placed from the origin: labels count from it, pixels keep the values.
    CAxis shifted = MakeAxis(0, 600, 5, 3600, 4200, AXIS_HMS);
    // MakeAxis has already calculated with an origin of 0, so the ticks must be worked out again
    // once it changes. The tick at 3720 is then labelled as 120 seconds, 2:00, while its pixel
    // still comes from 3720 within 3600..4200, which is 120.
    shifted.m_dOrigin = 3600;
    shifted.Recalc(AXIS_CALC_ALL);
    EXPECT_EQ(TickLabels(shifted),
              (std::vector<std::wstring>{L" 0:00", L" 2:00", L" 4:00", L" 6:00", L" 8:00", L"10:00"}));
    EXPECT_EQ(TickPixels(shifted), (std::vector<int64_t>{0, 120, 240, 360, 480, 600}));
}

}  // namespace
