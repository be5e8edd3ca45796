// The test runner: runs the ticked tests of the test bar in their fixed order, one small step
// per tick of a 20 ms timer, once or pass after pass until stopped. It owns the error counts of
// each test, the pass count shown in the status bar and the named event through which every
// running copy of the program stops after an error when its settings ask so.
#pragma once

#include "probe/log.h"
#include "probe/settings.h"
#include "probe/test_rows.h"

#include "platform/win32/win32.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The event every running copy of the program shares.
inline constexpr const wchar_t* kProbeErrorEvent = L"Global\\ZelkProbeError";

// The tests the runner steps, with the device they run on. Each reports its failures through
// the tester's log and error counter, which OpenDevice attaches.
class RunnerTests {
public:
    virtual ~RunnerTests() = default;
    // The hand, or -1 after a reported failure.
    virtual int16_t OpenDevice(ProbeLog* log, int32_t* errorCount) = 0;
    // Closes the hand when one is open ("Failure closing Zelk" when that fails) and detaches.
    virtual void Close() = 0;
    // The same without a report: the run is ending because of an error elsewhere.
    virtual void CloseQuietly() = 0;
    // One poll of the self test (the first starts it); true while it runs. Counts `step` up.
    virtual bool StepSelfTest(int32_t& step) = 0;
    virtual void SummariseSelfTestErrors() = 0;
    virtual void ClearSelfTestStatistics() = 0;
    // One tick of Char send, Char read, Good data or Bad data; false when it failed.
    virtual bool CharacterTick(int state, int32_t step) = 0;
    // One loop of the DMA or refresh transfers; non-zero to go on. Counts `counter` up.
    virtual int RunDmaLoop(int32_t& counter, bool refresh, bool verifyOnly, int loops) = 0;
    virtual void FreeDmaBuffers() = 0;
    virtual void RunMonitorTest() = 0;
};

// What the runner shows and the services of the window it runs in.
class RunnerView {
public:
    virtual ~RunnerView() = default;
    // Points the test bar's marker at a control, -1 for none.
    virtual void SetMarker(int controlId) = 0;
    // The number a control shows (signed; blank reads 0).
    virtual int32_t ShownNumber(int controlId) const = 0;
    virtual void SetItemText(int controlId, const std::wstring& text) = 0;
    // Pane 1 the passes, pane 2 the errors.
    virtual void SetPaneText(int pane, const std::wstring& text) = 0;
    // The timer's id, 0 when it could not be set.
    virtual unsigned SetTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;
    // win32::SetThreadExecutionState: keeps the system awake during a continuous run.
    virtual void SetExecutionState(uint32_t flags) = 0;
    // Waits while a stopped self test finishes.
    virtual void Pause(int milliseconds) = 0;
    // Runs a step's device work, then `done`. The window runs the work where it does not hold
    // up its event loop and `done` back on its own thread; a plain view runs both at once.
    virtual void RunDeviceWork(const std::function<void()>& work, const std::function<void()>& done) {
        work();
        done();
    }
};

class TestRunner {
public:
    static constexpr int kTimerId = 5;
    static constexpr int kTickMilliseconds = 20;
    static constexpr int kCharacterTicks = 20;
    static constexpr int kDmaLoops = 10;
    // Ticks from the refresh test's write to its read-back.
    static constexpr int kRefreshTicks = 250;

    // Creates the named event, or opens it when another copy made it first.
    TestRunner(RunnerTests& tests, RunnerView& view, ProbeLog& log, const ProbeSettings& settings,
               const wchar_t* eventName = kProbeErrorEvent);
    ~TestRunner();
    TestRunner(const TestRunner&) = delete;
    TestRunner& operator=(const TestRunner&) = delete;

    void RunOnce() { Start(false); }
    void RunContinuous() { Start(true); }
    // Ends the run: a started self test is let finish, the device closed; the errors of the
    // interrupted test are not booked. A step in hand ends first; until the device is closed
    // the run is stopping.
    void StopTests();
    void OnTimer(int id);
    // One step of the current test.
    void StepTests();

    // A click on a box; Open and Close stay on.
    void SetEnabled(int state, bool on);
    // All On / All Off: the tests between Open and Close.
    void SetAll(bool on);
    bool IsEnabled(int state) const { return m_bEnabled[state] != 0; }
    // Clear All's part of the runner: counts, labels, passes, the self-test statistics, panes.
    void ClearCounts();

    // From the start of a run until its device is closed, also while it stops.
    bool IsRunning() const { return m_bStepping || m_bStopping || m_bRunning != 0; }
    // Stop was asked and the device is not yet closed.
    bool IsStopping() const { return m_bStopping || m_bStopRequested; }
    bool IsContinuous() const { return m_bContinuous != 0; }
    int State() const { return m_nState; }
    int32_t StepCount() const { return m_nStepCount; }
    int32_t Errors(int state) const { return m_nErrors[state]; }
    int32_t TotalErrors() const { return m_nTotalErrors; }
    int16_t Hand() const { return m_hDevice; }
    bool ErrorEventSet() const;

private:
    void Start(bool continuous);
    // Ends the run: no timer, nothing running, the system free to sleep.
    void EndRun();
    // Books the test's errors, then moves to `next` or the first enabled test after it, unless
    // an error of any copy stops this one.
    void AdvanceTest(int next);
    void ShowStatus();
    // The device work of a stop: the self test let finish, its statistics, the close.
    void FinishStop();

    RunnerTests& m_tests;
    RunnerView& m_view;
    ProbeLog& m_log;
    const ProbeSettings& m_settings;

    int32_t m_bRunning = 0;
    int32_t m_bContinuous = 0;
    // Open, DMA test and Close start on. The boxes change them while a step runs on the
    // device thread.
    std::array<std::atomic<int32_t>, probe::kTestStates> m_bEnabled = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    int16_t m_hDevice = -1;
    int16_t m_nState = 0;
    std::array<int32_t, probe::kTestStates> m_nErrors = {};
    int32_t m_nStepCount = 0;
    int32_t m_nStepErrors = 0;
    int32_t m_nTotalErrors = 0;
    win32::HANDLE m_hErrorEvent = nullptr;
    int32_t m_nRefreshTicks = 0;
    unsigned m_nTimerId = 0;
    // A step's or a stop's device work is in hand; Stop during a step waits for its end.
    bool m_bStepping = false;
    bool m_bStopping = false;
    bool m_bStopRequested = false;
};
