// The pictures of the test dialog against the recording canvas: the cables' polylines on the
// grid, the page texts and where they stand, and nothing read past the tables at the last steps.
#include "plugins/pulsix/drawings.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pulsix {
namespace {

const ui::Rect kArea{0, 0, 800, 200};  // 10 pixels a column, 10 a row

std::vector<QString> Calls(const std::function<void(ui::Canvas&)>& draw) {
    ui::RecordingCanvas dc;
    draw(dc);
    return dc.Calls();
}

// Keeps the order of the calls, so index n is the n-th matching one drawn.
std::vector<QString> Starting(const std::vector<QString>& calls, const char* prefix) {
    std::vector<QString> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [&](const QString& c) { return c.startsWith(prefix); });
    return out;
}

bool Has(const std::vector<QString>& calls, const QString& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

std::string Dump(const std::vector<QString>& calls) {
    std::string out;
    for (const QString& c : calls) out += c.toStdString() + "\n";
    return out;
}

// A cable is two wires 3 pixels apart, and their turns are staggered so that they do not cross:
// running right, the left wire turns at 118 and the right one at 116. Running left, as in the
// second case, the left wire takes the higher turn at 116.
TEST(Cables, ClockFWiresOfTheWideModelsAddTheAdcLeg) {
    const panel::Grid grid(kArea);
    const auto narrow = Starting(Calls([&](ui::Canvas& dc) { DrawClockFWires(dc, grid, 2, 0); }), "Polyline");
    ASSERT_EQ(narrow.size(), 2u);
    EXPECT_EQ(narrow[0], QStringLiteral("Polyline(545,62 545,118 633,118 633,122)"));
    EXPECT_EQ(narrow[1], QStringLiteral("Polyline(548,62 548,116 636,116 636,122)"));
    const auto wide = Starting(Calls([&](ui::Canvas& dc) { DrawClockFWires(dc, grid, 4, 1); }), "Polyline");
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[0], QStringLiteral("Polyline(604,62 604,116 565,116 565,122)"));
    // The added leg is a single wire. It starts at x 568, 3 pixels right of where the first wire
    // ends, and runs on to the input at 633.
    EXPECT_EQ(wide[2], QStringLiteral("Polyline(568,122 568,118 633,118 633,122)"));
}

TEST(Cables, EventWiresReachThePanelInputOrTheBoxInput) {
    const panel::Grid grid(kArea);
    const auto front = Starting(Calls([&](ui::Canvas& dc) { DrawEventWires(dc, grid, 1); }), "Polyline");
    ASSERT_EQ(front.size(), 2u);
    // Both ends lie at y 62, so the wire dips to 88 and comes back up; the box input below is
    // reached at y 122.
    EXPECT_EQ(front[0], QStringLiteral("Polyline(497,62 497,88 550,88 550,62)"));
    const auto box = Starting(Calls([&](ui::Canvas& dc) { DrawEventWires(dc, grid, 11); }), "Polyline");
    ASSERT_EQ(box.size(), 2u);
    // The point 497,115 stands twice, a segment of no length; the strings are compared whole, so
    // the drawing must keep emitting it.
    EXPECT_EQ(box[0], QStringLiteral("Polyline(545,62 545,115 497,115 497,115 497,122)"));
    EXPECT_EQ(box[1], QStringLiteral("Polyline(548,62 548,117 500,117 500,117 500,122)"));
    // The 24 steps of kBoxEventOrder make 12 pairs, 0 to 11, so 12 is the first index past them
    // and must draw nothing.
    EXPECT_TRUE(Starting(Calls([&](ui::Canvas& dc) { DrawEventWires(dc, grid, 12); }), "Polyline").empty());
}

// Both cables end at the same input, x 565 and 568; only the start moves, from 545 for the digital
// output to 675 for the second wire of the clock output.
TEST(Cables, ExtConvWiresFromTheDigitalOrTheClockOutput) {
    const panel::Grid grid(kArea);
    const auto digital = Starting(Calls([&](ui::Canvas& dc) { DrawExtConvWires(dc, grid, false); }), "Polyline");
    ASSERT_EQ(digital.size(), 2u);
    EXPECT_EQ(digital[0], QStringLiteral("Polyline(545,62 545,118 565,118 565,122)"));
    const auto clock = Starting(Calls([&](ui::Canvas& dc) { DrawExtConvWires(dc, grid, true); }), "Polyline");
    EXPECT_EQ(clock[1], QStringLiteral("Polyline(675,62 675,118 568,118 568,122)"));
}

std::vector<QString> Page(int page, int step, int32_t type, bool idanaHigh = false) {
    ui::LogFont font;
    font.height = -11;
    font.faceName = L"MS Shell Dlg";
    return Calls([&](ui::Canvas& dc) { DrawPage(dc, kArea, {page, step, type, idanaHigh}, font); });
}

// The page step is halved to find the sub-test. Page 4, step 8 on type 0 gives 4,
// kStdEventOrder[4] is 2 and kShownEvent[2] is 2, with an even sub-test for the high level; step
// 16 on type 7 reads kBoxEventOrder[16], which is event 1.
TEST(Pages, TextsStandAtTheirGridPoints) {
    EXPECT_TRUE(Has(Page(2, 0, 0), QStringLiteral("TextOut(30,160,Testing for shorts between connectors)")));
    EXPECT_TRUE(Has(Page(2, 3, 5), QStringLiteral("TextOut(30,160,Testing for spurious events)")));
    EXPECT_TRUE(Has(Page(3, 0, 0), QStringLiteral("TextOut(30,180,Connect BRI to Clock F2)")));
    EXPECT_TRUE(
        Has(Page(3, 2, 1),
            QStringLiteral("TextOut(30,180,1) Connect BRI to Clock F2.     2) Connect Clock OUT to Clock F0.)")));
    EXPECT_TRUE(
        Has(Page(3, 2, 4),
            QStringLiteral(
                "TextOut(30,180,Connect Digital Output 1 to Clock F and ADC input on the External Event test box)")));
    EXPECT_TRUE(Has(
        Page(3, 0, 2),
        QStringLiteral("TextOut(30,180,Connect Digital Output 0 to Clock F input on the External Event test box)")));
    EXPECT_TRUE(Has(Page(4, 3, 0), QStringLiteral("TextOut(30,160,Testing Event 0 input, low-going edge active.  )")));
    EXPECT_TRUE(Has(Page(4, 8, 0), QStringLiteral("TextOut(30,160,Testing Event 2 input, high level active.  )")));
    EXPECT_TRUE(
        Has(Page(4, 16, 7),
            QStringLiteral(
                "TextOut(30,180,Connect Digital Output 0 to Event input on the External Event test box EVT 1 )")));
    EXPECT_TRUE(Has(Page(4, 5, 8), QStringLiteral("TextOut(30,180,Connect Digital Output 0 to Trigger input )")));
    EXPECT_TRUE(Has(Page(6, 2, 0), QStringLiteral("TextOut(30,170,Disconnect EXT CONV from BRI)")));
    EXPECT_TRUE(
        Has(Page(6, 2, 3),
            QStringLiteral("TextOut(30,170,Connect Clock Output to \"ADC\" input on the External Event test box)")));
}

TEST(Pages, SwitchPackTextOnTheHighEventBoard) {
    // Step 3 is sub-test 1, input 1, whose shown number is 0 and whose entry in kSwitchPackSwitch
    // is 3.
    const auto calls = Page(4, 3, 0, true);
    const QString sw = QStringLiteral("Close switch 3  of switch pack on upper board.");
    auto it = std::find_if(calls.begin(), calls.end(), [&](const QString& c) { return c.contains(sw); });
    ASSERT_NE(it, calls.end()) << Dump(calls);
    // The switch text needs a line of its own, so the test line moves up from y 160 to 145.
    EXPECT_TRUE(it->startsWith(QStringLiteral("TextOut(30,165,"))) << it->toStdString();
    EXPECT_TRUE(Has(calls, QStringLiteral("TextOut(30,145,Testing Event 0 input, low-going edge active.  )")));
}

TEST(Pages, BoxOnlyOnTheEventBoxModels) {
    auto boxes = [](const std::vector<QString>& calls) {
        return std::count_if(calls.begin(), calls.end(), [](const QString& c) { return c.contains("EVT0"); });
    };
    EXPECT_EQ(boxes(Page(3, 0, 0)), 0);
    EXPECT_EQ(boxes(Page(3, 0, 6)), 1);
    // Step 12 is pair 6, still a Trigger pair; step 14 is pair 7, the first from the box.
    EXPECT_EQ(boxes(Page(4, 12, 6)), 0) << "the trigger steps need no box";
    EXPECT_EQ(boxes(Page(4, 14, 6)), 1);
    EXPECT_EQ(boxes(Page(2, 0, 6)), 0);
}

// Step n names kClockFOrder[n]: F2 at step 0 and F4 at step 4. Step 5 is past the five entries, so
// only the panel may be drawn.
TEST(Pages, FourMHzPageNamesTheNextInputAndNoneAfterTheLast) {
    EXPECT_TRUE(Has(Page(5, 0, 0), QStringLiteral("TextOut(30,160,Testing Clock F2 at 4MHz)")));
    EXPECT_TRUE(Has(Page(5, 4, 0),
                    QStringLiteral("TextOut(30,180,Connect Clock F4 to PH2 or 4MHz Test Point on Digital Board)")));
    // The panel fills its frame: a line drawn before it would be painted over.
    const auto calls = Page(5, 1, 0);
    const auto panel =
        std::find_if(calls.begin(), calls.end(), [](const QString& c) { return c.startsWith("Rectangle"); });
    const auto text =
        std::find_if(calls.begin(), calls.end(), [](const QString& c) { return c.startsWith("TextOut"); });
    ASSERT_NE(panel, calls.end()) << Dump(calls);
    EXPECT_LT(panel - calls.begin(), text - calls.begin()) << Dump(calls);
    const auto last = Page(5, 5, 0);
    // The page's own lines start at x 30 in the cases above, which tells them from the panel's
    // labels.
    EXPECT_TRUE(Starting(last, "TextOut(30,").empty()) << Dump(last);
    EXPECT_FALSE(Starting(last, "DrawText").empty()) << "the panel is still drawn";
}

}  // namespace
}  // namespace pulsix
