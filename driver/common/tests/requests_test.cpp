// Block-transfer requests from the device: both parsers, circular placement and release, the
// held request and its restart.
#include "test_transport.h"

#include <cstring>
#include <optional>
#include <vector>

namespace zdrvtest {
namespace {

using namespace nt;
using namespace zdrv;

size_t BadRequestEntries() {
    size_t n = 0;
    // Other kinds of entries are skipped, so a test can ask for bad requests alone.
    for (const EventLogEntry& e : EventLogEntries()) n += e.errorCode == kEventBadRequest;
    return n;
}

using RequestTest = DriverTest;

TEST_P(RequestTest, HeaderParsing) {
    struct Case {
        const char* what;
        std::vector<uint8_t> header;       // after the escape
        std::optional<Started> card, usb;  // the transfer started, or none (a bad request)
    };
    // Area 3 is 0x20000 bytes, area 1 is 256 bytes, area 2 is not set. A bad type is known from
    // the first byte (after which the card reads characters again).
    const Case cases[] = {
        {"to host, 1-byte numbers", {0x38, 0x00, 0x40}, Started{3, true, 0, 64}, Started{3, true, 0, 64}},
        {"to device, 2- and 3-byte numbers",
         {0x39, 0x81, 0x00, 0xC1, 0x00, 0x00},
         Started{3, false, 0x100, 0x10000},
         Started{3, false, 0x100, 0x10000}},
        {"bit 7 ignored", {0xB8, 0x05, 0x06}, Started{3, true, 5, 6}, Started{3, true, 5, 6}},
        {"up to the area's end",
         {0x18, 0x80, 0x80, 0x80, 0x80},
         Started{1, true, 128, 128},
         Started{1, true, 128, 128}},
        {"one byte past the end", {0x18, 0x80, 0x80, 0x80, 0x81}, std::nullopt, std::nullopt},
        {"offset past the end", {0x18, 0x82, 0x01, 0x00}, std::nullopt, std::nullopt},
        {"area not set", {0x28, 0x00, 0x10}, std::nullopt, std::nullopt},
        {"type 2", {0x32}, std::nullopt, std::nullopt},
        {"type 7", {0x37}, std::nullopt, std::nullopt},
        {"type 10", {0x3A}, std::nullopt, std::nullopt},
        {"type 15", {0x0F}, std::nullopt, std::nullopt},
        {"no length", {0x38, 0x00}, std::nullopt, std::nullopt},
        {"length cut short", {0x38, 0x00, 0xC1, 0x00}, std::nullopt, std::nullopt},
        {"offset cut short", {0x38, 0x81}, std::nullopt, std::nullopt},
        {"first byte only", {0x38}, std::nullopt, std::nullopt},
        {"type 0, short offset", {0x10, 0x10, 0x00}, Started{1, true, 16, 240}, std::nullopt},
        {"type 1, short offset", {0x11, 0x00, 0x01}, Started{1, false, 256, 0}, std::nullopt},
        {"type 0, offset past the end", {0x10, 0x01, 0x01}, std::nullopt, std::nullopt},
        {"type 0, offset cut short", {0x10, 0x10}, std::nullopt, std::nullopt},
    };
    // Area 3 is large enough for a three-byte length: 0x100 + 0x10000 still lies inside 0x20000.
    // Area 1 is small enough for its end to be reached with short numbers.
    std::vector<uint8_t> big(0x20000), small(256);
    ASSERT_EQ(SetArea(3, big.data(), big.size()), ZK_OK);
    ASSERT_EQ(SetArea(1, small.data(), small.size()), ZK_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is emptied for each case, so the checks below can demand exactly one entry or
        // none.
        ClearEventLog();
        size_t startedBefore = device().started().size();
        device().SendRequest(c.header);
        // The drivers differ on types 0 and 1. The card takes a two-byte offset, low byte first,
        // and runs to the area's end: 0x10 0x00 in the 256-byte area is offset 16, which leaves
        // 240, and offset 256 leaves a length of 0. The USB driver refuses both types.
        const std::optional<Started>& expected = usb() ? c.usb : c.card;
        std::vector<Started> started = device().started();
        if (expected) {
            // Stops on a missing transfer, as `back()` would then return an older one or read an
            // empty list.
            ASSERT_EQ(started.size(), startedBefore + 1);
            const Started& s = started.back();
            EXPECT_EQ(s.area, expected->area);
            EXPECT_EQ(s.toHost, expected->toHost);
            EXPECT_EQ(s.offset, expected->offset);
            EXPECT_EQ(s.length, expected->length);
            EXPECT_EQ(BadRequestEntries(), 0u);
            // Ends the transfer, so that the next request finds the driver idle.
            device().FinishTransfer();
        } else {
            EXPECT_EQ(started.size(), startedBefore);
            std::vector<EventLogEntry> log = EventLogEntries();
            ASSERT_EQ(log.size(), 1u);
            const EventLogEntry& e = log[0];
            EXPECT_EQ(e.errorCode, kEventBadRequest);
            // The USB driver logs how many bytes followed the escape, for example 2 for the header
            // without a length; the card's value is the same for all bad requests.
            uint32_t dump0 = usb() ? static_cast<uint32_t>(c.header.size()) : 0x12;
            EXPECT_EQ(e.dumpData, (std::vector<uint32_t>{dump0, 0}));
        }
        EXPECT_EQ(ext()->dwDMAFlag, kModeCharacter);
        // Neither the escape nor the header bytes became characters.
        EXPECT_EQ(Control(CTL_INPUT_COUNT).i16(2), 0);
    }
}

TEST_P(RequestTest, CharactersAroundARequest) {
    std::vector<uint8_t> a(256);
    ASSERT_EQ(SetArea(1, a.data(), a.size()), ZK_OK);
    if (usb()) {
        // Three characters here and the lone escape make the 4 counted below. The third packet
        // adds none, and neither do the bytes behind the complete header.
        device().DeliverPacket({'o', 'k', 13});
        device().DeliverPacket({0x1B});                              // a lone escape is a character
        device().DeliverPacket({0x9B, '?', 0x18});                   // ignored
        device().DeliverPacket({0x9B, 0x18, 0x00, 0x10, 'x', 'y'});  // the bytes after the header go
        EXPECT_EQ(device().started().size(), 1u);
        EXPECT_EQ(Control(CTL_INPUT_COUNT).i16(2), 4);
        device().FinishTransfer();
        // A header split over two packets is a bad request, and its rest plain characters.
        device().DeliverPacket({0x1B, 0x18, 0x00});
        // One more plain character, which takes the count from 4 to 5.
        device().DeliverPacket({0x10});
        EXPECT_EQ(BadRequestEntries(), 1u);
        EXPECT_EQ(device().started().size(), 1u);
        EXPECT_EQ(Control(CTL_INPUT_COUNT).i16(2), 5);
        // The split header's entry was expected; clearing it lets both variants share the check
        // after the branches.
        ClearEventLog();
    } else {
        // The device sends nothing more until the block has moved.
        device().DeliverCharacters({'o', 'k', 13, 0x9B, 0x18, 0x00, 0x10, 'x'});
        EXPECT_EQ(device().started().size(), 1u);
        // Only the three characters in front of the escape count; 'x' stays with the device.
        EXPECT_EQ(Control(CTL_INPUT_COUNT).i16(2), 3);
    }
    EXPECT_EQ(BadRequestEntries(), 0u);
    // Ends the card's block. For USB it was finished above and nothing is running now.
    device().FinishTransfer();
    // The length was 0x10, so byte 15 is the last one filled and byte 16 must be untouched.
    EXPECT_EQ(a[15], 0xA5);
    EXPECT_EQ(a[16], 0);
}

// Circular areas: placement, accounting and release.
class CircularTest : public DriverTest {
protected:
    void SetUp() override {
        // The base class has to run first: setting the area needs its open device.
        DriverTest::SetUp();
        m_area.assign(1000, 0);
        ASSERT_EQ(SetArea(2, m_area.data(), m_area.size(), CTL_SET_CIRCULAR, 1), ZK_OK);
    }
    // A to-host block of `length` into area 2; the device's offset is ignored.
    void Block(uint32_t length, bool finish = true) {
        // The length is sent in the two-byte form even when it is small, which works below 0x4000:
        // 600 is 0x258 and goes out as 0x82 0x58.
        device().SendRequest({0x28, 0x7F, static_cast<uint8_t>(0x80 | length >> 8), static_cast<uint8_t>(length)});
        if (finish) device().FinishTransfer();
    }
    std::vector<uint32_t> First() { return CircBlock(CTL_GET_CIRCULAR_BLOCK, 2); }
    // The reply is the status, then offset and size of what is first in line after the release.
    std::vector<uint32_t> Free(uint32_t offset, uint32_t size) {
        return CircBlock(CTL_FREE_CIRCULAR_BLOCK, 2, offset, size);
    }
    // Writes the accounting straight into the driver's record, so that a case can start from a
    // state that would take many transfers to reach. To be used with no transfer running. Block 1
    // holds the older data, block 2 what has wrapped to the start.
    void SetBlocks(uint32_t o1, uint32_t s1, uint32_t o2, uint32_t s2) {
        ZkAreaRecord& a = ext()->areas[2];
        a.block1Offset = o1, a.block1Size = s1, a.block2Offset = o2, a.block2Size = s2;
    }
    std::vector<uint32_t> Blocks() {
        const ZkAreaRecord& a = ext()->areas[2];
        return {a.block1Offset, a.block1Size, a.block2Offset, a.block2Size};
    }
    std::vector<uint8_t> m_area;
};

using V = std::vector<uint32_t>;

TEST_P(CircularTest, FirstBlockAndStatuses) {
    std::vector<uint8_t> plain(64);
    ASSERT_EQ(SetArea(1, plain.data(), plain.size()), ZK_OK);
    // An empty circular area is no error: status 0 with offset and size zero.
    EXPECT_EQ(First(), (V{0, 0, 0}));
    // A plain area gets the same status as one that isn't set at all, since neither has blocks to
    // report.
    EXPECT_EQ(CircBlock(CTL_GET_CIRCULAR_BLOCK, 1), (V{static_cast<uint32_t>(ZK_ERR_AREA_NOT_SET), 0, 0}));
    EXPECT_EQ(CircBlock(CTL_GET_CIRCULAR_BLOCK, 5), (V{static_cast<uint32_t>(ZK_ERR_AREA_NOT_SET), 0, 0}));
    EXPECT_EQ(CircBlock(CTL_GET_CIRCULAR_BLOCK, 8)[0], static_cast<uint32_t>(ZK_ERR_BAD_AREA));
    // The index is signed, so a negative one has to be caught as well as 8.
    EXPECT_EQ(CircBlock(CTL_FREE_CIRCULAR_BLOCK, -1)[0], static_cast<uint32_t>(ZK_ERR_BAD_AREA));
    EXPECT_EQ(CircBlock(CTL_FREE_CIRCULAR_BLOCK, 1)[0], static_cast<uint32_t>(ZK_ERR_AREA_NOT_SET));
    for (uint32_t code : {CTL_GET_CIRCULAR_BLOCK, CTL_FREE_CIRCULAR_BLOCK}) {
        // Here 21 bytes of input are too few; with 22 it is the output of 23 bytes that is too
        // short.
        EXPECT_EQ(Control(code, std::vector<uint8_t>(21, 0)).status, STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(Control(code, std::vector<uint8_t>(22, 0), 23).status, STATUS_BUFFER_TOO_SMALL);
    }
    Block(600);
    EXPECT_EQ(First(), (V{0, 0, 600}));
    EXPECT_EQ(m_area[599], 0xA5);
}

TEST_P(CircularTest, Placement) {
    struct Case {
        const char* what;
        V before;  // block 1 offset, size, block 2 offset, size
        uint32_t length;
        std::optional<uint32_t> position;  // none: held
        V after;
    };
    // With block 1 at 400 to 799, a block of 300 doesn't fit in the 200 bytes behind it and wraps
    // to 0 as block 2. From then on new data may go only behind block 2 and up to block 1: 100
    // bytes fit at 300, but 101 are held, although 200 bytes are free at the end. Using those
    // would break the order in which the data came.
    const Case cases[] = {
        {"empty area", {0, 0, 0, 0}, 600, 0, {0, 600, 0, 0}},
        {"empty, block 1 offset left over", {300, 0, 0, 0}, 100, 0, {0, 100, 0, 0}},
        {"after block 1", {0, 600, 0, 0}, 400, 600, {0, 1000, 0, 0}},
        {"no room after block 1 nor before it", {0, 600, 0, 0}, 600, std::nullopt, {0, 600, 0, 0}},
        {"wraps to the start", {400, 400, 0, 0}, 300, 0, {400, 400, 0, 300}},
        {"wraps up to block 1", {400, 400, 0, 0}, 400, 0, {400, 400, 0, 400}},
        {"too big to wrap", {400, 400, 0, 0}, 401, std::nullopt, {400, 400, 0, 0}},
        {"after block 2", {400, 400, 0, 300}, 100, 300, {400, 400, 0, 400}},
        {"after block 2, past block 1", {400, 400, 0, 300}, 101, std::nullopt, {400, 400, 0, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetBlocks(c.before[0], c.before[1], c.before[2], c.before[3]);
        size_t startedBefore = device().started().size();
        Block(c.length);
        if (c.position) {
            // Stops here if nothing started, because the next line reads the last transfer.
            ASSERT_EQ(device().started().size(), startedBefore + 1);
            EXPECT_EQ(device().started().back().offset, *c.position);
            EXPECT_EQ(ext()->held, 0);
        } else {
            EXPECT_EQ(device().started().size(), startedBefore);
            // The call to FinishTransfer inside Block doesn't disturb a held request; there was no
            // transfer to end.
            EXPECT_EQ(ext()->held, 1);
            // Card: still in header mode with the device waiting.
            EXPECT_EQ(ext()->dwDMAFlag, usb() ? kModeCharacter : kModeHeader);
            KIRQL old;
            KeAcquireSpinLock(DeviceLock(ext()), &old);
            // Nothing frees space in this test, so the held request is removed by hand, and the
            // mode set back for the card, which would otherwise take the next escape for a header
            // byte. The lock is held because both belong to the driver's shared state.
            DropHeldRequest(ext());
            ext()->dwDMAFlag = kModeCharacter;
            KeReleaseSpinLock(DeviceLock(ext()), old);
        }
        // Holding a request must leave the accounting as it was; space is claimed when the block
        // is placed.
        EXPECT_EQ(Blocks(), c.after);
    }
}

TEST_P(CircularTest, Release) {
    struct Case {
        const char* what;
        V before;
        uint32_t offset, size;
        ZkStatus status;
        V reply;  // offset, size
        V after;
    };
    // A release must start exactly at block 1's offset and be no longer than the block, or nothing
    // changes. Taking 100 from 400+400 leaves 500+300. Taking the whole block moves block 2 into
    // its place: 0+300 becomes the first and block 2 is empty. A size of 0 at the right offset
    // succeeds and just reports the block. The 2000-byte case exceeds the area, but a release
    // works on the numbers alone.
    const Case cases[] = {
        {"front of block 1", {400, 400, 0, 0}, 400, 100, ZK_OK, {500, 300}, {500, 300, 0, 0}},
        {"not the front", {400, 400, 0, 0}, 0, 10, ZK_ERR_CIRC_MISMATCH, {0, 0}, {400, 400, 0, 0}},
        {"more than block 1", {400, 400, 0, 0}, 400, 401, ZK_ERR_CIRC_MISMATCH, {0, 0}, {400, 400, 0, 0}},
        {"all of block 1, block 2 follows", {400, 400, 0, 300}, 400, 400, ZK_OK, {0, 300}, {0, 300, 0, 0}},
        {"all of the only block", {100, 50, 0, 0}, 100, 50, ZK_OK, {0, 0}, {0, 0, 0, 0}},
        {"nothing", {100, 50, 0, 0}, 100, 0, ZK_OK, {100, 50}, {100, 50, 0, 0}},
        {"front of 2000 bytes", {0, 2000, 0, 0}, 0, 100, ZK_OK, {100, 1900}, {100, 1900, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetBlocks(c.before[0], c.before[1], c.before[2], c.before[3]);
        V r = Free(c.offset, c.size);
        // The status travels as 16 bits inside a 32-bit element, so it is narrowed to get negative
        // codes back.
        EXPECT_EQ(static_cast<int16_t>(r[0]), c.status);
        EXPECT_EQ((V{r[1], r[2]}), c.reply);
        EXPECT_EQ(Blocks(), c.after);
    }
}

TEST_P(CircularTest, HeldRequestRestartsWhenSpaceIsFreed) {
    Block(600);
    EXPECT_EQ(First(), (V{0, 0, 600}));
    Block(600);  // held: block 1 starts at 0
    EXPECT_EQ(ext()->held, 1);
    EXPECT_EQ(device().started().size(), 1u);
    // Block 1 is now 300+300. That leaves 400 bytes behind it and 300 in front, and a block must
    // lie in one piece, so 600 still doesn't fit.
    EXPECT_EQ(Free(0, 300), (V{0, 300, 300}));  // not yet room for 600
    EXPECT_EQ(device().started().size(), 1u);
    // The area becomes empty and the held request starts at 0 within this call. The reply doesn't
    // show it, as a block counts as waiting data when its transfer has ended.
    EXPECT_EQ(Free(300, 300), (V{0, 0, 0}));
    ASSERT_EQ(device().started().size(), 2u);
    EXPECT_EQ(device().started().back().offset, 0u);
    EXPECT_EQ(ext()->held, 0);
    // A different fill byte tells the second block from the first, which lay in the same place.
    device().FinishTransfer(true, 0x3C);
    EXPECT_EQ(First(), (V{0, 0, 600}));
    EXPECT_EQ(m_area[0], 0x3C);
}

TEST_P(CircularTest, RestartedBlockThatEndsAtOnce) {
    Block(600);
    Block(600);
    ASSERT_EQ(ext()->held, 1);
    // The transfer now ends inside its own start, and thus inside the release that restarts it.
    // The driver must cope with the end arriving before that call has returned.
    device().finishAtOnce = true;
    int updates = device().interruptUpdates;
    // The reply reports the area as the release left it, empty, although the next call already
    // finds the new block of 600.
    EXPECT_EQ(Free(0, 600), (V{0, 0, 0}));
    EXPECT_EQ(First(), (V{0, 0, 600}));
    EXPECT_EQ(ext()->dwDMAFlag, kModeCharacter);
    if (!usb()) {
        // Without an end from outside, the restart itself has to bring the card's interrupt
        // setting up to date.
        EXPECT_GT(device().interruptUpdates, updates);
    }
}

TEST_P(CircularTest, ChannelWantedAtTheStartIsAskedForWithoutTheLock) {
    device().channelOnStart = true;
    Block(600, false);  // started: the channel is asked for once the lock is given up
    EXPECT_EQ(device().started().size(), 1u);
    EXPECT_EQ(device().channelRequests, 1);
    device().FinishTransfer();
    Block(600);  // held
    // Makes sure that the release below takes the restart path, the second place from which a
    // channel is asked for.
    ASSERT_EQ(ext()->held, 1);
    EXPECT_EQ(Free(0, 600), (V{0, 0, 0}));  // restarted, again wanting the channel
    ASSERT_EQ(device().started().size(), 2u);
    EXPECT_EQ(device().channelRequests, 2);
    device().FinishTransfer();
    EXPECT_EQ(First(), (V{0, 0, 600}));
    // Counts requests made while the area lock was held. Both ways of starting, from a new request
    // and from a release, must come to zero.
    EXPECT_EQ(device().channelRequestsUnderAreaLock, 0);
    // After both ways of starting, the thread must be back at passive level with no spin lock left
    // held.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(KeSpinLocksHeld(), 0);
}

TEST_P(CircularTest, WrapAroundKeepsTheOrder) {
    // The two blocks join into one of 800 bytes at 0; the release below then leaves 400+400.
    Block(400);
    Block(400);
    EXPECT_EQ(Free(0, 400), (V{0, 400, 400}));
    Block(300);  // no room after block 1: wraps to the start
    Block(100);  // after block 2
    EXPECT_EQ(Blocks(), (V{400, 400, 0, 400}));
    Block(1);  // block 2 would reach block 1: held
    EXPECT_EQ(ext()->held, 1);
    EXPECT_EQ(Free(400, 400), (V{0, 0, 400}));  // block 2 becomes block 1; the held block follows it
    // The held byte counts as started only now: 400, 400, 300, 100 and 1 make five.
    ASSERT_EQ(device().started().size(), 5u);
    EXPECT_EQ(device().started().back().offset, 400u);
    device().FinishTransfer();
    // The last byte landed at 400, right behind the 400 bytes that had wrapped, and joins them.
    EXPECT_EQ(First(), (V{0, 0, 401}));
}

TEST_P(CircularTest, EventWhenEnoughDataWaits) {
    KEVENT* event = static_cast<KEVENT*>(ObCreateObject(ExEventObjectType, sizeof(KEVENT)));
    KeInitializeEvent(event, SynchronizationEvent, false);
    HANDLE handle;
    ASSERT_EQ(ObInsertObject(event, EVENT_ALL_ACCESS, &handle), STATUS_SUCCESS);
    ObDereferenceObject(event);
    // The driver takes its reference through the handle, so the handle must still be open here.
    // The last number is the amount of waiting data that sets the event, 500 bytes.
    ASSERT_EQ(SetEvent(2, reinterpret_cast<uintptr_t>(handle), true, 0, 500), ZK_OK);
    // One block of 300 is too little; the second brings the total to 600 and sets the event. It is
    // the total that counts, not the size of a block.
    Block(300);
    EXPECT_EQ(KeResetEvent(event), 0);
    Block(300);
    EXPECT_EQ(KeResetEvent(event), 1);
    // After the release 400 bytes wait, and 50 more make 450. Having been above 500 before doesn't
    // help: the event stays unset.
    EXPECT_EQ(Free(0, 200), (V{0, 200, 400}));
    Block(50);  // 450 waiting
    EXPECT_EQ(KeResetEvent(event), 0);
    ObCloseHandle(handle, UserMode);
}

TEST_P(CircularTest, UnsettingTheAreaOfAHeldRequestRecovers) {
    Block(600);
    Block(600);
    ASSERT_EQ(ext()->held, 1);
    int resets = device().resets, reads = device().inputReads;
    // Unlike a running transfer, a held one doesn't block the unset, as nothing moves into the
    // memory yet. The request is dropped with its area.
    EXPECT_EQ(UnsetArea(2), ZK_OK);
    EXPECT_EQ(ext()->held, 0);
    EXPECT_EQ(ext()->dwDMAFlag, kModeCharacter);
    if (usb()) {
        EXPECT_GT(device().inputReads, reads);  // reading characters again
    } else {
        EXPECT_EQ(device().resets, resets + 1);  // the device gives up its block
    }
    // The real proof of recovery for both drivers: characters sent afterwards arrive and form a
    // line.
    device().DeliverCharacters({'o', 'k', 13});
    EXPECT_EQ(Control(CTL_LINE_COUNT).i16(2), 1);
}

// The card's device sends nothing while its block waits; USB requests can meet a running one.
using UsbCircularTest = CircularTest;

TEST_P(UsbCircularTest, HoldsARequestWhileATransferRuns) {
    std::vector<uint8_t> plain(256);
    ASSERT_EQ(SetArea(1, plain.data(), plain.size()), ZK_OK);
    device().SendRequest({0x18, 0x00, 0x40});
    device().SendRequest({0x19, 0x00, 0x20});  // held behind the first
    device().SendRequest({0x18, 0x40, 0x10});  // dropped: one is held already
    EXPECT_EQ(ext()->held, 1);
    EXPECT_EQ(device().started().size(), 1u);
    // After a failed end the held request isn't started by itself. It stays and waits for a
    // release.
    device().FinishTransfer(false);  // failed: the held one waits on
    EXPECT_EQ(device().started().size(), 1u);
    EXPECT_EQ(ext()->held, 1);
    // Releasing nothing from the empty area 2 is valid, and it restarts the held request even
    // though that one is for area 1.
    EXPECT_EQ(Free(0, 0), (V{0, 0, 0}));  // a release starts it
    ASSERT_EQ(device().started().size(), 2u);
    // Direction and length are those of the second request, which shows that the third neither
    // replaced it nor queued up behind it.
    EXPECT_FALSE(device().started().back().toHost);
    EXPECT_EQ(device().started().back().length, 0x20u);
    // The place for a held request is free again, so the one that was dropped before is accepted
    // now.
    device().SendRequest({0x18, 0x40, 0x10});  // held again
    device().FinishTransfer();                 // ... and started by the end of the running one
    ASSERT_EQ(device().started().size(), 3u);
    Started s = device().started().back();
    EXPECT_TRUE(s.toHost);
    EXPECT_EQ(s.offset, 0x40u);
    EXPECT_EQ(s.length, 0x10u);
    device().FinishTransfer();
    // A zero length starts no transfer and leaves the driver reading characters, so the device
    // isn't left waiting for an end.
    device().SendRequest({0x18, 0x00, 0x00});  // zero length: nothing happens
    EXPECT_EQ(device().started().size(), 3u);
    EXPECT_EQ(ext()->dwDMAFlag, kModeCharacter);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, RequestTest, ::testing::Values(kUsb, kCard), VariantName);
INSTANTIATE_TEST_SUITE_P(BothDrivers, CircularTest, ::testing::Values(kUsb, kCard), VariantName);
// Run for USB alone, since it sends requests while a block is still running.
INSTANTIATE_TEST_SUITE_P(UsbDriver, UsbCircularTest, ::testing::Values(kUsb), VariantName);

}  // namespace
}  // namespace zdrvtest
