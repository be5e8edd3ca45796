// Debug access on the three model families: entering and leaving, peek, poke, ramps and the
// read loop.
#include "driver/card/tests/card_fixture.h"

#include <cstring>

using namespace zcard::test;
using zsim::Connection;
using zsim::Model;

namespace {

// Packs the values as consecutive 32-bit words from byte 0 and leaves the rest of the block zero:
// {0x120, 1, 1} fills bytes 0 to 11. The copy does not check the size, so callers keep to at most
// ZK_IO_PARAMS_SIZE / 4 values.
std::vector<uint8_t> Params(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> bytes(ZK_IO_PARAMS_SIZE, 0);
    size_t at = 0;
    for (int32_t v : values) {
        std::memcpy(bytes.data() + at, &v, 4);
        at += 4;
    }
    return bytes;
}

class CardDebug : public CardTest {
protected:
    // Sends the whole parameter block however few values are given, so a short list is not refused
    // for its length. The test of short records calls Control directly for that reason.
    Reply Debug(uint32_t code, std::initializer_list<int32_t> values) {
        std::vector<uint8_t> p = Params(values);
        return Control(code, p.data(), static_cast<uint32_t>(p.size()));
    }
};

}  // namespace

TEST_F(CardDebug, PeekAndPokeReachDeviceMemoryOnEveryFamily) {
    for (Model model : {Model::Std, Model::Plus, Model::Brava3}) {
        SCOPED_TRACE(zsim::modelName(model, 0));
        Boot(Connection::AmccPci, model);
        ASSERT_NE(Open(), nullptr);
        ASSERT_EQ(Control(CTL_DEBUG_ENTER).zk(), 0);
        // Debug mode does not nest: the second enter gives -527, but the first one stands and the
        // requests below still work.
        EXPECT_EQ(Control(CTL_DEBUG_ENTER).zk(), -527);
        EXPECT_EQ(Control(CTL_TRANSFER_ACTIVE).i16(2), 1);
        EXPECT_EQ(Debug(CTL_DEBUG_POKE, {0x120, 1, 1, 0xA7}).zk(), 0);
        EXPECT_EQ(Debug(CTL_DEBUG_PEEK, {0x120, 1, 1}).zk(), 0);
        // The value follows the 16-bit status word, hence offset 2. The mask keeps the bytes above
        // the lowest out of the comparison.
        EXPECT_EQ(Control(CTL_DEBUG_DATA).i32(2) & 0xFF, 0xA7);
        EXPECT_EQ(Debug(CTL_DEBUG_RAMP_DATA, {0x130, 0, 0xFF, 1, 1}).zk(), 0);
        EXPECT_EQ(Debug(CTL_DEBUG_RAMP_ADDRESS, {0, 0xFF, 1, 1}).zk(), 0);
        EXPECT_EQ(Control(CTL_DEBUG_STOP_LOOP).zk(), 0);
        EXPECT_EQ(Control(CTL_DEBUG_LEAVE).zk(), 0);
        EXPECT_EQ(Control(CTL_DEBUG_LEAVE).zk(), -528);
        EXPECT_EQ(Control(CTL_TRANSFER_ACTIVE).i16(2), 0);
        // Leaving resets the interface: the device answers again.
        EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), model == Model::Std ? 4 : model == Model::Plus ? 6 : 11);
    }
}

TEST_F(CardDebug, ReadLoopRunsUntilStoppedAndGivesItsValue) {
    Boot(Connection::SecondPci, Model::Brava3);
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(Control(CTL_DEBUG_ENTER).zk(), 0);
    EXPECT_EQ(Debug(CTL_DEBUG_POKE, {0x200, 4, 1, 0x12345678}).zk(), 0);
    // The last value is the repeat count. Here 0 starts a loop that outlasts the request, so it
    // has to be stopped before the value is fetched.
    EXPECT_EQ(Debug(CTL_DEBUG_PEEK, {0x200, 4, 0}).zk(), 0);
    EXPECT_EQ(Control(CTL_DEBUG_STOP_LOOP).zk(), 0);
    EXPECT_EQ(Control(CTL_DEBUG_DATA).u32(2), 0x12345678u);
    EXPECT_EQ(Control(CTL_DEBUG_LEAVE).zk(), 0);
}

TEST_F(CardDebug, EnterIsRefusedWhileCharactersWait) {
    Boot(Connection::Isa, Model::Brava3, {{"Diagnose", 27}});  // resets do nothing: the ring keeps its text
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Control(CTL_SEND_STRING, "ERR;", 4).zk(), 0);
    // No CTL_GET_CHAR comes between the two requests, so the text is still waiting when debug mode
    // is asked for.
    EXPECT_EQ(Control(CTL_DEBUG_ENTER).zk(), -508);
}

// A repeat count of 0 is 65535 rounds inside the one request, each a register access (a ramp
// round is 256 of them).
TEST_F(CardDebug, StdRepeatZeroMeans65535Rounds) {
    Boot(Connection::Isa, Model::Std);
    ASSERT_NE(Open(), nullptr);
    ASSERT_EQ(Control(CTL_DEBUG_ENTER).zk(), 0);
    struct Case {
        const char* name;
        uint32_t code;
        std::initializer_list<int32_t> record;
        uint64_t reads, writes;
        bool ramp;
    };
    // The repeat count is the third value for poke and peek but the last one for the ramps. A
    // ramp's 65535 * 256 is 16,776,960, which still fits an int before it widens to uint64_t.
    const Case cases[] = {
        {"poke", CTL_DEBUG_POKE, {0x40, 1, 0, 0x3C}, 0, 65535, false},
        {"peek", CTL_DEBUG_PEEK, {0x40, 1, 0}, 65535, 0, false},
        {"data ramp", CTL_DEBUG_RAMP_DATA, {0x40, 0, 0xFF, 1, 0}, 0, 65535 * 256, true},
        {"address ramp", CTL_DEBUG_RAMP_ADDRESS, {0x40, 0xFF, 1, 0}, 65535 * 256, 0, true},
    };
#ifdef ZELK_SANITIZED
    // The sanitized builds are unoptimised: their 17 and 50 million accesses of the ramps take
    // minutes there. The plain build counts them; the sanitizers see the same loop in the others.
    constexpr bool kRamps = false;
#else
    constexpr bool kRamps = true;
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ramp && !kRamps) continue;
        // The counters run on from boot, so only the difference around the one request is
        // compared.
        zsim::Card::StdDebugAccesses before = Card().stdDebugAccesses();
        EXPECT_EQ(Debug(c.code, c.record).zk(), 0);
        zsim::Card::StdDebugAccesses after = Card().stdDebugAccesses();
        EXPECT_EQ(after.reads - before.reads, c.reads);
        EXPECT_EQ(after.writes - before.writes, c.writes);
    }
    // One round of each shows that debug mode still works after the long loops.
    EXPECT_EQ(Debug(CTL_DEBUG_POKE, {0x40, 1, 1, 0x3C}).zk(), 0);
    EXPECT_EQ(Debug(CTL_DEBUG_PEEK, {0x40, 1, 1}).zk(), 0);
    EXPECT_EQ(Control(CTL_DEBUG_DATA).i32(2), 0x3C);
    EXPECT_EQ(Control(CTL_DEBUG_LEAVE).zk(), 0);
}

TEST_F(CardDebug, RecordsThatAreTooShortAreRefused) {
    Boot(Connection::AmccPci);
    ASSERT_NE(Open(), nullptr);
    // Eight bytes of reply space are too few. The refusal comes as the request's own status, not
    // as a driver code in the status word.
    EXPECT_EQ(Control(CTL_DEBUG_ENTER, nullptr, 0, 8).status, nt::STATUS_BUFFER_TOO_SMALL);
    std::vector<uint8_t> p = Params({0, 1, 1});
    // The three values take only 12 bytes, yet 20 are refused: the length is judged against more
    // than the values in use.
    EXPECT_EQ(Control(CTL_DEBUG_PEEK, p.data(), 20).status, nt::STATUS_BUFFER_TOO_SMALL);
}
