// Debug access to registers and memory, the register table, and the self test on the platform clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock/clock.h"
#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

// Drives a simulated device's debug access and self test by direct calls. A peek leaves its result
// in debugValue(), which the checks read before the next access. With 1 as the last argument a
// peek, poke or ramp ends by itself; with 0 it keeps looping until stopDebugLoop() or reset(). The
// self-test cases advance the shared platform clock by hand and fetch selfTest() again after a
// step, because the status they hold is a copy.
class Debug : public StateDirTest {};

TEST_F(Debug, RegistersTheProgramsReadHaveTheirValues) {
    struct Case {
        Model model;
        uint32_t address;
        int size;
        uint32_t value;
    } cases[] = {
        {Model::Std, 0xEE3F, 1, 251},   // IDANA: analogue board row 4
        {Model::Std, 0x0007, 1, 0xFF},  // no 4 MHz clock test
        {Model::Plus, 0xFE70013F, 1, 251},      {Model::Lumo1, 0xC100060D, 1, 251},
        {Model::Brava1, 0x40010004, 2, 0x0201},  // ACPVER: analogue board revision 2
        {Model::Brava3, 0xE0000078, 2, 0},       // anything else reads 0 until written
    };
    for (const auto& c : cases) {
        Device d(desc(c.model));
        ASSERT_TRUE(d.peek(c.address, c.size, 1));
        EXPECT_EQ(d.debugValue(), c.value) << std::hex << c.address;
    }
}

TEST_F(Debug, PokeAndPeekAnyWidthLittleEndian) {
    Device d(desc(Model::Brava3));
    ASSERT_TRUE(d.poke(0xE0000078, 4, 1, 0x11223344));
    // Low byte first, the poke stores 44 33 22 11, so two bytes from offset 1 are 33 22, which
    // read as 0x2233.
    ASSERT_TRUE(d.peek(0xE0000079, 2, 1));
    EXPECT_EQ(d.debugValue(), 0x2233u);
    ASSERT_TRUE(d.peek(0xE0000078, 3, 1));  // size code 3 is a long access
    EXPECT_EQ(d.debugValue(), 0x11223344u);
    ASSERT_TRUE(d.peek(0xE000007B, 1, 1));
    EXPECT_EQ(d.debugValue(), 0x11u);
    EXPECT_FALSE(d.peek(0xE0000078, 0, 1));
    EXPECT_FALSE(d.poke(0xE0000078, 5, 1, 0));
    EXPECT_FALSE(d.debugLoopRunning());
}

TEST_F(Debug, TraceSeesEachPeekAndPokeWithItsValueUntilStopped) {
    Device d(desc(Model::Brava3));
    std::vector<DebugAccess> trace;
    d.setDebugTrace([&](const DebugAccess& a) { trace.push_back(a); });
    ASSERT_TRUE(d.poke(0xE0000078, 2, 1, 0x1234));
    ASSERT_TRUE(d.peek(0xE0000079, 1, 1));
    EXPECT_FALSE(d.peek(0xE0000078, 0, 1));  // refused: not traced
    // This ramp succeeds while the trace is still set, yet the expected list has no entry for it.
    ASSERT_TRUE(d.rampData(0xE0000078, 0, 0xFF, 1, 1));
    d.setDebugTrace({});
    ASSERT_TRUE(d.poke(0xE0000078, 1, 1, 0));
    EXPECT_EQ(trace, (std::vector<DebugAccess>{{true, 0xE0000078, 2, 0x1234}, {false, 0xE0000079, 1, 0x12}}));
}

TEST_F(Debug, BusReachesUserMemoryAboveTheModelsBase) {
    Device std(desc(Model::Std));
    // Offset 0 of user memory answers at bus address 0x0200 on this model, so the poke to 0x0201
    // below lands at offset 1.
    std.setMemory(0, {0xAB});
    ASSERT_TRUE(std.peek(0x0200, 1, 1));
    EXPECT_EQ(std.debugValue(), 0xABu);
    ASSERT_TRUE(std.poke(0x0201, 1, 1, 0xCD));
    EXPECT_EQ(std.memory(1, 1)[0], 0xCD);
}

TEST_F(Debug, RampsAndLoopsUntilStopped) {
    Device d(desc(Model::Brava3));
    // The third argument acts as a mask: the low byte of 0x1234 stays 0x34 while the high byte
    // ends at 0xFF, giving 0xFF34.
    ASSERT_TRUE(d.rampData(0xE0000100, 0x1234, 0xFF00, 2, 0));
    EXPECT_TRUE(d.debugLoopRunning());
    d.stopDebugLoop();
    EXPECT_FALSE(d.debugLoopRunning());
    ASSERT_TRUE(d.peek(0xE0000100, 2, 1));
    EXPECT_EQ(d.debugValue(), 0xFF34u);  // the last value of the ramp stays
    ASSERT_TRUE(d.poke(0x00FF, 1, 1, 0x77));
    ASSERT_TRUE(d.rampAddress(0, 0xFF, 1, 1));  // ends on address 0xFF
    EXPECT_EQ(d.debugValue(), 0x77u);
    ASSERT_TRUE(d.peek(0, 1, 0));
    EXPECT_TRUE(d.debugLoopRunning());
    d.reset();
    EXPECT_FALSE(d.debugLoopRunning());
}

class SelfTest : public StateDirTest {
protected:
    void TearDown() override {
        // The clock is a single shared instance, so time advanced in one test would otherwise
        // carry into the next.
        zclock::Clock::instance().reset();
        StateDirTest::TearDown();
    }
    static void advanceMs(uint64_t ms) { zclock::Clock::instance().advance(ms * 1000); }
};

TEST_F(SelfTest, RunsOnThePlatformClockAndPasses) {
    Device d(desc(Model::Lumo3));
    EXPECT_FALSE(d.selfTest().running);
    d.startSelfTest();
    SelfTestStatus s = d.selfTest();
    EXPECT_TRUE(s.running);
    EXPECT_LT(s.progress, 100);
    advanceMs(500);
    s = d.selfTest();
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(s.finished);
    EXPECT_TRUE(s.faults.empty());
}

TEST_F(SelfTest, ScriptedFaultsAppearInTimeWithTheirParameters) {
    DeviceDesc dd = desc(Model::Brava3);
    dd.faults = {
        {"selftest-fault", {{"code", "12"}, {"p1", "0x1234"}, {"p2", "7"}, {"at", "100"}, {"duration", "2000"}}}};
    Device d(dd);
    // Adds to the fault from the description instead of replacing it; it names no duration, and
    // the 2000 ms given there stays in force.
    d.setFault({"selftest-fault", {{"code", "3"}, {"at", "1500"}}});
    d.startSelfTest();
    EXPECT_TRUE(d.selfTest().faults.empty());
    advanceMs(100);
    SelfTestStatus s = d.selfTest();
    ASSERT_EQ(s.faults.size(), 1u);
    EXPECT_EQ(s.faults[0].code, 12);
    EXPECT_EQ(s.faults[0].p1, 0x1234u);
    EXPECT_EQ(s.faults[0].p2, 7u);
    // 100 + 1400 puts the run at 1500 of 2000 ms, hence 75 percent; the fault set for 1500 already
    // shows at exactly that time.
    advanceMs(1400);
    s = d.selfTest();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.progress, 75);
    ASSERT_EQ(s.faults.size(), 2u);
    EXPECT_EQ(s.faults[1].code, 3);
    advanceMs(500);
    EXPECT_TRUE(d.selfTest().finished);
}

TEST_F(SelfTest, ATestThatNeverEndsAndAResetThatStopsIt) {
    Device d(desc(Model::Brava3));
    d.setFault({"selftest-fault", {{"duration", "never"}}});
    d.startSelfTest();
    advanceMs(200000);
    EXPECT_TRUE(d.selfTest().running);
    // A reset drops the run without completing it, so neither flag is set afterwards.
    d.reset();
    EXPECT_FALSE(d.selfTest().running);
    EXPECT_FALSE(d.selfTest().finished);
}

}  // namespace
}  // namespace zsim::test
