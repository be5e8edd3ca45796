// The tests the runner steps on a real device: the tester opens and closes it, the character
// tests run on it. The self test, the DMA and refresh transfers and the monitor queries are
// not part of the program yet: their states pass at once, doing nothing.
#pragma once

#include "probe/character_tests.h"
#include "probe/runner.h"
#include "probe/selftest.h"
#include "probe/tester.h"

class DeviceTests : public RunnerTests {
public:
    explicit DeviceTests(CZelkTester& tester) : m_tester(tester), m_characters(tester) {}

    int16_t OpenDevice(ProbeLog* log, int32_t* errorCount) override { return m_tester.OpenDevice(log, errorCount); }
    void Close() override { m_tester.Close(); }
    void CloseQuietly() override;
    bool StepSelfTest(int32_t& step) override { return m_selfTest.Step(step); }
    void SummariseSelfTestErrors() override { m_selfTest.Summarise(); }
    void ClearSelfTestStatistics() override { m_selfTest.ClearStatistics(); }
    bool CharacterTick(int state, int32_t step) override { return m_characters.Tick(state, step); }
    int RunDmaLoop(int32_t&, bool, bool, int) override { return 0; }
    void FreeDmaBuffers() override {}
    void RunMonitorTest() override {}

private:
    CZelkTester& m_tester;
    CharacterTests m_characters;
    SelfTest m_selfTest{m_tester};
};
