/*
 * Implements a small driver that tests steer through control codes and registry values, and the
 * fixture that boots a machine around it. AddDevice puts a device object and a link on top of each
 * physical device; requests are then completed here or sent to the device below. The counters and
 * the arrival event are global, shared by all devices, and reset by SetUp. The driver has to be
 * registered before the machine boots, and the kernel has to be down before the state folder is
 * deleted.
 */
#include "test_driver.h"

#include "machine/boot/machine_boot.h"
#include "platform/clock/clock.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zktest {

using namespace nt;

namespace {

constexpr uint32_t kNamesTag = MakePoolTag("tnam");
constexpr uint32_t kWorkTag = MakePoolTag("twrk");

// One per device, held in the device object's own extension memory. AddDevice does not set
// started, open, pending or event, so they rely on IoCreateDevice handing out zeroed memory. The
// structure is gone once the device is deleted.
struct Extension {
    DEVICE_OBJECT* self;
    DEVICE_OBJECT* lower;
    DEVICE_OBJECT* pdo;
    wchar_t* link;  // pool: the link name, freed at remove
    void* work;     // pool: a work buffer, freed at remove
    bool started;
    // Raised by Create and lowered by Close, not by Cleanup. While it is above 0 the stop and
    // remove queries are refused.
    std::atomic<int> open;
    // Guards pending, which the control path sets and the cancel routine clears.
    KSPIN_LOCK lock;
    IRP* pending;   // the held TEST_PEND request
    // Holds a reference taken by TEST_HOLD_EVENT, which TEST_DROP_EVENT gives back. Null means
    // that no event is held.
    KEVENT* event;  // the held user event
};

// Counts for all devices together. A reboot does not clear it, only SetUp does.
Counters g_counters;
KEVENT g_pendingArrived;  // set when a request is pended

Extension* Ext(DEVICE_OBJECT* device) { return static_cast<Extension*>(device->DeviceExtension); }

// Returns the status from the argument, because the request may no longer exist after
// IoCompleteRequest and must not be read again.
NTSTATUS Complete(IRP* irp, NTSTATUS status, uint64_t information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Gives the fallback when the key does not open, the value is missing, its type is not DWORD or
// its size is not 4. A caller therefore cannot tell a missing value from one equal to the
// fallback.
uint32_t ReadRegistryDword(DEVICE_OBJECT* pdo, const std::wstring& name, uint32_t fallback) {
    HANDLE key;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_QUERY_VALUE, &key))) return fallback;
    alignas(8) uint8_t buffer[32];
    uint32_t length = 0;
    uint32_t value = fallback;
    NTSTATUS status = ZwQueryValueKey(key, name, KeyValuePartialInformation, buffer, sizeof buffer, &length);
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    if (NT_SUCCESS(status) && info->Type == REG_DWORD && info->DataLength == 4) std::memcpy(&value, info->Data, 4);
    ZwClose(key);
    return value;
}

void CancelPending(DEVICE_OBJECT* device, IRP* irp) {
    // A cancel routine is entered with the system's cancel lock held and has to release it at the
    // level saved in the request. This comes first, so the two locks are never nested here.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    Extension* ext = Ext(device);
    KIRQL irql;
    KeAcquireSpinLock(&ext->lock, &irql);
    // The slot is cleared only if it still holds this request, so cancelling an older one leaves a
    // newer one in place.
    if (ext->pending == irp) ext->pending = nullptr;
    KeReleaseSpinLock(&ext->lock, irql);
    // Completed after the lock is released, since completion can run other code that may need it.
    Complete(irp, STATUS_CANCELLED);
}

NTSTATUS Create(DEVICE_OBJECT* device, IRP* irp) {
    ++g_counters.creates;
    ++Ext(device)->open;
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS Cleanup(DEVICE_OBJECT*, IRP* irp) {
    ++g_counters.cleanups;
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS Close(DEVICE_OBJECT* device, IRP* irp) {
    ++g_counters.closes;
    // Only here does the file stop counting as open. After Cleanup alone a stop or remove query
    // would still be refused.
    --Ext(device)->open;
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DeviceControl(DEVICE_OBJECT* device, IRP* irp) {
    Extension* ext = Ext(device);
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    auto& p = location->Parameters.DeviceIoControl;
    // Input and output share this one system buffer, so writing output destroys the input that was
    // there.
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    switch (p.IoControlCode) {
    case TEST_ECHO:
        if (p.OutputBufferLength < p.InputBufferLength) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        // Nothing is copied, because the input already lies where the output is expected. With 10
        // bytes in and room for 16, the count returned is 10.
        return Complete(irp, STATUS_SUCCESS, p.InputBufferLength);
    case TEST_PARTIAL:
        if (p.OutputBufferLength < 4) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        // Writes one byte but reports four, so bytes 1 to 3 keep what the system buffer held
        // before.
        buffer[0] = 0x5A;
        return Complete(irp, STATUS_SUCCESS, 4);
    // Reports one byte more than the caller has room for, such as 17 for a buffer of 16. Widening
    // before the addition keeps the largest 32-bit length from wrapping to 0.
    case TEST_OVERRUN: return Complete(irp, STATUS_SUCCESS, uint64_t{p.OutputBufferLength} + 1);
    case TEST_FAIL:
        // Fills the whole output and reports its length along with an error status, so a test can
        // see what reaches the caller of a failed request.
        std::memset(buffer, 0x77, p.OutputBufferLength);
        return Complete(irp, STATUS_INVALID_PARAMETER, p.OutputBufferLength);
    case TEST_PEND: {
        KIRQL irql;
        KeAcquireSpinLock(&ext->lock, &irql);
        // The request is marked pending before anyone else can find it. The lock is held until
        // both the slot and the cancel routine are set, so CancelPending cannot clear the slot
        // halfway through.
        IoMarkIrpPending(irp);
        ext->pending = irp;
        IoSetCancelRoutine(irp, CancelPending);
        KeReleaseSpinLock(&ext->lock, irql);
        // Signalled after the slot is filled, so a thread woken by it finds the request there.
        KeSetEvent(&g_pendingArrived, 0, false);
        return STATUS_PENDING;
    }
    case TEST_IS32:
        if (p.OutputBufferLength < 1) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        buffer[0] = IoIs32bitProcess(irp) ? 1 : 0;
        return Complete(irp, STATUS_SUCCESS, 1);
    case TEST_HOLD_EVENT: {
        if (p.InputBufferLength < 8 || p.OutputBufferLength < 4) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        uint64_t handle;
        // The handle is copied out first because the status written below overwrites the start of
        // the same buffer.
        std::memcpy(&handle, buffer, 8);
        void* object = nullptr;
        NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(handle), EVENT_MODIFY_STATE,
                                                    ExEventObjectType, UserMode, &object, nullptr);
        if (NT_SUCCESS(status)) ext->event = static_cast<KEVENT*>(object);
        // The result of the lookup is returned as data and the request itself succeeds. A caller
        // has to read these four bytes to learn whether the event is held.
        std::memcpy(buffer, &status, 4);
        return Complete(irp, STATUS_SUCCESS, 4);
    }
    case TEST_SIGNAL:
        if (ext->event == nullptr) return Complete(irp, STATUS_INVALID_DEVICE_STATE);
        KeSetEvent(ext->event, 0, false);
        return Complete(irp, STATUS_SUCCESS);
    case TEST_DROP_EVENT:
        if (ext->event == nullptr) return Complete(irp, STATUS_INVALID_DEVICE_STATE);
        ObDereferenceObject(ext->event);
        // Cleared together with the reference, so a second drop gets STATUS_INVALID_DEVICE_STATE
        // instead of releasing the event twice.
        ext->event = nullptr;
        return Complete(irp, STATUS_SUCCESS);
    case TEST_LOG: {
        if (p.InputBufferLength < 12) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        uint32_t words[3];
        std::memcpy(words, buffer, sizeof words);
        // The 8 extra bytes make room for two dump words and match DumpDataSize. If no entry can
        // be had, the request still succeeds and nothing is logged.
        auto* entry = IoAllocateErrorLogEntry(device, sizeof(IO_ERROR_LOG_PACKET) + 8);
        if (entry) {
            entry->ErrorCode = static_cast<NTSTATUS>(words[0]);
            entry->UniqueErrorValue = words[0];
            entry->FinalStatus = STATUS_IO_DEVICE_ERROR;
            entry->DumpDataSize = 8;
            entry->DumpData[0] = words[1];
            entry->DumpData[1] = words[2];
            // Hands the entry over to the system, so it must not be touched or freed afterwards.
            IoWriteErrorLogEntry(entry);
        }
        return Complete(irp, STATUS_SUCCESS);
    }
    default: return Complete(irp, STATUS_INVALID_PARAMETER);
    }
}

NTSTATUS SignalOnCompletion(DEVICE_OBJECT*, IRP*, void* context) {
    KeSetEvent(static_cast<KEVENT*>(context), 0, false);
    // Stops the completion here, so the request belongs to this driver again and the dispatch
    // routine has to complete it a second time.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request down and waits for the bus driver to finish it.
NTSTATUS PassDownAndWait(Extension* ext, IRP* irp) {
    // The event lives on this stack frame, which is why the function may not return before the
    // lower driver has finished.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, false);
    // The location is copied rather than skipped, because the completion routine needs a stack
    // location of its own.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalOnCompletion, &done, true, true, true);
    if (IoCallDriver(ext->lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
    // Read from the request, since the call itself may have returned only STATUS_PENDING.
    return irp->IoStatus.Status;
}

// Gives the driver's own stack location to the driver below and sets no completion routine. The
// request must not be touched after this call.
NTSTATUS PassDown(Extension* ext, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
}

NTSTATUS Pnp(DEVICE_OBJECT* device, IRP* irp) {
    Extension* ext = Ext(device);
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        CM_RESOURCE_LIST* resources =
            IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResourcesTranslated;
        // Counts the descriptors of the first resource list only, and gives 0 when the start
        // carries no resources. Each start overwrites the count of the one before.
        g_counters.startResources = resources ? static_cast<int>(resources->List[0].PartialResourceList.Count) : 0;
        // The bus has to start the device before the driver can use it, so the driver's own part
        // comes after the wait.
        NTSTATUS status = PassDownAndWait(ext, irp);
        // Diagnose is looked at only after the bus succeeded, so a bus failure keeps its own
        // status.
        if (NT_SUCCESS(status) && ReadRegistryDword(ext->pdo, L"Diagnose", 0) != 0)
            status = STATUS_ADAPTER_HARDWARE_ERROR;
        ext->started = NT_SUCCESS(status);
        return Complete(irp, status);
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
        // A refused query is completed here and never reaches the bus.
        if (ext->open.load() > 0) return Complete(irp, STATUS_UNSUCCESSFUL);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(ext, irp);
    case IRP_MN_CANCEL_STOP_DEVICE: ++g_counters.cancelStops; break;
    case IRP_MN_CANCEL_REMOVE_DEVICE: ++g_counters.cancelRemoves; break;
    case IRP_MN_SURPRISE_REMOVAL: ++g_counters.surprises; break;
    case IRP_MN_STOP_DEVICE: ext->started = false; break;
    // The link is deleted before the memory with its name is freed. The request goes down while
    // the lower device is still attached, and the device object goes last because the extension is
    // part of it.
    case IRP_MN_REMOVE_DEVICE: {
        ++g_counters.removes;
        IoDeleteSymbolicLink(ext->link);
        ExFreePoolWithTag(ext->link, kNamesTag);
        ExFreePoolWithTag(ext->work, kWorkTag);
        irp->IoStatus.Status = STATUS_SUCCESS;
        NTSTATUS status = PassDown(ext, irp);
        IoDetachDevice(ext->lower);
        IoDeleteDevice(device);
        return status;
    }
    // Requests the driver does not know go down with their status unchanged, so the answer is the
    // bus driver's.
    default: return PassDown(ext, irp);
    }
    // Reached by the cases that break: they are marked as successful and then still have to be
    // seen by the bus.
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(ext, irp);
}

NTSTATUS Power(DEVICE_OBJECT* device, IRP* irp) {
    ++g_counters.powerRequests;
    // Called while the request's current stack location is still this driver's, so before the skip
    // and the call down.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Ext(device)->lower, irp);
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    // The number forms both names, so two devices that fall back to 1 would ask for the same name
    // and the second would not be created.
    uint32_t number = ReadRegistryDword(pdo, L"Number", 1);
    std::wstring deviceName = L"\\Device\\KivTest" + std::to_wstring(number);
    std::wstring linkName = L"\\DosDevices\\Kiv" + std::to_wstring(number);
    DEVICE_OBJECT* device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), deviceName, kDeviceType, 0, true, &device);
    if (!NT_SUCCESS(status)) return status;
    status = IoCreateSymbolicLink(linkName, deviceName);
    if (!NT_SUCCESS(status)) {
        // Nothing else has been set up yet, so deleting the device object undoes everything done
        // so far.
        IoDeleteDevice(device);
        return status;
    }
    Extension* ext = Ext(device);
    ext->self = device;
    ext->pdo = pdo;
    // One character more for the terminator: the link name of device 1 has 16 characters, so room
    // for 17 is taken.
    ext->link =
        static_cast<wchar_t*>(ExAllocatePoolWithTag(PagedPool, (linkName.size() + 1) * sizeof(wchar_t), kNamesTag));
    std::wmemcpy(ext->link, linkName.c_str(), linkName.size() + 1);
    ext->work = ExAllocatePoolWithTag(NonPagedPool, 64, kWorkTag);
    KeInitializeSpinLock(&ext->lock);
    device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    // Returns the device that was on top until now. All requests passed down go there, so it has
    // to be set before any request arrives.
    ext->lower = IoAttachDeviceToDeviceStack(device, pdo);
    // Cleared last, when the extension is complete, because the device can be opened from then on.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const std::wstring&) {
    driver->MajorFunction[IRP_MJ_CREATE] = Create;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Cleanup;
    driver->MajorFunction[IRP_MJ_CLOSE] = Close;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

}  // namespace

Counters& DriverCounters() { return g_counters; }

// Waits without a time limit until a TEST_PEND request has arrived, then clears the event, which
// would otherwise stay set for the next wait. It looks at device 1 only, and gives null if the
// request was cancelled in between.
IRP* WaitForPendingRequest() {
    KeWaitForSingleObject(&g_pendingArrived, Executive, KernelMode, false, nullptr);
    KeClearEvent(&g_pendingArrived);
    DEVICE_OBJECT* top = IoGetAttachedDevice(PnpPhysicalDevice(1));
    return Ext(top)->pending;
}

DriverRegistration TestDriverRegistration() { return {L"zktest", zmachine::AnyConnectionIds(), DriverEntry}; }

zsim::MachineDesc TestMachine(const std::vector<int>& numbers, uint32_t diagnose) {
    zsim::MachineDesc machine;
    machine.source = "test machine";
    for (int n : numbers) {
        zsim::DeviceDesc device;
        device.number = n;
        // Zero leaves the value out altogether, which the driver reads the same way as a stored 0.
        if (diagnose) device.registry["Diagnose"] = diagnose;
        machine.devices.push_back(device);
    }
    return machine;
}

void KernelTest::SetUp() {
    // In this style a death test's child starts the test program again and runs SetUp itself, so
    // the folder choice below has to work in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test's child ends without tear-down: its folder goes inside its parent's, which
    // the parent removes.
    std::string base = "/tmp";
    const char* inherited = std::getenv("ZELK_STATE_DIR");
    if (!GTEST_FLAG_GET(internal_run_death_test).empty() && inherited) base = inherited;
    std::string pattern = base + "/zelk-nt-test-XXXXXX";
    // Replaces the X characters in place, so afterwards the pattern holds the real path of the new
    // folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_stateDir = pattern;
    setenv("ZELK_STATE_DIR", pattern.c_str(), 1);
    // Reset before the boot, so whatever the boot of device 1 counts is included in what a test
    // sees.
    g_counters.creates = g_counters.cleanups = g_counters.closes = 0;
    g_counters.cancelStops = g_counters.cancelRemoves = g_counters.surprises = g_counters.removes = 0;
    g_counters.powerRequests = 0;
    g_counters.startResources = 0;
    KeInitializeEvent(&g_pendingArrived, NotificationEvent, false);
    RegisterDriver(TestDriverRegistration());
    zmachine::BootMachine(TestMachine({1}));
}

// Keeps the counters, the driver registration and the state folder, so a test can compare counts
// across the reboot.
void KernelTest::Reboot(const zsim::MachineDesc& machine) {
    ShutdownKernel();
    zmachine::BootMachine(machine);
}

void KernelTest::TearDown() {
    // Shut down first, while the folder that devices may still use exists.
    ShutdownKernel();
    zclock::Clock::instance().reset();
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(m_stateDir, ignored);
}

}  // namespace zktest
