// The DAC pages end to end on the simulated bench, with the scripted technician and the bench
// voltmeter, per model family: the ramp on each DAC (and the BRI pulses of the standard model),
// the calibration by pots, by the second sample-and-hold check and by digital trims, and the
// output checks; a DAC the trims cannot correct, and readings outside their windows; and the
// gallery's pictures of the DAC pages' dialogs.
#include <gtest/gtest.h>

// The simulated device's headers before Qt's, whose keywords are macros.
#include "machine/machine.h"
#include "platform/clock/clock.h"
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
#include "platform/ui/tests/gallery.h"
#include "platform/win32/profile.h"
#include "platform/win32/serial.h"
#include "plugins/outvolt/dac_tests.h"
#include "plugins/outvolt/drawings.h"
#include "plugins/outvolt/resources.h"
#include "plugins/outvolt/testdlg.h"
#include "plugins/outvolt/tests/technician.h"
#include "plugins/outvolt/testsheet.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace outvolt {
namespace {

struct Family {
    const char* model;
    const char* connection;
};
const Family kStd{"STD", "isa"}, kLumo1{"LUMO1", "usb-high"}, kLumo3{"LUMO3", "usb-high"},
    kBrava3{"BRAVA3", "usb-high"}, kBrava3A{"BRAVA3A", "usb-high"}, kLumo4{"LUMO4", "usb-high"};
const Family kEveryFamily[] = {kStd, kLumo1, kLumo3, kBrava3, kBrava3A, kLumo4};
// The families whose test 3 works by digital trims. The standard model is calibrated by pots and
// LUMO1 runs the second sample-and-hold check instead, so each of them has tests of its own.
const Family kDigitalTrims[] = {kLumo3, kBrava3, kBrava3A, kLumo4};

// Fixture for one machine at a time. Boot makes the machine, the sheet and the technician; a test
// then opens a dialog and drives its timer by hand; NextFamily or TearDown takes it all down
// again. The dialogs work on the sheet's configuration, so they have to go before the sheet does.
class DacPages : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // literal. Both variables have to point at the folder before Boot, which looks up the
        // voltmeter's port and writes the profile.
        char folder[] = "/tmp/zelk-outvolt-dac-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
        setenv("XDG_CONFIG_HOME", folder, 1);
    }
    void TearDown() override {
        // ShutDown leaves an empty folder behind for another boot, so the folder itself is removed
        // after it. A test that ended with NextFamily goes through the same shutdown a second time
        // here.
        ShutDown();
        std::filesystem::remove_all(m_dir);
    }
    // The machine goes, and its device state with it, so that the next boot starts afresh.
    void ShutDown() {
        // The technician was built on the bench and the sheet holds the open device, so both go
        // while the machine still stands. The two plain pointers lead into the simulated device
        // and would dangle after the kernel's shutdown.
        m_technician.reset();
        m_sheet.reset();
        m_bench = nullptr;
        m_meter = nullptr;
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
        // SetUp runs once per test, so a test that loops over families needs the folder made again
        // for its next boot.
        std::filesystem::create_directories(m_dir);
    }

    // The family's device with these bench lines and a voltmeter on the profile's port.
    void Boot(const Family& family, const std::string& bench = {}) {
        // An ASSERT in here leaves Boot but not the test that called it. SCOPED_TRACE adds the
        // model to the message, so that a failed boot can be told from the failures that follow
        // it.
        SCOPED_TRACE(family.model);
        const std::string device = std::string("<device number=\"1\" connection=\"") + family.connection +
                                   "\" model=\"" + family.model + "\"><bench>" + bench +
                                   "<voltmeter model=\"34401\"/></bench></device>";
        zmachine::BootMachine(zsim::parseMachine("<machine>" + device + "</machine>", "outvolt DAC machine"));
        // An ISA device is found as a card and the others as a USB function, but both lead to the
        // same kind of simulated device, and the rest of the fixture does not tell them apart.
        zsim::Device& simulated = std::string(family.connection) == "isa" ? zmachine::CardOfDevice(1)->device()
                                                                          : zmachine::UsbFunctionOf(1)->device();
        m_bench = &simulated.bench();
        m_meter = simulated.voltmeter();
        // The port's number is looked up from the link of device 1 in the bench's port folder and
        // written to the profile before the sheet and its dialogs exist.
        const int port = win32::SerialPortNumber(win32::BenchPortsFolder() / "kiv1-voltmeter");
        ASSERT_GT(port, 0);
        win32::WriteProfileInt(L"Settings", L"Voltmeter Port", port);
        m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
        ASSERT_TRUE(Config().IsOpen());
        m_technician = std::make_unique<ScriptedTechnician>(*m_bench);
    }

    TConfigZelk& Config() { return *m_sheet->GetConfig(); }

    // The end of one family's run: its dialog, its machine and what was recorded go.
    void NextFamily(std::unique_ptr<CTestDlg>& dlg) {
        // A dialog that has ended by itself is not cancelled again. It must be destroyed before
        // ShutDown, because it refers to the sheet and its configuration.
        if (dlg && dlg->isVisible()) dlg->OnCancel();
        dlg.reset();
        ShutDown();
        // The notifier lives as long as the test, so without this a later family would be judged
        // by the boxes and beeps of an earlier one.
        m_boxes.boxes.clear();
        m_boxes.beeps.clear();
    }

    // Without steps the dialog chooses its own for the test number. A test that wants to call Draw
    // makes the steps itself and keeps a plain pointer, which is good for as long as the dialog
    // lives.
    std::unique_ptr<CTestDlg> Open(int test, std::unique_ptr<TestSteps> steps = nullptr) {
        auto dlg =
            steps ? std::make_unique<CTestDlg>(test, 7671, Config(), m_sheet.get(), m_sheet.get(), std::move(steps))
                  : std::make_unique<CTestDlg>(test, 7671, Config(), m_sheet.get(), m_sheet.get());
        dlg->SetTechnician(m_technician.get());
        dlg->show();
        return dlg;
    }

    static void Tick(CTestDlg& dlg) {
        // Stands for one firing of the step timer. The check makes a tick after the dialog's end
        // do nothing, so loops need not look for it.
        if (dlg.isVisible()) dlg.OnTimer(IDT_TEST_STEP);
    }

    // Ticks until `done`, each tick once the voltmeter has answered what the dialog asked it;
    // false at the deadline.
    bool TickUntil(CTestDlg& dlg, const std::function<bool()>& done) {
        // Real time, not the simulated clock. The condition is looked at before the first tick, so
        // a state already reached returns true without a step.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || !Answered(dlg)) return false;
            Tick(dlg);
        }
        return true;
    }
    bool Answered(const CTestDlg& dlg) {
        const auto answered = test::AnswerOnLine(dlg.m_dvm, m_meter);
        // Reports the reason where it arises and returns false, so that the loops stop at once and
        // do not run on to their deadline.
        if (!answered) ADD_FAILURE() << answered.message();
        return answered;
    }

    static bool DvmOffered(const CTestDlg& dlg) {
        // The button may be on show while a measurement is still running, so the pending flag is
        // looked at too; pressing then would ask twice.
        return dlg.IsShown(IDC_DVM) && dlg.IsEnabled(IDC_DVM) && !dlg.m_bDvmPending;
    }

    // Presses DVM whenever the dialog offers it after a step (which sets the DAC and has the
    // probe moved), until the dialog ends: the presses it took.
    int RunOnDvm(CTestDlg& dlg) {
        int presses = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dlg.isVisible()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the dialog never ended";
                break;
            }
            if (!Answered(dlg)) break;
            // The tick may end the dialog, so visibility is tested again before the press. A press
            // that starts a run of several phases counts once, since the button is not offered
            // while the run is pending.
            Tick(dlg);
            if (dlg.isVisible() && DvmOffered(dlg)) {
                dlg.OnDvm();
                ++presses;
            }
        }
        return presses;
    }

    std::vector<QString> BoxTexts() const {
        std::vector<QString> texts;
        for (const auto& box : m_boxes.boxes) texts.push_back(box.text);
        return texts;
    }

    std::filesystem::path m_dir;
    ui::RecordingNotifier m_boxes;
    // Initialised from m_boxes and so declared after it. Being declared before the sheet, it also
    // outlives the sheet, whose destruction still reports to the recorder.
    ui::ScopedNotifier m_scoped{m_boxes};
    std::unique_ptr<CTestPropSheet> m_sheet;
    // Owned by the simulated device and null whenever no machine is booted.
    zsim::AnalogBench* m_bench = nullptr;
    zsim::BenchVoltmeter* m_meter = nullptr;
    std::unique_ptr<ScriptedTechnician> m_technician;
};

// ---- Test 2 -----------------------------------------------------------------------------

TEST_F(DacPages, RampRunsOnEachDacInTurn) {
    for (const Family& family : kEveryFamily) {
        SCOPED_TRACE(family.model);
        Boot(family);
        auto dlg = Open(2);
        for (int dac = 0; dac <= dlg->m_nLastDac; ++dac) {
            // One tick starts the ramp of the current DAC; Next below stops it and moves on. The
            // bench counts physical outputs, so the dialog's DAC number goes through PhysicalDac
            // first.
            Tick(*dlg);
            EXPECT_EQ(dlg->Text(IDC_RESULT1), QStringLiteral("Ramping DAC %1").arg(dac));
            EXPECT_EQ(dlg->Text(IDC_RESULT4), RampScaleText(false));
            EXPECT_EQ(dlg->Text(IDC_RESULT3), Strings().Load(IDS_NEXT_REPEAT_OR_EXIT));
            dlg->OnNext();
            EXPECT_EQ(m_bench->dacCode(Config().PhysicalDac(dac)), 0) << "a stopped ramp leaves its DAC at 0";
        }
        if (Config().GetModelCode() <= 1) dlg->OnNext();  // the BRI pulses come last
        EXPECT_FALSE(dlg->isVisible()) << "the test ends after the last DAC";
        // The text after << is evaluated when the expectation fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(BoxTexts().empty()) << BoxTexts().front().toStdString();
        NextFamily(dlg);
    }
}

// A standard model's ramp runs beside the window: its DAC moves while the dialog's thread is
// free, and Next stops it at 0.
TEST_F(DacPages, StandardModelRampsBesideTheWindow) {
    Boot(kStd);
    auto dlg = Open(2);
    Tick(*dlg);
    ASSERT_TRUE(Config().IsRamping());
    std::set<int16_t> codes;
    // qWaitFor keeps the event loop running between looks, which leaves the dialog's thread free.
    // The set keeps distinct codes, so eight entries mean that the output really moved and was not
    // just read eight times.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            codes.insert(m_bench->dacCode(0));
            return codes.size() >= 8;
        },
        30000))
        << "DAC 0 never ramped";
    dlg->OnNext();
    EXPECT_FALSE(Config().IsRamping());
    EXPECT_EQ(m_bench->dacCode(0), 0);
    Tick(*dlg);
    EXPECT_EQ(dlg->Text(IDC_RESULT1), QStringLiteral("Ramping DAC 1"));
    dlg->OnCancel();
    EXPECT_FALSE(Config().IsRamping()) << "Exit stops the ramp";
    EXPECT_EQ(m_bench->dacCode(1), 0);
}

// The DACs are passed over before their first step.
TEST_F(DacPages, StandardModelPulsesBriAfterTheLastDac) {
    Boot(kStd);
    auto dlg = Open(2);
    // Next without a tick passes a DAC whose ramp has not begun. There is one press per DAC, and
    // the one after the last leads to the BRI pulses.
    for (int dac = 0; dac <= dlg->m_nLastDac; ++dac) dlg->OnNext();
    ASSERT_TRUE(dlg->isVisible()) << "the BRI pulses come after the last DAC";
    Tick(*dlg);
    EXPECT_EQ(dlg->Text(IDC_RESULT1), BriStatusText(Config().Is12BitAdc()));
    EXPECT_EQ(dlg->Text(IDC_RESULT4), BriScaleText(Config().Is12BitAdc()));
    dlg->OnNext();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(m_bench->dacCode(0), 0);
    EXPECT_TRUE(BoxTexts().empty()) << BoxTexts().front().toStdString();
}

TEST_F(DacPages, RepeatStopsTheRampAndStartsAgainAtDacZero) {
    Boot(kBrava3);
    auto dlg = Open(2);
    Tick(*dlg);
    dlg->OnNext();
    Tick(*dlg);
    ASSERT_EQ(dlg->Text(IDC_RESULT1), QStringLiteral("Ramping DAC 1"));
    // The ramp of DAC 1 is running at this point. Repeat sets the step back at once, but DAC 0
    // starts with the next tick.
    dlg->OnRepeat();
    EXPECT_EQ(dlg->m_nStep, 0);
    Tick(*dlg);
    EXPECT_EQ(dlg->Text(IDC_RESULT1), QStringLiteral("Ramping DAC 0"));
    dlg->OnCancel();
    EXPECT_EQ(m_bench->dacCode(0), 0);
    EXPECT_TRUE(m_boxes.boxes.empty());
}

// ---- Test 3 -----------------------------------------------------------------------------

TEST_F(DacPages, StandardModelIsCalibratedByTheFlashingPots) {
    Boot(kStd, R"(<dac n="0" gain-error="0.002" offset-error="0.03"/><dac n="2" gain-error="-0.003"/>)");
    auto steps = MakeDacCalibration();
    // Taken before the steps move into the dialog, which owns them from then on.
    TestSteps* calibration = steps.get();
    auto dlg = Open(3, std::move(steps));
    const ui::Rect area = ui::FromQt(dlg->ItemRect(IDC_TEST_AREA));
    const ConnectorRects pots = BoardRects(panel::Grid(area), Config().GetAnalogBoard(), Config().GetDacClass());
    // Three ticks pass in each stage, the first of which has the pot turned. The eight turns
    // expected at the end, two for each of four DACs, show that the later ticks make no new
    // request.
    for (int dac = 0; dac <= dlg->m_nLastDac; ++dac) {
        for (int stage = 0; stage < 2; ++stage) {
            SCOPED_TRACE(testing::Message() << "DAC " << dac << " stage " << stage);
            Tick(*dlg);
            const PotLevel level = PotStageLevel(Config().GetDacClass(), stage, false);
            EXPECT_EQ(dlg->Text(IDC_RESULT1), QStringLiteral("Set DAC %1 to %2 V").arg(dac).arg(level.text));
            EXPECT_EQ(dlg->Text(IDC_RESULT4), QStringLiteral("Setting DAC %1 %2").arg(dac).arg(PhaseName(stage)));
            EXPECT_NEAR(m_bench->dacVolts(dac), QString::fromLatin1(level.text).toDouble(), 0.0001)
                << "the technician turned the flashing pot until the DVM read the level";
            // The pot's rectangle is framed on one tick and not on the next.
            const ui::Rect& pot = pots[static_cast<size_t>(2 * dac + stage)];
            // The focus frame lies two pixels inside the pot's rectangle. Searching for the
            // complete call also proves that the right pot flashes, not just some pot.
            const QString focus = QStringLiteral("DrawFocusRect(%1,%2,%3,%4)")
                                      .arg(pot.left + 2)
                                      .arg(pot.top + 2)
                                      .arg(pot.right - 2)
                                      .arg(pot.bottom - 2);
            std::vector<bool> framed;
            for (int tick = 0; tick < 2; ++tick) {
                ui::RecordingCanvas canvas;
                calibration->Draw(*dlg, canvas, area);
                framed.push_back(std::count(canvas.Calls().begin(), canvas.Calls().end(), focus) == 1);
                Tick(*dlg);
            }
            EXPECT_NE(framed[0], framed[1]);
            dlg->OnNext();
        }
    }
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_EQ(m_technician->Turns().size(), 8u);
    for (const PotResult& turn : m_technician->Turns()) EXPECT_TRUE(turn.reached);
    // At -5 V the gain error of 0.002 adds -10 mV to the 30 mV of offset, which leaves 20 mV for
    // the offset pot.
    EXPECT_LT(m_bench->pot("dac0-offset"), -0.3) << "20 mV of offset taken out at -5 V";
    EXPECT_TRUE(m_boxes.boxes.empty());
}

TEST_F(DacPages, LumoZelkChecksItsSecondSampleAndHold) {
    Boot(kLumo1);
    auto dlg = Open(3);
    Tick(*dlg);
    EXPECT_EQ(m_bench->cableOn(0), 0);
    EXPECT_EQ(m_bench->cableOn(3), 0) << "the T-piece brings DAC 0 to both inputs";
    EXPECT_TRUE(dlg->IsShown(IDC_REPEAT));
    // The first tick had the cable connected. Two more carry the dialog through the check to the
    // live display, three groups of four binary digits, and an empty result 2 means that no
    // warning was given.
    Tick(*dlg);
    Tick(*dlg);
    EXPECT_TRUE(dlg->Text(IDC_RESULT2).isEmpty());
    const QString bits = dlg->Text(IDC_RESULT1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[01]{4} [01]{4} [01]{4}$")).match(bits).hasMatch())
        << bits.toStdString();
    NextFamily(dlg);

    Boot(kLumo1, R"(<sample-hold fitted="no"/>)");
    dlg = Open(3);
    Tick(*dlg);
    Tick(*dlg);
    EXPECT_EQ(dlg->Text(IDC_RESULT2), QStringLiteral("WARNING - Second sample and hold not fitted or does not work"));
    EXPECT_TRUE(dlg->Text(IDC_RESULT1).isEmpty()) << "no live difference before the check passes";
    dlg->OnCancel();
}

// Errors the trims can take out on DACs 0 and 1.
constexpr const char* kTrimmableErrors =
    R"(<dac n="0" gain-error="0.001" offset-error="0.004"/><dac n="1" gain-error="-0.0015" offset-error="-0.006"/>)";

TEST_F(DacPages, DigitalTrimsCalibrateEveryDacAndTheOutputChecksThenPass) {
    for (const Family& family : kDigitalTrims) {
        SCOPED_TRACE(family.model);
        Boot(family, kTrimmableErrors);
        auto calibration = Open(3);
        // The voltmeter has to answer before the button is offered, so the first ticks just wait
        // for it.
        ASSERT_TRUE(TickUntil(*calibration, [&] { return DvmOffered(*calibration); })) << "no voltmeter";
        const int dacs = calibration->m_nLastDac + 1;
        EXPECT_EQ(RunOnDvm(*calibration), dacs) << "one DVM press runs both ranges of a DAC";
        EXPECT_TRUE(BoxTexts().empty()) << BoxTexts().front().toStdString();
        const TrimSet& dac0 = Config().GetDacTrim(0);
        // 0x8000 is the middle of the trim's span, so any other value shows that the calibration
        // found a correction of its own.
        EXPECT_NE(dac0.w[0], 0x8000);
        EXPECT_NE(dac0.w[3], 0x8000);
        EXPECT_EQ(m_bench->dacTrim(0, zsim::TrimKind::Gain, 10), dac0.w[2]) << "the saved trims are applied";
        calibration.reset();  // its voltmeter link goes with it

        // The checks run on the same sheet and machine, with the trims that the calibration left.
        // Against the raw errors DAC 0's 4 mV at 0 V would fail the 0.2 mV allowed.
        auto checks = Open(4);
        ASSERT_TRUE(TickUntil(*checks, [&] { return DvmOffered(*checks); }));
        EXPECT_EQ(RunOnDvm(*checks), dacs) << "every level of every DAC within its tolerance";
        EXPECT_TRUE(BoxTexts().empty());
        for (uint32_t beep : m_boxes.beeps) EXPECT_EQ(beep, ui::MB_OK) << "only the beeps that ask for the next DAC";
        // The recorder is not cleared between the two dialogs, so the count covers both: with four
        // DACs it is 2 * 3 = 6.
        EXPECT_EQ(m_boxes.beeps.size(), 2u * static_cast<size_t>(dacs - 1));
        NextFamily(checks);
    }
}

TEST_F(DacPages, DacBeyondTheTrimAuthorityFailsAndItsMeasurementsStartAgain) {
    for (const Family& family : kDigitalTrims) {
        SCOPED_TRACE(family.model);
        // A gain error of 2 % is about 100 mV at the top of the 5 V range, where the errors used
        // for a successful calibration stay within 0.15 %.
        Boot(family, R"(<dac n="0" gain-error="0.02"/>)");
        auto dlg = Open(3);
        ASSERT_TRUE(TickUntil(*dlg, [&] { return DvmOffered(*dlg); }));
        dlg->OnDvm();
        ASSERT_TRUE(TickUntil(*dlg, [&] { return !m_boxes.boxes.empty(); })) << "no message";
        EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Trim values are out of range"));
        EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Measurements must be repeated"));
        // All the progress of the DAC is dropped, the range included, so the next press measures
        // from phase 0 again. The dialog stays open for it.
        EXPECT_EQ(dlg->m_nStep, 0);
        EXPECT_EQ(dlg->m_nPhase, 0);
        EXPECT_EQ(dlg->m_b10VNow, 0) << "the 5 V range again";
        EXPECT_EQ(dlg->m_bDvmPending, 0);
        EXPECT_TRUE(dlg->isVisible());
        NextFamily(dlg);
    }
}

TEST_F(DacPages, TypedValuesAreRefusedOutsideTheirWindowAndTakenWithUnits) {
    Boot(kBrava3);
    auto dlg = Open(3);
    Tick(*dlg);
    ASSERT_NE(dlg->ValueEdit(0), nullptr);
    EXPECT_TRUE(dlg->Text(IDC_RESULT1)
                    .startsWith(QStringLiteral(
                        "Connect the DVM to the DAC 0 output.   Setup phase 0 (offset trim = 0, 5V range, DAC=0)")));
    // Both refusals leave the phase where it is. "volts" is no number at all, while 0.3 is one but
    // lies outside 0.2 V either side of the 0 V expected.
    dlg->ValueEdit(0)->setText(QStringLiteral("volts"));
    dlg->OnNext();
    EXPECT_EQ(dlg->Text(IDC_RESULT2), QStringLiteral("Enter valid numbers..."));
    dlg->ValueEdit(0)->setText(QStringLiteral("0.3"));
    dlg->OnNext();
    // These ticks would show a step that writes its own text over the refusal.
    for (int tick = 0; tick < 3; ++tick) Tick(*dlg);
    EXPECT_EQ(dlg->Text(IDC_RESULT2), QStringLiteral("Value 0.3 is out of range - limit is -0.2 to 0.2"))
        << "the refusal stays until the next input";
    EXPECT_EQ(m_boxes.beeps, (std::vector<uint32_t>{ui::MB_ICONWARNING, ui::MB_ICONWARNING}));
    EXPECT_EQ(dlg->m_nPhase, 0);
    // Taken as -0.0195 V. Read without its unit it would be -19.5 V and refused, so this also
    // shows that the unit is applied before the window is checked.
    dlg->ValueEdit(0)->setText(QStringLiteral("-19.5 mV"));
    dlg->OnNext();
    EXPECT_EQ(dlg->m_nPhase, 1);
    EXPECT_TRUE(dlg->Text(IDC_RESULT2).isEmpty());
    EXPECT_TRUE(dlg->ValueEdit(0)->text().isEmpty());
    // Next advances the phase and clears the field; the device gets the new trim with the
    // following tick.
    Tick(*dlg);
    EXPECT_EQ(m_bench->dacTrim(0, zsim::TrimKind::Offset, 5), 0xFFFF) << "phase 1 sets the offset trim's top";
    dlg->OnCancel();
}

// After Skip the probe goes to the next DAC and every reading taken from then on is its own:
// one still on its way from the DAC skipped is dropped.
TEST_F(DacPages, ReadingsAfterSkipBelongToTheNextDac) {
    Boot(kBrava3, R"(<dac n="0" offset-error="0.004"/><dac n="1" offset-error="-0.006"/>)");
    auto steps = MakeDacCalibration();
    TestSteps* calibration = steps.get();
    auto dlg = Open(3, std::move(steps));
    ASSERT_TRUE(TickUntil(*dlg, [&] { return DvmOffered(*dlg); }));
    dlg->OnDvm();
    // The reading has been asked for and not yet answered, which is the moment at which a Skip
    // could leave a value of DAC 0 behind.
    ASSERT_EQ(dlg->m_dvm.State(), CVoltmeter::kReadingAsked);
    dlg->OnRestart();
    ASSERT_EQ(dlg->m_nStep, 1);
    Tick(*dlg);
    EXPECT_EQ(m_bench->voltmeterProbe(), Config().PhysicalDac(1)) << "the probe moved to DAC 1";
    // Phase 2 means that two readings have been taken. DVM is not pressed again: the run begun on
    // DAC 0 goes on by itself with DAC 1.
    ASSERT_TRUE(TickUntil(*dlg, [&] { return dlg->m_nPhase == 2; })) << dlg->Text(IDC_RESULT2).toStdString();
    // Phase 0 took DAC 1 at code 0 with the offset trim at its bottom (-20 mV), not DAC 0.
    ui::RecordingCanvas canvas;
    calibration->Draw(*dlg, canvas, ui::FromQt(dlg->ItemRect(IDC_TEST_AREA)));
    // The picture lists the values with the last one followed by the closing bracket of the
    // recorded call. The two groups are the readings of phases 0 and 1.
    const QRegularExpression values(QStringLiteral("Values so far: (\\S+)  (\\S+)  \\)$"));
    QRegularExpressionMatch match;
    for (const QString& call : canvas.Calls())
        if (call.contains(QStringLiteral("Values so far: "))) match = values.match(call);
    ASSERT_TRUE(match.hasMatch());
    // DAC 1 gives -6 - 20 = -26 mV where DAC 0 would give 4 - 20 = -16 mV, so a tolerance of 0.5
    // mV tells whose reading it is.
    EXPECT_NEAR(match.captured(1).toDouble(), -0.006 - 0.020, 0.0005);
    dlg->OnCancel();
}

TEST_F(DacPages, SkipPastTheLastDacKeepsTheTrimsFound) {
    Boot(kLumo3, kTrimmableErrors);
    auto dlg = Open(3);
    ASSERT_TRUE(TickUntil(*dlg, [&] { return DvmOffered(*dlg); }));
    dlg->OnDvm();
    // The step moves to 1 once DAC 0 is finished in both ranges. Skip is then pressed on the last
    // DAC, which ends the dialog with DAC 1 unmeasured.
    ASSERT_TRUE(TickUntil(*dlg, [&] { return dlg->m_nStep == 1; }));
    dlg->OnRestart();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(m_boxes.boxes.empty());
    EXPECT_NE(m_bench->dacTrim(0, zsim::TrimKind::Offset, 10), 0x8000) << "DAC 0's trims saved and applied";
}

// ---- Test 4 -----------------------------------------------------------------------------

TEST_F(DacPages, ReadingOutsideItsWindowBeepsAndStays) {
    for (const Family& family : kDigitalTrims) {
        SCOPED_TRACE(family.model);
        // 0.3 mV of offset: within the 0.5 mV at -5 V, outside the 0.2 mV at 0 V.
        Boot(family, R"(<dac n="0" offset-error="0.0003"/>)");
        auto steps = MakeDacChecks();
        TestSteps* checks = steps.get();
        auto dlg = Open(4, std::move(steps));
        Tick(*dlg);
        EXPECT_EQ(m_bench->voltmeterProbe(), 0);
        ASSERT_TRUE(TickUntil(*dlg, [&] { return DvmOffered(*dlg); }));
        dlg->OnDvm();
        // One press reads the levels in turn until one is refused, so the first beep marks the
        // failed level.
        ASSERT_TRUE(TickUntil(*dlg, [&] { return !m_boxes.beeps.empty(); })) << "no beep";
        EXPECT_EQ(m_boxes.beeps, std::vector<uint32_t>{ui::MB_OK});
        EXPECT_EQ(dlg->m_nPhase, 1) << "the first level passed, the second refused";
        EXPECT_EQ(dlg->m_bDvmPending, 0);
        // Extra ticks would show a dialog that goes on measuring by itself after a refusal.
        for (int tick = 0; tick < 5; ++tick) Tick(*dlg);
        EXPECT_EQ(dlg->m_nPhase, 1) << "nothing more without another press";
        EXPECT_TRUE(dlg->IsEnabled(IDC_DVM)) << "the DVM may be read again";
        // Both readings and their verdicts are on the page.
        ui::RecordingCanvas canvas;
        checks->Draw(*dlg, canvas, ui::FromQt(dlg->ItemRect(IDC_TEST_AREA)));
        QStringList levels;
        // Cuts the call's name and its two coordinates off by taking what follows the second
        // comma; commas in the text itself are kept. The bracket that closes the call stays too,
        // hence the ")" at the end of the expected texts.
        for (const QString& call : canvas.Calls())
            if (call.contains(QStringLiteral(",Level "))) levels << call.section(QLatin1Char(','), 2);
        ASSERT_EQ(levels.size(), 2) << levels.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(levels[0].startsWith(QStringLiteral("Level 1 (-5 V, 5 volt range): read -4.99")))
            << levels[0].toStdString();
        EXPECT_TRUE(levels[0].endsWith(QStringLiteral(" V, passed)")));
        EXPECT_EQ(levels[1], QStringLiteral("Level 2 (0 V, 5 volt range): read 0.000300 V, FAILED)"));
        // Next does not pass the failed level.
        dlg->OnNext();
        EXPECT_EQ(dlg->m_nPhase, 1);
        EXPECT_TRUE(dlg->Text(IDC_RESULT2).startsWith(QStringLiteral("DAC 0 failed this level")));
        EXPECT_EQ(m_boxes.beeps.back(), ui::MB_ICONWARNING);
        // Repeat goes back to the first level and drops the recorded readings, so the failure no
        // longer blocks.
        dlg->OnRepeat();
        EXPECT_EQ(dlg->m_nPhase, 0);
        ui::RecordingCanvas again;
        checks->Draw(*dlg, again, ui::FromQt(dlg->ItemRect(IDC_TEST_AREA)));
        for (const QString& call : again.Calls())
            EXPECT_FALSE(call.contains(QStringLiteral(",Level "))) << "Repeat starts afresh";
        EXPECT_TRUE(dlg->isVisible());
        NextFamily(dlg);
    }
}

TEST_F(DacPages, OutputChecksMoveTheProbeAndSwitchToTenVoltsHalfway) {
    Boot(kBrava3);
    auto dlg = Open(4);
    // Levels that have not been measured may be passed, so three presses reach the first 10 V
    // level without a reading. The range and code reach the device with the next tick.
    dlg->OnNext();
    dlg->OnNext();
    dlg->OnNext();
    EXPECT_EQ(dlg->m_nPhase, 3);
    EXPECT_EQ(dlg->m_b10VNow, 1);
    Tick(*dlg);
    EXPECT_EQ(m_bench->dacRange(0), 10);
    EXPECT_EQ(m_bench->dacCode(0), -32768);
    // Three more presses finish DAC 0. The tick then returns it to 0, moves the probe and starts
    // DAC 1 back in the 5 V range.
    for (int i = 0; i < 3; ++i) dlg->OnNext();
    Tick(*dlg);
    EXPECT_EQ(dlg->m_nStep, 1);
    EXPECT_EQ(m_bench->dacRange(1), 5);
    EXPECT_EQ(m_bench->voltmeterProbe(), 1) << "the technician moved the probe to DAC 1";
    EXPECT_EQ(m_bench->dacCode(0), 0);
    dlg->OnCancel();
}

// ---- Gallery ----------------------------------------------------------------------------

void Save(QWidget* w, const char* name) { ui::test::SaveGalleryPicture(w, ZELK_SCREENSHOT_DIR, name); }

// The external-convert check's picture in its dialog, for the gallery.
class ConvertPicture : public TestSteps {
public:
    explicit ConvertPicture(int subTest) : m_subTest(subTest) {}
    // Timer and Next do nothing, so the dialog stays still and shows just the picture.
    void TimerStep(CTestDlg&) override {}
    void Next(CTestDlg&) override {}
    void Draw(CTestDlg& dlg, ui::Canvas& canvas, const ui::Rect& area) override {
        // Takes the type and the flag from the open device, so the panel follows the family that
        // was booted; the sub-test picks the cable.
        DrawConvertPanel(canvas, panel::Grid(area), dlg.m_config.GetType(), dlg.m_config.GetIdanaHigh(), m_subTest,
                         ui::FromQFont(dlg.font()));
    }

private:
    int m_subTest;
};

TEST_F(DacPages, Gallery) {
    Boot(kStd);
    auto bri = Open(2);
    // Passes the DACs without ramping them to get to the BRI picture.
    for (int dac = 0; dac <= bri->m_nLastDac; ++dac) bri->OnNext();
    Tick(*bri);
    Save(bri.get(), "outvolt_dac_bri");
    bri->OnCancel();
    bri.reset();
    auto board = Open(3);
    Tick(*board);
    Save(board.get(), "outvolt_dac_board");
    // A dialog is closed and destroyed before the next one opens, so that its voltmeter link is
    // free again.
    board->OnCancel();
    board.reset();
    auto stdPanel = Open(9, std::make_unique<ConvertPicture>(0));
    Save(stdPanel.get(), "outvolt_convert_std");
    NextFamily(stdPanel);

    Boot(kBrava3);
    auto ramp = Open(2);
    Tick(*ramp);
    Save(ramp.get(), "outvolt_dac_ramp");
    ramp->OnCancel();
    ramp.reset();
    auto trims = Open(3);
    Tick(*trims);
    // The first value is entered with Next and the second just typed, so the picture shows a value
    // already taken beside one still in its field.
    trims->ValueEdit(0)->setText(QStringLiteral("-0.0195"));
    trims->OnNext();
    Tick(*trims);
    trims->ValueEdit(0)->setText(QStringLiteral("0.0205"));
    Save(trims.get(), "outvolt_dac_trims");
    trims->OnCancel();
    trims.reset();
    auto checks = Open(4);
    checks->OnNext();
    Tick(*checks);
    Save(checks.get(), "outvolt_dac_checks");
    checks->OnCancel();
    for (int subTest : {0, 1}) {
        auto convert = Open(9, std::make_unique<ConvertPicture>(subTest));
        Save(convert.get(), subTest == 0 ? "outvolt_convert_digital_output" : "outvolt_convert_clock");
        convert->OnCancel();
    }
}

}  // namespace
}  // namespace outvolt
