/*
 * Checks dialogs built from in-memory templates: how dialog units become pixels, how controls are
 * read and written by id, and how values pass between controls and members. The templates name the
 * loaded test font, so laid-out rectangles can be stated in exact pixels. The exchange tests use a
 * Dialog subclass whose single exchange routine fills the controls when the dialog is shown and
 * reads them back on OK, while a recording notifier catches the message boxes that a refused value
 * raises.
 */
#include "platform/ui/dialog.h"

#include "platform/ui/tests/test_fonts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace ui {
namespace {

// Edges are mapped, not sizes: x times the horizontal unit over 4, y times the vertical unit over
// 8, and the width and height are differences of rounded edges. In the first case the left edge is
// 18*7/4 = 31.5, so 32, the right edge is (18+361)*7/4 = 663.25, so 663, and the width is 631.
// Mapping 361 alone would give 631.75, so 632.
TEST(DialogUnitsTest, RectanglesScaleByTheBaseUnitsAndRoundHalfAway) {
    struct Case {
        BaseUnits units;
        int x, y, cx, cy;
        QRect expected;
    };
    const Case cases[] = {
        {{7, 13}, 18, 9, 361, 11, QRect(32, 15, 631, 18)}, {{7, 13}, 334, 185, 50, 14, QRect(585, 301, 87, 22)},
        {{7, 13}, 0, 0, 400, 202, QRect(0, 0, 700, 328)},  {{6, 13}, 18, 41, 361, 125, QRect(27, 67, 542, 203)},
        {{8, 16}, 4, 4, 302, 27, QRect(8, 8, 604, 54)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapDialogRect(c.units, c.x, c.y, c.cx, c.cy), c.expected) << c.x << "," << c.y;
    }
}

std::string SansFace() { return test::g_sans.toStdString(); }

// Positions and sizes are in dialog units. The string behind face belongs to the caller, which
// keeps it in a local declared before the dialog, so the pointer from c_str() stays valid for the
// dialog's whole life.
DialogTemplate PageTemplate(const std::string& face) {
    DialogTemplate t;
    t.caption = "Page";
    t.cx = 400;
    t.cy = 202;
    t.face = face.c_str();
    t.controls = {
        {1002, Kind::Static, "Title", 18, 9, 361, 11, kCentre},
        {1003, Kind::Static, "Intro", 18, 41, 361, 125},
        {1006, Kind::Button, "Zelk test", 334, 185, 50, 14},
        {1007, Kind::Button, "Change", 18, 185, 50, 14, kHidden},
    };
    return t;
}

TEST(DialogTemplateTest, LaidOutOnTheDialogFontsBaseUnits) {
    std::string face = SansFace();
    Dialog dialog(PageTemplate(face), nullptr);
    // DejaVu Sans at 8 points on a 96 dpi screen: 353 pixels for the 52 letters, 13 high.
    EXPECT_EQ(dialog.Units().cx, 7);
    EXPECT_EQ(dialog.Units().cy, 13);
    // 400*7/4 = 700 across and 202*13/8 = 328.25, so 328, down.
    EXPECT_EQ(dialog.size(), QSize(700, 328));
    EXPECT_EQ(dialog.Item(1002)->geometry(), QRect(32, 15, 631, 18));
    EXPECT_EQ(dialog.Item(1006)->geometry(), QRect(585, 301, 87, 22));
    // A hidden control is still laid out: left 18*7/4 = 31.5, so 32, and right 68*7/4 = 119, which
    // leaves 87.
    EXPECT_EQ(dialog.ItemRect(1007), QRect(32, 301, 87, 22));
    EXPECT_FALSE(dialog.IsShown(1007));
    EXPECT_EQ(dialog.windowTitle(), "Page");
}

// A group box's frame as drawn: its top line runs through the title's middle, so an edit
// placed 7 dialog units under the box's top (the ADC trim dialog's) lies inside the frame.
TEST(DialogTemplateTest, AGroupBoxFrameRunsThroughItsTitle) {
    std::string face = SansFace();
    DialogTemplate t;
    t.cx = 310;
    t.cy = 40;
    t.face = face.c_str();
    t.controls = {
        {100, Kind::GroupBox, "Values", 4, 4, 302, 27},
        {101, Kind::Edit, "", 230, 11, 70, 14},
    };
    Dialog dialog(t, nullptr);
    // At 7 by 13 units the box's top is 4*13/8 = 6.5, so 7, and the edit's is 11*13/8 = 17.875, so
    // 18. The frame's line has to fall between them.
    const QRect box = dialog.Item(100)->geometry(), edit = dialog.Item(101)->geometry();
    const QImage picture = dialog.grab().toImage();
    // The box starts at pixel 7 both ways, so this corner pixel lies outside it and shows plain
    // background.
    const QRgb background = picture.pixel(1, 1);
    // Down a column right of the edit and left of the frame's right side, and one under the title.
    auto firstLine = [&](int x) {
        for (int y = box.top(); y <= box.bottom(); ++y)
            if (picture.pixel(x, y) != background) return y;
        // No row differed from the background; -1 is above any row of the box.
        return -1;
    };
    // The box ends at pixel 535 and the edit at 524, so column 531 passes between them and meets
    // the frame without touching the edit.
    const int frameTop = firstLine(box.right() - 4);
    // Must stop the test here, because a -1 would satisfy the comparison with the edit's top that
    // follows.
    ASSERT_GE(frameTop, box.top()) << "no frame drawn";
    EXPECT_LT(frameTop, edit.top()) << "the frame's top line crosses the edit";
    const int titleTop = firstLine(box.left() + 2 * dialog.Units().cx);
    EXPECT_LT(titleTop, frameTop) << "the title sits on the frame's line";
}

// One control of each kind the control tests need. The radio buttons have consecutive ids, 107 to
// 109, because a group is addressed by its first and last id.
DialogTemplate SettingsTemplate(const std::string& face) {
    DialogTemplate t;
    t.caption = "Settings";
    t.cx = 200;
    t.cy = 120;
    t.face = face.c_str();
    t.controls = {
        {IDC_STATIC, Kind::Static, "&Offset", 7, 9, 40, 8},
        {175, Kind::Edit, "", 50, 7, 40, 12},
        {182, Kind::CheckBox, "&Dump", 7, 25, 80, 10},
        {174, Kind::ComboBox, "", 7, 40, 80, 100, kDropDownList | kSort},
        {171, Kind::ListBox, "", 100, 7, 90, 60, kVScroll},
        {107, Kind::RadioButton, "Byte", 7, 60, 50, 10, kGroup},
        {108, Kind::RadioButton, "Word", 7, 72, 50, 10},
        {109, Kind::RadioButton, "Long", 7, 84, 50, 10},
        {IDOK, Kind::Button, "OK", 90, 100, 50, 14, kDefault},
        {IDCANCEL, Kind::Button, "Cancel", 143, 100, 50, 14},
    };
    return t;
}

TEST(ControlsTest, TextIntegerAndCheckByControlId) {
    std::string face = SansFace();
    Dialog d(SettingsTemplate(face), nullptr);
    struct Case {
        const char* text;
        bool isSigned;
        bool ok;
        int64_t value;
    };
    // Blanks in front and behind are accepted, but trailing letters, an empty text and a minus
    // sign read as unsigned are refused with 0. 2147483648 is one more than a signed 32-bit
    // integer holds, while 4294967295 is the largest unsigned one, which is why the expected value
    // is 64 bits wide.
    const Case cases[] = {
        {"  12 ", true, true, 12},      {"-5", true, true, -5},
        {"-5", false, false, 0},        {"", true, false, 0},
        {"abc", true, false, 0},        {"12abc", true, false, 0},
        {"2147483648", true, false, 0}, {"4294967295", false, true, 4294967295},
    };
    for (const Case& c : cases) {
        d.SetText(175, c.text);
        // Starts as the opposite of the expected result, so a call that left the flag untouched
        // would fail.
        bool ok = !c.ok;
        EXPECT_EQ(d.Int(175, &ok, c.isSigned), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    d.SetInt(175, -4000);
    EXPECT_EQ(d.Text(175), "-4000");
    d.SetCheck(182, 1);
    EXPECT_EQ(d.Check(182), 1);
    d.Enable(182, false);
    EXPECT_FALSE(d.IsEnabled(182));
    d.CheckRadioButton(107, 109, 108);
    EXPECT_EQ(d.CheckedRadioButton(107, 109), 108);
    // Checking another button of the range has to clear 108, not just set 109.
    d.CheckRadioButton(107, 109, 109);
    EXPECT_EQ(d.Check(108), 0);
    EXPECT_EQ(d.CheckedRadioButton(107, 109), 109);
}

// AddString returns the index at which the entry landed, and in a sorted combo box later
// insertions shift earlier entries: "Ramp" goes in at 0 and moves to 1 when "constant" is put
// before it. Item data is set by index, so it is attached here after the last insertion.
TEST(ControlsTest, ComboAndListEntriesWithDataAndSortedInsertion) {
    std::string face = SansFace();
    Dialog d(SettingsTemplate(face), nullptr);
    EXPECT_EQ(d.AddString(174, "Ramp"), 0);
    EXPECT_EQ(d.AddString(174, "constant"), 0);  // sorted without case
    EXPECT_EQ(d.AddString(174, "Unconstrained"), 2);
    EXPECT_EQ(d.CurSel(174), -1);  // adding selects nothing
    d.SetItemData(174, 2, 77);
    d.SetCurSel(174, 2);
    EXPECT_EQ(d.ItemData(174, d.CurSel(174)), 77);
    EXPECT_EQ(d.FindStringExact(174, "RAMP"), 1);

    EXPECT_EQ(d.AddString(171, "b"), 0);
    EXPECT_EQ(d.AddString(171, "a"), 1);  // unsorted list: in order
    EXPECT_EQ(d.Count(171), 2);
    EXPECT_EQ(d.ItemText(171, 1), "a");
    // Later entries move down, so "a" goes from index 1 to 0.
    d.DeleteString(171, 0);
    EXPECT_EQ(d.ItemText(171, 0), "a");
    d.ResetContent(171);
    EXPECT_EQ(d.Count(171), 0);
    // The combo box is one line high whatever height its template gives the dropped list.
    EXPECT_LT(d.Item(174)->height(), d.ItemRect(171).height());
}

TEST(ControlsTest, SelectionNotifiesForTheUserOnly) {
    std::string face = SansFace();
    Dialog d(SettingsTemplate(face), nullptr);
    d.AddString(174, "a");
    d.AddString(174, "b");
    int changes = 0, clicks = 0, edits = 0;
    d.On(174, Notify::SelChange, [&] { ++changes; });
    d.On(182, Notify::Clicked, [&] { ++clicks; });
    d.On(175, Notify::Changed, [&] { ++edits; });
    // A selection made through the dialog is silent, so a program that relies on its SelChange
    // handler must run that work itself. Moving to 1 also makes the next step a real change, since
    // Qt signals nothing when the index stays the same.
    d.SetCurSel(174, 1);
    EXPECT_EQ(changes, 0);
    d.ItemAs<QComboBox>(174)->setCurrentIndex(0);  // what a user's choice does
    EXPECT_EQ(changes, 1);
    d.ItemAs<QAbstractButton>(182)->click();
    EXPECT_EQ(clicks, 1);
    d.SetText(175, "12");  // an edit tells of every change, its program's too
    EXPECT_EQ(edits, 1);
}

// Gives the exchange something to work on: the initial 3 and 1 are what the controls show first,
// and an accepted OK overwrites both members.
class RangeDialog : public Dialog {
public:
    explicit RangeDialog(const DialogTemplate& t) : Dialog(t, nullptr) {}
    int32_t offset = 3;
    int32_t dump = 1;

protected:
    // Runs in both directions, members to controls and back, so the order of the steps matters:
    // the range check follows the text it judges, and a refusal there stops the exchange before
    // the check box is reached.
    void DoDataExchange(DataExchange& dx) override {
        dx.Text(175, offset);
        dx.MinMaxInt(175, offset, 0, 15);
        dx.Check(182, dump);
    }
};

TEST(DataExchangeTest, OutOfRangeKeepsTheDialogOpenWithTheStandardMessage) {
    RecordingNotifier notifier;
    ScopedNotifier use(notifier);
    std::string face = SansFace();
    RangeDialog d(SettingsTemplate(face));
    d.show();  // OnInitDialog fills the controls
    EXPECT_EQ(d.Text(175), "3");
    EXPECT_EQ(d.Check(182), 1);

    d.SetText(175, "16");
    // Differs from the member's 1, so the member still being 1 afterwards shows that the check box
    // was not read.
    d.SetCheck(182, 0);
    QTest::mouseClick(d.ItemAs<QPushButton>(IDOK), Qt::LeftButton);
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Please enter an integer between 0 and 15.");
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.dump, 1);  // the exchange stopped at the refused value

    // Text that is no number is refused by the text step itself, hence a message without the
    // range.
    d.SetText(175, "x");
    QTest::mouseClick(d.ItemAs<QPushButton>(IDOK), Qt::LeftButton);
    EXPECT_EQ(notifier.boxes.back().text, "Please enter an integer.");

    // The upper bound is inclusive, so 15 passes, the check box is read this time and the dialog
    // closes.
    d.SetText(175, "15");
    QTest::mouseClick(d.ItemAs<QPushButton>(IDOK), Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), IDOK);
    EXPECT_EQ(d.offset, 15);
    EXPECT_EQ(d.dump, 0);
}

TEST(DataExchangeTest, CancelExchangesNothing) {
    std::string face = SansFace();
    RangeDialog d(SettingsTemplate(face));
    d.show();
    d.SetText(175, "9");
    // Escape ends the dialog with IDCANCEL without reading the controls, so the typed 9 is dropped
    // and the member keeps 3.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), IDCANCEL);
    EXPECT_EQ(d.offset, 3);
}

}  // namespace
}  // namespace ui
