// The runner's states, headless: a fake set of tests that fail where a case says, and a fake
// view that keeps what the test bar, the status bar, the timer and the sleep inhibitor were
// told. Ticks are driven by hand, as the timer would.
#include "probe/runner.h"
#include "probe/tests/recording_view.h"

#include "platform/win32/power.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace probe;

namespace {

// Scripted tests for the runner: a case sets openFails, selfTestPolls or failures beforehand, then
// reads the recorded calls and counts. Errors travel as they would from a real tester, through the
// counter that OpenDevice is handed, so the runner has to pick them up there by itself. That
// pointer is held from an open until a close, and hand tells the two apart: 0 while open, -1
// otherwise.
class FakeTests : public RunnerTests {
public:
    int16_t OpenDevice(ProbeLog* log, int32_t* errorCount) override {
        // Counter and log are taken before the failure is decided, so that a failed open can still
        // count and log its error.
        m_counter = errorCount;
        m_log = log;
        ++opens;
        if (openFails) {
            Fail(1);
            return -1;
        }
        hand = 0;
        return 0;
    }
    void Close() override {
        // Only a close of an open device counts, so a second close in a row would not show up in
        // closes. The same holds for CloseQuietly and its own count.
        if (hand >= 0) ++closes;
        hand = -1;
        m_counter = nullptr;
    }
    void CloseQuietly() override {
        if (hand >= 0) ++quietCloses;
        hand = -1;
        m_counter = nullptr;
    }
    bool StepSelfTest(int32_t& step) override {
        calls.push_back({1, step});
        ++step;
        // True asks for another poll. With 3 polls, steps 0 and 1 return true and step 2 returns
        // false, which leaves steps 0, 1, 2 in calls.
        return step < selfTestPolls;
    }
    void SummariseSelfTestErrors() override { ++summaries; }
    void ClearSelfTestStatistics() override { ++statisticsCleared; }
    bool CharacterTick(int state, int32_t step) override {
        calls.push_back({state, step});
        // The call is recorded before this lookup, so a failing step is also part of StepsOf.
        if (auto it = failures.find({state, step}); it != failures.end()) {
            Fail(it->second);
            return false;
        }
        return true;
    }
    int RunDmaLoop(int32_t& counter, bool refresh, bool verifyOnly, int loops) override {
        // 'd' is a loop without refresh, 'w' a refresh that writes and 'v' one that only verifies.
        dmaLoops.push_back({refresh ? (verifyOnly ? 'v' : 'w') : 'd', loops});
        ++counter;
        // 1 means more loops are due. From a counter of 0 with 10 loops, calls one to nine return
        // 1 and the tenth returns 0.
        return counter < loops ? 1 : 0;
    }
    void FreeDmaBuffers() override { ++frees; }
    void RunMonitorTest() override { ++monitors; }

    void Fail(int errors) {
        for (int i = 0; i < errors; ++i) {
            if (m_log != nullptr) m_log->AddLine(L"an error");
            // Before an open and after a close there is no counter, and the errors are then not
            // counted.
            if (m_counter != nullptr) ++*m_counter;
        }
    }
    // The ticks a state ran, in order.
    std::vector<int32_t> StepsOf(int state) const {
        std::vector<int32_t> steps;
        for (auto [s, step] : calls)
            if (s == state) steps.push_back(step);
        return steps;
    }

    bool openFails = false;
    int selfTestPolls = 3;
    std::map<std::pair<int, int32_t>, int> failures;  // (state, step) -> errors counted
    std::vector<std::pair<int, int32_t>> calls;
    std::vector<std::pair<char, int>> dmaLoops;
    int16_t hand = -1;
    int opens = 0, closes = 0, quietCloses = 0, summaries = 0, statisticsCleared = 0, frees = 0, monitors = 0;

private:
    int32_t* m_counter = nullptr;
    ProbeLog* m_log = nullptr;
};

// A name of the test's own, so that parallel runs never stop each other.
std::wstring EventName(const char* what) {
    // The range constructor widens char by char, which is enough for the ASCII names of the tests.
    return L"ZelkProbeRunnerTest-" + std::to_wstring(getpid()) + L"-" + std::wstring(what, what + std::strlen(what));
}

// One runner with its own fakes, log and settings. Copies built with the same event name share
// that event, which is how a test plays several programs side by side.
struct Copy {
    explicit Copy(const std::wstring& event) : runner(tests, view, log, settings, event.c_str()) {}
    // Ticks while the run goes on, at most `limit` times; the ticks made.
    int TickUntilIdle(int limit = 100000) {
        int ticks = 0;
        // The limit keeps a run that never ends from hanging the test; the caller then sees the
        // limit as the result.
        while (runner.IsRunning() && ticks < limit) {
            EXPECT_TRUE(view.timerSet) << "a running run has its timer";
            runner.OnTimer(TestRunner::kTimerId);
            ++ticks;
        }
        return ticks;
    }
    void Tick(int n) {
        for (int i = 0; i < n; ++i) runner.OnTimer(TestRunner::kTimerId);
    }

    FakeTests tests;
    RecordingView view;
    StringLogEdit edit;
    ProbeLog log{&edit};
    // Zeroed, so stopping after an error is off until a test turns it on.
    ProbeSettings settings{};
    // Declared last: it is built from the members above, which must exist before it and outlive
    // it.
    TestRunner runner;
};

class Runner : public ::testing::Test {
protected:
    // The running test's name goes into the event name, so two tests of this fixture do not share
    // an event. The references below bind to this member and so have to follow it.
    Copy copy{EventName(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    FakeTests& tests = copy.tests;
    RecordingView& view = copy.view;
    TestRunner& runner = copy.runner;
};

TEST_F(Runner, OpenAndCloseAloneTakeTwoTicksAPass) {
    runner.SetAll(false);
    runner.RunOnce();
    EXPECT_TRUE(runner.IsRunning());
    copy.Tick(1);
    EXPECT_EQ(tests.opens, 1);
    // One tick runs the open and also moves on past the disabled states, so no tick is spent on a
    // test that is off.
    EXPECT_EQ(runner.State(), kCloseState) << "the disabled tests are skipped";
    EXPECT_EQ(view.marker, 137);
    copy.Tick(1);
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_FALSE(view.timerSet) << "a run that ended leaves no timer";
    EXPECT_EQ(tests.closes, 1);
    EXPECT_EQ(copy.log.m_nPasses, 1);
    EXPECT_EQ(view.panes[1], L"Passes 1");
    EXPECT_EQ(view.panes[2], L"Errors 0");
    EXPECT_EQ(view.marker, -1);
    EXPECT_EQ(view.markers, (std::vector<int>{131, 137}));
    copy.Tick(3);
    EXPECT_EQ(tests.opens, 1) << "a tick without a run does nothing";
    EXPECT_TRUE(view.executionStates.empty()) << "a single run leaves the system's sleep alone";
}

TEST_F(Runner, ContinuousRunsPassAfterPassAndHoldTheSystemAwake) {
    runner.SetAll(false);
    runner.SetEnabled(kCloseState, false);  // Open and Close stay on
    EXPECT_TRUE(runner.IsEnabled(kCloseState));
    runner.RunContinuous();
    EXPECT_EQ(view.executionStates, (std::vector<uint32_t>{win32::ES_CONTINUOUS | win32::ES_SYSTEM_REQUIRED}));
    // Two ticks a pass make five whole passes, which leaves the runner about to open again.
    copy.Tick(10);
    EXPECT_EQ(copy.log.m_nPasses, 5);
    EXPECT_EQ(tests.opens, 5);
    EXPECT_EQ(tests.closes, 5);
    EXPECT_TRUE(runner.IsRunning());
    copy.Tick(1);  // the sixth open
    runner.StopTests();
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_FALSE(view.timerSet);
    EXPECT_EQ(tests.closes, 6) << "Stop closes the open device";
    EXPECT_EQ(tests.summaries, 1);
    EXPECT_EQ(view.executionStates.back(), win32::ES_CONTINUOUS) << "the system may sleep again";
    EXPECT_EQ(copy.log.m_nPasses, 5) << "the interrupted pass is not counted";
    runner.StopTests();
    EXPECT_EQ(tests.summaries, 1) << "Stop without a run does nothing";
}

TEST_F(Runner, ARunWithoutATimerDoesNotStart) {
    view.refuseTimer = true;
    runner.RunContinuous();
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_FALSE(runner.IsContinuous());
    // The sole entry is the release: the system was never asked to stay awake for a run that got
    // no timer.
    EXPECT_EQ(view.executionStates, (std::vector<uint32_t>{win32::ES_CONTINUOUS}));
}

TEST_F(Runner, CharacterTestsRunTwentyTicksOrEndAtTheFirstFailure) {
    runner.SetAll(false);
    for (int state = 2; state <= 5; ++state) runner.SetEnabled(state, true);
    tests.failures[{3, 5}] = 2;  // Char read fails its sixth tick with two errors
    runner.RunOnce();
    int ticks = copy.TickUntilIdle();
    std::vector<int32_t> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(i);
    EXPECT_EQ(tests.StepsOf(2), twenty);
    EXPECT_EQ(tests.StepsOf(3), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(tests.StepsOf(4), twenty);
    EXPECT_EQ(tests.StepsOf(5), twenty);
    // Open, state 2, state 3 cut short at step 5, states 4 and 5, then close: 68 ticks. The
    // failure ends its own test, not the run.
    EXPECT_EQ(ticks, 1 + 20 + 6 + 20 + 20 + 1);
    EXPECT_EQ(runner.Errors(3), 2);
    EXPECT_EQ(runner.TotalErrors(), 2);
    EXPECT_EQ(view.Text(124), L"Errors");
    EXPECT_EQ(view.Text(114), L"2");
    EXPECT_EQ(view.Text(123), L"") << "a test without errors shows no label";
    EXPECT_EQ(view.panes[2], L"Errors 2");
    EXPECT_EQ(view.markers, (std::vector<int>{131, 106, 101, 102, 108, 137}));
}

TEST_F(Runner, TheLabelComesWithTheFirstErrorAndLaterErrorsOnlyCount) {
    runner.SetAll(false);
    runner.SetEnabled(5, true);
    tests.failures[{5, 0}] = 1;
    runner.RunContinuous();
    // The failure at step 0 ends state 5 after a single tick, so a pass is three ticks long here.
    copy.Tick(3);  // open, Bad data, close
    EXPECT_EQ(view.Text(126), L"Errors");
    EXPECT_EQ(view.Text(116), L"1");
    copy.Tick(3);
    EXPECT_EQ(view.Text(116), L"2");
    EXPECT_EQ(view.writes[126], 1) << "the label is written once";
    EXPECT_EQ(copy.log.m_nPasses, 2);
    EXPECT_EQ(view.panes[2], L"Errors 2");
    runner.StopTests();

    // Clear All: counts, labels, passes and the self-test statistics.
    runner.ClearCounts();
    EXPECT_EQ(view.Text(126), L"");
    EXPECT_EQ(view.Text(116), L"");
    EXPECT_EQ(runner.Errors(5), 0);
    EXPECT_EQ(copy.log.m_nPasses, 0);
    EXPECT_EQ(tests.statisticsCleared, 1);
    EXPECT_EQ(view.panes[1], L"Passes 0");
    EXPECT_EQ(view.panes[2], L"Errors 0");
}

TEST_F(Runner, AFailedOpenEndsTheRunAndIsCountedAgainstOpen) {
    tests.openFails = true;
    runner.RunContinuous();
    copy.Tick(1);
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_FALSE(view.timerSet);
    EXPECT_EQ(runner.Errors(0), 1);
    EXPECT_EQ(view.Text(132), L"Errors");
    EXPECT_EQ(view.Text(133), L"1");
    EXPECT_EQ(copy.log.m_nPasses, 0) << "a failed open counts no pass";
    EXPECT_EQ(view.executionStates.back(), win32::ES_CONTINUOUS);
    // The runner stays at the open state, and with openFails still set no close is counted either.
    EXPECT_EQ(runner.State(), kOpenState);
}

TEST_F(Runner, TheSelfTestIsPolledUntilItEnds) {
    runner.SetAll(false);
    runner.SetEnabled(1, true);
    runner.RunOnce();
    copy.TickUntilIdle();
    EXPECT_EQ(tests.StepsOf(1), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(Runner, StopDuringTheSelfTestLetsAStartedOneFinishButStartsNone) {
    runner.SetAll(false);
    runner.SetEnabled(1, true);
    tests.selfTestPolls = 6;
    runner.RunOnce();
    // The first tick only opens, so StopTests finds the self test as the current state but with no
    // step made.
    copy.Tick(1);  // opened; the self test is next
    runner.StopTests();
    EXPECT_TRUE(tests.StepsOf(1).empty()) << "a self test that had not started is not started by Stop";

    runner.RunOnce();
    copy.Tick(3);  // open, start, one poll
    runner.StopTests();
    // The ticks made steps 0 and 1; StopTests itself polls steps 2 to 5 until the fake reports the
    // end.
    EXPECT_EQ(tests.StepsOf(1), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    // A pause follows each poll that asks for more, here steps 2, 3 and 4, and none follows the
    // last. The view only records them, so the test loses no time.
    EXPECT_EQ(view.pauses, (std::vector<int>{100, 100, 100}));
    EXPECT_EQ(tests.summaries, 2);
    EXPECT_EQ(tests.closes, 2);
    EXPECT_EQ(view.marker, -1);
}

TEST_F(Runner, StopDoesNotBookTheErrorsOfTheInterruptedTest) {
    runner.SetAll(false);
    runner.SetEnabled(2, true);
    runner.RunOnce();
    copy.Tick(3);
    // This raises the counter handed over at the open, in the middle of state 2. A stop leaves
    // those four errors out of the per-test counts, so the total stays 0.
    tests.Fail(4);  // counted by the tester during the test
    runner.StopTests();
    EXPECT_EQ(runner.TotalErrors(), 0);
    EXPECT_EQ(view.Text(113), L"");
}

TEST_F(Runner, DmaLoopsTenTimesAndRefreshReadsBack250TicksLater) {
    runner.SetAll(false);
    runner.SetEnabled(6, true);
    runner.SetEnabled(7, true);
    runner.SetEnabled(8, true);
    runner.RunOnce();
    int ticks = copy.TickUntilIdle();
    // Ten equal entries: each tick of state 6 makes one call, and each call is told the full loop
    // count of 10.
    std::vector<std::pair<char, int>> expected(10, {'d', 10});
    expected.push_back({'w', 2});
    expected.push_back({'v', 2});
    EXPECT_EQ(tests.dmaLoops, expected);
    // open, 10 DMA loops, the refresh write, 249 waits, the read-back, the monitor and close
    EXPECT_EQ(ticks, 1 + 10 + 1 + 249 + 1 + 1 + 1);
    EXPECT_EQ(tests.monitors, 1);
    EXPECT_EQ(tests.frees, 2);
}

TEST_F(Runner, StopInTheTransferTestsFreesTheirBuffers) {
    runner.SetAll(false);
    runner.SetEnabled(7, true);
    runner.RunOnce();
    // The open, the refresh write and three waiting ticks: the stop comes while the read-back is
    // still to be made.
    copy.Tick(5);
    EXPECT_EQ(runner.State(), 7);
    runner.StopTests();
    EXPECT_EQ(tests.frees, 1);
}

TEST_F(Runner, DisabledDefaultsSkipTheTransferTestsWithoutRunningThem) {
    // SetAll is left out on purpose, as the defaults are under test. With state 6 off, two ticks
    // remain, so no state but open and close is on by default besides it.
    runner.SetEnabled(6, false);
    runner.RunOnce();
    EXPECT_EQ(copy.TickUntilIdle(), 2);
    EXPECT_TRUE(tests.dmaLoops.empty());
    EXPECT_EQ(tests.monitors, 0);
}

// ---- Stopping after an error ------------------------------------------------------------------

TEST_F(Runner, WithStopAfterErrorAnErrorEndsTheRunAtTheEndOfItsTest) {
    // The error comes at step 7, so state 2 ends there, its error is booked, and the run stops
    // before state 3 gets a tick.
    copy.settings.bStopAfterError = 1;
    runner.SetAll(false);
    runner.SetEnabled(2, true);
    runner.SetEnabled(3, true);
    tests.failures[{2, 7}] = 1;
    runner.RunContinuous();
    copy.TickUntilIdle();
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_EQ(runner.State(), 2) << "the state is left as it was";
    EXPECT_TRUE(tests.StepsOf(3).empty());
    EXPECT_EQ(tests.quietCloses, 1) << "the device is closed without a report";
    EXPECT_EQ(tests.closes, 0);
    EXPECT_EQ(runner.Errors(2), 1);
    EXPECT_EQ(view.Text(113), L"1");
    EXPECT_FALSE(view.timerSet);
    EXPECT_EQ(view.executionStates.back(), win32::ES_CONTINUOUS);
    EXPECT_TRUE(runner.ErrorEventSet());
    // A new run with the setting starts with the event reset.
    runner.RunOnce();
    // Starting with the setting on clears the event; otherwise the error of the last run would
    // stop this one at its first finished test.
    EXPECT_FALSE(runner.ErrorEventSet());
    runner.StopTests();
}

TEST_F(Runner, WithoutTheSettingAnErrorIsBookedAndTheRunGoesOn) {
    runner.SetAll(false);
    runner.SetEnabled(2, true);
    tests.failures[{2, 0}] = 1;
    runner.RunContinuous();
    // Open, the failing tick and close take three ticks, so six ticks are two passes with an error
    // in each.
    copy.Tick(6);
    EXPECT_TRUE(runner.IsRunning());
    EXPECT_EQ(copy.log.m_nPasses, 2);
    EXPECT_TRUE(runner.ErrorEventSet()) << "it still tells the other copies";
    runner.StopTests();
}

TEST(RunnerCopies, AnErrorInOneCopyStopsTheOthersThatAskAtTheEndOfTheirTests) {
    const std::wstring event = EventName("copies");
    Copy failing(event), stopping(event), unasked(event);
    failing.settings.bStopAfterError = 1;
    stopping.settings.bStopAfterError = 1;
    for (Copy* c : {&failing, &stopping, &unasked}) {
        c->runner.SetAll(false);
        c->runner.SetEnabled(4, true);
        // All copies start before the failure is set up, because a start with the setting resets
        // the event they share.
        c->runner.RunContinuous();
    }
    failing.tests.failures[{4, 3}] = 1;
    stopping.Tick(3);  // opened, Good data at its third tick
    unasked.Tick(3);
    failing.Tick(5);  // open and four Good data ticks, the last failing
    EXPECT_FALSE(failing.runner.IsRunning());
    ASSERT_TRUE(stopping.runner.ErrorEventSet());
    // The other copy finishes the test it is in, then stops.
    stopping.Tick(17);
    EXPECT_TRUE(stopping.runner.IsRunning()) << "its Good data test has one tick left";
    stopping.Tick(1);
    EXPECT_FALSE(stopping.runner.IsRunning());
    EXPECT_EQ(stopping.tests.StepsOf(4).size(), 20u);
    EXPECT_EQ(stopping.tests.quietCloses, 1);
    // A pass is 22 ticks here, so with the three made before, 103 ticks hold four whole passes.
    unasked.Tick(100);
    EXPECT_TRUE(unasked.runner.IsRunning()) << "a copy without the setting runs on";
    EXPECT_GE(unasked.log.m_nPasses, 4);
    unasked.runner.StopTests();
}

TEST_F(Runner, AThousandContinuousPassesKeepTheirCounts) {
    runner.SetAll(false);
    runner.SetEnabled(4, true);
    runner.SetEnabled(5, true);
    // Bad data fails its first tick in every pass: 1 + 20 + 1 + 1 ticks a pass.
    tests.failures[{5, 0}] = 3;
    runner.RunContinuous();
    // Whole passes only, so the run stands between a close and the next open when the counts are
    // compared, and opens equal closes.
    copy.Tick(1000 * 23);
    EXPECT_EQ(copy.log.m_nPasses, 1000);
    EXPECT_EQ(runner.Errors(5), 3000);
    EXPECT_EQ(runner.TotalErrors(), 3000);
    EXPECT_EQ(view.Text(116), L"3000");
    EXPECT_EQ(view.panes[1], L"Passes 1000");
    EXPECT_EQ(view.panes[2], L"Errors 3000");
    EXPECT_EQ(tests.opens, 1000);
    EXPECT_EQ(tests.closes, 1000);
    EXPECT_EQ(runner.State(), kOpenState);
    runner.StopTests();
}

}  // namespace
