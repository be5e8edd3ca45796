// The windows, offscreen: the frame's menus and accelerators against the program's tables, the
// test bar's controls and rules, a run on a machine of the test's own, the log view, the
// settings dialog's refusals, and the small commands.
#include "probe/frame.h"
#include "probe/app.h"
#include "probe/dialogs.h"
#include "probe/resources.h"
#include "probe/tests/file_dialog_answer.h"

#include "machine/boot/machine_boot.h"
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"
#include "platform/ui/help.h"
#include "platform/ui/notifier.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace probe;

namespace {

namespace fs = std::filesystem;

// Drives the program's main window, test bar, log view and settings dialog through their own
// commands and widgets, and compares what they show and store with literal expected values. The
// fixture gives a test its own state folder and a recorder that stands in for message boxes, while
// the window is built only on the first call of Frame(). A test that needs devices therefore calls
// Boot first, and one that expects a question queues its answer before running the command. Runs
// advance on a timer, so tests start them through the command router and then let the event loop
// turn until the runner is idle.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/zelk-probe-frame-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        // Set before a test can build the frame, so that whatever the program keeps goes into this
        // test's folder.
        setenv("ZELK_STATE_DIR", folder, 1);
    }
    void TearDown() override {
        // The order matters: the frame goes first, while the kernel and clock its runner uses
        // still exist, and the folder goes last, when nothing is left that could write to it.
        m_frame.reset();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        fs::remove_all(m_dir);
    }
    void Boot(const std::string& devices) {
        // The caller gives only the device elements; the machine element is put around them here.
        // The boot is done directly, before a run opens a device.
        zmachine::BootMachine(zsim::parseMachine("<machine>\n  " + devices + "\n</machine>\n", "probe frame test"));
    }
    CProbeFrame& Frame() {
        // Built on first use, so a test can boot a machine or set environment variables before the
        // window exists. Later calls return the same frame until TearDown drops it.
        if (!m_frame) m_frame = std::make_unique<CProbeFrame>();
        return *m_frame;
    }
    CProbeDlgBar& Bar() { return *Frame().TestBar(); }
    // Asks the router for the command's state instead of reading a menu action, so the answer does
    // not depend on a menu having been opened.
    bool Enabled(int id) { return Frame().Router().Query(id).Enabled(); }

    fs::path m_dir;
    ui::RecordingNotifier m_notifier;
    // Declared after m_notifier because it is built on it: members are constructed in order and
    // destroyed in reverse, so the recorder outlives the scope that installs it.
    ui::ScopedNotifier m_scoped{m_notifier};
    std::unique_ptr<CProbeFrame> m_frame;
};

// ---- Menus and accelerators --------------------------------------------------------------------

using Entries = std::vector<std::pair<int, QString>>;

// The numbers are written out and not taken from the resource constants, so a changed constant
// shows up as a failure. A pair of 0 and an empty text stands for a separator.
TEST_F(FrameTest, MenusHoldTheProgramsItemsInOrder) {
    const std::vector<std::pair<QString, Entries>> expected = {
        {"&File",
         {{32786, "Zelk &Info..."},
          {32791, "Update &Flash from File..."},
          {32792, "&Save Flash Slot to File..."},
          {32805, "&Clear Flash Slot..."},
          {32802, "Zelk Options..."},
          {0, ""},
          {57604, "Save &As..."},
          {57612, "Send &Mail..."},
          {0, ""},
          {57607, "&Print...\tCtrl+P"},
          {57609, "Print Pre&view"},
          {57606, "P&rint Setup..."},
          {0, ""},
          {57665, "E&xit"}}},
        {"Edit",
         {{57643, "&Undo"},
          {57635, "Cu&t"},
          {57634, "&Copy"},
          {57637, "&Paste"},
          {57632, "Clea&r"},
          {57642, "Select A&ll"},
          {0, ""},
          {32787, "Cle&ar All"}}},
        {"&View", {{32778, "Font..."}, {0, ""}, {59393, "&Status Bar"}, {32807, "Show &Date and Time"}}},
        {"Tests",
         {{32798, "All &On"},
          {32799, "All O&ff"},
          {0, ""},
          {32768, "&Run Once"},
          {32769, "Run &Continuous"},
          {32777, "&Stop Tests"},
          {0, ""},
          {32790, "&Settings"}}},
        {"&Help", {{57666, "&Index"}, {32801, "View web site..."}, {57664, "&About ZelkProbe..."}}},
    };
    QList<QAction*> tops = Frame().menuBar()->actions();
    // The loop indexes the menus by the expected table, so a different count has to end the test
    // here.
    ASSERT_EQ(tops.size(), static_cast<qsizetype>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(tops[i]->text(), expected[i].first);
        ASSERT_NE(tops[i]->menu(), nullptr);
        Entries entries;
        // Separators are given an empty text by hand, and CommandIdOf must yield 0 for them.
        // Comparing the whole list then catches a missing, extra or moved item as well as a
        // renamed one.
        for (QAction* a : tops[i]->menu()->actions())
            entries.emplace_back(ui::CommandIdOf(a), a->isSeparator() ? QString() : a->text());
        EXPECT_EQ(entries, expected[i].second) << expected[i].first.toStdString();
    }
    // The program's own commands prompt in the status bar.
    QAction* runOnce = ui::FindCommand(tops[3]->menu(), 32768);
    EXPECT_EQ(runOnce->statusTip(), "Runs all of the selected tests just once");
}

// Checks two things for each key: its place in the accelerator table and that the window really
// has it as a shortcut. One command may have several keys, as 57643 has both Ctrl+Z and
// Alt+Backspace.
TEST_F(FrameTest, AcceleratorsAreTheProgramsKeys) {
    const std::vector<std::pair<const char*, int>> expected = {
        {"Ctrl+N", 57600}, {"Ctrl+O", 57601},        {"Ctrl+S", 57603},   {"Ctrl+P", 57607},
        {"Ctrl+Z", 57643}, {"Alt+Backspace", 57643}, {"Ctrl+X", 57635},   {"Shift+Del", 57635},
        {"Ctrl+C", 57634}, {"Ctrl+Ins", 57634},      {"Ctrl+V", 57637},   {"Shift+Ins", 57637},
        {"F6", 57680},     {"Shift+F6", 57681},      {"Shift+F1", 57669}, {"F1", 57670}};
    ASSERT_EQ(accelerators.size(), expected.size());
    QList<QKeySequence> shortcuts;
    // shortcuts() is used and not shortcut(), which would give only the first key of an action
    // that has two.
    for (QAction* a : Frame().actions()) shortcuts += a->shortcuts();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_STREQ(accelerators[i].keys, expected[i].first);
        EXPECT_EQ(accelerators[i].id, expected[i].second) << expected[i].first;
        EXPECT_TRUE(shortcuts.contains(QKeySequence(QString::fromUtf8(expected[i].first))))
            << expected[i].first << " is a key of the window";
    }
}

TEST_F(FrameTest, AnAcceleratorRunsItsCommandOverTheLog) {
    // Shortcuts are matched against the active window and its focus widget, so the frame must be
    // exposed and the view focused before keys are sent.
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    Frame().View()->setFocus();
    Frame().Doc()->AddLine(L"Pass     0: a line");
    Frame().View()->selectAll();
    QTest::keyClick(Frame().View(), Qt::Key_Insert, Qt::ControlModifier);  // copy
    // Moving the cursor drops the selection. Without it the paste would replace the selected line
    // with itself and the log would hold one line, not two.
    Frame().View()->moveCursor(QTextCursor::End);
    QTest::keyClick(Frame().View(), Qt::Key_Insert, Qt::ShiftModifier);  // paste
    EXPECT_EQ(Frame().View()->RawText(), "Pass     0: a line\r\nPass     0: a line\r\n");
}

// ---- The test bar --------------------------------------------------------------------------------

TEST_F(FrameTest, TheTestBarStartsWithOpenDmaAndCloseOnAndNothingCounted) {
    for (int state = 0; state < kTestStates; ++state) {
        // The comparisons bind tighter than the conditional, so this reads as 1 for states 0, 6
        // and 9 and 0 for the others. Of these three, 0 and 9 are also disabled, while 6 can be
        // unticked by the user.
        EXPECT_EQ(Bar().Check(kTestRows[state].box), state == 0 || state == 6 || state == 9 ? 1 : 0) << state;
        EXPECT_EQ(Bar().IsEnabled(kTestRows[state].box), state != 0 && state != 9) << state;
        EXPECT_EQ(Bar().Text(kTestRows[state].label), "");
        EXPECT_EQ(Bar().Text(kTestRows[state].count), "");
    }
    EXPECT_EQ(Bar().Text(142), "Open Zelk");
    EXPECT_EQ(Bar().Text(138), "Close Zelk");
    QStringList devices;
    for (int i = 0; i < Bar().Count(IDC_DEVICE_LIST); ++i) devices << Bar().ItemText(IDC_DEVICE_LIST, i);
    EXPECT_EQ(devices, QStringList({"First free", "Number 1", "Number 2", "Number 3", "Number 4", "Number 5",
                                    "Number 6", "Number 7", "Number 8"}));
    EXPECT_EQ(Bar().CurSel(IDC_DEVICE_LIST), 0);
    EXPECT_EQ(Frame().PaneText(1), "Passes 0");
    EXPECT_EQ(Frame().PaneText(2), "Errors 0");
    // -1 stands for no marker, both here and as an argument of SetMarker.
    EXPECT_EQ(Bar().MarkerId(), -1);
    // The bar's buttons carry the same ids as the menu commands, so one id reaches the command
    // from either place.
    for (int button : {32768, 32769, 32777, 32798, 32799, 57666})
        EXPECT_NE(Bar().ItemAs<QAbstractButton>(button), nullptr) << button;
}

TEST_F(FrameTest, BoxesAllOnAndAllOffNeverChangeOpenAndClose) {
    // State 1 starts unticked and state 6 starts ticked, so one click on each covers both
    // directions from the box to the frame's IsEnabled.
    Bar().ItemAs<QCheckBox>(134)->click();
    EXPECT_TRUE(Frame().IsEnabled(1));
    Bar().ItemAs<QCheckBox>(109)->click();
    EXPECT_FALSE(Frame().IsEnabled(6));
    // A click that reached Open would be undone at once.
    Bar().ItemAs<QCheckBox>(131)->setEnabled(true);
    // click() does nothing on a disabled button, which is why the box was enabled just before. The
    // click then really toggles it, and the tick has to be back when click() returns.
    Bar().ItemAs<QCheckBox>(131)->click();
    EXPECT_EQ(Bar().Check(131), 1);
    EXPECT_TRUE(Frame().IsEnabled(0));

    // All Off leaves states 0 and 9 ticked; All On, run from there, must tick all the states and
    // bring the frame's own flags along with the boxes.
    ASSERT_TRUE(Frame().Router().Execute(ID_ALL_OFF));
    for (int state = 0; state < kTestStates; ++state)
        EXPECT_EQ(Bar().Check(kTestRows[state].box), state == 0 || state == 9) << state;
    ASSERT_TRUE(Frame().Router().Execute(ID_ALL_ON));
    for (int state = 0; state < kTestStates; ++state) {
        EXPECT_EQ(Bar().Check(kTestRows[state].box), 1) << state;
        EXPECT_TRUE(Frame().IsEnabled(state));
    }
    // Index 0 is "First free", so the list index is also the device number: index 3 is "Number 3"
    // and is stored as 3.
    Bar().ItemAs<QComboBox>(IDC_DEVICE_LIST)->setCurrentIndex(3);
    EXPECT_EQ(Frame().Settings().nDevice, 3);
}

TEST_F(FrameTest, TheMarkerSitsLeftOfItsBox) {
    // The marker ends 2 pixels before the box: 40 - 15 - 2 = 23. It is centred vertically with an
    // odd pixel rounded downwards on the screen: a height of 19 leaves 4, so 10 + 2 = 12, and a
    // height of 16 leaves 1, so 10 + 1 = 11.
    EXPECT_EQ(MarkerRect(QRect(40, 10, 60, 19), QSize(15, 15)), QRect(23, 12, 15, 15));
    EXPECT_EQ(MarkerRect(QRect(40, 10, 60, 16), QSize(15, 15)), QRect(23, 11, 15, 15));
    Bar().SetMarker(134);
    EXPECT_EQ(Bar().MarkerId(), 134);
    QRect marker = Bar().MarkerRectOf(134);
    // QRect::right() is the last column inside the rectangle, hence the + 1. With the figures
    // above, 23 + 15 - 1 is 37, and 37 + 1 equals 40 - 2.
    EXPECT_EQ(marker.right() + 1, Bar().Item(134)->geometry().left() - 2);
    EXPECT_GE(marker.left(), 0) << "the bar leaves room for it";
    Bar().SetMarker(-1);
    EXPECT_EQ(Bar().MarkerId(), -1);
}

// Seven-digit counts fit their fields, and the marker, wherever it points, covers no label or
// count: on the bar's picture, the marker changes only pixels inside its own rectangle, and
// none where a count or a label is drawn.
TEST_F(FrameTest, SevenDigitCountsFitAndTheMarkerCoversNoCount) {
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    // Every row is filled before anything is measured or drawn, so the plain picture and the
    // marked ones hold the same text and can differ only by the marker.
    for (const TestRow& row : kTestRows) {
        Bar().SetText(row.label, "Errors");
        Bar().SetText(row.count, "8888888");
    }
    std::vector<QRect> texts;
    for (const TestRow& row : kTestRows) {
        for (int id : {row.label, row.count}) {
            auto* label = Bar().ItemAs<QLabel>(id);
            ASSERT_NE(label, nullptr);
            // Compares the drawn width of the text with the label's inner width, since a QLabel
            // cuts off text that is too wide without reporting it.
            const int wide = label->fontMetrics().horizontalAdvance(label->text());
            EXPECT_LE(wide, label->contentsRect().width()) << id << " holds " << label->text().toStdString();
            texts.push_back(label->geometry());
        }
    }
    // Taken while no marker is set; it is the reference for all the rows below.
    const QImage bare = Bar().grab().toImage();
    for (const TestRow& row : kTestRows) {
        SCOPED_TRACE(row.box);
        const QRect marker = Bar().MarkerRectOf(row.box);
        for (const QRect& text : texts) EXPECT_FALSE(marker.intersects(text)) << "a count or a label under the marker";
        Bar().SetMarker(row.box);
        const QImage marked = Bar().grab().toImage();
        // Cleared before the checks, so the next row's picture is compared with the same bare bar
        // and never shows two markers.
        Bar().SetMarker(-1);
        ASSERT_EQ(marked.size(), bare.size());
        int changed = 0;
        for (int y = 0; y < bare.height(); ++y) {
            for (int x = 0; x < bare.width(); ++x) {
                // Image pixels are used as bar coordinates here, which holds at a device pixel
                // ratio of 1.
                if (bare.pixel(x, y) == marked.pixel(x, y)) continue;
                ++changed;
                ASSERT_TRUE(marker.contains(x, y)) << "the marker drew at " << x << "," << y;
            }
        }
        // Without a lower bound, a marker that drew nothing at all would pass the test.
        EXPECT_GT(changed, 10) << "the tick is drawn";
    }
}

// Runs the tests once, as the timer ticks, and waits for the run's end.
bool RunOnceAndWait(CProbeFrame& frame) {
    if (!frame.Router().Execute(ID_RUN_ONCE)) return false;
    // qWaitFor keeps the event loop turning, which the runner's timer needs, and gives up after 60
    // seconds. False thus means either that the command was not run or that the run did not end in
    // time.
    return QTest::qWaitFor([&] { return !frame.Runner().IsRunning(); }, 60000);
}

// No device is chosen, so "First free" has to find the one device, which is number 2. ZkTypeOfZelk
// counts from zero, so that device is index 1 in the check after the run.
TEST_F(FrameTest, RunOnceRunsTheTickedTestsOnTheTimerAndEnds) {
    Boot(R"(<device number="2" connection="usb-high" model="BRAVA3A"/>)");
    Bar().ItemAs<QCheckBox>(106)->click();  // Char send
    Bar().ItemAs<QCheckBox>(108)->click();  // Bad data
    ASSERT_TRUE(Frame().Router().Execute(ID_RUN_ONCE));
    // Execute returns with the run only started. No events are processed before the wait below, so
    // the checks up to it see a run in progress every time.
    EXPECT_TRUE(Frame().Runner().IsRunning());
    EXPECT_TRUE(Enabled(ID_STOP_TESTS));
    for (int id : {ID_RUN_ONCE, ID_RUN_CONTINUOUS, ID_CLEAR_ALL, ID_SETTINGS, ID_ZELK_INFO, ID_UPDATE_FLASH,
                   ID_SAVE_FLASH, ID_CLEAR_FLASH, ID_ZELK_OPTIONS})
        EXPECT_FALSE(Enabled(id)) << id << " waits for the run's end";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Frame().Runner().IsRunning(); }, 60000));
    // Only failures are expected to write to the log, so a clean pass leaves it empty and shows
    // only in the Passes pane.
    EXPECT_EQ(Frame().View()->RawText(), "");
    EXPECT_EQ(Frame().PaneText(1), "Passes 1");
    EXPECT_EQ(Frame().PaneText(2), "Errors 0");
    EXPECT_EQ(ZkTypeOfZelk(1), ZK_TYPE_NONE) << "closed again";
    EXPECT_EQ(Bar().MarkerId(), -1);
    EXPECT_FALSE(Enabled(ID_STOP_TESTS)) << "no run is left active";
    EXPECT_TRUE(Enabled(ID_RUN_ONCE));
}

TEST_F(FrameTest, StopEndsAContinuousRunAndClosingStopsOne) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    Bar().ItemAs<QCheckBox>(102)->click();  // Good data
    ASSERT_TRUE(Frame().Router().Execute(ID_RUN_CONTINUOUS));
    // The pane reads like "Passes 2"; section 1 after the space is the number, and toInt gives 0
    // for anything that is not one. Reaching 2 shows that the run repeats by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Frame().PaneText(1).section(u' ', 1).toInt() >= 2; }, 60000));
    ASSERT_TRUE(Frame().Router().Execute(ID_STOP_TESTS));
    // The stop command does not have to end the run before it returns, so the idle runner is
    // waited for before the device is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Frame().Runner().IsRunning(); }, 60000));
    EXPECT_EQ(ZkTypeOfZelk(0), ZK_TYPE_NONE) << "Stop closed the device";
    EXPECT_EQ(Frame().View()->RawText(), "");

    ASSERT_TRUE(Frame().Router().Execute(ID_RUN_CONTINUOUS));
    // A second run after a stop also shows that the runner can be started again, and it leaves a
    // run active for the close that follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Frame().PaneText(1).section(u' ', 1).toInt() >= 3; }, 60000));
    Frame().show();
    // The run stops before the windows go: the close waits for it, then goes through.
    Frame().close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Frame().isVisible(); }, 60000));
    EXPECT_FALSE(Frame().Runner().IsRunning());
    EXPECT_EQ(ZkTypeOfZelk(0), ZK_TYPE_NONE);
}

// A machine description the kernel refuses fails every open with "no driver"; the reason the
// boot gave on standard error shows under the first failure only.
TEST_F(FrameTest, ARefusedMachineSaysWhyOnceInTheLog) {
    const fs::path machine = m_dir / "refused.xml";
    std::ofstream(machine)
        << "<machine>\n  <device number=\"1\" connection=\"usb-high\" model=\"Brava9\"/>\n</machine>\n";
    // Boot is not called in this test: the variable names the machine file for the kernel to find,
    // so it must be set before the first open.
    setenv("ZELK_MACHINE", machine.c_str(), 1);
    // With time stamps off, the log lines can be compared by their exact beginnings and with each
    // other.
    Frame().Tester().m_bShowTime = false;
    // The result is kept and not asserted at once, so that the variable is removed even when a run
    // fails; otherwise it would stay set for the tests that follow in this process.
    const bool ranTwice = RunOnceAndWait(Frame()) && RunOnceAndWait(Frame());
    unsetenv("ZELK_MACHINE");
    ASSERT_TRUE(ranTwice);
    const QString text = Frame().View()->RawText();
    const QStringList lines = text.split("\r\n");
    // Three lines that each end in a line break split into four pieces, the last one empty:
    // failure, reason, failure, nothing.
    ASSERT_EQ(lines.size(), 4) << text.toStdString();
    const QString failure = lines[0];
    EXPECT_TRUE(failure.startsWith("Pass     0: Failure opening Zelk, ") && failure.endsWith(" (code -581) "))
        << failure.toStdString();
    EXPECT_TRUE(
        lines[1].startsWith("  " + QString::fromStdString(machine.string()) + ": line 2: <device>: unknown model"))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], failure) << "the second run's failure, without the reason";
    EXPECT_EQ(lines[3], "");
}

TEST_F(FrameTest, AFailedOpenIsCountedAgainstOpen) {
    // Here the machine itself is accepted and the device exists, but its fault makes the open
    // fail. Unlike a refused machine, it logs no reason line under the failure.
    Boot(R"(<device number="1" connection="isa" model="STD"><fault name="switched-off"/></device>)");
    Frame().Tester().m_bShowTime = false;
    ASSERT_TRUE(RunOnceAndWait(Frame()));
    ASSERT_TRUE(RunOnceAndWait(Frame()));
    EXPECT_EQ(Frame().View()->RawText(),
              "Pass     0: Failure opening Zelk, Zelk connected but switched off (code -500) \r\n"
              "Pass     0: Failure opening Zelk, Zelk connected but switched off (code -500) \r\n");
    // The label of the Open row is blank until there is something to count, and the count adds up
    // over both runs.
    EXPECT_EQ(Bar().Text(132), "Errors");
    EXPECT_EQ(Bar().Text(133), "2");
    EXPECT_EQ(Frame().PaneText(1), "Passes 0") << "a failed open ends the pass uncounted";
    EXPECT_EQ(Frame().PaneText(2), "Errors 2");

    // One command has to reset three places: the log text, the row's label and count, and the
    // error total in the status bar.
    ASSERT_TRUE(Frame().Router().Execute(ID_CLEAR_ALL));
    EXPECT_EQ(Frame().View()->RawText(), "");
    EXPECT_EQ(Bar().Text(132), "");
    EXPECT_EQ(Bar().Text(133), "");
    EXPECT_EQ(Frame().PaneText(2), "Errors 0");
    EXPECT_FALSE(Enabled(ID_FILE_SAVE_AS)) << "an emptied log is not modified";
}

// ---- The log --------------------------------------------------------------------------------------

TEST_F(FrameTest, TheViewTrimsAsTheStringLogDoes) {
    // The same lines go to the real view and to a plain string model driven by ProbeLog, and the
    // two must end up identical, including where old text was cut off.
    StringLogEdit model;
    ProbeLog reference(&model);
    for (int i = 0; i < 700; ++i) {
        // The tail grows from 0 to 36 characters and starts over, so lines differ in length and a
        // cut is not always at the same distance from a line's start. The 700 lines come to about
        // 20,800 characters with their line ends.
        std::wstring line = L"Pass " + std::to_wstring(i) + L": " + std::wstring(i % 37, L'x');
        Frame().Doc()->AddLine(line);
        reference.AddLine(line);
    }
    Frame().Doc()->AddLine(L"half ", false);
    reference.AddLine(L"half ", false);
    EXPECT_EQ(Frame().View()->RawText().toStdWString(), model.Text());
    EXPECT_EQ(Frame().View()->Length(), model.Length());
    EXPECT_FALSE(Frame().Doc()->IsModified()) << "the document never holds the log as unsaved";
    EXPECT_FALSE(Frame().View()->document()->isUndoAvailable()) << "program writes leave no undo steps";
    EXPECT_EQ(Frame().View()->LogFontInUse(), ui::PointFont(100, L"Courier New", Frame().View()->logicalDpiY()));
    // The requested font may be missing on the test machine. QFontInfo describes the font actually
    // matched, so a fixed-width substitute is accepted too.
    EXPECT_TRUE(Frame().View()->font().fixedPitch() || QFontInfo(Frame().View()->font()).fixedPitch());
}

// These two commands do not follow Doc()->IsModified(), which stays false after AddLine. They turn
// on when a line is added and stay on after a save, whereas the question asked by New does go away
// after a save.
TEST_F(FrameTest, SaveAsFollowsTheModifyFlagAndStaysOnAfterASave) {
    EXPECT_FALSE(Enabled(ID_FILE_SAVE_AS));
    EXPECT_FALSE(Enabled(ID_FILE_SEND_MAIL));
    Frame().Doc()->AddLine(L"Pass     1: one");
    Frame().Doc()->AddLine(L"two");
    EXPECT_TRUE(Enabled(ID_FILE_SAVE_AS));
    EXPECT_TRUE(Enabled(ID_FILE_SEND_MAIL));
    const QString path = QString::fromStdString((m_dir / "run.txt").string());
    ASSERT_TRUE(Frame().Doc()->Serialize(path));
    EXPECT_TRUE(Enabled(ID_FILE_SAVE_AS));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is opened without text translation, so this compares the stored bytes: each line
    // must end in a carriage return and a line feed on this platform too.
    EXPECT_EQ(file.readAll(), QByteArray("Pass     1: one\r\ntwo\r\n"));
    EXPECT_EQ(Frame().Doc()->Title(), "run.txt");
}

// Answers the next open dialog with `path`, and counts the dialogs it answered.
class OpenDialogAnswer {
public:
    explicit OpenDialogAnswer(QString path) : m_path(std::move(path)) {
        // The command that opens the dialog blocks in the dialog's own event loop, so the answer
        // has to come from a timer that fires inside it. The timer is a member, so the connection
        // ends with this object and its captured pointer cannot outlive it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                files != nullptr && files != m_last) {
                // The timer ticks every 10 milliseconds, and the same dialog may still be up on
                // the next tick. Noting it before it is answered keeps it from being counted or
                // answered twice.
                m_last = files;
                ++shown;
                probe_test::AcceptWith(files, m_path);
            }
        });
        m_timer.start(10);
    }
    // Public so that a test can check that a dialog was shown, or that none was.
    int shown = 0;

private:
    QString m_path;
    QTimer m_timer;
    QPointer<QFileDialog> m_last;  // null once it is gone, so a new dialog at its address counts
};

TEST_F(FrameTest, OpeningASavedLogShowsItsTextAndASaveKeepsIt) {
    const QString path = QString::fromStdString((m_dir / "kept.txt").string());
    const QByteArray text = "Pass     3: Failure opening Zelk, Zelk not connected (code -501) \r\nsecond line\r\n";
    {
        // The inner block closes the file, which writes out its buffer, before the program opens
        // it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Must exist before the command runs, since Execute does not return until the file dialog is
    // closed.
    OpenDialogAnswer answer(path);
    ASSERT_TRUE(Frame().Router().Execute(ID_FILE_OPEN));
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(Frame().View()->RawText().toUtf8(), text);
    EXPECT_EQ(Frame().windowTitle(), "kept.txt - " + CProbeFrame::MainTitle());
    EXPECT_FALSE(Enabled(ID_FILE_SAVE_AS)) << "an opened log is not modified";
    // The path comes from the open, so Save writes there. Comparing the bytes afterwards shows
    // that line ends and the trailing space survive the round trip.
    ASSERT_TRUE(Frame().Router().Execute(ID_FILE_SAVE));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text) << "saving what was opened gives the file back";
    EXPECT_TRUE(m_notifier.boxes.empty());
}

TEST_F(FrameTest, AFileThatIsNotTextIsRefusedAndTheLogStays) {
    const QString path = QString::fromStdString((m_dir / "image.txt").string());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is given because the data holds zero bytes, at which a plain string would
        // end. The literal is split after the first byte because the E that follows is a hex digit
        // and would be read as part of the escape.
        file.write(
            QByteArray("\x7f"
                       "ELF\x02\x01\x00\x00\xff\xfe",
                       10));
    }
    Frame().Doc()->AddLine(L"Pass     0: kept");
    const QString before = Frame().View()->RawText();
    OpenDialogAnswer answer(path);
    // The added line makes the log a changed one, so the first box is the question about saving
    // and the refusal of the file is the second.
    m_notifier.Answer(ui::IDNO);  // the log need not be saved
    ASSERT_TRUE(Frame().Router().Execute(ID_FILE_OPEN));
    ASSERT_EQ(m_notifier.boxes.size(), 2u);
    EXPECT_TRUE(m_notifier.boxes[1].text.startsWith("Unable to open " + path))
        << m_notifier.boxes[1].text.toStdString();
    // The user has already agreed to lose the log, yet it must stay, so the file has to be judged
    // before the old text is cleared.
    EXPECT_EQ(Frame().View()->RawText(), before);
    EXPECT_EQ(Frame().windowTitle(), CProbeFrame::MainTitle()) << "the log stays untitled";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), 10);
}

// New and Open offer a changed log for saving: Cancel keeps it, No lets it go, Yes saves it
// first; a log saved since, or an empty one, goes without a question.
TEST_F(FrameTest, NewAndOpenAskBeforeAChangedLogGoes) {
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    Frame().View()->setFocus();
    QTest::keyClicks(Frame().View(), "typed by the user");
    m_notifier.Answer(ui::IDCANCEL);
    ASSERT_TRUE(Frame().Router().Execute(ID_FILE_NEW));
    ASSERT_EQ(m_notifier.boxes.size(), 1u);
    EXPECT_EQ(m_notifier.boxes[0].text, "Save changes to Untitled?");
    // The type also carries bits other than the button set; the mask leaves only the buttons for
    // comparison.
    EXPECT_EQ(m_notifier.boxes[0].type & ui::MB_TYPEMASK, ui::MB_YESNOCANCEL);
    EXPECT_EQ(Frame().View()->toPlainText(), "typed by the user") << "Cancel keeps the log";

    {
        // Set up to answer a file dialog if one appears, so that a wrong one would be counted and
        // closed and would not block the test.
        OpenDialogAnswer answer(QString::fromStdString((m_dir / "none.txt").string()));
        m_notifier.Answer(ui::IDCANCEL);
        ASSERT_TRUE(Frame().Router().Execute(ID_FILE_OPEN));
        EXPECT_EQ(answer.shown, 0) << "Cancel asks for no file";
        EXPECT_EQ(m_notifier.boxes.size(), 2u);
    }

    const QString path = QString::fromStdString((m_dir / "typed.txt").string());
    // With a path set, answering Yes can write straight to the file and needs no dialog to ask for
    // a name.
    Frame().Doc()->SetPathName(path);
    m_notifier.Answer(ui::IDYES);
    ASSERT_TRUE(Frame().Router().Execute(ID_FILE_NEW));
    EXPECT_EQ(m_notifier.boxes.size(), 3u);
    EXPECT_EQ(Frame().View()->toPlainText(), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("typed by the user")) << "Yes saved it first";
    EXPECT_EQ(Frame().windowTitle(), CProbeFrame::MainTitle());

    // Nothing to lose: no question.
    ASSERT_TRUE(Frame().Router().Execute(ID_FILE_NEW));
    Frame().Doc()->AddLine(L"Pass     0: a line");
    // The save clears the reason for asking, so New drops the line silently and the count of boxes
    // stays at 3.
    ASSERT_TRUE(Frame().Doc()->Serialize(path));
    ASSERT_TRUE(Frame().Router().Execute(ID_FILE_NEW));
    EXPECT_EQ(m_notifier.boxes.size(), 3u);

    Frame().Doc()->AddLine(L"Pass     0: a run's line");
    m_notifier.Answer(ui::IDNO);
    ASSERT_TRUE(Frame().Router().Execute(ID_FILE_NEW));
    EXPECT_EQ(m_notifier.boxes.size(), 4u) << "a run's lines are the user's too";
    EXPECT_EQ(Frame().View()->toPlainText(), "");
}

// "Ready" is the message pane's own text: a menu item's prompt covers it and it comes back.
TEST_F(FrameTest, ReadyComesBackAfterAPromptAndTheTitleKeepsOneForm) {
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    EXPECT_EQ(Frame().windowTitle(), QString("Kiv ZelkProbe application, %1-bit build").arg(sizeof(void*) * 8));
    auto* bar = Frame().statusBar();
    // This event is what Qt sends to a window when the pointer enters a menu item, and one with an
    // empty tip is sent when it leaves; sending both by hand replaces moving a mouse.
    QStatusTipEvent prompt(QStringLiteral("Runs all of the selected tests just once"));
    QApplication::sendEvent(&Frame(), &prompt);
    EXPECT_EQ(bar->currentMessage(), prompt.tip());
    QStatusTipEvent none{QString()};
    QApplication::sendEvent(&Frame(), &none);
    EXPECT_TRUE(bar->currentMessage().isEmpty());
    EXPECT_EQ(Frame().MessageText(), "Ready");
    // QStatusBar hides its ordinary widgets while a temporary message is shown, so the visible
    // label proves that the message was withdrawn. findChild returns the first label it finds,
    // which has to be the message pane.
    auto* pane = bar->findChild<QLabel*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible()) << "shown again under the passing prompt";
    Frame().Doc()->SetPathName(QString::fromStdString((m_dir / "log.txt").string()));
    EXPECT_EQ(Frame().windowTitle(), "log.txt - " + CProbeFrame::MainTitle());
    // An empty path makes the log untitled again, and the title goes back to the program's name
    // alone.
    Frame().Doc()->SetPathName(QString());
    EXPECT_EQ(Frame().windowTitle(), CProbeFrame::MainTitle());
}

TEST_F(FrameTest, ClosingNeverAsksToSaveTheLog) {
    Frame().show();
    Frame().Doc()->AddLine(L"Pass     9: after a long run");
    // Forces the state in which a document would normally ask. No run is active, so close() goes
    // through at once and returns true.
    Frame().Doc()->SetModifiedFlag(true);
    EXPECT_TRUE(Frame().close());
    EXPECT_TRUE(m_notifier.boxes.empty());
}

// ---- Settings ------------------------------------------------------------------------------------

// Runs the dialog; `act` works on it once it shows.
template <class Act>
int RunDialog(ui::Dialog& dialog, Act act) {
    // A zero timer fires on the first turn of the event loop, which is the one DoModal runs, so
    // act finds the dialog open. Capturing by reference works because this function does not
    // return before the dialog closes; act must therefore end by closing it.
    QTimer::singleShot(0, &dialog, [&] { act(); });
    return dialog.DoModal();
}

TEST_F(FrameTest, SettingsRefuseAnOutOfRangeValueAndKeepTheOldOne) {
    ProbeSettings& settings = Frame().Settings();
    settings.nSize = 4096;
    // Set before the dialog is built, because field 177 is hidden in the default size mode.
    settings.nSizeMode = 1;
    CDMADlg dialog(&settings, &Frame());
    int result = RunDialog(dialog, [&] {
        EXPECT_TRUE(dialog.IsShown(177));
        // One above the limit is refused and the limit itself is accepted further down, which
        // fixes the range as inclusive. The same pair, 16 and 15, is used for field 186.
        dialog.SetText(177, "250001");
        dialog.ItemAs<QAbstractButton>(ui::IDOK)->click();
        EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
        ASSERT_EQ(m_notifier.boxes.size(), 1u);
        EXPECT_EQ(m_notifier.boxes[0].text, "Please enter an integer between 0 and 250000.");
        EXPECT_EQ(settings.nSize, 4096) << "the old value stays";
        dialog.SetText(177, "250000");
        dialog.SetText(186, "16");
        // The first field is valid now, so this second refusal comes from field 186 and names its
        // own range.
        dialog.ItemAs<QAbstractButton>(ui::IDOK)->click();
        EXPECT_EQ(m_notifier.boxes.back().text, "Please enter an integer between 0 and 15.");
        dialog.SetText(186, "15");
        dialog.SetCheck(187, 1);
        dialog.ItemAs<QAbstractButton>(ui::IDOK)->click();
    });
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(settings.nSize, 250000);
    EXPECT_EQ(settings.nAlignOffset, 15);
    EXPECT_EQ(settings.bStopAfterError, 1);
}

// Each combo box controls the fields that depend on it, and the fields must change as soon as the
// choice does, without OK being pressed.
TEST_F(FrameTest, SettingsShowTheFieldsTheirChoicesUse) {
    ProbeSettings& settings = Frame().Settings();
    CDMADlg dialog(&settings, &Frame());
    RunDialog(dialog, [&] {
        EXPECT_FALSE(dialog.IsShown(177));
        EXPECT_FALSE(dialog.IsShown(180));
        EXPECT_FALSE(dialog.IsShown(175));
        EXPECT_FALSE(dialog.IsShown(186));
        EXPECT_FALSE(dialog.IsShown(179));
        dialog.ItemAs<QComboBox>(178)->setCurrentIndex(6);  // Constant (word)
        EXPECT_TRUE(dialog.IsShown(179));
        // Going back from the constant pattern to a ramp shows that the field is hidden again, not
        // just shown once.
        dialog.ItemAs<QComboBox>(178)->setCurrentIndex(4);  // Ramp up (word)
        EXPECT_FALSE(dialog.IsShown(179));
        dialog.ItemAs<QComboBox>(176)->setCurrentIndex(2);
        EXPECT_TRUE(dialog.IsShown(175));
        EXPECT_TRUE(dialog.IsShown(181));
        dialog.ItemAs<QComboBox>(184)->setCurrentIndex(1);
        EXPECT_TRUE(dialog.IsShown(186));
        EXPECT_EQ(dialog.ItemText(190, 0), "None");
        // Cancel must neither check nor store the text, so no box appears and the setting keeps
        // its 0.
        dialog.SetText(175, "-4001");
        dialog.ItemAs<QAbstractButton>(ui::IDCANCEL)->click();
    });
    EXPECT_EQ(settings.nHostAlign, 0) << "Cancel changes nothing";
    EXPECT_TRUE(m_notifier.boxes.empty());
}

// ---- Small commands --------------------------------------------------------------------------------

TEST(WebSite, ShellFailuresGiveTheirMessages) {
    // The message id 0 means that there is nothing to report. The shell's convention is that
    // values above 32 are success, so 32 is the highest failure and belongs with the unknown ones.
    const std::pair<int, int> cases[] = {{ui::kShellOpened, 0},
                                         {ui::SE_ERR_ACCESSDENIED, IDS_WEB_ACCESS_DENIED},
                                         {ui::SE_ERR_OOM, IDS_WEB_NO_MEMORY},
                                         {ui::SE_ERR_ASSOCINCOMPLETE, IDS_WEB_NO_BROWSER},
                                         {ui::SE_ERR_NOASSOC, IDS_WEB_NO_BROWSER},
                                         {ui::SE_ERR_FNF, IDS_WEB_UNKNOWN},
                                         {0, IDS_WEB_UNKNOWN},
                                         {32, IDS_WEB_UNKNOWN}};
    for (auto [result, string] : cases) EXPECT_EQ(WebSiteFailureString(result), string) << result;
    EXPECT_EQ(strings.Load(IDS_WEB_NO_BROWSER), "Unable to connect to website - no default browser");
}

// With no help file to find, the command still counts as executed; the failure reaches the user as
// a message box that ends with the file's name.
TEST_F(FrameTest, AMissingHelpFileIsReported) {
    ASSERT_TRUE(Frame().Router().Execute(ID_HELP));
    ASSERT_EQ(m_notifier.boxes.size(), 1u);
    EXPECT_TRUE(m_notifier.boxes[0].text.startsWith("Cannot open the file: "))
        << m_notifier.boxes[0].text.toStdString();
    EXPECT_TRUE(m_notifier.boxes[0].text.endsWith("ZelkProbe32.html"));
}

TEST_F(FrameTest, ShowDateAndTimeTogglesTheStampsAndIsChecked) {
    EXPECT_FALSE(Frame().Router().Query(ID_SHOW_TIME).Checked());
    // One command has to change both the tester's flag, which decides whether lines are stamped,
    // and the check mark the router reports.
    ASSERT_TRUE(Frame().Router().Execute(ID_SHOW_TIME));
    EXPECT_TRUE(Frame().Tester().m_bShowTime);
    EXPECT_TRUE(Frame().Router().Query(ID_SHOW_TIME).Checked());
    EXPECT_TRUE(Frame().Router().Query(ID_SHOW_TIME).Enabled());
}

TEST(About, StatesThisBuild) {
    EXPECT_EQ(VersionText(), "ZelkProbe version 3.61");
    // The build date and time differ from build to build, so only the fixed words around them are
    // compared. The bit count comes from the pointer size: 8 bytes give 64.
    EXPECT_TRUE(BuildText().startsWith(QStringLiteral("%1-bit application built ").arg(sizeof(void*) * 8)));
    EXPECT_TRUE(BuildText().contains(" at ")) << BuildText().toStdString();
    EXPECT_EQ(CProbeFrame::MainTitle(),
              QStringLiteral("Kiv ZelkProbe application, %1-bit build").arg(sizeof(void*) * 8));
}

}  // namespace
