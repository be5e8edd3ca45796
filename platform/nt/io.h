// I/O manager: driver and device objects, names and symbolic links, file objects, IRPs with
// stack locations, completion routines, pending requests and cancel, and the user-side entry
// points (open, device control, close) that platform/win32 calls.
#pragma once

#include "platform/nt/kernel.h"
#include "platform/nt/memory.h"
#include "platform/nt/object.h"
#include "platform/nt/status.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace nt {

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct FILE_OBJECT;
struct IRP;
struct CM_RESOURCE_LIST;
struct IO_RESOURCE_REQUIREMENTS_LIST;
struct DEVICE_CAPABILITIES;

// ---- Request and function codes -------------------------------------------------------------

constexpr uint8_t IRP_MJ_CREATE = 0x00;
constexpr uint8_t IRP_MJ_CLOSE = 0x02;
constexpr uint8_t IRP_MJ_READ = 0x03;
constexpr uint8_t IRP_MJ_WRITE = 0x04;
constexpr uint8_t IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr uint8_t IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr uint8_t IRP_MJ_CLEANUP = 0x12;
constexpr uint8_t IRP_MJ_POWER = 0x16;
constexpr uint8_t IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr uint8_t IRP_MJ_PNP = 0x1B;
constexpr uint8_t IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

constexpr uint8_t IRP_MN_START_DEVICE = 0x00;
constexpr uint8_t IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
constexpr uint8_t IRP_MN_REMOVE_DEVICE = 0x02;
constexpr uint8_t IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
constexpr uint8_t IRP_MN_STOP_DEVICE = 0x04;
constexpr uint8_t IRP_MN_QUERY_STOP_DEVICE = 0x05;
constexpr uint8_t IRP_MN_CANCEL_STOP_DEVICE = 0x06;
constexpr uint8_t IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
constexpr uint8_t IRP_MN_QUERY_INTERFACE = 0x08;
constexpr uint8_t IRP_MN_QUERY_CAPABILITIES = 0x09;
constexpr uint8_t IRP_MN_QUERY_RESOURCES = 0x0A;
constexpr uint8_t IRP_MN_QUERY_RESOURCE_REQUIREMENTS = 0x0B;
constexpr uint8_t IRP_MN_FILTER_RESOURCE_REQUIREMENTS = 0x0D;
constexpr uint8_t IRP_MN_READ_CONFIG = 0x0F;
constexpr uint8_t IRP_MN_WRITE_CONFIG = 0x10;
constexpr uint8_t IRP_MN_QUERY_ID = 0x13;
constexpr uint8_t IRP_MN_QUERY_PNP_DEVICE_STATE = 0x14;
constexpr uint8_t IRP_MN_SURPRISE_REMOVAL = 0x17;

constexpr uint8_t IRP_MN_WAIT_WAKE = 0x00;
constexpr uint8_t IRP_MN_POWER_SEQUENCE = 0x01;
constexpr uint8_t IRP_MN_SET_POWER = 0x02;
constexpr uint8_t IRP_MN_QUERY_POWER = 0x03;

// Control codes: device type in bits 16 to 31, access 14 and 15, function 2 to 13, method 0 and 1.
constexpr uint32_t METHOD_BUFFERED = 0;
constexpr uint32_t METHOD_IN_DIRECT = 1;
constexpr uint32_t METHOD_OUT_DIRECT = 2;
constexpr uint32_t METHOD_NEITHER = 3;
constexpr uint32_t CTL_CODE(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// ---- Objects --------------------------------------------------------------------------------

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDeviceObject);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driverObject);
using PDRIVER_INITIALIZE = NTSTATUS (*)(DRIVER_OBJECT* driverObject, const std::wstring& registryPath);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* deviceObject, IRP* irp);
using PIO_DPC_ROUTINE = void (*)(KDPC* dpc, DEVICE_OBJECT* deviceObject, IRP* irp, void* context);

struct DRIVER_EXTENSION {
    PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    std::wstring DriverName;      // "\Driver\zelkusb"
    DEVICE_OBJECT* DeviceObject;  // first of the driver's device objects
    DRIVER_EXTENSION* DriverExtension;
    PDRIVER_UNLOAD DriverUnload;
    // Unset entries fail their requests with STATUS_INVALID_DEVICE_REQUEST.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

constexpr uint32_t DO_EXCLUSIVE = 0x00000008;
constexpr uint32_t DO_BUFFERED_IO = 0x00000004;
constexpr uint32_t DO_DIRECT_IO = 0x00000010;
constexpr uint32_t DO_DEVICE_INITIALIZING = 0x00000080;
constexpr uint32_t DO_POWER_PAGABLE = 0x00002000;

constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x22;
constexpr uint32_t FILE_DEVICE_BUS_EXTENDER = 0x2A;

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;      // next device object of the same driver
    DEVICE_OBJECT* AttachedDevice;  // the device attached above this one, if any
    uint32_t Flags;
    uint32_t Characteristics;
    uint32_t DeviceType;
    int8_t StackSize;       // stack locations a request sent to this device needs
    void* DeviceExtension;  // zeroed bytes of the size asked for
    KDPC Dpc;               // the device's own DPC (IoInitializeDpcRequest)
    PIO_DPC_ROUTINE DpcRoutine;
};

constexpr uint32_t FO_32BIT_CALLER = 0x80000000;  // the opening program is a 32-bit program

struct FILE_OBJECT {
    DEVICE_OBJECT* DeviceObject;  // the device object the name resolved to
    uint32_t Flags;
    void* FsContext;
    void* FsContext2;
    // The I/O manager's own: device-control requests running on the file, and whether its last
    // handle went (no request starts after that).
    std::atomic<uint32_t> RequestsRunning;
    std::atomic<bool> Closing;
    KEVENT RequestsDone;
};

// ---- Requests -------------------------------------------------------------------------------

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    uint64_t Information;
};

enum DEVICE_POWER_STATE : uint32_t {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3
};
enum SYSTEM_POWER_STATE : uint32_t {
    PowerSystemUnspecified = 0,
    PowerSystemWorking,
    PowerSystemSleeping1,
    PowerSystemSleeping2,
    PowerSystemSleeping3,
    PowerSystemHibernate,
    PowerSystemShutdown
};
enum POWER_STATE_TYPE : uint32_t { SystemPowerState = 0, DevicePowerState = 1 };
struct POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

constexpr uint32_t PCI_WHICHSPACE_CONFIG = 0;

constexpr uint8_t SL_PENDING_RETURNED = 0x01;
constexpr uint8_t SL_INVOKE_ON_CANCEL = 0x20;
constexpr uint8_t SL_INVOKE_ON_SUCCESS = 0x40;
constexpr uint8_t SL_INVOKE_ON_ERROR = 0x80;

// The parameters of each request kind, sharing their bytes: only the kind's own member is
// meaningful. Every request clears and copies its stack locations, so they are kept small. A
// device-control request's fields are pointer-aligned, so that an internal request's code and
// its first argument (a URB) lie apart.
union IO_STACK_PARAMETERS {
    struct {
        alignas(void*) uint32_t OutputBufferLength;
        alignas(void*) uint32_t InputBufferLength;
        alignas(void*) uint32_t IoControlCode;
        void* Type3InputBuffer;
    } DeviceIoControl;
    struct {
        uint32_t Length;
        int64_t ByteOffset;
    } Read, Write;
    struct {
        ACCESS_MASK DesiredAccess;
        uint32_t Options;
        uint16_t ShareAccess;
    } Create;
    struct {
        CM_RESOURCE_LIST* AllocatedResources;
        CM_RESOURCE_LIST* AllocatedResourcesTranslated;
    } StartDevice;
    struct {
        IO_RESOURCE_REQUIREMENTS_LIST* IoResourceRequirementList;
    } FilterResourceRequirements;
    struct {
        DEVICE_CAPABILITIES* Capabilities;
    } DeviceCapabilities;
    struct {
        uint32_t WhichSpace;
        void* Buffer;
        uint32_t Offset;
        uint32_t Length;
    } ReadWriteConfig;
    struct {
        uint32_t SystemContext;
        POWER_STATE_TYPE Type;
        POWER_STATE State;
        uint32_t ShutdownType;
    } Power;
    struct {
        void* Argument1;
        void* Argument2;
        void* Argument3;
        void* Argument4;
    } Others;
};
static_assert(offsetof(IO_STACK_PARAMETERS, DeviceIoControl.IoControlCode) >=
                  offsetof(IO_STACK_PARAMETERS, Others.Argument2) + sizeof(void*),
              "an internal request's code and its first two arguments do not overlap");

struct IO_STACK_LOCATION {
    uint8_t MajorFunction;
    uint8_t MinorFunction;
    uint8_t Flags;
    uint8_t Control;  // SL_* bits
    IO_STACK_PARAMETERS Parameters;
    DEVICE_OBJECT* DeviceObject;  // the device this location was sent to
    FILE_OBJECT* FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;  // set by the driver above
    void* Context;
};

struct IRP {
    IO_STATUS_BLOCK IoStatus;
    struct {
        void* SystemBuffer;
    } AssociatedIrp;
    void* UserBuffer;
    MDL* MdlAddress;
    KPROCESSOR_MODE RequestorMode;
    bool PendingReturned;
    std::atomic<bool> Cancel;
    KIRQL CancelIrql;
    std::atomic<PDRIVER_CANCEL> CancelRoutine;
    int8_t StackCount;
    int8_t CurrentLocation;  // StackCount + 1 before the first IoCallDriver, 1 at the lowest
    // Completion of a request built by IoBuildDeviceIoControlRequest sets this event and
    // copies the status block here.
    KEVENT* UserEvent;
    IO_STATUS_BLOCK* UserIosb;
    // For the driver that owns the request at the moment (queues, pipelines).
    void* DriverContext[4];
    IRP* ListNext;
    // The stand-in's own bookkeeping.
    IO_STACK_LOCATION* Stack;  // StackCount entries
    void* Owner;
};

// ---- Objects and names ----------------------------------------------------------------------

// Creates a device object with a zeroed extension; the name may be empty. An exclusive device
// admits one open file at a time: a second open fails with STATUS_ACCESS_DENIED before the
// driver sees it. STATUS_OBJECT_NAME_COLLISION when the name is taken.
NTSTATUS IoCreateDevice(DRIVER_OBJECT* driverObject, uint32_t extensionSize, const std::wstring& deviceName,
                        uint32_t deviceType, uint32_t characteristics, bool exclusive, DEVICE_OBJECT** deviceObject);
// The device must be detached; a device that still has open files fails the run.
void IoDeleteDevice(DEVICE_OBJECT* deviceObject);
// Links such as "\DosDevices\Kiv1" (also written "\??\Kiv1") to a device name.
NTSTATUS IoCreateSymbolicLink(const std::wstring& linkName, const std::wstring& deviceName);
NTSTATUS IoDeleteSymbolicLink(const std::wstring& linkName);
// Attaches `source` on top of the stack that `target` belongs to; returns the device it now
// sits on (null when the target is being deleted).
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
void IoDetachDevice(DEVICE_OBJECT* targetDevice);
// The top of the stack `deviceObject` belongs to (no reference is taken).
DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* deviceObject);
// The device `deviceObject` is attached to (null at the bottom of its stack).
DEVICE_OBJECT* IoGetLowerDevice(DEVICE_OBJECT* deviceObject);

// ---- Requests -------------------------------------------------------------------------------

IRP* IoAllocateIrp(int8_t stackSize, bool chargeQuota);
void IoFreeIrp(IRP* irp);
// Makes a completed request ready to be sent again (status preset to `status`).
void IoReuseIrp(IRP* irp, NTSTATUS status);
// A device-control request for `deviceObject` whose completion copies the output (buffered
// codes), sets `event` and fills `ioStatusBlock`; the I/O manager frees it after completion.
IRP* IoBuildDeviceIoControlRequest(uint32_t ioControlCode, DEVICE_OBJECT* deviceObject, void* inputBuffer,
                                   uint32_t inputBufferLength, void* outputBuffer, uint32_t outputBufferLength,
                                   bool internalDeviceIoControl, KEVENT* event, IO_STATUS_BLOCK* ioStatusBlock);

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) { return &irp->Stack[irp->CurrentLocation - 1]; }
namespace detail {
[[noreturn]] void NoStackLocationBelow();
}
// The location of the driver below; a request at its lowest location has none (run check).
// Inline: every request's sender and every driver passing it on asks for it.
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    if (irp->CurrentLocation <= 1) [[unlikely]]
        detail::NoStackLocationBelow();
    return &irp->Stack[irp->CurrentLocation - 2];
}
void IoSkipCurrentIrpStackLocation(IRP* irp);
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context, bool invokeOnSuccess,
                            bool invokeOnError, bool invokeOnCancel);
void IoMarkIrpPending(IRP* irp);

// Sends the request to the driver of `deviceObject` at the next stack location.
NTSTATUS IoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp);
// Unwinds the stack locations upwards, calling completion routines; a routine that returns
// STATUS_MORE_PROCESSING_REQUIRED stops the completion (the request then belongs to it).
void IoCompleteRequest(IRP* irp, int8_t priorityBoost);
constexpr int8_t IO_NO_INCREMENT = 0;

// Cancel: the routine runs with the cancel spin lock held and must release it with
// IoReleaseCancelSpinLock(irp->CancelIrql).
PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine);  // the previous routine
bool IoCancelIrp(IRP* irp);
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);

// The request came from a 32-bit program (its file object was opened so).
inline bool IoIs32bitProcess(IRP* irp) {
    if (irp->RequestorMode != UserMode || irp->CurrentLocation > irp->StackCount) return false;
    const FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    return file != nullptr && (file->Flags & FO_32BIT_CALLER) != 0;
}

// The device object's DPC: IoRequestDpc queues it with (irp, context) as its arguments.
void IoInitializeDpcRequest(DEVICE_OBJECT* deviceObject, PIO_DPC_ROUTINE routine);
void IoRequestDpc(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);

// ---- User-side entry points (platform/win32) ------------------------------------------------

// The byte that fills a buffered request's system buffer before the driver sees it.
constexpr uint8_t kSystemBufferPoison = 0xCD;

// Opens a device by its kernel name ("\DosDevices\Kiv1", "\??\Kiv1" or "\Device\KivZelk1"),
// booting the kernel first when needed. Returns a referenced file object, or:
// STATUS_OBJECT_NAME_NOT_FOUND (no such name), STATUS_NO_SUCH_DEVICE (its driver has not finished
// setting it up), STATUS_ACCESS_DENIED (an exclusive device that is open here or in another
// process), or the driver's failure of the create request.
NTSTATUS IoOpenDevice(const std::wstring& name, ACCESS_MASK desiredAccess, bool caller32bit, FILE_OBJECT** fileObject);
// A synchronous device-control request on an open file. Buffered codes go through one system
// buffer of max(in, out) bytes, poison-filled, holding the input; the first Information bytes
// come back to `output` only when the status is not an error. Information above `outputLength`
// fails the run. `*bytesReturned` is 0 for an error status.
NTSTATUS IoDeviceControl(FILE_OBJECT* fileObject, uint32_t ioControlCode, const void* input, uint32_t inputLength,
                         void* output, uint32_t outputLength, uint32_t* bytesReturned);
// Sends the cleanup request, waits for the device-control requests still running on the file,
// sends the close request (the device can be opened again from here on) and drops the caller's
// reference. Closing the last handle of a file object does the same; a request on the file
// after that fails with STATUS_INVALID_HANDLE.
void IoCloseFile(FILE_OBJECT* fileObject);

// For tests: requests allocated and not freed.
size_t IrpsOutstanding();

}  // namespace nt
