// The DAC tests' arithmetic (typed volts, the levels of each stage and phase, the trims from the
// measured values) and the pictures drawn on a recording canvas.
#include <gtest/gtest.h>

#include "plugins/outvolt/dac_tests.h"
#include "plugins/outvolt/drawings.h"
#include "plugins/panel/panel.h"

#include "platform/ui/canvas.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace outvolt {
namespace {

// The number is a plain decimal with an optional sign, and the unit after it is m, u, V or a
// prefix with V, in either case: "12 m" gives 0.012 and "3U" gives 0.000003. Blanks may stand
// around the number, but not between sign and digits, and an exponent, a second point or a second
// unit refuses the whole text.
TEST(ParseVolts, TakesUnitsAndRefusesWhatIsNoNumber) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"4999.85 mV", true, 4.99985},
        {"2.5 uV", true, 0.0000025},
        {" 1.5 v ", true, 1.5},
        {"-4.99995", true, -4.99995},
        {"+0.25V", true, 0.25},
        {"12 m", true, 0.012},
        {"3U", true, 0.000003},
        {"V", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"mV", false, 0},
        {"1.2.3", false, 0},
        {"1e3", false, 0},
        {"abc", false, 0},
        {"- 1", false, 0},
        {".", false, 0},
        {"5 V V", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects -99, so a parse that reports success without storing a value fails the
        // comparison. After a refusal the value is left unchecked, and a caller must look at the
        // result first.
        double value = -99;
        EXPECT_EQ(ParseVolts(QString::fromLatin1(c.text), value), c.ok);
        if (c.ok) {
            EXPECT_NEAR(value, c.value, 1e-12);
        }
    }
}

// Text and code describe the same voltage and have to change together: 0x7F00 is 32512, and 32512
// / 32768 of 5 V is 4.9609 V, of 10 V 9.9219 V. The standard model's calibration test turns the
// text back into a number and compares it with the DAC's output to 0.1 mV.
TEST(PotStages, LevelsAndTextsByClassPhaseAndRange) {
    EXPECT_EQ(PotStageLevel(0, 0, false).code, -32768);
    EXPECT_STREQ(PotStageLevel(0, 1, false).text, "+4.9609");
    EXPECT_EQ(PotStageLevel(0, 2, true).code, 0x7F00);
    EXPECT_STREQ(PotStageLevel(0, 2, true).text, "+9.9219");
    EXPECT_EQ(PotStageLevel(1, 1, false).code, 0x7FF0);
    EXPECT_STREQ(PotStageLevel(2, 1, false).text, "+4.99985");
    // Class 3 starts at code 0 and goes down to -32768 in its second stage, where class 0 starts
    // at -32768 and goes up near the top.
    EXPECT_EQ(PotStageLevel(3, 0, true).code, 0);
    EXPECT_STREQ(PotStageLevel(3, 0, true).text, "  0.0000");
    EXPECT_EQ(PotStageLevel(3, 1, false).code, -32768);
    EXPECT_STREQ(PotStageLevel(3, 1, true).text, "-10.0000");
    EXPECT_STREQ(PhaseName(0), "offset");
    EXPECT_STREQ(PhaseName(2), "10V gain");
    EXPECT_STREQ(PhaseName(3), "");
}

// The first argument moves the offset phases: true measures them at code -32768, false at code 0.
// Phase 4 is a gain reading with the trim at 0x8000, which is 128 * 256, the middle point that the
// quadratic gain calculation takes besides the two ends.
TEST(DigitalPhases, CodesTrimsAndTheReadingWindow) {
    EXPECT_EQ(DigitalTrimPhase(true, 1).code, -32768);
    EXPECT_EQ(DigitalTrimPhase(true, 1).trim, 0xFFFF);
    EXPECT_FALSE(DigitalTrimPhase(true, 1).gain);
    EXPECT_EQ(DigitalTrimPhase(false, 0).code, 0);
    EXPECT_TRUE(DigitalTrimPhase(false, 4).gain);
    EXPECT_EQ(DigitalTrimPhase(false, 4).trim, 0x8000);
    // The expected value is code / 32768 of the range, so 0x7FFF gives 4.999847 V in the 5 V
    // range. The window is the distance allowed on either side of it: at code 0 a typed value must
    // lie between -0.2 and 0.2 V.
    EXPECT_NEAR(ExpectedReading(0x7FFF, false), 4.99985, 1e-5);
    EXPECT_NEAR(ExpectedReading(-32768, true), -10.0, 1e-12);
    EXPECT_EQ(ReadingWindow(false), 0.2);
    EXPECT_EQ(ReadingWindow(true), 0.4);
}

// Levels 0 to 2 belong to the 5 V range and 3 to 5 to the 10 V range, each group starting at code
// -32768. The top levels are 32767 / 32768 of the range cut to six decimals, and the exact
// comparison ties the table to those rounded figures.
TEST(OutputChecks, LevelsAndTolerancesDoubleInTheTenVoltRange) {
    EXPECT_EQ(OutputCheckLevel(0).code, -32768);
    EXPECT_DOUBLE_EQ(OutputCheckLevel(1).tolerance, 0.0002);
    EXPECT_DOUBLE_EQ(OutputCheckLevel(2).expected, 4.999847);
    EXPECT_DOUBLE_EQ(OutputCheckLevel(3).expected, -10.0);
    EXPECT_DOUBLE_EQ(OutputCheckLevel(4).tolerance, 0.0004);
    EXPECT_DOUBLE_EQ(OutputCheckLevel(5).expected, 9.999694);
    EXPECT_DOUBLE_EQ(OutputCheckLevel(5).tolerance, 0.001);
}

// A DAC whose output is linear in its trim over the span, as the trims' maker meant it.
struct LinearDac {
    double at0, atFull;  // volts at trim 0 and at 0xFFFF
    // Divides by 65535, so that trim 0xFFFF lands on atFull.
    double At(double trim) const { return at0 + (atFull - at0) * trim / 65535; }
};

TEST(Trims, OffsetAndGainFromTheMeasuredValues) {
    // Offset at code 0, by DAC: -12 mV at trim 0 to +28 mV at full span gives zero at 0x4CCD.
    const LinearDac offset{-0.012, 0.028};
    // The exact zero lies at 0.012 / 0.040 of the span, trim 19660.5 or 76.8 steps of 256. The
    // result is a multiple of 256 and one such step moves the output by 0.156 mV, hence the 0.2 mV
    // allowed below.
    const int32_t o = OffsetTrimAtZero(offset.At(0), offset.At(0xFFFF));
    EXPECT_EQ(o % 256, 0);
    EXPECT_NEAR(offset.At(o), 0, 0.0002);
    // By pairs, at -FS.
    const LinearDac pairs{-5.03, -4.99};
    // The last argument picks the target, -5 V or -10 V. Here -5 V lies three quarters up the 40
    // mV span, near trim 49151.
    const int32_t p = OffsetTrimAtFullScale(pairs.At(0), pairs.At(0xFFFF), false);
    EXPECT_NEAR(pairs.At(p), -5.0, 1e-6);
    const LinearDac pairs10{-10.01, -9.97};
    EXPECT_NEAR(pairs10.At(OffsetTrimAtFullScale(pairs10.At(0), pairs10.At(0xFFFF), true)), -10.0, 1e-6);
    // Gain at 0x7FFF.
    const LinearDac gain{4.97, 5.02};
    // One trim count is 0.76 µV here, so the 1 µV allowed asks for a result good to about one
    // count. Rounding to a multiple of 256, as the offset at zero does, would miss by some 36 µV.
    EXPECT_NEAR(gain.At(GainTrimLinear(gain.At(0), gain.At(0xFFFF), false)), 4.999847, 1e-6);
}

TEST(Trims, QuadraticGainTakesTheRootNearestTheMiddle) {
    // v(t) = c + b t + a t^2 with t the trim / 256.
    auto model = [](double a, double b, double c) { return [=](double t) { return c + b * t + a * t * t; }; };
    // This curve meets 4.999847 at t = 114.8 and again near t = -865, outside the trim's span. The
    // readings go in as bottom, top, middle, with the middle last. A step of t is worth about
    // 0.196 mV there, so a whole step on either side of the root passes.
    const auto v = model(2e-7, 1.5e-4, 4.98);
    const int32_t g = GainTrimQuadratic(v(0), v(255), v(128), false);
    ASSERT_TRUE(TrimInRange(g));
    EXPECT_EQ(g % 256, 0);
    EXPECT_NEAR(v(g / 256.0), 4.999847, 2e-4);
    // Straight: the line's own root.
    const auto line = model(0, 1e-4, 4.99);
    // The root is (4.999847 - 4.99) / 0.0001 = 98.47, taken as step 98. With no bend the quadratic
    // formula would divide by zero, so a straight line needs its own path.
    EXPECT_EQ(GainTrimQuadratic(line(0), line(255), line(128), false), 98 * 256);
    // A bend that never reaches the target, a flat output, and a root far outside.
    const auto never = model(-1e-6, 0, 4.9);
    // The curve peaks at 4.9 V at t = 0, so the equation has no real root.
    EXPECT_EQ(GainTrimQuadratic(never(0), never(255), never(128), false), -1);
    EXPECT_EQ(GainTrimQuadratic(4.9, 4.9, 4.9, false), -1);
    const auto far = model(0, 1e-6, 4.9);
    // A slope of 1 µV per step would need almost 100000 steps where the trim has 256.
    EXPECT_EQ(GainTrimQuadratic(far(0), far(255), far(128), false), -1);
}

TEST(Trims, BeyondTheAuthorityOrEqualReadingsAreOutOfRange) {
    // 60 mV of offset where the trims reach 20 mV each way.
    EXPECT_FALSE(TrimInRange(OffsetTrimAtZero(0.040, 0.080)));
    // Reaching -5 V from -4.9 V would take two and a half spans below trim 0, and the gain case
    // one whole span below it.
    EXPECT_FALSE(TrimInRange(OffsetTrimAtFullScale(-4.9, -4.86, false)));
    EXPECT_FALSE(TrimInRange(GainTrimLinear(5.05, 5.10, false)));
    // Two equal readings would divide by zero.
    EXPECT_FALSE(TrimInRange(OffsetTrimAtZero(0.01, 0.01)));
    EXPECT_FALSE(TrimInRange(OffsetTrimAtFullScale(-5, -5, false)));
    EXPECT_FALSE(TrimInRange(GainTrimLinear(4.99, 4.99, false)));
    // A NaN spreads through the arithmetic and has no integer form, so it has to come out as a
    // refusal as well.
    EXPECT_FALSE(TrimInRange(GainTrimLinear(NAN, 4.99, false)));
}

// ---- Pictures ---------------------------------------------------------------------------------

TEST(Pictures, TheScopeAndTheConnectorsLieOnTheGrid) {
    // The grid has 80 columns and 20 rows, here cells of 5 by 5 pixels starting at (10, 20). The
    // scope covers columns 13 to 67 and rows 1 to 19: 10 + 13 * 5 = 75 and 20 + 1 * 5 = 25.
    const panel::Grid grid(ui::Rect{10, 20, 410, 120});
    EXPECT_EQ(ScopeRect(grid), (ui::Rect{75, 25, 345, 115}));
    EXPECT_EQ((PictureRect{3, 3, 80, 20}.On(grid)), (ui::Rect{25, 35, 410, 120}));
}

// Matches by prefix: a name with its bracket counts the calls of a kind, while the full text with
// its coordinates counts one particular call.
int Count(const std::vector<QString>& calls, const QString& prefix) {
    int n = 0;
    for (const QString& call : calls) n += call.startsWith(prefix);
    return n;
}

TEST(Pictures, BoardRectanglesComeFromTheRowAndTheClass) {
    const panel::Grid area(ui::Rect{0, 0, 800, 200});
    // DAC pots stand at index 2 * dac for offset and 2 * dac + 1 for gain, the ADC pots at 8 to
    // 10, and the class rectangles from 11 on. The calibration test finds the flashing pot by the
    // same index.
    const ConnectorRects rects = BoardRects(area, 3, 1);
    EXPECT_EQ(rects[0], (ui::Rect{230, 130, 270, 150}));   // DAC 0 offset
    EXPECT_EQ(rects[7], (ui::Rect{60, 130, 90, 150}));     // DAC 3 gain
    EXPECT_EQ(rects[10], (ui::Rect{380, 150, 410, 170}));  // third ADC pot
    EXPECT_EQ(rects[11], (ui::Rect{570, 180, 790, 190}));
    EXPECT_EQ(BoardRects(area, 0, 0)[10], (ui::Rect{})) << "row 0 has two ADC pots";
    EXPECT_EQ(BoardRects(area, 0, 0)[11], (ui::Rect{20, 20, 240, 30}));
    EXPECT_EQ(AnalogBoard(8), nullptr);
    EXPECT_EQ(AnalogBoard(-1), nullptr);
    for (int row = 0; row < kAnalogBoards; ++row) EXPECT_LE(std::strlen(AnalogBoard(row)->name), 20u);
}

TEST(Pictures, BoardDrawsItsNameAndFramesEachConnector) {
    const panel::Grid area(ui::Rect{0, 0, 800, 200});
    ui::RecordingCanvas canvas;
    DrawBoard(canvas, area, 4, 1);
    const std::vector<QString>& calls = canvas.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], QStringLiteral("TextOut(280,180,Analogue board 251)"));
    EXPECT_EQ(Count(calls, QStringLiteral("FillRect(")), 14);
    EXPECT_EQ(Count(calls, QStringLiteral("FrameRect(")), 11 + 2 * 3) << "the class rectangles have double frames";
    canvas.Clear();
    DrawBoard(canvas, area, 9, 1);
    EXPECT_TRUE(canvas.Calls().empty()) << "no picture for a board outside the table";
}

TEST(Pictures, RampHasFourTeethClippedToTheScreen) {
    const panel::Grid area(ui::Rect{0, 0, 800, 200});
    ui::RecordingCanvas canvas;
    DrawScope(canvas, area, false, true);
    const std::vector<QString>& calls = canvas.Calls();
    // Labels are shifted so that they end in the same column: four characters start at x 70, five
    // at 60 and six at 50.
    EXPECT_EQ(Count(calls, QStringLiteral("TextOut(60,40,10V _)")), 1);
    EXPECT_EQ(Count(calls, QStringLiteral("TextOut(50,140,-10V _)")), 1);
    EXPECT_EQ(Count(calls, QStringLiteral("TextOut(70,90,0V -)")), 1);
    EXPECT_EQ(Count(calls, QStringLiteral("IntersectClipRect(130,10,670,190)")), 1);
    // A tooth rises over 140 pixels and drops straight down. The fourth ends at x 690, past the
    // screen's edge at 670, which is why the clip rectangle is set.
    for (int x : {130, 270, 410, 550}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(Count(calls, QStringLiteral("MoveTo(%1,150)").arg(x)), 1);
        EXPECT_EQ(Count(calls, QStringLiteral("LineTo(%1,50)").arg(x + 140)), 1);
        EXPECT_EQ(Count(calls, QStringLiteral("LineTo(%1,150)").arg(x + 140)), 1);
    }
    canvas.Clear();
    DrawScope(canvas, area, false, false);
    EXPECT_EQ(Count(canvas.Calls(), QStringLiteral("TextOut(70,40,5V _)")), 1);
    EXPECT_EQ(RampScaleText(true), QStringLiteral("Y Scale=5V/Div        X Scale will vary with host speed"));
    EXPECT_EQ(RampScaleText(false).left(10), QStringLiteral("Y Scale=2V"));
}

TEST(Pictures, BriIsOnePulseHalfALineBelowZero) {
    const panel::Grid area(ui::Rect{0, 0, 800, 200});
    ui::RecordingCanvas canvas;  // 16 pixels high: the pulse's foot 8 below y 10
    DrawScope(canvas, area, true, false);
    const std::vector<QString>& calls = canvas.Calls();
    EXPECT_EQ(Count(calls, QStringLiteral("TextOut(70,100,0V -)")), 1);
    EXPECT_EQ(Count(calls, QStringLiteral("Polyline(130,108 140,108 140,50 340,50 340,108 670,108)")), 1)
        << calls.back().toStdString();
    EXPECT_EQ(BriScaleText(true), QStringLiteral("Y Scale=2V/Div                        X Scale=2µS/Div"));
    EXPECT_EQ(BriStatusText(false), QStringLiteral("Pulsing BRI (Amplitude=4.0V,High Period=3.5µS"));
}

// The external-convert picture per model: the panel of its kind; from the lumoZelk on the test
// box and the cable of the sub-test.
TEST(Pictures, ConvertPanelPerModel) {
    struct Case {
        const char* name;
        int32_t type;
        bool idanaHigh;
        panel::PanelKind kind;
        bool box;
    };
    const Case cases[] = {
        {"Std", 0, false, panel::PanelKind::Standard, false},
        {"StdHighEvents", 0, true, panel::PanelKind::StandardHighEvents, false},
        {"Lumo1", 2, false, panel::PanelKind::Lumo, true},
        {"Lumo3", 6, false, panel::PanelKind::Lumo, true},
        {"Brava1", 3, false, panel::PanelKind::Brava, true},
        {"Brava3", 7, false, panel::PanelKind::Brava, true},
        {"Brava3A", 0x01000007, false, panel::PanelKind::Brava, true},
        {"Lumo4", 8, false, panel::PanelKind::Lumo, true},
    };
    const panel::Grid grid(ui::Rect{0, 0, 800, 200});
    // Both cables end at the same point of the test box and differ in where they start, so the
    // start tells the sub-tests apart.
    const QString digitalOutput = QStringLiteral("Polyline(545,62 545,118 565,118 565,122)");
    const QString clockOutput = QStringLiteral("Polyline(671,62 671,116 565,116 565,122)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The high-events flag changes the panel of type 0. Type 0x01000007 must give the same
        // panel as type 7, so the bits above do not take part in the choice.
        EXPECT_EQ(PanelKindOf(c.type, c.idanaHigh), c.kind);
        ui::RecordingCanvas canvas;
        DrawConvertPanel(canvas, grid, c.type, c.idanaHigh, 0, ui::LogFont{});
        const std::vector<QString>& calls = canvas.Calls();
        EXPECT_EQ(Count(calls, QStringLiteral("SelectFont(Courier New")), 2) << "measured, then drawn";
        EXPECT_EQ(Count(calls, QStringLiteral("DrawText(")), c.box ? 2 : 1);
        EXPECT_EQ(Count(calls, digitalOutput), c.box ? 1 : 0);
        EXPECT_EQ(Count(calls, clockOutput), 0);
        canvas.Clear();
        DrawConvertPanel(canvas, grid, c.type, c.idanaHigh, 1, ui::LogFont{});
        EXPECT_EQ(Count(canvas.Calls(), clockOutput), c.box ? 1 : 0);
        EXPECT_EQ(Count(canvas.Calls(), QStringLiteral("Polyline(")), c.box ? 2 : 0);
    }
}

}  // namespace
}  // namespace outvolt
