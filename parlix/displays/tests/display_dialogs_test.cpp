// The display dialogs on the offscreen platform: clicks and typed values reach the caller's
// record on OK only, and a picture of each for a person to look at.
#include "parlix/displays/display_dialogs.h"

#include "parlix/displays/display_resources.h"
#include "parlix/displays/graphdraw.h"
#include "parlix/displays/tests/fake_link.h"
#include "parlix/displays/tests/gallery.h"
#include "parlix/displays/tests/word_window.h"
#include "platform/ui/docview.h"
#include "platform/ui/notifier.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

using namespace display_res;

namespace {

// Compares whole records byte by byte, so a change to a field that a test does not name is noticed
// too. It is used on a record and the copy taken of it before the dialog opened.
bool Same(const TGraphInfo& a, const TGraphInfo& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Supplies what the dialogs reach for outside themselves: a fake device link, and a notifier that
// records message boxes so that tests can read their text. Each object is declared before the one
// that puts it to use, so it also outlives it.
class DisplayDialogTest : public testing::Test {
protected:
    // Shows the dialog without a modal loop, so the test keeps control and reads result()
    // afterwards. The window has to be active, or focus changes and typed keys would not arrive.
    void Open(ui::Dialog& dialog) {
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    // Sends a real mouse click to the button, then runs pending events so that work the click
    // posted is done before the next check.
    static void Click(ui::Dialog& dialog, int id) {
        QTest::mouseClick(dialog.ItemAs<QAbstractButton>(id), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    FakeLink link;
    UsingLink use{&link};
    ui::RecordingNotifier notifier;
    ui::ScopedNotifier useNotifier{notifier};
};

TEST_F(DisplayDialogTest, GraphSignAndTypeConvertTheValueRangeAndCancelKeepsTheRecord) {
    // The arguments are the first and last address, then the top and bottom value.
    TGraphInfo gi = WordWindow(0, 1000, 1000, -1000);
    const TGraphInfo before = gi;
    CLoadGraphDlg dialog(&gi, nullptr);
    Open(dialog);
    EXPECT_EQ(dialog.Check(IDC_SIGNED), 1);
    EXPECT_EQ(dialog.CheckedRadioButton(IDC_BYTE_DATA, IDC_LONG_DATA), IDC_WORD_DATA);
    EXPECT_EQ(dialog.Text(IDC_START), "0");
    EXPECT_EQ(dialog.Text(IDC_END), "1000");

    Click(dialog, IDC_SIGNED);
    // Going from signed to unsigned adds 32768 to both limits: 1000 becomes 33768 and -1000
    // becomes 31768. Clicking again takes it off.
    EXPECT_EQ(dialog.Text(IDC_Y_MAX), "33768");
    EXPECT_EQ(dialog.Text(IDC_Y_MIN), "31768");
    Click(dialog, IDC_SIGNED);
    EXPECT_EQ(dialog.Text(IDC_Y_MAX), "1000");
    EXPECT_EQ(dialog.Text(IDC_Y_MIN), "-1000");
    Click(dialog, IDC_LONG_DATA);
    // The factor is the ratio of the two types' largest values, 2147483647 / 32767, about 65538,
    // and it applies to the negative limit as well.
    EXPECT_EQ(dialog.Text(IDC_Y_MAX), "65538000");
    EXPECT_EQ(dialog.Text(IDC_Y_MIN), "-65538000");

    Click(dialog, ui::IDCANCEL);
    EXPECT_EQ(dialog.result(), ui::IDCANCEL);
    // The conversions above happened in the edit fields only, so Cancel has nothing to undo in the
    // record.
    EXPECT_TRUE(Same(gi, before));
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(DisplayDialogTest, GraphOkWritesTheEditsAndOptionsBack) {
    TGraphInfo gi = WordWindow(0, 1000, 32767, -32768);
    CLoadGraphDlg dialog(&gi, nullptr);
    Open(dialog);
    Click(dialog, IDC_X_AXIS);
    // The type is changed before the new top is typed, because the change rescales what stands in
    // the value fields; a 5000 entered earlier would have been multiplied too.
    Click(dialog, IDC_LONG_DATA);
    dialog.ItemAs<QLineEdit>(IDC_START)->setText("200");
    dialog.ItemAs<QLineEdit>(IDC_Y_MAX)->setText("5000");
    Click(dialog, ui::IDOK);
    // On a refusal the text of the first message box is printed, which names the entry that was
    // not accepted.
    ASSERT_EQ(dialog.result(), ui::IDOK) << (notifier.boxes.empty() ? "" : notifier.boxes[0].text.toStdString());
    EXPECT_EQ(gi.eDispType, DISPTYPE_LONG);
    EXPECT_EQ(gi.bXAxis, 0);
    EXPECT_EQ(gi.lStAddr, 200);
    EXPECT_EQ(gi.lFnAddr, 1000);
    EXPECT_EQ(gi.dYTop, 5000);
    // Multiplying -32768 by 65538 would give -2147549184, below what a long can hold, so the
    // result stops at the type's minimum.
    EXPECT_EQ(gi.dYBot, -2147483648.0);  // the word range rescaled to the long one
}

TEST_F(DisplayDialogTest, GraphOkRefusesAnEntryOutsideItsRange) {
    TGraphInfo gi = WordWindow(0, 1000, 32767, -32768);
    const TGraphInfo before = gi;
    CLoadGraphDlg dialog(&gi, nullptr);
    Open(dialog);
    dialog.ItemAs<QLineEdit>(IDC_END)->setText("50000");
    Click(dialog, ui::IDOK);
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Allowed range is 0 to 40000");
    EXPECT_TRUE(dialog.isVisible());
    // Focus goes to the refused field, so the user can correct it at once, and nothing reaches the
    // record.
    EXPECT_TRUE(dialog.Item(IDC_END)->hasFocus());
    EXPECT_TRUE(Same(gi, before));
}

TEST_F(DisplayDialogTest, NumericTypeChangeKeepsTheElementCount) {
    TGraphInfo gi(DISPMODE_NUMERIC);
    CLoadNumDlg dialog(&gi, 16, nullptr);
    Open(dialog);
    EXPECT_EQ(dialog.CheckedRadioButton(IDC_HEXADECIMAL, IDC_DECIMAL), IDC_DECIMAL);
    EXPECT_EQ(dialog.Text(IDC_END), "1000");
    Click(dialog, IDC_LONG_DATA);
    // This field holds a width in addresses. A long takes two of them where a word takes one, so
    // the 1000 elements now need 2000.
    EXPECT_EQ(dialog.Text(IDC_END), "2000");
    Click(dialog, IDC_HEXADECIMAL);
    Click(dialog, ui::IDOK);
    ASSERT_EQ(dialog.result(), ui::IDOK);
    EXPECT_EQ(gi.eDispType, DISPTYPE_LONG);
    EXPECT_EQ(gi.lFnAddr, 2000);
    EXPECT_EQ(gi.bDecDisp, 0);
}

TEST_F(DisplayDialogTest, NumericWidthTakesEffectWhenItsEditIsLeft) {
    TGraphInfo gi(DISPMODE_NUMERIC);
    CLoadNumDlg dialog(&gi, 16, nullptr);
    Open(dialog);
    auto* width = dialog.ItemAs<QLineEdit>(IDC_END);
    width->setFocus();
    width->setText("320");
    // Setting the text alone does not apply the width; Tab moves the focus away, and leaving the
    // field does. The limit for the start checked below depends on it.
    QTest::keyClick(width, Qt::Key_Tab);
    QCoreApplication::processEvents();
    // The start may now go up to the end less one row.
    auto* start = dialog.ItemAs<QLineEdit>(IDC_START);
    start->setText("305");
    Click(dialog, ui::IDOK);
    ASSERT_EQ(notifier.boxes.size(), 1u);
    // One row is the 16 passed to the dialog, so the highest start is 320 - 16 = 304 and 305 is
    // just too much.
    EXPECT_EQ(notifier.boxes[0].text, "Allowed range is 0 to 304");
    start->setText("300");
    Click(dialog, ui::IDOK);
    EXPECT_EQ(dialog.result(), ui::IDOK);
    EXPECT_EQ(gi.lStAddr, 300);
    // The record keeps an end address, not a width: 300 + 320 = 620.
    EXPECT_EQ(gi.lFnAddr, 620);
}

TEST_F(DisplayDialogTest, XAxisRefusesANarrowWindowAndTakesAWidth) {
    TGraphInfo gi = WordWindow(100, 1000, 32767, -32768);
    CXAxisDlg dialog(&gi, nullptr);
    Open(dialog);
    auto* left = dialog.ItemAs<QComboBox>(IDC_LEFT);
    ASSERT_EQ(left->count(), 3);
    EXPECT_EQ(left->itemText(2), "998");  // sorted as texts
    EXPECT_EQ(left->currentText(), "100");
    EXPECT_EQ(dialog.Text(IDC_RIGHT), "1000");
    EXPECT_EQ(dialog.Text(IDC_WIDTH), "900");
    // The width is shown for information, 1000 - 100 = 900, and can be edited only once
    // IDC_BY_WIDTH is chosen.
    EXPECT_FALSE(dialog.IsEnabled(IDC_WIDTH));

    // From 100 to 101 is a width of 1, below the minimum of 4.
    dialog.SetText(IDC_RIGHT, "101");
    Click(dialog, ui::IDOK);
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Minimum display width is 4 ");
    EXPECT_EQ(notifier.boxes[0].caption, "Entry rejected - out of range");
    EXPECT_TRUE(dialog.isVisible());

    Click(dialog, IDC_BY_WIDTH);
    EXPECT_TRUE(dialog.IsEnabled(IDC_WIDTH));
    EXPECT_FALSE(dialog.IsEnabled(IDC_RIGHT));
    dialog.SetText(IDC_WIDTH, "300");
    Click(dialog, ui::IDOK);
    EXPECT_EQ(dialog.result(), ui::IDOK);
    EXPECT_EQ(gi.lStAddr, 100);
    // In width mode the right edge is worked out from the other two entries, 100 + 300, and the
    // disabled field with its 101 no longer counts.
    EXPECT_EQ(gi.lFnAddr, 400);
}

TEST_F(DisplayDialogTest, XAxisTakesWhatIsTypedAsTyped) {
    // "100" and "4" begin items of the list ("1000", "40000"): typed, they stay themselves.
    TGraphInfo gi = WordWindow(0, 1000, 32767, -32768);
    CXAxisDlg dialog(&gi, nullptr);
    Open(dialog);
    auto* right = dialog.ItemAs<QComboBox>(IDC_RIGHT);
    right->lineEdit()->selectAll();
    right->setFocus();
    // Real key clicks are needed here, since setting the text directly would bypass any completion
    // the combo box applies to typing.
    QTest::keyClicks(right->lineEdit(), "100");
    EXPECT_EQ(right->currentText(), "100");
    right->lineEdit()->selectAll();
    QTest::keyClicks(right->lineEdit(), "4");
    EXPECT_EQ(right->currentText(), "4");
    Click(dialog, ui::IDOK);
    EXPECT_EQ(dialog.result(), ui::IDOK);
    EXPECT_EQ(gi.lStAddr, 0);
    // A window from 0 to 4 has exactly the minimum width, so it is still accepted.
    EXPECT_EQ(gi.lFnAddr, 4);
}

TEST_F(DisplayDialogTest, XAxisShowAllTakesTheWholeMemory) {
    TGraphInfo gi = WordWindow(100, 1000, 32767, -32768);
    CXAxisDlg dialog(&gi, nullptr);
    Open(dialog);
    // This button closes the dialog with IDOK by itself; no further click on OK is needed for the
    // record to change.
    Click(dialog, IDC_SHOW_ALL);
    EXPECT_EQ(dialog.result(), ui::IDOK);
    EXPECT_EQ(gi.lStAddr, 0);
    EXPECT_EQ(gi.lFnAddr, 40000);
}

TEST_F(DisplayDialogTest, YAxisTakesTheDefaultRangeAndRefusesAnEmptyOne) {
    TGraphInfo gi;
    CGraphDrawer drawer(link);
    CYAxisDlg dialog(&gi, drawer, nullptr);
    Open(dialog);
    EXPECT_EQ(dialog.Text(IDC_TOP), "32767");
    EXPECT_EQ(dialog.Text(IDC_BOTTOM), "-32768");
    // Equal limits would leave a range of zero height, so the dialog refuses them and stays open
    // for new values.
    dialog.SetText(IDC_TOP, "10");
    dialog.SetText(IDC_BOTTOM, "10");
    Click(dialog, ui::IDOK);
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Top should be grater than bottom");
    dialog.SetText(IDC_TOP, "32767");
    dialog.SetText(IDC_BOTTOM, "-32768");
    Click(dialog, ui::IDOK);
    EXPECT_EQ(dialog.result(), ui::IDOK);
    EXPECT_EQ(gi.dYBot, -32768);
}

TEST_F(DisplayDialogTest, YAxisOptimiseFitsTheDataWithAMargin) {
    // The data is flat at 200 apart from one low and one high sample, so both extremes have to be
    // found inside the run and not at its ends.
    std::vector<int16_t> samples(500, 200);
    samples[10] = 100;
    samples[400] = 300;
    link.Store<int16_t>(0, samples);
    CGraphDrawer drawer(link);
    TGraphInfo gi;
    CYAxisDlg dialog(&gi, drawer, nullptr);
    Open(dialog);
    Click(dialog, IDC_OPTIMISE);
    EXPECT_EQ(dialog.result(), ui::IDOK);
    // The samples span 100 to 300, and 10 is left free on each side, a twentieth of that span.
    EXPECT_EQ(gi.dYBot, 90);
    EXPECT_EQ(gi.dYTop, 310);

    // A device that cannot be read leaves the dialog as it was.
    TGraphInfo other;
    // Reads are counted from the first one on the link, so this number makes the very next read
    // fail.
    link.failingRead = link.reads.size() + 1;
    CYAxisDlg failing(&other, drawer, nullptr);
    Open(failing);
    Click(failing, IDC_OPTIMISE);
    EXPECT_TRUE(failing.isVisible());
    EXPECT_EQ(other.dYTop, 32767);
}

TEST_F(DisplayDialogTest, ColoursAreEditedInPlaceAndCancelPutsThemBack) {
    DisplayColours colours = {ui::RGB(255, 0, 0), 0, ui::RGB(0, 0, 255), ui::RGB(255, 255, 255), ui::RGB(255, 255, 255),
                              ui::RGB(0, 255, 0)};
    CLoadColDlg dialog(colours, nullptr);
    std::vector<ui::COLORREF> offered;
    // Stands in for the colour picker, which would otherwise wait for a user. It notes the colour
    // it is offered and returns a fixed one.
    dialog.m_chooseColour = [&offered](ui::COLORREF initial, QWidget*) -> std::optional<ui::COLORREF> {
        offered.push_back(initial);
        return ui::RGB(12, 34, 56);
    };
    Open(dialog);
    QWidget* trace = dialog.Item(IDC_FIRST_SWATCH + COL_TRACE_BACK);
    QTest::mouseClick(trace, Qt::LeftButton);  // a single click does nothing
    EXPECT_TRUE(offered.empty());
    QTest::mouseDClick(trace, Qt::LeftButton);
    EXPECT_EQ(offered, (std::vector<ui::COLORREF>{0}));
    // The caller's array changes while the dialog is still open, unlike the records of the other
    // dialogs, so Cancel has to restore it.
    EXPECT_EQ(colours[COL_TRACE_BACK], ui::RGB(12, 34, 56));
    // A pixel of the swatch itself shows that it was repainted in the new colour.
    EXPECT_EQ(trace->grab().toImage().pixelColor(5, 5), QColor(12, 34, 56));

    Click(dialog, ui::IDCANCEL);
    EXPECT_EQ(colours[COL_TRACE_BACK], 0u);

    // The same steps ended with OK, to show that the new colour then stays in the array.
    CLoadColDlg again(colours, nullptr);
    again.m_chooseColour = [](ui::COLORREF, QWidget*) { return std::optional<ui::COLORREF>(ui::RGB(1, 2, 3)); };
    Open(again);
    QTest::mouseDClick(again.Item(IDC_FIRST_SWATCH + COL_AXES_TEXT), Qt::LeftButton);
    Click(again, ui::IDOK);
    EXPECT_EQ(colours[COL_AXES_TEXT], ui::RGB(1, 2, 3));
}

TEST_F(DisplayDialogTest, HelpGoesToTheFrame) {
    ui::SdiFrame frame;
    int helps = 0;
    frame.OnCommand(ID_HELP, [&helps] { ++helps; });
    TGraphInfo gi;
    // The frame is passed as the parent, which is how the command of the Help button gets to the
    // handler registered above.
    CLoadGraphDlg dialog(&gi, &frame);
    Open(dialog);
    Click(dialog, ID_HELP);
    EXPECT_EQ(helps, 1);
    EXPECT_TRUE(dialog.isVisible());
}

// ---- Gallery ---------------------------------------------------------------------------------

// An icon for the program, as the program sets one.
QIcon TestIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setBrush(QColor(40, 90, 160));
    p.drawRoundedRect(2, 2, 28, 28, 6, 6);
    p.setPen(Qt::white);
    p.drawPolyline(QPolygon({QPoint(6, 22), QPoint(12, 12), QPoint(18, 18), QPoint(26, 8)}));
    return QIcon(pixmap);
}

// Saves one picture per dialog and checks no values; settings are chosen to fill the fields, such
// as unsigned longs for the numeric dialog.
TEST_F(DisplayDialogTest, Gallery) {
    QApplication::setWindowIcon(TestIcon());
    DisplayColours colours = {ui::RGB(255, 0, 0), 0, ui::RGB(0, 0, 255), ui::RGB(255, 255, 255), ui::RGB(255, 255, 255),
                              ui::RGB(0, 255, 0)};
    CLoadColDlg col(colours, nullptr);
    SaveScreenshot(&col, "display_colours");
    TGraphInfo gi = WordWindow(0, 1000, 32767, -32768);
    CLoadGraphDlg graph(&gi, nullptr);
    SaveScreenshot(&graph, "display_graph_settings");
    TGraphInfo num(DISPMODE_NUMERIC);
    num.eDispType = DISPTYPE_LONG;
    num.bSigned = 0;
    CLoadNumDlg numeric(&num, 16, nullptr);
    SaveScreenshot(&numeric, "display_numeric_settings");
    CXAxisDlg x(&gi, nullptr);
    SaveScreenshot(&x, "display_x_axis");
    CGraphDrawer drawer(link);
    // A copy, so the window shared by the graph and X axis dialogs keeps its word range while this
    // one gets the full range of a long, the widest numbers the fields show here.
    TGraphInfo longs = gi;
    longs.eDispType = DISPTYPE_LONG;
    longs.dYTop = 2147483647;
    longs.dYBot = -2147483647.0 - 1;
    CYAxisDlg y(&longs, drawer, nullptr);
    SaveScreenshot(&y, "display_y_axis");
    // The icon belongs to the whole application, so it is cleared again for tests that run later
    // in the same process.
    QApplication::setWindowIcon(QIcon());
}

}  // namespace
