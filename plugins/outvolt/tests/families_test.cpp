// A good device of each model family walked through every page of the wizard on the simulated
// bench, as a technician would with the scripted technician at the bench and the bench
// voltmeter: each test ends by itself or on the presses a person makes, and nothing fails.
#include <gtest/gtest.h>

// The simulated device's headers before Qt's, whose keywords are macros.
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/clock/tests/eventually.h"
#include "platform/nt/boot.h"
#include "platform/nt/usb.h"
#include "plugins/outvolt/tests/meter_wait.h"
#include "sim/card/card.h"
#include "sim/device/device.h"
#include "sim/usb/function.h"

#include "machine/boot/card_bus.h"
#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"
#include "platform/ui/notifier.h"
#include "platform/win32/profile.h"
#include "platform/win32/serial.h"
#include "plugins/outvolt/adc_trim_wizard.h"
#include "plugins/outvolt/pages.h"
#include "plugins/outvolt/resources.h"
#include "plugins/outvolt/testdlg.h"
#include "plugins/outvolt/tests/technician.h"
#include "plugins/outvolt/testsheet.h"

#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace outvolt {
namespace {

struct Family {
    const char* model;
    const char* connection;
    std::vector<int> pages;  // the wizard's pages after the first
    const char* converter = R"(<adc gain-error="0.002" offset-error="4"/>)";
};

// Errors well within what the trims and pots correct; nothing is cabled to the event and clock
// fixture but what the technician puts on as the prompts ask.
constexpr const char* kGoodBench =
    R"(<dac n="0" gain-error="0.0006" offset-error="0.0012"/><dac n="1" gain-error="-0.0009" offset-error="-0.0007"/>)"
    R"(<noise sd="0.5" seed="11"/><voltmeter model="34401"/>)";
// The LumoZelk mk II's set-up trims only the offset: its converter's gain is right as made.
constexpr const char* kGainAsMade = R"(<adc gain-error="0.0003" offset-error="4"/>)";

const Family kFamilies[] = {
    {"STD", "isa", {2, 3, 4, 5, 7, 9}},
    {"PLUS", "amcc-pci", {2, 3, 4, 5, 7, 9}},
    {"LUMO1", "usb-high", {2, 3, 4, 5, 7, 9}},
    {"BRAVA1", "isa", {2, 3, 4, 5, 6, 8, 7, 9}},
    {"LUMO2", "usb-high", {2, 3, 4, 5, 6, 8, 7, 9}, kGainAsMade},
    {"BRAVA2", "usb-high", {2, 3, 4, 5, 6, 8, 7, 9}},
    {"LUMO3", "usb-high", {2, 3, 4, 5, 6, 7, 9}},
    {"BRAVA3", "usb-high", {2, 3, 4, 5, 6, 8, 7, 9}},
    {"BRAVA3A", "usb-high", {2, 3, 4, 5, 6, 8, 7, 9}},
    {"LUMO4", "usb-high", {2, 3, 4, 5, 6, 7, 9}},
};

class TrimHost : public TrimWizardHost {
public:
    void Beep() override {}
    bool AskYesNo(const std::string& text) override {
        ADD_FAILURE() << "asked: " << text;
        return false;
    }
    void EndDialog(int result) override { ended = result; }
    int ended = 0;
};

class WholeWizard : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-outvolt-family-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
        setenv("XDG_CONFIG_HOME", folder, 1);
        const Family& f = GetParam();
        // A BravaZelk's main unit says in EEPROM record 8 that its programmable gains are fitted.
        if (std::string(f.model).rfind("BRAVA", 0) == 0) {
            std::string image(256, '\xFF');
            image.replace(0, 10, std::string("ZK\x07\x00\x00\x00\x08\x00\xF8\x00", 10));
            image[2] = static_cast<char>(std::string(f.model) == "BRAVA1" ? 3 : 7);
            const std::filesystem::path folder = m_dir / (std::string("device1-") + f.model);
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "eeprom0.bin", std::ios::binary) << image;
        }
        // The LumoZelk-4's convert test loads its sampling command.
        setenv("ZelkDIR", ZELK_COMMANDS_DIR, 1);
        zmachine::BootMachine(zsim::parseMachine(std::string("<machine><device number=\"1\" connection=\"") +
                                                     f.connection + "\" model=\"" + f.model + "\"><bench>" +
                                                     kGoodBench + f.converter + "</bench></device></machine>",
                                                 "outvolt family machine"));
        const int port = win32::SerialPortNumber(win32::BenchPortsFolder() / "kiv1-voltmeter");
        ASSERT_GT(port, 0);
        m_port = port;
        win32::WriteProfileInt(L"Settings", L"Voltmeter Port", port);
        m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
        ASSERT_TRUE(Config().IsOpen());
        zsim::PulseFixtureAccess fixture{static_cast<int>(Device().profile().model), [this](const auto& change) {
                                             zsim::PulseFixture wiring = Device().pulseFixture();
                                             change(wiring);
                                             Device().setPulseFixture(wiring);
                                         }};
        m_technician = std::make_unique<ScriptedTechnician>(Device().bench(), std::move(fixture));
    }
    void TearDown() override {
        unsetenv("ZelkDIR");
        m_technician.reset();
        m_sheet.reset();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }

    zsim::Device& Device() {
        if (zsim::usb::UsbFunction* usb = zmachine::UsbFunctionOf(1)) return usb->device();
        return zmachine::CardOfDevice(1)->device();
    }
    TConfigZelk& Config() { return *m_sheet->GetConfig(); }

    std::string Boxes() const {
        std::string all;
        for (const auto& box : m_boxes.boxes) all += box.text.toStdString() + " | ";
        return all;
    }

    // What the person presses in a test dialog after a tick; false when the test is to be left
    // with Exit (its work done and the test offering no end of its own).
    bool Press(CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        if (dlg.m_nTest == 9) return PressConvert(dlg);
        if (dlg.IsDvmUsable()) {
            if (dlg.IsEnabled(IDC_DVM) && !dlg.m_bDvmPending) dlg.OnDvm();
            return true;
        }
        if (!dlg.IsShown(IDC_NEXT) || !dlg.IsEnabled(IDC_NEXT)) return true;
        switch (dlg.m_nTest) {
        case 3:
            // The lumoZelk's second sample-and-hold check has no end: passed, it is left.
            if (c.GetType() == 2) return dlg.Text(IDC_RESULT1).isEmpty();
            break;
        case 5:
            if (c.GetType() == 4) return false;  // the offset view comes back on Next
            if (c.GetType() == 8) return true;   // its searches press Next themselves
            break;
        case 7:
            if (dlg.m_nStep <= c.GetMaxAdcChan()) return true;  // each channel passes by itself
            break;                                              // the older models wait past the last one
        case 8:
            if (c.IsBrava()) return true;  // each channel goes on by itself once verified
            break;
        default: break;
        }
        dlg.OnNext();
        return true;
    }

    // The external convert test: Execute and Next in turn, the technician cabling each
    // sub-test as its picture asks; each run's verdict is kept. The models from byte 3 run one
    // check, the others two.
    bool PressConvert(CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        if (!dlg.Text(IDC_RESULT2).isEmpty()) m_verdicts[dlg.m_nStep] = dlg.Text(IDC_RESULT2);
        const bool twoChecks = c.GetModelCode() <= 2;
        if (twoChecks ? m_verdicts.count(3) == 1 : !m_verdicts.empty()) return false;
        if (!dlg.IsShown(IDC_NEXT) || !dlg.IsEnabled(IDC_NEXT)) return true;
        dlg.OnNext();
        return true;
    }

    // One test dialog, ticked and pressed until it ends; what went wrong on the way is a failure.
    void RunTest(int test, int titleId) {
        SCOPED_TRACE("test " + std::to_string(test));
        m_verdicts.clear();
        CTestDlg dlg(test, titleId, Config(), m_sheet.get(), m_sheet.get());
        dlg.SetTechnician(m_technician.get());
        dlg.show();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (dlg.isVisible()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "never ended at step " << dlg.m_nStep << " phase " << dlg.m_nPhase << ": "
                << dlg.Text(IDC_RESULT2).toStdString();
            // A stage changed by this tick gets a tick of its own before Next: the person
            // watches it (and the technician turns its pot) first.
            auto stage = [&dlg] {
                return std::vector<int>{dlg.m_nStep,  dlg.m_nPhase, dlg.m_bFlag1,
                                        dlg.m_bFlag2, dlg.m_bFlag3, dlg.m_b10VNow};
            };
            const std::vector<int> before = stage();
            ASSERT_TRUE(test::AnswerOnLine(dlg.m_dvm, Device().voltmeter()));
            dlg.OnTimer(IDT_TEST_STEP);
            if (!dlg.isVisible()) break;
            if (stage() != before) continue;
            const QString warning = dlg.Text(IDC_RESULT2);
            EXPECT_FALSE(warning.startsWith(QStringLiteral("Failed")) ||
                         warning.startsWith(QStringLiteral("WARNING")) || warning == QStringLiteral("FAILED TEST") ||
                         warning.contains(QStringLiteral("not verified")) ||
                         dlg.Text(IDC_RESULT4).contains(QStringLiteral("not verified")))
                << warning.toStdString() << " " << dlg.Text(IDC_RESULT4).toStdString();
            if (HasFailure()) return dlg.OnCancel();
            if (!Press(dlg)) {
                dlg.OnCancel();
                break;
            }
        }
        if (test == 9) {
            EXPECT_EQ(m_verdicts.size(), Config().GetModelCode() <= 2 ? 2u : 1u);
            for (const auto& [step, verdict] : m_verdicts) EXPECT_EQ(verdict, QStringLiteral("Passed test")) << step;
        }
    }

    // The BravaZelk-3A's set-up page: its trim wizard, every value from the voltmeter.
    void RunTrimWizard() {
        SCOPED_TRACE("trim wizard");
        TrimHost host;
        B3ATrimWizard wizard(Config(), host, m_technician.get());
        wizard.OnInitDialog(m_port);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (wizard.State() != B3ATrimWizard::kDone) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "state " << wizard.State() << ": " << wizard.Panel().message;
            ASSERT_NE(wizard.State(), B3ATrimWizard::kCannotContinue) << wizard.Panel().message;
            ASSERT_NE(wizard.State(), B3ATrimWizard::kProblem) << wizard.Panel().message;
            ASSERT_TRUE(test::AnswerOnLine(wizard.Voltmeter(), Device().voltmeter()));
            if (wizard.State() == B3ATrimWizard::kWriteFlash) {
                zclock::Clock::instance().advance(200'000);
                ASSERT_TRUE(Device().awaitTimedWork(zclock::Clock::instance().nowMicros(), std::chrono::minutes(1)))
                    << "the flash never ended on the device";
                ASSERT_TRUE(zclock::test::Eventually([&] { return Config().IsInputWaiting(); }))
                    << "no result from the flash";
            } else {
                zclock::Clock::instance().advance(50'000);
            }
            wizard.OnTimer();
            if (wizard.Panel().dvmShown && !wizard.Polling()) wizard.OnDvm();
        }
        EXPECT_EQ(wizard.Panel().message, "");
    }

    std::filesystem::path m_dir;
    int m_port = 0;
    ui::RecordingNotifier m_boxes;
    ui::ScopedNotifier m_scoped{m_boxes};
    std::unique_ptr<CTestPropSheet> m_sheet;
    std::unique_ptr<ScriptedTechnician> m_technician;
    std::map<int, QString> m_verdicts;  // test 9: the verdict shown at each step
};

TEST_P(WholeWizard, GoodDevicePassesEveryPage) {
    const Family& f = GetParam();
    std::vector<int> pages;
    std::vector<PageTexts> texts = WizardPages(Config().GetModelCode(), Config().HasGainMode());
    for (const PageTexts& t : texts)
        if (t.page > 1) pages.push_back(t.page);
    ASSERT_EQ(pages, f.pages) << "the pages the device reaches";
    for (const PageTexts& t : texts) {
        if (t.page == 1) continue;
        // The models before the LumoZelk-3 check their zero outputs by hand: no dialog.
        if (t.page == 4 && Config().GetModelCode() <= 4) continue;
        if (t.page == 5 && Config().IsBrava3A())
            RunTrimWizard();
        else
            RunTest(t.page, t.titleId);
        if (HasFailure()) break;
    }
    EXPECT_TRUE(m_boxes.boxes.empty()) << Boxes();
}

INSTANTIATE_TEST_SUITE_P(Families, WholeWizard, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.model); });

}  // namespace
}  // namespace outvolt
