// The BravaZelk-3A's ADC trim wizard without its window, end to end on a bench of its own (the
// library, the USB driver and the simulated device with DAC and ADC errors and noise): the test
// points, the state machine as a table of events, whole runs typed in or read from the bench
// voltmeter, the flash image they leave and the ADC readings after it, Exit at every state,
// and the device failures the wizard reports.
#include <gtest/gtest.h>

// The simulated device's headers before Qt's, whose keywords are macros.
#include "device/tests/connection_fixture.h"
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/clock/tests/eventually.h"
#include "platform/nt/boot.h"
#include "platform/nt/usb.h"
#include "platform/win32/serial.h"
#include "plugins/outvolt/tests/meter_wait.h"
#include "sim/device/device.h"
#include "sim/usb/function.h"

#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"
#include "plugins/outvolt/adc_trim_wizard.h"
#include "plugins/outvolt/tests/technician.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace outvolt {
namespace {

using State = B3ATrimWizard::TrimState;

// DAC 0 a little low and off zero by what a 6-digit meter sees after the DAC's own trim; the
// converter and three channels with gain and offset errors; some noise.
constexpr const char* kBench = R"(<dac n="0" gain-error="-0.004" offset-error="0.00002"/>)"
                               R"(<adc gain-error="0.0015" offset-error="12"/>)"
                               R"(<adc channel="3" gain-error="-0.003" offset-error="-25"/>)"
                               R"(<adc channel="7" gain-error="0.001" offset-error="30"/>)"
                               R"(<adc channel="15" gain-error="-0.006" offset-error="-8"/>)"
                               R"(<noise sd="1.5" seed="11"/>)";

const std::string kCannotContinue = "Cannot continue for the reason given above or could be Zelk communication error.";

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

class Host : public TrimWizardHost {
public:
    void Beep() override { ++beeps; }
    bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        if (whileAsking) whileAsking();
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void EndDialog(int result) override { ended = result; }

    int beeps = 0;
    std::vector<std::string> questions;
    std::deque<bool> answers;
    std::optional<int> ended;
    std::function<void()> whileAsking;  // what runs while the question is up
};

class TrimOnBench : public ::testing::Test {
public:
    void SetUp() override {
        char folder[] = "/tmp/zelk-outvolt-trim-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
    }
    void TearDown() override {
        Shutdown();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    void Shutdown() {
        wizard.reset();
        technician.reset();
        config.reset();
        nt::ShutdownKernel();
    }
    // A BravaZelk-3A on USB with the bench lines and faults given, its connection open.
    void Boot(const std::string& bench = kBench, const std::string& faults = {}) {
        zmachine::BootMachine(
            zsim::parseMachine(R"(<machine><device number="1" connection="usb-high" model="BRAVA3A"><bench>)" + bench +
                                   "</bench>" + faults + "</device></machine>",
                               "trim wizard machine"));
        config = std::make_unique<TConfigZelk>(notifier);
        ASSERT_EQ(config->OpenForTests(), 0);
        ASSERT_TRUE(config->IsBrava3A());
        technician = std::make_unique<ScriptedTechnician>(Bench());
    }
    // The wizard started; with `scripted` the technician moves the cable as it asks.
    B3ATrimWizard& Start(bool scripted = true, int voltmeterPort = 0) {
        wizard = std::make_unique<B3ATrimWizard>(*config, host, scripted ? technician.get() : nullptr);
        wizard->OnInitDialog(voltmeterPort);
        return *wizard;
    }
    zsim::Device& Device() { return zmachine::UsbFunctionOf(1)->device(); }
    zsim::AnalogBench& Bench() { return Device().bench(); }

    // One 50 ms tick of platform time.
    void Tick() {
        zclock::Clock::instance().advance(50'000);
        wizard->OnTimer();
    }
    // The flash takes its platform time; its result then comes on the device's own thread.
    void AwaitFlash() {
        zclock::Clock::instance().advance(200'000);
        ASSERT_TRUE(Device().awaitTimedWork(zclock::Clock::instance().nowMicros(), std::chrono::minutes(1)))
            << "the flash never ended on the device";
        ASSERT_TRUE(zclock::test::Eventually([&] { return config->IsInputWaiting(); })) << "no result from the flash";
        wizard->OnTimer();
    }
    // What a person reading the meter types for DAC 0.
    void TypeMeter() { wizard->OnValueChange(Fixed(Bench().dacVolts(0), 5)); }
    // The technician at work: the meter's values typed and Next pressed in states 1 and 2, Next
    // to go on past a problem, ticks otherwise; until `done`, at most `limit` events.
    bool Drive(const std::function<bool()>& done, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            if (host.ended) return done();
            switch (wizard->State()) {
            case State::kZero:
            case State::kGainValues:
                TypeMeter();
                wizard->OnNext();
                break;
            case State::kProblem:
                problems.push_back(wizard->Panel().message);
                wizard->OnNext();
                break;
            case State::kCannotContinue: return done();
            case State::kWriteFlash: AwaitFlash(); break;
            default: Tick(); break;
            }
        }
        return done();
    }
    bool DriveTo(int state, int channel = -1) {
        return Drive([=, this] { return wizard->State() == state && (channel < 0 || wizard->Channel() == channel); });
    }

    // Flash area 13 as the device gives it back.
    std::vector<uint32_t> ReadFlashImage() {
        int32_t size = 0;
        EXPECT_TRUE(config->SendRdNums(";ROM,F,R,13,0;", &size, 1));
        if (size <= 0) return {};
        std::vector<uint32_t> words(static_cast<size_t>(size + 3) / 4, 0);
        EXPECT_TRUE(config->ToHost(words.data(), static_cast<uint32_t>(size)));
        return words;
    }
    CAdcTrimB3A FlashTrims() {
        const std::vector<uint32_t> image = ReadFlashImage();
        CAdcTrimB3A trims;
        EXPECT_TRUE(CAdcTrimB3A::IsValidImage(image));
        EXPECT_EQ(trims.LoadImage(image), 0);
        return trims;
    }
    // An image already in the flash: a trim word per channel, gain and range that no
    // calibration gives.
    CAdcTrimB3A StoreOldImage() {
        CAdcTrimB3A old;
        for (int channel = 0; channel < 16; ++channel)
            for (int32_t code : {100, 200, 500, 1000}) {
                old.SetTrim(channel, code, 0x10100 + channel, 40 + channel, 0);
                old.SetTrim(channel, code, 0x8100 + channel, -40 - channel, 1);
            }
        const std::vector<uint32_t>& image = old.BuildImage();
        zsim::Device::FlashSlot slot;
        slot.name = "Brava3A ADC Trim";
        slot.image.resize(image.size() * 4);
        std::memcpy(slot.image.data(), image.data(), slot.image.size());
        EXPECT_TRUE(Device().writeFlashSlot(zsim::Device::kTrimSlot, slot));
        return old;
    }

    // The ADC reading of DAC 0 on `channel` at a gain index and range, less the counts the
    // voltage it carries should give.
    double ReadingError(int channel, int gainIndex, int range, int16_t code) {
        Bench().disconnectAll();
        Bench().connect(0, channel);
        config->SelectRange(range == 1);
        EXPECT_EQ(config->SetGainIndex(channel, gainIndex), gainIndex);
        config->WriteDac(0, code);
        bool ok = false;
        const double counts = config->ReadAdcMean(channel, true, ok, {});
        EXPECT_TRUE(ok);
        const double fullScale = range == 1 ? 10 : 5;
        return counts - Bench().dacVolts(0) * 32768 / fullScale * Bench().hardware().gainCodes[gainIndex] / 100.0;
    }

    std::filesystem::path m_dir;
    RecordingNotifier notifier;
    Host host;
    std::unique_ptr<TConfigZelk> config;
    std::unique_ptr<ScriptedTechnician> technician;
    std::unique_ptr<B3ATrimWizard> wizard;
    std::vector<std::string> problems;
};

// ---- Arithmetic ---------------------------------------------------------------------------

TEST(TrimArithmetic, NominalTestPoints) {
    struct Case {
        int32_t gainCode;
        int32_t code;
        const char* volts5;
        const char* volts10;
    } cases[] = {
        {100, 32767, "4.99985", "9.99969"}, {200, 16384, "2.50000", "5.00000"}, {500, 6553, "0.99991", "1.99982"},
        {1000, 3277, "0.50003", "1.00006"}, {50, 32767, "4.99985", "9.99969"},  // never past the DAC's top code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gainCode);
        EXPECT_EQ(NominalTestPoint(c.gainCode, 0).code, c.code);
        EXPECT_EQ(Fixed(NominalTestPoint(c.gainCode, 0).volts, 5), c.volts5);
        EXPECT_EQ(Fixed(NominalTestPoint(c.gainCode, 1).volts, 5), c.volts10);
        const GainTestPoint point(c.gainCode);
        EXPECT_EQ(point.dacCode[0], c.code);
        EXPECT_EQ(point.dacCode[1], c.code);
        EXPECT_EQ(Fixed(point.volts[1], 5), c.volts10);
    }
}

TEST(TrimArithmetic, RoundToIntTakesHalvesAwayFromZeroAndStopsAtTheLimits) {
    struct Case {
        double value;
        int32_t rounded;
    } cases[] = {
        {2.5, 3},          {-2.5, -3},       {2.4999, 2},        {-0.5, -1},
        {0.49, 0},         {65536.6, 65537}, {1e12, 2147483647}, {-1e12, -2147483647 - 1},
        {std::nan(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(RoundToInt(c.value), c.rounded) << c.value;
}

// ---- The state machine --------------------------------------------------------------------

// Each row: an event, then where the wizard stands. Next in states 1 and 2 takes the value
// shown (the nominal one), which lies within the tolerance.
TEST_F(TrimOnBench, StateMachineAsATableOfEvents) {
    Boot();
    Start();
    struct Row {
        const char* event;  // "next", "back", "until 4" (ticks until the state), "until 3 ch 2"
        int state, range, index, channel;
        bool next, back, entry;
    };
    const Row rows[] = {
        {"start", 1, 0, 0, 0, true, false, true},
        {"next", 1, 1, 0, 0, true, true, true},
        {"back", 1, 0, 0, 0, true, false, true},
        {"next", 1, 1, 0, 0, true, true, true},
        {"next", 2, 0, 0, 0, true, true, true},
        {"back", 1, 1, 0, 0, true, true, true},  // the first test point goes back to the ±10 V zero
        {"next", 2, 0, 0, 0, true, true, true},
        {"next", 2, 0, 1, 0, true, true, true},
        {"next", 2, 0, 2, 0, true, true, true},
        {"next", 2, 0, 3, 0, true, true, true},
        {"next", 2, 1, 0, 0, true, true, true},
        {"back", 2, 0, 3, 0, true, true, true},  // the first ±10 V point to the last ±5 V one
        {"next", 2, 1, 0, 0, true, true, true},
        {"next", 2, 1, 1, 0, true, true, true},
        {"next", 2, 1, 2, 0, true, true, true},
        {"next", 2, 1, 3, 0, true, true, true},
        {"next", 3, 0, 0, 0, false, true, false},
        {"back", 2, 1, 3, 0, true, true, true},  // channel 0's check back to the last point
        {"next", 3, 0, 0, 0, false, true, false},
        {"until 4", 4, 0, 0, 0, false, true, false},
        {"back", 3, 0, 0, 0, false, true, false},  // the check of the same channel again
        {"until 4", 4, 0, 0, 0, false, true, false},
        {"until 3", 3, 0, 0, 1, false, true, false},
        {"until 3", 3, 0, 0, 2, false, true, false},
        {"back", 3, 0, 0, 1, false, true, false},  // channel 2's check back to channel 1's
        {"until 4", 4, 0, 0, 1, false, true, false},
    };
    const std::map<int, std::string> prompts = {
        {1, "Connect DAC0 to ADC0 and a 6-digit votmeter and enter the zero value (around 0.00000 Volts)"},
        {2, "Connect DAC0 to ADC0 and a 6-digit votmeter and enter the values for each gain and range."},
        {3, "Waiting for you to connect DAC0 to the next channel..."},
        {4, "Calibrating the current ADC channel..."},
    };
    for (const Row& row : rows) {
        const std::string event = row.event;
        SCOPED_TRACE(event + " to state " + std::to_string(row.state) + " channel " + std::to_string(row.channel));
        if (event == "next") {
            wizard->OnNext();
        } else if (event == "back") {
            wizard->OnBack();
        } else if (event != "start") {
            ASSERT_TRUE(DriveTo(row.state, row.channel)) << wizard->Panel().message;
        }
        const TrimPanel& panel = wizard->Panel();
        EXPECT_EQ(wizard->State(), row.state);
        EXPECT_EQ(panel.statePrompt, prompts.at(row.state));
        EXPECT_EQ(wizard->Channel(), row.channel);
        EXPECT_EQ(panel.channel, std::to_string(row.channel));
        EXPECT_EQ(panel.channelShown, row.state == 3 || row.state == 4);
        if (row.state <= 2) {
            EXPECT_EQ(wizard->Range(), row.range);
            EXPECT_EQ(wizard->GainIndex(), row.index);
        }
        EXPECT_EQ(panel.nextEnabled, row.next);
        EXPECT_EQ(panel.backEnabled, row.back);
        EXPECT_EQ(panel.entryEnabled, row.entry);
        EXPECT_TRUE(panel.exitEnabled);
        EXPECT_FALSE(panel.dvmShown) << "no voltmeter";
    }
    EXPECT_GE(host.beeps, 5) << "every connection check beeps";
    EXPECT_FALSE(host.ended);
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(TrimOnBench, EntryPromptsAndWhatTheyAllow) {
    Boot();
    B3ATrimWizard& w = Start();
    EXPECT_EQ(w.Panel().entryPrompt, "DAC0 output (expected close to 0.00000), 5V range");
    EXPECT_EQ(w.Panel().entryText, "0.00000");
    EXPECT_EQ(Bench().dacCode(0), 0);
    EXPECT_EQ(Bench().adcRange(), 5);
    EXPECT_GT(w.Panel().focusRequests, 0);

    w.OnValueChange("0.015");
    EXPECT_FALSE(w.Panel().nextEnabled);
    EXPECT_EQ(w.Panel().message, "Input field: Range is -0.0100 to 0.0100");
    w.OnNext();  // Enter on the entry: refused the same way
    EXPECT_EQ(w.Range(), 0);
    EXPECT_EQ(w.Panel().message, "Input field: Range is -0.0100 to 0.0100");
    w.OnValueChange("zero");
    EXPECT_EQ(w.Panel().message, "Input field: Not a number");
    EXPECT_FALSE(w.Panel().nextEnabled);
    w.OnValueChange(" 0.00002 ");
    EXPECT_TRUE(w.Panel().nextEnabled);
    EXPECT_EQ(w.Panel().message, "");
    w.OnNext();
    EXPECT_DOUBLE_EQ(w.ZeroReading(0), 0.00002);

    EXPECT_EQ(w.Panel().entryPrompt, "DAC0 output (expected close to 0.00000), 10V range");
    EXPECT_EQ(Bench().adcRange(), 10);
    w.OnValueChange("0.015");  // within the ±10 V zero's 0.02
    EXPECT_TRUE(w.Panel().nextEnabled);
    w.OnNext();
    ASSERT_EQ(w.State(), State::kGainValues);
    EXPECT_DOUBLE_EQ(w.ZeroReading(1), 0.015);

    // Gain 10 has its test point at code 3277.
    ASSERT_EQ(w.GainTable().size(), 4u);
    EXPECT_EQ(w.GainTable()[3].gainCode, 1000);
    for (int i = 0; i < 3; ++i) w.OnNext();
    EXPECT_EQ(w.Panel().entryPrompt, "DAC0 output for gain of 10.00, 5V range");
    EXPECT_EQ(w.Panel().entryText, "0.50003");
    EXPECT_EQ(Bench().dacCode(0), 3277);
    w.OnValueChange("0.61");
    EXPECT_EQ(w.Panel().message, "Input field: Range is 0.4000 to 0.6000");
    w.OnNext();
    EXPECT_EQ(w.GainIndex(), 3) << "a refused value keeps the test point";
    EXPECT_EQ(w.Panel().entryText, "0.61");
    w.OnValueChange("0.49871");
    w.OnNext();
    EXPECT_DOUBLE_EQ(w.GainTable()[3].volts[0], 0.49871);
    for (int i = 0; i < 3; ++i) w.OnNext();
    EXPECT_EQ(w.Panel().entryPrompt, "DAC0 output for gain of 10.00, 10V range");
    EXPECT_EQ(w.Panel().entryText, "1.00006");
    w.OnValueChange("1.39");  // the ±10 V points allow 0.4 V
    EXPECT_TRUE(w.Panel().nextEnabled);
}

TEST_F(TrimOnBench, ConnectionCheckWaitsForTheCableAndSaysSoAfterThreeSeconds) {
    Boot();
    Start(false);
    Bench().connect(0, 0);
    ASSERT_TRUE(DriveTo(State::kConnect, 1));
    // The cable stays on channel 0: channel 1 floats.
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(wizard->State(), State::kConnect);
    EXPECT_EQ(wizard->Panel().message, "") << "nothing said in the first 3000 ms";
    for (int i = 0; i < 55; ++i) Tick();
    EXPECT_EQ(wizard->Panel().message.rfind("Waiting for ADC 1 to be > 8191. Got ", 0), 0u) << wizard->Panel().message;
    Bench().disconnectAll();
    Bench().connect(0, 1);
    Tick();  // the top code reached: the bottom one goes out
    EXPECT_EQ(wizard->Panel().message, "") << "the wait is over";
    EXPECT_EQ(Bench().dacCode(0), -32768);
    Tick();
    EXPECT_EQ(Bench().dacCode(0), 0);
    Tick();
    EXPECT_EQ(wizard->State(), State::kCalibrate);
}

// ---- Whole runs ---------------------------------------------------------------------------

TEST_F(TrimOnBench, FullRunWritesAnImageThatReadsBackAndTrimsEveryChannel) {
    Boot();
    Start();
    ASSERT_TRUE(DriveTo(State::kDone)) << wizard->Panel().message;
    EXPECT_EQ(wizard->Panel().message, "");
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_TRUE(notifier.boxes.empty());
    EXPECT_TRUE(wizard->Panel().exitEnabled);

    // Every channel at every gain in both ranges, each trim away from the neutral one.
    const CAdcTrimB3A trims = wizard->NewTrims();
    ASSERT_EQ(trims.Channels().size(), 16u);
    for (const auto& record : trims.Channels()) {
        ASSERT_EQ(record.gains.size(), 4u) << record.channel;
        for (const auto& entry : record.gains) {
            EXPECT_NE(entry.trim5V, CAdcTrimB3A::PackTrim(0x10000, 0));
            EXPECT_NE(entry.trim10V, CAdcTrimB3A::PackTrim(0x8000, 0));
        }
    }
    // Channel 3 reads 0.3 % low and 25 counts low at the converter: its trims say so.
    const auto& three = trims.Channels()[3].gains[0];
    EXPECT_NEAR(CAdcTrimB3A::GainPart(three.trim5V), 0x10000 / (1 - 0.003 + 0.0015), 40);
    EXPECT_NEAR(CAdcTrimB3A::OffsetPart(three.trim5V), 2 * (25 - 12), 3);

    const CAdcTrimB3A flash = FlashTrims();
    EXPECT_EQ(flash.Channels(), trims.Channels());

    // The trims in force now, and after a restart from the flash.
    auto readingsWithin = [this](const char* when) {
        SCOPED_TRACE(when);
        for (int channel : {0, 3, 7, 15})
            for (int range = 0; range < 2; ++range)
                for (int index = 0; index < 4; ++index) {
                    SCOPED_TRACE("channel " + std::to_string(channel) + " range " + std::to_string(range) +
                                 " gain index " + std::to_string(index));
                    const int32_t top = NominalTestPoint(Bench().hardware().gainCodes[index], range).code;
                    EXPECT_NEAR(ReadingError(channel, index, range, static_cast<int16_t>(top * 9 / 10)), 0, 3);
                    EXPECT_NEAR(ReadingError(channel, index, range, static_cast<int16_t>(-top * 9 / 10)), 0, 3);
                    EXPECT_NEAR(ReadingError(channel, index, range, 0), 0, 3);
                }
    };
    readingsWithin("after the run");
    Shutdown();
    Boot();
    readingsWithin("after a restart");

    // A wizard started now finds them in the flash.
    Start();
    EXPECT_EQ(wizard->ReadBackTrims().Channels(), trims.Channels());
}

// A good board whose DAC and converter run a little high clips most full-scale points: it is
// trimmed at half scale without one question, and reads right at every gain.
TEST_F(TrimOnBench, GoodBoardThatClipsAtFullScaleTrimsUnasked) {
    Boot(R"(<dac n="0" gain-error="0.0015" offset-error="0.00002"/><adc gain-error="0.003" offset-error="5"/>)"
         R"(<noise sd="1" seed="7"/>)");
    Start();
    ASSERT_TRUE(DriveTo(State::kDone)) << wizard->Panel().message;
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
    EXPECT_EQ(wizard->Panel().message, "");
    for (int range = 0; range < 2; ++range)
        for (int index = 0; index < 4; ++index) {
            const int32_t top = NominalTestPoint(Bench().hardware().gainCodes[index], range).code;
            EXPECT_NEAR(ReadingError(7, index, range, static_cast<int16_t>(top * 9 / 10)), 0, 3) << range << index;
        }
}

// The last channel has a fifth too much gain at every gain: each half-scale pass asks to go on,
// and the last one's text stays in view while the flash is written.
TEST_F(TrimOnBench, LastChannelsProblemStaysInViewToTheEnd) {
    Boot(R"(<dac n="0" gain-error="-0.004" offset-error="0.00002"/><noise sd="1.5" seed="5"/>)");
    Bench().setAdcError(15, 0.2, 0);
    Start();
    ASSERT_TRUE(DriveTo(State::kDone)) << wizard->Panel().message;
    ASSERT_EQ(problems.size(), 7u) << "the eighth, of the last gain, is the message left in view";
    EXPECT_NE(problems.front().find(", channel 15, range 5V, gain 1"), std::string::npos) << problems.front();
    EXPECT_EQ(wizard->Panel().message.rfind("Scale factor required is 0.83", 0), 0u) << wizard->Panel().message;
    EXPECT_NE(wizard->Panel().message.find(", channel 15, range 10V, gain 10"), std::string::npos);
    EXPECT_EQ(FlashTrims().Channels(), wizard->NewTrims().Channels());
}

TEST_F(TrimOnBench, BenchVoltmeterDeliversEveryValueAfterOneDvmPress) {
    Boot(std::string(kBench) + R"(<voltmeter model="34401" probe="dac0"/>)");
    const int port = win32::SerialPortNumber(win32::BenchPortsFolder() / "kiv1-voltmeter");
    ASSERT_GT(port, 0);
    B3ATrimWizard& w = Start(true, port);
    // The meter answers in real time: ticks leave the platform clock alone, and each comes once
    // the meter has answered what the wizard asked.
    const zsim::BenchVoltmeter* meter = Device().voltmeter();
    ASSERT_NE(meter, nullptr);
    auto until = [&](const std::function<bool()>& done, const char* what) {
        for (int tick = 0;; ++tick) {
            ASSERT_TRUE(test::AnswerOnLine(w.Voltmeter(), meter));
            if (done()) return;
            ASSERT_LT(tick, 200) << "never " << what << ": " << w.Panel().message;
            w.OnTimer();
        }
    };
    until([&] { return w.Panel().dvmShown; }, "identified");
    w.OnDvm();
    EXPECT_TRUE(w.Polling());
    until([&] { return w.State() == State::kConnect; }, "through states 1 and 2");
    EXPECT_FALSE(w.Polling());
    EXPECT_FALSE(w.Panel().dvmShown);
    EXPECT_NEAR(w.ZeroReading(0), 0.00002, 1e-5);
    EXPECT_NEAR(w.ZeroReading(1), 0.00002, 1e-5);
    for (const GainTestPoint& p : w.GainTable())
        for (int range = 0; range < 2; ++range)
            EXPECT_NEAR(p.volts[range], NominalTestPoint(p.gainCode, range).volts * 0.996, 1e-4) << p.gainCode;
}

TEST_F(TrimOnBench, NextOrBackStopsTheReadingsAndALateOneIsNotTaken) {
    Boot(std::string(kBench) + R"(<voltmeter model="34401" probe="dac0" fault="slow" delay="500"/>)");
    const int port = win32::SerialPortNumber(win32::BenchPortsFolder() / "kiv1-voltmeter");
    ASSERT_GT(port, 0);
    B3ATrimWizard& w = Start(true, port);
    // The meter's identity comes after its delay; each tick once it is on the line.
    const zsim::BenchVoltmeter* meter = Device().voltmeter();
    ASSERT_NE(meter, nullptr);
    for (int tick = 0; tick < 20 && !w.Panel().dvmShown; ++tick) {
        ASSERT_TRUE(test::AnswerOnLine(w.Voltmeter(), meter));
        Tick();
    }
    ASSERT_TRUE(w.Panel().dvmShown) << "the meter did not identify itself";
    w.OnDvm();
    w.OnValueChange("0.00001");
    w.OnNext();  // typed before the meter answered
    EXPECT_FALSE(w.Polling());
    ASSERT_EQ(w.Range(), 1);
    const std::string shown = w.Panel().entryText;
    // The late reading (the second request's reply, after the identity) is on the line, unread,
    // before the wizard's next tick.
    ASSERT_TRUE(meter->awaitUnread(std::chrono::minutes(1))) << "the slow meter never sent its late reading";
    EXPECT_EQ(meter->replies(), 2);
    Tick();
    EXPECT_EQ(w.State(), State::kZero);
    EXPECT_EQ(w.Range(), 1) << "the late reading was not taken for the 10 V zero";
    EXPECT_EQ(w.Panel().entryText, shown);
}

// ---- Exit ---------------------------------------------------------------------------------

TEST_F(TrimOnBench, ExitBeforeAnyTrimClosesAtOnce) {
    Boot();
    const CAdcTrimB3A old = StoreOldImage();
    Start();
    EXPECT_EQ(wizard->ReadBackTrims().Channels(), old.Channels());
    ASSERT_TRUE(DriveTo(State::kGainValues));
    wizard->OnCancel();
    EXPECT_EQ(host.ended, ui::IDCANCEL);
    EXPECT_TRUE(host.questions.empty());
    EXPECT_EQ(FlashTrims().Channels(), old.Channels());
}

// Where Exit is pressed once channel 0 is trimmed, and how to get there from channel 1's check.
struct ExitCase {
    const char* where;
    int state;
    std::function<void(TrimOnBench&)> reach;
};

class ExitWithTrims : public TrimOnBench, public ::testing::WithParamInterface<bool> {};

TEST_P(ExitWithTrims, AtEveryStateLeavesTheOldImageOrWritesAWholeOne) {
    const bool yes = GetParam();
    auto back = [](int times) {
        return [times](TrimOnBench& t) {
            for (int i = 0; i < times; ++i) t.wizard->OnBack();
        };
    };
    const ExitCase cases[] = {
        {"checking channel 1", 3, [](TrimOnBench&) {}},
        {"calibrating channel 1", 4,
         [](TrimOnBench& t) {
             ASSERT_TRUE(t.DriveTo(State::kCalibrate, 1));
             for (int i = 0; i < 9; ++i) t.Tick();  // two gains of channel 1 done
         }},
        {"a problem on channel 1", 7,
         [](TrimOnBench& t) {
             ASSERT_TRUE(t.DriveTo(State::kCalibrate, 1));
             t.Bench().setAdcError(1, 0.2, 0);  // a fifth too much gain: the half-scale pass stops
             for (int i = 0; i < 200 && t.wizard->State() != State::kProblem; ++i) t.Tick();
         }},
        {"a failed gain list", 0,
         [](TrimOnBench& t) {
             t.Device().setFault({"reply-without-numbers", {{"command", "GAIN"}}});
             t.Tick();
         }},
        {"the test points again", 2, back(2)},
        {"the zero again", 1, back(10)},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(std::string(c.where) + (yes ? ", Yes" : ", No"));
        Boot();
        const CAdcTrimB3A old = StoreOldImage();
        Start();
        ASSERT_TRUE(DriveTo(State::kConnect, 1));
        c.reach(*this);
        ASSERT_EQ(wizard->State(), c.state) << wizard->Panel().message;
        host.answers = {yes};
        wizard->OnCancel();
        ASSERT_EQ(host.questions, std::vector<std::string>{"Calibration interrupted; write what we have?"});
        if (!yes) {
            EXPECT_EQ(host.ended, ui::IDCANCEL);
            EXPECT_EQ(FlashTrims().Channels(), old.Channels());
        } else {
            EXPECT_FALSE(host.ended);
            EXPECT_EQ(wizard->State(), State::kWriteFlash);
            EXPECT_EQ(wizard->Panel().statePrompt, "Writing Zelk flash memory area with ADC trim information...");
            EXPECT_FALSE(wizard->Panel().exitEnabled);
            wizard->OnCancel();  // Exit is off while the flash is written
            EXPECT_FALSE(host.ended);
            Device().clearFault("reply-without-numbers");
            AwaitFlash();
            ASSERT_EQ(wizard->State(), State::kDone) << wizard->Panel().message;
            // The channels and gains done have their new trims, everything else its old ones.
            CAdcTrimB3A expected = old;
            for (const auto& record : wizard->NewTrims().Channels())
                for (const auto& entry : record.gains) {
                    const uint32_t words[2] = {entry.trim5V, entry.trim10V};
                    const uint32_t neutral[2] = {CAdcTrimB3A::PackTrim(0x10000, 0), CAdcTrimB3A::PackTrim(0x8000, 0)};
                    for (int range = 0; range < 2; ++range)
                        if (words[range] != neutral[range])
                            expected.SetTrim(record.channel, entry.gainCode, CAdcTrimB3A::GainPart(words[range]),
                                             CAdcTrimB3A::OffsetPart(words[range]), range);
                }
            const CAdcTrimB3A flash = FlashTrims();
            EXPECT_EQ(flash.Channels(), expected.Channels());
            EXPECT_NE(flash.Channels(), old.Channels());
            host.questions.clear();
            wizard->OnCancel();
            EXPECT_EQ(host.ended, ui::IDCANCEL) << "Done: Exit closes";
            EXPECT_TRUE(host.questions.empty());
        }
        Shutdown();
        host = Host{};
    }
}

TEST_F(TrimOnBench, TicksWaitWhileExitAsks) {
    Boot();
    Start();
    ASSERT_TRUE(DriveTo(State::kCalibrate, 1));
    Tick();
    const auto channels = wizard->NewTrims().Channels();
    const int16_t code = Bench().dacCode(0);
    host.whileAsking = [this] {
        for (int i = 0; i < 40; ++i) Tick();
    };
    host.answers = {false};
    wizard->OnCancel();
    EXPECT_EQ(host.ended, ui::IDCANCEL);
    EXPECT_EQ(wizard->NewTrims().Channels(), channels) << "no gain calibrated meanwhile";
    EXPECT_EQ(Bench().dacCode(0), code);
}

INSTANTIATE_TEST_SUITE_P(Answers, ExitWithTrims, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Yes" : "No"; });

// ---- Calibration edge cases ---------------------------------------------------------------

// A good board's full-scale point, at the converter's top, clips: half of it gives the trim and
// the calibration goes on unasked.
TEST_F(TrimOnBench, ClippingRetriesAtHalfScaleAndGoesOn) {
    // Without the DAC's low gain the full-scale point reaches the converter's top.
    Boot(R"(<adc gain-error="0.004"/><noise sd="1" seed="3"/>)");
    Start();
    ASSERT_TRUE(DriveTo(State::kCalibrate, 0));
    std::vector<int16_t> codes;
    for (int i = 0; i < 200 && wizard->NewTrims().Channels().empty(); ++i) {
        Tick();
        if (codes.empty() || codes.back() != Bench().dacCode(0)) codes.push_back(Bench().dacCode(0));
    }
    // Zero, the full-scale point, half of it without a word, then the next gain's zero.
    EXPECT_EQ(codes, (std::vector<int16_t>{0, 32767, 16383, 0}));
    EXPECT_EQ(wizard->State(), State::kCalibrate);
    EXPECT_EQ(wizard->Panel().message, "");
    EXPECT_TRUE(problems.empty()) << problems.front();
    // The trim found at half scale is in force and kept.
    const auto& gains = wizard->NewTrims().Channels().at(0).gains;
    ASSERT_EQ(gains.size(), 1u);
    EXPECT_NEAR(CAdcTrimB3A::GainPart(gains[0].trim5V), 0x10000 / 1.004, 30);
}

// A channel with far too much gain clips at full scale and needs a scale factor no good board
// needs: asked to go on; one that clips at half scale as well is twice over.
TEST_F(TrimOnBench, FarTooMuchGainIsAProblemToConfirm) {
    Boot(R"(<noise sd="1" seed="3"/>)");
    Bench().setAdcError(0, 0.2, 0);
    Start();
    ASSERT_TRUE(DriveTo(State::kCalibrate, 0));
    for (int i = 0; i < 200 && wizard->State() != State::kProblem; ++i) Tick();
    ASSERT_EQ(wizard->State(), State::kProblem);
    EXPECT_EQ(wizard->Panel().message.rfind("Scale factor required is 0.83", 0), 0u) << wizard->Panel().message;
    EXPECT_NE(wizard->Panel().message.find(", channel 0, range 5V, gain 1"), std::string::npos);
    EXPECT_EQ(wizard->Panel().statePrompt, "Despite calibration problem, you can contine (Next)...");
    EXPECT_TRUE(wizard->Panel().nextEnabled);
    EXPECT_FALSE(wizard->Panel().backEnabled);
    // The trim found at half scale is in force and kept.
    const auto& gains = wizard->NewTrims().Channels().at(0).gains;
    ASSERT_EQ(gains.size(), 1u);
    EXPECT_NEAR(CAdcTrimB3A::GainPart(gains[0].trim5V), 0x10000 / 1.2, 60);
    wizard->OnNext();
    EXPECT_EQ(wizard->State(), State::kCalibrate) << "back where the problem came";
    EXPECT_TRUE(wizard->Panel().backEnabled);
    EXPECT_FALSE(wizard->Panel().nextEnabled);

    Bench().setAdcError(0, 1.0, 0);
    for (int i = 0; i < 200 && wizard->State() != State::kProblem; ++i) Tick();
    ASSERT_EQ(wizard->State(), State::kProblem);
    EXPECT_EQ(wizard->Panel().message, "Input clipping by > 2x. Board fault?, channel 0, range 5V, gain 2");
}

TEST_F(TrimOnBench, AWeakInputIsAProblemToConfirm) {
    Boot(std::string(kBench));
    Start();
    ASSERT_TRUE(DriveTo(State::kCalibrate, 0));
    Bench().setAdcError(0, -0.5, 0);
    for (int i = 0; i < 200 && wizard->State() != State::kProblem; ++i) Tick();
    ASSERT_EQ(wizard->State(), State::kProblem);
    EXPECT_EQ(wizard->Panel().message.rfind("Input too small by a factor of 1.99", 0), 0u) << wizard->Panel().message;
}

// ---- The flash write's failures -----------------------------------------------------------

// A failed write is never "Done.": the wizard cannot continue, with the failure in view.
TEST_F(TrimOnBench, CompletionCodeIsReportedAndTheWizardCannotContinue) {
    Boot(kBench, R"(<fault name="flash-error" code="-3"/>)");
    Start();
    ASSERT_TRUE(DriveTo(State::kConnect, 1));
    host.answers = {true};
    wizard->OnCancel();
    const int beeps = host.beeps;
    AwaitFlash();
    EXPECT_EQ(wizard->State(), State::kCannotContinue);
    EXPECT_EQ(wizard->Panel().statePrompt, kCannotContinue) << "the device's code is no library status";
    EXPECT_EQ(wizard->Panel().message, "Write flash failed, error -3 (ID mismatch).");
    EXPECT_TRUE(wizard->Panel().exitEnabled);
    EXPECT_EQ(host.beeps, beeps + 1);
    EXPECT_TRUE(Device().flashSlot(zsim::Device::kTrimSlot).image.empty());
}

TEST_F(TrimOnBench, FlashThatNeverAnswersTimesOutAfterTenSeconds) {
    Boot(kBench, R"(<fault name="flash-busy" duration="never"/>)");
    Start();
    ASSERT_TRUE(DriveTo(State::kConnect, 1));
    host.answers = {true};
    wizard->OnCancel();
    zclock::Clock::instance().advance(9'900'000);
    Tick();
    EXPECT_EQ(wizard->State(), State::kWriteFlash);
    zclock::Clock::instance().advance(100'000);
    Tick();
    EXPECT_EQ(wizard->State(), State::kCannotContinue);
    EXPECT_EQ(wizard->Panel().message, "Write flash timed out!");
}

TEST_F(TrimOnBench, FailedTransferSendsNoProgramCommand) {
    Boot();
    const CAdcTrimB3A old = StoreOldImage();
    Start();
    ASSERT_TRUE(DriveTo(State::kConnect, 1));
    CAdcTrimB3A decoy;
    decoy.SetTrim(5, 100, 0x12345, 1, 0);
    const std::vector<uint32_t>& words = decoy.BuildImage();
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    Device().setMemory(0, bytes);
    Device().setFault({"transfer-short", {{"command", "TOZELK"}, {"bytes", "0"}}});
    host.answers = {true};
    wizard->OnCancel();
    EXPECT_EQ(wizard->State(), State::kCannotContinue);
    EXPECT_EQ(wizard->Panel().message, "Transfer of image to Zelk failed");
    EXPECT_EQ(wizard->Panel().statePrompt,
              std::string(kCannotContinue) + " (Error detected after data transfer to or from the Zelk)")
        << "with the library's words for the transfer's status";
    EXPECT_TRUE(wizard->Panel().exitEnabled);
    Device().clearFault("transfer-short");
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(FlashTrims().Channels(), old.Channels()) << "the slot was never programmed";
    wizard->OnNext();
    EXPECT_EQ(host.ended, ui::IDOK);
}

// ---- Start ------------------------------------------------------------------------------

TEST_F(TrimOnBench, GainListThatCannotBeReadStopsAtTheStart) {
    Boot(kBench, R"(<fault name="reply-without-numbers" command="GAIN"/>)");
    B3ATrimWizard& w = Start();
    EXPECT_EQ(w.State(), State::kCannotContinue);
    EXPECT_EQ(w.Panel().message, "Failed to read gain list for channel 0 (physical 0)");
    EXPECT_EQ(w.Panel().statePrompt, kCannotContinue);
    EXPECT_FALSE(w.Panel().nextEnabled);
    EXPECT_FALSE(w.Panel().backEnabled);
    w.OnCancel();
    EXPECT_EQ(host.ended, ui::IDCANCEL);
}

TEST_F(TrimOnBench, SlotTooLargeForAnImageCountsAsNone) {
    Boot();
    zsim::Device::FlashSlot slot;
    slot.name = "Brava3A ADC Trim";
    slot.image.assign(2 << 20, 0x55);
    ASSERT_TRUE(Device().writeFlashSlot(zsim::Device::kTrimSlot, slot));
    B3ATrimWizard& w = Start();
    EXPECT_EQ(w.State(), State::kZero);
    EXPECT_TRUE(w.ReadBackTrims().Channels().empty());
}

}  // namespace
}  // namespace outvolt
