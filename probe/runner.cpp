/*
 * Drives a test run as a state machine that does one short piece of device work per timer tick.
 * OnTimer stops the timer, hands StepTests to the view as device work and sets the timer again
 * when that work is done, so steps do not overlap. Tests add their failures to m_nStepErrors
 * through the pointer given to OpenDevice, and AdvanceTest books that count when a test ends and
 * chooses the next one. A stop asked for during a step is put off until the step's completion,
 * after which FinishStop closes the device.
 */
#include "probe/runner.h"

#include "platform/win32/power.h"

using namespace probe;

namespace {

constexpr int kSelfTestPollMilliseconds = 100;

}  // namespace

TestRunner::TestRunner(RunnerTests& tests, RunnerView& view, ProbeLog& log, const ProbeSettings& settings,
                       const wchar_t* eventName)
    : m_tests(tests), m_view(view), m_log(log), m_settings(settings) {
    // A manual-reset event, at first not set: a wait does not clear it, so one error is seen by
    // every copy that polls it until a Start resets it. If it cannot be made the handle stays
    // null, each use checks for that, and runs go on without stopping after errors.
    m_hErrorEvent = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, eventName);
}

TestRunner::~TestRunner() {
    if (m_hErrorEvent != nullptr) win32::CloseHandle(m_hErrorEvent);
}

bool TestRunner::ErrorEventSet() const {
    // A timeout of 0 makes this a poll that returns at once.
    return m_hErrorEvent != nullptr && win32::WaitForSingleObject(m_hErrorEvent, 0) == win32::WAIT_OBJECT_0;
}

void TestRunner::Start(bool continuous) {
    if (IsRunning()) return;
    // Without a timer nothing would call a step, so the run then does not start: m_bRunning and
    // m_bContinuous stay 0.
    m_nTimerId = m_view.SetTimer(kTimerId, kTickMilliseconds);
    bool set = m_nTimerId != 0;
    m_bContinuous = continuous && set ? 1 : 0;
    // The system stays awake while a continuous run goes on.
    if (continuous) m_view.SetExecutionState(win32::ES_CONTINUOUS | (set ? win32::ES_SYSTEM_REQUIRED : 0));
    if (set) m_bRunning = 1;
    m_nState = 0;
    // Clears an error left from an earlier run, which would otherwise end this one at its first
    // AdvanceTest.
    if (m_settings.bStopAfterError && m_hErrorEvent != nullptr) win32::ResetEvent(m_hErrorEvent);
}

void TestRunner::EndRun() {
    m_view.KillTimer(kTimerId);
    m_bRunning = 0;
    m_bContinuous = 0;
    m_nTimerId = 0;
    // ES_CONTINUOUS with no other flag withdraws the earlier request to keep the system awake.
    m_view.SetExecutionState(win32::ES_CONTINUOUS);
}

void TestRunner::OnTimer(int id) {
    if (id != kTimerId || m_bStepping || m_bStopping || !m_bRunning) return;
    m_view.KillTimer(kTimerId);
    m_bStepping = true;
    m_view.RunDeviceWork([this] { StepTests(); },
                         [this] {
                             // Must come first: while it is set, StopTests would only note the
                             // request again and never stop.
                             m_bStepping = false;
                             if (m_bStopRequested) {
                                 m_bStopRequested = false;
                                 StopTests();
                             } else if (m_bRunning) {
                                 // A step that ended the run leaves no timer behind.
                                 m_nTimerId = m_view.SetTimer(kTimerId, kTickMilliseconds);
                             }
                         });
}

// Runs as device work. The tests past the self test check their boxes again here, since a box can
// be cleared after AdvanceTest has already chosen its test.
void TestRunner::StepTests() {
    const int state = m_nState;
    switch (state) {
    case kOpenState:
        m_view.SetMarker(kTestRows[kOpenState].box);
        m_hDevice = m_tests.OpenDevice(&m_log, &m_nStepErrors);
        if (m_hDevice < 0) {
            EndRun();
            AdvanceTest(kOpenState);
        } else {
            m_nState = 0;
            m_nStepCount = 0;
            // A refresh test can leave this count above 0, and the next pass would then skip its
            // write, which is made only at 0.
            m_nRefreshTicks = 0;
            AdvanceTest(kSelfTestState);
        }
        break;
    case kSelfTestState:
        if (!m_tests.StepSelfTest(m_nStepCount)) AdvanceTest(kSelfTestState + 1);
        break;
    case kDmaState:
        if (m_nStepCount < kDmaLoops && IsEnabled(state) &&
            m_tests.RunDmaLoop(m_nStepCount, false, false, kDmaLoops) != 0)
            break;
        // Freed before AdvanceTest, which may close the device when an error is to stop the run.
        m_tests.FreeDmaBuffers();
        AdvanceTest(kRefreshState);
        break;
    case kRefreshState:
        // The write counts as step 0 and the read-back as step 1, so a count of 2 means both are
        // done. The 250 ticks between them last at least 5 seconds at 20 ms each.
        if (m_nStepCount > 1 || !IsEnabled(state)) {
            m_tests.FreeDmaBuffers();
            AdvanceTest(kMonitorState);
            break;
        }
        if (m_nRefreshTicks == 0) {
            // A block that was not written, or not read back whole at once, ends the test.
            if (m_tests.RunDmaLoop(m_nStepCount, true, false, 2) == 0) {
                m_tests.FreeDmaBuffers();
                AdvanceTest(kMonitorState);
                break;
            }
        } else if (m_nRefreshTicks >= kRefreshTicks) {
            m_nRefreshTicks = 0;
            if (m_tests.RunDmaLoop(m_nStepCount, true, true, 2) == 0) {
                m_tests.FreeDmaBuffers();
                AdvanceTest(kMonitorState);
            }
        }
        ++m_nRefreshTicks;
        break;
    case kMonitorState:
        if (IsEnabled(state)) m_tests.RunMonitorTest();
        AdvanceTest(kCloseState);
        break;
    case kCloseState:
        m_tests.Close();
        m_hDevice = -1;
        // Books the errors of closing too. If they stop the run, EndRun has cleared m_bContinuous
        // and the branch for a single run follows.
        AdvanceTest(kOpenState);
        if (m_bContinuous) {
            m_nState = 0;
        } else {
            m_view.KillTimer(kTimerId);
            m_bRunning = 0;
            m_nTimerId = 0;
            m_nStepErrors = 0;
            m_nStepCount = 0;
        }
        // Counted last, so self-test lines logged in the first pass carry pass number 0.
        ++m_log.m_nPasses;
        break;
    default:  // the character tests
        if (state >= kCharSendState && state <= kBadDataState) {
            bool passed = false;
            // Unlike the DMA loops, these tests do not count their own steps; the runner does, up
            // to 20. A failed tick or a cleared box ends the test early.
            if (m_nStepCount < kCharacterTicks && IsEnabled(state)) {
                passed = m_tests.CharacterTick(state, m_nStepCount);
                ++m_nStepCount;
            }
            if (!passed || m_nStepCount >= kCharacterTicks) AdvanceTest(state + 1);
        }
        break;
    }
    ShowStatus();
}

// Uses m_nState as the test just ended, so it must be called before the state changes. With the
// starting boxes, a move to state 1 skips on to 6, the DMA test, and a later move to 7 ends at 9,
// Close; Close is always on, which bounds the search.
void TestRunner::AdvanceTest(int next) {
    const TestRow& row = kTestRows[m_nState];
    m_nErrors[m_nState] += m_nStepErrors;
    m_nTotalErrors += m_nStepErrors;
    // Set whatever this copy's own setting is, because another copy may be the one that stops on
    // errors.
    if (m_nStepErrors > 0 && m_hErrorEvent != nullptr) win32::SetEvent(m_hErrorEvent);
    int32_t shown = m_view.ShownNumber(row.count);
    if (m_nErrors[m_nState] > shown) {
        // The label shows from the test's first error on.
        if (shown == 0) m_view.SetItemText(row.label, L"Errors");
        m_view.SetItemText(row.count, std::to_wstring(static_cast<uint32_t>(m_nErrors[m_nState])));
    }
    m_view.SetMarker(-1);

    if (m_settings.bStopAfterError && ErrorEventSet()) {
        if (m_hDevice >= 0) m_tests.CloseQuietly();
        m_hDevice = -1;
        EndRun();
        m_nStepErrors = 0;
        m_nStepCount = 0;
        return;
    }
    m_nStepErrors = 0;
    m_nStepCount = 0;
    m_nState = static_cast<int16_t>(next);
    // The Open step sets its own marker when it runs.
    if (next == kOpenState) return;
    while (m_nState < kCloseState && !IsEnabled(m_nState)) ++m_nState;
    m_view.SetMarker(kTestRows[m_nState].box);
}

void TestRunner::StopTests() {
    if (m_bStepping) {
        m_bStopRequested = true;
        return;
    }
    if (!m_bRunning || m_bStopping) return;
    // Ends the timer and the run before the closing work begins; m_bStopping then keeps IsRunning
    // true, so a new Start is refused until the device is closed.
    EndRun();
    m_bStopping = true;
    m_view.RunDeviceWork([this] { FinishStop(); }, [this] { m_bStopping = false; });
}

void TestRunner::FinishStop() {
    m_nRefreshTicks = 0;
    if (m_nState == kDmaState || m_nState == kRefreshState) m_tests.FreeDmaBuffers();
    // A self test that was started is let finish, so that its faults are logged; one that was
    // not is never started here.
    if (m_nState == kSelfTestState && m_nStepCount > 0) {
        while (m_tests.StepSelfTest(m_nStepCount)) m_view.Pause(kSelfTestPollMilliseconds);
    }
    // Comes before Close, which detaches the log that the summary is written to.
    m_tests.SummariseSelfTestErrors();
    m_tests.Close();
    m_hDevice = -1;
    m_view.SetMarker(-1);
    m_nStepErrors = 0;
    m_nStepCount = 0;
}

void TestRunner::SetEnabled(int state, bool on) {
    // The condition groups as (open or close or on), so Open and Close get 1 even when asked to go
    // off.
    m_bEnabled[state] = state == kOpenState || state == kCloseState || on ? 1 : 0;
}

void TestRunner::SetAll(bool on) {
    for (int state = kOpenState + 1; state < kCloseState; ++state) m_bEnabled[state] = on ? 1 : 0;
}

void TestRunner::ClearCounts() {
    // A blank count reads as 0, which makes AdvanceTest write the "Errors" label again at the next
    // error.
    for (const TestRow& row : kTestRows) {
        m_view.SetItemText(row.label, L"");
        m_view.SetItemText(row.count, L"");
    }
    m_nErrors = {};
    m_nTotalErrors = 0;
    m_log.m_nPasses = 0;
    m_tests.ClearSelfTestStatistics();
    ShowStatus();
}

void TestRunner::ShowStatus() {
    m_view.SetPaneText(1, L"Passes " + std::to_wstring(m_log.m_nPasses));
    m_view.SetPaneText(2, L"Errors " + std::to_wstring(m_nTotalErrors));
}
