// The ADC set-up and the ADC checks on the offscreen platform over the simulated machine, each
// model with a bench of its own and the scripted technician: a good device passes, a device
// beyond what its trims or pots can correct fails as it should, the searches converge, the
// calibration log gets its record, and the gallery's pictures.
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
#include "plugins/outvolt/adc_gain.h"
#include "plugins/outvolt/adc_setup.h"
#include "plugins/outvolt/resources.h"
#include "plugins/outvolt/testdlg.h"
#include "plugins/outvolt/tests/technician.h"
#include "plugins/outvolt/testsheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace outvolt {
namespace {

// Runs one simulated machine with one device per test. Boot starts the machine and opens the
// device through the property sheet, Open puts a test dialog on it, and the helpers then play the
// person and the timer by calling the dialog's handlers directly. Results are read from three
// places: the dialog's texts and flags, the simulated bench behind the device, and the recorded
// message boxes and beeps.
class AdcOnBench : public ::testing::Test {
protected:
    // Gives the test a state folder of its own and points both environment variables at it. This
    // has to come before Boot, so that tests can place device files in the folder and nothing
    // carries over from one test to the next.
    void SetUp() override {
        char folder[] = "/tmp/zelk-outvolt-adc-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
        setenv("XDG_CONFIG_HOME", folder, 1);
    }
    // The order matters. The dialog goes first because it holds a plain pointer to the technician,
    // refers to the sheet's configuration and is a child widget of the sheet; a sheet destroyed
    // earlier would delete the dialog, and m_dlg would then delete it again. The kernel is shut
    // down after the sheet has let go of the device.
    void TearDown() override {
        m_dlg.reset();
        m_technician.reset();
        m_sheet.reset();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    // A device on USB: its bench lines inside <bench>.
    void Boot(const std::string& model, const std::string& bench = {}, const std::string& connection = "usb-high",
              const std::string& faults = {}) {
        // The device is number 1, the number Device() looks up. Fault elements go beside the bench
        // element, not inside it.
        zmachine::BootMachine(zsim::parseMachine("<machine><device number=\"1\" connection=\"" + connection +
                                                     "\" model=\"" + model + "\"><bench>" + bench + "</bench>" +
                                                     faults + "</device></machine>",
                                                 "outvolt adc machine"));
        m_sheet = std::make_unique<CTestPropSheet>(IDS_SHEET_CAPTION, nullptr);
        ASSERT_TRUE(m_sheet->GetConfig()->IsOpen());
    }
    // A device attached by USB is reached through its USB function; with an "isa" connection there
    // is none and the device is found on its card.
    zsim::Device& Device() {
        if (zsim::usb::UsbFunction* usb = zmachine::UsbFunctionOf(1)) return usb->device();
        return zmachine::CardOfDevice(1)->device();
    }
    zsim::AnalogBench& Bench() { return Device().bench(); }
    TConfigZelk& Config() { return *m_sheet->GetConfig(); }
    // The technician is attached before the dialog is shown and before any timer step, so the
    // first bench request already finds someone to serve it. On a second call the old dialog is
    // gone before its technician is replaced.
    CTestDlg& Open(int test, bool technician = true) {
        m_dlg = std::make_unique<CTestDlg>(test, 7681, Config(), m_sheet.get(), m_sheet.get());
        if (technician) {
            m_technician = std::make_unique<ScriptedTechnician>(Bench());
            m_dlg->SetTechnician(m_technician.get());
        }
        m_dlg->show();
        return *m_dlg;
    }
    // Runs the step handler directly, without waiting for the 200 ms timer. It stops early once
    // the dialog has closed itself, so a test may ask for more steps than are left.
    void Tick(int n = 1) {
        for (int i = 0; i < n && m_dlg->isVisible(); ++i) m_dlg->OnTimer(IDT_TEST_STEP);
    }
    // Ticks until `done`, at most `limit` times, each once the voltmeter has answered what the
    // dialog asked it; false when it never came.
    bool TickUntil(const std::function<bool()>& done, int limit) {
        // The condition is asked before each step, so one that already holds costs no step. It can
        // be asked again in the same state when the dialog closes, so it should not depend on how
        // often it is called.
        for (int i = 0; i < limit; ++i) {
            if (const auto answered = test::AnswerOnLine(m_dlg->m_dvm, Device().voltmeter()); !answered) {
                ADD_FAILURE() << answered.message();
                return false;
            }
            if (done()) return true;
            if (!m_dlg->isVisible()) return done();
            m_dlg->OnTimer(IDT_TEST_STEP);
        }
        return done();
    }
    // The person reads DAC 0 on the voltmeter and types it in, for both counts of the swing.
    void TypeSwing() {
        // This step puts DAC 0 at its high count and brings up the first edit field. The first
        // Next then sets the low count, which is why the voltmeter value is read afresh for the
        // second field. m_bFlag2 at 1 marks the swing as taken. Six decimals keep the typing error
        // below a hundredth of a count, as one count is about 0.15 mV.
        Tick();
        ASSERT_NE(m_dlg->ValueEdit(0), nullptr);
        m_dlg->ValueEdit(0)->setText(QString::number(Bench().dacVolts(0), 'f', 6));
        m_dlg->OnNext();
        ASSERT_EQ(m_dlg->m_nStep, 1) << m_dlg->Text(IDC_RESULT2).toStdString();
        ASSERT_NE(m_dlg->ValueEdit(1), nullptr);
        m_dlg->ValueEdit(1)->setText(QString::number(Bench().dacVolts(0), 'f', 6));
        m_dlg->OnNext();
        ASSERT_EQ(m_dlg->m_bFlag2, 1) << m_dlg->Text(IDC_RESULT2).toStdString();
    }
    // The swing's error now, in ADC counts, as the dialog would show it.
    double SwingError(bool b10V) {
        // Compares what the ADC measures with what the voltmeter sees at DAC 0, so an error of the
        // DAC itself drops out. Volts become counts by the range: 9.6191 V in the 5 V range is
        // 63040 counts. `b10V` sets just the divisor here; the device must already be in that
        // range.
        TConfigZelk& c = Config();
        c.WriteDac(0, static_cast<int16_t>(c.m_dacLimits.high));
        const double high = Bench().dacVolts(0);
        c.WriteDac(0, static_cast<int16_t>(c.m_dacLimits.low));
        const double low = Bench().dacVolts(0);
        bool ok = false;
        const double swing = c.MeasureDacSwing(ok, {});
        EXPECT_TRUE(ok);
        return swing - (high - low) / (b10V ? 10 : 5) * 32768;
    }
    // Presses Next, which opens "ADC Gain Setup"; `answer` fills it in and OK confirms it.
    bool NextWithGainDialog(const std::function<void(CBravaGainDlg&)>& answer) {
        bool seen = false;
        QTimer confirm;
        confirm.setInterval(10);
        // OnNext does not return while the modal dialog is open, so the answer has to come from a
        // timer running inside the dialog's own event loop. The timer is started first and polls
        // every 10 ms until the active modal widget is the gain dialog. If none opens, OnNext
        // returns and `seen` stays false.
        QObject::connect(&confirm, &QTimer::timeout, [&] {
            auto* gain = dynamic_cast<CBravaGainDlg*>(QApplication::activeModalWidget());
            if (!gain) return;
            seen = true;
            answer(*gain);
            QTest::mouseClick(gain->ItemAs<QPushButton>(ui::IDOK), Qt::LeftButton);
        });
        confirm.start();
        m_dlg->OnNext();
        return seen;
    }
    bool HasBox(const char* text) const {
        for (const auto& box : m_boxes.boxes)
            if (box.text == QString::fromLatin1(text)) return true;
        return false;
    }
    std::string Boxes() const {
        std::string all;
        for (const auto& box : m_boxes.boxes) all += box.text.toStdString() + " | ";
        return all;
    }

    std::filesystem::path m_dir;
    ui::RecordingNotifier m_boxes;
    // Puts the recorder in place of real message boxes for the life of the fixture. It is declared
    // after m_boxes so that it is destroyed before the recorder it refers to.
    ui::ScopedNotifier m_scoped{m_boxes};
    std::unique_ptr<CTestPropSheet> m_sheet;
    std::unique_ptr<ScriptedTechnician> m_technician;
    std::unique_ptr<CTestDlg> m_dlg;
};

// ---- ADC set-up: the swing and the pots --------------------------------------------------

TEST_F(AdcOnBench, SwingValueOutsideItsWindowIsRefused) {
    Boot("BRAVA2");
    Bench().setVoltmeterProbe(1);  // where the output checks left it
    CTestDlg& dlg = Open(5);
    Tick();
    EXPECT_EQ(dlg.Text(IDC_RESULT1), Strings().Load(IDS_DVM_TYPE_VALUE));
    EXPECT_EQ(Bench().cableOn(0), 0) << "DAC 0 goes to ADC 0";
    EXPECT_EQ(Bench().voltmeterProbe(), 0) << "and the probe back to DAC 0";
    // 4.75 V is just below the window's 4.78, so Next has to refuse it, beep and stay at the high
    // count.
    dlg.ValueEdit(0)->setText(QStringLiteral("4.75"));
    dlg.OnNext();
    EXPECT_EQ(dlg.Text(IDC_RESULT2),
              QStringLiteral("Read '4.75' Volts. 4.75000 is outside range 4.78000 to 4.84000 in test 0"));
    EXPECT_EQ(dlg.m_nStep, 0);
    ASSERT_FALSE(m_boxes.beeps.empty());
    // The unit is read with the number: 4809.6 mV is 4.8096 V, inside the window.
    dlg.ValueEdit(0)->setText(QStringLiteral("4809.6 mV"));
    dlg.OnNext();
    EXPECT_EQ(dlg.m_nStep, 1) << "millivolts are taken";
    EXPECT_EQ(Bench().dacCode(0), -31520) << "the low count is out before the next reading";
}

// One DVM press fills both values of the swing: the second reading is asked as soon as the
// first is taken, with DAC 0 already at the low count.
TEST_F(AdcOnBench, OneDvmPressReadsBothCountsOfTheSwing) {
    Boot("BRAVA3", R"(<voltmeter model="34401" probe="dac0"/>)");
    // The simulated voltmeter appears as a serial port in the bench's folder. Its number has to be
    // in the settings before the dialog opens, and the DVM button appears after the meter on that
    // port has identified itself.
    const int port = win32::SerialPortNumber(win32::BenchPortsFolder() / "kiv1-voltmeter");
    ASSERT_GT(port, 0);
    win32::WriteProfileInt(L"Settings", L"Voltmeter Port", port);
    CTestDlg& dlg = Open(5);
    ASSERT_TRUE(TickUntil([&] { return dlg.IsShown(IDC_DVM); }, 200)) << "never identified";
    dlg.OnDvm();
    ASSERT_TRUE(TickUntil([&] { return dlg.m_bFlag2 == 1; }, 200)) << "never read both counts";
    // The expected value is 5 * 31520 / 32768 = 4.8096 V, with the opposite sign at the low count.
    EXPECT_NEAR(dlg.ValueEdit(0)->text().toDouble(), 4.8096, 0.001);
    EXPECT_NEAR(dlg.ValueEdit(1)->text().toDouble(), -4.8096, 0.001);
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QString()) << "both inside their windows";
    // The button's state is brought up to date by the next timer step, not by the reading itself.
    dlg.OnTimer(IDT_TEST_STEP);
    EXPECT_FALSE(dlg.IsShown(IDC_DVM)) << "the swing is done: no more readings";
}

// The gain pot on the BravaZelk-3: 5 V, then the 10 V pass, each turned to within a count.
TEST_F(AdcOnBench, GoodBravaZelk3SetsItsGainPotInBothRanges) {
    // An ADC gain error of 0.004 is about 252 counts over a swing of 63040. The DAC's own error of
    // 0.001 must not reach the result, because the typed voltmeter values already contain it.
    Boot("BRAVA3", R"(<adc gain-error="0.004" offset-error="3"/><dac n="0" gain-error="0.001"/>)");
    CTestDlg& dlg = Open(5);
    TypeSwing();
    Tick();
    ASSERT_EQ(m_technician->Turns().size(), 1u);
    EXPECT_TRUE(m_technician->Turns()[0].reached);
    EXPECT_LE(std::fabs(SwingError(false)), 1.5);
    // Next at the end of the 5 V pass does not close the dialog: it switches to 10 V and starts
    // again at step 0, so the swing has to be typed a second time.
    dlg.OnNext();
    EXPECT_EQ(dlg.m_b10VNow, 1) << "the 10 V pass";
    EXPECT_EQ(dlg.m_nStep, 0);
    TypeSwing();
    Tick();
    ASSERT_EQ(m_technician->Turns().size(), 2u);
    EXPECT_TRUE(m_technician->Turns()[1].reached);
    EXPECT_LE(std::fabs(SwingError(true)), 1.5);
    dlg.OnNext();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(m_boxes.boxes.empty()) << Boxes();
}

// The BravaZelk: the gain stage, then the offset stage against the converter's zero.
TEST_F(AdcOnBench, GoodBravaZelkSetsGainThenOffset) {
    // The gain is set first, and the offset of 40 counts does not disturb it, because a swing is
    // the difference of two readings and a constant offset cancels. The offset stage then has to
    // bring the mean reading itself to zero.
    Boot("BRAVA1", R"(<adc gain-error="-0.003" offset-error="40"/>)", "isa");
    CTestDlg& dlg = Open(5);
    TypeSwing();
    Tick();
    EXPECT_LE(std::fabs(SwingError(false)), 1.5);
    dlg.OnNext();
    EXPECT_EQ(dlg.m_bFlag3, 1) << "the offset stage";
    Tick();
    ASSERT_EQ(m_technician->Turns().size(), 2u);
    EXPECT_EQ(m_technician->Turns()[1].reached, true);
    bool ok = false;
    EXPECT_NEAR(Config().ReadAdcMean(Config().DacCheckAdcChannel(), true, ok, {}), 0, 1.5);
    dlg.OnNext();
    EXPECT_FALSE(dlg.isVisible());
}

// The older gain pot: both ends read, confirmed in "ADC Gain Setup", the resistor named and one
// record in the calibration log.
TEST_F(AdcOnBench, OldGainPotNamesTheResistorAndLogsOnce) {
    Boot("BRAVA1", R"(<adc gain-error="-0.012"/><analogue-board revision="1"/>)", "isa");
    const std::filesystem::path logs = m_dir / "logs";
    // The folder does not exist yet; writing the record has to create it.
    win32::WriteProfileString(L"Settings", L"Calibration Log Folder", logs.wstring().c_str());
    CTestDlg& dlg = Open(5);
    ASSERT_EQ(dlg.m_bOldGainPot, 1) << "a revision 1 board has the older gain pot";
    TypeSwing();
    Tick();
    dlg.OnNext();  // the counter-clockwise end
    Tick();
    ASSERT_EQ(m_technician->Turns().size(), 2u);
    // The values typed here replace the measured ones, so the outcome is known: the mean of -400
    // and -300 is -350, which calls for 180K at R300.
    ASSERT_TRUE(NextWithGainDialog([](CBravaGainDlg& gain) {
        EXPECT_EQ(gain.windowTitle(), QStringLiteral("ADC Gain Setup"));
        EXPECT_EQ(gain.Text(IDC_GAIN_BOARD), QStringLiteral("Kiv"));
        EXPECT_EQ(gain.Check(IDC_GAIN_RAW_RUN), 1);
        gain.SetText(IDC_GAIN_BOARD, QStringLiteral("B-77"));
        gain.SetText(IDC_GAIN_CLOCKWISE, QStringLiteral("-400"));
        gain.SetText(IDC_GAIN_COUNTER_CLOCKWISE, QStringLiteral("-300"));
    }));
    // Painting the result again must not write another record, which the single line end below
    // confirms.
    dlg.repaint();
    dlg.repaint();
    std::ifstream in(logs / kGainLogName);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("       B-77   RAW    -400    -300  180 K R300\n"), std::string::npos) << log;
    // A resistor is needed, so this Next ends the dialog and does not go on to a 10 V pass.
    dlg.OnNext();
    EXPECT_FALSE(dlg.isVisible()) << "the resistor must be fitted first";
}

TEST_F(AdcOnBench, CalibrationLogThatCannotBeWrittenIsReported) {
    Boot("BRAVA1", R"(<analogue-board revision="1"/>)", "isa");
    // The log folder is set to the path of a regular file, which cannot serve as a folder even for
    // root.
    const std::filesystem::path file = m_dir / "a-file";
    std::ofstream(file) << "x";
    win32::WriteProfileString(L"Settings", L"Calibration Log Folder", file.wstring().c_str());
    CTestDlg& dlg = Open(5);
    ASSERT_EQ(dlg.m_bOldGainPot, 1);
    TypeSwing();
    dlg.OnNext();
    // The empty answer confirms the dialog with the values it already holds.
    ASSERT_TRUE(NextWithGainDialog([](CBravaGainDlg&) {}));
    EXPECT_TRUE(dlg.Text(IDC_RESULT2).startsWith(QStringLiteral("Could not write the calibration log")))
        << dlg.Text(IDC_RESULT2).toStdString();
    EXPECT_TRUE(dlg.isVisible()) << "the result stays";
}

TEST_F(AdcOnBench, GainDialogKeepsItsWindowWithoutABoard) {
    Boot("BRAVA1", {}, "isa");
    CBravaGainDlg gain(QStringLiteral("Kiv"), true, 10, -4, nullptr);
    gain.show();
    EXPECT_EQ(gain.Text(IDC_GAIN_CLOCKWISE), QStringLiteral("10"));
    EXPECT_EQ(gain.Text(IDC_GAIN_COUNTER_CLOCKWISE), QStringLiteral("-4"));
    gain.SetText(IDC_GAIN_BOARD, {});
    // OnOK is called directly because the dialog is not run modally. An empty board name must give
    // the message and leave the dialog open, so that the name can still be entered.
    gain.OnOK();
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Board revision not specified"));
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Failure!"));
    EXPECT_TRUE(gain.isVisible());
}

// ---- ADC set-up: the automatic searches ---------------------------------------------------

void StorePacket2(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "device1-LUMO1");
    // The last two bytes are the register values the search starts from, 16 for the gain and 128
    // for the offset. The file has to be in place before Boot so that the device starts with it.
    const uint8_t packet[4] = {4, 2, 16, 128};
    std::ofstream(dir / "device1-LUMO1" / "packets.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(packet), 4);
}

TEST_F(AdcOnBench, LumoZelkRegistersConvergeAndReachPacketTwo) {
    StorePacket2(m_dir);
    // The registers start from 16 and 128; 128 is the middle of both.
    Boot("LUMO1", R"(<adc gain-error="0.017" offset-error="60"/>)", "isa");
    CTestDlg& dlg = Open(5);
    // The offset search against the internal ground, after packet 2 was read.
    ASSERT_TRUE(TickUntil([&] { return dlg.ValueEdit(0) != nullptr; }, 100));
    EXPECT_TRUE(m_boxes.boxes.empty()) << Boxes();
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QString());
    // The offset search runs before the swing is asked for, and it ends once the internal ground
    // reads within 32 counts.
    EXPECT_LE(std::fabs(Config().ReadInternalAdcAverage()), 32);
    TypeSwing();
    Tick();
    EXPECT_FALSE(dlg.IsShown(IDC_NEXT)) << "Next waits for the search";
    // The limit leaves ten steps beyond the 260 the search may take, so a search that overruns its
    // own limit fails here and does not hang.
    ASSERT_TRUE(TickUntil([&] { return dlg.IsShown(IDC_NEXT); }, 270)) << "the gain search ends within its 260 steps";
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QString()) << "no warning";
    EXPECT_LE(std::fabs(SwingError(false)), 12) << "within one register step";
    dlg.OnNext();
    EXPECT_FALSE(dlg.isVisible());
    // The first two bytes ask for packet 2 and the other two are filled by the read. It is read
    // from the device after the dialog has closed, which shows that the found values were stored
    // and not merely applied.
    uint8_t packet[4] = {4, 2, 0, 0};
    ASSERT_EQ(Config().ReadEepromPacket(packet), 1);
    EXPECT_NE(packet[2], 16);
    EXPECT_LT(packet[3], 128) << "an offset above zero took its register down";
    EXPECT_TRUE(m_boxes.boxes.empty()) << Boxes();
}

TEST_F(AdcOnBench, LumoZelkBeyondItsGainRegisterWarns) {
    StorePacket2(m_dir);
    Boot("LUMO1", R"(<adc gain-error="0.03"/>)", "isa");
    CTestDlg& dlg = Open(5);
    ASSERT_TRUE(TickUntil([&] { return dlg.ValueEdit(0) != nullptr; }, 100));
    TypeSwing();
    // This error would need a gain register below 0. The search stops at the end of the range and
    // the warning names the value it would have needed, -1.
    ASSERT_TRUE(TickUntil([&] { return !dlg.Text(IDC_RESULT2).isEmpty(); }, 270));
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QStringLiteral("Warning! Gain = -1 exceeds 0-255."));
}

TEST_F(AdcOnBench, LumoZelkWithoutPacketTwoSaysSoAndStartsFromTheDefaults) {
    // A lumoZelk whose packets were all lost.
    std::filesystem::create_directories(m_dir / "device1-LUMO1");
    // Flushing creates a file without any bytes in it, so the device finds its store but no packet
    // inside.
    std::ofstream(m_dir / "device1-LUMO1" / "packets.bin", std::ios::binary).flush();
    Boot("LUMO1", {}, "isa");
    Open(5);
    Tick();
    EXPECT_TRUE(HasBox("EEPROM code 2 does not exist.....")) << Boxes();
}

// Walks the records of the EEPROM image; NextEepromRecord moves `position` on and returns null at
// the end. The first byte of a record is its type. A failed read also gives false, so the caller
// cannot tell it from a missing record.
bool HasRecord24(TConfigZelk& config) {
    uint8_t image[kEepromSize] = {};
    if (!config.ReadTopBoxEeprom(image, 0)) return false;
    int32_t position = 0;
    while (const uint8_t* record = NextEepromRecord(image, position))
        if (record[0] == 24) return true;
    return false;
}

TEST_F(AdcOnBench, LumoZelk4TrimsBothRangesAndKeepsRecord24) {
    Boot("LUMO4", R"(<adc gain-error="0.008" offset-error="150"/>)");
    CTestDlg& dlg = Open(5);
    Tick();  // the 5 V offset trim
    EXPECT_TRUE(dlg.Text(IDC_RESULT1).startsWith(QStringLiteral("Trimming ADC 5V gain, offset trim range was ")))
        << dlg.Text(IDC_RESULT1).toStdString();
    TypeSwing();
    int ticks = 0;
    // A gain search may take 10 passes; the limit of 14 steps leaves a few for the change to the
    // 10 V pass.
    ASSERT_TRUE(TickUntil([&] { return ++ticks, dlg.m_b10VNow == 1; }, 14))
        << "the 5 V gain search ends within 10 passes";
    // The 10 V pass repeats the whole sequence: a step for the offset trim, the swing typed in,
    // then the gain search.
    Tick();
    TypeSwing();
    ASSERT_TRUE(TickUntil([&] { return !dlg.isVisible(); }, 14));
    EXPECT_TRUE(m_boxes.boxes.empty()) << Boxes();
    // Both ranges left with their words: the swing as the voltmeter saw it, the zero at zero.
    EXPECT_LE(std::fabs(SwingError(false)), 4);
    bool ok = false;
    EXPECT_NEAR(Config().ReadAdcMean(Config().DacCheckAdcChannel(), true, ok, {}), 0, 2);
    // SwingError converts by its argument but does not switch the device, so the range has to be
    // selected before the 10 V swing is measured. The check before this one relies on the dialog
    // having left the 5 V range selected.
    Config().SelectRange(true);
    EXPECT_LE(std::fabs(SwingError(true)), 4);
    EXPECT_TRUE(HasRecord24(Config()));
    // Trim words still at 0x8000, the middle of the range, would mean that the search left no
    // result in them.
    EXPECT_NE(Config().InfoTrim().w[0], 0x8000);
    EXPECT_NE(Config().InfoTrim().w[2], 0x8000);
}

TEST_F(AdcOnBench, LumoZelk4BeyondItsGainTrimCannotCalibrate) {
    // A gain error of 0.05 is about 3150 counts over the swing, more than the trim can take out.
    Boot("LUMO4", R"(<adc gain-error="0.05"/>)");
    CTestDlg& dlg = Open(5);
    Tick();
    TypeSwing();
    // The dialog goes on to 10 V although the 5 V search failed; the failure is reported once, at
    // the end, which the single box below confirms.
    ASSERT_TRUE(TickUntil([&] { return dlg.m_b10VNow == 1; }, 14));
    Tick();
    TypeSwing();
    ASSERT_TRUE(TickUntil([&] { return !dlg.isVisible(); }, 14));
    ASSERT_EQ(m_boxes.boxes.size(), 1u) << Boxes();
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("Trim range cannot calibrate ADC. Likely to be a board problem."));
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("ADC Trim error"));
}

TEST_F(AdcOnBench, LumoZelkMk2ShowsItsOffsetForThePot) {
    Boot("LUMO2", R"(<adc offset-error="-70"/>)");
    CTestDlg& dlg = Open(5);
    Tick();
    // The offset is adjusted by the pot in the first step, without any typed value. m_bFlag2 is
    // already set at that point, so the swing is skipped.
    ASSERT_EQ(m_technician->Turns().size(), 1u);
    EXPECT_TRUE(m_technician->Turns()[0].reached);
    EXPECT_EQ(dlg.m_bFlag2, 1) << "no swing phase";
    bool ok = false;
    EXPECT_NEAR(Config().ReadAdcMean(Config().DacCheckAdcChannel(), true, ok, {}), 0, 1.5);
}

// ---- ADC set-up: the standard sequence ----------------------------------------------------

TEST_F(AdcOnBench, StandardSequenceStepsAndTheSecondSampleAndHold) {
    Boot("STD", {}, "isa");
    CTestDlg& dlg = Open(5);
    // The steps come in pairs. An even step sets DAC 0 for the voltmeter, the odd one after it
    // compares the ADC's bits, and half the step number is the stage: step 1 shows stage 0 and
    // step 5 stage 2.
    Tick();
    EXPECT_EQ(dlg.Text(IDC_RESULT4), QStringLiteral("Connect DAC 0 to digital voltmeter"));
    EXPECT_TRUE(dlg.Text(IDC_RESULT1).startsWith(QStringLiteral("Adjust pot shown to give ")));
    dlg.OnNext();
    Tick();
    EXPECT_EQ(dlg.Text(IDC_RESULT4), QStringLiteral("Connect DAC 0 to ADC 0"));
    const StandardStage& first = StandardStageOf(Config().GetAdcType(), 0);
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QString::fromLatin1(first.bits));
    // Twelve bits in three groups have two spaces between them, hence 14 characters.
    EXPECT_EQ(dlg.Text(IDC_RESULT3).size(), 14) << "a 12-bit reading in groups of four";
    // Three presses lead from the comparison at step 1 to the voltmeter step of stage 2, where the
    // Repeat button takes on its other meaning.
    dlg.OnNext();
    dlg.OnNext();
    dlg.OnNext();
    Tick();
    ASSERT_EQ(dlg.m_nStep, 4);
    EXPECT_EQ(dlg.Text(IDC_REPEAT), QStringLiteral("2nd S and H"));
    dlg.OnNext();
    Tick();  // arms the check
    EXPECT_EQ(dlg.m_bFlag1, 1);
    // The first timer step of the second sample-and-hold check arms it and the next one carries it
    // out. A press between the two must not skip the check, so the step stays at 5.
    dlg.OnNext();
    EXPECT_EQ(dlg.m_nStep, 5) << "an armed check keeps its step";
    Tick();
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QString::fromLatin1(StandardStageOf(Config().GetAdcType(), 2).bits))
        << "the check passed";
    EXPECT_EQ(dlg.Text(IDC_REPEAT), QStringLiteral("Repeat"));
    dlg.OnNext();
    dlg.OnNext();
    Tick();
    ASSERT_EQ(dlg.m_nStep, 7);
    EXPECT_TRUE(dlg.IsShown(IDC_REPEAT));
    EXPECT_EQ(dlg.Text(IDC_REPEAT), QStringLiteral("Repeat")) << "stage 3 repeats its own step";
    // The loop is bounded so that a dialog which does not close fails the check below and does not
    // hang the test.
    for (int i = 0; i < 4 && dlg.isVisible(); ++i) dlg.OnNext();
    EXPECT_FALSE(dlg.isVisible());
}

// On the standard sequence a DVM press ends the step that set DAC 0 for the voltmeter, and
// nothing more: the ADC comparison that follows waits for its own Next.
TEST_F(AdcOnBench, StandardSequenceTakesOneReadingPerVoltmeterStep) {
    Boot("STD", R"(<voltmeter model="34401" probe="dac0"/>)", "isa");
    const int port = win32::SerialPortNumber(win32::BenchPortsFolder() / "kiv1-voltmeter");
    ASSERT_GT(port, 0);
    win32::WriteProfileInt(L"Settings", L"Voltmeter Port", port);
    CTestDlg& dlg = Open(5);
    ASSERT_TRUE(TickUntil([&] { return dlg.IsShown(IDC_DVM); }, 200)) << "never identified";
    dlg.OnDvm();
    ASSERT_TRUE(TickUntil([&] { return dlg.m_nStep == 1; }, 200)) << "the reading never came";
    // After the reading the meter is idle. Had the dialog gone on asking, as it does for the two
    // counts of a swing, the comparison step would have been passed without anyone looking at the
    // bits.
    EXPECT_EQ(dlg.m_dvm.State(), CVoltmeter::kReady) << "no second reading was asked for";
    Tick();
    EXPECT_EQ(dlg.m_nStep, 1);
    EXPECT_EQ(dlg.Text(IDC_RESULT4), QStringLiteral("Connect DAC 0 to ADC 0"));
    EXPECT_FALSE(dlg.IsShown(IDC_DVM)) << "the comparison takes no reading";
    dlg.OnNext();
    Tick();
    EXPECT_TRUE(dlg.IsShown(IDC_DVM)) << "the next stage's voltmeter step";
}

// ---- ADC checks ---------------------------------------------------------------------------

TEST_F(AdcOnBench, InputOffsetsWithTheShortingPlug) {
    // Just channel 1 has an offset, so reading 0.0 on channel 0 and 3.0 on channel 1 shows that
    // the dialog moves to the right input and that no offset leaks between channels.
    Boot("BRAVA3", R"(<adc channel="1" offset-error="3"/>)");
    CTestDlg& dlg = Open(6);
    Tick(2);
    EXPECT_EQ(dlg.Text(IDC_RESULT1), QStringLiteral("ADC channel:  0     Averaged ADC input (ideal is 0.0):  0.0"));
    dlg.OnNext();
    Tick(2);
    EXPECT_EQ(dlg.Text(IDC_RESULT1), QStringLiteral("ADC channel:  1     Averaged ADC input (ideal is 0.0):  3.0"));
    while (dlg.isVisible()) dlg.OnNext();
    // m_nStep is the channel number here, and the dialog ends when it has passed the highest one.
    EXPECT_GT(dlg.m_nStep, Config().GetMaxAdcChan());
}

TEST_F(AdcOnBench, InputOffsetThatCannotBeReadSaysSo) {
    // The device leaves the ADC command unanswered. The line must say so and not show a mean of
    // 0.0, which would look like a perfect input.
    Boot("BRAVA3", {}, "usb-high", R"(<fault name="no-reply" command="ADC"/>)");
    CTestDlg& dlg = Open(6);
    Tick(2);
    EXPECT_EQ(dlg.Text(IDC_RESULT1), QStringLiteral("ADC channel:  0     Failed to read"));
}

TEST_F(AdcOnBench, ContinuityOfEveryInputEndsByItself) {
    Boot("BRAVA3");
    CTestDlg& dlg = Open(7);
    // Allows three steps per input and two inputs to spare. GetMaxAdcChan is the highest channel
    // number, so the number of inputs, and of beeps, is one more.
    ASSERT_TRUE(TickUntil([&] { return !dlg.isVisible(); }, 3 * (Config().GetMaxAdcChan() + 2)));
    EXPECT_EQ(m_boxes.beeps.size(), static_cast<size_t>(Config().GetMaxAdcChan() + 1));
}

TEST_F(AdcOnBench, ContinuityFailures) {
    {
        Boot("BRAVA3");
        // Without a technician no cable is ever connected, so the input does not reach its level.
        // 101 steps correspond to about 20 seconds of the dialog's 200 ms timer.
        CTestDlg& dlg = Open(7, false);
        Tick(101);
        EXPECT_EQ(dlg.Text(IDC_RESULT2), QStringLiteral("Failed test ADC 0.   Input timed out"));
        Tick(5);
        EXPECT_EQ(dlg.m_nStep, 0) << "no more readings until Repeat or Next";
        // Each case needs a fresh machine, so the fixture is taken down and set up again by hand.
        // `dlg` refers to a destroyed dialog from here on, which is why the case has its own
        // block.
        TearDown();
        SetUp();
    }
    {
        Boot("BRAVA3", R"(<adc channel="2" gain-error="-0.01"/>)");
        CTestDlg& dlg = Open(7);
        ASSERT_TRUE(TickUntil([&] { return dlg.Text(IDC_RESULT2).startsWith(QStringLiteral("Failed")); }, 12));
        // 32640 * 0.99 is 32313.6, read as 32314. That is 326 counts off, far beyond the
        // tolerance.
        EXPECT_EQ(dlg.Text(IDC_RESULT2), QStringLiteral("Failed test ADC 2. Read 32314, expected 32640"));
        TearDown();
        SetUp();
    }
    // The lumoZelk allows 112 counts at the end levels, 48 between.
    Boot("LUMO1", R"(<adc channel="0" offset-error="100"/>)", "isa");
    CTestDlg& dlg = Open(7);
    ASSERT_TRUE(TickUntil([&] { return dlg.Text(IDC_RESULT2).startsWith(QStringLiteral("Failed")); }, 4));
    // An offset of 100 passes at the end level, where 112 is allowed, and fails at the level of
    // 128, where the limit is 48.
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QStringLiteral("Failed test ADC 0. Read 228, expected 128"));
}

TEST_F(AdcOnBench, ProgrammableGainsVerifiedOnEveryChannel) {
    Boot("BRAVA3");
    CTestDlg& dlg = Open(8);
    ASSERT_TRUE(TickUntil([&] { return !dlg.isVisible(); }, 2 * (Config().GetMaxAdcChan() + 2)))
        << dlg.Text(IDC_RESULT4).toStdString();
    // Counts just the MB_OK beeps, one for each channel from 0 to the highest, so a beep of
    // another kind is not taken for a verified channel.
    EXPECT_EQ(std::count(m_boxes.beeps.begin(), m_boxes.beeps.end(), ui::MB_OK), Config().GetMaxAdcChan() + 1)
        << "each channel's gains verified, and the next channel by itself";
}

TEST_F(AdcOnBench, ProgrammableGainOffIsNotVerified) {
    Boot("BRAVA3", R"(<adc channel="0" gain-error="0.01"/>)");
    CTestDlg& dlg = Open(8);
    Tick(3);
    EXPECT_TRUE(dlg.isVisible());
    // A gain error of 0.01 turns the 4 V input into 4.040 V, outside the 0.01 V margin. All four
    // gains of the channel fail, and the dialog stays on it instead of moving on by itself.
    EXPECT_TRUE(dlg.Text(IDC_RESULT4).startsWith(QStringLiteral("Chan   0 :  4.040 ")))
        << dlg.Text(IDC_RESULT4).toStdString();
    EXPECT_TRUE(dlg.Text(IDC_RESULT4).endsWith(QStringLiteral("4/4 Gains not verified")));
    EXPECT_EQ(dlg.m_nStep, 0);
}

TEST_F(AdcOnBench, ExternalConvertOnTheStandardModel) {
    // The fault entry stands for the cable being plugged in, not for a defect. The test has two
    // halves: with the cable a conversion has to be triggered, without it none may be.
    Boot("STD", {}, "isa", R"(<fault name="ext-convert-wired" source="bri"/>)");
    CTestDlg& dlg = Open(9);
    Tick();
    EXPECT_EQ(dlg.Text(IDC_RESULT3), QStringLiteral("Press <Execute> to run test or <Repeat> to repeat"));
    dlg.OnNext();  // Execute, wired
    EXPECT_EQ(dlg.Text(IDC_NEXT), QStringLiteral("Next"));
    Tick();
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QStringLiteral("Passed test"));
    dlg.OnNext();
    EXPECT_EQ(dlg.Text(IDC_NEXT), QStringLiteral("Execute"));
    Device().clearFault("ext-convert-wired");  // the cable comes off
    Tick();
    dlg.OnNext();  // Execute, not wired
    // The unwired half is the last step, so Next disappears and Repeat or Restart remain.
    EXPECT_FALSE(dlg.IsShown(IDC_NEXT));
    Tick();
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QStringLiteral("Passed test"));
    EXPECT_EQ(dlg.Text(IDC_RESULT3), Strings().Load(IDS_REPEAT_OR_RESTART));
}

TEST_F(AdcOnBench, ExternalConvertFailsWithoutItsCable) {
    Boot("LUMO2");
    CTestDlg& dlg = Open(9);
    Tick();
    EXPECT_EQ(dlg.Text(IDC_RESULT3), QStringLiteral("Press <Execute> to run test"));
    dlg.OnNext();
    Tick();
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QStringLiteral("FAILED TEST"));
    EXPECT_EQ(dlg.m_nStep, 0) << "the later models run the same check again";
    // Plugs the cable in while the dialog is open; this model takes its trigger from the digital
    // output. The same step then passes on the next press, without the dialog being opened again.
    Device().setFault({"ext-convert-wired", {{"source", "digital-out"}}});
    dlg.OnNext();
    Tick();
    EXPECT_EQ(dlg.Text(IDC_RESULT2), QStringLiteral("Passed test"));
}

// ---- Gallery ------------------------------------------------------------------------------

void Save(QWidget* w, const char* name) { ui::test::SaveGalleryPicture(w, ZELK_SCREENSHOT_DIR, name); }

// All the pictures come from one machine. Each dialog is cancelled before the next one opens, so
// its steps have ended and just one test works on the device at a time.
TEST_F(AdcOnBench, Gallery) {
    Boot("BRAVA2", R"(<adc gain-error="0.002"/>)");
    {
        CTestDlg& dlg = Open(5);
        Tick();
        Save(&dlg, "outvolt_adc_setup_swing");
        TypeSwing();
        // This step has the technician turn the pot, so the picture shows the gain stage with its
        // error already brought close to zero.
        Tick();
        Save(&dlg, "outvolt_adc_setup_gain");
        dlg.OnCancel();
    }
    {
        CTestDlg& dlg = Open(8);
        Tick(2);
        Save(&dlg, "outvolt_adc_gains");
        dlg.OnCancel();
    }
    {
        CTestDlg& dlg = Open(9);
        Tick();
        Save(&dlg, "outvolt_adc_ext_convert");
        dlg.OnCancel();
    }
    {
        CTestDlg& dlg = Open(7);
        Tick(2);
        Save(&dlg, "outvolt_adc_continuity");
        dlg.OnCancel();
    }
    {
        CTestDlg& dlg = Open(6);
        Tick(2);
        Save(&dlg, "outvolt_adc_offsets");
        dlg.OnCancel();
    }
    // The gain dialog is built directly with fixed values and shown without a modal loop, so the
    // picture can be taken at once and does not depend on a measurement.
    CBravaGainDlg gain(QStringLiteral("Kiv"), true, -400, -300, nullptr);
    gain.show();
    Save(&gain, "outvolt_adc_gain_setup");
}

}  // namespace
}  // namespace outvolt
