// Transfer areas, events, block transfers and circular areas against the scripted test driver.
#include "library/include/zkapi.h"
#include "library/tests/scripted_driver.h"
#include "platform/clock/clock.h"
#include "platform/nt/nt.h"
#include "platform/win32/win32.h"

#include <sys/mman.h>

#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace libtest {
namespace {

using testing::ElementsAre;

// A field of a packed record, read without binding a reference to it.
template <class T>
T Copy(T value) {
    // The test macros take their arguments by const reference, which cannot bind to a packed
    // field. The by-value parameter makes an ordinary copy first.
    return value;
}

// Goes through the whole request log without stopping, so the last request with this code wins.
// With no match the record stays all zero. The copy is cut to the smaller of record and input, so
// a short request cannot be read past its end.
template <class Record>
Record Sent(const ScriptedDevice& dev, uint32_t code) {
    Record record{};
    for (const Request& r : dev.requests)
        if (r.code == code) std::memcpy(&record, r.input.data(), std::min(sizeof record, r.input.size()));
    return record;
}

// Each test starts with unit 1 open. Tests that close and open again go on using the same field,
// because a lone open gives the same hand back.
class TransferTest : public LibraryTest {
protected:
    void SetUp() override { hand = BootAndOpen(1); }
    ScriptedDevice& dev() { return Device(1); }
    int16_t hand = -1;
};

// ---- Areas ----------------------------------------------------------------------------------

TEST_F(TransferTest, AreaRules) {
    std::vector<uint8_t> first(64), second(32);
    // Area numbers run from 0 to 7, so 8 is the first one refused. The library answers this
    // itself, as the request count below confirms.
    EXPECT_EQ(ZkSetTransArea(hand, 8, first.data(), 64, 0), ZK_ERR_BAD_AREA);
    EXPECT_EQ(ZkUnSetTransfer(hand, 8), ZK_ERR_BAD_AREA);
    EXPECT_EQ(ZkUnSetTransfer(hand, 3), ZK_ERR_AREA_NOT_SET);  // the driver's answer
    EXPECT_EQ(dev().count(CTL_SET_AREA), 0u);

    ASSERT_EQ(ZkSetTransArea(hand, 3, first.data(), 64, 0), ZK_OK);
    const auto desc = Sent<ZkAreaDesc64>(dev(), CTL_SET_AREA);
    EXPECT_EQ(desc.area, 3);
    EXPECT_EQ(Copy(desc.address), reinterpret_cast<uintptr_t>(first.data()));
    EXPECT_EQ(Copy(desc.length), 64u);
    EXPECT_EQ(desc.circular, 0);

    // A second set changes nothing and sends nothing.
    EXPECT_EQ(ZkSetTransArea(hand, 3, second.data(), 32, 0), ZK_ERR_AREA_SET);
    // The count stays at one because the library's own table refuses the second set. The driver
    // therefore keeps the first buffer.
    EXPECT_EQ(dev().count(CTL_SET_AREA), 1u);
    EXPECT_EQ(dev().areas[3]->buffer, first.data());

    EXPECT_EQ(ZkUnSetTransfer(hand, 3), ZK_OK);
    EXPECT_FALSE(dev().areas[3]);
    EXPECT_EQ(ZkSetTransArea(hand, 3, second.data(), 32, 0), ZK_OK);

    // Area 0 was never set and is a valid number, so the answers after the close can only come
    // from the closed hand.
    ZkCloseZelk(hand);
    EXPECT_EQ(ZkSetTransArea(hand, 0, first.data(), 64, 0), ZK_ERR_BAD_HANDLE);
    EXPECT_EQ(ZkUnSetTransfer(hand, 0), ZK_ERR_BAD_HANDLE);
}

TEST_F(TransferTest, AFailedSetLeavesNoEntry) {
    std::vector<uint8_t> buffer(64);
    // A status the driver reports comes back to the caller unchanged. A request that fails
    // outright, or a reply of 23 bytes, becomes ZK_ERR_DRIVER_IO.
    const std::pair<Answer, ZkStatus> cases[] = {
        {Status(ZK_ERR_LOCK), ZK_ERR_LOCK},
        {Fail(nt::STATUS_INVALID_PARAMETER), ZK_ERR_DRIVER_IO},
        {Bytes(23), ZK_ERR_DRIVER_IO},
    };
    for (const auto& [answer, expected] : cases) {
        dev().answers[CTL_SET_AREA] = answer;
        EXPECT_EQ(ZkSetTransArea(hand, 1, buffer.data(), 64, 0), expected);
        // Clears the scripted driver's own record, so that only an entry left in the library's
        // table could spoil the next round, by turning its answer into ZK_ERR_AREA_SET.
        dev().areas[1].reset();
    }
    // With normal answers back, the same area can be set, which shows that none of the three
    // failures left an entry behind.
    dev().answers.clear();
    EXPECT_EQ(ZkSetTransArea(hand, 1, buffer.data(), 64, 0), ZK_OK);
    // Memory that cannot be locked is refused before the driver hears of it.
    dev().requests.clear();
    EXPECT_EQ(ZkSetTransArea(hand, 2, nullptr, 16, 0), ZK_ERR_CMD_LOCK);
    EXPECT_EQ(dev().count(CTL_SET_AREA), 0u);
}

TEST_F(TransferTest, AnAreaTheDriverStillUsesStaysLockedUntilItIsReleased) {
    std::vector<uint8_t> buffer(64);
    // Keeps the transfer running on the simulated clock for the rest of the test unless a reset
    // ends it.
    dev().transferMillis = 60'000;
    ASSERT_EQ(ZkSetTransArea(hand, 0, buffer.data(), 64, 0), ZK_OK);
    // $40 is 64, so the transfer covers the whole area.
    ASSERT_EQ(ZkSendString(hand, "TOHOST,$0,$40,0;"), ZK_OK);
    EXPECT_EQ(ZkUnSetTransfer(hand, 0), ZK_ERR_UNLOCK);
    // A refused release must keep the table entry. If it were dropped, the buffer could be set a
    // second time while the driver still writes to it.
    EXPECT_EQ(ZkSetTransArea(hand, 0, buffer.data(), 64, 0), ZK_ERR_AREA_SET);
    // The reset ends the running transfer, so the driver gives the area up and the same release
    // now succeeds.
    ASSERT_EQ(ZkResetZelk(hand), ZK_OK);
    EXPECT_EQ(ZkUnSetTransfer(hand, 0), ZK_OK);
    EXPECT_EQ(ZkSetTransArea(hand, 0, buffer.data(), 64, 0), ZK_OK);
}

TEST_F(TransferTest, ThirtyTwoBitCallerSendsTheShortForms) {
    ZkCloseZelk(hand);
    win32::SetProcess32Bit(true);
    // The 32-bit setting belongs to the process, not to the hand. The guard puts it back even when
    // an ASSERT leaves the test early, so later tests do not send the short forms.
    struct Restore {
        ~Restore() { win32::SetProcess32Bit(false); }
    } restore;
    ASSERT_EQ(ZkOpenZelk(1), 0);
    // MAP_32BIT asks for an address in the low part of the address space, which fits the 32-bit
    // address field of the short form.
    void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(low, MAP_FAILED);
    // Where the heap lies depends on how the program is loaded, so the refusal below is checked
    // only if this buffer really is above the 32-bit range.
    std::vector<uint8_t> high(64);

    EXPECT_EQ(ZkSetTransArea(hand, 2, low, 4096, 0), ZK_OK);
    const auto area = Sent<ZkAreaDesc32>(dev(), CTL_SET_AREA);
    EXPECT_EQ(dev().requests.back().input.size(), sizeof(ZkAreaDesc32));
    EXPECT_EQ(area.area, 2);
    EXPECT_EQ(Copy(area.address), reinterpret_cast<uintptr_t>(low));
    EXPECT_EQ(Copy(area.length), 4096u);
    // An address the short form cannot hold is never cut.
    if (reinterpret_cast<uintptr_t>(high.data()) > UINT32_MAX) {
        EXPECT_EQ(ZkSetTransArea(hand, 3, high.data(), 64, 0), ZK_ERR_CMD_LOCK);
    }

    ASSERT_EQ(ZkSetTransferEvent(hand, 2, 1, 1, 16, 32), 1);
    const auto event = Sent<ZkEventDesc32>(dev(), CTL_SET_AREA_EVENT);
    EXPECT_EQ(event.area, 2);
    EXPECT_NE(Copy(event.event), 0u);
    // The short form carries the direction in a field of its own. The 64-bit form folds it into
    // the area number as ZK_EVENT_TO_HOST_BIT.
    EXPECT_EQ(event.toHost, 1);
    EXPECT_EQ(Copy(event.start), 16u);
    EXPECT_EQ(Copy(event.length), 32u);

    ZkTransferDesc32 transfer{};
    EXPECT_EQ(ZkGetTransfer(hand, &transfer), ZK_OK);
    EXPECT_EQ(Copy(transfer.capacity), ZK_TRANSFER_ENTRIES);

    // Area 2 still refers to the mapping, so the close has to release it before the memory is
    // unmapped.
    ZkCloseZelk(hand);
    munmap(low, 4096);
}

// ---- Events ---------------------------------------------------------------------------------

TEST_F(TransferTest, EventsFollowTheDriversFlags) {
    std::vector<uint8_t> buffer(64);
    ASSERT_EQ(ZkSetTransArea(hand, 1, buffer.data(), 64, 0), ZK_OK);
    struct Case {
        uint32_t flags;
        int32_t attach;
        ZkStatus expected;
    };
    // The two flag values differ only in bit 0x10. With it set, attaching gives 1. With it clear,
    // the same call gives 0 and sends a null event. The last case shows that an event can be
    // attached again afterwards.
    for (const Case c : {Case{0x118, 1, 1}, Case{0x118, 0, 0}, Case{0x108, 1, 0}, Case{0x118, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " attach " << c.attach);
        // The new flags count at once, within the same open. Block transfers differ: they ask for
        // the flags once and keep the answer until the close.
        dev().flags = c.flags;
        EXPECT_EQ(ZkSetTransferEvent(hand, 1, c.attach, 1, 8, 16), c.expected);
        const auto desc = Sent<ZkEventDesc64>(dev(), CTL_SET_AREA_EVENT);
        EXPECT_EQ(desc.area, 1u | ZK_EVENT_TO_HOST_BIT);
        EXPECT_EQ(Copy(desc.event) != 0, c.expected == 1);
        EXPECT_EQ(Copy(desc.start), 8u);
        EXPECT_EQ(Copy(desc.length), 16u);
        // Without an event a wait ends at once.
        if (c.expected == 0) {
            EXPECT_EQ(ZkWaitTransferEvent(hand, 1, 0), 1);
        }
    }
    EXPECT_EQ(ZkSetTransferEvent(hand, 8, 1, 1, 0, 1), ZK_ERR_BAD_AREA);
    // A status from the flags query ends the call and is returned as it is.
    dev().answers[CTL_TRANSFER_FLAGS] = Status(ZK_ERR_NOT_CONNECTED);
    EXPECT_EQ(ZkSetTransferEvent(hand, 1, 1, 1, 0, 1), ZK_ERR_NOT_CONNECTED);
}

TEST_F(TransferTest, TestAndWaitTakeTheEvent) {
    std::vector<uint8_t> buffer(256);
    ASSERT_EQ(ZkSetTransArea(hand, 0, buffer.data(), 256, 0), ZK_OK);
    ASSERT_EQ(ZkSetTransferEvent(hand, 0, 1, 1, 0, 256), 1);
    EXPECT_EQ(ZkTestTransferEvent(hand, 0), 0);
    // $100 is 256, the full range the event was attached for, so the end of this transfer sets it.
    ASSERT_EQ(ZkSendString(hand, "TOHOST,$0,$100,0;"), ZK_OK);
    EXPECT_EQ(ZkTestTransferEvent(hand, 0), 1);
    EXPECT_EQ(ZkTestTransferEvent(hand, 0), 0);  // auto-reset
    ASSERT_EQ(ZkSendString(hand, "TOHOST,$0,$100,0;"), ZK_OK);
    // The two calls answer in opposite senses: the wait gives 0 when the event came and 1 when the
    // time ran out, while the test gives 1 for a set event.
    EXPECT_EQ(ZkWaitTransferEvent(hand, 0, 1000), 0);
    // At this scale the 1000 ms wait that must run out takes about 10 ms of real time.
    zclock::Clock::instance().setScale(100);
    EXPECT_EQ(ZkWaitTransferEvent(hand, 0, 1000), 1);
    // A transfer the other way leaves a to-host event alone.
    ASSERT_EQ(ZkSendString(hand, "TOZELK,$0,$100,0;"), ZK_OK);
    EXPECT_EQ(ZkTestTransferEvent(hand, 0), 0);
    ZkCloseZelk(hand);
    EXPECT_EQ(ZkTestTransferEvent(hand, 0), ZK_ERR_BAD_HANDLE);
    EXPECT_EQ(ZkWaitTransferEvent(hand, 0, 0), ZK_ERR_BAD_HANDLE);
}

TEST_F(TransferTest, CloseReleasesTheAreasAndTheEvent) {
    // Counted after the open, so the device's own handle is included. That is why the count ends
    // one below this value after the close.
    const size_t handles = nt::ObOpenHandleCount();
    std::vector<uint8_t> a(64), b(64);
    ASSERT_EQ(ZkSetTransArea(hand, 1, a.data(), 64, 0), ZK_OK);
    ASSERT_EQ(ZkSetCircular(hand, 6, 1, b.data(), 64), ZK_OK);
    ASSERT_EQ(ZkSetTransferEvent(hand, 1, 1, 0, 0, 64), 1);
    EXPECT_EQ(nt::ObOpenHandleCount(), handles + 1);
    dev().requests.clear();
    EXPECT_EQ(ZkCloseZelk(hand), ZK_OK);
    // The reset goes first, so that no running transfer can hold an area. Then comes one release
    // for each of the two areas, the plain one and the circular one.
    EXPECT_THAT(dev().codes(), ElementsAre(CTL_RESET, CTL_UNSET_AREA, CTL_UNSET_AREA));
    EXPECT_FALSE(dev().areas[1]);
    EXPECT_FALSE(dev().areas[6]);
    EXPECT_EQ(nt::ObOpenHandleCount(), handles - 1);  // the device's handle went too
    // The reopened hand must start with an empty table: area 1 can be set again, and a wait finds
    // no event and ends at once.
    ASSERT_EQ(ZkOpenZelk(1), hand);
    EXPECT_EQ(ZkSetTransArea(hand, 1, a.data(), 64, 0), ZK_OK);
    EXPECT_EQ(ZkWaitTransferEvent(hand, 1, 0), 1);
}

// ---- Block transfers ------------------------------------------------------------------------

TEST_F(TransferTest, ToHostAndToZelkMoveTheWholeBuffer) {
    dev().memory.resize(0x3000);
    // Neighbouring bytes differ, so a block copied from a shifted address would not compare equal.
    std::iota(dev().memory.begin() + 0x2000, dev().memory.end(), uint8_t{7});
    std::vector<uint8_t> buffer(256);
    EXPECT_EQ(ZkToHost(hand, buffer.data(), 256, 0x2000, 0), ZK_OK);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), dev().memory.begin() + 0x2000));
    EXPECT_THAT(dev().sent(), ElementsAre("TOHOST,$2000,$100,0;"));
    // The area and the event are gone.
    EXPECT_FALSE(dev().areas[0]);
    EXPECT_EQ(ZkWaitTransferEvent(hand, 0, 0), 1);

    std::vector<uint8_t> out(1000), back(1000);
    std::iota(out.begin(), out.end(), uint8_t{100});
    EXPECT_EQ(ZkToZelk(hand, out.data(), 1000, 0x10001, 1), ZK_OK);
    // 1000 is $3E8, and the odd address goes out unchanged. The last argument of the call was 1,
    // yet the command still ends in 0.
    EXPECT_EQ(dev().sent().back(), "TOZELK,$10001,$3E8,0;");
    EXPECT_EQ(ZkWaitTransferEvent(hand, 0, 0), 1);
    EXPECT_EQ(ZkToHost(hand, back.data(), 1000, 0x10001, 0), ZK_OK);
    EXPECT_EQ(back, out);
}

TEST_F(TransferTest, WithoutEventsTheErrReplyDecides) {
    // These are the flags under which no event can be attached, so the library sends ERR after the
    // transfer and judges by the reply.
    dev().flags = 0x108;
    struct Case {
        std::string reply;
        ZkStatus expected;
    };
    // 65541 is 65536 + 5, so its low 16 bits are 5 and it counts as an error like a plain 5. A
    // negative number is returned as it is, and a reply without a number ends as a time-out.
    const Case cases[] = {
        {"0 0\r", ZK_OK}, {"5 0\r", ZK_ERR_TRANSFER}, {"65541 0\r", ZK_ERR_TRANSFER},  // judged by its low 16 bits
        {"-3 0\r", -3},   {"OK\r", ZK_ERR_TIMEOUT},
    };
    std::vector<uint8_t> buffer(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        dev().replies[";ERR;"] = c.reply;
        dev().requests.clear();
        EXPECT_EQ(ZkToHost(hand, buffer.data(), 16, 0, 0), c.expected);
        EXPECT_THAT(dev().sent(), ElementsAre("TOHOST,$0,$10,0;", ";ERR;"));
        // The area is released once whatever the reply says, so a failed transfer does not block
        // the next round.
        EXPECT_EQ(dev().count(CTL_UNSET_AREA), 1u);
        EXPECT_FALSE(dev().areas[0]);
    }
}

TEST_F(TransferTest, BlockTransfersAskTheFlagsOnceAnOpenAndKeepTheirEvent) {
    std::vector<uint8_t> buffer(64);
    const size_t handles = nt::ObOpenHandleCount();
    ASSERT_EQ(ZkToHost(hand, buffer.data(), 64, 0, 0), ZK_OK);
    EXPECT_EQ(dev().count(CTL_TRANSFER_FLAGS), 1u);
    // The handle value is kept to prove below that the second transfer attaches the very same
    // event.
    const uint64_t event = Copy(Sent<ZkEventDesc64>(dev(), CTL_SET_AREA_EVENT).event);
    EXPECT_EQ(nt::ObOpenHandleCount(), handles + 1);  // kept for the next call

    // The next call asks no flags and makes no event; the release detaches it in the driver.
    dev().requests.clear();
    ASSERT_EQ(ZkToZelk(hand, buffer.data(), 64, 0, 0), ZK_OK);
    // No flags query appears, and only one string is sent: the event reports the end, so no ERR is
    // needed.
    EXPECT_THAT(dev().codes(),
                ElementsAre(CTL_SET_AREA, CTL_SET_AREA_EVENT, CTL_OUTPUT_SPACE, CTL_SEND_STRING, CTL_UNSET_AREA));
    EXPECT_EQ(Copy(Sent<ZkEventDesc64>(dev(), CTL_SET_AREA_EVENT).event), event);
    EXPECT_EQ(nt::ObOpenHandleCount(), handles + 1);
    EXPECT_FALSE(dev().areas[0]);
    EXPECT_EQ(ZkWaitTransferEvent(hand, 0, 0), 1);

    // An event the caller attached before is dropped as before, not kept: another area may
    // still hold it in the driver.
    std::vector<uint8_t> other(64);
    ASSERT_EQ(ZkSetTransArea(hand, 1, other.data(), 64, 0), ZK_OK);
    ASSERT_EQ(ZkSetTransferEvent(hand, 1, 1, 1, 0, 64), 1);
    // One handle for the spare event of the block transfers and one for the event the caller has
    // just attached.
    EXPECT_EQ(nt::ObOpenHandleCount(), handles + 2);
    ASSERT_EQ(ZkToHost(hand, buffer.data(), 64, 0, 0), ZK_OK);
    // Only the caller's event was closed, which leaves the spare one.
    EXPECT_EQ(nt::ObOpenHandleCount(), handles + 1);
    EXPECT_FALSE(dev().areas[0]);
    EXPECT_EQ(ZkUnSetTransfer(hand, 1), ZK_OK);

    // A new open asks again, and the spare event goes with the close.
    ZkCloseZelk(hand);
    // From one above the baseline to one below: the spare event and the device's handle are both
    // closed.
    EXPECT_EQ(nt::ObOpenHandleCount(), handles - 1);
    // Changed while the hand is closed, so a flags answer kept from the earlier open would show up
    // as a missing ERR below.
    dev().flags = 0x108;
    ASSERT_EQ(ZkOpenZelk(1), hand);
    dev().requests.clear();
    dev().replies[";ERR;"] = "0 0\r";
    EXPECT_EQ(ZkToHost(hand, buffer.data(), 64, 0, 0), ZK_OK);
    EXPECT_EQ(dev().count(CTL_TRANSFER_FLAGS), 1u);
    EXPECT_THAT(dev().sent(), ElementsAre("TOHOST,$0,$40,0;", ";ERR;"));
}

TEST_F(TransferTest, ABlockTransferNeedsAreaZeroFree) {
    std::vector<uint8_t> held(8), buffer(8);
    ASSERT_EQ(ZkSetTransArea(hand, 0, held.data(), 8, 0), ZK_OK);
    dev().requests.clear();
    // Block transfers work through area 0. If the caller holds it, they are refused before any
    // request goes out, and the caller's buffer stays in place.
    EXPECT_EQ(ZkToZelk(hand, buffer.data(), 8, 0, 0), ZK_ERR_AREA_SET);
    EXPECT_TRUE(dev().requests.empty());
    EXPECT_EQ(dev().areas[0]->buffer, held.data());
}

TEST_F(TransferTest, ATransferThatOutlastsTheWaitIsEndedBeforeTheBufferGoesBack) {
    zclock::Clock::instance().setScale(50);
    dev().transferMillis = 60'000;
    {
        const size_t handles = nt::ObOpenHandleCount();
        // The fill value makes any byte written by the unfinished transfer visible.
        std::vector<uint8_t> buffer(256, 0xEE);
        EXPECT_EQ(ZkToHost(hand, buffer.data(), 256, 0, 0), ZK_ERR_TRANSFER);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), 256);
        // Its event may still be set late: it is closed, not kept for the next call.
        EXPECT_EQ(nt::ObOpenHandleCount(), handles);
        // The reset came before the release, so the driver gave the area up.
        const std::vector<uint32_t> codes = dev().codes();
        // The search for the release starts at the reset, so a release sent before it would not
        // count.
        const auto reset = std::find(codes.begin(), codes.end(), CTL_RESET);
        ASSERT_NE(reset, codes.end());
        EXPECT_NE(std::find(reset, codes.end(), CTL_UNSET_AREA), codes.end());
        EXPECT_FALSE(dev().areas[0]);
        EXPECT_FALSE(dev().running);
    }
    // Long after the buffer went, nothing was written through the area.
    zclock::Clock::instance().advance(120'000'000);
    // The hand is used once more after the clock has jumped, and only then is the count of
    // finished transfers read.
    EXPECT_EQ(ZkLineCount(hand), 0);
    EXPECT_EQ(dev().transfersDone, 0u);
    std::vector<uint8_t> again(8);
    // The library's table must be free as well, not only the driver's.
    EXPECT_EQ(ZkSetTransArea(hand, 0, again.data(), 8, 0), ZK_OK);
}

TEST_F(TransferTest, TransferStateAndDescription) {
    std::vector<uint8_t> buffer(512);
    // Keeps the transfer unfinished, so that its state and description can be read while it runs.
    dev().transferMillis = 60'000;
    ASSERT_EQ(ZkSetTransArea(hand, 0, buffer.data(), 512, 0), ZK_OK);
    EXPECT_EQ(ZkGetTransferState(hand), 0);
    ASSERT_EQ(ZkSendString(hand, "TOHOST,$0,$200,0;"), ZK_OK);
    EXPECT_EQ(ZkGetTransferState(hand), 1);

    ZkTransferDesc64 desc{};
    EXPECT_EQ(ZkGetTransfer(hand, &desc), ZK_OK);
    EXPECT_EQ(Copy(desc.size), 512u);
    EXPECT_EQ(Copy(desc.address), reinterpret_cast<uintptr_t>(buffer.data()));
    EXPECT_EQ(Copy(desc.capacity), ZK_TRANSFER_ENTRIES);
    EXPECT_EQ(Copy(desc.entries), 1);
    EXPECT_EQ(dev().requests.back().code, CTL_GET_TRANSFER);

    // A reply one byte short of the full description is refused as a driver error.
    dev().answers[CTL_GET_TRANSFER] = Bytes(sizeof desc - 1);
    EXPECT_EQ(ZkGetTransfer(hand, &desc), ZK_ERR_DRIVER_IO);
    EXPECT_EQ(ZkResetZelk(hand), ZK_OK);
    EXPECT_EQ(ZkGetTransferState(hand), 0);
    EXPECT_EQ(ZkGetTransferState(8), ZK_ERR_BAD_HANDLE);
    ZkCloseZelk(hand);
    EXPECT_EQ(ZkGetTransfer(hand, &desc), ZK_ERR_BAD_HANDLE);
}

// ---- Circular areas -------------------------------------------------------------------------

TEST_F(TransferTest, CircularAreas) {
    std::vector<uint8_t> buffer(4096);
    // An arbitrary start value: it must still be there after a failed call, which shows that the
    // output is written only on success.
    uint32_t offset = 77;
    // A circular area with 0 as the third argument is refused with the bad-area answer before the
    // driver is asked, although area 2 itself is valid.
    EXPECT_EQ(ZkSetCircular(hand, 2, 0, buffer.data(), 4096), ZK_ERR_BAD_AREA);
    EXPECT_TRUE(dev().requests.empty());
    EXPECT_EQ(ZkSetCircular(hand, 8, 1, buffer.data(), 4096), ZK_ERR_BAD_AREA);
    EXPECT_EQ(ZkGetCircBlk(hand, 8, &offset), ZK_ERR_BAD_AREA);
    EXPECT_EQ(ZkFreeCircBlk(hand, 8, 0, 0, &offset), ZK_ERR_BAD_AREA);

    // A plain area is not circular.
    ASSERT_EQ(ZkSetTransArea(hand, 1, buffer.data(), 100, 0), ZK_OK);
    EXPECT_EQ(ZkGetCircBlk(hand, 1, &offset), ZK_ERR_AREA_NOT_SET);
    EXPECT_EQ(offset, 77u);

    ASSERT_EQ(ZkSetCircular(hand, 2, 1, buffer.data(), 4096), ZK_OK);
    const auto area = Sent<ZkAreaDesc64>(dev(), CTL_SET_CIRCULAR);
    EXPECT_EQ(area.area, 2);
    EXPECT_EQ(area.circular, 1);
    EXPECT_EQ(ZkSetCircular(hand, 2, 1, buffer.data(), 4096), ZK_ERR_AREA_SET);

    // A return of 0 means that no data is waiting; it is not an error.
    EXPECT_EQ(ZkGetCircBlk(hand, 2, &offset), 0);
    dev().circOffset = 100;
    dev().circSize = 1900;
    // Freeing a block also fetches the next one: its size is the return value and its place goes
    // to the offset. Here 100 bytes at 0 are freed, and 1900 bytes at 100 come next.
    EXPECT_EQ(ZkFreeCircBlk(hand, 2, 0, 100, &offset), 1900);
    EXPECT_EQ(offset, 100u);
    const auto freed = Sent<ZkCircBlockRequest>(dev(), CTL_FREE_CIRCULAR_BLOCK);
    EXPECT_EQ(freed.area, 2);
    EXPECT_EQ(freed.offset, 0u);
    EXPECT_EQ(freed.size, 100u);

    // The driver decides whether the freed block matches, and its status reaches the caller
    // unchanged.
    dev().answers[CTL_FREE_CIRCULAR_BLOCK] = Status(ZK_ERR_CIRC_MISMATCH);
    EXPECT_EQ(ZkFreeCircBlk(hand, 2, 5, 1, &offset), ZK_ERR_CIRC_MISMATCH);
    dev().answers[CTL_GET_CIRCULAR_BLOCK] = Bytes(23);
    EXPECT_EQ(ZkGetCircBlk(hand, 2, &offset), ZK_ERR_DRIVER_IO);
    // Circular areas are released by the same call as plain ones.
    EXPECT_EQ(ZkUnSetTransfer(hand, 2), ZK_OK);
    ZkCloseZelk(hand);
    EXPECT_EQ(ZkGetCircBlk(hand, 2, &offset), ZK_ERR_BAD_HANDLE);
    EXPECT_EQ(ZkSetCircular(hand, 2, 1, buffer.data(), 4096), ZK_ERR_BAD_HANDLE);
}

}  // namespace
}  // namespace libtest
