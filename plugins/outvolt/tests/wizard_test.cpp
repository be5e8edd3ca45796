// The wizard and its test dialog on the offscreen platform, over the simulated machine: the
// pages walked with Back and Next, the buttons of each page and of the dialog, the technician
// answering a dialog's requests, and the gallery's pictures.
#include <gtest/gtest.h>

// The simulated device's headers before Qt's, whose keywords are macros.
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"
#include "platform/nt/usb.h"
#include "plugins/outvolt/tests/meter_wait.h"
#include "sim/device/device.h"
#include "sim/usb/function.h"

#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"
#include "platform/ui/notifier.h"
#include "platform/ui/tests/gallery.h"
#include "platform/win32/profile.h"
#include "platform/win32/serial.h"
#include "plugins/outvolt/resources.h"
#include "plugins/outvolt/testdlg.h"
#include "plugins/outvolt/tests/technician.h"
#include "plugins/outvolt/testsheet.h"
#include "plugins/outvolt/trimdlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace outvolt {
namespace {

// Each test boots its own simulated machine, with a temporary folder holding its state and
// profile, so no setting carries over from one test to the next. The scoped notifier records
// message boxes and beeps in m_boxes, where a test can check them. Both are declared before
// m_sheet, so they exist before the sheet is built and can take the box its constructor may raise.
class OnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the name must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/zelk-outvolt-ui-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        // Set before Boot, so that the machine and the sheet start with this folder; the 1
        // overwrites values inherited from the environment.
        setenv("ZELK_STATE_DIR", folder, 1);
        setenv("XDG_CONFIG_HOME", folder, 1);  // a profile without a voltmeter port
    }
    // The order matters: the sheet's destructor resets and closes a device that is still open,
    // which needs the simulated kernel running. The folder goes last, once nothing is left that
    // could use it.
    void TearDown() override {
        m_sheet.reset();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    // The machine must be up before the sheet is built, because the sheet opens the device in its
    // constructor. The sheet is not shown here; tests that need an active page call show()
    // themselves.
    void Boot(const std::string& device) {
        zmachine::BootMachine(zsim::parseMachine("<machine>" + device + "</machine>", "outvolt wizard machine"));
        m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
    }
    // The cast is unchecked. It holds because the sheet adds only CTestPageOne pages, and it needs
    // a sheet whose device opened, since otherwise there are no pages.
    CTestPageOne* Active() { return static_cast<CTestPageOne*>(m_sheet->GetActivePage()); }
    // isHidden asks about the button itself, whereas isVisible would also be false whenever the
    // sheet around it is not on screen.
    bool SheetShows(int id) { return !m_sheet->Button(id)->isHidden(); }
    // Lists the page numbers from the active page to the end, pressing Next until that button is
    // hidden, and leaves the wizard on the last page. The limit of 12 presses turns a Next that
    // never disappears into a wrong list instead of an endless loop.
    std::vector<int> Walk() {
        std::vector<int> pages{Active()->Page()};
        for (int i = 0; i < 12 && SheetShows(ui::ID_WIZNEXT); ++i) {
            m_sheet->PressButton(ui::ID_WIZNEXT);
            pages.push_back(Active()->Page());
        }
        return pages;
    }

    std::filesystem::path m_dir;
    ui::RecordingNotifier m_boxes;
    ui::ScopedNotifier m_scoped{m_boxes};
    std::unique_ptr<CTestPropSheet> m_sheet;
};

// Follows one ISA model through the whole wizard. The steps build on each other: each block starts
// on the page where the one before it stopped.
TEST_F(OnMachine, StandardModelPagesAndTheirButtons) {
    Boot(R"(<device number="1" connection="isa" model="STD"/>)");
    m_sheet->show();
    ASSERT_EQ(m_sheet->GetPageCount(), 7);
    CTestPageOne* first = Active();
    EXPECT_EQ(first->Page(), 1);
    EXPECT_FALSE(SheetShows(ui::ID_WIZBACK));
    EXPECT_TRUE(SheetShows(ui::ID_WIZNEXT));
    EXPECT_FALSE(first->IsShown(IDC_ZELK_TEST));
    EXPECT_TRUE(first->IsShown(IDC_CHANGE));
    EXPECT_EQ(first->Text(IDC_CHANGE), QStringLiteral("Voltage"));
    EXPECT_EQ(m_sheet->windowTitle(), QStringLiteral(" Test and calibrate Zelk DACs and ADC"));
    EXPECT_EQ(m_sheet->Button(ui::IDCANCEL)->text(), QStringLiteral("Quit"));
    EXPECT_TRUE(first->Text(IDC_PAGE_TITLE).contains(QStringLiteral(" Analogue set-up Ver 1.36 Built: ")));
    EXPECT_EQ(first->Text(IDC_PAGE_FOOTER), Strings().Load(7648));

    const QString five = first->Text(IDC_PAGE_INTRO);
    EXPECT_TRUE(five.endsWith(QStringLiteral("(currently +- 5 volts).")));
    // The click proves that the button is wired to OnChange; the direct call further down then
    // flips m_b10V from 1 back to 0, so the text must equal the one saved in five.
    QTest::mouseClick(first->ItemAs<QPushButton>(IDC_CHANGE), Qt::LeftButton);
    EXPECT_TRUE(first->Text(IDC_PAGE_INTRO).endsWith(QStringLiteral("(currently +- 10 volts).")));
    EXPECT_EQ(m_sheet->GetConfig()->m_b10V, 1);
    first->OnChange();
    EXPECT_EQ(first->Text(IDC_PAGE_INTRO), five);

    m_sheet->PressButton(ui::ID_WIZNEXT);
    EXPECT_EQ(Active()->Page(), 2);
    EXPECT_TRUE(SheetShows(ui::ID_WIZBACK));
    EXPECT_TRUE(Active()->IsShown(IDC_ZELK_TEST));
    EXPECT_FALSE(Active()->IsShown(IDC_CHANGE));
    m_sheet->PressButton(ui::ID_WIZBACK);
    EXPECT_EQ(Active()->Page(), 1);

    // The wizard is back on page 1, so the walk covers all seven pages. The numbers name the tests
    // and are not positions: this model has no page 6 or 8.
    EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4, 5, 7, 9}));
    EXPECT_FALSE(SheetShows(ui::ID_WIZNEXT)) << "the last page has no Next";
    // Two steps back from page 9 pass page 7 and reach page 5, because page 6 is absent.
    m_sheet->PressButton(ui::ID_WIZBACK);
    m_sheet->PressButton(ui::ID_WIZBACK);
    CTestPageOne* block = Active();
    ASSERT_EQ(block->Page(), 5);
    EXPECT_EQ(block->Text(IDC_CHANGE), QStringLiteral("Block"));
    const QString first5 = block->Text(IDC_PAGE_INTRO);
    // Each press adds one to the ADC type modulo 5. Starting from 0 it runs 1, 2, 3, 4, 0, so the
    // fifth press restores the first text.
    for (int i = 0; i < 5; ++i) block->OnChange();
    EXPECT_EQ(block->Text(IDC_PAGE_INTRO), first5) << "five presses come back to the first converter";
    m_sheet->PressButton(ui::ID_WIZBACK);
    EXPECT_EQ(Active()->Page(), 4);
    EXPECT_FALSE(Active()->IsShown(IDC_ZELK_TEST)) << "the standard models check their zero outputs by hand";
    EXPECT_TRUE(m_boxes.boxes.empty());
}

// Page 8 is there only when the configuration reports a gain mode, and then it comes before page
// 7. The expected list asks the same question of the configuration, so the test holds for either
// answer.
TEST_F(OnMachine, PatchOptionsPageStandsBetweenSixAndSeven) {
    Boot(R"(<device number="1" connection="usb-high" model="LUMO2"/>)");
    m_sheet->show();
    const std::vector<int> expected = m_sheet->GetConfig()->HasGainMode() ? std::vector<int>{1, 2, 3, 4, 5, 6, 8, 7, 9}
                                                                          : std::vector<int>{1, 2, 3, 4, 5, 6, 7, 9};
    EXPECT_EQ(Walk(), expected);
}

// Covers the other side of the model limit on page 1: from model code 5 up, the stored text is
// shown without formatting and the Voltage button stays hidden.
TEST_F(OnMachine, LaterModelsShowTheFirstTextAsStoredWithoutVoltage) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    m_sheet->show();
    EXPECT_EQ(Active()->Text(IDC_PAGE_INTRO), Strings().Load(7652));
    EXPECT_FALSE(Active()->IsShown(IDC_CHANGE));
    EXPECT_TRUE(
        Active()->Text(IDC_PAGE_TITLE).startsWith(QString::fromStdWString(m_sheet->GetConfig()->GetDeviceName())));
}

// The constructor cannot return an error, so a failed open shows as a negative hand, no pages and
// a message box. The test looks at the last box, which leaves room for others recorded during the
// open. The sheet is not shown and Active() is not used, as there is no page.
TEST_F(OnMachine, DeviceThatDoesNotOpenGetsNoWizard) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="switched-off"/></device>)");
    EXPECT_LT(m_sheet->GetHand(), 0);
    EXPECT_EQ(m_sheet->GetPageCount(), 0);
    ASSERT_FALSE(m_boxes.boxes.empty());
    EXPECT_EQ(m_boxes.boxes.back().text, QStringLiteral("Cannot continue, error opening Zelk"));
}

// One row per test number: whether Restart and Repeat are shown, and the captions of Restart and
// Next. The Restart caption is compared even where the button is hidden.
struct DialogButtons {
    int test;
    bool restart;
    const char* restartText;
    bool repeat;
    const char* nextText;
};

// The buttons follow from the test number alone here: each dialog gets the same title id, 7662,
// and so the same caption.
TEST_F(OnMachine, TestDialogButtonsPerTest) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    const DialogButtons cases[] = {
        {2, false, "Restart", true, "Next"}, {3, true, "Skip", true, "Next"},
        {4, false, "Restart", true, "Next"}, {5, false, "Restart", false, "Next"},
        {7, false, "Restart", true, "Next"}, {9, false, "Restart", true, "Execute"},
    };
    for (const DialogButtons& c : cases) {
        CTestDlg dlg(c.test, 7662, *m_sheet->GetConfig(), m_sheet.get(), m_sheet.get());
        dlg.show();
        SCOPED_TRACE(c.test);
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral(" Ramp DAC Test"));
        EXPECT_EQ(dlg.IsShown(IDC_RESTART), c.restart);
        EXPECT_EQ(dlg.Text(IDC_RESTART), QString::fromLatin1(c.restartText));
        // The Repeat column is not compared for test 9, so its value in that row has no effect.
        if (c.test != 9) {
            EXPECT_EQ(dlg.IsShown(IDC_REPEAT), c.repeat);
        }
        EXPECT_EQ(dlg.Text(IDC_NEXT), QString::fromLatin1(c.nextText));
        EXPECT_FALSE(dlg.IsShown(IDC_DVM)) << "no voltmeter port in the profile";
        EXPECT_EQ(CTestDlg::Current(), &dlg);
        // Cancelling takes the dialog out of CTestDlg::Current(), so the next round starts with
        // none registered.
        dlg.OnCancel();
        EXPECT_EQ(CTestDlg::Current(), nullptr);
    }
}

// On a BravaZelk-3A the ADC set-up page's "Zelk test" is the trim wizard; it leaves the wizard
// on its page.
TEST_F(OnMachine, BravaZelk3AAdcSetUpOpensTheTrimWizard) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3A"/>)");
    m_sheet->show();
    // Four presses lead from page 1 to page 5.
    for (int i = 0; i < 4; ++i) m_sheet->PressButton(ui::ID_WIZNEXT);
    ASSERT_EQ(Active()->Page(), 5);
    QString caption, prompt;
    // The click on "Zelk test" does not return while the modal dialog is open, so the test cannot
    // go on to press Exit itself. The timer fires inside the dialog's event loop, ignores ticks
    // until the trim dialog is the active modal widget, then saves its texts and clicks Exit. If
    // the dialog never opened, both strings would stay empty and the checks on them would fail.
    QTimer exit;
    exit.setInterval(20);
    QObject::connect(&exit, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<CB3ATrmDlg*>(QApplication::activeModalWidget());
        if (!dlg) return;
        caption = dlg->windowTitle();
        prompt = dlg->Text(IDC_TRIM_STATE_PROMPT);
        QTest::mouseClick(dlg->ItemAs<QPushButton>(ui::IDCANCEL), Qt::LeftButton);
    });
    exit.start();
    QTest::mouseClick(Active()->ItemAs<QPushButton>(IDC_ZELK_TEST), Qt::LeftButton);
    exit.stop();
    EXPECT_EQ(caption, QStringLiteral("BravaZelk-3A ADC trim"));
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Connect DAC0 to ADC0"))) << prompt.toStdString();
    // OnZelkTest returns straight after the trim dialog, so the page is unchanged, unlike after an
    // ordinary test dialog.
    EXPECT_EQ(Active()->Page(), 5);
    EXPECT_TRUE(m_boxes.boxes.empty()) << "nothing trimmed: Exit asks nothing";
}

// The trim dialog shows its wizard's panel and hands it the buttons and the typing.
TEST_F(OnMachine, TrimDialogFollowsItsWizard) {
    // The dialog is shown without DoModal, so the test can drive it step by step with no timer.
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3A"/>)");
    CB3ATrmDlg dlg(*m_sheet->GetConfig(), nullptr);
    dlg.show();
    EXPECT_EQ(dlg.Text(IDC_TRIM_ENTRY_PROMPT), QStringLiteral("DAC0 output (expected close to 0.00000), 5V range"));
    EXPECT_EQ(dlg.Text(IDC_TRIM_VALUE), QStringLiteral("0.00000"));
    EXPECT_TRUE(dlg.IsEnabled(ui::IDOK));
    EXPECT_FALSE(dlg.IsEnabled(IDC_TRIM_BACK));
    EXPECT_FALSE(dlg.IsShown(IDC_DVM)) << "no voltmeter port in the profile";
    EXPECT_FALSE(dlg.IsShown(IDC_TRIM_CHANNEL));
    auto* edit = dlg.ItemAs<QLineEdit>(IDC_TRIM_VALUE);
    ASSERT_NE(edit, nullptr);
    // Selecting the old value makes the typing replace it; otherwise the digits would be added to
    // 0.00000.
    edit->selectAll();
    // 0.015 lies above the upper limit of 0.0100, so OK goes off and the range appears as a
    // message. 0.00001 lies inside it, which clears the message and lets OK work again.
    QTest::keyClicks(edit, QStringLiteral("0.015"));
    EXPECT_FALSE(dlg.IsEnabled(ui::IDOK));
    EXPECT_EQ(dlg.Text(IDC_TRIM_MESSAGE), QStringLiteral("Input field: Range is -0.0100 to 0.0100"));
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("0.00001"));
    EXPECT_EQ(dlg.Text(IDC_TRIM_MESSAGE), QString());
    QTest::mouseClick(dlg.ItemAs<QPushButton>(ui::IDOK), Qt::LeftButton);
    EXPECT_EQ(dlg.Text(IDC_TRIM_ENTRY_PROMPT), QStringLiteral("DAC0 output (expected close to 0.00000), 10V range"));
    EXPECT_TRUE(dlg.IsEnabled(IDC_TRIM_BACK));
    // Back returns to the first entry, the 5V range, so the ten presses that follow count from the
    // start of the wizard.
    QTest::mouseClick(dlg.ItemAs<QPushButton>(IDC_TRIM_BACK), Qt::LeftButton);
    EXPECT_TRUE(dlg.Text(IDC_TRIM_ENTRY_PROMPT).endsWith(QStringLiteral(", 5V range")));
    // Ten accepted entries bring the wizard to kConnect, where it waits for a cable: the entry
    // field is off and the channel display appears, starting at 0.
    for (int i = 0; i < 10; ++i) QTest::mouseClick(dlg.ItemAs<QPushButton>(ui::IDOK), Qt::LeftButton);
    EXPECT_EQ(dlg.Wizard().State(), B3ATrimWizard::kConnect);
    EXPECT_EQ(dlg.Text(IDC_TRIM_STATE_PROMPT),
              QStringLiteral("Waiting for you to connect DAC0 to the next channel..."));
    EXPECT_TRUE(dlg.IsShown(IDC_TRIM_CHANNEL));
    EXPECT_EQ(dlg.Text(IDC_TRIM_CHANNEL), QStringLiteral("0"));
    EXPECT_FALSE(dlg.IsEnabled(IDC_TRIM_VALUE));
    EXPECT_EQ(m_boxes.beeps.size(), 1u) << "the check beeps";
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible()) << "nothing trimmed yet: Exit closes";
}

// "Zelk test" runs the page's dialog modally; Exit ends it and the wizard moves on.
TEST_F(OnMachine, ZelkTestRunsThePagesDialogAndExitMovesOn) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    m_sheet->show();
    m_sheet->PressButton(ui::ID_WIZNEXT);
    ASSERT_EQ(Active()->Page(), 2);
    QString caption;
    bool hadTechnician = false;
    // The bench belongs to the simulated device 1, so it shows what the dialog really did to the
    // outputs. The sheet stores only a pointer to the technician, which therefore has to outlive
    // the dialog opened below.
    zsim::AnalogBench& bench = zmachine::UsbFunctionOf(1)->device().bench();
    ScriptedTechnician technician(bench);
    m_sheet->SetTechnician(&technician);
    // Exit is clicked from a timer because the click on "Zelk test" blocks until the modal dialog
    // closes. The same callback checks that the page handed the sheet's technician on to the
    // dialog.
    QTimer exit;
    exit.setInterval(20);
    QObject::connect(&exit, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<CTestDlg*>(QApplication::activeModalWidget());
        if (!dlg) return;
        caption = dlg->windowTitle();
        hadTechnician = dlg->GetTechnician() == &technician;
        QTest::mouseClick(dlg->ItemAs<QPushButton>(ui::IDCANCEL), Qt::LeftButton);
    });
    exit.start();
    QTest::mouseClick(Active()->ItemAs<QPushButton>(IDC_ZELK_TEST), Qt::LeftButton);
    exit.stop();
    EXPECT_EQ(caption, QStringLiteral(" Ramp DAC Test"));
    EXPECT_TRUE(hadTechnician);
    // The page itself does not turn the wizard; the move from 2 to 3 comes through the sheet given
    // to the dialog.
    EXPECT_EQ(Active()->Page(), 3);
    EXPECT_EQ(bench.dacCode(0), 0);
}

// In test 3 the Restart button is captioned Skip, so OnRestart means "next DAC". The sheet is put
// on page 3 first, so that the end of the dialog can be seen as a move to page 4.
TEST_F(OnMachine, SkipStepsThroughTheDacsAndEndsAfterTheLast) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    m_sheet->show();
    m_sheet->PressButton(ui::ID_WIZNEXT);
    m_sheet->PressButton(ui::ID_WIZNEXT);
    ASSERT_EQ(Active()->Page(), 3);
    CTestDlg dlg(3, 7671, *m_sheet->GetConfig(), m_sheet.get(), m_sheet.get());
    dlg.show();
    ASSERT_GT(dlg.m_nLastDac, 0);
    // m_nLastDac is an index and not a count: with a value of 3, three presses go from DAC 0 to
    // DAC 3, and only a fourth ends the dialog.
    for (int dac = 0; dac < dlg.m_nLastDac; ++dac) dlg.OnRestart();
    EXPECT_EQ(dlg.m_nStep, dlg.m_nLastDac);
    EXPECT_TRUE(dlg.isVisible());
    dlg.OnRestart();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(Active()->Page(), 4);
}

TEST_F(OnMachine, StatisticsLineMarksWhatDeservesAttention) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    CTestDlg dlg(5, 7681, *m_sheet->GetConfig(), m_sheet.get(), m_sheet.get());
    dlg.show();
    // Max and Min are printed as distances from the mean: 120 - 100.25 = 19.75 gives +19.8, and 99
    // - 100.25 = -1.25 gives -1.2. The exclamation marks follow SD and Max but not Min.
    // ShowAdcStats is static and fills the current dialog.
    CTestDlg::ShowAdcStats({.mean = 100.25, .sd = 3.5, .max = 120, .min = 99, .channel = 3});
    EXPECT_EQ(dlg.Text(IDC_ADC_STATS), QStringLiteral("ADC   3  Mean   +100.2,  SD 3.50!  Max +19.8!  Min -1.2 "));
    dlg.OnCancel();
    CTestDlg::ShowAdcStats({});  // no dialog: nothing to fill
}

// Steps of a calibration in miniature: a cable to two inputs, then the flashing offset pot
// turned until DAC 0 at code 0 reads zero counts, then Next.
class CableAndPot : public TestSteps {
public:
    explicit CableAndPot(TConfigZelk& config) : m_config(config) {}
    // Runs once per timer tick but works only when m_bStart is set, and clears it first. Phase 0
    // asks for the cable and sets the flag again, so the next tick goes on to the pot. That second
    // step leaves it at 0, so later ticks do not repeat the request.
    void TimerStep(CTestDlg& dlg) override {
        if (!dlg.m_bStart) return;
        dlg.m_bStart = 0;
        if (dlg.m_nPhase == 0) {
            BenchRequest cable;
            cable.kind = BenchRequest::Kind::Connect;
            cable.channels = {0, 3};
            dlg.AskBench(QStringLiteral("Connect DAC 0 to ADC inputs 0 and 3 with the T-piece."), cable);
            ++dlg.m_nPhase;
            dlg.m_bStart = 1;
            return;
        }
        // The output must be at code 0 before the pot is turned, because the reading is to be
        // brought to zero at that code.
        m_config.WriteDac(0, 0);
        BenchRequest turn;
        turn.kind = BenchRequest::Kind::TurnPot;
        turn.pot = "dac0-offset";
        turn.tolerance = 2;
        // A function and not a value, so that a fresh mean can be taken after each turn. It
        // captures this, so the steps must outlive the request. Passing ShowAdcStats makes the
        // readings appear in the dialog's statistics line.
        turn.reading = [this] {
            bool ok = false;
            return m_config.ReadAdcMean(0, false, ok, CTestDlg::ShowAdcStats);
        };
        dlg.AskBench(QStringLiteral("Adjust the flashing pot until ADC 0 reads 0."), turn);
        dlg.ShowPrompt(IDS_NEXT_OR_EXIT);
    }
    void Next(CTestDlg& dlg) override { dlg.OnCancel(); }

private:
    TConfigZelk& m_config;
};

TEST_F(OnMachine, TechnicianCarriesOutTheDialogsRequests) {
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><bench><dac n="0" offset-error="0.03"/></bench></device>)");
    zsim::AnalogBench& bench = zmachine::UsbFunctionOf(1)->device().bench();
    ScriptedTechnician technician(bench);
    CTestDlg dlg(3, 7671, *m_sheet->GetConfig(), m_sheet.get(), m_sheet.get(),
                 std::make_unique<CableAndPot>(*m_sheet->GetConfig()));
    dlg.SetTechnician(&technician);
    dlg.show();
    // The timer handler is called directly, one step per call. After this first tick cableOn gives
    // 0 for inputs 0 and 3, meaning that DAC 0 is on both.
    dlg.OnTimer(IDT_TEST_STEP);
    EXPECT_EQ(bench.cableOn(0), 0);
    EXPECT_EQ(bench.cableOn(3), 0);
    dlg.OnTimer(IDT_TEST_STEP);
    ASSERT_EQ(technician.Turns().size(), 1u);
    EXPECT_TRUE(technician.Turns()[0].reached);
    EXPECT_NEAR(technician.Turns()[0].reading, 0, 2);
    EXPECT_LT(bench.pot("dac0-offset"), -0.3) << "30 mV of offset taken out by the pot";
    EXPECT_TRUE(dlg.Text(IDC_ADC_STATS).startsWith(QStringLiteral("ADC   0")));
    EXPECT_TRUE(dlg.Text(IDC_RESULT2).startsWith(QStringLiteral("Adjust the flashing pot")));
    // Next goes to CableAndPot::Next, which cancels the dialog.
    dlg.OnNext();
    EXPECT_FALSE(dlg.isVisible());
}

// Requests go straight to the technician, without a dialog. A pot that the bench lacks is still
// recorded as a turn, but as one not reached, so a caller can tell it from success.
TEST_F(OnMachine, TechnicianLeavesWhatTheBenchDoesNotHave) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    zsim::AnalogBench& bench = zmachine::UsbFunctionOf(1)->device().bench();
    ScriptedTechnician technician(bench);
    BenchRequest turn;
    turn.kind = BenchRequest::Kind::TurnPot;
    turn.pot = "dac9-offset";
    turn.dac = 9;
    technician.Serve(turn);
    ASSERT_EQ(technician.Turns().size(), 1u);
    EXPECT_FALSE(technician.Turns()[0].reached);
    BenchRequest probe;
    probe.kind = BenchRequest::Kind::ProbeDac;
    probe.dac = 9;
    technician.Serve(probe);
    EXPECT_EQ(bench.voltmeterProbe(), 0) << "the probe stays where it was";
}

// Steps that take the voltmeter's readings.
class DvmSteps : public TestSteps {
public:
    void TimerStep(CTestDlg&) override {}
    void Next(CTestDlg&) override {}
    bool UsesDvm(const CTestDlg&) const override { return true; }
    // The reading is kept for the test, and clearing m_bDvmPending is what allows the DVM button
    // to come back on a later tick.
    void DvmReading(CTestDlg& dlg, double volts) override {
        readings.push_back(volts);
        dlg.m_bDvmPending = 0;
    }
    std::vector<double> readings;
};

TEST_F(OnMachine, DvmButtonAsksOnceUntilTheReadingArrives) {
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><bench><voltmeter model="34401" probe="dac0"/></bench></device>)");
    // The port has to be in the profile before the dialog is made, since without one the dialog
    // shows no DVM button.
    const int port = win32::SerialPortNumber(win32::BenchPortsFolder() / "kiv1-voltmeter");
    ASSERT_GT(port, 0);
    win32::WriteProfileInt(L"Settings", L"Voltmeter Port", port);
    // The sheet starts on the 5 V range, so 16384 of 32768 is half of 5 V.
    m_sheet->GetConfig()->WriteDac(0, 16384);  // 2.5 V
    auto steps = std::make_unique<DvmSteps>();
    // The dialog takes ownership of the steps; this plain pointer stays usable as long as dlg
    // exists.
    DvmSteps* seen = steps.get();
    CTestDlg dlg(4, 7674, *m_sheet->GetConfig(), m_sheet.get(), m_sheet.get(), std::move(steps));
    dlg.show();
    zsim::BenchVoltmeter* meter = zmachine::UsbFunctionOf(1)->device().voltmeter();
    ASSERT_NE(meter, nullptr);
    // Each round lets the serial exchange finish, tests the condition and only then ticks the
    // dialog. It gives up after 20 ticks, so a voltmeter that stays silent fails the test with the
    // name of the awaited event instead of hanging.
    auto tickUntil = [&](const std::function<bool()>& done, const char* what) {
        for (int tick = 0;; ++tick) {
            ASSERT_TRUE(test::AnswerOnLine(dlg.m_dvm, meter));
            if (done()) return;
            ASSERT_LT(tick, 20) << "never " << what;
            dlg.OnTimer(IDT_TEST_STEP);
        }
    };
    tickUntil([&] { return dlg.IsShown(IDC_DVM); }, "identified");
    EXPECT_TRUE(dlg.IsEnabled(IDC_DVM));
    const int before = meter->requests();
    QTest::mouseClick(dlg.ItemAs<QPushButton>(IDC_DVM), Qt::LeftButton);
    EXPECT_FALSE(dlg.IsEnabled(IDC_DVM)) << "a reading is pending";
    // A second request while the first is pending must be dropped: the meter's count may rise by
    // one only.
    dlg.OnDvm();
    tickUntil([&] { return !seen->readings.empty(); }, "read");
    EXPECT_EQ(meter->requests(), before + 1);
    EXPECT_NEAR(seen->readings[0], 2.5, 0.001);
    // One more tick after the reading switches the button on again.
    dlg.OnTimer(IDT_TEST_STEP);
    EXPECT_TRUE(dlg.IsEnabled(IDC_DVM));
    dlg.OnCancel();
}

// ---- Gallery --------------------------------------------------------------------------------

void Save(QWidget* w, const char* name) { ui::test::SaveGalleryPicture(w, ZELK_SCREENSHOT_DIR, name); }

// Takes pictures of pages 1, 2, 4, 5 and 9 of the standard model; the double presses pass pages 3
// and 7.
TEST_F(OnMachine, Gallery) {
    Boot(R"(<device number="1" connection="isa" model="STD"/>)");
    m_sheet->show();
    Save(m_sheet.get(), "outvolt_page_settings");
    m_sheet->PressButton(ui::ID_WIZNEXT);
    Save(m_sheet.get(), "outvolt_page_test");
    m_sheet->PressButton(ui::ID_WIZNEXT);
    m_sheet->PressButton(ui::ID_WIZNEXT);
    Save(m_sheet.get(), "outvolt_page_dac_checks");
    m_sheet->PressButton(ui::ID_WIZNEXT);
    Save(m_sheet.get(), "outvolt_page_block");
    m_sheet->PressButton(ui::ID_WIZNEXT);
    m_sheet->PressButton(ui::ID_WIZNEXT);
    Save(m_sheet.get(), "outvolt_page_last");
    CTestDlg dlg(3, 7671, *m_sheet->GetConfig(), m_sheet.get(), m_sheet.get());
    dlg.show();
    // The tick lets the test write its own texts first. The fixed statistics, status and warning
    // are put in afterwards, so they are what the picture shows.
    dlg.OnTimer(IDT_TEST_STEP);
    CTestDlg::ShowAdcStats({.mean = -12.5, .sd = 1.25, .max = -10, .min = -15, .channel = 0});
    dlg.ShowStatus(Strings().Load(IDS_DVM_TYPE_VALUE));
    dlg.ShowWarning(QStringLiteral("Connect DAC 0 to the DVM."));
    Save(&dlg, "outvolt_test_dialog");
    dlg.OnCancel();
}

TEST_F(OnMachine, GalleryOfTheTrimDialog) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3A"/>)");
    CB3ATrmDlg dlg(*m_sheet->GetConfig(), nullptr);
    dlg.show();
    auto* edit = dlg.ItemAs<QLineEdit>(IDC_TRIM_VALUE);
    edit->selectAll();
    // The out-of-range value puts the range message in the first picture. A valid one must replace
    // it before the presses, because OK is off until then; ten presses then reach the channel
    // step.
    QTest::keyClicks(edit, QStringLiteral("0.015"));
    Save(&dlg, "outvolt_b3a_trim");
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("0.00001"));
    for (int i = 0; i < 10; ++i) QTest::mouseClick(dlg.ItemAs<QPushButton>(ui::IDOK), Qt::LeftButton);
    Save(&dlg, "outvolt_b3a_trim_channel");
    dlg.close();
}

}  // namespace
}  // namespace outvolt
