// The device object with its number and names, the registry and the event log, create and close.
#include "driver/common/service.h"

#include <string>

namespace zdrv {

using namespace nt;

namespace {

// Creates and deletes the device object with its kernel name and its link, reads the driver's
// registry values, writes its event log entries and serves create and close. One opener is allowed
// at a time: opening clears what an earlier user left and then sets the open flag, and closing
// resets a busy device, stops the pipelines and releases the areas. The mode, the error count and
// the open flag are changed under the device lock, while the transport is called without it.
constexpr uint32_t kDeviceType = 0x8001;
// Has to hold the packet's fixed part and the two 32-bit dump values that WriteEventLog puts
// behind it.
constexpr uint8_t kEventEntrySize = 56;
// The number is appended to both prefixes: device 1 becomes \Device\KivZelk1 with the link
// \DosDevices\Kiv1.
constexpr wchar_t kDevicePrefix[] = L"\\Device\\KivZelk";
constexpr wchar_t kLinkPrefix[] = L"\\DosDevices\\Kiv";

// A pool copy of `prefix` followed by `suffix`, zero-ended.
wchar_t* JoinName(POOL_TYPE pool, uint32_t tag, const wchar_t* prefix, const wchar_t* suffix) {
    std::wstring text = std::wstring(prefix) + suffix;
    // One more character than the text for the closing zero, which c_str() supplies to the copy.
    // The result is null when the pool is exhausted, and otherwise belongs to the caller.
    auto* buffer = static_cast<wchar_t*>(ExAllocatePoolWithTag(pool, (text.size() + 1) * sizeof(wchar_t), tag));
    if (buffer) std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

// Accepts null and leaves null behind, so a second call does nothing. The tag must be the one the
// name was allocated with.
void FreeName(wchar_t*& name, uint32_t tag) {
    if (name) ExFreePoolWithTag(name, tag);
    name = nullptr;
}

// Call with the device lock held, as areas are set and unset under it.
bool AnyAreaInUse(const ZkDeviceExt* ext) {
    for (const ZkAreaRecord& a : ext->areas)
        if (a.inUse) return true;
    return false;
}

// The open flag is read by the input path under the device lock.
void SetOpen(ZkDeviceExt* ext, bool open) {
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    ext->open = open ? 1 : 0;
    KeReleaseSpinLock(DeviceLock(ext), old);
}

NTSTATUS Open(ZkDeviceExt* ext, IRP* irp) {
    if (!ext->transport->Usable()) return STATUS_DELETE_PENDING;
    // A second opener is turned away before anything is reset, so the first one's areas and mode
    // stay untouched.
    if (ext->open) return STATUS_SHARING_VIOLATION;
    if (FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject) file->FsContext = nullptr;
    // The leftovers go before the open flag is set, so the input path never sees an open device
    // with old state.
    ReleaseAllAreas(ext);
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    ext->dwDMAFlag = kModeCharacter;
    ext->dpcRequested = 0;
    ext->errorCount = 0;
    KeReleaseSpinLock(DeviceLock(ext), old);
    SetOpen(ext, true);
    NTSTATUS status = ext->transport->ClearPipeErrors();
    // A refused open leaves no open device behind (it would refuse removal for ever).
    if (!NT_SUCCESS(status)) SetOpen(ext, false);
    return status;
}

}  // namespace

// Takes the device lock itself; a caller that already holds it would deadlock.
void SetCharacterMode(ZkDeviceExt* ext) {
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    ext->dwDMAFlag = kModeCharacter;
    KeReleaseSpinLock(DeviceLock(ext), old);
}

// Output is discarded before the reset so that nothing old is sent after it. The input ring is
// cleared last, which also drops what arrived until the reset.
void ResetClearingRings(ZkDeviceExt* ext) {
    ClearOutputRing(ext);
    ext->transport->ResetInterface();
    SetCharacterMode(ext);
    ClearInputRing(ext);
}

// Windows 8 is version 6.2, so 6.1 gives false while 6.2 and 10.0 give true. If the version cannot
// be read, the system counts as older.
bool SystemIsEightOrLater() {
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    return NT_SUCCESS(RtlGetVersion(&version)) &&
           (version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2));
}

// The fallback is returned when the key does not open, the value is absent, or it is not a
// REG_DWORD of four bytes. The buffer has room for just such a value, so a longer one fails the
// query.
uint32_t ReadRegistryDword(DEVICE_OBJECT* physicalDevice, const wchar_t* name, uint32_t fallback) {
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(physicalDevice, PLUGPLAY_REGKEY_DEVICE, KEY_QUERY_VALUE, &key)))
        return fallback;
    alignas(8) uint8_t buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(uint32_t)];
    uint32_t resultLength = 0;
    uint32_t value = fallback;
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    if (NT_SUCCESS(ZwQueryValueKey(key, name, KeyValuePartialInformation, info, sizeof buffer, &resultLength)) &&
        info->Type == REG_DWORD && info->DataLength == sizeof(uint32_t))
        std::memcpy(&value, info->Data, sizeof value);
    ZwClose(key);
    return value;
}

void WriteEventLog(void* ioObject, uint32_t messageId, uint32_t dump0, uint32_t dump1) {
    IO_ERROR_LOG_PACKET* entry = IoAllocateErrorLogEntry(ioObject, kEventEntrySize);
    // Without memory for an entry the event is lost; logging never makes its caller fail.
    if (!entry) return;
    std::memset(entry, 0, kEventEntrySize);
    entry->DumpDataSize = 2 * sizeof(uint32_t);
    entry->ErrorCode = static_cast<NTSTATUS>(messageId);
    entry->UniqueErrorValue = messageId;
    entry->FinalStatus = STATUS_IO_DEVICE_ERROR;
    uint32_t dump[2] = {dump0, dump1};
    std::memcpy(reinterpret_cast<uint8_t*>(entry) + offsetof(IO_ERROR_LOG_PACKET, DumpData), dump, sizeof dump);
    // Hands the entry over to the system, which frees it, so it must not be used afterwards.
    IoWriteErrorLogEntry(entry);
}

// A missing value means device 1. The number is returned as stored, with no range check here.
uint32_t ReadDeviceNumber(DEVICE_OBJECT* physicalDevice) { return ReadRegistryDword(physicalDevice, L"Number", 1); }

// On failure no device or name is left behind, and *failure holds the event id and value for the
// caller to log.
NTSTATUS CreateDeviceObject(DRIVER_OBJECT* driver, uint32_t number, POOL_TYPE pool, const ZkCapabilities& capabilities,
                            uint32_t extensionSize, DEVICE_OBJECT** deviceObject, ZkCreateFailure* failure) {
    *deviceObject = nullptr;
    constexpr uint32_t tagNumber = MakePoolTag("numb"), tagDevice = MakePoolTag("clnm"), tagLink = MakePoolTag("dsnm");
    std::wstring digits = std::to_wstring(number);
    // Each name is built only if the one before it succeeded, so testing linkName alone covers all
    // three allocations. The digits are needed only to build the other two.
    wchar_t* numberText = JoinName(pool, tagNumber, L"", digits.c_str());
    wchar_t* deviceName = numberText ? JoinName(pool, tagDevice, kDevicePrefix, numberText) : nullptr;
    wchar_t* linkName = deviceName ? JoinName(pool, tagLink, kLinkPrefix, numberText) : nullptr;
    FreeName(numberText, tagNumber);
    if (!linkName) {
        FreeName(deviceName, tagDevice);
        *failure = {kEventNoMemory, static_cast<uint32_t>(sizeof(kDevicePrefix) + sizeof(kLinkPrefix))};
        return STATUS_NO_MEMORY;
    }

    DEVICE_OBJECT* device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, extensionSize, deviceName, kDeviceType, 0, true, &device);
    if (!NT_SUCCESS(status)) {
        *failure = {kEventCreateFailed, static_cast<uint32_t>(status)};
    } else {
        device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
        status = IoCreateSymbolicLink(linkName, deviceName);
        if (!NT_SUCCESS(status)) {
            *failure = {kEventLinkFailed, static_cast<uint32_t>(status)};
            // The device goes at once, since nothing could open it by its link. The names are
            // freed below, on the path shared with a failed create.
            IoDeleteDevice(device);
        }
    }
    if (!NT_SUCCESS(status)) {
        FreeName(deviceName, tagDevice);
        FreeName(linkName, tagLink);
        return status;
    }

    // The extension arrives zeroed from IoCreateDevice, so fields not set here start at 0. It now
    // owns both names, and DeleteDeviceObject frees them.
    ZkDeviceExt* ext = Ext(device);
    ext->capabilities = capabilities;
    ext->deviceObject = device;
    ext->number = static_cast<int32_t>(number);
    ext->deviceName = deviceName;
    ext->linkName = linkName;
    KeInitializeSpinLock(&ext->lock);
    *deviceObject = device;
    return STATUS_SUCCESS;
}

// The link is deleted while its name still exists, and the device last, because the extension that
// holds the names is part of it.
void DeleteDeviceObject(DEVICE_OBJECT* deviceObject) {
    ZkDeviceExt* ext = Ext(deviceObject);
    if (ext->linkName) IoDeleteSymbolicLink(ext->linkName);
    FreeName(ext->deviceName, MakePoolTag("clnm"));
    FreeName(ext->linkName, MakePoolTag("dsnm"));
    IoDeleteDevice(deviceObject);
}

bool IsUsable(const ZkDeviceExt* ext) {
    return ext->started && !ext->removed && !ext->removePending && !ext->stopPending;
}

void CloseDevice(ZkDeviceExt* ext) {
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    // An idle device without areas is closed without a reset. The reset itself runs after the lock
    // is released.
    bool busy = ext->dwDMAFlag != kModeCharacter || AnyAreaInUse(ext);
    KeReleaseSpinLock(DeviceLock(ext), old);
    if (busy || ext->transport->WriteBusy()) ext->transport->ResetWithRings();
    // Closed before the pipelines are cancelled, so that a read completing meanwhile does not
    // start another one that would stay at the bus after close.
    SetOpen(ext, false);
    ext->transport->CancelPipeline(Pipeline::Output);
    ext->transport->CancelPipeline(Pipeline::Input);
    ext->transport->CancelPipeline(Pipeline::Data);
    // The pages are unlocked only after the pipelines are cancelled, so that no transfer is still
    // using them.
    ReleaseAllAreas(ext);
    KeAcquireSpinLock(DeviceLock(ext), &old);
    ext->errorCount = 0;
    KeReleaseSpinLock(DeviceLock(ext), old);
}

NTSTATUS DispatchCreate(DEVICE_OBJECT* device, IRP* irp) {
    ZkDeviceExt* ext = Ext(device);
    NTSTATUS status = Open(ext, irp);
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The request belongs to the system once completed, so the decision rests on the local status.
    // A refused open causes no reset.
    if (NT_SUCCESS(status)) ext->transport->ResetIfNeeded(true);
    return status;
}

NTSTATUS DispatchClose(DEVICE_OBJECT* device, IRP* irp) {
    // All the clean-up finishes before the request is completed; a close cannot be refused, so it
    // reports success whatever happened.
    CloseDevice(Ext(device));
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchNotSupported(DEVICE_OBJECT*, IRP* irp) {
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NOT_SUPPORTED;
}

}  // namespace zdrv
