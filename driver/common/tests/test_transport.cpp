/*
 * Runs the drivers' shared request service on a simulated machine with one USB and one ISA device,
 * using a transport that counts and records calls instead of driving hardware. DriverTest::SetUp
 * registers the driver and boots the machine, AddDevice and Pnp build a TestExt for each device,
 * and Control sends requests through the opened file. Tests act as the device through
 * DeliverCharacters, DeliverPacket, SendRequest and FinishTransfer, which change rings and
 * transfers under the device lock and ask for a channel after releasing it. TearDown closes the
 * file, shuts the kernel down and checks that nothing is still held.
 */
#include "test_transport.h"

#include "driver/card/card.h"
#include "driver/usb/zelkusb.h"
#include "machine/boot/machine_boot.h"
#include "platform/clock/clock.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zdrvtest {

using namespace nt;
using namespace zdrv;

namespace {

// This is the device extension itself, so it lives exactly as long as the device object. The
// transport is a separate allocation, made in AddDevice and deleted when the device is removed.
struct TestExt {
    ZkDeviceExt common;  // first, so the service finds its record
    DEVICE_OBJECT* lower;
    DEVICE_OBJECT* pdo;
    TestTransport* transport;
};

// Guards the table, not the records it points to; those stay valid until their device is removed.
std::mutex g_devicesMutex;
// Indexed by device number; a slot is null before its device is added and again after removal.
TestExt* g_devices[9];

TestExt* Test(DEVICE_OBJECT* device) { return static_cast<TestExt*>(device->DeviceExtension); }

// Returns the status from its argument, because the IRP may no longer be touched once
// IoCompleteRequest has been called.
NTSTATUS Complete(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

struct ByteCursor {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

// Reads through the same cursor as the loop in DeliverCharacters, so header bytes taken here are
// not stored as characters afterwards.
bool ReadHeaderByte(void* context, uint8_t* byte) {
    auto* c = static_cast<ByteCursor*>(context);
    if (c->at >= c->bytes->size()) return false;  // the header byte never came
    *byte = (*c->bytes)[c->at++];
    return true;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion here, so Pnp still owns the IRP
// when it wakes and can complete it itself.
NTSTATUS SignalOnCompletion(DEVICE_OBJECT*, IRP*, void* context) {
    KeSetEvent(static_cast<KEVENT*>(context), 0, false);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Gives this driver's stack location to the device below, so no completion routine can be set on
// this path and the IRP must not be used afterwards.
NTSTATUS PassDown(TestExt* t, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(t->lower, irp);
}

// Start is finished here after the lower device has handled it, and a refused query is completed
// at once. Other requests are marked successful and passed down.
NTSTATUS Pnp(DEVICE_OBJECT* device, IRP* irp) {
    TestExt* t = Test(device);
    ZkDeviceExt* ext = &t->common;
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The event is on this stack frame, so the function must not return before the completion
        // routine has signalled it; hence the wait whenever the lower device answers
        // STATUS_PENDING.
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, false);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, SignalOnCompletion, &done, true, true, true);
        if (IoCallDriver(t->lower, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
        NTSTATUS status = irp->IoStatus.Status;
        // These values describe a working device: type index 7 is reported as wire type 11, and
        // state 11 is what the state check returns. Only started depends on the lower device's
        // result.
        ext->typeIndex = 7;
        ext->deviceState = 11;
        ext->started = NT_SUCCESS(status);
        return Complete(irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
        // An open device refuses to stop or be removed, and the lower device never sees the query.
        if (ext->open) return Complete(irp, STATUS_UNSUCCESSFUL);
        break;
    case IRP_MN_SURPRISE_REMOVAL: ext->removed = 1; break;
    case IRP_MN_REMOVE_DEVICE: {
        ext->removed = 1;
        ext->started = 0;
        // Areas are released while the record and its transport still exist. An area left set
        // would show up in TearDown as an outstanding MDL or pool block.
        for (uint32_t area = 0; area < ZK_MAX_AREAS; ++area) UnsetTransferArea(ext, area);
        {
            std::lock_guard<std::mutex> lock(g_devicesMutex);
            // The slot is emptied before anything is freed, so a lookup can no longer find a
            // record that is going away.
            g_devices[ext->number] = nullptr;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        NTSTATUS status = PassDown(t, irp);
        // The order matters: t->lower is needed until the IRP has gone down, and t itself lies
        // inside the device object, so the transport is deleted before that object.
        IoDetachDevice(t->lower);
        delete t->transport;
        DeleteDeviceObject(device);
        return status;
    }
    default: break;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(t, irp);
}

NTSTATUS Cleanup(DEVICE_OBJECT*, IRP* irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS Power(DEVICE_OBJECT* device, IRP* irp) {
    // Must come while the IRP's current stack location is still this driver's, so before the skip.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Test(device)->lower, irp);
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    const PhysicalDevice* record = IoGetPhysicalDeviceRecord(pdo);
    // A device without a physical record is treated as a card.
    bool usb = record && record->bus == PhysicalBus::Usb;
    // As the drivers do: USB refuses a bad number and logs what failed, the card takes 1.
    uint32_t number = ReadDeviceNumber(pdo);
    if (!IsDeviceNumber(number)) {
        if (usb) {
            WriteEventLog(driver, kEventBadNumber, number, 0);
            return STATUS_ADAPTER_HARDWARE_ERROR;
        }
        number = 1;
    }
    DEVICE_OBJECT* device = nullptr;
    ZkCreateFailure failure{};
    NTSTATUS status =
        CreateDeviceObject(driver, number, usb ? NonPagedPool : PagedPool,
                           usb ? zusb::kUsbCapabilities : zcard::kCardCapabilities, sizeof(TestExt), &device, &failure);
    if (!NT_SUCCESS(status)) {
        if (usb) WriteEventLog(driver, failure.messageId, failure.dump, 0);
        return status;
    }
    TestExt* t = Test(device);
    t->pdo = pdo;
    // Until Pnp handles the start, a USB device reports itself as not working and of unknown type.
    if (usb) {
        t->common.deviceState = kStateNotWorking;
        t->common.typeIndex = -1;
    }
    t->transport = new TestTransport(&t->common, usb);
    t->common.transport = t->transport;
    t->lower = IoAttachDeviceToDeviceStack(device, pdo);
    // The device cannot be opened while this flag is set, so it is cleared only after the
    // transport and the lower device are in place.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    // Published last, because TransportOf follows the transport pointer without checking it.
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    g_devices[t->common.number] = t;
    return STATUS_SUCCESS;
}

// Create, close and control go to the shared dispatcher under test; cleanup, Plug and Play and
// power are handled here.
NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const std::wstring&) {
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->MajorFunction[IRP_MJ_READ] = DispatchNotSupported;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchNotSupported;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

zsim::MachineDesc TwoDeviceMachine() {
    zsim::MachineDesc machine;
    machine.source = "driver common test machine";
    zsim::DeviceDesc usb;
    usb.number = kUsb.number;
    usb.connection = zsim::Connection::UsbHigh;
    zsim::DeviceDesc card;
    card.number = kCard.number;
    card.connection = zsim::Connection::Isa;
    machine.devices = {usb, card};
    return machine;
}

}  // namespace

// ---- The device's side ------------------------------------------------------------------------

void TestTransport::DeliverCharacters(const std::vector<uint8_t>& bytes) {
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(m_ext), &old);
    RequestState state = RequestState::Done;
    // USB characters are stored as they are, without looking for an escape; a request has to come
    // through DeliverPacket.
    if (usb()) {
        StoreInput(m_ext, bytes.data(), static_cast<uint32_t>(bytes.size()));
    } else {
        ByteCursor cursor{&bytes, 0};
        // An escape can start a block transfer, which ends character mode. The loop then stops,
        // and the bytes left over are not delivered.
        while (cursor.at < bytes.size() && m_ext->dwDMAFlag == kModeCharacter) {
            uint8_t b = bytes[cursor.at++];
            // On the card 0x9B opens a request header; any other byte is a character and is stored
            // singly, so a full ring is noticed at the first one refused.
            if (b != 0x9B) {
                if (StoreInput(m_ext, &b, 1) == 0) break;  // ring full: the card stops taking characters
                continue;
            }
            state = HandleCardEscape(
                m_ext, [&](uint8_t* header) { return ReadHeaderByte(&cursor, header); }, 0x12);
            if (state == RequestState::ChannelWanted) break;
        }
        // Done while the lock is still held, and left out when a channel is about to be requested.
        if (state != RequestState::ChannelWanted) UpdateInterruptEnables();
    }
    Unlock(DeviceLock(m_ext), old, state);
}

// Drops the lock but keeps the raised IRQL, so RequestChannel runs at dispatch level without the
// device lock. Only then is the old level restored.
void TestTransport::Unlock(KSPIN_LOCK* lock, KIRQL old, RequestState state) {
    KeReleaseSpinLockFromDpcLevel(lock);
    if (state == RequestState::ChannelWanted) RequestChannel();
    KeLowerIrql(old);
}

void TestTransport::DeliverPacket(const std::vector<uint8_t>& packet) {
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(m_ext), &old);
    auto count = static_cast<uint32_t>(packet.size());
    RequestState state = RequestState::Done;
    // A packet that is not a request is stored whole as characters.
    if (!HandleUsbPacket(m_ext, packet.data(), count, &state)) StoreInput(m_ext, packet.data(), count);
    Unlock(DeviceLock(m_ext), old, state);
}

// Takes the header without its escape byte and adds the one each driver expects: 0x1B in a single
// packet for USB, 0x9B in the character stream for the card.
void TestTransport::SendRequest(const std::vector<uint8_t>& header) {
    std::vector<uint8_t> bytes(1 + header.size());
    bytes[0] = static_cast<uint8_t>(usb() ? 0x1B : 0x9B);
    std::copy(header.begin(), header.end(), bytes.begin() + 1);
    if (usb())
        DeliverPacket(bytes);
    else
        DeliverCharacters(bytes);
}

// Ends the running block as the hardware would, and does nothing to the transfer if no block is
// active. EndBlockTransfer may answer that a channel is wanted, which Unlock then passes on.
void TestTransport::FinishTransfer(bool completed, uint8_t fill) {
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(m_ext), &old);
    RequestState state = RequestState::Done;
    if (m_ext->dwDMAFlag == kModeBlock) {
        const ZkCurrentTransfer& t = m_ext->transfer;
        // The fill comes before EndBlockTransfer because t refers to the live transfer record. An
        // aborted transfer, or one towards the device, leaves the buffer as it was.
        if (completed && t.toHost) std::memset(t.systemAddress + t.offset, fill, t.length);
        state = EndBlockTransfer(m_ext, completed);
    }
    Unlock(DeviceLock(m_ext), old, state);
}

std::vector<uint8_t> TestTransport::DrainOutput() {
    std::vector<uint8_t> out(kRingSize);
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(m_ext), &old);
    uint32_t n = TakeOutput(m_ext, out.data(), kRingSize);
    // Collects what the first call left, such as text that continues past the ring's end. The
    // limit shrinks by n, so both calls together stay within kRingSize.
    n += TakeOutput(m_ext, out.data() + n, kRingSize - n);
    KeReleaseSpinLock(DeviceLock(m_ext), old);
    out.resize(n);
    return out;
}

// Returns a copy made under the mutex, so a test can examine it while further transfers are being
// recorded.
std::vector<Started> TestTransport::started() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_started;
}

// ---- ZkTransport --------------------------------------------------------------------------------

NTSTATUS TestTransport::StartInputRead() {
    // Counted on USB only; on the card the base class answers, as it does in the pipeline methods
    // below.
    if (!usb()) return ZkTransport::StartInputRead();
    ++inputReads;
    return STATUS_SUCCESS;
}
NTSTATUS TestTransport::StartOutputWrite() {
    if (!usb()) return ZkTransport::StartOutputWrite();
    ++outputWrites;
    return outputWriteStatus;
}
NTSTATUS TestTransport::ClearPipeErrors() { return usb() ? pipeErrorStatus.load() : ZkTransport::ClearPipeErrors(); }
void TestTransport::CancelPipeline(Pipeline which) {
    if (!usb()) return ZkTransport::CancelPipeline(which);
    ++cancels;
}
void TestTransport::UpdateInterruptEnables() {
    if (usb()) return ZkTransport::UpdateInterruptEnables();
    ++interruptUpdates;
}

// Records the transfer, then either ends it on the spot, filling a host-bound block with 0xA5 and
// returning false, or leaves it running for FinishTransfer and returns channelOnStart.
bool TestTransport::StartTransfer() {
    const ZkCurrentTransfer& t = m_ext->transfer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started.push_back({t.area, t.toHost != 0, t.offset, t.length});
    }
    if (finishAtOnce) {
        if (t.toHost) std::memset(t.systemAddress + t.offset, 0xA5, t.length);
        EndBlockTransfer(m_ext, true);
        return false;
    }
    return channelOnStart;
}

void TestTransport::RequestChannel() {
    ++channelRequests;
    // A nonzero owner means someone holds the device lock, so this counter catches channel
    // requests made before the lock was released.
    if (DeviceLock(m_ext)->owner.load() != 0) ++channelRequestsUnderAreaLock;
}

// Ends a running block as not completed. It takes the device lock itself, so callers must not hold
// it.
void TestTransport::ResetInterface() {
    ++resets;
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(m_ext), &old);
    if (m_ext->dwDMAFlag == kModeBlock) EndBlockTransfer(m_ext, false);
    KeReleaseSpinLock(DeviceLock(m_ext), old);
}
void TestTransport::ResetIfNeeded(bool) { ++resetsIfNeeded; }
void TestTransport::ResetOnRequest() {
    if (usb())
        ResetIfNeeded(true);
    else
        ResetWithRings();
}
void TestTransport::ResetWithRings() {
    if (usb())
        ResetInterface();
    else
        ResetClearingRings(m_ext);
}
// On the card the interface is reset first, which needs the lock free; then character mode and the
// interrupt enables are set together under the lock. Input starts again last, on both drivers.
void TestTransport::ResumeAfterDroppedHold() {
    if (!usb()) {
        ResetInterface();
        KIRQL old;
        KeAcquireSpinLock(DeviceLock(m_ext), &old);
        m_ext->dwDMAFlag = kModeCharacter;
        UpdateInterruptEnables();
        KeReleaseSpinLock(DeviceLock(m_ext), old);
    }
    StartInputRead();
}
bool TestTransport::CharacterPathIdle() { return usb() && m_ext->deviceState == kStateNotReady; }
bool TestTransport::Usable() { return !usb() || IsUsable(m_ext); }
int16_t TestTransport::UnknownWireType() { return usb() ? -1 : 0; }
void TestTransport::CheckState() { ++stateChecks; }
void TestTransport::ForceReset() { ++forcedResets; }
uint32_t TestTransport::DriverVersion() { return usb() ? 0x02020051 : 0x00020007; }
uint32_t TestTransport::TransferFlags() {
    return usb() ? zusb::kTransferFlags | ZK_TF_USB2 : ZK_TF_BASE | ZK_TF_MULTI_AREA;
}
// Writes only the entries a device has, one on USB and two on the card, so the caller must have
// set the others beforehand.
void TestTransport::Addresses(int32_t addresses[3]) {
    if (usb()) {
        addresses[0] = -1;
    } else {
        addresses[0] = 0x300;
        addresses[1] = 0x30F;
    }
}
NTSTATUS TestTransport::ServeOwnCode(IRP* irp, uint32_t code, uint8_t* buffer, uint32_t, uint32_t out) {
    if (out < ZK_IO_REPLY_SIZE) return STATUS_BUFFER_TOO_SMALL;
    std::memset(buffer, 0, ZK_IO_REPLY_SIZE);
    std::memcpy(buffer + 2, &code, 4);  // shows which code reached the driver's own service
    irp->IoStatus.Information = ZK_IO_REPLY_SIZE;
    return STATUS_SUCCESS;
}

DriverRegistration CommonTestDriver() { return {L"zkcommontest", zmachine::AnyConnectionIds(), DriverEntry}; }

// The number must belong to a device that is present. The mutex covers the lookup only, and the
// reference ends with the device's removal.
TestTransport& TransportOf(int number) {
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    return *g_devices[number]->transport;
}

ZkDeviceExt* ExtOf(int number) {
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    return &g_devices[number]->common;
}

// ---- Fixture --------------------------------------------------------------------------------------

int16_t Result::zk() const { return i16(0); }
// Copies the bytes because reply fields need not be aligned; the 32-bit ones start at offsets 2
// and 6. The offset is not checked, so the reply buffer must be long enough.
int16_t Result::i16(size_t at) const {
    int16_t v;
    std::memcpy(&v, out.data() + at, 2);
    return v;
}
uint32_t Result::u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, out.data() + at, 4);
    return v;
}

// Each test gets its own state directory, named in the environment before the machine boots. The
// driver is registered before the boot too, so the devices exist when Reopen opens one.
void DriverTest::SetUp() {
    char pattern[] = "/tmp/zelk-drvcommon-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_stateDir = pattern;
    setenv("ZELK_STATE_DIR", pattern, 1);
    RegisterDriver(CommonTestDriver());
    zmachine::BootMachine(TwoDeviceMachine());
    Reopen(false);
}

// The device allows one opener, so the old file is closed first. The caller width kept here also
// decides which structure layout SetArea and SetEvent send.
void DriverTest::Reopen(bool caller32) {
    if (m_file) IoCloseFile(m_file);
    m_file = nullptr;
    m_caller32 = caller32;
    std::wstring name = L"\\DosDevices\\Kiv" + std::to_wstring(GetParam().number);
    ASSERT_EQ(IoOpenDevice(name, GENERIC_READ | GENERIC_WRITE, caller32, &m_file), STATUS_SUCCESS);
}

void DriverTest::TearDown() {
    if (m_file) IoCloseFile(m_file);
    m_file = nullptr;
    // The file must be closed by now, since an open device refuses removal, and the ledgers below
    // are meaningful only once the devices are gone.
    ShutdownKernel();
    // Everything the service locked, referenced or allocated is given back.
    EXPECT_EQ(MdlsOutstanding(), 0u);
    EXPECT_EQ(PoolLedgerText(), "empty");
    zclock::Clock::instance().reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_stateDir, ignored);
}

// The output starts as 0xEE and keeps its full requested length, so r.bytes, not r.out.size(),
// tells how much was returned.
Result DriverTest::Control(uint32_t code, const std::vector<uint8_t>& in, uint32_t outLength) {
    Result r;
    r.out.assign(outLength, 0xEE);
    r.status =
        IoDeviceControl(m_file, code, in.data(), static_cast<uint32_t>(in.size()), r.out.data(), outLength, &r.bytes);
    return r;
}

int16_t DriverTest::SetArea(uint16_t area, void* buffer, uint32_t length, uint32_t code, uint16_t flag) {
    std::vector<uint8_t> in;
    auto address = reinterpret_cast<uintptr_t>(buffer);
    if (m_caller32) {
        // A 32-bit caller's address is cut to 32 bits, so its buffer must lie below 4 GB, as a
        // LowBuffer does.
        ZkAreaDesc32 d{area, static_cast<uint32_t>(address), length, flag};
        in.assign(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + sizeof d);
    } else {
        ZkAreaDesc64 d{area, address, length, flag};
        in.assign(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + sizeof d);
    }
    Result r = Control(code, in);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return r.zk();
}

int16_t DriverTest::UnsetArea(uint16_t area) {
    std::vector<uint8_t> in(ZK_IO_PARAMS_SIZE, 0);
    std::memcpy(in.data(), &area, 2);
    return Control(CTL_UNSET_AREA, in).zk();
}

int16_t DriverTest::SetEvent(uint32_t area, uint64_t handle, bool toHost, uint32_t start, uint32_t length) {
    std::vector<uint8_t> in(ZK_IO_PARAMS_SIZE, 0);
    // The two layouts carry the direction differently: a field of its own for 32-bit callers, a
    // bit in the area number for 64-bit ones.
    if (m_caller32) {
        ZkEventDesc32 d{};
        d.area = static_cast<int32_t>(area);
        d.event = static_cast<uint32_t>(handle);
        d.toHost = toHost ? 1 : 0;
        d.start = start;
        d.length = length;
        std::memcpy(in.data(), &d, sizeof d);
    } else {
        ZkEventDesc64 d{};
        d.area = area | (toHost ? ZK_EVENT_TO_HOST_BIT : 0);
        d.event = handle;
        d.start = start;
        d.length = length;
        std::memcpy(in.data(), &d, sizeof d);
    }
    Result r = Control(CTL_SET_AREA_EVENT, in);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return r.zk();
}

std::vector<uint32_t> DriverTest::CircBlock(uint32_t code, int32_t area, uint32_t offset, uint32_t size) {
    ZkCircBlockRequest q{};
    q.area = area;
    q.offset = offset;
    q.size = size;
    std::vector<uint8_t> in(reinterpret_cast<uint8_t*>(&q), reinterpret_cast<uint8_t*>(&q) + sizeof q);
    Result r = Control(code, in);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(std::count(r.out.begin() + 10, r.out.end(), 0), 14);  // the reply's unused bytes
    // The status is sign-extended to 32 bits, so -1 becomes 0xFFFFFFFF; the values at offsets 2
    // and 6 follow.
    return {static_cast<uint32_t>(static_cast<int32_t>(r.zk())), r.u32(2), r.u32(6)};
}

// MAP_32BIT places the pages in the low 2 GB of the address space, so the pointer survives being
// cut to 32 bits.
LowBuffer::LowBuffer(size_t size) : m_size(size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) std::abort();
    m_data = static_cast<uint8_t*>(p);
}

LowBuffer::~LowBuffer() { munmap(m_data, m_size); }

std::string VariantName(const ::testing::TestParamInfo<Variant>& info) { return info.param.name; }

}  // namespace zdrvtest
