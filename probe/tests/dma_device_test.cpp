// The block-transfer tests: the planner's choices and ramps as tables, then the DMA, Refresh
// and circular tests on the whole stack (library, drivers, simulated devices) on machines of
// the tests' own, healthy and with each fault the transfers can meet.
#include "probe/circular_test.h"
#include "probe/device_tests.h"
#include "probe/dma_tests.h"
#include "probe/random.h"
#include "probe/runner.h"
#include "probe/tests/machine_fixture.h"
#include "probe/tests/recording_view.h"

#include "machine/boot/usb_bus.h"
#include "platform/clock/clock.h"
#include "platform/nt/usb.h"
#include "sim/usb/function.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::wstring>;

// 32 MiB, or 33554432 bytes. The expected device addresses of the seeded draw are taken modulo a
// number derived from this size, so changing it changes that table.
constexpr uint32_t kBrava3Memory = 32u << 20;

// ---- The planner -----------------------------------------------------------------------------

TEST(DmaPlanner, LargestBlockFollowsTheModelTheMemoryAndTheMonitor) {
    // The rows sit on both sides of each limit. Types 1 and 2 go from 64000 to 250000 at monitor
    // revisions 21 and 12, while type 3 gets 250000 even at revision 0. Where memory is the
    // tighter limit, the result stays 17 bytes below it: 50016 gives 49999 and 250016 gives
    // 249999.
    struct Case {
        int32_t type;
        uint32_t memory;
        int32_t monitorRev;
        uint32_t largest;
    } cases[] = {
        {11, kBrava3Memory, 31, 250000}, {0, 56832, 0, 50000},      {0, 50016, 0, 49999},
        {6, 250016, 0, 249999},          {1, 1u << 20, 20, 64000},  {1, 1u << 20, 21, 250000},
        {2, 1u << 20, 11, 64000},        {2, 1u << 20, 12, 250000}, {3, 1u << 20, 0, 250000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LargestBlock(c.type, c.memory, c.monitorRev), c.largest) << c.type << " " << c.memory;
}

// Pins the exact blocks, so a change in the number or order of the planner's draws fails here. The
// fields are offset, length and device address. For the first block 28068 + 129834 = 157902 stays
// within 250000, and 23871611 + 129834 = 24001445 stays within the 33554432 bytes of memory.
TEST(DmaPlanner, TheFirstChoicesOfSeed12345RepeatRunAfterRun) {
    // The draw: R = first * 32767 + second of the 15-bit generator; l = R % (g - 4),
    // m = R % (g - l), h = R % (memory - m - 1024); the tenth loop moves g at 0 and 0.
    const DmaBlock expected[] = {
        {28068, 129834, 23871611},  {108676, 101868, 21854793},
        {138229, 14709, 15457459},  {167142, 75211, 29536820},
        {135677, 107196, 10096033}, {151816, 47109, 13448920},
        {72943, 95549, 25533621},   {62975, 132589, 15868286},
        {133614, 93169, 10236709},  {0, 250000, 0},
    };
    // With all settings zero no size, alignment or boundary is asked for, so the drawn numbers
    // come through unchanged.
    const ProbeSettings settings{};
    const DmaPlanFrame frame{250000, kBrava3Memory, 0x10000000, 0x20000000};
    // The second run starts from a fresh generator with the same seed. It would differ if the
    // planner kept anything of its own from one run to the next.
    for (int run = 0; run < 2; ++run) {
        ProbeRandom random;
        random.Seed(12345);
        for (int loop = 0; loop < 10; ++loop)
            EXPECT_EQ(PlanBlock(random, settings, frame, loop, 10), expected[loop])
                << "run " << run << " loop " << loop;
    }
}

// Every combination of the constraints, on a small and a large memory, keeps the block inside
// both buffers and device memory, and honours the device alignment.
TEST(DmaPlanner, EverySettingKeepsTheBlockInsideAndAligned) {
    // The sizes range from a memory just above its 50000-byte block limit to one far larger than
    // any block. The 200000-byte entry is smaller than the 250000 cap, so there memory itself must
    // bound the block.
    struct Memory {
        int32_t type;
        uint32_t size;
    } memories[] = {{0, 56832}, {4, 1u << 20}, {6, 200000}, {11, kBrava3Memory}};
    // Values below the minimum of 2 and above the largest block are here on purpose, so that
    // clamping at both ends is exercised on the smaller memories.
    const int32_t sizes[] = {0, 1, 2, 1000, 49990, 100000, 249992, 250000};
    // Offsets from the page edge, both less than one 4096-byte page away, so a block may have to
    // start or end before the edge as well as after it.
    const int32_t boundaryOffsets[] = {-4000, 0, 4000};
    ProbeRandom random;
    random.Seed(7);
    int plans = 0;
    for (const Memory& memory : memories) {
        // Revision 99 lies above both monitor thresholds in the table of the first test, so the
        // monitor is not what limits the block here.
        const uint32_t g = LargestBlock(memory.type, memory.size, 99);
        for (int32_t sizeMode = 0; sizeMode < 4; ++sizeMode)
            for (int32_t zelkAlign = 0; zelkAlign < 5; ++zelkAlign)
                for (int32_t hostAlign = 0; hostAlign < 5; ++hostAlign)
                    for (int32_t size : sizes)
                        for (int32_t boundary : boundaryOffsets) {
                            ProbeSettings s{};
                            s.nSizeMode = sizeMode;
                            s.nZelkAlign = zelkAlign;
                            s.nHostAlign = hostAlign;
                            s.nSize = size;
                            s.nBoundaryOffset = boundary;
                            // Takes the highest remainder each alignment allows: 1, 3, 7 and 15
                            // for alignments of 2, 4, 8 and 16 bytes. Without alignment the offset
                            // must be 0.
                            s.nAlignOffset = zelkAlign > 0 ? 15 % (1 << zelkAlign) : 0;
                            // Moves the send buffer by whole pages, so its place within a page
                            // stays 0x234. The count is a multiple of 10 here, so the page number
                            // steps 0, 3, 6, 2, 5, 1, 4 and reaches all seven.
                            const uintptr_t send = 0x7F0000001234u + 4096u * static_cast<uintptr_t>(plans % 7);
                            const DmaPlanFrame frame{g, memory.size, send, 0x7F0000105678u};
                            // All ten loops are planned because the last one is a case of its own:
                            // without constraints it takes the largest block at offset 0.
                            for (int loop = 0; loop < 10; ++loop) {
                                DmaBlock b = PlanBlock(random, s, frame, loop, 10);
                                ++plans;
                                SCOPED_TRACE(testing::Message() << "memory " << memory.size << " mode " << sizeMode
                                                                << " align " << zelkAlign << " host " << hostAlign
                                                                << " size " << size << " loop " << loop);
                                // ASSERT rather than EXPECT, as there are 96000 plans and one
                                // broken rule could otherwise print thousands of failures. The
                                // trace above names the combination that stopped the test.
                                ASSERT_GE(b.length, 2u);
                                ASSERT_LE(b.offset + b.length, g);
                                // The sum is widened to 64 bits so that an address near the top of
                                // the range cannot wrap round and pass as a small one.
                                ASSERT_LE(uint64_t{b.address} + b.length, memory.size);
                                if (zelkAlign > 0) {
                                    ASSERT_EQ(b.address % (1u << zelkAlign), static_cast<uint32_t>(s.nAlignOffset));
                                }
                                // The length is exact only without host alignment, which may
                                // change it to reach a page edge. Then it holds in the last loop
                                // too: a size of 0 gives 2, and 100000 with a largest block of
                                // 50000 gives 50000.
                                if (sizeMode == 1 && hostAlign == 0) {
                                    ASSERT_EQ(b.length, std::clamp<uint32_t>(size, 2, g));
                                }
                                // This mode keeps the length strictly below the setting. Sizes up
                                // to 2 are left out, because the minimum length of 2 cannot be
                                // below them.
                                if (sizeMode == 3 && size > 2) {
                                    ASSERT_LT(b.length, static_cast<uint32_t>(size));
                                }
                            }
                        }
    }
}

// Modes 1 and 2 place the start and the end of the block in the send buffer, modes 3 and 4 the end
// and the start in the receive buffer. The send base lies 564 bytes into its page, so in mode 1
// the offset must be 3544 modulo 4096: 564 + 3544 = 4108, which is 12 past a page edge.
TEST(DmaPlanner, AHostBoundaryModePutsTheBlockAtAPage) {
    ProbeSettings s{};
    s.nBoundaryOffset = 12;
    const uintptr_t send = 0x7F0000001234, receive = 0x7F0000105678;
    const DmaPlanFrame frame{250000, kBrava3Memory, send, receive};
    ProbeRandom random;
    random.Seed(12345);
    for (int32_t mode = 1; mode <= 4; ++mode) {
        s.nHostAlign = mode;
        const uintptr_t base = mode <= 2 ? send : receive;
        DmaBlock b = PlanBlock(random, s, frame, 0, 10);
        const uintptr_t edge = base + (mode == 1 || mode == 4 ? b.offset : b.offset + b.length);
        EXPECT_EQ(edge % 4096, 12u) << mode;
    }
}

// ---- Ramps -----------------------------------------------------------------------------------

TEST(DmaPatterns, RampsCountPerElementAndFillTheRemainderFromTheNextValue) {
    // Patterns 1 and 2 count up and down in bytes, 4 and 5 in 16-bit values, low byte first. In
    // the last row the values are 0, 0xFFFF and 0xFFFE, and the odd seventh byte is the low byte
    // of the next value, 0xFFFD.
    struct Case {
        int pattern;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {1, {0x00, 0x01, 0x02, 0x03, 0x04}},
        {2, {0x00, 0xFF, 0xFE, 0xFD}},
        {4, {0x00, 0x00, 0x01, 0x00, 0x02}},
        {5, {0x00, 0x00, 0xFF, 0xFF, 0xFE, 0xFF, 0xFD}},
    };
    for (const Case& c : cases) {
        // The 0xAA fill occurs in none of the expected rows, so a byte the ramp leaves unwritten
        // shows up as a difference.
        std::vector<uint8_t> bytes(c.bytes.size(), 0xAA);
        ProbeRandom random;
        WriteRamp(random, c.pattern, bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(bytes, c.bytes) << c.pattern;
    }
    // Long ramps start at a drawn value.
    ProbeRandom draw;
    // A second generator with the same seed predicts the start value, so the test needs no fixed
    // number. It holds as long as WriteRamp makes this draw before any other.
    draw.Seed(3);
    const uint32_t first = DrawLarge(draw);
    for (int pattern : {7, 8}) {
        ProbeRandom random;
        random.Seed(3);
        // Ten bytes hold two 32-bit elements and a remainder of two, which must be the two low
        // bytes of the third value.
        uint8_t bytes[10] = {};
        WriteRamp(random, pattern, bytes, sizeof bytes);
        const uint32_t second = pattern == 7 ? first + 1 : first - 1;
        const uint32_t third = pattern == 7 ? first + 2 : first - 2;
        uint32_t got[2];
        std::memcpy(got, bytes, 8);
        EXPECT_EQ(got[0], first);
        EXPECT_EQ(got[1], second);
        EXPECT_EQ(bytes[8], static_cast<uint8_t>(third));
        EXPECT_EQ(bytes[9], static_cast<uint8_t>(third >> 8));
    }
}

// ---- On the machine --------------------------------------------------------------------------

class TransfersOnMachine : public TesterOnMachine {
protected:
    // The seed comes from here for each test, so a failing loop and its block can be reproduced by
    // running that test alone.
    void SetUp() override {
        TesterOnMachine::SetUp();
        TheRandom().Seed(12345);
        zclock::Clock::instance().setScale(20);  // the event waits and the pause, in platform time
    }
    // A loop that fails leaves its buffers held, so they are freed here for tests that stop early.
    // The runner is stopped first, and the base fixture goes last because both still refer to its
    // tester.
    void TearDown() override {
        m_runner.StopTests();
        m_dma.FreeDmaBuffers();
        TesterOnMachine::TearDown();
    }
    // Runs the chosen battery tests once by calling the timer handler by hand, as no event loop
    // runs here. State 6 is the DMA test and 7 the Refresh test. The cap of 1000 ticks makes a
    // runner that never stops fail its test instead of hanging it. The callers leave the device
    // closed beforehand.
    int RunOnce(std::initializer_list<int> states) {
        m_runner.SetAll(false);
        for (int state : states) m_runner.SetEnabled(state, true);
        m_runner.RunOnce();
        int ticks = 0;
        while (m_runner.IsRunning() && ticks < 1000) {
            m_runner.OnTimer(TestRunner::kTimerId);
            ++ticks;
        }
        return ticks;
    }
    // The DMA test's loops on the open device until one fails or all ten have run; the
    // loop that failed, or -1.
    int RunLoops() {
        // Nothing here increments the counter: RunDmaLoop advances it. The number is therefore
        // copied before the call, so that a failure reports the loop that ran and not the next
        // one.
        int32_t counter = 0;
        while (counter < 10) {
            int loop = counter;
            if (m_dma.RunDmaLoop(counter, false, false, 10) == 0) return loop;
        }
        return -1;
    }
    bool HasLine(const std::wstring& line) const {
        Lines lines = Logged();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The lines from the first that starts so, `count` of them.
    Lines LinesFrom(const std::wstring& start, size_t count) const {
        // Returns fewer lines than asked when the log ends early, and none when no line matches,
        // so callers check the size before they index.
        Lines lines = Logged();
        auto it = std::find_if(lines.begin(), lines.end(), [&](const std::wstring& l) { return l.starts_with(start); });
        Lines out;
        for (; it != lines.end() && out.size() < count; ++it) out.push_back(*it);
        return out;
    }
    // Counts the lines that report an error, which start with "Pass ". Detail lines such as buffer
    // addresses and mismatch totals have no such prefix, so this number can be held against the
    // error counters.
    int32_t Counted() const {
        int32_t n = 0;
        for (const std::wstring& line : Logged()) n += line.starts_with(L"Pass ") ? 1 : 0;
        return n;
    }

    // The runner takes references to the tests and the view, so both must be declared before it.
    DeviceTests m_tests{m_tester};
    RecordingView m_view;
    // The process id keeps the name distinct when several test processes run at once.
    TestRunner m_runner{m_tests, m_view, m_log, m_settings, (L"ZelkProbeDmaTest-" + std::to_wstring(getpid())).c_str()};
    // Driven directly by RunLoops. The runner is not handed this object, so BuffersHeld speaks of
    // the direct loops and not of a battery run.
    DmaTests m_dma{m_tester, m_settings};
};

// The label becomes part of the test name, so it must be unique and use only letters, digits and
// underscores. The device text is what Boot receives.
struct Link {
    const char* label;
    const char* device;
};

// Lets GoogleTest print the label for a parameter instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Link& l) { return os << l.label; }

// The circular script test compares the labels "Isa" and "IsaDma" by text to choose its flag
// checks. Renaming either would drop its check without a failure.
const Link kLinks[] = {
    {"Usb", R"(<device number="1" connection="usb-high" model="BRAVA3"/>)"},
    {"UsbFull", R"(<device number="1" connection="usb-full" model="LUMO4"/>)"},
    {"Isa", R"(<device number="1" connection="isa" model="STD"><registry name="UseDMA" value="0"/></device>)"},
    {"IsaDma", R"(<device number="1" connection="isa" model="BRAVA1"/>)"},
    {"AmccPci", R"(<device number="1" connection="amcc-pci" model="LUMO3"/>)"},
    {"SecondPci", R"(<device number="1" connection="second-pci" model="BRAVA2"/>)"},
};

class HealthyTransfers : public TransfersOnMachine, public ::testing::WithParamInterface<Link> {};

// The two states together make one pass of the battery, hence a pass count of 1 and not 2.
TEST_P(HealthyTransfers, TheDmaAndRefreshTestsPassWithoutALineAndLeaveNoBuffers) {
    Boot(GetParam().device);
    RunOnce({6, 7});
    EXPECT_EQ(Logged(), Lines{});
    EXPECT_EQ(m_runner.TotalErrors(), 0);
    EXPECT_EQ(m_log.m_nPasses, 1);
}

TEST_P(HealthyTransfers, EveryPatternComesBackWhole) {
    Boot(GetParam().device);
    ASSERT_GE(Open(), 0);
    // All patterns run on one open device, so what one pattern leaves behind would disturb the
    // next. The log is checked once at the end, and must still be empty.
    for (int pattern = 0; pattern < 10; ++pattern) {
        m_settings.nDataValues = pattern;
        m_settings.nDataValue = 0x5A3C;
        EXPECT_EQ(RunLoops(), -1) << pattern << "\n" << Joined();
        EXPECT_FALSE(m_dma.BuffersHeld()) << "freed after the last loop";
    }
    EXPECT_EQ(Logged(), Lines{});
}

TEST_P(HealthyTransfers, TheCircularScriptPassesWhereTheDriverOffersIt) {
    Boot(GetParam().device);
    ASSERT_GE(Open(), 0);
    // A negative result would be an error code, and its bits would make the flag tests below
    // meaningless, so it is ruled out first. The ISA checks come before the skip so that they run
    // even where circular transfers are missing.
    int32_t flags = ZkTransferFlags(m_tester.m_hDevice);
    ASSERT_GT(flags, 0);
    const std::string label = GetParam().label;
    if (label == "Isa") {
        EXPECT_EQ(flags & ZK_TF_DMA, 0) << "characters and programmed blocks only";
    }
    if (label == "IsaDma") {
        EXPECT_NE(flags & ZK_TF_DMA, 0) << "blocks by the ISA DMA channel";
    }
    if ((flags & ZK_TF_CIRCULAR) == 0) GTEST_SKIP() << "the driver offers no circular transfers here";
    RunCircularTest(m_tester, m_settings);
    EXPECT_EQ(Logged(), Lines{});
    EXPECT_EQ(m_errors, 0);
}

// The circular test draws its own buffers' random fill after the ninth loop; with a constant
// pattern nothing is drawn but the blocks, and no circular test runs.
TEST_P(HealthyTransfers, TheCircularTestFollowsTheNinthLoopOnlyWithEverySettingZero) {
    // Finds out what ran by counting random numbers. A pass over all ten loops should use up a
    // known count, and a circular test adds its own buffer draws to it.
    Boot(GetParam().device);
    ASSERT_GE(Open(), 0);
    const bool circular = (ZkTransferFlags(m_tester.m_hDevice) & ZK_TF_CIRCULAR) != 0;
    // The flags needed an open device, but the battery run below starts from a closed one.
    m_tester.Close();
    constexpr int kBufferDraws = 2 + 2 * DmaBuffers::kSize;  // the scratch size and the fill
    // Each of a block's three numbers takes two draws of the 15-bit generator, so nine loops take
    // 54. The tenth block is fixed and draws nothing.
    constexpr int kBlockDraws = 9 * 6;                       // three numbers for each of nine loops
    for (int pattern : {0, 3}) {
        m_settings.nDataValues = pattern;
        TheRandom().Seed(12345);
        RunOnce({6});
        ASSERT_EQ(Logged(), Lines{});
        // Pattern 3 needs 54 + 2 = 56 draws, as a constant fill draws only the scratch size.
        // Pattern 0 adds the random fill, and adds size and fill a second time where the circular
        // test runs.
        int draws = kBlockDraws + (pattern == 0 ? kBufferDraws * (circular ? 2 : 1) : 2);
        ProbeRandom replay;
        replay.Seed(12345);
        // The replay skips the expected count, after which both generators must give the same next
        // number. One draw too many or too few puts them out of step.
        for (int i = 0; i < draws; ++i) replay.Next();
        EXPECT_EQ(TheRandom().Next(), replay.Next()) << "pattern " << pattern << (circular ? ", circular" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, HealthyTransfers, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(TransfersOnMachine, TheScriptHasItsEightyFourPhasesAndItsEnd) {
    // The total includes the End step, so 84 phases make 85 entries. The indexes count from 0 and
    // pin two special steps, so an inserted or dropped step is noticed even if the total is
    // corrected.
    auto script = CircularScript();
    ASSERT_EQ(script.size(), 85u);
    EXPECT_EQ(script.back().kind, CircularStep::Kind::End);
    EXPECT_EQ(script[75].kind, CircularStep::Kind::Pause);
    EXPECT_EQ(script[77].b, -1);
}

// ---- Faults ----------------------------------------------------------------------------------

TEST_F(TransfersOnMachine, AByteSpoiltOnItsWayBackIsShownBesideWhatTheDeviceHolds) {
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="transfer-corrupt" command="TOHOST" at="5" mask="0x81"/></device>)");
    ASSERT_GE(Open(), 0);
    EXPECT_EQ(RunLoops(), 0);
    m_dma.FreeDmaBuffers();
    // The planned block can still be read after the buffers are freed. Its offset is needed
    // because the table shows the index in the whole buffer, in hexadecimal: byte 5 of a block at
    // 0x100 would print as 105.
    const DmaBlock b = m_dma.Block();
    Lines lines = Logged();
    ASSERT_GE(lines.size(), 2u) << Joined();
    EXPECT_EQ(lines[0], L"Pass     0: DMA test data compare failed, loop 0");
    EXPECT_EQ(lines[1], L"Total number of mismatched bytes was 000001");
    EXPECT_EQ(Counted(), 1) << Joined();
    // One failed compare is one error, however many detail lines follow it.
    EXPECT_EQ(m_errors, 1);
    Lines table = LinesFrom(L"-------", 14);
    ASSERT_EQ(table.size(), 14u) << Joined();
    wchar_t index[32];
    std::swprintf(index, 32, L"Index |%5X |", b.offset + 5);
    EXPECT_EQ(table[0], L"--------------");
    EXPECT_EQ(table[1], index);
    EXPECT_EQ(table[2], L"Byte# |    5 |");
    // Each row label is seven characters long, so cutting them off leaves just the values to
    // compare between rows.
    const std::wstring sent = table[3].substr(7);
    EXPECT_TRUE(table[3].starts_with(L"Sent  |")) << table[3];
    EXPECT_EQ(table[4], L"Zelk  |" + sent) << "the device holds what was sent";
    EXPECT_NE(table[5], L"Got   |" + sent);
    EXPECT_EQ(table[6], L"Xor   |   81 |");
    EXPECT_EQ(table[7], L"TX Info-------");
    EXPECT_EQ(table[8], L"Entry |    0 |");
    EXPECT_EQ(table[10], L"RX Info-------");
    EXPECT_EQ(table[13], L"--------------");
    // The address differs from run to run, so its digits are taken from the log itself. What is
    // really checked is the 25-character heading before them.
    EXPECT_TRUE(HasLine(L"Send  buffer address = 0x" + LinesFrom(L"Send  buffer", 1).at(0).substr(25)));
}

TEST_F(TransfersOnMachine, AByteSpoiltOnItsWayInIsWhatTheDeviceHolds) {
    Boot(
        R"(<device number="1" connection="amcc-pci" model="LUMO3"><fault name="transfer-corrupt" command="TOZELK" at="0"/></device>)");
    ASSERT_GE(Open(), 0);
    EXPECT_EQ(RunLoops(), 0);
    // No mask is given in the fault, and the Xor row shows that bit 0 is then flipped. The Zelk
    // and Got rows agree because the byte changed before the device stored it, unlike in the
    // previous test.
    Lines table = LinesFrom(L"-------", 7);
    ASSERT_EQ(table.size(), 7u) << Joined();
    EXPECT_EQ(table[2], L"Byte# |    0 |");
    EXPECT_EQ(table[4].substr(7), table[5].substr(7)) << "the device holds what came back";
    EXPECT_EQ(table[6], L"Xor   |   01 |");
}

TEST_F(TransfersOnMachine, OneByteTooManyIsFoundAfterTheBlock) {
    Boot(
        R"(<device number="1" connection="second-pci" model="BRAVA2"><fault name="transfer-extra" command="TOHOST"/></device>)");
    ASSERT_GE(Open(), 0);
    EXPECT_EQ(RunLoops(), 0);
    Lines lines = Logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], L"Pass     0: 1 bytes after block were corrupted");
    EXPECT_EQ(Counted(), 1) << Joined();
    // The data inside the block is intact, so there is no mismatch table, just the error and three
    // lines of detail. The total 0x0003D090 in the last one is 250000 bytes.
    ASSERT_EQ(lines.size(), 4u) << Joined();
    EXPECT_TRUE(lines[1].starts_with(L"Get buffer address = 0x")) << lines[1];
    wchar_t transfer[96];
    const DmaBlock b = m_dma.Block();
    std::swprintf(transfer, 96, L"Transfer length : 0x%05X (Start array index : 0x%05X), Zelk start 0x%05X", b.length,
                  b.offset, b.address);
    EXPECT_EQ(lines[2], transfer);
    EXPECT_TRUE(lines[3].starts_with(L"Total size 0x0003D090, linear 0x")) << lines[3];
}

TEST_F(TransfersOnMachine, AnErrorFromTheTransferCommandIsDescribed) {
    Boot(
        R"(<device number="1" connection="isa" model="LUMO3"><fault name="err-on-command" command="TOZELK" code="253" detail="1"/></device>)");
    ASSERT_GE(Open(), 0);
    EXPECT_EQ(RunLoops(), 0);
    Lines lines = Logged();
    ASSERT_GE(lines.size(), 3u) << Joined();
    // The two numbers in the message are the code and detail set in the fault. The loop goes on to
    // read back after the failed send, so a compare failure follows, and the errors are matched to
    // the log instead of to a fixed number.
    EXPECT_EQ(
        lines[0],
        L"Pass     0: Failure in transfer to Zelk, 'ERR;' returned 253, 1: Runtime error - see command documentantion");
    EXPECT_EQ(lines[1], L"DMA to Zelk didn't complete, loop 0");
    EXPECT_TRUE(lines[2].starts_with(L"Send  buffer address = 0x") || lines[2].starts_with(L"Send start & length"))
        << lines[2];
    // The device never took the block, so what comes back is not what was sent.
    EXPECT_TRUE(HasLine(L"Pass     0: DMA test data compare failed, loop 0")) << Joined();
    EXPECT_EQ(m_errors, Counted());
}

TEST_F(TransfersOnMachine, AShortErrReplyFailsTheTransfer) {
    Boot(R"(<device number="1" connection="usb-full" model="LUMO4"/>)");
    ASSERT_GE(Open(), 0);
    m_settings.nDataValues = 1;  // no circular test after the ninth loop
    // Set on the running device after Open, so opening is not affected. The reply is cut to one
    // number, whereas a full one has two, as in the 253, 1 of the previous test.
    zmachine::UsbFunctionOf(1)->device().setFault({"short-reply", {{"command", "ERR"}, {"numbers", "1"}}});
    EXPECT_EQ(RunLoops(), 0);
    EXPECT_TRUE(HasLine(L"Pass     0: Failure in transfer to Zelk, ERR; returned 1 values: 0")) << Joined();
    EXPECT_EQ(m_errors, Counted());
}

TEST_F(TransfersOnMachine, ARefusedAreaIsReportedWithItsStatus) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    ASSERT_GE(Open(), 0);
    std::vector<uint8_t> held(4096);
    // Occupies area 0 before the DMA test asks for it, so its own request is refused in both
    // directions.
    ASSERT_EQ(ZkSetTransArea(m_tester.m_hDevice, 0, held.data(), static_cast<uint32_t>(held.size()), 0), ZK_OK);
    EXPECT_EQ(RunLoops(), 0);
    Lines lines = Logged();
    ASSERT_GE(lines.size(), 2u) << Joined();
    EXPECT_EQ(lines[0], L"Pass     0: Failure in transfer to Zelk, transfer area already set up (code -527) ");
    EXPECT_EQ(lines[1], L"DMA to Zelk didn't complete, loop 0");
    EXPECT_TRUE(HasLine(L"Pass     0: Failure in transfer from Zelk, transfer area already set up (code -527) "));
    m_dma.FreeDmaBuffers();
    EXPECT_FALSE(m_dma.BuffersHeld());
    // The area still refers to the memory of the local vector, so it is released before that
    // vector is destroyed.
    ZkUnSetTransfer(m_tester.m_hDevice, 0);
}

TEST_F(TransfersOnMachine, CircularBlocksThatComeBackLongerAreNamedByTheirPhase) {
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="transfer-extra" command="TOHOST"/></device>)");
    ASSERT_GE(Open(), 0);
    RunCircularTest(m_tester, m_settings);
    Lines lines = Logged();
    ASSERT_FALSE(lines.empty());
    // The device returns one byte more than asked, so 2000 becomes 2001. The phase in the message
    // is the place in the script where this first shows.
    EXPECT_EQ(lines[0], L"Pass     0: ZkGetCircBlk returned start 0, size 2001, expected 0 2000, phase 3");
    EXPECT_EQ(m_errors, Counted());
    // The area is released however the script went.
    std::vector<uint8_t> buffer(64);
    // Taking area 0 again succeeds only if the script gave it up. Otherwise the call would be
    // refused as already set up, as in the refused-area test.
    EXPECT_EQ(ZkSetTransArea(m_tester.m_hDevice, 0, buffer.data(), 64, 0), ZK_OK);
    EXPECT_EQ(ZkUnSetTransfer(m_tester.m_hDevice, 0), ZK_OK);
}

TEST_F(TransfersOnMachine, AFailedLoopEndsTheBatteryTestAndItsBuffersGo) {
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="transfer-corrupt" command="TOHOST" at="1"/></device>)");
    RunOnce({6, 7});
    // A single error shows that the test stopped at its first bad loop. The fault is still active
    // for state 7, which has its own error.
    EXPECT_EQ(m_runner.Errors(6), 1) << Joined();
    EXPECT_EQ(m_runner.Errors(7), 1) << "the refresh write's read-back ends its test at once";
    EXPECT_TRUE(HasLine(L"Pass     0: Refresh test data compare failed")) << Joined();
    EXPECT_EQ(m_runner.TotalErrors(), Counted());
}

TEST_F(TransfersOnMachine, ARefreshWriteThatCannotStartEndsTheTest) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="no-reply" command="ERR"/></device>)");
    // Replaces the fixture's factor of 20, so that waiting out the missing replies takes little
    // real time.
    zclock::Clock::instance().setScale(200);  // the reply time-outs
    RunOnce({7});
    EXPECT_GT(m_runner.Errors(7), 0) << Joined();
    EXPECT_EQ(m_runner.TotalErrors(), Counted());
    // Also proves that the run ended by itself and not through the tick limit in RunOnce.
    EXPECT_FALSE(m_runner.IsRunning());
}

TEST_F(TransfersOnMachine, AShowSpeedsRunLogsEachTransfer) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    ASSERT_GE(Open(), 0);
    m_settings.bShowSpeeds = 1;
    m_settings.nDataValues = 3;
    // A test of one loop: its only loop is its last, the largest block.
    int32_t counter = 0;
    // The last argument is the number of loops, so loop 0 of 1 gets the block that loop 9 gets in
    // a run of ten. The times vary, so below only the fixed start of each line and the unit are
    // checked.
    ASSERT_EQ(m_dma.RunDmaLoop(counter, false, false, 1), 1);
    Lines lines = Logged();
    ASSERT_EQ(lines.size(), 2u) << Joined();
    EXPECT_TRUE(lines[0].starts_with(L"Transfer to Zelk  250000 bytes in")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(L"Transfer to host  250000 bytes in")) << lines[1];
    EXPECT_NE(lines[1].find(L" kbps"), std::wstring::npos);
}

}  // namespace
