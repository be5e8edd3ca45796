// Transfers, circular streams, command loading, self test and debug access end to end: the
// library, the I/O manager, zelkusb, the simulated USB host and the simulated device, on machine
// descriptions of these tests' own.
#include "library/include/zkapi.h"
#include "library/tests/e2e_fixture.h"
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/nt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;

// The generator is seeded and its sequence is fixed by the standard, so the same size and seed
// give the same bytes on each run. Each byte is the low eight bits of one draw.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Open must run before the other helpers: they talk through m_hand, which it sets.
class XferEndToEnd : public EndToEndTest {
protected:
    // The variable is removed after the base has torn down, so that a test that sets it does not
    // change what later tests in this process see. Removing a variable that was not set does no
    // harm.
    void TearDown() override {
        EndToEndTest::TearDown();
        unsetenv("ZelkDIR");
    }
    // Boots one device on USB high speed with `inner` in its description and opens it.
    void Open(const std::string& model, const std::string& inner = "") {
        boot("<device number=\"1\" connection=\"usb-high\" model=\"" + model + "\">" + inner + "</device>");
        m_hand = ZkOpenZelk(1);
        ASSERT_EQ(m_hand, 0);
    }
    // `n` is the most numbers taken from one reply line, not the count expected: the vector is cut
    // to what the line held, so ";ERR;" with room for five gives {0, 0}. A failed read has a
    // negative count and gives an empty vector.
    std::vector<int32_t> Numbers(const char* command, int16_t n = 5) {
        EXPECT_EQ(ZkSendString(m_hand, command), ZK_OK);
        std::vector<int32_t> values(n);
        const ZkStatus count = ZkLongsFromZelk(m_hand, values.data(), n);
        values.resize(count < 0 ? 0 : count);
        return values;
    }
    // The names CLIST lists, without the monitor's line.
    std::vector<std::string> Listed() {
        EXPECT_EQ(ZkSendString(m_hand, ";CLIST;"), ZK_OK);
        std::vector<std::string> names;
        for (;;) {
            char line[256];
            // The line that begins with a blank ends the list and is consumed here, so the next
            // command's reply is not mixed up with it. ZkGetString has already turned commas into
            // blanks, so the cut at the first blank also ends a name at a comma.
            if (ZkGetString(m_hand, line, sizeof line) != ZK_OK || line[0] == ' ') break;
            const std::string name(line, std::strcspn(line, " "));
            if (name != "RESET") names.push_back(name);
        }
        return names;
    }
};

TEST_F(XferEndToEnd, BlockTransfersMoveEveryByteBothWays) {
    Open("BRAVA3");
    const std::vector<int32_t> top = Numbers("MEMTOP;", 2);
    ASSERT_EQ(top.size(), 2u);
    // Block transfers count addresses from the start of this memory, so memory - size is the
    // highest address at which a block still fits. The subtraction is unsigned and needs memory of
    // at least the largest size, 0x100000.
    const auto memory = static_cast<uint32_t>(top[0] - top[1]);
    uint32_t seed = 1;
    for (const uint32_t size :
         {1u, 2u, 3u, 63u, 64u, 65u, 511u, 512u, 513u, 4095u, 4096u, 65535u, 65536u, 300001u, 0x100000u}) {
        for (const uint32_t address : {0u, 1u, 0x1FFFu, memory - size}) {
            SCOPED_TRACE(testing::Message() << size << " bytes at " << address);
            // A new seed each round keeps bytes left at the same address by an earlier round from
            // passing for this one's.
            std::vector<uint8_t> out = Pattern(size, seed++);
            ASSERT_EQ(ZkToZelk(m_hand, out.data(), size, address, 0), ZK_OK);
            // Sixteen zero bytes stand on each side of the target. A single non-zero byte written
            // outside it brings the count below from 32 to 31.
            std::vector<uint8_t> back(size + 32, 0);
            ASSERT_EQ(ZkToHost(m_hand, back.data() + 16, size, address, 0), ZK_OK);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), back.begin() + 16));
            EXPECT_EQ(std::count(back.begin(), back.begin() + 16, 0) + std::count(back.end() - 16, back.end(), 0), 32);
        }
    }
}

TEST_F(XferEndToEnd, AreaRules) {
    Open("BRAVA3");
    // One byte over the limit, so that the over-long request still describes memory that exists.
    std::vector<uint8_t> a(ZK_MAX_AREA_LENGTH + 1), b(64);
    EXPECT_EQ(ZkSetTransArea(m_hand, 8, a.data(), 64, 0), ZK_ERR_BAD_AREA);
    EXPECT_EQ(ZkSetTransArea(m_hand, 1, a.data(), ZK_MAX_AREA_LENGTH + 1, 0), ZK_ERR_BAD_AREA);  // the driver's limit
    // The two refused calls must leave no entry behind; area 1 is still unset here.
    EXPECT_EQ(ZkUnSetTransfer(m_hand, 1), ZK_ERR_AREA_NOT_SET);
    ASSERT_EQ(ZkSetTransArea(m_hand, 1, a.data(), ZK_MAX_AREA_LENGTH, 0), ZK_OK);
    EXPECT_EQ(ZkSetTransArea(m_hand, 1, b.data(), 64, 0), ZK_ERR_AREA_SET);
    // 1 means an event is attached. The unset below is made with it still attached and must
    // succeed.
    EXPECT_EQ(ZkSetTransferEvent(m_hand, 1, 1, 1, 0, 64), 1);
    EXPECT_EQ(ZkTestTransferEvent(m_hand, 1), 0);
    EXPECT_EQ(ZkUnSetTransfer(m_hand, 1), ZK_OK);
    EXPECT_EQ(ZkUnSetTransfer(m_hand, 1), ZK_ERR_AREA_NOT_SET);
    // Area 0 held by the caller: a block transfer is refused.
    ASSERT_EQ(ZkSetTransArea(m_hand, 0, b.data(), 64, 0), ZK_OK);
    // BlockTransfer begins by setting area 0, so this error comes back before any command reaches
    // the device, and the transfer state stays 0.
    EXPECT_EQ(ZkToHost(m_hand, a.data(), 64, 0, 0), ZK_ERR_AREA_SET);
    EXPECT_EQ(ZkGetTransferState(m_hand), 0);
}

TEST_F(XferEndToEnd, ATransferThatStallsIsEndedAndTheDeviceStaysUsable) {
    Open("BRAVA3", R"(<fault name="transfer-stall" command="TOHOST" after="1000"/>)");
    // The stalled call has to wait out the library's kEventWait of 1000 ms before it fails, hence
    // the scaled clock.
    zclock::Clock::instance().setScale(20);
    {
        // The buffer lives only in this scope. The library has to end the block mode and release
        // the area before the call returns, or the device could still write into freed memory.
        std::vector<uint8_t> buffer(40000, 0xEE);
        EXPECT_EQ(ZkToHost(m_hand, buffer.data(), 40000, 0, 0), ZK_ERR_TRANSFER);
        EXPECT_EQ(ZkGetTransferState(m_hand), 0);
    }
    // The area was given up, so it can be set again at once.
    std::vector<uint8_t> again(16);
    EXPECT_EQ(ZkSetTransArea(m_hand, 0, again.data(), 16, 0), ZK_OK);
    EXPECT_EQ(ZkUnSetTransfer(m_hand, 0), ZK_OK);
    // Two zeros show that the reset left the device answering commands, with no stray text ahead
    // of the reply.
    EXPECT_THAT(Numbers(";ERR;"), ElementsAre(0, 0));
    EXPECT_EQ(ZkToZelk(m_hand, again.data(), 16, 0, 0), ZK_OK);
}

TEST_F(XferEndToEnd, BlockTransfersAgreeWithDebugAccess) {
    Open("BRAVA3");
    // Debug access takes absolute addresses, block transfers take offsets: offset 0x4000 of a
    // transfer is base + 0x4000 for a peek.
    const uint32_t base = static_cast<uint32_t>(Numbers("MEMTOP;", 2).at(1));
    ASSERT_EQ(ZkGrabZelk(m_hand), ZK_OK);
    // What a transfer wrote, a peek reads; what a poke wrote, a transfer reads.
    std::vector<uint8_t> out = Pattern(64, 7);
    ASSERT_EQ(ZkToZelk(m_hand, out.data(), 64, 0x4000, 0), ZK_OK);
    for (int i : {0, 1, 31, 63}) {
        ASSERT_EQ(ZkPeekZelk(m_hand, static_cast<int32_t>(base + 0x4000 + i), 1, 1), ZK_OK);
        // No byte reads as -1, so a call that leaves the value untouched fails the comparison.
        int32_t value = -1;
        ASSERT_EQ(ZkGetDebugData(m_hand, &value), ZK_OK);
        EXPECT_EQ(value, out[i]) << i;
    }
    ASSERT_EQ(ZkPokeZelk(m_hand, static_cast<int32_t>(base + 0x5000), 0x12345678, 4, 1), ZK_OK);
    uint8_t in[4] = {};
    ASSERT_EQ(ZkToHost(m_hand, in, 4, 0x5000, 0), ZK_OK);
    // The lowest byte comes first: 0x12345678 is stored as 78 56 34 12.
    EXPECT_THAT(in, ElementsAre(0x78, 0x56, 0x34, 0x12));
    EXPECT_EQ(ZkFreeZelk(m_hand), ZK_OK);
}

TEST_F(XferEndToEnd, CircularStreamLosesAndRepeatsNothing) {
    Open("BRAVA3");
    // Several megabytes of device memory, filled through area 0 before it turns circular.
    constexpr uint32_t kChunk = 0x100000, kStream = 4 * kChunk, kBlock = 50000, kArea = 250000;
    // The stream is 4194304 bytes, 83 blocks of 50000 and a last one of 44304, and passes through
    // an area of five blocks more than sixteen times.
    const std::vector<uint8_t> stream = Pattern(kStream, 99);
    for (uint32_t at = 0; at < kStream; at += kChunk)
        ASSERT_EQ(ZkToZelk(m_hand, const_cast<uint8_t*>(stream.data() + at), kChunk, at, 0), ZK_OK);

    std::vector<uint8_t> area(kArea);
    ASSERT_EQ(ZkSetCircular(m_hand, 0, 1, area.data(), kArea), ZK_OK);
    ASSERT_EQ(ZkSetTransferEvent(m_hand, 0, 1, 1, 0, 1), 1);
    // Starts at 1 so that the later check for 0 sees a value that a call wrote.
    uint32_t offset = 1;
    EXPECT_EQ(ZkGetCircBlk(m_hand, 0, &offset), 0);

    // Six blocks are asked for at a time: the sixth does not fit until blocks are handed back,
    // so the driver holds it and ZkFreeCircBlk lets it in.
    uint32_t requested = 0;
    // Returns nothing because ASSERT_EQ needs a void function. The length is cut at the end of the
    // stream, where 44304 bytes remain.
    const auto request = [&] {
        char command[48];
        const uint32_t length = std::min(kBlock, kStream - requested);
        std::snprintf(command, sizeof command, "TOHOST,$%X,$%X,0;", requested, length);
        ASSERT_EQ(ZkSendString(m_hand, command), ZK_OK);
        requested += length;
    };
    while (requested < kStream && requested < 6 * kBlock) request();
    // Five blocks fill the area; the sixth waits until the first is handed back, and then wraps.
    for (int i = 0; i < 50 && ZkGetCircBlk(m_hand, 0, &offset) < static_cast<int32_t>(kArea); ++i)
        ZkWaitTransferEvent(m_hand, 0, 100);
    ASSERT_EQ(ZkGetCircBlk(m_hand, 0, &offset), static_cast<int32_t>(kArea));
    ASSERT_EQ(offset, 0u);
    // Copied before the hand-back, since the held sixth block may overwrite these bytes as soon as
    // they are free.
    std::vector<uint8_t> received(area.begin(), area.begin() + kBlock);
    uint32_t next = 0;
    // The result is what is still unread from `next` on, 200000 bytes. It is exact even if the
    // sixth block is already in, because that one lies at offset 0 and does not join the rest.
    ASSERT_EQ(ZkFreeCircBlk(m_hand, 0, 0, kBlock, &next), static_cast<int32_t>(kArea - kBlock));
    ASSERT_EQ(next, kBlock);
    received.insert(received.end(), area.begin() + kBlock, area.end());
    // Only a failure is excluded: the sixth block may or may not have arrived, so the count left
    // is not fixed.
    ASSERT_GE(ZkFreeCircBlk(m_hand, 0, kBlock, kArea - kBlock, &next), 0);
    for (int i = 0; i < 50 && ZkGetCircBlk(m_hand, 0, &offset) < static_cast<int32_t>(kBlock); ++i)
        ZkWaitTransferEvent(m_hand, 0, 100);
    ASSERT_EQ(ZkGetCircBlk(m_hand, 0, &offset), static_cast<int32_t>(kBlock));
    ASSERT_EQ(offset, 0u);  // the held block, at the start of the area
    received.insert(received.end(), area.begin(), area.begin() + kBlock);
    // Exactly 0, as the six blocks requested so far, 300000 bytes, have now been consumed.
    ASSERT_EQ(ZkFreeCircBlk(m_hand, 0, 0, kBlock, &next), 0);
    while (requested < kStream && requested < received.size() + kArea) request();

    int32_t size = 0;
    while (received.size() < kStream) {
        size = ZkGetCircBlk(m_hand, 0, &offset);
        ASSERT_GE(size, 0);
        if (size == 0) {
            ASSERT_EQ(ZkWaitTransferEvent(m_hand, 0, 5000), 0) << received.size() << " bytes received";
            continue;
        }
        // A reported block does not run past the end of the area, so it can be copied from
        // `offset` in one piece.
        ASSERT_LE(offset + size, kArea);
        // Consume in two halves, so that a block is also handed back in pieces.
        const uint32_t half = static_cast<uint32_t>(size) / 2 + 1;
        received.insert(received.end(), area.begin() + offset, area.begin() + offset + half);
        // What arrived meanwhile may have joined the block.
        const int32_t rest = ZkFreeCircBlk(m_hand, 0, offset, half, &next);
        ASSERT_GE(rest, size - static_cast<int32_t>(half));
        if (rest > 0) {
            ASSERT_EQ(next, offset + half);
            received.insert(received.end(), area.begin() + next, area.begin() + next + rest);
            ASSERT_GE(ZkFreeCircBlk(m_hand, 0, next, static_cast<uint32_t>(rest), &next), 0);
        }
        // One new request for each block taken keeps the device supplied until the whole stream
        // has been asked for.
        if (requested < kStream) request();
    }
    EXPECT_EQ(received.size(), stream.size());
    EXPECT_TRUE(received == stream);
    // Nothing may follow the last byte; a repeated tail would show here.
    EXPECT_EQ(ZkGetCircBlk(m_hand, 0, &offset), 0);
    EXPECT_EQ(ZkSetTransferEvent(m_hand, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(ZkUnSetTransfer(m_hand, 0), ZK_OK);
    EXPECT_THAT(Numbers(";ERR;"), ElementsAre(0, 0));
}

TEST_F(XferEndToEnd, GeneratedCommandFilesLoad) {
    setenv("ZelkDIR", ZELK_COMMANDS_DIR, 1);
    Open("LUMO3");
    EXPECT_EQ(ZkLd(m_hand, L"", "KILL,ADCMEM,MEMDAC"), 0);
    EXPECT_THAT(Listed(), ElementsAre("ADCMEM", "MEMDAC"));
    // Known commands are not loaded again; KILL removes them.
    EXPECT_EQ(ZkLd(m_hand, nullptr, "ADCMEM,MEMDAC"), 0);
    EXPECT_THAT(Listed(), ElementsAre("ADCMEM", "MEMDAC"));
    // The upper half is the position in the list counted from 1, the lower half the error: NOSUCH
    // is entry 2.
    EXPECT_EQ(ZkLd(m_hand, L"", "KILL,NOSUCH,ADCBST"), (2 << 16) | (ZK_ERR_CMD_OPEN & 0xFFFF));
    wchar_t text[100];
    ZkGetErrorString(ZK_ERR_CMD_OPEN, text, 100);
    EXPECT_STREQ(text, L"NOSUCH.ARQ could not be opened or is missing");
    // Empty for two reasons: KILL had run before the failure, and ADCBST, listed after it, was not
    // loaded.
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(ZkLdCmd(m_hand, (std::filesystem::path(ZELK_COMMANDS_DIR) / "ADCBST.ARQ").wstring().c_str()), ZK_OK);
    EXPECT_THAT(Listed(), ElementsAre("ADCBST"));
}

TEST_F(XferEndToEnd, ADeviceThatAnswersWithoutNumbersStopsTheLoad) {
    setenv("ZelkDIR", ZELK_COMMANDS_DIR, 1);
    Open("BRAVA3", R"(<fault name="reply-without-numbers" command="ERR" text="OK"/>)");
    // Entry 1 is KILL, so the load stops there. The code is the one ErrReply gives when a line
    // arrives but holds no number.
    EXPECT_EQ(ZkLd(m_hand, L"", "KILL,ADCMEM"), (1 << 16) | (ZK_ERR_TIMEOUT & 0xFFFF));
}

TEST_F(XferEndToEnd, SelfTest) {
    struct Case {
        const char* faults;
        // Whether the first check must still find the test running; otherwise it must already hold
        // the result.
        bool runsFirst;
        std::vector<int32_t> result;
    };
    const Case cases[] = {
        {"", true, {ZK_SELFTEST_PASSED, 0, 0}},
        {R"(<fault name="selftest-fault" code="17" p1="0x1234" p2="5"/>)", false, {17, 0x1234, 5}},
        {R"(<fault name="selftest-fault" code="201" p1="1" p2="0xFFFF" at="300"/>)", true, {201, 1, 0xFFFF}},
        {R"(<fault name="selftest-fault" duration="3600000"/>)", true, {ZK_SELFTEST_TIMED_OUT, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        Open("BRAVA3", c.faults);
        ASSERT_EQ(ZkStartSelfTest(m_hand), ZK_OK);
        // The nines show that the check writes all three words, zeros included.
        int32_t words[3] = {9, 9, 9};
        ASSERT_EQ(ZkCheckSelfTest(m_hand, words), ZK_OK);
        if (c.runsFirst) {
            EXPECT_THAT(words, ElementsAre(ZK_SELFTEST_RUNNING, 0, 0));
        }
        // Scaled only after the first check, so that the test cannot end before it is seen
        // running.
        zclock::Clock::instance().setScale(200);
        // A limit of six sleeps on the scaled clock: a test that does not end fails the comparison
        // below instead of hanging.
        const uint64_t end = zclock::Clock::instance().nowMillis() + 120'000;
        while (words[0] == ZK_SELFTEST_RUNNING && zclock::Clock::instance().nowMillis() < end) {
            zclock::Clock::instance().sleepFor(20'000);
            ASSERT_EQ(ZkCheckSelfTest(m_hand, words), ZK_OK);
        }
        EXPECT_THAT(words, ElementsAre(c.result[0], c.result[1], c.result[2]));
        // Each case needs a machine with its own fault, so the fixture is rebuilt by hand. Ending
        // on SetUp leaves a live fixture for the TearDown that the framework calls itself.
        TearDown();
        SetUp();
    }
}

TEST_F(XferEndToEnd, DebugAccessOverUsb) {
    Open("BRAVA3");
    // The address is above the largest int32_t, so the cast makes it negative with the same bits.
    constexpr int32_t kRegister = static_cast<int32_t>(0xE0000100);
    EXPECT_EQ(ZkPokeZelk(m_hand, kRegister, 0x55, 1, 1), ZK_ERR_AREA_NOT_SET);
    ASSERT_EQ(ZkGrabZelk(m_hand), ZK_OK);
    EXPECT_EQ(ZkGrabZelk(m_hand), ZK_ERR_AREA_SET);
    struct Case {
        int32_t value;
        int32_t size;
        int32_t read;
    };
    // Sizes are in bytes and values come back without sign extension: 0xA5 reads as 165. The last
    // case writes 0x1FF as one byte, of which 0xFF remains.
    for (const Case c :
         {Case{0xA5, 1, 0xA5}, Case{0xBEEF, 2, 0xBEEF}, Case{0x1234567, 4, 0x1234567}, Case{0x1FF, 1, 0xFF}}) {
        ASSERT_EQ(ZkPokeZelk(m_hand, kRegister, c.value, c.size, 1), ZK_OK);
        ASSERT_EQ(ZkPeekZelk(m_hand, kRegister, c.size, 1), ZK_OK);
        int32_t value = 0;
        ASSERT_EQ(ZkGetDebugData(m_hand, &value), ZK_OK);
        EXPECT_EQ(value, c.read);
    }
    // A data ramp that loops until stopped; the last value written stays in the register.
    ASSERT_EQ(ZkRampZelk(m_hand, kRegister, 0xF0, 0x0F, 1, 0), ZK_OK);
    ASSERT_EQ(ZkStopDebugLoop(m_hand), ZK_OK);
    ASSERT_EQ(ZkPeekZelk(m_hand, kRegister, 1, 1), ZK_OK);
    int32_t value = 0;
    ASSERT_EQ(ZkGetDebugData(m_hand, &value), ZK_OK);
    // The stop comes at no fixed point of the ramp, so only the upper four bits are certain: 0xF7,
    // for one, passes.
    EXPECT_EQ(value & 0xF0, 0xF0);
    ASSERT_EQ(ZkRampAddress(m_hand, 0, 0xFF, 1, 3), ZK_OK);
    EXPECT_EQ(ZkFreeZelk(m_hand), ZK_OK);
    // After the release the debug calls are refused as they were before the grab.
    EXPECT_EQ(ZkFreeZelk(m_hand), ZK_ERR_AREA_NOT_SET);
    EXPECT_EQ(ZkPeekZelk(m_hand, kRegister, 1, 1), ZK_ERR_AREA_NOT_SET);
}

}  // namespace
