// The tests the runner steps on a real device: the tester opens and closes it; the self test,
// the character and transfer tests and the monitor queries run on it.
#pragma once

#include "probe/character_tests.h"
#include "probe/dma_tests.h"
#include "probe/monitor_tests.h"
#include "probe/runner.h"
#include "probe/selftest.h"
#include "probe/tester.h"

class DeviceTests : public RunnerTests {
public:
    explicit DeviceTests(CZelkTester& tester)
        : m_tester(tester), m_characters(tester), m_dma(tester, tester.Settings()), m_monitor(tester) {}

    int16_t OpenDevice(ProbeLog* log, int32_t* errorCount) override { return m_tester.OpenDevice(log, errorCount); }
    void Close() override { m_tester.Close(); }
    void CloseQuietly() override;
    bool StepSelfTest(int32_t& step) override { return m_selfTest.Step(step); }
    void SummariseSelfTestErrors() override { m_selfTest.Summarise(); }
    void ClearSelfTestStatistics() override { m_selfTest.ClearStatistics(); }
    bool CharacterTick(int state, int32_t step) override { return m_characters.Tick(state, step); }
    int RunDmaLoop(int32_t& counter, bool refresh, bool verifyOnly, int loops) override {
        return m_dma.RunDmaLoop(counter, refresh, verifyOnly, loops);
    }
    void FreeDmaBuffers() override { m_dma.FreeDmaBuffers(); }
    void RunMonitorTest() override { m_monitor.RunMonitorTest(); }

private:
    CZelkTester& m_tester;
    CharacterTests m_characters;
    DmaTests m_dma;
    CMonitorTests m_monitor;
    SelfTest m_selfTest{m_tester};
};
