/*
 * Tests an X axis, a Y axis and an expand/contract button by what they draw, what they store and
 * what they report to their parent window. Drawing goes into a recording canvas that turns calls
 * into text, so the tests compare strings such as a label with its pixel position. Mouse input
 * travels as Qt events to an axis inside Parent, whose preset answer decides whether a drag may
 * start and whose lists keep the notices received. The fixtures fix window size, margins and
 * range, and the expected pixels follow from these. Tests that use the mouse show the parent
 * window first and clear the codes recorded while it appeared.
 */
#include "parlix/displays/expand_button.h"
#include "parlix/displays/x_axis.h"
#include "parlix/displays/y_axis.h"
#include "platform/ui/messages.h"

#include <QApplication>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using testing::ElementsAre;

// The graph view's part: answers the axis's questions and keeps what it was told.
class Parent : public QWidget {
public:
    Parent() {
        const AxisMessages& m = GetAxisMessages();
        // Every mouse notice is recorded, but the preset answer goes back for three codes only and
        // any other code gets 0. Setting the answer therefore permits a drag without altering the
        // reply to the notices sent while it runs.
        handlers.On(m.mouse, [this](uintptr_t code, intptr_t from) {
            EXPECT_EQ(from, sender);
            codes.push_back(code);
            return code == AXN_ZONE0 || code == AXN_ZONE0 + 1 || code == AXN_HOVER_TITLE ? answer : 0;
        });
        handlers.On(m.dialog, [this](uintptr_t zone, intptr_t from) {
            dialogs.emplace_back(zone, from);
            return 0;
        });
        // The value kept is the orientation, 0 from the X axis and 1 from the Y axis in the tests
        // below. The other cursor message adds to the same list, so one comparison also checks the
        // order in which the two arrived.
        handlers.On(m.cursor, [this](uintptr_t, intptr_t orientation) {
            cursors.push_back(orientation);
            return 0;
        });
        handlers.On(m.hcursor, [this](uintptr_t, intptr_t) {
            cursors.push_back(-1);
            return 0;
        });
        resize(700, 500);
    }
    ui::MessageHandlers handlers{this};
    // Zero refuses a drag. Tests set AXA_ALLOW, alone or with AXA_QUIET, before they press the
    // button.
    intptr_t answer = 0;
    // Filled in by the fixtures after Create with the axis's address; a mouse notice that names
    // another source fails the test.
    intptr_t sender = 0;
    std::vector<uintptr_t> codes;
    std::vector<std::pair<uintptr_t, intptr_t>> dialogs;
    std::vector<intptr_t> cursors;  // -1 for "MFCAXIS_HCURSOR"
};

// Compares the whole text of a call, arguments included, so a shift by one pixel fails. Order and
// repetition of calls are not checked.
bool Contains(const std::vector<QString>& calls, const QString& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Matches the beginning of a call only, so "TextOut(" counts labels wherever they stand and
// whatever they say.
int Count(const std::vector<QString>& calls, const QString& prefix) {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const QString& c) { return c.startsWith(prefix); }));
}

// A window of 400 by 40 pixels with the range 0 to 1000. The scale runs over pixels 0 to 399, so
// one pixel is about 2.5 units and positions are rounded: 200 falls at 79.8 and is drawn at 80,
// 600 falls at 239.4 and is drawn at 239.
class XAxisTest : public testing::Test {
protected:
    void SetUp() override {
        axis.Create({0, 300, 400, 340}, &parent, 140);
        parent.sender = reinterpret_cast<intptr_t>(&axis);
        axis.SetMargins(0, 0, 0);
        axis.SetRange(0, 1000, true);
        axis.SetUnitText(L"Addr");
    }
    // Clears the canvas first, since calls from an earlier drawing would satisfy Contains and
    // raise Count. The list is returned by value, so it outlives the next drawing.
    std::vector<QString> Draw(const ui::Rect& update) {
        canvas.Clear();
        axis.Draw(canvas, update);
        return canvas.Calls();
    }
    // Mouse tests need an exposed window and an axis that has been painted. The codes are cleared
    // last, so that a test sees only the notices it caused itself.
    void Show() {
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        axis.repaint();
        parent.codes.clear();
    }
    // Declared before the axis so that it is destroyed after it. In the other order the parent
    // widget would try to delete its child, which is a member here and not a heap object.
    Parent parent;
    CXAxis axis;
    ui::RecordingCanvas canvas;
};

TEST_F(XAxisTest, DrawsFittedTicksLabelsAndUnit) {
    const auto calls = Draw({0, 0, 400, 40});
    EXPECT_EQ(axis.Axis().GetStep(), 200);
    // The first "0" starts at its tick; the others are centred below theirs.
    EXPECT_TRUE(Contains(calls, "SetTextAlign(0)"));
    EXPECT_TRUE(Contains(calls, "TextOut(0,9,0)"));
    for (const char* label : {"TextOut(80,9,200)", "TextOut(160,9,400)", "TextOut(239,9,600)", "TextOut(319,9,800)"})
        EXPECT_TRUE(Contains(calls, label)) << label;
    // The last tick lies at the window's right edge: its label is moved in to be seen whole.
    const int width = canvas.GetTextExtent(QStringLiteral("1000")).cx;
    // Centred on pixel 399, the right half of the label would be cut off. Its centre is therefore
    // half the width, rounded up, left of the edge: a width of 25 would give 400 - 13 = 387.
    EXPECT_TRUE(Contains(calls, QStringLiteral("TextOut(%1,9,1000)").arg(400 - (width + 1) / 2))) << width;
    EXPECT_TRUE(Contains(calls, "FillRect(0,0,400,1,#000000)"));  // the line
    EXPECT_TRUE(Contains(calls, "FillRect(80,0,81,9,#000000)"));  // a major tick
    // Value 100 falls at 39.9, hence pixel 40. Both tick rectangles begin in row 0, the row of the
    // axis line, so the major tick reaches 8 rows below the line and the minor one 4.
    EXPECT_TRUE(Contains(calls, "FillRect(40,0,41,5,#000000)"));  // a minor one, halfway
    // The unit at the bottom right, and its row is the whole-axis zone.
    EXPECT_TRUE(Contains(calls, "SetTextAlign(10)"));
    EXPECT_TRUE(Contains(calls, "TextOut(400,40,Addr)"));
    EXPECT_EQ(axis.HitTest({200, 30}), AXIS_ZONE_TITLE);
    EXPECT_EQ(axis.HitTest({200, 12}), AXIS_ZONE_LABELS);
    EXPECT_EQ(axis.HitTest({200, 3}), AXIS_ZONE_TICKS);
}

TEST_F(XAxisTest, PartialRepaintKeepsEachTicksOwnLabel) {
    // The whole axis is drawn once before the strip, as happens when part of a visible window is
    // repainted.
    Draw({0, 0, 400, 40});
    const auto calls = Draw({150, 0, 400, 40});
    EXPECT_TRUE(Contains(calls, "TextOut(160,9,400)"));
    // Numbering labels from the first tick drawn, instead of from the tick's own value, would
    // write 0 at pixel 160.
    EXPECT_FALSE(Contains(calls, "TextOut(160,9,0)"));
    // Only 400, 600, 800 and 1000 have their ticks at or beyond pixel 150. With the unit that
    // makes five, so two more labels are written for ticks outside the strip; their text may still
    // reach into it.
    EXPECT_EQ(Count(calls, "TextOut("), 7);  // every tick the update can touch, and the unit
}

TEST_F(XAxisTest, EdgeFlagsDropLabelsOutsideTheUpdate) {
    // With both flags set, neighbours beyond the update are left out: 200 at pixel 80 lies before
    // 150, and 800 at pixel 319 lies after 300.
    axis.SetEdgeFlags(AXIS_EDGE_START | AXIS_EDGE_END);
    const auto calls = Draw({150, 0, 300, 40});
    EXPECT_FALSE(Contains(calls, "TextOut(80,9,200)"));
    EXPECT_TRUE(Contains(calls, "TextOut(160,9,400)"));
    EXPECT_TRUE(Contains(calls, "TextOut(239,9,600)"));
    EXPECT_FALSE(Contains(calls, "TextOut(319,9,800)"));
}

// As on the printer: the update is the window's own area, the drawing lands elsewhere.
TEST_F(XAxisTest, DrawOffsetMovesEverything) {
    Draw({0, 0, 400, 40});
    // The offset is added to every expected position while the update stays in window coordinates:
    // the label at (80,9) moves to (180,59) and the unit from (400,40) to (500,90).
    axis.SetDrawOffset(100, 50);
    const auto calls = Draw({0, 0, 400, 40});
    EXPECT_TRUE(Contains(calls, "FillRect(100,50,500,90,#ffffff)"));
    EXPECT_TRUE(Contains(calls, "FillRect(100,50,500,51,#000000)"));
    EXPECT_TRUE(Contains(calls, "TextOut(180,59,200)"));
    EXPECT_TRUE(Contains(calls, "TextOut(500,90,Addr)"));
}

TEST_F(XAxisTest, ScaleBarInsteadOfTicks) {
    axis.m_bScaleBar = 1;
    const auto calls = Draw({0, 0, 400, 40});
    EXPECT_EQ(Count(calls, "TextOut("), 2);              // the bar's length and the unit
    // The bar stands for 400 units, 0.4 × 399 = 159.6 or 160 pixels. Centred in 400 pixels it runs
    // from 120 to 280, with its label at 200.
    EXPECT_TRUE(Contains(calls, "TextOut(200,9,400)"));  // 2 of the 5 intervals, in the middle
    EXPECT_TRUE(Contains(calls, "FillRect(120,0,280,1,#000000)"));
}

TEST_F(XAxisTest, LogarithmicRangeStartsAboveZero) {
    // The scale has to be chosen before SetRange, which stores the ends already converted: 1000
    // becomes its logarithm 3. Zero has no logarithm, so the start becomes -15.
    axis.Axis().m_nScale = SCALE_LOG;
    axis.SetRange(0, 1000, true);
    EXPECT_DOUBLE_EQ(axis.Axis().GetStart(), -15);
    EXPECT_DOUBLE_EQ(axis.Axis().GetEnd(), 3);
}

TEST_F(XAxisTest, ColoursAndRefitNotice) {
    axis.SetColours(ui::RGB(10, 10, 10), ui::RGB(10, 10, 10));
    const auto calls = Draw({0, 0, 400, 40});
    // Text in the background's colour could not be read, so white is used for it while the
    // background keeps the requested colour.
    EXPECT_TRUE(Contains(calls, "SetTextColor(#ffffff)"));
    EXPECT_TRUE(Contains(calls, "FillRect(0,0,400,40,#0a0a0a)"));
    // The range set in SetUp accounts for this single notice. Drawing again with an unchanged
    // range must not add another.
    EXPECT_THAT(parent.cursors, ElementsAre(0));  // once per range change
    Draw({0, 0, 400, 40});
    EXPECT_THAT(parent.cursors, ElementsAre(0));
}

TEST_F(XAxisTest, ParentThatAnswersNothingGetsNoDrag) {
    // The parent's answer stays 0 here, so the axis asks about the zone but gets no permission:
    // the cursor stays an arrow and the move with the button down counts as another hover.
    Show();
    QTest::mouseMove(&axis, {100, 3});
    EXPECT_EQ(axis.cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(&axis, Qt::LeftButton, {}, {100, 3});
    QTest::mouseMove(&axis, {140, 3});
    QTest::mouseRelease(&axis, Qt::LeftButton, {}, {140, 3});
    EXPECT_THAT(parent.codes, ElementsAre(3, 3, 3));  // hover, press, and the hover after it
    EXPECT_EQ(axis.Axis().GetStart(), 0);
    QTest::mouseDClick(&axis, Qt::LeftButton, {}, {100, 12});
    // Events are processed before the check so that a dialog notice that was posted has been
    // delivered.
    QApplication::processEvents();
    ASSERT_EQ(parent.dialogs.size(), 1u);
    EXPECT_EQ(parent.dialogs[0].first, uintptr_t(AXIS_ZONE_LABELS));
    EXPECT_EQ(parent.dialogs[0].second, reinterpret_cast<intptr_t>(&axis));
}

TEST_F(XAxisTest, PanReportsAroundEachChange) {
    Show();
    parent.answer = AXA_ALLOW;
    QTest::mouseMove(&axis, {100, 3});
    EXPECT_EQ(axis.cursor().shape(), Qt::SizeHorCursor);
    // Drops the code of the hover that was needed to check the cursor, leaving the press as the
    // first notice in the list.
    parent.codes.clear();
    QTest::mousePress(&axis, Qt::LeftButton, {}, {100, 3});
    QTest::mouseMove(&axis, {140, 3});
    QTest::mouseRelease(&axis, Qt::LeftButton, {}, {140, 3});
    // Code 3 asks about the tick zone, 256 starts the drag, 5 and 6 enclose the change of range,
    // and 513 ends a pan.
    EXPECT_THAT(parent.codes, ElementsAre(3, 256, 5, 6, 513));
    // Moving 40 pixels to the right shifts both ends down by about 100.25, so the range becomes
    // roughly -100.25 to 899.75 and keeps its length.
    EXPECT_DOUBLE_EQ(axis.Axis().GetStart(), -1000.0 / 399 * 40);  // 399 pixels from 0 to 1000
    EXPECT_DOUBLE_EQ(axis.Axis().GetEnd(), 1000 - 1000.0 / 399 * 40);
    EXPECT_EQ(axis.GetDragState(), 0);
}

TEST_F(XAxisTest, ClickWithoutMovingEndsWith512) {
    Show();
    parent.answer = AXA_ALLOW;
    QTest::mousePress(&axis, Qt::LeftButton, {}, {100, 3});
    QTest::mouseRelease(&axis, Qt::LeftButton, {}, {100, 3});
    // The press alone already sends 256. Without a move there is no pair 5 and 6, and the release
    // sends 512, so a parent can tell a click from a finished pan.
    EXPECT_THAT(parent.codes, ElementsAre(3, 256, 512));
    EXPECT_EQ(axis.Axis().GetStart(), 0);
}

TEST_F(XAxisTest, QuietZoomReportsSteps) {
    Show();
    parent.answer = AXA_ALLOW | AXA_QUIET;
    QTest::mousePress(&axis, Qt::LeftButton, {}, {200, 12});
    QTest::mouseMove(&axis, {100, 12});
    QTest::mouseMove(&axis, {120, 12});
    QTest::mouseRelease(&axis, Qt::LeftButton, {}, {120, 12});
    // With AXA_QUIET each of the two moves sends a single 2 in place of the pair 5 and 6. Code 4
    // asks about the label zone, where a drag zooms, and 514 ends the zoom.
    EXPECT_THAT(parent.codes, ElementsAre(4, 256, 2, 2, 514));
    // 0 stays at its pixel, and the value pressed on follows the pointer.
    EXPECT_EQ(axis.Axis().ValueToPixel(0), 0);
    // The value pressed on is 1000 × 200 / 399, about 501.25. It now lies at pixel 120, so the end
    // of the range has grown to about 1667.
    EXPECT_NEAR(axis.Axis().PixelToScaleValue(120), 1000.0 * 200 / 399, 1e-6);
}

TEST_F(XAxisTest, ABorderTakesItsSidesOffTheClientArea) {
    Show();
    axis.SetBorder(AXIS_BORDER_LEFT | AXIS_BORDER_TOP | AXIS_BORDER_RIGHT | AXIS_BORDER_BOTTOM);
    // Each side takes two pixels: 400 - 4 = 396 and 40 - 4 = 36. The area is given in client
    // coordinates and so starts at 0, whereas the grabbed image below counts from the window's
    // corner.
    EXPECT_EQ(axis.GetAreaRect(), (ui::Rect{0, 0, 396, 36}));
    EXPECT_EQ(axis.Axis().GetPixEnd(), 395) << "the scale spans the client area";
    // The edge colours are read from the widget's palette, so the checks hold under different
    // styles.
    const QColor shadow = axis.palette().color(QPalette::Dark), light = axis.palette().color(QPalette::Light);
    QImage image = axis.grab().toImage();
    EXPECT_EQ(image.pixel(1, 20), shadow.rgb());
    EXPECT_EQ(image.pixel(20, 1), shadow.rgb());
    EXPECT_EQ(image.pixel(398, 20), light.rgb());
    EXPECT_EQ(image.pixel(20, 38), light.rgb());
    EXPECT_EQ(image.pixel(2, 2), QColor(Qt::black).rgb()) << "the axis line starts inside the border";
    // One pixel of edge, the second one the background.
    axis.SetBorder(AXIS_BORDER_LEFT | AXIS_BORDER_THIN);
    EXPECT_EQ(axis.GetAreaRect(), (ui::Rect{0, 0, 398, 40}));
    image = axis.grab().toImage();
    EXPECT_EQ(image.pixel(0, 20), shadow.rgb());
    EXPECT_EQ(image.pixel(1, 20), QColor(Qt::white).rgb());
    // A press is taken in client coordinates: the tick row lies below the border.
    parent.codes.clear();
    QTest::mouseDClick(&axis, Qt::LeftButton, {}, {100, 14});
    QApplication::processEvents();
    ASSERT_EQ(parent.dialogs.size(), 1u);
    EXPECT_EQ(parent.dialogs[0].first, uintptr_t(AXIS_ZONE_LABELS));
    // Too narrow a window has no left and right border.
    axis.setGeometry(0, 300, 4, 40);
    EXPECT_EQ(axis.GetAreaRect(), (ui::Rect{0, 0, 4, 40}));
}

TEST_F(XAxisTest, APartialSpanNeedsItsAreaAndKeepsTheStep) {
    Draw({0, 0, 400, 40});
    const double step = axis.Axis().GetStep();
    axis.SetPartialSpan(10, 0.5);
    EXPECT_EQ(axis.Axis().GetPixEnd(), 399) << "no area given: nothing changes";
    axis.SetPartialSpanArea({0, 0, 400, 40}, 5);
    axis.SetPartialSpan(10, 0.5);
    // The area's start 5 is added to the offset 10, and half of 400 pixels is 200, so the span
    // covers pixels 15 to 214.
    EXPECT_EQ(axis.Axis().GetPixStart(), 15);
    EXPECT_EQ(axis.Axis().GetPixEnd(), 214);
    EXPECT_EQ(axis.Axis().GetStep(), step);
    axis.SetPartialSpan(0, 3.0);  // at most the whole area
    // Three times the area is cut to the full 400 pixels, from 5 to 404. The zero share tried next
    // must not shrink the span to nothing.
    EXPECT_EQ(axis.Axis().GetPixEnd(), 404);
    axis.SetPartialSpan(0, 0.0);
    EXPECT_EQ(axis.Axis().GetPixEnd(), 404);
}

TEST_F(XAxisTest, AZoomOnAScrollingAxisScalesTheScrollWidth) {
    Show();
    axis.m_nScrollWidth = 800;
    // The scale has to cover the 800 scroll pixels before the drag, because the zoom is measured
    // against it; SetUp left it at the window's 400.
    axis.Axis().SetPixels(0, 799, false);
    parent.answer = AXA_ALLOW;
    // 0 is the anchor at pixel 0; the value at 200 is dragged to 100: the scale halves.
    QTest::mousePress(&axis, Qt::LeftButton, {}, {200, 12});
    QTest::mouseMove(&axis, {100, 12});
    QTest::mouseRelease(&axis, Qt::LeftButton, {}, {100, 12});
    EXPECT_THAT(parent.codes, ElementsAre(4, 256, 5, 6, 514));
    // Halving 800 gives 400, which is also the narrowest width allowed here. On a scrolling axis
    // the zoom changes the pixel span, where the other zoom tests change the range.
    EXPECT_EQ(axis.m_nScrollWidth, 400) << "never below the axis width";
    EXPECT_EQ(axis.Axis().GetStart(), 0) << "the range stays";
    EXPECT_EQ(axis.Axis().GetEnd(), 1000);
    EXPECT_EQ(axis.Axis().GetPixEnd(), 399);
}

// A window of 80 by 300 pixels whose range is given from top to bottom, 1000 to -1000. Zero falls
// at 149.5 and is drawn at row 150.
class YAxisTest : public testing::Test {
protected:
    void SetUp() override {
        axis.Create({0, 0, 80, 300}, &parent, 142);
        parent.sender = reinterpret_cast<intptr_t>(&axis);
        axis.SetMargins(0, 0, 0);
        axis.SetRange(1000, -1000, true);
    }
    std::vector<QString> Draw(const ui::Rect& update) {
        canvas.Clear();
        axis.Draw(canvas, update);
        return canvas.Calls();
    }
    // Must stay ahead of the axis, as in XAxisTest, for the order of destruction.
    Parent parent;
    CYAxis axis;
    ui::RecordingCanvas canvas;
};

TEST_F(YAxisTest, LabelsBesideTheLineOnTheirTicks) {
    const auto calls = Draw({0, 0, 80, 300});
    EXPECT_TRUE(axis.LabelsFitted());
    EXPECT_TRUE(Contains(calls, "SetTextAlign(26)"));               // right-aligned on the baseline
    EXPECT_TRUE(Contains(calls, "FillRect(79,0,80,300,#000000)"));  // the line at the right edge
    // A tick and a gap from the edge, centred on the tick; the top one moved down to be seen whole.
    const int ascent = canvas.GetTextMetrics().ascent;
    // A baseline lies 6 rows below its tick, as with 156 for the tick at 150. The top label would
    // have its baseline at 6, so it needs moving only if the ascent is greater; otherwise the next
    // check would prove nothing.
    ASSERT_GT(ascent, 6);
    EXPECT_TRUE(Contains(calls, QStringLiteral("TextOut(70,%1,1000)").arg(ascent)));
    EXPECT_TRUE(Contains(calls, "TextOut(70,156,0)"));
    EXPECT_TRUE(Contains(calls, "FillRect(72,0,80,1,#000000)"));
    EXPECT_THAT(parent.cursors, ElementsAre(-1, 1));
    EXPECT_EQ(axis.HitTest({75, 100}), AXIS_ZONE_TICKS);
    EXPECT_EQ(axis.HitTest({30, 100}), AXIS_ZONE_LABELS);
    axis.SetDrawOffset(10, 20);
    const auto moved = Draw({0, 0, 80, 300});
    EXPECT_TRUE(Contains(moved, QStringLiteral("TextOut(80,%1,1000)").arg(20 + ascent)));
    EXPECT_TRUE(Contains(moved, "FillRect(89,20,90,320,#000000)"));
}

TEST_F(YAxisTest, TooShortForItsLabelsShowsAScaleBar) {
    axis.setGeometry(0, 0, 80, 30);
    axis.SetMargins(0, 0, 0);
    axis.SetRange(32767, -32768, true);
    const auto calls = Draw({0, 0, 80, 30});
    EXPECT_FALSE(axis.LabelsFitted());
    EXPECT_EQ(Count(calls, "TextOut("), 1);
    // The bar's 25000 units take about 11 of the 30 rows, since the range of 65535 is spread over
    // 29 pixel steps.
    EXPECT_TRUE(Contains(calls, "TextOut(70,20,25000)"));
}

TEST_F(YAxisTest, TitleAndUnitWrittenUpwards) {
    axis.SetTitle(L"Value");
    axis.SetUnitText(L"V");
    const auto calls = Draw({0, 0, 80, 300});
    EXPECT_TRUE(Contains(calls, "TextOut(0,150,Value)"));
    EXPECT_TRUE(Contains(calls, "TextOut(16,150,V)"));
    // Title and unit take a 16 pixel column each, the title outermost, so together they reserve 32
    // pixels and the point at x = 10 belongs to the title zone.
    EXPECT_EQ(axis.GetTitleSize(), 32);
    EXPECT_EQ(axis.HitTest({10, 100}), AXIS_ZONE_TITLE);
    axis.m_bFlatTitle = 1;
    const auto flat = Draw({0, 0, 80, 300});
    // With the flat title the two texts stand as rows at the top left, 16 pixels apart, instead of
    // as columns centred on row 150.
    EXPECT_TRUE(Contains(flat, "TextOut(4,0,Value)"));
    EXPECT_TRUE(Contains(flat, "TextOut(4,16,V)"));
}

TEST_F(YAxisTest, SquareRootRangeIsRepaired) {
    axis.Axis().m_nScale = SCALE_SQUARE;
    axis.SetRange(-4, 9, true);
    // A negative number has no square root, so -4 is replaced by 9 + 1 = 10 before the conversion.
    // The start thus stays above the end, whose root is 3.
    EXPECT_DOUBLE_EQ(axis.Axis().GetStart(), std::sqrt(10.0));  // end + 1
    EXPECT_DOUBLE_EQ(axis.Axis().GetEnd(), 3);
    axis.Axis().m_nScale = SCALE_LOG;
    axis.SetRange(0, -5, true);
    // Neither 0 nor -5 has a logarithm. The end falls to -15 and the start is put one higher,
    // which keeps the range from being empty.
    EXPECT_DOUBLE_EQ(axis.Axis().GetStart(), -14);
    EXPECT_DOUBLE_EQ(axis.Axis().GetEnd(), -15);
}

TEST_F(YAxisTest, ZoomDragKeepsZeroAndReportsTheSequence) {
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    axis.repaint();
    parent.answer = AXA_ALLOW;
    parent.codes.clear();
    // The reference pixel and value are read before the drag, because the zoom changes the scale
    // they are computed from.
    const int64_t zero = axis.Axis().ValueToPixel(0);
    const double pressed = axis.Axis().PixelToScaleValue(50);
    QTest::mousePress(&axis, Qt::LeftButton, {}, {30, 50});
    QTest::mouseMove(&axis, {30, 100});
    QTest::mouseRelease(&axis, Qt::LeftButton, {}, {30, 100});
    EXPECT_THAT(parent.codes, ElementsAre(4, 256, 5, 6, 514));
    EXPECT_EQ(axis.Axis().ValueToPixel(0), zero);
    // The pressed value, about 666, moves from row 50 to row 100 while zero stays in place. Its
    // distance from zero falls from about 100 rows to 50, so the visible range roughly doubles.
    EXPECT_NEAR(axis.Axis().PixelToScaleValue(100), pressed, 1e-6);
}

TEST(ExpandButtonTest, TwentyPixelButtonHasArmsOfTwo) {
    CCXButton expand(CXBUTTON_EXPAND);
    // Five different values, so that the colour in a recorded call shows which entry was used: 2
    // for the arrows, 3 for the face, 4 and 5 for the edges.
    expand.m_colours = {1, 2, 3, 4, 5};
    ui::RecordingCanvas canvas;
    expand.DrawItem(canvas, {0, 0, 20, 20}, false);
    const auto& calls = canvas.Calls();
    // Inside the border r = (1,1,19,19): cx = cy = 9, s = min(5, 2).
    for (const char* line : {"MoveTo(6,7)", "LineTo(4,9)", "SetPixel(4,9,#000002)", "MoveTo(5,11)", "LineTo(3,9)",
                             "MoveTo(12,7)", "LineTo(14,9)", "MoveTo(13,11)", "LineTo(15,9)"})
        EXPECT_TRUE(Contains(calls, line)) << line;
    EXPECT_TRUE(Contains(calls, "FillRect(1,1,19,19,#000003)"));
    EXPECT_TRUE(Contains(calls, "SelectPen(0,1,#000004)"));  // light edge first: raised

    CCXButton contract(CXBUTTON_CONTRACT);
    contract.m_colours = {1, 2, 3, 4, 5};
    ui::RecordingCanvas pressed;
    contract.DrawItem(pressed, {0, 0, 20, 20}, true);
    const auto& sunk = pressed.Calls();
    // The arrows point inwards here: the left tips lie to the right of where their strokes begin,
    // and the right arrow mirrors the left about the centre column 9, as in 6 and 12.
    for (const char* line :
         {"MoveTo(4,7)", "LineTo(6,9)", "MoveTo(3,7)", "LineTo(5,9)", "MoveTo(14,7)", "LineTo(12,9)"})
        EXPECT_TRUE(Contains(sunk, line)) << line;
    // Sunken: the shadow colour takes the top and left edges.
    const auto light = std::find(sunk.begin(), sunk.end(), QString("SelectPen(0,1,#000005)"));
    const auto dark = std::find(sunk.begin(), sunk.end(), QString("SelectPen(0,1,#000004)"));
    // Each search stops at the first use of its pen, so what is compared is which edge colour is
    // selected first.
    EXPECT_LT(light, dark);
}

}  // namespace
