// Transfer areas, their events and the description of the last transfer, in both caller widths.
#include "test_transport.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zdrvtest {
namespace {

using namespace nt;
using namespace zdrv;

// A user event as the library makes one: the handle holds the only reference.
struct UserEvent {
    UserEvent() {
        object = static_cast<KEVENT*>(ObCreateObject(ExEventObjectType, sizeof(KEVENT)));
        // Starts unsignalled, so a true result from Take means that the event was set since.
        KeInitializeEvent(object, SynchronizationEvent, false);
        EXPECT_EQ(ObInsertObject(object, EVENT_ALL_ACCESS, &handle), STATUS_SUCCESS);
        // Creation gave the first reference and the handle added a second. Dropping the first ties
        // the object's life to the handle, so `object` is a borrowed pointer, good only while the
        // handle or a reference of the driver keeps the event alive.
        ObDereferenceObject(object);
    }
    ~UserEvent() { Close(); }
    // Clearing the handle makes a second call harmless: a test may close the handle early and the
    // destructor then does nothing.
    void Close() {
        if (handle) ObCloseHandle(handle, UserMode);
        handle = nullptr;
    }
    uint64_t value() const { return reinterpret_cast<uintptr_t>(handle); }
    // Reads and resets, as a wait that does not block would.
    bool Take() { return KeResetEvent(object) != 0; }

    KEVENT* object = nullptr;
    HANDLE handle = nullptr;
};

// A type 8 (to host) or 9 (to device) header, numbers in their shortest form.
std::vector<uint8_t> Header(bool toHost, uint8_t area, uint32_t offset, uint32_t length) {
    // The low four bits carry the type and the bits from 4 up the area: area 3 to host gives 0x38,
    // to device 0x39.
    std::vector<uint8_t> h{static_cast<uint8_t>((toHost ? 8 : 9) | area << 4)};
    for (uint32_t v : {offset, length}) {
        if (v < 0x80) {
            h.push_back(static_cast<uint8_t>(v));
        } else if (v < 0x4000) {
            // Top bits 10 mark two bytes with 14 bits of value, high part first: 0x100 becomes
            // 0x81 0x00.
            h.insert(h.end(), {static_cast<uint8_t>(0x80 | v >> 8), static_cast<uint8_t>(v)});
        } else {
            // Top bits 11 mark three bytes with 22 bits of value: 0x10000 becomes 0xC1 0x00 0x00.
            // A value of 0x400000 or more would spill into the marker bits or be cut off, so
            // callers must stay below it.
            h.insert(h.end(),
                     {static_cast<uint8_t>(0xC0 | v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        }
    }
    return h;
}

using AreaTest = DriverTest;

TEST_P(AreaTest, SetAndUnsetStatuses) {
    // One byte more than the largest accepted length of 0x100000, so the refused length is backed
    // by real memory and its status comes from the length, not from a failed lock.
    std::vector<uint8_t> a(0x100001), b(64);
    EXPECT_EQ(SetArea(8, a.data(), 16), ZK_ERR_BAD_AREA);
    EXPECT_EQ(SetArea(0, a.data(), 0x100001), ZK_ERR_BAD_AREA);
    EXPECT_EQ(SetArea(0, a.data(), 0x100000), ZK_OK);
    EXPECT_EQ(UnsetArea(0), ZK_OK);
    EXPECT_EQ(UnsetArea(0), ZK_ERR_AREA_NOT_SET);
    EXPECT_EQ(UnsetArea(8), ZK_ERR_BAD_AREA);
    // Setting a set area that no transfer uses replaces it.
    EXPECT_EQ(SetArea(2, a.data(), 128), ZK_OK);
    EXPECT_EQ(SetArea(2, b.data(), 64), ZK_OK);
    EXPECT_EQ(ext()->areas[2].systemAddress, b.data());
    // Two sets but one lock: the first buffer was unlocked when the second took its place.
    EXPECT_EQ(MdlsLocked(), 1u);
    // A zero circular flag leaves the area unset.
    EXPECT_EQ(SetArea(2, b.data(), 64, CTL_SET_CIRCULAR, 0), ZK_ERR_BAD_AREA);
    // The refused call had already given up the 64-byte area set before it, so there is nothing
    // left to unset and no lock remains.
    EXPECT_EQ(UnsetArea(2), ZK_ERR_AREA_NOT_SET);
    EXPECT_EQ(MdlsLocked(), 0u);
}

TEST_P(AreaTest, MemoryThatCannotBeLockedIsRefused) {
    // The page is mapped but read-only, which is not enough for an area that a transfer to the
    // host would write.
    void* page = mmap(nullptr, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EQ(SetArea(1, page, PAGE_SIZE), ZK_ERR_LOCK);
    munmap(page, PAGE_SIZE);
    // The same address, now unmapped, gives the same status: the caller can't tell a protected
    // page from a missing one.
    EXPECT_EQ(SetArea(1, page, PAGE_SIZE), ZK_ERR_LOCK);
    // Neither failed attempt may leave a memory descriptor behind, nor a half-set area, which the
    // unset below would find.
    EXPECT_EQ(MdlsOutstanding(), 0u);
    EXPECT_EQ(UnsetArea(1), ZK_ERR_AREA_NOT_SET);
}

TEST_P(AreaTest, AreaOfARunningTransferStays) {
    std::vector<uint8_t> a(4096), b(4096);
    ASSERT_EQ(SetArea(3, a.data(), a.size()), ZK_OK);
    // The transfer stays running until FinishTransfer is called, so the calls in between meet an
    // area in use.
    device().SendRequest(Header(true, 3, 0, 64));
    ASSERT_EQ(device().started().size(), 1u);
    EXPECT_EQ(Control(CTL_TRANSFER_ACTIVE).i16(2), 1);
    // Replacing the area, making it circular and unsetting it would each unlock memory that the
    // transfer still writes to, so all three are refused and the old buffer stays in place.
    EXPECT_EQ(SetArea(3, b.data(), b.size()), ZK_ERR_UNLOCK);
    EXPECT_EQ(SetArea(3, b.data(), b.size(), CTL_SET_CIRCULAR, 1), ZK_ERR_UNLOCK);
    EXPECT_EQ(UnsetArea(3), ZK_ERR_UNLOCK);
    EXPECT_EQ(ext()->areas[3].systemAddress, a.data());
    device().FinishTransfer();
    // The simulated device fills a block with 0xA5 by default. Byte 63 is the last of the 64, so
    // the block arrived whole in the first buffer.
    EXPECT_EQ(a[63], 0xA5);
    EXPECT_EQ(Control(CTL_TRANSFER_ACTIVE).i16(2), 0);
    EXPECT_EQ(UnsetArea(3), ZK_OK);
}

TEST_P(AreaTest, EventStatuses) {
    UserEvent e;
    std::vector<uint8_t> a(256);
    // The index is valid but has no area yet, which is told apart from index 8, just past the last
    // area.
    EXPECT_EQ(SetEvent(1, e.value(), true, 0, 10), ZK_ERR_AREA_NOT_SET);
    EXPECT_EQ(SetEvent(8, e.value(), true, 0, 10), ZK_ERR_BAD_AREA);
    ASSERT_EQ(SetArea(1, a.data(), a.size()), ZK_OK);
    EXPECT_EQ(SetEvent(1, 0x7FF0, true, 0, 10), ZK_ERR_LOCK);  // no such handle
    EXPECT_EQ(SetEvent(1, e.value(), true, 0, 10), ZK_OK);
    EXPECT_EQ(ext()->areas[1].event, e.object);
    // A zero handle detaches the event and counts as success.
    EXPECT_EQ(SetEvent(1, 0, true, 0, 0), ZK_OK);
    EXPECT_EQ(ext()->areas[1].event, nullptr);
    // Out is checked before the event is attached.
    ZkEventDesc64 d{};
    // The wide descriptor packs the direction into the area number as a flag bit; the 32-bit form
    // has a byte of its own for it.
    d.area = 1 | ZK_EVENT_TO_HOST_BIT;
    d.event = e.value();
    std::vector<uint8_t> in(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + sizeof d);
    // First the full descriptor with an output buffer of 23 bytes, then a descriptor one byte
    // short. Both are turned down by the request's own status, not by a ZK code in a reply.
    EXPECT_EQ(Control(CTL_SET_AREA_EVENT, in, 23).status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Control(CTL_SET_AREA_EVENT, std::vector<uint8_t>(in.begin(), in.end() - 1)).status,
              STATUS_BUFFER_TOO_SMALL);
    // The detach above left this pointer null, so null here proves that neither refused call
    // attached the event.
    EXPECT_EQ(ext()->areas[1].event, nullptr);
}

TEST_P(AreaTest, EventWindowOfAPlainArea) {
    struct Case {
        bool toHost;
        uint32_t offset, length;
        bool set;
    };
    // The window set below is bytes 100 to 199, to host. One shared byte is enough: 0+101 reaches
    // byte 100 and sets the event, while 0+100 ends at 99 and 200+50 starts behind the window. The
    // last case covers the whole window but runs in the other direction.
    const Case cases[] = {
        {true, 0, 100, false},  {true, 0, 101, true},  {true, 199, 1, true},
        {true, 200, 50, false}, {true, 150, 10, true}, {false, 0, 300, false},
    };
    UserEvent e;
    std::vector<uint8_t> a(512);
    ASSERT_EQ(SetArea(4, a.data(), a.size()), ZK_OK);
    ASSERT_EQ(SetEvent(4, e.value(), true, 100, 100), ZK_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.toHost ? "to host " : "to device ") << c.offset << "+" << c.length);
        device().SendRequest(Header(c.toHost, 4, c.offset, c.length));
        device().FinishTransfer();
        // Take also resets the event, so a set in one case can't be mistaken for a set in the
        // next.
        EXPECT_EQ(e.Take(), c.set);
    }
}

TEST_P(AreaTest, EventLivesWhileTheDriverHoldsIt) {
    // Counted before the event exists, so that the counts below show its creation and its end.
    size_t before = ObLiveObjectCount();
    std::vector<uint8_t> a(64);
    {
        UserEvent e;
        ASSERT_EQ(SetArea(0, a.data(), a.size()), ZK_OK);
        ASSERT_EQ(SetEvent(0, e.value(), false, 0, 64), ZK_OK);
        // The user's handle goes while the area still has the event. One object more than before
        // shows that the driver took a reference of its own when the event was attached.
        e.Close();
        EXPECT_EQ(ObLiveObjectCount(), before + 1);
        device().SendRequest(Header(false, 0, 0, 64));
        device().FinishTransfer();
        // Reading through `e.object` is valid here because of the driver's reference. The transfer
        // ran to the device, the direction chosen in SetEvent.
        EXPECT_EQ(KeReadStateEvent(e.object), 1);
    }
    // Unsetting the area drops the driver's reference, by now the last one, and the object goes
    // with it.
    EXPECT_EQ(UnsetArea(0), ZK_OK);
    EXPECT_EQ(ObLiveObjectCount(), before);
}

TEST_P(AreaTest, DescriptorSizesOfBothWidths) {
    // Memory whose address fits in 32 bits, as the narrow descriptor has no room for more.
    LowBuffer low(4096);
    std::vector<uint8_t> a(64);
    ZkAreaDesc64 wide{0, reinterpret_cast<uintptr_t>(a.data()), 64, 0};
    std::vector<uint8_t> in(reinterpret_cast<uint8_t*>(&wide), reinterpret_cast<uint8_t*>(&wide) + sizeof wide);
    // Input of 15 bytes is too short for the wide form, and 23 bytes of output are too few for the
    // reply even when the input is complete.
    EXPECT_EQ(Control(CTL_SET_AREA, std::vector<uint8_t>(in.begin(), in.begin() + 15)).status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Control(CTL_SET_AREA, in, 23).status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Control(CTL_SET_AREA, in).zk(), ZK_OK);

    // From here the requests come from a 32-bit caller, and the driver has to read the same
    // control code with the narrow layout.
    Reopen(true);
    EXPECT_EQ(ext()->areas[0].inUse, 0);  // open released it
    // The cast drops the upper half of the address, which loses nothing for a LowBuffer but would
    // ruin an ordinary heap address in a 64-bit process.
    ZkAreaDesc32 narrow{5, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(low.data())), 4096, 0};
    in.assign(reinterpret_cast<uint8_t*>(&narrow), reinterpret_cast<uint8_t*>(&narrow) + sizeof narrow);
    EXPECT_EQ(Control(CTL_SET_AREA, std::vector<uint8_t>(in.begin(), in.begin() + 11)).status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Control(CTL_SET_AREA, in).zk(), ZK_OK);
    // The narrow fields must arrive whole in the driver's record; read with the wide layout,
    // address and length would be mixed up.
    EXPECT_EQ(ext()->areas[5].userAddress, reinterpret_cast<uintptr_t>(low.data()));
    EXPECT_EQ(ext()->areas[5].length, 4096u);

    // The 32-bit event form: area as i32, handle as u32, direction byte at 8.
    UserEvent e;
    EXPECT_EQ(SetEvent(5, e.value(), true, 0, 16), ZK_OK);
    EXPECT_EQ(ext()->areas[5].eventToHost, 1);
    device().SendRequest(Header(true, 5, 0, 16));
    device().FinishTransfer();
    EXPECT_TRUE(e.Take());
    // Byte 15 is the last of the 16 moved, so the address taken from the 32-bit descriptor leads
    // to the right memory.
    EXPECT_EQ(low.data()[15], 0xA5);
}

TEST_P(AreaTest, CircularAreaInBothWidths) {
    for (bool caller32 : {false, true}) {
        SCOPED_TRACE(caller32 ? "32-bit caller" : "64-bit caller");
        // Reopening releases the areas of the previous round, so both widths start from an empty
        // driver.
        Reopen(caller32);
        LowBuffer low(1000);
        UserEvent e;
        ASSERT_EQ(SetArea(2, low.data(), 1000, CTL_SET_CIRCULAR, 1), ZK_OK);
        EXPECT_EQ(ext()->areas[2].circularToHost, 1);
        // For a circular area the size is compared with the data that waits, not with a place in
        // the area: 100 waiting bytes are enough here.
        ASSERT_EQ(SetEvent(2, e.value(), true, 0, 100), ZK_OK);
        // The device names offset 500, but an empty circular area places the block at 0, as the
        // reply below shows: status 0, offset 0, 100 bytes.
        device().SendRequest(Header(true, 2, 500, 100));
        device().FinishTransfer();
        EXPECT_TRUE(e.Take());
        EXPECT_EQ(CircBlock(CTL_GET_CIRCULAR_BLOCK, 2), (std::vector<uint32_t>{0, 0, 100}));
        // Releasing the whole block leaves nothing waiting, so the reply has offset and size zero.
        EXPECT_EQ(CircBlock(CTL_FREE_CIRCULAR_BLOCK, 2, 0, 100), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(UnsetArea(2), ZK_OK);
    }
}

// The whole reply is the description and zeros: nothing of the buffer's earlier content.
template <class Desc>
void ExpectDescription(const Result& r, uint64_t user, uint32_t length, uint32_t offset, bool usb) {
    // These two checks leave the function when they fail, so the comparison at the end runs on a
    // full-sized reply only.
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    ASSERT_EQ(r.bytes, sizeof(Desc));
    Desc expected;
    // Cleared with memset so that unused entries and any padding are zero too; the comparison at
    // the end looks at raw bytes.
    std::memset(&expected, 0, sizeof expected);
    using Address = decltype(expected.address);
    // The size is that of the area, for instance 4096, and not the 200 bytes of the transfer.
    expected.size = length;
    expected.address = static_cast<Address>(user);
    expected.capacity = ZK_TRANSFER_ENTRIES;
    if (usb) {
        expected.entries = 1;  // the card moved the block by port I/O: no entries
        expected.entry[0].address = static_cast<Address>(user + offset);
        expected.entry[0].count = length;
    }
    EXPECT_EQ(std::memcmp(r.out.data(), &expected, sizeof expected), 0);
}

TEST_P(AreaTest, TransferDescriptionInTheCallersWidth) {
    std::vector<uint8_t> a(4096);
    ASSERT_EQ(SetArea(6, a.data(), a.size()), ZK_OK);
    device().SendRequest(Header(true, 6, 16, 200));
    device().FinishTransfer();
    // A 64-bit caller who offers room for the narrow description gets an error, not a cut or
    // narrow reply.
    EXPECT_EQ(Control(CTL_GET_TRANSFER, {}, sizeof(ZkTransferDesc32)).status, STATUS_BUFFER_TOO_SMALL);
    ExpectDescription<ZkTransferDesc64>(Control(CTL_GET_TRANSFER, {}, sizeof(ZkTransferDesc64)),
                                        reinterpret_cast<uintptr_t>(a.data()), 4096, 16, usb());

    LowBuffer low(8192);
    // Opening again releases area 6, so it has to be set anew, this time in memory that a 32-bit
    // caller can address.
    Reopen(true);
    ASSERT_EQ(SetArea(6, low.data(), 8192), ZK_OK);
    device().SendRequest(Header(true, 6, 32, 100));
    device().FinishTransfer();
    ExpectDescription<ZkTransferDesc32>(Control(CTL_GET_TRANSFER, {}, sizeof(ZkTransferDesc32)),
                                        reinterpret_cast<uintptr_t>(low.data()), 8192, 32, usb());
    EXPECT_EQ(Control(CTL_GET_TRANSFER, {}, sizeof(ZkTransferDesc32) - 1).status, STATUS_BUFFER_TOO_SMALL);
}

// The USB driver reports one entry; the card one per chunk it moved.
using CardAreaTest = DriverTest;

TEST_P(CardAreaTest, ChunksTileTheArea) {
    struct Case {
        std::vector<uint32_t> chunks;
        std::vector<std::pair<uint32_t, uint32_t>> entries;  // {offset from the area start, count}
    };
    // The transfer is 200 bytes at offset 16 of a 1000-byte area. The first entry is stretched
    // back to the area's start and the last one on to its end: chunks 100, 60 and 40 give 16 + 100
    // = 116 bytes at 0, 60 at 116, and 1000 - 176 = 824 at 176. A single chunk therefore covers
    // the whole area.
    const Case cases[] = {
        {{200}, {{0, 1000}}},
        {{100, 60, 40}, {{0, 116}, {116, 60}, {176, 824}}},
        {{3, 197}, {{0, 19}, {19, 981}}},
    };
    std::vector<uint8_t> a(1000);
    ASSERT_EQ(SetArea(0, a.data(), a.size()), ZK_OK);
    auto user = reinterpret_cast<uintptr_t>(a.data());
    for (const Case& c : cases) {
        device().SendRequest(Header(true, 0, 16, 200));
        KIRQL old;
        // Chunks are recorded with the device lock held and before FinishTransfer, while the
        // transfer is still the running one.
        KeAcquireSpinLock(DeviceLock(ext()), &old);
        for (uint32_t size : c.chunks) RecordChunk(ext(), size);
        KeReleaseSpinLock(DeviceLock(ext()), old);
        device().FinishTransfer();
        Result r = Control(CTL_GET_TRANSFER, {}, sizeof(ZkTransferDesc64));
        ZkTransferDesc64 d;
        std::memcpy(&d, r.out.data(), sizeof d);
        // Stops the test on a wrong count, since the loop below indexes the reply by the expected
        // number of entries.
        ASSERT_EQ(d.entries, c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(uint64_t{d.entry[i].address}, user + c.entries[i].first) << i;
            EXPECT_EQ(uint32_t{d.entry[i].count}, c.entries[i].second) << i;
        }
    }
    // More chunks than the record holds make the description invalid.
    device().SendRequest(Header(true, 0, 0, 1000));
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext()), &old);
    // The 257 chunks add up to just 257 of the 1000 bytes, so it is their number that spoils the
    // description and not their total size.
    for (int i = 0; i < 257; ++i) RecordChunk(ext(), 1);
    KeReleaseSpinLock(DeviceLock(ext()), old);
    device().FinishTransfer();
    EXPECT_EQ(Control(CTL_GET_TRANSFER, {}, sizeof(ZkTransferDesc64)).status, STATUS_INVALID_PARAMETER);
}

TEST_P(AreaTest, RepliesOfAreaCodesCarryNoStaleBytes) {
    std::vector<uint8_t> a(64);
    ZkAreaDesc64 d{0, reinterpret_cast<uintptr_t>(a.data()), 64, 0};
    std::vector<uint8_t> in(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + sizeof d);
    // The same descriptor sets the area, then replaces it, then is turned down as circular because
    // its flag is zero. Success and refusal must both clear the reply.
    for (uint32_t code : {CTL_SET_AREA, CTL_SET_AREA, CTL_SET_CIRCULAR}) {
        Result r = Control(code, in);
        ASSERT_EQ(r.bytes, 24u);
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), kSystemBufferPoison), 0);
        // Of the 24 bytes the first two hold the status; the other 22 must be zero.
        EXPECT_EQ(std::count(r.out.begin() + 2, r.out.end(), 0), 22);
    }
}

TEST_P(AreaTest, CloseReleasesEverything) {
    UserEvent e;
    std::vector<uint8_t> a(4096), b(4096);
    ASSERT_EQ(SetArea(0, a.data(), a.size()), ZK_OK);
    ASSERT_EQ(SetArea(7, b.data(), b.size(), CTL_SET_CIRCULAR, 1), ZK_OK);
    ASSERT_EQ(SetEvent(0, e.value(), true, 0, 1), ZK_OK);
    device().SendRequest(Header(true, 0, 0, 64));  // left running
    int resets = device().resets;
    IoCloseFile(m_file);
    // The file is closed already, so the fixture must not keep the pointer.
    m_file = nullptr;
    // Close gives back the memory of both areas, that of the running transfer included. The one
    // extra reset below fits a transfer that was cut off, not finished.
    EXPECT_EQ(MdlsOutstanding(), 0u);
    EXPECT_EQ(ext()->dwDMAFlag, kModeCharacter);
    EXPECT_EQ(device().resets, resets + 1);
    EXPECT_EQ(ext()->open, 0);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, AreaTest, ::testing::Values(kUsb, kCard), VariantName);
INSTANTIATE_TEST_SUITE_P(CardDriver, CardAreaTest, ::testing::Values(kCard), VariantName);

}  // namespace
}  // namespace zdrvtest
