// The wizard and its test dialog on the offscreen platform, over the simulated machine: the
// pages each model gets, their buttons, the dialog's buttons per page, a page walked to its
// end, page 2's check at each repaint, a tick that shows a box, and the gallery's pictures.
#include <gtest/gtest.h>

// The simulated device's headers before Qt's, whose keywords are macros.
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"

#include "machine/boot/machine_boot.h"
#include "platform/ui/notifier.h"
#include "platform/ui/tests/gallery.h"
#include "plugins/pulsix/drawings.h"
#include "plugins/pulsix/resources.h"
#include "plugins/pulsix/testdlg.h"
#include "plugins/pulsix/testsheet.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pulsix {
namespace {

// Base fixture: a test gets a fresh state folder, and message boxes land in m_boxes. SetUp boots
// nothing, so a test must call Boot or BootMachine and create the sheet before it touches m_sheet.
class OnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing X's in place, so this must be a writable array; afterwards
        // it holds the created folder's path.
        char folder[] = "/tmp/zelk-pulsix-ui-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        // The final 1 overwrites what an earlier test in this process set; without it the variable
        // would still name that test's deleted folder.
        setenv("ZELK_STATE_DIR", folder, 1);
        // Nothing creates this subfolder, so command files cannot be found through it.
        // BoxInsideATickDoesNotStartTheCheckAgain depends on that failure; ScriptedTechnician
        // points the variable elsewhere.
        setenv("ZelkDIR", (m_dir / "no-commands").c_str(), 1);
    }
    // Teardown runs against the order of setup: the sheet goes while the kernel it was opened over
    // still runs, then the kernel, the clock, and last the folder.
    void TearDown() override {
        m_sheet.reset();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    // `fixture` is pasted in as raw XML attributes, so the caller supplies names and quotes:
    // four-mhz-clock="yes" becomes <pulse-fixture four-mhz-clock="yes"/>. To boot twice in one
    // test, reset m_sheet and shut the kernel down in between, as the loops below do.
    void Boot(const std::string& model, const std::string& fixture = "", const std::string& connection = "usb-high") {
        zmachine::BootMachine(zsim::parseMachine("<machine><device number=\"1\" connection=\"" + connection +
                                                     "\" model=\"" + model + "\"><pulse-fixture " + fixture +
                                                     "/></device></machine>",
                                                 "pulsix wizard machine"));
        m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
    }
    // The cast is unchecked and the result is dereferenced by callers, so use this only on a sheet
    // that has pages.
    CTestPageOne* Active() { return static_cast<CTestPageOne*>(m_sheet->GetActivePage()); }
    // isHidden rather than isVisible: a child of a window not yet shown is invisible without
    // having been hidden, and that must not count as a missing button.
    bool SheetShows(int id) { return !m_sheet->Button(id)->isHidden(); }
    // Page numbers from the current page onward, pressing Next until it is hidden; the sheet is
    // left on the last page. The limit of 8 presses turns a Next that never disappears into a
    // failed comparison instead of a hang.
    std::vector<int> Walk() {
        std::vector<int> pages{Active()->Page()};
        for (int i = 0; i < 8 && SheetShows(ui::ID_WIZNEXT); ++i) {
            m_sheet->PressButton(ui::ID_WIZNEXT);
            pages.push_back(Active()->Page());
        }
        return pages;
    }
    // A test dialog of `page` over the sheet, shown but not run modally.
    std::unique_ptr<CTestDlg> Dialog(int page) {
        // The search goes forward only. A page behind the active one, or one this model lacks, is
        // not found: the loop stops on the last page and the dialog belongs to that page. Tests
        // therefore ask for pages in ascending order.
        m_sheet->show();
        while (Active()->Page() != page && SheetShows(ui::ID_WIZNEXT)) m_sheet->PressButton(ui::ID_WIZNEXT);
        auto dlg = Active()->MakeTestDialog();
        dlg->show();
        // EXPECT, since an ASSERT needs a function returning void. Waiting for exposure matters
        // for page 2, whose check is started by painting.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        return dlg;
    }

    std::filesystem::path m_dir;
    // Declaration order matters: m_scoped is built from m_boxes, so it must come after it, and is
    // then also destroyed before it.
    ui::RecordingNotifier m_boxes;
    ui::ScopedNotifier m_scoped{m_boxes};
    std::unique_ptr<CTestPropSheet> m_sheet;
};

TEST_F(OnMachine, StandardModelPagesAndTheirButtons) {
    Boot("STD", "", "isa");
    m_sheet->show();
    // Page numbers are identities, not positions: when page 5 is left out, 6 keeps its number and
    // directly follows 4.
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4, 6})) << "no 4 MHz test point, no page 5";
    EXPECT_FALSE(SheetShows(ui::ID_WIZNEXT)) << "the last page has no Next";
    // Walk has left the sheet on page 6, so this and the intro below are that page's.
    EXPECT_TRUE(Active()->IsShown(IDC_ZELK_TEST));
    EXPECT_EQ(Active()->Text(IDC_PAGE_INTRO), Strings().Load(7696));
    while (SheetShows(ui::ID_WIZBACK)) m_sheet->PressButton(ui::ID_WIZBACK);
    CTestPageOne* first = Active();
    EXPECT_EQ(first->Page(), 1);
    EXPECT_FALSE(first->IsShown(IDC_ZELK_TEST));
    EXPECT_FALSE(first->IsShown(IDC_CHANGE));
    EXPECT_EQ(m_sheet->windowTitle(), QStringLiteral("  TEST Zelk EVENTS & CLOCKS"));
    EXPECT_EQ(m_sheet->Button(ui::IDCANCEL)->text(), QStringLiteral("Quit"));
    EXPECT_EQ(first->Text(IDC_PAGE_TITLE),
              QStringLiteral("Std Zelk Event & Clock Input Test  Version 1.17   18/Feb/2020"));
    EXPECT_EQ(first->Text(IDC_PAGE_INTRO), Strings().Load(7647));
    EXPECT_EQ(first->Text(IDC_PAGE_FOOTER), Strings().Load(7648));
    EXPECT_TRUE(m_boxes.boxes.empty());
}

TEST_F(OnMachine, FourMHzPageOnlyOnTheStandardModelWithItsTestPoint) {
    Boot("STD", "four-mhz-clock=\"yes\"", "isa");
    m_sheet->show();
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(OnMachine, ClockFIntroByModel) {
    struct Case {
        const char* model;
        int intro;
    } cases[] = {{"LUMO2", 7673}, {"BRAVA2", 7672}, {"LUMO4", 7672}};
    // The sheet and kernel are taken down at the end of a pass so that the next Boot starts from
    // nothing. TearDown then repeats both after the last pass, so both must tolerate having
    // nothing left to do.
    for (const Case& c : cases) {
        Boot(c.model);
        m_sheet->show();
        EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4, 6})) << c.model;
        // Walk ended on page 6, so the page under test has to be selected before its intro is
        // read.
        m_sheet->SetActivePage(2);
        EXPECT_EQ(Active()->Text(IDC_PAGE_INTRO), Strings().Load(c.intro)) << c.model;
        m_sheet.reset();
        nt::ShutdownKernel();
    }
}

TEST_F(OnMachine, DeviceThatDoesNotOpenGetsNoPages) {
    // Boot cannot express this machine: its fixture text stays inside the pulse-fixture tag, while
    // the fault is an element of its own.
    zmachine::BootMachine(zsim::parseMachine(R"(<machine><device number="1" connection="usb-high" model="BRAVA3">)"
                                             R"(<fault name="switched-off"/></device></machine>)",
                                             "pulsix wizard machine"));
    m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
    // A failed open does not throw; the sheet object exists, reports itself closed and has no
    // pages. Active() must not be used in this state.
    EXPECT_FALSE(m_sheet->IsOpen());
    EXPECT_EQ(m_sheet->GetPageCount(), 0);
    // Fatal on purpose, as indexing boxes[0] in an empty vector would be undefined.
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Cannot continue"));
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Error opening Zelk"));
    EXPECT_EQ(m_boxes.boxes[0].type, ui::MB_OK | ui::MB_ICONERROR);
}

TEST_F(OnMachine, DialogButtonsPerPage) {
    Boot("LUMO3");
    // Listed in ascending order because Dialog cannot go back. Page 2 keeps the caption "Next" on
    // a button it hides, as painting rather than Execute starts its check.
    struct Case {
        int page;
        bool nextShown, restartShown;
        const char* next;
    } cases[] = {
        {2, false, false, "Next"}, {3, true, true, "Execute"}, {4, true, true, "Execute"}, {6, true, true, "Execute"}};
    for (const Case& c : cases) {
        auto dlg = Dialog(c.page);
        EXPECT_EQ(dlg->windowTitle(), Strings().Load(Active()->TitleId()));
        EXPECT_EQ(dlg->IsShown(IDC_NEXT), c.nextShown) << c.page;
        EXPECT_EQ(dlg->IsShown(IDC_RESTART), c.restartShown) << c.page;
        EXPECT_EQ(dlg->Text(IDC_NEXT), QString::fromLatin1(c.next)) << c.page;
        // Page 2 is left out because its first paint may already have run a check, and a run
        // changes whether Repeat is enabled.
        if (c.page != 2) {
            EXPECT_FALSE(dlg->IsEnabled(IDC_REPEAT)) << c.page;
            EXPECT_FALSE(dlg->IsEnabled(IDC_RESTART)) << c.page;
        }
        dlg->OnCancel();
    }
}

TEST_F(OnMachine, StandardClockPageEndsAfterTheTenthNextAndTheWizardMovesOn) {
    Boot("STD", "", "isa");
    auto dlg = Dialog(3);
    const int index = m_sheet->GetActiveIndex();
    int presses = 0;
    // Two ticks go before each press so the current step has been handled by then. Ten presses
    // match the five checks the scripted walk expects of this page, at two presses each; the limit
    // of 20 stops a dialog that never closes.
    while (dlg->isVisible() && presses < 20) {
        dlg->OnTimer(IDT_TEST_STEP);
        dlg->OnTimer(IDT_TEST_STEP);
        dlg->OnNext();
        ++presses;
    }
    EXPECT_EQ(presses, 10);
    EXPECT_FALSE(dlg->isVisible());
    // Index and page number both rise by one here since 3 and 4 are neighbours; from 4 to 6 they
    // would differ.
    EXPECT_EQ(m_sheet->GetActiveIndex(), index + 1);
    EXPECT_EQ(Active()->Page(), 4);
}

// Counts the paints a widget is sent.
class PaintCounter : public QObject {
public:
    // The filter sees events sent to `w` itself, not those sent to its child widgets. Qt drops the
    // filter when this object is destroyed.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False passes the event on; true would swallow the paint, and the check it triggers would
        // not run.
        return false;
    }
};

// What was queued before now has run: a marker queued behind it arrives.
void RunQueued() {
    bool arrived = false;
    QTimer::singleShot(0, qApp, [&] { arrived = true; });
    // A failed ASSERT leaves just this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived; }, 30000)) << "the event loop never reached a queued marker";
}

TEST_F(OnMachine, EachRepaintOfTheTestAreaRunsPageTwoAgain) {
    Boot("STD", "", "isa");
    auto dlg = Dialog(2);
    PaintCounter counter(dlg.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->Steps().Step() >= 1; }, 30000)) << "the first paint ran no check";
    RunQueued();
    // Taken as a baseline instead of assuming 1, because showing the window may have painted it
    // more than once.
    const int runs = dlg->Steps().Step();
    EXPECT_EQ(dlg->Text(IDC_PROMPT), QStringLiteral("Press <Repeat> to repeat"));
    EXPECT_TRUE(dlg->Text(IDC_LINE2).startsWith(QStringLiteral("BRI to clock F inputs:    Passed")));
    // Both waits are needed before the unchanged count means anything: first the paint has to
    // happen, then whatever it queued has to run. Otherwise the comparison could pass simply by
    // being early.
    const int paints = counter.paints;
    dlg->SetText(IDC_LINE3, QStringLiteral("a result line changes"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > paints; }, 30000)) << "the changed line was not painted";
    RunQueued();  // a check that paint queued has run by now
    EXPECT_EQ(dlg->Steps().Step(), runs) << "a result line's repaint is not the test area's";
    dlg->repaint();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->Steps().Step() == runs + 1; }, 30000))
        << "the repaint of the test area ran no check";
    // Drains the queue once more, so a second check started by the same repaint would show in the
    // count.
    RunQueued();
    EXPECT_EQ(dlg->Steps().Step(), runs + 1) << "one run per uncovering";
    // Repeat is enabled after an odd step and disabled after an even one. With runs = 1 the
    // repaint leads to step 2, and 2 % 2 == 1 is false, so Repeat must be disabled.
    EXPECT_EQ(dlg->IsEnabled(IDC_REPEAT), (runs + 1) % 2 == 1) << "as the run left the step";
    dlg->OnCancel();
}

// A box inside a tick runs its own event loop; the timer must not start the same check again
// from there.
TEST_F(OnMachine, BoxInsideATickDoesNotStartTheCheckAgain) {
    Boot("LUMO4");
    auto dlg = Dialog(6);
    // Stands in for a modal box whose event loop delivers a timer message: it ticks the dialog
    // first, then lets the base class record the box. If that nested tick ran the check again, the
    // failure would raise further boxes.
    class Reentering : public ui::RecordingNotifier {
    public:
        int MessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t type) override {
            if (dialog) dialog->OnTimer(IDT_TEST_STEP);  // the timer fires while the box is up
            return ui::RecordingNotifier::MessageBox(parent, text, caption, type);
        }
        CTestDlg* dialog = nullptr;
    } boxes;
    boxes.dialog = dlg.get();
    // Boxes now go to the local recorder, which is why the assertions read boxes.boxes and not
    // m_boxes.
    ui::ScopedNotifier scoped(boxes);
    dlg->OnTimer(IDT_TEST_STEP);
    dlg->OnNext();  // Execute
    dlg->OnTimer(IDT_TEST_STEP);
    dlg->OnTimer(IDT_TEST_STEP);  // the run: the converter's command does not load
    // Exactly one box shows that the nested tick did nothing; the size must also be certain before
    // boxes[0] is read.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("ADCMEM.ars failed to load")));
    EXPECT_EQ(dlg->Text(IDC_LINE4), QStringLiteral("FAILED"));
    dlg->OnCancel();
}

// Dark pixels of `image` inside `r`.
int DarkPixels(const QImage& image, const QRect& r) {
    int dark = 0;
    // QRect's right() and bottom() are inclusive, hence <=. The clamps keep pixel() inside the
    // image: in an image 100 high, a rectangle ending at y = 105 is read to y = 99.
    for (int y = std::max(r.top(), 0); y <= std::min(r.bottom(), image.height() - 1); ++y)
        for (int x = std::max(r.left(), 0); x <= std::min(r.right(), image.width() - 1); ++x)
            if (qGray(image.pixel(x, y)) < 128) ++dark;
    return dark;
}

// Page 5 tells the technician which input to cable: wherever its drawing writes its two
// lines, the picture shows them there; once the page names no input the same places change
// back (so nothing drawn later has covered them).
TEST_F(OnMachine, FourMHzInstructionsStandInThePicture) {
    Boot("STD", "four-mhz-clock=\"yes\"", "isa");
    auto dlg = Dialog(5);
    const ui::Rect area = ui::FromQt(dlg->ItemRect(IDC_TEST_AREA));
    const QFontMetrics metrics(dlg->font());
    // Where the drawing writes its lines: TextOut(x,y,text) of the recording canvas.
    ui::RecordingCanvas recorded;
    // The recorder gets the same area, picture state and font as the dialog, so the recorded
    // coordinates also hold for the grabbed image.
    DrawPage(recorded, area, dlg->Steps().Picture(), ui::FromQFont(dlg->font()));
    std::vector<std::pair<QRect, QString>> lines;
    for (const QString& call : recorded.Calls()) {
        if (!call.startsWith(QStringLiteral("TextOut("))) continue;
        // Drops the 8 characters of "TextOut(" and the closing bracket: "TextOut(12,30,ab)" has 17
        // characters, so mid(8, 8) yields "12,30,ab", which splits into x, y and text.
        const QStringList parts = call.mid(8, call.size() - 9).split(QLatin1Char(','));
        // The text may contain commas of its own, so everything from the third part on is joined
        // again.
        const QString text = parts.mid(2).join(QLatin1Char(','));
        lines.push_back(
            {QRect(parts[0].toInt(), parts[1].toInt(), metrics.horizontalAdvance(text), metrics.height()), text});
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, QStringLiteral("Testing Clock F2 at 4MHz"));
    EXPECT_EQ(lines[1].second, QStringLiteral("Connect Clock F2 to PH2 or 4MHz Test Point on Digital Board"));
    // Must be grabbed before the steps below advance, while the page still names its input.
    const QImage named = dlg->grab().toImage();
    for (int t = 0; t < 5; ++t) dlg->Steps().OnNext();
    ASSERT_EQ(dlg->Steps().Step(), 5);
    const QImage none = dlg->grab().toImage();
    for (const auto& [place, text] : lines) {
        int changed = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x)
                if (named.pixel(x, y) != none.pixel(x, y)) ++changed;
        // The text length serves as a low threshold: the 24 characters of the first line need at
        // least 25 dark pixels. Darkness alone could come from something drawn over the text, so
        // the changed pixels are held to the same threshold.
        EXPECT_GT(DarkPixels(named, place), text.size()) << "not in the picture: " << text.toStdString();
        EXPECT_GT(changed, text.size()) << "covered in the picture: " << text.toStdString();
    }
    dlg->OnCancel();
}

// ---- Every page walked with the scripted technician ---------------------------------------

struct Family {
    // All three strings are pasted into the machine XML; `fixture` holds raw attributes and is
    // empty for none, not null, since its first character is read when the test is named.
    const char* model;
    const char* connection;
    const char* fixture;
};

class ScriptedTechnician : public OnMachine, public ::testing::WithParamInterface<Family> {
protected:
    void SetUp() override {
        OnMachine::SetUp();
        // Has to follow the base SetUp, which sets the same variable to a folder that does not
        // exist.
        setenv("ZelkDIR", ZELK_COMMANDS_DIR, 1);
        const Family& f = GetParam();
        // Boots directly because Boot has no place for the bench element that carries the
        // technician.
        zmachine::BootMachine(zsim::parseMachine(
            std::string("<machine><device number=\"1\" connection=\"") + f.connection + "\" model=\"" + f.model +
                "\"><pulse-fixture " + f.fixture + "/><bench><technician scripted=\"yes\"/></bench></device></machine>",
            "pulsix scripted technician machine"));
        m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
    }

    // The result lines of the dialog, top to bottom, non-empty ones only.
    static std::vector<std::string> Results(CTestDlg& dlg) {
        // Empty lines are dropped, so a position in the result does not tell which dialog line it
        // came from.
        std::vector<std::string> out;
        for (int id : {IDC_LINE1, IDC_LINE2, IDC_LINE3, IDC_LINE4, IDC_LINE5})
            if (!dlg.Text(id).isEmpty()) out.push_back(dlg.Text(id).toStdString());
        return out;
    }
    // A tick; the result lines when it ran a check.
    static void Tick(CTestDlg& dlg, std::vector<std::vector<std::string>>& runs) {
        // Read before the tick, because the tick that runs a check also clears the flag. A tick
        // with nothing pending, or one that leaves the run pending, records nothing.
        const bool pending = dlg.Steps().RunPending();
        dlg.OnTimer(IDT_TEST_STEP);
        if (pending && !dlg.Steps().RunPending()) runs.push_back(Results(dlg));
    }
    // The page's dialog walked as its prompts say, Execute and Next, to its end (or, once only
    // Repeat, Restart and Exit are left, to Exit); the lines of each check.
    std::vector<std::vector<std::string>> WalkDialog() {
        std::unique_ptr<CTestDlg> dlg = Dialog(Active()->Page());
        std::vector<std::vector<std::string>> runs;
        // Page 2 has no Execute to press: its check comes from the first paint, so it is waited
        // for and the press loop is skipped.
        if (Active()->Page() == 2) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->Steps().Step() >= 1; }, 30000)) << "page 2 ran no check";
            runs.push_back(Results(*dlg));
        }
        // Each press is preceded by two ticks, as a single tick may leave the run still pending.
        // The limit of 40 ends the walk if the dialog does not close.
        for (int presses = 0; Active()->Page() != 2 && dlg->isVisible() && presses < 40; ++presses) {
            Tick(*dlg, runs);
            Tick(*dlg, runs);
            // A closed dialog has finished the page; a visible one without Next has no way on
            // except Exit, which OnCancel below takes.
            if (!dlg->isVisible() || !dlg->IsShown(IDC_NEXT)) break;
            EXPECT_TRUE(dlg->IsEnabled(IDC_NEXT));
            dlg->OnNext();
        }
        if (dlg->isVisible()) dlg->OnCancel();
        return runs;
    }
};

// The match is case-sensitive, hence the two spellings. An empty list counts as a failure, so a
// check that wrote no results cannot pass.
bool AllPassed(const std::vector<std::string>& lines) {
    for (const std::string& l : lines)
        if (l.find("FAILED") != std::string::npos || l.find("Failed") != std::string::npos) return false;
    return !lines.empty();
}

TEST_P(ScriptedTechnician, GoodDevicePassesEveryPage) {
    ASSERT_TRUE(m_sheet->IsOpen());
    ASSERT_NE(m_sheet->GetTechnician(), nullptr) << "the bench publishes its control link";
    m_sheet->show();
    const bool standard = m_sheet->GetConfig()->IsStandard();
    // Checks per page: page 2 once; the sub-tests of the others.
    const std::map<int, size_t> expected = standard ? std::map<int, size_t>{{2, 1}, {3, 5}, {4, 10}, {5, 5}, {6, 2}}
                                                    : std::map<int, size_t>{{2, 1}, {3, 2}, {4, 12}, {6, 2}};
    std::vector<int> walked;
    // Ends at page 6. The fatal ASSERT_GT guarantees progress: without it, a dialog that failed to
    // move the wizard on would be walked forever.
    for (;;) {
        const int page = Active()->Page();
        if (page != 1) {
            walked.push_back(page);
            const auto runs = WalkDialog();
            // at() throws for a page missing from the table, so an unexpected page 5 on a
            // non-standard model fails the test.
            EXPECT_EQ(runs.size(), expected.at(page)) << "page " << page;
            for (size_t k = 0; k < runs.size(); ++k) {
                std::string lines;
                for (const std::string& l : runs[k]) lines += l + "\n";
                EXPECT_TRUE(AllPassed(runs[k])) << "page " << page << ", check " << k << ":\n" << lines;
            }
            if (page == 6) break;
            ASSERT_GT(Active()->Page(), page) << "the end of the dialog moves the wizard on";
        } else {
            m_sheet->PressButton(ui::ID_WIZNEXT);
        }
    }
    const bool fourMHz = m_sheet->GetConfig()->OffersFourMHzPage();
    EXPECT_EQ(walked, (fourMHz ? std::vector<int>{2, 3, 4, 5, 6} : std::vector<int>{2, 3, 4, 6}));
    // The streamed front() is evaluated only when the expectation fails, that is, when there is a
    // box to quote.
    EXPECT_TRUE(m_boxes.boxes.empty()) << m_boxes.boxes.front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Families, ScriptedTechnician,
                         ::testing::Values(Family{"STD", "isa", "four-mhz-clock=\"yes\""},
                                           Family{"STD", "isa", "polarity-switches=\"yes\""}, Family{"PLUS", "isa", ""},
                                           Family{"LUMO1", "isa", ""}, Family{"BRAVA1", "usb-full", ""},
                                           Family{"LUMO2", "usb-high", ""}, Family{"BRAVA2", "usb-high", ""},
                                           Family{"LUMO3", "usb-high", ""}, Family{"BRAVA3", "usb-high", ""},
                                           Family{"BRAVA3A", "usb-high", ""}, Family{"LUMO4", "usb-high", ""}),
                         [](const auto& info) {
                             // Test names must be unique and free of hyphens: BRAVA1 on usb-full
                             // becomes "BRAVA1usbfull". The two STD rows share model and
                             // connection, so the fixture suffix tells them apart, as in
                             // "STDisaFourMHz".
                             std::string name = std::string(info.param.model) + info.param.connection;
                             if (info.param.fixture[0])
                                 name +=
                                     std::string(info.param.fixture).substr(0, 4) == "four" ? "FourMHz" : "Switches";
                             std::erase(name, '-');
                             return name;
                         });

// ---- Gallery ----------------------------------------------------------------------------

void Picture(QWidget* w, const char* name) {
    // QStringLiteral needs a literal, so the build must define the folder macro as a quoted
    // string.
    ui::test::SaveGalleryPicture(w, QStringLiteral(ZELK_SCREENSHOT_DIR), name);
}

// Saves pictures without comparing them. The two STD shots need different stems, or the second
// would reuse the first one's file names.
TEST_F(OnMachine, Gallery) {
    struct Shot {
        const char* model;
        const char* fixture;
        const char* connection;
        const char* stem;
    } shots[] = {{"STD", "four-mhz-clock=\"yes\"", "isa", "std"},
                 {"STD", "polarity-switches=\"yes\"", "isa", "std_switches"},
                 {"LUMO3", "", "usb-high", "lumo"},
                 {"BRAVA3", "", "usb-high", "brava"}};
    for (const Shot& s : shots) {
        Boot(s.model, s.fixture, s.connection);
        m_sheet->show();
        const std::string pageName = std::string("pulsix_page1_") + s.stem;
        Picture(m_sheet.get(), pageName.c_str());
        for (int page : {2, 3, 4, 5, 6}) {
            // Without this skip, Dialog(5) would run on to page 6 and its picture would be saved
            // under page 5's name.
            if (page == 5 && !m_sheet->GetConfig()->OffersFourMHzPage()) continue;
            auto dlg = Dialog(page);
            if (page != 2) {
                // A step with its cables drawn: the second sub-test's prompt.
                for (int k = 0; k < (page == 4 ? 14 : 2); ++k) dlg->Steps().OnNext();
                dlg->OnTimer(IDT_TEST_STEP);
            } else {
                // Page 2 advances through painting, so the loop waits for its first check instead
                // of stepping it by hand.
                QTRY_VERIFY_WITH_TIMEOUT(dlg->Steps().Step() >= 1, 5000);
            }
            const std::string name = "pulsix_test_p" + std::to_string(page) + "_" + s.stem;
            Picture(dlg.get(), name.c_str());
            dlg->OnCancel();
        }
        m_sheet.reset();
        nt::ShutdownKernel();
    }
}

}  // namespace
}  // namespace pulsix
