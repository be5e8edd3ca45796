// The wizard and its test dialog on the offscreen platform, over the simulated machine: the
// pages each model gets, their buttons, the dialog's buttons per page, a page walked to its
// end, page 2's check at each repaint, a tick that shows a box, and the gallery's pictures.
#include <gtest/gtest.h>

// The simulated device's headers before Qt's, whose keywords are macros.
#include "platform/nt/boot.h"
#include "platform/sim/clock/clock.h"
#include "platform/sim/machine/machine.h"

#include "plugins/pulsix/resources.h"
#include "plugins/pulsix/testdlg.h"
#include "plugins/pulsix/testsheet.h"
#include "platform/ui/notifier.h"
#include "platform/ui/tests/gallery.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pulsix {
namespace {

class OnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-pulsix-ui-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
        setenv("ZelkDIR", (m_dir / "no-commands").c_str(), 1);
    }
    void TearDown() override {
        m_sheet.reset();
        nt::ShutdownKernel();
        zsim::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    void Boot(const std::string& model, const std::string& fixture = "", const std::string& connection = "usb-high") {
        nt::BootKernel(zsim::parseMachine("<machine><device number=\"1\" connection=\"" + connection + "\" model=\"" +
                                              model + "\"><pulse-fixture " + fixture + "/></device></machine>",
                                          "pulsix wizard machine"));
        m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
    }
    CTestPageOne* Active() { return static_cast<CTestPageOne*>(m_sheet->GetActivePage()); }
    bool SheetShows(int id) { return !m_sheet->Button(id)->isHidden(); }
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
        m_sheet->show();
        while (Active()->Page() != page && SheetShows(ui::ID_WIZNEXT)) m_sheet->PressButton(ui::ID_WIZNEXT);
        auto dlg = std::make_unique<CTestDlg>(page, Active()->TitleId(), *m_sheet->GetConfig(), m_sheet.get(),
                                              m_sheet.get());
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        return dlg;
    }

    std::filesystem::path m_dir;
    ui::RecordingNotifier m_boxes;
    ui::ScopedNotifier m_scoped{m_boxes};
    std::unique_ptr<CTestPropSheet> m_sheet;
};

TEST_F(OnMachine, StandardModelPagesAndTheirButtons) {
    Boot("STD", "", "isa");
    m_sheet->show();
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4, 6})) << "no 4 MHz test point, no page 5";
    EXPECT_FALSE(SheetShows(ui::ID_WIZNEXT)) << "the last page has no Next";
    EXPECT_TRUE(Active()->IsShown(IDC_ZELK_TEST));
    EXPECT_EQ(Active()->Text(IDC_PAGE_INTRO), Strings().Load(7696));
    while (SheetShows(ui::ID_WIZBACK)) m_sheet->PressButton(ui::ID_WIZBACK);
    CTestPageOne* first = Active();
    EXPECT_EQ(first->Page(), 1);
    EXPECT_FALSE(first->IsShown(IDC_ZELK_TEST));
    EXPECT_FALSE(first->IsShown(IDC_CHANGE));
    EXPECT_EQ(m_sheet->windowTitle(), QStringLiteral("  TEST Zelk EVENTS & CLOCKS"));
    EXPECT_EQ(m_sheet->Button(ui::IDCANCEL)->text(), QStringLiteral("Quit"));
    EXPECT_EQ(first->Text(IDC_PAGE_TITLE), QStringLiteral("Std Zelk Event & Clock Input Test  Version 1.17   18/Feb/2020"));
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
    for (const Case& c : cases) {
        Boot(c.model);
        m_sheet->show();
        EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4, 6})) << c.model;
        m_sheet->SetActivePage(2);
        EXPECT_EQ(Active()->Text(IDC_PAGE_INTRO), Strings().Load(c.intro)) << c.model;
        m_sheet.reset();
        nt::ShutdownKernel();
    }
}

TEST_F(OnMachine, DeviceThatDoesNotOpenGetsNoPages) {
    nt::BootKernel(zsim::parseMachine(R"(<machine><device number="1" connection="usb-high" model="BRAVA3">)"
                                      R"(<fault name="switched-off"/></device></machine>)",
                                      "pulsix wizard machine"));
    m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
    EXPECT_FALSE(m_sheet->IsOpen());
    EXPECT_EQ(m_sheet->GetPageCount(), 0);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Cannot continue"));
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Error opening Zelk"));
    EXPECT_EQ(m_boxes.boxes[0].type, ui::MB_OK | ui::MB_ICONERROR);
}

TEST_F(OnMachine, DialogButtonsPerPage) {
    Boot("LUMO3");
    struct Case {
        int page;
        bool nextShown, restartShown;
        const char* next;
    } cases[] = {{2, false, false, "Next"}, {3, true, true, "Execute"}, {4, true, true, "Execute"}, {6, true, true, "Execute"}};
    for (const Case& c : cases) {
        auto dlg = Dialog(c.page);
        EXPECT_EQ(dlg->windowTitle(), Strings().Load(Active()->TitleId()));
        EXPECT_EQ(dlg->IsShown(IDC_NEXT), c.nextShown) << c.page;
        EXPECT_EQ(dlg->IsShown(IDC_RESTART), c.restartShown) << c.page;
        EXPECT_EQ(dlg->Text(IDC_NEXT), QString::fromLatin1(c.next)) << c.page;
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
    while (dlg->isVisible() && presses < 20) {
        dlg->OnTimer(IDT_TEST_STEP);
        dlg->OnTimer(IDT_TEST_STEP);
        dlg->OnNext();
        ++presses;
    }
    EXPECT_EQ(presses, 10);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(m_sheet->GetActiveIndex(), index + 1);
    EXPECT_EQ(Active()->Page(), 4);
}

TEST_F(OnMachine, EachRepaintOfTheTestAreaRunsPageTwoAgain) {
    Boot("STD", "", "isa");
    auto dlg = Dialog(2);
    QTRY_VERIFY_WITH_TIMEOUT(dlg->Steps().Step() >= 1, 5000);
    QTest::qWait(50);
    const int runs = dlg->Steps().Step();
    EXPECT_EQ(dlg->Text(IDC_PROMPT), QStringLiteral("Press <Repeat> to repeat"));
    EXPECT_TRUE(dlg->Text(IDC_LINE2).startsWith(QStringLiteral("BRI to clock F inputs:    Passed")));
    dlg->SetText(IDC_LINE3, QStringLiteral("a result line changes"));
    QTest::qWait(50);
    EXPECT_EQ(dlg->Steps().Step(), runs) << "a result line's repaint is not the test area's";
    dlg->repaint();
    QTRY_COMPARE_WITH_TIMEOUT(dlg->Steps().Step(), runs + 1, 5000);
    QTest::qWait(50);
    EXPECT_EQ(dlg->Steps().Step(), runs + 1) << "one run per uncovering";
    EXPECT_EQ(dlg->IsEnabled(IDC_REPEAT), (runs + 1) % 2 == 1) << "as the run left the step";
    dlg->OnCancel();
}

// A box inside a tick runs its own event loop; the timer must not start the same check again
// from there.
TEST_F(OnMachine, BoxInsideATickDoesNotStartTheCheckAgain) {
    Boot("LUMO4");
    auto dlg = Dialog(6);
    class Reentering : public ui::RecordingNotifier {
    public:
        int MessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t type) override {
            if (dialog) dialog->OnTimer(IDT_TEST_STEP);  // the timer fires while the box is up
            return ui::RecordingNotifier::MessageBox(parent, text, caption, type);
        }
        CTestDlg* dialog = nullptr;
    } boxes;
    boxes.dialog = dlg.get();
    ui::ScopedNotifier scoped(boxes);
    dlg->OnTimer(IDT_TEST_STEP);
    dlg->OnNext();  // Execute
    dlg->OnTimer(IDT_TEST_STEP);
    dlg->OnTimer(IDT_TEST_STEP);  // the run: the converter's command does not load
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("ADCMEM.ars failed to load")));
    EXPECT_EQ(dlg->Text(IDC_LINE4), QStringLiteral("FAILED"));
    dlg->OnCancel();
}

// ---- Gallery ----------------------------------------------------------------------------

void Picture(QWidget* w, const char* name) { ui::test::SaveGalleryPicture(w, QStringLiteral(ZELK_SCREENSHOT_DIR), name); }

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
            if (page == 5 && !m_sheet->GetConfig()->OffersFourMHzPage()) continue;
            auto dlg = Dialog(page);
            if (page != 2) {
                // A step with its cables drawn: the second sub-test's prompt.
                for (int k = 0; k < (page == 4 ? 14 : 2); ++k) dlg->Steps().OnNext();
                dlg->OnTimer(IDT_TEST_STEP);
            } else {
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
