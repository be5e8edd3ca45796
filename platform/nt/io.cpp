/*
 * Implements the I/O manager: names and links resolve to device objects, devices stack on one
 * another, and requests go down a stack through IoCallDriver and back up through
 * IoCompleteRequest. The user-side calls that open, control and close a file each build a request,
 * send it to the top of the stack and block in SendAndWait until its final completion. The name,
 * device and file tables and the kept requests share one lock, which is not held while a request
 * is sent. A file moves in a fixed order: a create that succeeds, control requests, then cleanup,
 * a wait for the requests still running, and close.
 */
#include "platform/nt/io.h"

#include "platform/nt/boot.h"
#include "platform/nt/internal.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>

namespace nt {

namespace {

// What the I/O manager keeps of a device besides the object drivers see. It is read and changed
// under the manager's lock.
struct DeviceInfo {
    std::wstring name;
    bool exclusive = false;
    // Set at the start of IoDeleteDevice, while the entry stays in the table until the device's
    // DPC is dealt with. InfoLocked treats such a device as gone.
    bool deleted = false;
    // The device directly below, null at the bottom of a stack. It mirrors the AttachedDevice
    // pointer of that lower device, so attach and detach must change both.
    DEVICE_OBJECT* lower = nullptr;
    // Counts opens whose create request is still running as well as finished ones, so a device
    // cannot be deleted, nor an exclusive one opened again, in the middle of an open.
    int openFiles = 0;
    DeviceHold claim;  // held while an exclusive device is open
};

struct FileInfo {
    bool opened = false;  // the create request succeeded: cleanup and close follow
};

// Decides what the final completion does: a Built request copies its output back and frees itself,
// while a Manager request wakes its sender, who frees it. A request straight from IoAllocateIrp
// has no owner record at all.
enum class IrpKind { Driver, Manager, Built };

constexpr uint8_t kNotDone = 0, kDoneHere = 1, kDoneElsewhere = 2;

// What the I/O manager keeps of a request besides what drivers see.
struct IrpOwner {
    IrpKind kind = IrpKind::Driver;
    // kNotDone, kDoneHere (on the sender's thread inside its dispatch call) or kDoneElsewhere.
    std::atomic<uint8_t> completed{kNotDone};
    KEVENT done;  // manager requests: set at the final completion elsewhere, after `completed`
    // The sender's tag while its dispatch call runs. Stored without a fence: a completer only
    // asks whether it holds its own tag, and a thread sees its own stores.
    std::atomic<const void*> dispatchingThread{nullptr};
    // Built requests of buffered codes: where the output goes.
    bool buffered = false;
    void* output = nullptr;
    uint32_t outputLength = 0;
};

// A request of the I/O manager that lives on the caller's stack for one synchronous call.
constexpr int8_t kInlineStackLocations = 8;
// A control request whose larger buffer is 4096 bytes or less stays on the caller's stack; one of
// 4097 bytes goes to the heap.
constexpr uint32_t kInlineSystemBuffer = 4096;

struct StackIrp {
    IRP irp{};
    IrpOwner owner;
    // Only the request's own locations are cleared: a location is some 240 bytes, and most
    // requests use two or three of the eight.
    IO_STACK_LOCATION inlineStack[kInlineStackLocations];
    std::unique_ptr<IO_STACK_LOCATION[]> heapStack;

    explicit StackIrp(int8_t stackSize) {
        if (stackSize < 1) KernelCheckFailed("a request with no stack location");
        if (stackSize > kInlineStackLocations) heapStack = std::make_unique<IO_STACK_LOCATION[]>(stackSize);
        irp.Stack = heapStack ? heapStack.get() : inlineStack;
        std::fill(irp.Stack, irp.Stack + stackSize, IO_STACK_LOCATION{});
        irp.StackCount = stackSize;
        // The current location starts one above the top, and each IoCallDriver steps it down. With
        // three locations it starts at 4, and the first driver called gets location 3.
        irp.CurrentLocation = static_cast<int8_t>(stackSize + 1);
        owner.kind = IrpKind::Manager;
        KeInitializeEvent(&owner.done, NotificationEvent, false);
        irp.Owner = &owner;
    }
    // The request points at its own inline locations and at its owner, so a copy would still refer
    // to the original object.
    StackIrp(const StackIrp&) = delete;
    StackIrp& operator=(const StackIrp&) = delete;
};

// A request a driver allocates, kept for reuse once freed the way a lookaside list keeps it, so
// the common request allocates nothing. A kept request is filled with the poison and, under the
// address sanitizer, made unaddressable: a use after its free is still caught. The state stays
// readable, so a second free is caught too; kept requests are never given back to the heap.
struct IrpBlock {
    // Must stay the first member: IoFreeIrp casts the request pointer straight to its block.
    IRP irp{};
    IO_STACK_LOCATION* stack = nullptr;
    uint64_t state = 0;  // kIrpAllocated or kIrpKept: anything else is no request of ours
    IrpBlock* nextFree = nullptr;
};
constexpr uint64_t kIrpAllocated = 0x5A4B'4952'5041'4C4Cull;
constexpr uint64_t kIrpKept = 0x5A4B'4952'504B'4550ull;
static_assert(std::is_standard_layout_v<IrpBlock>, "an IRP converts to its block");

struct IoManager {
    WordLock mutex;
    // An int8_t stack size runs from 1 to 127 once checked, so 128 slots cover every size and slot
    // 0 stays empty. A kept request is reused only for exactly the same size.
    std::array<IrpBlock*, 128> freeIrps{};  // by stack size
    // Requests from IoAllocateIrp that are not yet freed. The StackIrp of a control call does not
    // pass through it and is not counted.
    size_t irpsOutstanding = 0;
    std::map<std::wstring, DEVICE_OBJECT*> names;  // upper-cased names
    std::map<std::wstring, std::wstring> links;    // upper-cased link → device name
    std::unordered_map<DEVICE_OBJECT*, DeviceInfo> devices;
    std::unordered_map<FILE_OBJECT*, FileInfo> files;
};

IoManager& Io() { return detail::KernelState<IoManager>(); }

// One lock for the cancellation of all requests. IoCancelIrp takes it, and a cancel routine that
// gets called has to release it.
KSPIN_LOCK g_cancelLock;

std::wstring Key(const std::wstring& name) {
    std::wstring key = name;
    for (wchar_t& c : key)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    // "\??\" is the short form of "\DosDevices\".
    static constexpr std::wstring_view shortForm = L"\\??\\";
    if (key.rfind(shortForm, 0) == 0) key = L"\\DOSDEVICES\\" + key.substr(shortForm.size());
    return key;
}

// The caller holds the manager's lock and uses the returned reference only while it does. A device
// marked deleted fails the run just as an unknown one does.
DeviceInfo& InfoLocked(IoManager& m, DEVICE_OBJECT* device, const char* what) {
    auto it = m.devices.find(device);
    if (it == m.devices.end() || it->second.deleted)
        KernelCheckFailed(std::string(what) + " on a device object that does not exist");
    return it->second;
}

// Looks up the top of the stack at each call, so a device attached since the open also gets the
// cleanup and the close. The final status is dropped: a driver that fails one of them does not
// stop the closing.
void SendFileRequest(FILE_OBJECT* file, uint8_t major) {
    DEVICE_OBJECT* top = IoGetAttachedDevice(file->DeviceObject);
    IRP* irp = detail::AllocateManagerIrp(top->StackSize);
    irp->RequestorMode = UserMode;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    detail::SendAndWait(top, irp);
    detail::FreeManagerIrp(irp);
}

// False before the create succeeds and again after the close, which lets CloseOpenedFile be called
// twice on one file and act once.
bool FileWasOpened(FILE_OBJECT* file) {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    auto it = m.files.find(file);
    return it != m.files.end() && it->second.opened;
}

// The last handle went: the requests still running end, then the device hears the close and
// forgets the open at once, so an open right after this succeeds. The file object itself may
// live on a moment in a caller that still holds a reference.
void CloseOpenedFile(FILE_OBJECT* file) {
    // Set before the count of running requests is read. A control request does the reverse,
    // counting itself and then testing this flag, so at least one side sees the other: either the
    // request backs out or the close waits for it.
    file->Closing.store(true);
    if (!FileWasOpened(file)) return;
    // Goes out before the wait below, because a driver may hold a request of this file until it
    // hears the cleanup, and the wait would then not end.
    SendFileRequest(file, IRP_MJ_CLEANUP);
    for (;;) {
        // Cleared before the count is read. If the last request ends after the read, its signal
        // comes after the clear and the wait returns; clearing after the read could wipe that
        // signal out and leave the close waiting forever.
        KeClearEvent(&file->RequestsDone);
        if (file->RequestsRunning.load() == 0) break;
        KeWaitForSingleObject(&file->RequestsDone, Executive, KernelMode, false, nullptr);
    }
    SendFileRequest(file, IRP_MJ_CLOSE);
    DEVICE_OBJECT* device = file->DeviceObject;
    bool stackClosed = false;
    {
        IoManager& m = Io();
        std::lock_guard lock(m.mutex);
        m.files[file].opened = false;
        auto it = m.devices.find(device);
        if (it != m.devices.end()) {
            DeviceInfo& info = it->second;
            if (--info.openFiles == 0) {
                // Gives up the hold taken by an exclusive open as soon as the count is zero, so
                // the next open can claim the device again.
                info.claim.reset();
                stackClosed = true;
            }
        }
    }
    // Done after the lock is released, because IoGetLowerDevice takes the same lock at each step
    // down. The hook expects the physical device, which is the one with nothing below it.
    if (stackClosed) {
        DEVICE_OBJECT* bottom = device;
        while (DEVICE_OBJECT* lower = IoGetLowerDevice(bottom)) bottom = lower;
        detail::OnDeviceStackClosed(bottom);
    }
}

void FileCloseLastHandle(void* body) { CloseOpenedFile(static_cast<FILE_OBJECT*>(body)); }

// A file dropped without a close of its last handle is closed here.
void FileDelete(void* body) {
    auto* file = static_cast<FILE_OBJECT*>(body);
    // Does nothing when the last handle's close already ran, or when the create failed. It must
    // come before the erase, since it reads the file's entry in the table.
    CloseOpenedFile(file);
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    m.files.erase(file);
}

const OBJECT_TYPE kFileType{"File", FileCloseLastHandle, FileDelete};

IrpOwner* OwnerOf(IRP* irp) { return static_cast<IrpOwner*>(irp->Owner); }

// Ends a built request on whichever thread completed it: output first, then the status block, then
// the request itself, and the caller's event last.
void FinishBuilt(IRP* irp) {
    IrpOwner* owner = OwnerOf(irp);
    if (owner->buffered) {
        // Warnings still carry data and pass this test, so a driver that returns
        // STATUS_BUFFER_OVERFLOW with part of the output has that part copied. Error statuses copy
        // nothing.
        if (!NT_ERROR(irp->IoStatus.Status)) {
            // Compared with the output length, not the size of the system buffer, which can be
            // larger: with 64 bytes of input and 16 of output, a count of 20 fits the buffer but
            // would overrun the caller's memory.
            if (irp->IoStatus.Information > owner->outputLength)
                KernelCheckFailed("a driver returned " + std::to_string(irp->IoStatus.Information) +
                                  " bytes for an output buffer of " + std::to_string(owner->outputLength));
            if (irp->IoStatus.Information)
                std::memcpy(owner->output, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
        }
        std::free(irp->AssociatedIrp.SystemBuffer);
        irp->AssociatedIrp.SystemBuffer = nullptr;
    }
    // Read before IoFreeIrp, which fills the request with poison.
    KEVENT* event = irp->UserEvent;
    if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
    IoFreeIrp(irp);
    // Comes last because the waiter may let go of the event and the status block as soon as it
    // wakes.
    if (event) KeSetEvent(event, 0, false);
}

}  // namespace

const POBJECT_TYPE IoFileObjectType = &kFileType;

// Returns the constant instead of reading it back from the request, which may already be freed
// once IoCompleteRequest returns.
NTSTATUS detail::InvalidDeviceRequest(DEVICE_OBJECT*, IRP* irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Compares the address with the table and never reads through it, so a pointer to something else
// can be asked about. A device in the middle of its deletion still counts.
bool detail::IsDeviceObject(const void* object) {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    return m.devices.count(static_cast<DEVICE_OBJECT*>(const_cast<void*>(object))) != 0;
}

// Adds up the counts from the given device upwards: with 0 on the physical device, 2 on the next
// and 1 on a filter, the result is 3. Devices below the starting one are not included.
int detail::OpenFilesOfStack(DEVICE_OBJECT* physicalDevice) {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    int open = 0;
    for (DEVICE_OBJECT* d = physicalDevice; d; d = d->AttachedDevice) {
        auto it = m.devices.find(d);
        if (it != m.devices.end()) open += it->second.openFiles;
    }
    return open;
}

std::string detail::Narrow(const std::wstring& text) {
    std::string narrow;
    // wchar_t may be signed, hence the test for negative values. Anything outside ASCII turns into
    // a question mark, one for each wide character.
    for (wchar_t c : text) narrow += (c >= 0 && c < 0x80) ? static_cast<char>(c) : '?';
    return narrow;
}

// An empty result stands both for a device without a name and for one that is not in the table.
std::wstring detail::DeviceObjectName(DEVICE_OBJECT* device) {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    auto it = m.devices.find(device);
    return it == m.devices.end() ? std::wstring() : it->second.name;
}

// ---- Objects and names ----------------------------------------------------------------------

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driverObject, uint32_t extensionSize, const std::wstring& deviceName,
                        uint32_t deviceType, uint32_t characteristics, bool exclusive, DEVICE_OBJECT** deviceObject) {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    // Tested before anything is allocated, so a collision leaves nothing to undo. An empty name
    // skips the test and the registration, so there can be many unnamed devices.
    if (!deviceName.empty() && m.names.count(Key(deviceName))) return STATUS_OBJECT_NAME_COLLISION;
    auto* device = new DEVICE_OBJECT{};
    device->DriverObject = driverObject;
    device->DeviceType = deviceType;
    device->Characteristics = characteristics;
    // While the initializing flag is set, IoOpenDevice answers STATUS_NO_SUCH_DEVICE, so nobody
    // opens the device before its driver has finished setting it up.
    device->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    // A device standing alone needs one stack location; attaching it above another raises this.
    device->StackSize = 1;
    // The extension starts zeroed and is null for size 0. IoDeleteDevice releases it with free, so
    // the two must stay a pair.
    device->DeviceExtension = extensionSize ? std::calloc(1, extensionSize) : nullptr;
    // Puts the device at the head of its driver's list, newest first.
    device->NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = device;
    DeviceInfo& info = m.devices[device];
    info.name = deviceName;
    info.exclusive = exclusive;
    if (!deviceName.empty()) m.names[Key(deviceName)] = device;
    *deviceObject = device;
    return STATUS_SUCCESS;
}

// Works in two locked steps. The first checks the device, marks it deleted and takes back its
// name, so no new open finds it; the second drops the table entry. The DPC calls between them run
// without the lock.
void IoDeleteDevice(DEVICE_OBJECT* deviceObject) {
    {
        IoManager& m = Io();
        std::lock_guard lock(m.mutex);
        DeviceInfo& info = InfoLocked(m, deviceObject, "IoDeleteDevice");
        if (info.lower != nullptr) KernelCheckFailed("IoDeleteDevice of a device that is still attached");
        if (info.openFiles != 0) KernelCheckFailed("IoDeleteDevice of a device with open files");
        info.deleted = true;
        if (!info.name.empty()) m.names.erase(Key(info.name));
        DRIVER_OBJECT* driver = deviceObject->DriverObject;
        // Walks the links rather than the devices, so the head of the list and a later entry are
        // unlinked by the same assignment.
        for (DEVICE_OBJECT** p = &driver->DeviceObject; *p; p = &(*p)->NextDevice) {
            if (*p == deviceObject) {
                *p = deviceObject->NextDevice;
                break;
            }
        }
    }
    // A DPC of the device may still be queued or running.
    KeRemoveQueueDpc(&deviceObject->Dpc);
    // The removal above handles a DPC still in the queue; the flush waits for one already running,
    // before the memory it uses is freed. It can block, so it is called only at passive level.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) KeFlushQueuedDpcs();
    {
        IoManager& m = Io();
        std::lock_guard lock(m.mutex);
        m.devices.erase(deviceObject);
    }
    detail::ForgetDevicePower(deviceObject);
    std::free(deviceObject->DeviceExtension);
    delete deviceObject;
}

NTSTATUS IoCreateSymbolicLink(const std::wstring& linkName, const std::wstring& deviceName) {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    std::wstring key = Key(linkName);
    // Links and device names share one namespace, so a link cannot hide a device. The target is
    // not looked up here: a link may be made before its device, and an open resolves it each time.
    if (m.links.count(key) || m.names.count(key)) return STATUS_OBJECT_NAME_COLLISION;
    m.links[key] = deviceName;
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(const std::wstring& linkName) {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    return m.links.erase(Key(linkName)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// The target may be any device of the stack: the source always goes above the current top, and
// that top is returned. If B sits on A, attaching C to A puts C on B and returns B.
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    InfoLocked(m, source, "IoAttachDeviceToDeviceStack");
    InfoLocked(m, target, "IoAttachDeviceToDeviceStack");
    DEVICE_OBJECT* top = target;
    while (top->AttachedDevice) top = top->AttachedDevice;
    std::atomic_ref(top->AttachedDevice).store(source, std::memory_order_release);
    // One location for each device down to the bottom: above a top with size 2 the source gets 3.
    // Senders size their requests by this value.
    source->StackSize = static_cast<int8_t>(top->StackSize + 1);
    m.devices[source].lower = top;
    return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, not the one being taken
// off. The upper device can be deleted only after this.
void IoDetachDevice(DEVICE_OBJECT* targetDevice) {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    DEVICE_OBJECT* above = targetDevice->AttachedDevice;
    if (above == nullptr) KernelCheckFailed("IoDetachDevice of a device with nothing attached");
    m.devices[above].lower = nullptr;
    std::atomic_ref(targetDevice->AttachedDevice).store(nullptr, std::memory_order_release);
}

// Without the manager's lock: every request walks its stack, and attaching publishes the new
// top whole.
DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* deviceObject) {
    DEVICE_OBJECT* top = deviceObject;
    while (DEVICE_OBJECT* above = std::atomic_ref(top->AttachedDevice).load(std::memory_order_acquire)) top = above;
    return top;
}

DEVICE_OBJECT* IoGetLowerDevice(DEVICE_OBJECT* deviceObject) {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    auto it = m.devices.find(deviceObject);
    return it == m.devices.end() ? nullptr : it->second.lower;
}

// ---- Requests -------------------------------------------------------------------------------

void PoisonFreedIrp(IrpBlock* block) {
    // The size and the stack pointer are taken first, because the fill overwrites StackCount. The
    // fills must also come before the regions are made unaddressable.
    size_t stackBytes = sizeof(IO_STACK_LOCATION) * static_cast<size_t>(block->irp.StackCount);
    IO_STACK_LOCATION* stack = block->stack;
    std::memset(static_cast<void*>(&block->irp), kSystemBufferPoison, sizeof block->irp);
    std::memset(static_cast<void*>(stack), kSystemBufferPoison, stackBytes);
    ASAN_POISON_MEMORY_REGION(&block->irp, sizeof block->irp);
    ASAN_POISON_MEMORY_REGION(stack, stackBytes);
}

IRP* IoAllocateIrp(int8_t stackSize, bool) {
    if (stackSize < 1) KernelCheckFailed("IoAllocateIrp with no stack location");
    auto size = static_cast<size_t>(stackSize);
    IoManager& m = Io();
    IrpBlock* block;
    {
        // The lock covers just the list and the count. Once unlinked, the block belongs to this
        // call, so clearing it can happen outside.
        std::lock_guard lock(m.mutex);
        block = m.freeIrps[size];
        if (block) {
            m.freeIrps[size] = block->nextFree;
            block->nextFree = nullptr;
            block->state = kIrpAllocated;
        }
        ++m.irpsOutstanding;
    }
    if (block) {
        // Both regions must be addressable again before they are written below.
        ASAN_UNPOISON_MEMORY_REGION(&block->irp, sizeof block->irp);
        ASAN_UNPOISON_MEMORY_REGION(block->stack, sizeof(IO_STACK_LOCATION) * size);
        new (&block->irp) IRP{};
        std::fill(block->stack, block->stack + size, IO_STACK_LOCATION{});
    } else {
        block = new IrpBlock;
        block->stack = new IO_STACK_LOCATION[size]{};
        block->state = kIrpAllocated;  // not yet seen by anyone else
    }
    IRP* irp = &block->irp;
    irp->Stack = block->stack;
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<int8_t>(stackSize + 1);
    irp->RequestorMode = KernelMode;
    return irp;
}

void IoFreeIrp(IRP* irp) {
    auto* block = reinterpret_cast<IrpBlock*>(irp);
    IrpOwner* owner;
    {
        IoManager& m = Io();
        std::lock_guard lock(m.mutex);
        // Tested and changed under the lock, so of two threads freeing the same request only one
        // can pass.
        if (block->state != kIrpAllocated)
            KernelCheckFailed("IoFreeIrp of a request that is not allocated (freed twice?)");
        block->state = kIrpKept;
        --m.irpsOutstanding;
        // The owner and the stack count must be read before PoisonFreedIrp destroys them.
        owner = OwnerOf(irp);
        auto size = static_cast<size_t>(irp->StackCount);
        PoisonFreedIrp(block);
        block->nextFree = m.freeIrps[size];
        m.freeIrps[size] = block;
    }
    // Null for a request a driver allocated itself, and deleting null does nothing.
    delete owner;
}

// Makes a finished request ready to be sent again, as if newly allocated with the same stack size.
// Its owner stays with it and goes back to not completed.
void IoReuseIrp(IRP* irp, NTSTATUS status) {
    IO_STACK_LOCATION* stack = irp->Stack;
    int8_t count = irp->StackCount;
    void* owner = irp->Owner;
    std::fill(stack, stack + count, IO_STACK_LOCATION{});
    irp->IoStatus = IO_STATUS_BLOCK{status, 0};
    irp->AssociatedIrp.SystemBuffer = nullptr;
    irp->UserBuffer = nullptr;
    irp->MdlAddress = nullptr;
    irp->PendingReturned = false;
    // Nobody else holds an IRP being reused; sending it publishes these.
    irp->Cancel.store(false, std::memory_order_release);
    irp->CancelRoutine.store(nullptr, std::memory_order_release);
    irp->CurrentLocation = static_cast<int8_t>(count + 1);
    irp->Owner = owner;
    if (owner) OwnerOf(irp)->completed.store(kNotDone, std::memory_order_release);
}

IRP* IoBuildDeviceIoControlRequest(uint32_t ioControlCode, DEVICE_OBJECT* deviceObject, void* inputBuffer,
                                   uint32_t inputBufferLength, void* outputBuffer, uint32_t outputBufferLength,
                                   bool internalDeviceIoControl, KEVENT* event, IO_STATUS_BLOCK* ioStatusBlock) {
    // Sized for the device given here, so the request has to be sent to that device or one lower
    // in its stack. The caller does not free it: its final completion does.
    IRP* irp = IoAllocateIrp(deviceObject->StackSize, false);
    auto* owner = new IrpOwner;
    owner->kind = IrpKind::Built;
    irp->Owner = owner;
    irp->UserEvent = event;
    irp->UserIosb = ioStatusBlock;
    irp->UserBuffer = outputBuffer;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    // The low two bits of a control code hold the transfer method.
    if ((ioControlCode & 3) == METHOD_BUFFERED) {
        // One buffer serves both directions. With 8 bytes of input and 32 of output it has 32
        // bytes: the input fills the first 8 and the other 24 keep the poison, so a driver that
        // reads past its input sees no plausible zeros.
        uint32_t size = std::max(inputBufferLength, outputBufferLength);
        // malloc may return null for size 0, so at least one byte is asked for and the system
        // buffer is a real pointer.
        void* system = std::malloc(size ? size : 1);
        std::memset(system, kSystemBufferPoison, size);
        if (inputBufferLength) std::memcpy(system, inputBuffer, inputBufferLength);
        irp->AssociatedIrp.SystemBuffer = system;
        owner->buffered = true;
        owner->output = outputBuffer;
        owner->outputLength = outputBufferLength;
    } else {
        // The other methods hand the driver the caller's own pointers: the input here, the output
        // through UserBuffer. FinishBuilt then has nothing to copy or free.
        next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
    }
    return irp;
}

void detail::NoStackLocationBelow() {
    KernelCheckFailed("a request has no stack location left for the driver below");
}

void IoSkipCurrentIrpStackLocation(IRP* irp) {
    if (irp->CurrentLocation > irp->StackCount)
        KernelCheckFailed("IoSkipCurrentIrpStackLocation above the first location");
    // Cancels out the decrement in IoCallDriver, so the driver below gets this same location: 2
    // becomes 3 and then 2 again. The completion routine of the driver above stays in place there.
    ++irp->CurrentLocation;
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = *IoGetCurrentIrpStackLocation(irp);
    // These three belong to the driver above. Copied down, its routine would run twice as the
    // completion climbs through both locations.
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}

void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context, bool invokeOnSuccess,
                            bool invokeOnError, bool invokeOnCancel) {
    // The routine is stored in the location of the driver below, where IoCompleteRequest finds it
    // as it leaves that driver. It must therefore be set after the copy to the next location,
    // which clears it.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control =
        static_cast<uint8_t>((invokeOnSuccess ? SL_INVOKE_ON_SUCCESS : 0) | (invokeOnError ? SL_INVOKE_ON_ERROR : 0) |
                             (invokeOnCancel ? SL_INVOKE_ON_CANCEL : 0));
}

// Call it before another thread can complete the request, because completion moves the current
// location and may end with the request freed.
void IoMarkIrpPending(IRP* irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

NTSTATUS IoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) KernelCheckFailed("IoCallDriver above DISPATCH_LEVEL");
    if (irp->CurrentLocation <= 1) KernelCheckFailed("IoCallDriver: the request has no stack location for the device");
    // With two locations the value goes from 3 to 2 to 1, and a third call down fails the check
    // above.
    --irp->CurrentLocation;
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    // Recorded so that completion can hand each routine its own device, and so that IoCancelIrp
    // knows which device holds the request.
    location->DeviceObject = deviceObject;
    PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[location->MajorFunction];
    if (dispatch == nullptr) dispatch = detail::InvalidDeviceRequest;
    // The request may be completed and freed by the time the dispatch returns, so only the
    // returned status is used from here on.
    return dispatch(deviceObject, irp);
}

void IoCompleteRequest(IRP* irp, int8_t) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) KernelCheckFailed("IoCompleteRequest above DISPATCH_LEVEL");
    // A walk that reached the top leaves the current location above the last one, which is how a
    // second completion shows.
    if (irp->CurrentLocation > irp->StackCount) KernelCheckFailed("a request was completed twice");
    // A driver takes its cancel routine back with IoSetCancelRoutine first; otherwise a later
    // cancel could call it for a request that is already finished.
    if (irp->CancelRoutine.load() != nullptr)
        KernelCheckFailed("a request was completed with its cancel routine still set");
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
        PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
        void* context = location->Context;
        uint8_t control = location->Control;
        // Cleared before the routine runs, so that neither a resumed completion nor a new send
        // through this location finds it again.
        location->CompletionRoutine = nullptr;
        location->Context = nullptr;
        location->Control = 0;
        // Steps up before the routine is called, so the routine sees the location of the driver
        // that set it, and marking the request pending there marks that driver's own.
        ++irp->CurrentLocation;
        bool above = irp->CurrentLocation <= irp->StackCount;
        // A routine set by the sender itself has no location above it, hence a null device.
        DEVICE_OBJECT* device = above ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
        // Read again at each level, because a routine may have changed the status on the way up.
        NTSTATUS status = irp->IoStatus.Status;
        bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (irp->Cancel.load() && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            // The driver has taken the request back and may already have freed it, so nothing is
            // touched after this. When it completes the request again, the walk goes on from the
            // current location.
            if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (irp->PendingReturned && above) {
            // With no routine to do it, the pending mark is carried up here. A routine that was
            // called has to pass it on itself with IoMarkIrpPending.
            IoMarkIrpPending(irp);
        }
    }
    IrpOwner* owner = OwnerOf(irp);
    if (owner == nullptr)
        KernelCheckFailed(
            "a request a driver allocated was completed to the top: its completion routine must "
            "return STATUS_MORE_PROCESSING_REQUIRED");
    // A request completed on its sender's thread inside the dispatch has no waiter: the sender
    // finds it completed when the dispatch returns. One completed elsewhere is the sender's
    // again only once its event is set: nothing touches it after that.
    const bool here = owner->dispatchingThread.load(std::memory_order_relaxed) == detail::ThisThreadTag();
    owner->completed.store(here ? kDoneHere : kDoneElsewhere, std::memory_order_release);
    // FinishBuilt frees the request together with its owner, so neither may be used afterwards.
    if (owner->kind == IrpKind::Built)
        FinishBuilt(irp);
    else if (!here)
        KeSetEvent(&owner->done, 0, false);
}

// ---- Cancel ---------------------------------------------------------------------------------

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) { return irp->CancelRoutine.exchange(routine); }

void IoAcquireCancelSpinLock(KIRQL* irql) { KeAcquireSpinLock(&g_cancelLock, irql); }

void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

bool IoCancelIrp(IRP* irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set before the routine is taken. A driver that stores its routine and then tests this flag
    // will either have its routine called or see the flag.
    irp->Cancel.store(true);
    // The exchange decides who finishes the request: whoever gets the routine back, this call or
    // the driver, is the one to act.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        // Nobody was called, so the request still runs. The flag stays set for the driver to find,
        // and completion routines that ask for cancelled requests will see it.
        return false;
    }
    irp->CancelIrql = irql;
    // Called with the cancel lock held: the routine releases it with the level saved in
    // CancelIrql. It may complete the request, so the request is not touched afterwards.
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    return true;
}

// ---- Device DPC -----------------------------------------------------------------------------

namespace {
// Turns the general DPC call into the device's own routine. The context is the device given at
// initialization; the other two arguments come from IoRequestDpc.
void DeviceDpcTrampoline(KDPC* dpc, void* context, void* irp, void* argument) {
    auto* device = static_cast<DEVICE_OBJECT*>(context);
    device->DpcRoutine(dpc, device, static_cast<IRP*>(irp), argument);
}
}  // namespace

void IoInitializeDpcRequest(DEVICE_OBJECT* deviceObject, PIO_DPC_ROUTINE routine) {
    {
        IoManager& m = Io();
        std::lock_guard lock(m.mutex);
        InfoLocked(m, deviceObject, "IoInitializeDpcRequest");
    }
    deviceObject->DpcRoutine = routine;
    KeInitializeDpc(&deviceObject->Dpc, DeviceDpcTrampoline, deviceObject);
}

void IoRequestDpc(DEVICE_OBJECT* deviceObject, IRP* irp, void* context) {
    // The result is dropped, so the caller does not learn whether this request was the one that
    // queued the DPC.
    KeInsertQueueDpc(&deviceObject->Dpc, irp, context);
}

// ---- Manager requests -----------------------------------------------------------------------

IRP* detail::AllocateManagerIrp(int8_t stackSize) {
    // Makes the heap counterpart of StackIrp, used for create, cleanup and close. Completion only
    // signals it, so the sender must free it with FreeManagerIrp once SendAndWait returns.
    IRP* irp = IoAllocateIrp(stackSize, false);
    auto* owner = new IrpOwner;
    owner->kind = IrpKind::Manager;
    KeInitializeEvent(&owner->done, NotificationEvent, false);
    irp->Owner = owner;
    return irp;
}

NTSTATUS detail::SendAndWait(DEVICE_OBJECT* device, IRP* irp) {
    CheckMayBlock("an I/O request of the I/O manager");
    IrpOwner* owner = OwnerOf(irp);
    // Lets IoCompleteRequest recognise a completion inside this dispatch call, which then needs no
    // event.
    owner->dispatchingThread.store(detail::ThisThreadTag(), std::memory_order_relaxed);
    NTSTATUS status = IoCallDriver(device, irp);
    // Cleared as soon as the dispatch returns, so a completion that later happens on this same
    // thread still sets the event.
    owner->dispatchingThread.store(nullptr, std::memory_order_relaxed);
    const uint8_t completed = owner->completed.load(std::memory_order_acquire);
    // Completed elsewhere: its completer may still be on its way to the event.
    const auto waitForElsewhere = [&] {
        // Also waits when the request is not done yet. The event stays set once signalled, so it
        // does not matter whether the completer gets there first.
        if (completed != kDoneHere) KeWaitForSingleObject(&owner->done, Executive, KernelMode, false, nullptr);
    };
    if (status == STATUS_PENDING) {
        waitForElsewhere();
        return irp->IoStatus.Status;
    }
    // Any status other than pending promises that the request is already complete, so waiting here
    // could hang; the run fails with the status instead.
    if (completed == kNotDone)
        KernelCheckFailed("a dispatch routine returned 0x" + [status] {
            char t[16];
            std::snprintf(t, sizeof t, "%08X", static_cast<uint32_t>(status));
            return std::string(t);
        }() + " without completing the request");
    // Another thread may have completed the request while the dispatch was running. The caller
    // frees it or leaves its stack frame next, so the completer must be done with it first.
    waitForElsewhere();
    return status;
}

void detail::FreeManagerIrp(IRP* irp) { IoFreeIrp(irp); }

// ---- User-side entry points -----------------------------------------------------------------

NTSTATUS IoOpenDevice(const std::wstring& name, ACCESS_MASK desiredAccess, bool caller32bit, FILE_OBJECT** fileObject) {
    *fileObject = nullptr;
    EnsureKernelBooted();
    DEVICE_OBJECT* device = nullptr;
    bool exclusive;
    {
        IoManager& m = Io();
        std::lock_guard lock(m.mutex);
        std::wstring key = Key(name);
        // Follows one link only: its target has to be the name of a device, not another link.
        if (auto link = m.links.find(key); link != m.links.end()) key = Key(link->second);
        auto it = m.names.find(key);
        if (it == m.names.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        device = it->second;
        DeviceInfo& info = InfoLocked(m, device, "IoOpenDevice");
        if (device->Flags & DO_DEVICE_INITIALIZING) return STATUS_NO_SUCH_DEVICE;
        exclusive = info.exclusive;
        // The count includes an open still in progress, so of two simultaneous opens of an
        // exclusive device the second is refused at once.
        if (exclusive && info.openFiles > 0) return STATUS_ACCESS_DENIED;
        ++info.openFiles;  // holds the device while the create runs
    }
    // Undoes the count for an open that fails later on, along with the hold if one was stored.
    auto release = [device] {
        IoManager& m = Io();
        std::lock_guard lock(m.mutex);
        DeviceInfo& info = m.devices.at(device);
        if (--info.openFiles == 0) info.claim.reset();
    };
    // The claim is made without the manager's lock. The count raised above keeps the device in
    // place and other opens out meanwhile.
    if (exclusive) {
        const PhysicalDevice* physical = detail::PhysicalDeviceOfStack(device);
        if (physical && physical->claim) {
            DeviceClaim claim = physical->claim();
            if (!claim.unusable.empty()) {
                // The device cannot be used without its kept state: say where and why.
                WriteKernelEvent(detail::DeviceObjectName(device), EVENT_STATE_FOLDER_UNUSABLE, STATUS_IO_DEVICE_ERROR,
                                 claim.unusable);
                release();
                return STATUS_IO_DEVICE_ERROR;
            }
            // No hold and no reason given: the open is refused like one of a device already in
            // use.
            if (!claim.hold) {
                release();
                return STATUS_ACCESS_DENIED;
            }
            IoManager& m = Io();
            std::lock_guard lock(m.mutex);
            m.devices.at(device).claim = std::move(claim.hold);
        }
    }
    auto* file = static_cast<FILE_OBJECT*>(ObCreateObject(IoFileObjectType, sizeof(FILE_OBJECT)));
    file->DeviceObject = device;
    file->Flags = caller32bit ? FO_32BIT_CALLER : 0;
    KeInitializeEvent(&file->RequestsDone, NotificationEvent, false);
    {
        IoManager& m = Io();
        std::lock_guard lock(m.mutex);
        // Registered as not opened, so if the create fails, deleting the file object sends no
        // cleanup or close.
        m.files[file] = FileInfo{};
    }
    DEVICE_OBJECT* top = IoGetAttachedDevice(device);
    IRP* irp = detail::AllocateManagerIrp(top->StackSize);
    irp->RequestorMode = UserMode;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_CREATE;
    next->FileObject = file;
    next->Parameters.Create.DesiredAccess = desiredAccess;
    NTSTATUS status = detail::SendAndWait(top, irp);
    detail::FreeManagerIrp(irp);
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(file);  // never opened: no cleanup or close
        // The close path lowers the count only for files that were opened, so a failed create
        // gives back its own.
        release();
        return status;
    }
    {
        IoManager& m = Io();
        std::lock_guard lock(m.mutex);
        m.files[file].opened = true;
    }
    *fileObject = file;
    return status;
}

NTSTATUS IoDeviceControl(FILE_OBJECT* fileObject, uint32_t ioControlCode, const void* input, uint32_t inputLength,
                         void* output, uint32_t outputLength, uint32_t* bytesReturned) {
    *bytesReturned = 0;
    if ((ioControlCode & 3) != METHOD_BUFFERED) return STATUS_NOT_SUPPORTED;
    // Counted while it runs, so that the close waits for it; none starts once the close began.
    // Only a close waits for the count to reach zero, and it says so before it looks at it.
    struct Running {
        FILE_OBJECT* file;
        ~Running() {
            // fetch_sub returns the value before the subtraction, so 1 means this was the last
            // request.
            if (file->RequestsRunning.fetch_sub(1) == 1 && file->Closing.load())
                KeSetEvent(&file->RequestsDone, 0, false);
        }
    } running{fileObject};
    // Raised before the flag is tested. The other way round, a close could start between the two,
    // find a count of zero and finish while this request goes on.
    fileObject->RequestsRunning.fetch_add(1);
    if (fileObject->Closing.load()) return STATUS_INVALID_HANDLE;
    // The DPCs the request queues run on this thread when it is done, before the caller goes on.
    detail::DpcScope dpcs;
    DEVICE_OBJECT* top = IoGetAttachedDevice(fileObject->DeviceObject);
    uint32_t size = std::max(inputLength, outputLength);
    // The system buffer and the request live here for the call: nothing is allocated for the
    // usual sizes. Only the bytes past the input carry the poison; the input covers the rest.
    alignas(16) uint8_t inlineBuffer[kInlineSystemBuffer];
    std::unique_ptr<uint8_t[]> heapBuffer;
    uint8_t* system = inlineBuffer;
    if (size > sizeof inlineBuffer) {
        heapBuffer = std::make_unique<uint8_t[]>(size);
        system = heapBuffer.get();
    }
    if (inputLength) std::memcpy(system, input, inputLength);
    // With 8 bytes of input and 32 of output, bytes 8 to 31 are filled. When the input is the
    // longer one, the length is zero.
    std::memset(system + inputLength, kSystemBufferPoison, size - inputLength);
    StackIrp request(top->StackSize);
    IRP* irp = &request.irp;
    irp->RequestorMode = UserMode;
    irp->AssociatedIrp.SystemBuffer = system;
    irp->UserBuffer = output;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->FileObject = fileObject;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    NTSTATUS status = detail::SendAndWait(top, irp);
    if (!NT_ERROR(status)) {
        uint64_t information = irp->IoStatus.Information;
        // Checked against the caller's length, since the system buffer is larger whenever the
        // input is. On an error status nothing is copied and the returned count stays 0.
        if (information > outputLength) {
            char text[128];
            std::snprintf(text, sizeof text, "control code 0x%08X returned %llu bytes for an output buffer of %u",
                          ioControlCode, static_cast<unsigned long long>(information), outputLength);
            KernelCheckFailed(text);
        }
        if (information) std::memcpy(output, system, information);
        *bytesReturned = static_cast<uint32_t>(information);
    }
    return status;
}

void IoCloseFile(FILE_OBJECT* fileObject) {
    // Closes at once, even if other references remain. When the last one goes, FileDelete finds
    // the file already closed and just removes its entry.
    FileCloseLastHandle(fileObject);
    ObDereferenceObject(fileObject);
}

size_t IrpsOutstanding() {
    IoManager& m = Io();
    std::lock_guard lock(m.mutex);
    return m.irpsOutstanding;
}

}  // namespace nt
