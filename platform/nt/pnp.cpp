/*
 * Acts as the Plug and Play manager for the machine's physical devices and as the bus driver at
 * the bottom of their stacks, and also keeps their driver-key values, device power states and the
 * event log. CreatePhysicalDevice ties a Node to a physical device object (PDO). The Pnp* calls
 * find that Node by number, build a request and send it to the top of the stack; what the drivers
 * pass down ends in the Bus* handlers, which answer from the Node. One mutex guards the nodes, the
 * bus driver and the power table, another the event log. Requests go out with neither mutex held,
 * because handlers and cleanup take them again.
 */
#include "platform/nt/pnp.h"

#include "platform/nt/internal.h"
#include "platform/nt/physical_device.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace nt {

namespace {

// One physical device of the machine and what the PnP manager keeps for it.
struct Node {
    // The manager's own copy. Key bodies and IoGetPhysicalDeviceRecord hand out pointers to it, so
    // it must keep its address for as long as the Node lives.
    PhysicalDevice record;
    DEVICE_OBJECT* pdo = nullptr;
    std::unique_ptr<BusDevice> bus;
    // Keyed by minor function. An entry here replaces the bus driver's normal handling of that
    // request, until PnpSetBusResult with STATUS_SUCCESS erases it.
    std::map<uint8_t, NTSTATUS> pnpResults;  // injected answers of the bus driver
    bool surpriseRemoved = false;
    // Set when a surprise removal finds files still open; OnDeviceStackClosed then finishes the
    // removal.
    bool removeAtLastClose = false;
    // The lists of the last start; the drivers may look at them while started.
    std::vector<uint64_t> rawList, translatedList;
};

// The device extension of a PDO. It only borrows the Node, which PnpManager::nodes owns.
struct PdoExtension {
    Node* node;
};

// The mutex is not recursive, so code that holds it must not call NodeByNumber, BusDriverObject,
// DeletePdo or the power functions, which lock it themselves.
struct PnpManager {
    std::mutex mutex;
    std::map<int, std::unique_ptr<Node>> nodes;  // by device number
    DRIVER_OBJECT* busDriver = nullptr;
    // A device without an entry counts as being in D0.
    std::unordered_map<DEVICE_OBJECT*, DEVICE_POWER_STATE> power;
};

PnpManager& Pnp() { return detail::KernelState<PnpManager>(); }

// What is remembered between the allocation of a packet and its writing. The packet itself is raw
// memory in the driver's hands and does not carry its own size.
struct AllocatedEntry {
    std::wstring source;
    std::wstring driver;  // whose message table gives the text
    uint8_t size;
};

struct EventLog {
    std::mutex mutex;
    // Packets allocated but not yet written. Writing one takes it out, so the same packet cannot
    // be written twice.
    std::unordered_map<IO_ERROR_LOG_PACKET*, AllocatedEntry> packets;
    std::vector<EventLogEntry> entries;
    std::unordered_map<std::wstring, std::span<const MESSAGE_TEXT>> messageTables;  // by driver name
};

// The table's text for `id` with "%1" filled and the line end dropped; empty when none.
std::string MessageText(std::span<const MESSAGE_TEXT> table, uint32_t id, const std::string& name) {
    for (const MESSAGE_TEXT& m : table) {
        if (m.id != id) continue;
        std::string text = m.text;
        if (text.ends_with("\r\n")) text.resize(text.size() - 2);
        // The search resumes behind the inserted name, so a name that itself contains "%1" is not
        // expanded again and the loop ends. With the name "dev", "%1 failed on %1" becomes "dev
        // failed on dev".
        for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + name.size()))
            text.replace(at, 2, name);
        return text;
    }
    return {};
}

EventLog& Log() { return detail::KernelState<EventLog>(); }

// The body of a key object: it points at the record inside the Node and owns nothing, so the type
// below needs no close or delete callback.
struct KeyBody {
    const PhysicalDevice* record;
};

const OBJECT_TYPE kKeyType{"Key", nullptr, nullptr};

// Gives null for anything but a PDO of the bus driver. The driver check has to come before the
// cast, because another driver's device extension does not hold a PdoExtension.
Node* NodeOf(DEVICE_OBJECT* pdo) {
    if (pdo == nullptr || !detail::IsDeviceObject(pdo) || pdo->DriverObject != Pnp().busDriver) return nullptr;
    return static_cast<PdoExtension*>(pdo->DeviceExtension)->node;
}

// The lock covers only the lookup. The pointer stays valid until DeletePdo erases the Node, so a
// caller must not use it after a removal has finished.
Node* NodeByNumber(int number) {
    PnpManager& m = Pnp();
    std::lock_guard lock(m.mutex);
    auto it = m.nodes.find(number);
    if (it == m.nodes.end()) return nullptr;
    return it->second.get();
}

INTERFACE_TYPE InterfaceOf(const PhysicalDevice& device) {
    switch (device.bus) {
    case PhysicalBus::Isa: return Isa;
    case PhysicalBus::Pci: return PCIBus;
    case PhysicalBus::Usb: return Internal;
    }
    return Internal;
}

// Returns the status from the argument and does not read it back from the request, which may no
// longer exist once IoCompleteRequest has run.
NTSTATUS CompleteWith(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// ---- The bus driver of the machine's physical devices ---------------------------------------

NTSTATUS BusPnp(DEVICE_OBJECT* pdo, IRP* irp) {
    Node* node = static_cast<PdoExtension*>(pdo->DeviceExtension)->node;
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    uint8_t minor = location->MinorFunction;
    // Injected answers come first and skip the normal work: with one set for
    // IRP_MN_QUERY_CAPABILITIES, for instance, the capabilities are not filled in.
    if (auto it = node->pnpResults.find(minor); it != node->pnpResults.end()) return CompleteWith(irp, it->second);
    switch (minor) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_FILTER_RESOURCE_REQUIREMENTS:  // the list in Information stays as it is
        return CompleteWith(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES* caps = location->Parameters.DeviceCapabilities.Capabilities;
        caps->Address = static_cast<uint32_t>(node->record.number);
        caps->UINumber = static_cast<uint32_t>(node->record.number);
        caps->Removable = node->record.removable;
        // Full power maps to D0 and every other system state, from the first sleep state through
        // shutdown, to D3.
        caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        for (uint32_t s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) caps->DeviceState[s] = PowerDeviceD3;
        return CompleteWith(irp, STATUS_SUCCESS);
    }
    case IRP_MN_READ_CONFIG: {
        auto& p = location->Parameters.ReadWriteConfig;
        uint32_t done = 0;
        NTSTATUS status = node->bus->readConfig(p.WhichSpace, p.Buffer, p.Offset, p.Length, &done);
        // A failed read reports zero bytes, even if the bus side had counted some before it
        // failed.
        irp->IoStatus.Information = NT_SUCCESS(status) ? done : 0;
        return CompleteWith(irp, status);
    }
    // Unknown minor functions keep the status they came with. SendToStack presets
    // STATUS_NOT_SUPPORTED, so that is the answer unless a driver higher up has changed it on the
    // way down.
    default: return CompleteWith(irp, irp->IoStatus.Status);
    }
}

NTSTATUS BusPower(DEVICE_OBJECT* pdo, IRP* irp) {
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    PoStartNextPowerIrp(irp);
    switch (location->MinorFunction) {
    case IRP_MN_SET_POWER:
        // Only device states are recorded; a system power request succeeds without touching the
        // table.
        if (location->Parameters.Power.Type == DevicePowerState)
            PoSetPowerState(pdo, DevicePowerState, location->Parameters.Power.State);
        return CompleteWith(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_POWER: return CompleteWith(irp, STATUS_SUCCESS);
    case IRP_MN_WAIT_WAKE: return CompleteWith(irp, STATUS_NOT_SUPPORTED);
    default: return CompleteWith(irp, irp->IoStatus.Status);
    }
}

NTSTATUS BusSystemControl(DEVICE_OBJECT*, IRP* irp) { return CompleteWith(irp, irp->IoStatus.Status); }

NTSTATUS BusInternalDeviceControl(DEVICE_OBJECT* pdo, IRP* irp) {
    Node* node = static_cast<PdoExtension*>(pdo->DeviceExtension)->node;
    NTSTATUS status = node->bus->internalDeviceControl(irp);
    // With STATUS_PENDING the bus side has kept the request and completes it later. For any other
    // status it must leave the completion to the line below, or the request would be completed
    // twice.
    if (status == STATUS_PENDING) return status;
    return CompleteWith(irp, status);
}

// ---- Requests of the PnP manager ------------------------------------------------------------

// `setup` fills the request before it goes, `finish` reads it after its completion.
template <class Setup, class Finish>
NTSTATUS SendToStack(Node* node, uint8_t major, uint8_t minor, Setup setup, Finish finish) {
    // Starts at the top of the stack, so that every attached driver sees the request before the
    // bus driver does.
    DEVICE_OBJECT* top = IoGetAttachedDevice(node->pdo);
    IRP* irp = detail::AllocateManagerIrp(top->StackSize);
    // The status that comes back when no driver handles the request, since the bus driver
    // completes unknown requests with the status they carry.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    setup(irp, next);
    NTSTATUS status = detail::SendAndWait(top, irp);
    // Must run before the request is freed: PnpStartDevice reads the returned list from
    // IoStatus.Information here.
    finish(irp);
    detail::FreeManagerIrp(irp);
    return status;
}

template <class Setup>
NTSTATUS SendToStack(Node* node, uint8_t major, uint8_t minor, Setup setup) {
    return SendToStack(node, major, minor, setup, [](IRP*) {});
}

NTSTATUS SendPnp(Node* node, uint8_t minor) {
    // Can live on this stack frame because SendToStack returns only after the request is complete.
    // The all-ones address and UI number mean "unknown" until the bus driver fills them in.
    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof caps;
    caps.Version = 1;
    caps.Address = ~0u;
    caps.UINumber = ~0u;
    NTSTATUS status = SendToStack(node, IRP_MJ_PNP, minor, [&](IRP*, IO_STACK_LOCATION* next) {
        if (minor == IRP_MN_QUERY_CAPABILITIES) next->Parameters.DeviceCapabilities.Capabilities = &caps;
    });
    // After a successful remove each driver must have detached and deleted its device. One still
    // attached would be left on top of a PDO that is about to go, so the run fails here.
    if (minor == IRP_MN_REMOVE_DEVICE && NT_SUCCESS(status) && node->pdo->AttachedDevice != nullptr)
        KernelCheckFailed("a driver kept its device attached after the remove request");
    return status;
}

// The erase destroys the Node along with its bus side and resource lists, so the caller must not
// touch `node` afterwards. The device object goes first, while its extension still points at a
// live Node.
void DeletePdo(Node* node) {
    IoDeleteDevice(node->pdo);
    PnpManager& m = Pnp();
    std::lock_guard lock(m.mutex);
    m.nodes.erase(node->record.number);
}

void SendRemoveAndDelete(Node* node) {
    // Without an attached driver nobody needs to hear of the removal, and the PDO is deleted
    // directly.
    if (node->pdo->AttachedDevice) SendPnp(node, IRP_MN_REMOVE_DEVICE);
    DeletePdo(node);
}

// Builds a list with one full descriptor that holds all the partial ones. The storage is made of
// 64-bit words so that the structure laid over it is aligned for its 64-bit fields.
std::vector<uint64_t> BuildResourceList(const PhysicalDevice& device,
                                        const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& partial) {
    // Also the bounds check for the copy below: more descriptors than the structure has room for
    // fail the run here.
    size_t bytes = CmResourceListSize(static_cast<uint32_t>(partial.size()));
    // Rounds up to whole words: 20 bytes would take (20 + 7) / 8 = 3 words, or 24 bytes.
    std::vector<uint64_t> storage((bytes + 7) / 8);
    auto* list = reinterpret_cast<CM_RESOURCE_LIST*>(storage.data());
    list->Count = 1;
    CM_FULL_RESOURCE_DESCRIPTOR& full = list->List[0];
    full.InterfaceType = InterfaceOf(device);
    full.BusNumber = 0;
    full.PartialResourceList.Version = 1;
    full.PartialResourceList.Revision = 1;
    full.PartialResourceList.Count = static_cast<uint32_t>(partial.size());
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!partial.empty())
        std::memcpy(full.PartialResourceList.PartialDescriptors, partial.data(), partial.size() * sizeof partial[0]);
    return storage;
}

std::vector<uint64_t> BuildRequirements(const PhysicalDevice& device,
                                        const std::vector<IO_RESOURCE_DESCRIPTOR>& wanted) {
    size_t bytes = IoResourceRequirementsListSize(static_cast<uint32_t>(wanted.size()));
    std::vector<uint64_t> storage((bytes + 7) / 8);
    auto* list = reinterpret_cast<IO_RESOURCE_REQUIREMENTS_LIST*>(storage.data());
    list->ListSize = static_cast<uint32_t>(bytes);
    // Only PCI is named as such. A USB device is offered as Isa here, whereas InterfaceOf gives
    // Internal for its assigned resources.
    list->InterfaceType = device.bus == PhysicalBus::Pci ? PCIBus : Isa;
    list->AlternativeLists = 1;
    list->List[0].Version = 1;
    list->List[0].Revision = 1;
    list->List[0].Count = static_cast<uint32_t>(wanted.size());
    std::memcpy(list->List[0].Descriptors, wanted.data(), wanted.size() * sizeof wanted[0]);
    return storage;
}

}  // namespace

// ---- Resource lists -------------------------------------------------------------------------

size_t CmResourceListSize(uint32_t partialCount) {
    // The count is only checked, not used for the size: the structure has its full descriptor
    // array built in, so every list takes the same number of bytes.
    if (partialCount > kMaxResourceDescriptors) KernelCheckFailed("resource list with more than 16 descriptors");
    return sizeof(CM_RESOURCE_LIST);
}

size_t IoResourceRequirementsListSize(uint32_t descriptorCount) {
    if (descriptorCount > kMaxResourceDescriptors)
        KernelCheckFailed("resource requirements list with more than 16 descriptors");
    return sizeof(IO_RESOURCE_REQUIREMENTS_LIST);
}

// ---- Bus seam defaults ----------------------------------------------------------------------

std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> BusDevice::resources(const IO_RESOURCE_REQUIREMENTS_LIST*) { return {}; }

// The answer of a device without a bus side of its own. As it is not STATUS_PENDING,
// BusInternalDeviceControl completes the request with it.
NTSTATUS BusDevice::internalDeviceControl(IRP*) { return STATUS_NOT_SUPPORTED; }

NTSTATUS BusDevice::readConfig(uint32_t, void*, uint32_t, uint32_t, uint32_t*) { return STATUS_NOT_SUPPORTED; }

// ---- Properties -----------------------------------------------------------------------------

const PhysicalDevice* IoGetPhysicalDeviceRecord(DEVICE_OBJECT* physicalDeviceObject) {
    Node* node = NodeOf(physicalDeviceObject);
    return node ? &node->record : nullptr;
}

// Builds the whole value first, then reports its size and copies it if it fits. A caller can
// therefore pass length 0, get STATUS_BUFFER_TOO_SMALL and allocate what resultLength says. The
// other failures leave resultLength unwritten.
NTSTATUS IoGetDeviceProperty(DEVICE_OBJECT* deviceObject, DEVICE_REGISTRY_PROPERTY property, uint32_t bufferLength,
                             void* propertyBuffer, uint32_t* resultLength) {
    Node* node = NodeOf(deviceObject);
    if (node == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    const PhysicalDevice& device = node->record;
    std::vector<uint8_t> value;
    auto putDword = [&value](uint32_t v) {
        value.resize(4);
        std::memcpy(value.data(), &v, 4);
    };
    // Builds a multi-string: each string with its terminator, then one more to end the list. "A"
    // and "BC" give A, 0, B, C, 0, 0, which is six characters; an empty list gives a single
    // terminator.
    auto putStrings = [&value](const std::vector<std::wstring>& strings) {
        std::wstring multi;
        for (const std::wstring& s : strings) multi += s + L'\0';
        multi += L'\0';
        value.resize(multi.size() * sizeof(wchar_t));
        std::memcpy(value.data(), multi.data(), value.size());
    };
    switch (property) {
    case DevicePropertyLegacyBusType:
        if (device.bus != PhysicalBus::Pci) return STATUS_OBJECT_NAME_NOT_FOUND;
        putDword(PCIBus);
        break;
    case DevicePropertyBusNumber: putDword(0); break;
    case DevicePropertyHardwareID: putStrings(device.hardwareIds); break;
    case DevicePropertyDeviceDescription: {
        const std::wstring& text = device.description;
        value.resize((text.size() + 1) * sizeof(wchar_t));
        std::memcpy(value.data(), text.c_str(), value.size());
        break;
    }
    default: return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *resultLength = static_cast<uint32_t>(value.size());
    if (bufferLength < value.size()) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(propertyBuffer, value.data(), value.size());
    return STATUS_SUCCESS;
}

// ---- Registry -------------------------------------------------------------------------------

NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* deviceObject, uint32_t keyType, ACCESS_MASK desiredAccess,
                                 HANDLE* key) {
    Node* node = NodeOf(deviceObject);
    if (node == nullptr || keyType != PLUGPLAY_REGKEY_DEVICE) return STATUS_INVALID_PARAMETER;
    auto* body = static_cast<KeyBody*>(ObCreateObject(&kKeyType, sizeof(KeyBody)));
    body->record = &node->record;
    NTSTATUS status = ObInsertObject(body, desiredAccess, key);
    // Drops the creator's reference. The handle then holds the only one, so closing it deletes the
    // key; if the insertion failed, the key is deleted right here.
    ObDereferenceObject(body);
    return status;
}

NTSTATUS ZwQueryValueKey(HANDLE key, const std::wstring& valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         void* keyValueInformation, uint32_t length, uint32_t* resultLength) {
    void* object;
    NTSTATUS status = ObReferenceObjectByHandle(key, KEY_QUERY_VALUE, &kKeyType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return status;
    const PhysicalDevice* device = static_cast<KeyBody*>(object)->record;
    // The reference can go this early because the record belongs to the Node and not to the key
    // object.
    ObDereferenceObject(object);
    if (infoClass != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
    auto found = device->registry.find(valueName);
    if (found == device->registry.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    const uint32_t* value = &found->second;
    // The header up to Data plus one 32-bit value, as every registry value in a record is a DWORD.
    // The size is reported before the length check, so a call with too small a buffer still learns
    // it.
    uint32_t needed = static_cast<uint32_t>(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof(uint32_t));
    *resultLength = needed;
    if (length < needed) return STATUS_BUFFER_TOO_SMALL;
    auto* info = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(keyValueInformation);
    info->TitleIndex = 0;
    info->Type = REG_DWORD;
    info->DataLength = sizeof(uint32_t);
    std::memcpy(info->Data, &*value, sizeof(uint32_t));
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) { return ObCloseHandle(handle, KernelMode); }

// ---- Event log ------------------------------------------------------------------------------

IO_ERROR_LOG_PACKET* IoAllocateErrorLogEntry(void* ioObject, uint8_t entrySize) {
    // The entry must hold at least the fixed packet and at most the system's limit; otherwise the
    // driver gets null and has to do without the log entry.
    if (entrySize < sizeof(IO_ERROR_LOG_PACKET) || entrySize > ERROR_LOG_MAXIMUM_SIZE || ioObject == nullptr)
        return nullptr;
    std::wstring source, driver;
    // Accepts a device or a driver object. The names are copied now, so writing the packet later
    // does not need the object. A device without a name is logged under its driver's name.
    if (detail::IsDeviceObject(ioObject)) {
        auto* device = static_cast<DEVICE_OBJECT*>(ioObject);
        driver = device->DriverObject->DriverName;
        source = detail::DeviceObjectName(device);
        if (source.empty()) source = driver;
    } else {
        source = driver = static_cast<DRIVER_OBJECT*>(ioObject)->DriverName;
    }
    // Zeroed, so fields that the driver does not set are logged as 0. The memory is released by
    // IoWriteErrorLogEntry.
    auto* packet = static_cast<IO_ERROR_LOG_PACKET*>(std::calloc(1, entrySize));
    EventLog& log = Log();
    std::lock_guard lock(log.mutex);
    log.packets[packet] = {source, driver, entrySize};
    return packet;
}

// Consumes the packet: it is checked and copied into the log under the lock, then freed, and the
// caller must not use it again. The optional printing works from the copy, after the lock is
// released.
void IoWriteErrorLogEntry(IO_ERROR_LOG_PACKET* entry) {
    EventLogEntry kept;
    {
        EventLog& log = Log();
        std::lock_guard lock(log.mutex);
        auto it = log.packets.find(entry);
        if (it == log.packets.end()) KernelCheckFailed("IoWriteErrorLogEntry of a packet that was not allocated");
        // The bytes from DumpData to the end of the entry as it was allocated. The driver fills in
        // DumpDataSize itself, so it is checked against this before the copy reads that far.
        size_t room = it->second.size - offsetof(IO_ERROR_LOG_PACKET, DumpData);
        if (entry->DumpDataSize > room || entry->DumpDataSize % 4 != 0)
            KernelCheckFailed("an event-log entry's dump data does not fit the entry");
        kept.source = it->second.source;
        kept.errorCode = static_cast<uint32_t>(entry->ErrorCode);
        kept.uniqueErrorValue = entry->UniqueErrorValue;
        kept.finalStatus = entry->FinalStatus;
        kept.majorFunctionCode = entry->MajorFunctionCode;
        // DumpDataSize counts bytes and the log keeps 32-bit words: a size of 8 gives two words.
        kept.dumpData.assign(entry->DumpData, entry->DumpData + entry->DumpDataSize / 4);
        auto table = log.messageTables.find(it->second.driver);
        if (table != log.messageTables.end())
            kept.text = MessageText(table->second, kept.errorCode, detail::Narrow(kept.source));
        log.packets.erase(it);
        log.entries.push_back(kept);
    }
    std::free(entry);
    if (std::getenv("ZELK_EVENTLOG")) {
        std::string line = "eventlog: " + detail::Narrow(kept.source);
        char text[64];
        // Takes 30 characters with both values at eight digits, well within the buffer.
        std::snprintf(text, sizeof text, ": 0x%08X status 0x%08X", kept.errorCode,
                      static_cast<uint32_t>(kept.finalStatus));
        line += text;
        if (!kept.dumpData.empty()) line += " dump";
        for (uint32_t word : kept.dumpData) {
            std::snprintf(text, sizeof text, " 0x%08X", word);
            line += text;
        }
        if (!kept.text.empty()) line += ": " + kept.text;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// Keeps the span, not a copy, so the messages must stay in memory as long as entries may be
// written. A second call for the same driver name replaces the table.
void IoSetMessageTable(DRIVER_OBJECT* driver, std::span<const MESSAGE_TEXT> messages) {
    EventLog& log = Log();
    std::lock_guard lock(log.mutex);
    log.messageTables[driver->DriverName] = messages;
}

// Logs an event of the kernel itself, with no packet and no message table. Its text is printed
// whether or not ZELK_EVENTLOG is set.
void WriteKernelEvent(const std::wstring& source, uint32_t errorCode, NTSTATUS finalStatus, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    EventLogEntry entry;
    entry.source = source;
    entry.errorCode = entry.uniqueErrorValue = errorCode;
    entry.finalStatus = finalStatus;
    entry.text = text;
    EventLog& log = Log();
    std::lock_guard lock(log.mutex);
    log.entries.push_back(std::move(entry));
}

std::vector<EventLogEntry> EventLogEntries() {
    EventLog& log = Log();
    std::lock_guard lock(log.mutex);
    return log.entries;
}

void ClearEventLog() {
    EventLog& log = Log();
    std::lock_guard lock(log.mutex);
    log.entries.clear();
}

// ---- Power manager --------------------------------------------------------------------------

void PoStartNextPowerIrp(IRP*) {}

NTSTATUS PoCallDriver(DEVICE_OBJECT* deviceObject, IRP* irp) { return IoCallDriver(deviceObject, irp); }

// Records the new state and returns the previous one, D0 for a device not seen before. A system
// state is not recorded and returns a zeroed value.
POWER_STATE PoSetPowerState(DEVICE_OBJECT* deviceObject, POWER_STATE_TYPE type, POWER_STATE state) {
    POWER_STATE previous{};
    if (type != DevicePowerState) return previous;
    PnpManager& m = Pnp();
    std::lock_guard lock(m.mutex);
    auto it = m.power.find(deviceObject);
    previous.DeviceState = it == m.power.end() ? PowerDeviceD0 : it->second;
    m.power[deviceObject] = state.DeviceState;
    return previous;
}

DEVICE_POWER_STATE PoRecordedDevicePowerState(DEVICE_OBJECT* deviceObject) {
    PnpManager& m = Pnp();
    std::lock_guard lock(m.mutex);
    auto it = m.power.find(deviceObject);
    return it == m.power.end() ? PowerDeviceD0 : it->second;
}

// Without this, a new device object placed at the same address would inherit the old one's power
// state.
void detail::ForgetDevicePower(DEVICE_OBJECT* device) {
    PnpManager& m = Pnp();
    std::lock_guard lock(m.mutex);
    m.power.erase(device);
}

// ---- PnP manager ----------------------------------------------------------------------------

DRIVER_OBJECT* detail::BusDriverObject() {
    PnpManager& m = Pnp();
    std::lock_guard lock(m.mutex);
    if (m.busDriver == nullptr) {
        m.busDriver = new DRIVER_OBJECT{};
        m.busDriver->DriverName = L"\\Driver\\zsimbus";
        // Every entry gets a handler before the supported ones are set, so a request of any other
        // major function is refused and does not call through a null pointer.
        for (auto& entry : m.busDriver->MajorFunction) entry = detail::InvalidDeviceRequest;
        m.busDriver->MajorFunction[IRP_MJ_PNP] = BusPnp;
        m.busDriver->MajorFunction[IRP_MJ_POWER] = BusPower;
        m.busDriver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = BusSystemControl;
        m.busDriver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusInternalDeviceControl;
    }
    return m.busDriver;
}

// Each record needs its own number, as the map holds one Node per number. A null `bus` is replaced
// by a plain BusDevice with its default answers.
DEVICE_OBJECT* detail::CreatePhysicalDevice(const PhysicalDevice& record, std::unique_ptr<BusDevice> bus) {
    DEVICE_OBJECT* pdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(BusDriverObject(), sizeof(PdoExtension), L"", FILE_DEVICE_BUS_EXTENDER, 0, false, &pdo);
    if (!NT_SUCCESS(status)) KernelCheckFailed("the bus could not create a physical device object");
    auto node = std::make_unique<Node>();
    node->record = record;
    node->pdo = pdo;
    node->bus = bus ? std::move(bus) : std::make_unique<BusDevice>();
    // Must be set before the device can receive a request: the Bus* handlers read the Node from
    // the extension without checking it.
    static_cast<PdoExtension*>(pdo->DeviceExtension)->node = node.get();
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    PnpManager& m = Pnp();
    std::lock_guard lock(m.mutex);
    m.nodes[record.number] = std::move(node);
    return pdo;
}

void detail::DeletePhysicalDevices() {
    // The pointers are collected first, because removing a device erases it from the map and takes
    // the mutex, neither of which can happen while looping over the map under the lock.
    std::vector<Node*> nodes;
    {
        PnpManager& m = Pnp();
        std::lock_guard lock(m.mutex);
        for (auto& [number, node] : m.nodes) nodes.push_back(node.get());
    }
    for (Node* node : nodes) SendRemoveAndDelete(node);
    PnpManager& m = Pnp();
    std::lock_guard lock(m.mutex);
    // The bus driver goes only when it has no device objects left, as those still refer to it. The
    // next BusDriverObject call makes a new one.
    if (m.busDriver && m.busDriver->DeviceObject == nullptr) {
        delete m.busDriver;
        m.busDriver = nullptr;
    }
    m.power.clear();
}

// The second half of a surprise removal that had to wait for open files. It does nothing for a
// device that was not surprise removed.
void detail::OnDeviceStackClosed(DEVICE_OBJECT* physicalDevice) {
    Node* node = NodeOf(physicalDevice);
    if (node && node->removeAtLastClose) SendRemoveAndDelete(node);
}

// Walks down to the lowest device of the stack; the result is null when that one is not a PDO of
// the bus driver.
const PhysicalDevice* detail::PhysicalDeviceOfStack(DEVICE_OBJECT* device) {
    DEVICE_OBJECT* bottom = device;
    while (DEVICE_OBJECT* lower = IoGetLowerDevice(bottom)) bottom = lower;
    return IoGetPhysicalDeviceRecord(bottom);
}

NTSTATUS PnpSendRequest(int number, uint8_t minorFunction) {
    Node* node = NodeByNumber(number);
    if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
    return SendPnp(node, minorFunction);
}

// Starts a device in three steps: the drivers may filter the resources the bus wants, the bus
// assigns from the result, and the start request carries the assignment. A bus without
// requirements skips the filtering, and its resources() gets null.
NTSTATUS PnpStartDevice(int number) {
    Node* node = NodeByNumber(number);
    if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
    std::vector<IO_RESOURCE_DESCRIPTOR> wanted = node->bus->requirements();
    std::vector<uint64_t> requirements;
    const IO_RESOURCE_REQUIREMENTS_LIST* filtered = nullptr;
    IO_RESOURCE_REQUIREMENTS_LIST* driverList = nullptr;  // a list a driver built in place of the offered one
    if (!wanted.empty()) {
        requirements = BuildRequirements(node->record, wanted);
        auto* offered = reinterpret_cast<IO_RESOURCE_REQUIREMENTS_LIST*>(requirements.data());
        NTSTATUS status = SendToStack(
            node, IRP_MJ_PNP, IRP_MN_FILTER_RESOURCE_REQUIREMENTS,
            [&](IRP* irp, IO_STACK_LOCATION* next) {
                next->Parameters.FilterResourceRequirements.IoResourceRequirementList = offered;
                // The offered list also goes into Information, where the answer is read. Drivers
                // that leave the request alone thus return the same pointer, and the bus driver
                // keeps it.
                irp->IoStatus.Information = reinterpret_cast<uintptr_t>(offered);
            },
            [&](IRP* irp) {
                auto* returned = reinterpret_cast<IO_RESOURCE_REQUIREMENTS_LIST*>(irp->IoStatus.Information);
                // Only a different list came from a driver and is freed with ExFreePool; the
                // offered one belongs to the `requirements` vector.
                if (returned != nullptr && returned != offered) driverList = returned;
            });
        // The PnP manager owns a list a driver returned, whatever the status.
        filtered = driverList ? driverList : offered;
        if (!NT_SUCCESS(status)) {
            if (driverList) ExFreePool(driverList);
            return status;
        }
    }
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> assigned = node->bus->resources(filtered);
    if (driverList) ExFreePool(driverList);
    // Kept in the Node and not in a local, because drivers may go on reading the lists after the
    // start request returns. The next start replaces them.
    node->rawList = BuildResourceList(node->record, assigned);
    node->translatedList = node->rawList;
    bool hasResources =
        reinterpret_cast<CM_RESOURCE_LIST*>(node->rawList.data())->List[0].PartialResourceList.Count > 0;
    NTSTATUS status = SendToStack(node, IRP_MJ_PNP, IRP_MN_START_DEVICE, [&](IRP*, IO_STACK_LOCATION* next) {
        // A device without resources gets no list at all instead of one with a count of zero.
        if (!hasResources) return;
        next->Parameters.StartDevice.AllocatedResources = reinterpret_cast<CM_RESOURCE_LIST*>(node->rawList.data());
        next->Parameters.StartDevice.AllocatedResourcesTranslated =
            reinterpret_cast<CM_RESOURCE_LIST*>(node->translatedList.data());
    });
    return status;
}

namespace {
// The query; then the request itself, or the cancel when the query was refused.
NTSTATUS QueryThenSend(int number, uint8_t query, uint8_t request, uint8_t cancel) {
    Node* node = NodeByNumber(number);
    if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
    NTSTATUS status = SendPnp(node, query);
    if (!NT_SUCCESS(status)) {
        // Drivers that had already agreed to the query are waiting for the outcome; the cancel
        // lets them resume. Its own status is dropped, as the caller needs the refusal.
        SendPnp(node, cancel);
        return status;
    }
    return SendPnp(node, request);
}
}  // namespace

NTSTATUS PnpStopDevice(int number) {
    return QueryThenSend(number, IRP_MN_QUERY_STOP_DEVICE, IRP_MN_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE);
}

// Sends the requests only. The Node and its PDO stay, so the device can still be found by number,
// unlike after a surprise removal.
NTSTATUS PnpRemoveDevice(int number) {
    return QueryThenSend(number, IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE);
}

NTSTATUS PnpSurpriseRemoveDevice(int number) {
    Node* node = NodeByNumber(number);
    if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
    node->surpriseRemoved = true;
    NTSTATUS status = SendPnp(node, IRP_MN_SURPRISE_REMOVAL);
    // While files are open the drivers still get their requests, so the remove waits for the last
    // close. The status returned is that of the surprise-removal request, not of the remove.
    if (detail::OpenFilesOfStack(node->pdo) == 0)
        SendRemoveAndDelete(node);
    else
        node->removeAtLastClose = true;
    return status;
}

NTSTATUS PnpSendPowerRequest(int number, uint8_t minorFunction, POWER_STATE_TYPE type, POWER_STATE state) {
    Node* node = NodeByNumber(number);
    if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
    return SendToStack(node, IRP_MJ_POWER, minorFunction, [&](IRP*, IO_STACK_LOCATION* next) {
        next->Parameters.Power.Type = type;
        next->Parameters.Power.State = state;
    });
}

DEVICE_OBJECT* PnpPhysicalDevice(int number) {
    Node* node = NodeByNumber(number);
    return node ? node->pdo : nullptr;
}

void PnpSetBusResult(int number, uint8_t minorFunction, NTSTATUS status) {
    Node* node = NodeByNumber(number);
    if (node == nullptr) return;
    // Success clears the injected answer and brings back the normal handling, so a plain success
    // cannot itself be injected.
    if (status == STATUS_SUCCESS)
        node->pnpResults.erase(minorFunction);
    else
        node->pnpResults[minorFunction] = status;
}

}  // namespace nt
