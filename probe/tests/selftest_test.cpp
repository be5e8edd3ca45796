// The self test: the statistics and their summary on their own, the step's failures on a hand
// that is gone, and the self test under the runner on the whole stack: every model passes, and
// scripted faults on a USB and a card machine give their decoded lines, their counts and, at
// Stop, their summary. The platform clock moves on with each tick, so run times and time-outs
// cost milliseconds.
#include "probe/selftest.h"

#include "probe/device_tests.h"
#include "probe/runner.h"
#include "probe/selftest_decoder.h"
#include "probe/test_rows.h"
#include "probe/tests/machine_fixture.h"
#include "probe/tests/recording_view.h"

#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using probe::kSelfTestState;
using Lines = std::vector<std::wstring>;

// ---- Statistics and summary ------------------------------------------------------------------------

// The tester's log, with no machine booted.
using SelfTestLog = TesterOnMachine;

TEST(SelfTestStatistics, RecordsByCodeAndPairsByKey) {
    SelfTestStatistics statistics;
    statistics.Tally(20, 1, 0);
    statistics.Tally(5, 0x0002, 0x0001);
    statistics.Tally(5, 0x0001, 0x0002);
    statistics.Tally(5, 0x0002, 0x0001);
    statistics.Tally(17, 0, 0);
    const auto& records = statistics.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].code, 5);
    EXPECT_EQ(records[1].code, 17);
    EXPECT_EQ(records[2].code, 20);
    EXPECT_EQ(records[0].total, 3);
    ASSERT_EQ(records[0].pairs.size(), 2u);
    // Keys are P2 x 65536 + P1: (1, 2) sorts before (2, 1).
    EXPECT_EQ(records[0].pairs[0].key, 0x00010002u);
    EXPECT_EQ(records[0].pairs[0].count, 2);
    EXPECT_EQ(records[0].pairs[1].key, 0x00020001u);
    EXPECT_EQ(records[0].pairs[1].count, 1);
    statistics.Clear();
    EXPECT_TRUE(statistics.Records().empty());
}

// Code 17 with 40 different pairs: one summary line, the 30 pairs kept, and the 10 more.
TEST_F(SelfTestLog, ARecordKeepsThirtyPairsAndCountsTheRest) {
    SelfTestStatistics statistics;
    for (uint16_t p2 = 40; p2 > 0; --p2) statistics.Tally(17, 0x0104, static_cast<uint16_t>(p2 * 256));
    WriteSelfTestSummary(statistics, 5, 2, m_log);
    const Lines lines = Logged();
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0], L"Code  17 occured 40 times in 30 instances...");
    // The first 30 keys to come (P2 from 40 down to 11), listed by key.
    EXPECT_EQ(lines[1], L"       :   1 times: ADC read from channel 132 (Ana Gnd), ADMODE=00000001, noise**2 = 11.00");
    EXPECT_EQ(lines[30], L"       :   1 times: ADC read from channel 132 (Ana Gnd), ADMODE=00000001, noise**2 = 40.00");
    EXPECT_EQ(lines[31], L"...10 similar code 17 errors were recorded.");
}

TEST_F(SelfTestLog, OnePairPerCodeNeedsNoCountLine) {
    SelfTestStatistics statistics;
    for (int i = 0; i < 3; ++i) statistics.Tally(21, 3, 0);
    statistics.Tally(6, 0x40, 0x12);
    statistics.Tally(6, 0x41, 0x12);
    WriteSelfTestSummary(statistics, 0, -1, m_log);
    EXPECT_EQ(Logged(), (Lines{
                            L"Code   6 occured 2 times in 2 instances...",
                            L"       :   1 times: ADCSR failed reset test, r:e 0x00:0x12",
                            L"       :   1 times: ADCHN failed reset test, r:e 0x00:0x12",
                            L"Code  21:   3 times: ADC took 99 \u00B5s to convert",
                        }));
}

// A hand that is gone: the start and the status request each give one counted line.
TEST_F(SelfTestLog, FailedCallsAreReportedAndEndTheTest) {
    m_tester.m_pLog = &m_log;
    m_tester.m_pErrorCount = &m_errors;
    SelfTest selfTest(m_tester);
    int32_t step = 0;
    EXPECT_FALSE(selfTest.Step(step));
    EXPECT_EQ(step, 1);
    EXPECT_FALSE(selfTest.Step(step));
    EXPECT_EQ(step, 2);
    EXPECT_EQ(Logged(), (Lines{
                            L"Pass     0: Failed to start self-test, invalid Zelk handle (code -510) ",
                            L"Pass     0: Failed to get self-test status, invalid Zelk handle (code -510) ",
                        }));
    EXPECT_EQ(m_errors, 2);
}

// ---- Under the runner on the whole stack ----------------------------------------------------------

// Platform time moves only as the runner's ticks and pauses say: each tick is 20 ms after the
// last, a pause moves the clock on by its length. The device's run time then costs ticks, not
// real time, and every wait inside a tick keeps its real length.
class ClockedView : public RecordingView {
public:
    void Pause(int milliseconds) override {
        RecordingView::Pause(milliseconds);
        zclock::Clock::instance().advance(uint64_t(milliseconds) * 1000);
    }
};

class SelfTestOnMachine : public TesterOnMachine {
protected:
    void SetUp() override {
        TesterOnMachine::SetUp();
        m_runner.SetAll(false);
        m_runner.SetEnabled(kSelfTestState, true);
    }
    void TearDown() override {
        m_runner.StopTests();
        TesterOnMachine::TearDown();
    }
    // Ticks while `going` holds and the run goes on; false when the limit came first.
    template <class Pred>
    bool TickWhile(Pred going, int limit = 100'000) {
        for (int ticks = 0; m_runner.IsRunning() && going(); ++ticks) {
            if (ticks == limit) return false;
            m_runner.OnTimer(TestRunner::kTimerId);
            zclock::Clock::instance().advance(TestRunner::kTickMilliseconds * 1000);
        }
        return true;
    }
    void RunOnce() {
        m_runner.RunOnce();
        ASSERT_TRUE(TickWhile([] { return true; })) << "the self test never ended";
    }

    DeviceTests m_tests{m_tester};
    ClockedView m_view;
    TestRunner m_runner{m_tests, m_view, m_log, m_settings,
                        (L"ZelkProbeSelfTest-" + std::to_wstring(getpid())).c_str()};
};

struct Machine {
    const char* label;
    const char* device;
};

std::ostream& operator<<(std::ostream& os, const Machine& m) { return os << m.label; }

class EveryModel : public SelfTestOnMachine, public ::testing::WithParamInterface<Machine> {};

TEST_P(EveryModel, PassesTheSelfTestWithoutALine) {
    Boot(GetParam().device);
    RunOnce();
    EXPECT_EQ(Logged(), Lines{});
    EXPECT_EQ(m_runner.Errors(kSelfTestState), 0);
    EXPECT_EQ(m_log.m_nPasses, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Models, EveryModel,
    ::testing::Values(Machine{"StdIsa", R"(<device number="1" connection="isa" model="STD"/>)"},
                      Machine{"PlusIsa", R"(<device number="1" connection="isa" model="PLUS"/>)"},
                      Machine{"Lumo1Amcc", R"(<device number="1" connection="amcc-pci" model="LUMO1"/>)"},
                      Machine{"Brava1SecondPci", R"(<device number="1" connection="second-pci" model="BRAVA1"/>)"},
                      Machine{"Lumo2UsbFull", R"(<device number="1" connection="usb-full" model="LUMO2"/>)"},
                      Machine{"Brava2Usb", R"(<device number="1" connection="usb-high" model="BRAVA2"/>)"},
                      Machine{"Lumo3Amcc", R"(<device number="1" connection="amcc-pci" model="LUMO3"/>)"},
                      Machine{"Brava3Usb", R"(<device number="1" connection="usb-high" model="BRAVA3"/>)"},
                      Machine{"Brava3AUsb", R"(<device number="1" connection="usb-high" model="BRAVA3A"/>)"},
                      Machine{"Lumo4UsbFull", R"(<device number="1" connection="usb-full" model="LUMO4"/>)"}),
    [](const auto& info) { return std::string(info.param.label); });

// The faults of a BravaZelk mk II on USB, in the order the device reports them, each counted;
// Stop in the next pass writes what was gathered.
TEST_F(SelfTestOnMachine, FaultsOnUsbAreDecodedCountedAndSummarised) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA2">
      <fault name="selftest-fault" code="6" p1="0x82" p2="0x1234" at="100" duration="1000"/>
      <fault name="selftest-fault" code="17" p1="0x104" p2="0x380" at="200"/>
      <fault name="selftest-fault" code="17" p1="0x104" p2="0x380" at="300"/>
      <fault name="selftest-fault" code="17" p1="0x105" p2="0x100" at="400"/>
      <fault name="selftest-fault" code="8" p1="0x82" p2="0xF812" at="500"/>
      <fault name="selftest-fault" code="42" p1="1" p2="2" at="600"/>
    </device>)");
    m_runner.RunContinuous();
    ASSERT_TRUE(TickWhile([&] { return m_log.m_nPasses == 0; }));
    const Lines pass = {
        L"Pass     0: Self test   6 ADCSR failed reset test, r:e 0x12:0x34",
        L"Pass     0: Self test  17 ADC read from channel 132 (Ana Gnd), ADMODE=00000001, noise**2 = 3.50",
        L"Pass     0: Self test  17 ADC read from channel 132 (Ana Gnd), ADMODE=00000001, noise**2 = 3.50",
        L"Pass     0: Self test  17 ADC read from channel 133 (Temperature), ADMODE=00000001, noise**2 = 1.00",
        L"Pass     0: Self test   8 Int reg not clear before ADCSR test, got OVRIRQ(14) OVRSRC=0x12",
        L"Pass     0: Self test  42 Unknown code in this version of ZELKPROBE : 42, data : 1 2",
    };
    EXPECT_EQ(Logged(), pass);
    EXPECT_EQ(m_runner.Errors(kSelfTestState), 6);
    EXPECT_EQ(m_runner.TotalErrors(), 6);
    // Between the pass's Close and the next Open the tester has no log: nothing is written.
    m_tests.SummariseSelfTestErrors();
    EXPECT_EQ(Logged(), pass);

    // The next pass opens; Stop comes before its self test starts, so none is started.
    ASSERT_TRUE(TickWhile([&] { return m_runner.State() != kSelfTestState; }));
    m_runner.StopTests();
    Lines expected = pass;
    for (const wchar_t* line : {
             L"Code   6:   1 times: ADCSR failed reset test, r:e 0x12:0x34",
             L"Code   8:   1 times: Int reg not clear before ADCSR test, got OVRIRQ(14) OVRSRC=0x12",
             L"Code  17 occured 3 times in 2 instances...",
             // By key, P2 x 65536 + P1.
             L"       :   1 times: ADC read from channel 133 (Temperature), ADMODE=00000001, noise**2 = 1.00",
             L"       :   2 times: ADC read from channel 132 (Ana Gnd), ADMODE=00000001, noise**2 = 3.50",
             L"Code  42:   1 times: Unknown code in this version of ZELKPROBE : 42, data : 1 2",
         })
        expected.push_back(line);
    EXPECT_EQ(Logged(), expected);
    EXPECT_EQ(m_tester.m_hDevice, -1);

    // Clear All empties the statistics: the next Stop has nothing to say.
    m_runner.ClearCounts();
    m_runner.RunOnce();
    ASSERT_TRUE(TickWhile([&] { return m_runner.State() != kSelfTestState; }));
    m_edit.RemoveAll();
    m_runner.StopTests();
    EXPECT_EQ(Logged(), Lines{});
}

// A standard Zelk on its ISA card sends one-byte parameters. Stop during its self test waits
// for it to end, so every fault is logged, then writes the statistics; the interrupted test's
// errors are not booked.
TEST_F(SelfTestOnMachine, FaultsOnACardAreLoggedUntilTheTestEndsWhenStopped) {
    Boot(R"(<device number="1" connection="isa" model="STD">
      <fault name="selftest-fault" code="21" p1="3" at="0" duration="2000"/>
      <fault name="selftest-fault" code="6" p1="0x40" p2="0x12" at="500"/>
      <fault name="selftest-fault" code="21" p1="3" at="1000"/>
    </device>)");
    m_tester.m_bShowTime = true;
    m_tester.m_clock = [] { return std::time_t{1'800'000'000}; };
    std::wstring stamp = FormatTimeStamp(1'800'000'000);
    stamp.pop_back();
    m_runner.RunOnce();
    ASSERT_TRUE(TickWhile([&] { return Logged().empty(); }));
    m_runner.StopTests();
    EXPECT_FALSE(m_view.pauses.empty());
    for (int pause : m_view.pauses) EXPECT_EQ(pause, 100);
    EXPECT_EQ(Logged(), (Lines{
                            L"Pass     0: " + stamp + L" Self test  21 ADC took 99 \u00B5s to convert",
                            L"Pass     0: " + stamp + L" Self test   6 ADCSR failed reset test, r:e 0x00:0x12",
                            L"Pass     0: " + stamp + L" Self test  21 ADC took 99 \u00B5s to convert",
                            L"Code   6:   1 times: ADCSR failed reset test, r:e 0x00:0x12",
                            L"Code  21:   2 times: ADC took 99 \u00B5s to convert",
                        }));
    EXPECT_EQ(m_runner.Errors(kSelfTestState), 0);
    EXPECT_FALSE(m_runner.IsRunning());
}

// A self test that never ends runs into the driver's deadline: one counted line, and the
// pass goes on to Close.
class TimedOut : public SelfTestOnMachine, public ::testing::WithParamInterface<Machine> {};

TEST_P(TimedOut, ASelfTestThatNeverEndsTimesOut) {
    Boot(GetParam().device);
    m_runner.RunOnce();
    ASSERT_TRUE(TickWhile([&] { return m_runner.State() != kSelfTestState || m_runner.StepCount() == 0; }));
    ASSERT_TRUE(TickWhile([&] { return m_runner.StepCount() < 3; }));
    // Past the card's 120 s and the USB driver's 30 s.
    zclock::Clock::instance().advance(121'000'000);
    ASSERT_TRUE(TickWhile([] { return true; }));
    EXPECT_EQ(Logged(), Lines{L"Pass     0: Timeout during self-test"});
    EXPECT_EQ(m_runner.Errors(kSelfTestState), 1);
    EXPECT_EQ(m_log.m_nPasses, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Connections, TimedOut,
    ::testing::Values(
        Machine{
            "Usb",
            R"(<device number="1" connection="usb-high" model="LUMO4"><fault name="selftest-fault" duration="never"/></device>)"},
        Machine{
            "AmccPci",
            R"(<device number="1" connection="amcc-pci" model="BRAVA3"><fault name="selftest-fault" duration="never"/></device>)"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
