// Plug and Play and power: resource lists, device capabilities and properties, the device's
// registry values, the event log, the power manager, and the PnP manager's requests on the
// devices the machine enumerates (tests drive stop, remove and surprise removal through it).
#pragma once

#include "platform/nt/io.h"
#include "platform/nt/status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace nt {

// ---- Resource lists -------------------------------------------------------------------------

enum INTERFACE_TYPE : int32_t { InterfaceTypeUndefined = -1, Internal = 0, Isa = 1, PCIBus = 5 };

constexpr uint8_t CmResourceTypeNull = 0;
constexpr uint8_t CmResourceTypePort = 1;
constexpr uint8_t CmResourceTypeInterrupt = 2;
constexpr uint8_t CmResourceTypeMemory = 3;
constexpr uint8_t CmResourceTypeDma = 4;

constexpr uint8_t CmResourceShareUndetermined = 0;
constexpr uint8_t CmResourceShareDeviceExclusive = 1;
constexpr uint8_t CmResourceShareDriverExclusive = 2;
constexpr uint8_t CmResourceShareShared = 3;

constexpr uint16_t CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE = 0;
constexpr uint16_t CM_RESOURCE_INTERRUPT_LATCHED = 1;
constexpr uint16_t CM_RESOURCE_PORT_MEMORY = 0;
constexpr uint16_t CM_RESOURCE_PORT_IO = 1;

struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
    uint8_t Type;
    uint8_t ShareDisposition;
    uint16_t Flags;
    union {
        struct {
            uint64_t Start;
            uint32_t Length;
        } Port;
        struct {
            uint32_t Level;
            uint32_t Vector;
            uint64_t Affinity;
        } Interrupt;
        struct {
            uint64_t Start;
            uint32_t Length;
        } Memory;
        struct {
            uint32_t Channel;
            uint32_t Port;
            uint32_t Reserved1;
        } Dma;
    } u;
};

// The descriptor arrays have room for every resource a device of this machine gets: a
// one-element array indexed past its end is undefined, and g++ -O2 cuts such loops short.
constexpr uint32_t kMaxResourceDescriptors = 16;

struct CM_PARTIAL_RESOURCE_LIST {
    uint16_t Version;
    uint16_t Revision;
    uint32_t Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[kMaxResourceDescriptors];  // Count in use
};

struct CM_FULL_RESOURCE_DESCRIPTOR {
    INTERFACE_TYPE InterfaceType;
    uint32_t BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};

// The stand-in always gives one full descriptor.
struct CM_RESOURCE_LIST {
    uint32_t Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
};
// Bytes of a list with one full descriptor of `partialCount` partial descriptors (at most
// kMaxResourceDescriptors).
size_t CmResourceListSize(uint32_t partialCount);

constexpr uint8_t IO_RESOURCE_PREFERRED = 0x1;
constexpr uint8_t IO_RESOURCE_DEFAULT = 0x2;
constexpr uint8_t IO_RESOURCE_ALTERNATIVE = 0x8;

struct IO_RESOURCE_DESCRIPTOR {
    uint8_t Option;
    uint8_t Type;
    uint8_t ShareDisposition;
    uint8_t Spare1;
    uint16_t Flags;
    uint16_t Spare2;
    union {
        struct {
            uint32_t Length;
            uint32_t Alignment;
            uint64_t MinimumAddress;
            uint64_t MaximumAddress;
        } Port;
        struct {
            uint32_t Length;
            uint32_t Alignment;
            uint64_t MinimumAddress;
            uint64_t MaximumAddress;
        } Memory;
        struct {
            uint32_t MinimumVector;
            uint32_t MaximumVector;
        } Interrupt;
        struct {
            uint32_t MinimumChannel;
            uint32_t MaximumChannel;
        } Dma;
    } u;
};

struct IO_RESOURCE_LIST {
    uint16_t Version;
    uint16_t Revision;
    uint32_t Count;
    IO_RESOURCE_DESCRIPTOR Descriptors[kMaxResourceDescriptors];  // Count in use
};

struct IO_RESOURCE_REQUIREMENTS_LIST {
    uint32_t ListSize;  // bytes of the whole list
    INTERFACE_TYPE InterfaceType;
    uint32_t BusNumber;
    uint32_t SlotNumber;
    uint32_t Reserved[3];
    uint32_t AlternativeLists;
    IO_RESOURCE_LIST List[1];  // AlternativeLists lists, each of its own length
};
// Bytes of a requirements list with one alternative list of `descriptorCount` descriptors (at
// most kMaxResourceDescriptors).
size_t IoResourceRequirementsListSize(uint32_t descriptorCount);

// ---- Capabilities and properties ------------------------------------------------------------

struct DEVICE_CAPABILITIES {
    uint16_t Size;
    uint16_t Version;
    bool LockSupported, EjectSupported, Removable, DockDevice, UniqueID, SilentInstall, RawDeviceOK, SurpriseRemovalOK;
    uint32_t Address;
    uint32_t UINumber;
    DEVICE_POWER_STATE DeviceState[PowerSystemShutdown + 1];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
};

enum DEVICE_REGISTRY_PROPERTY : uint32_t {
    DevicePropertyDeviceDescription = 0,
    DevicePropertyHardwareID = 1,
    DevicePropertyLegacyBusType = 13,
    DevicePropertyBusNumber = 14,
};

// Hardware ids are a list of wide strings, each ended by a zero, the list by another zero.
// A property the device does not have: STATUS_OBJECT_NAME_NOT_FOUND. A short buffer:
// STATUS_BUFFER_TOO_SMALL with the size needed in `resultLength` (bytes).
NTSTATUS IoGetDeviceProperty(DEVICE_OBJECT* deviceObject, DEVICE_REGISTRY_PROPERTY property, uint32_t bufferLength,
                             void* propertyBuffer, uint32_t* resultLength);

// What the machine said of the device a physical device object stands for (null for any other
// device object).
struct PhysicalDevice;
const PhysicalDevice* IoGetPhysicalDeviceRecord(DEVICE_OBJECT* physicalDeviceObject);

// ---- Registry -------------------------------------------------------------------------------

constexpr uint32_t PLUGPLAY_REGKEY_DEVICE = 1;
constexpr uint32_t PLUGPLAY_REGKEY_DRIVER = 2;
constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;
constexpr uint32_t REG_DWORD = 4;

enum KEY_VALUE_INFORMATION_CLASS : uint32_t { KeyValuePartialInformation = 2 };
struct KEY_VALUE_PARTIAL_INFORMATION {
    uint32_t TitleIndex;
    uint32_t Type;
    uint32_t DataLength;
    uint8_t Data[1];
};

// The device key holds the machine description's values of the device ("Number", "UseDMA",
// "ForcePCICycles", "Diagnose"), each a REG_DWORD.
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* deviceObject, uint32_t keyType, ACCESS_MASK desiredAccess, HANDLE* key);
// STATUS_OBJECT_NAME_NOT_FOUND for a missing value; STATUS_BUFFER_TOO_SMALL (nothing written)
// when the buffer cannot hold the record, with the size needed in `resultLength`.
NTSTATUS ZwQueryValueKey(HANDLE key, const std::wstring& valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         void* keyValueInformation, uint32_t length, uint32_t* resultLength);
NTSTATUS ZwClose(HANDLE handle);

// ---- Event log ------------------------------------------------------------------------------

struct IO_ERROR_LOG_PACKET {
    uint8_t MajorFunctionCode;
    uint8_t RetryCount;
    uint16_t DumpDataSize;  // bytes of DumpData in use
    uint16_t NumberOfStrings;
    uint16_t StringOffset;
    uint16_t EventCategory;
    NTSTATUS ErrorCode;
    uint32_t UniqueErrorValue;
    NTSTATUS FinalStatus;
    uint32_t SequenceNumber;
    uint32_t IoControlCode;
    int64_t DeviceOffset;
    uint32_t DumpData[1];  // as many as the entry size leaves room for
};
constexpr uint32_t ERROR_LOG_MAXIMUM_SIZE = 240;

// `ioObject` is a DEVICE_OBJECT or a DRIVER_OBJECT; the entry names it. Null when the size is
// below the packet or above ERROR_LOG_MAXIMUM_SIZE.
IO_ERROR_LOG_PACKET* IoAllocateErrorLogEntry(void* ioObject, uint8_t entrySize);
// Keeps the entry (and prints it to stderr when ZELK_EVENTLOG is set); frees the packet.
void IoWriteErrorLogEntry(IO_ERROR_LOG_PACKET* entry);

// One text of a driver's message table (the message resource of its image), ending with a
// carriage return and line feed; "%1" stands for the device's name.
struct MESSAGE_TEXT {
    uint32_t id;
    const char* text;
};
// Makes `messages` the driver's message table, which the event log reads its entries' texts
// from (the table must outlive the driver; a later table replaces it).
void IoSetMessageTable(DRIVER_OBJECT* driver, std::span<const MESSAGE_TEXT> messages);

struct EventLogEntry {
    std::wstring source;  // the device's name ("\Device\KivZelk1"), the driver's, or kKernelEventSource
    uint32_t errorCode = 0;
    uint32_t uniqueErrorValue = 0;
    NTSTATUS finalStatus = 0;
    uint8_t majorFunctionCode = 0;
    std::vector<uint32_t> dumpData;
    // What the entry says: a driver's entry the text of its message id ("%1" filled, without
    // the line end), empty when its table has none; the kernel's own entries what could not be
    // used, where and why.
    std::string text;
};
std::vector<EventLogEntry> EventLogEntries();
void ClearEventLog();

// The kernel's own entries, each also the line said on standard error.
inline constexpr const wchar_t* kKernelEventSource = L"zelk kernel";
inline constexpr uint32_t EVENT_MACHINE_REFUSED = 0xE0A00001;        // the machine description cannot be used
inline constexpr uint32_t EVENT_STATE_FOLDER_UNUSABLE = 0xE0A00002;  // a device's state folder cannot be used
// Says `text` on standard error and keeps it in the event log; `source` names the device, or
// is the kernel's own.
void WriteKernelEvent(const std::wstring& source, uint32_t errorCode, NTSTATUS finalStatus, const std::string& text);

// ---- Power manager --------------------------------------------------------------------------

void PoStartNextPowerIrp(IRP* irp);
NTSTATUS PoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp);
// Records the device's power state; returns the previous one.
POWER_STATE PoSetPowerState(DEVICE_OBJECT* deviceObject, POWER_STATE_TYPE type, POWER_STATE state);
// The device power state last recorded for a device object (D0 until recorded otherwise).
DEVICE_POWER_STATE PoRecordedDevicePowerState(DEVICE_OBJECT* deviceObject);

// ---- Bus seam -------------------------------------------------------------------------------

// What the bus provides for one physical device, beyond what the stand-in's bus driver answers
// itself (the machine builds one per device: a card's resources, a USB host controller);
// without one the device brings no resources and serves no bus requests.
class BusDevice {
public:
    virtual ~BusDevice() = default;
    // The resource requirements offered for filtering before start (none: no filter request).
    virtual std::vector<IO_RESOURCE_DESCRIPTOR> requirements() { return {}; }
    // The resources assigned at start, raw and translated alike, from the requirements as the
    // drivers filtered them (null without requirements). None: the start request has no lists.
    virtual std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources(const IO_RESOURCE_REQUIREMENTS_LIST* filtered);
    // Internal device control sent to the physical device (USB requests). STATUS_PENDING means
    // the bus marked the request pending and completes it later; any other status completes it.
    virtual NTSTATUS internalDeviceControl(IRP* irp);
    // Configuration space reads (PCI); `*bytesRead` on success.
    virtual NTSTATUS readConfig(uint32_t whichSpace, void* buffer, uint32_t offset, uint32_t length,
                                uint32_t* bytesRead);
};

// ---- PnP manager requests (tests) -----------------------------------------------------------

// Devices are named by their machine number. Each call sends its requests synchronously to the
// top of the device's stack at passive level and returns the final status.
NTSTATUS PnpSendRequest(int number, uint8_t minorFunction);
// Filter (when the bus offers requirements), then start with the resource lists.
NTSTATUS PnpStartDevice(int number);
// Query stop, then stop, or cancel stop when the query was refused (its status is returned).
NTSTATUS PnpStopDevice(int number);
// Query remove, then remove, or cancel remove when the query was refused.
NTSTATUS PnpRemoveDevice(int number);
// Surprise removal; the remove request follows when the device has no open file (at once, or
// at the last close).
NTSTATUS PnpSurpriseRemoveDevice(int number);
NTSTATUS PnpSendPowerRequest(int number, uint8_t minorFunction, POWER_STATE_TYPE type, POWER_STATE state);
// The physical device object of a device, or null.
DEVICE_OBJECT* PnpPhysicalDevice(int number);
// Makes the bus driver complete requests of that minor function for the device with `status`
// (STATUS_SUCCESS restores the default answer).
void PnpSetBusResult(int number, uint8_t minorFunction, NTSTATUS status);

}  // namespace nt
