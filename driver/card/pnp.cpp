// Add-device, Plug and Play, power, start with the card's resources, stop, and the ISA card's
// resource-requirement filtering and detected-device report.
#include "driver/card/card.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace zcard {

using namespace nt;
using namespace zdrv;

namespace {

// Memory must be freed with the tag it was allocated with. The requirements list is the exception
// to freeing here: it leaves through the request's Information field and belongs to its receiver.
constexpr uint32_t kTagRequirements = MakePoolTag("rrls");
constexpr uint32_t kTagResources = MakePoolTag("resl");
constexpr uint32_t kTagHardwareId = MakePoolTag("hwid");

// The request may be gone once it is completed, so the status returned is the local one and not
// read back from it.
NTSTATUS Complete(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED halts completion at this driver. The waiting code
// therefore owns the request again and must complete or free it.
NTSTATUS SignalOnCompletion(DEVICE_OBJECT*, IRP*, void* context) {
    KeSetEvent(static_cast<KEVENT*>(context), 0, false);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Hands the request down and waits for the lower drivers; the request comes back to us.
NTSTATUS PassDownAndWait(CardExt* c, IRP* irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, false);
    // Copied, not skipped, because the completion routine is stored in the next stack location.
    // The routine is asked for on success, error and cancel alike, so the event is set whatever
    // the outcome.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalOnCompletion, &done, true, true, true);
    // Without STATUS_PENDING the routine has already run and there is nothing to wait for. The
    // event lives on this stack, so returning before it is signalled would leave the routine a
    // dead pointer.
    if (IoCallDriver(c->lowerDevice, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
    return irp->IoStatus.Status;
}

// For requests this driver is done with. No completion routine is set, so the request must not be
// touched after this call.
NTSTATUS PassDown(CardExt* c, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(c->lowerDevice, irp);
}

// The values go straight to IoConnectInterrupt later, so the descriptor must come from the
// translated list. A level-sensitive interrupt has flags of zero; anything else counts as latched.
void ReadInterrupt(CardExt* c, const CM_PARTIAL_RESOURCE_DESCRIPTOR& d) {
    c->level = d.u.Interrupt.Level;
    c->vector = d.u.Interrupt.Vector;
    c->affinity = d.u.Interrupt.Affinity;
    c->shared = d.ShareDisposition == CmResourceShareShared;
    c->latched = d.Flags != 0;
}

uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v); }

// The ISA card's port: the bus address translated to an I/O address.
uint64_t TranslatePort(CardExt* c, uint64_t busAddress) {
    // The low two bits are dropped before translation: 0x303 becomes 0x300.
    uint64_t address = busAddress & ~uint64_t{3};
    // 1 asks for I/O space, 0 would be memory.
    uint32_t space = 1;
    uint64_t translated = 0;
    if (!HalTranslateBusAddress(c->busType, c->busNumber, address, &space, &translated)) {
        WriteEventLog(c->common.deviceObject, kEventMapFailed, Low32(address), Low32(translated));
        // A failed translation is logged but not fatal; the bus address is then used as it is.
        translated = address;
    } else if (c->diagnose != 0) {
        WriteEventLog(c->common.deviceObject, kEventTranslated, Low32(address), Low32(translated));
    }
    return translated;
}

NTSTATUS ReportIsaResources(CardExt* c) {
    // Sizes the allocation, so it has to count exactly the descriptors filled in below under the
    // same conditions: vector 10 with DMA channel 5 in use makes 3, a port alone makes 1.
    uint32_t count = 1 + (c->vector ? 1 : 0) + (c->dmaInUse && c->isaDmaChannel ? 1 : 0);
    size_t size = CmResourceListSize(count);
    auto* list = static_cast<CM_RESOURCE_LIST*>(ExAllocatePoolWithTag(PagedPool, size, kTagResources));
    if (!list) {
        WriteEventLog(c->common.deviceObject, kEventAllocation, 1, 0);
        return STATUS_NO_MEMORY;
    }
    std::memset(list, 0, size);
    list->Count = 1;
    CM_FULL_RESOURCE_DESCRIPTOR& full = list->List[0];
    full.InterfaceType = c->busType;
    full.BusNumber = c->busNumber;
    CM_PARTIAL_RESOURCE_LIST& partial = full.PartialResourceList;
    partial.Version = partial.Revision = 1;
    // Hands out the next free slot and raises Count with it, so the list's count always matches
    // the slots used.
    auto next = [&]() -> CM_PARTIAL_RESOURCE_DESCRIPTOR& { return partial.PartialDescriptors[partial.Count++]; };
    if (c->vector) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR& d = next();
        d.Type = CmResourceTypeInterrupt;
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        d.Flags = CM_RESOURCE_INTERRUPT_LATCHED;
        d.u.Interrupt.Level = c->level;
        d.u.Interrupt.Vector = c->vector;
        d.u.Interrupt.Affinity = 0xFFFFFFFF;
    }
    if (c->dmaInUse && c->isaDmaChannel) {
        CM_PARTIAL_RESOURCE_DESCRIPTOR& d = next();
        d.Type = CmResourceTypeDma;
        d.ShareDisposition = CmResourceShareDeviceExclusive;
        d.u.Dma.Channel = c->isaDmaChannel;
    }
    CM_PARTIAL_RESOURCE_DESCRIPTOR& port = next();
    port.Type = CmResourceTypePort;
    port.ShareDisposition = CmResourceShareDeviceExclusive;
    port.Flags = CM_RESOURCE_PORT_IO;
    port.u.Port.Start = c->interfaceBase;
    port.u.Port.Length = 16;
    DEVICE_OBJECT* reported = nullptr;
    NTSTATUS status =
        IoReportDetectedDevice(c->common.deviceObject->DriverObject, Isa, -1, -1, list, nullptr, false, &reported);
    // The list is needed only for the call, so it is freed before the status is looked at.
    ExFreePoolWithTag(list, kTagResources);
    if (!NT_SUCCESS(status)) {
        WriteEventLog(c->common.deviceObject, kEventFilterResources, static_cast<uint32_t>(status), 0);
        return status;
    }
    // From here on the reported device stands in as the physical device, for registry reads too.
    if (reported) c->physicalDevice = reported;
    return STATUS_SUCCESS;
}

// The resource walk; `report` is the status of the ISA report (success when none was needed).
NTSTATUS WalkResources(CardExt* c, const CM_PARTIAL_RESOURCE_LIST& list, NTSTATUS* report) {
    *report = STATUS_SUCCESS;
    DEVICE_OBJECT* device = c->common.deviceObject;
    // On ISA a later descriptor of the same type replaces an earlier one.
    if (IsIsa(c)) {
        bool port = false;
        for (uint32_t i = 0; i < list.Count; ++i) {
            const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = list.PartialDescriptors[i];
            if (d.Type == CmResourceTypePort) {
                c->interfaceBase = d.u.Port.Start;
                port = true;
            } else if (d.Type == CmResourceTypeInterrupt) {
                ReadInterrupt(c, d);
            } else if (d.Type == CmResourceTypeDma) {
                c->isaDmaChannel = static_cast<uint16_t>(d.u.Dma.Channel);
            }
        }
        // Channel 0 stands for no channel, so DMA is turned off and the card runs without it.
        if (c->isaDmaChannel == 0) c->dmaInUse = 0;
        // A port and a non-zero vector are both required; DMA is optional.
        if (!port || c->vector == 0) {
            WriteEventLog(device, kEventStartResources, Low32(c->interfaceBase), c->vector);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // The report is made only if FilterIsaResources did not find the offered list in agreement
        // with the switches. Its status goes back separately, so StartDevice can judge it after
        // its own bus check.
        if (!c->requirementsMatched) *report = ReportIsaResources(c);
        return STATUS_SUCCESS;
    }
    // Other buses pass here untouched; StartDevice refuses them afterwards.
    if (c->busType != PCIBus) return STATUS_SUCCESS;
    for (uint32_t i = 0; i < list.Count; ++i) {
        const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = list.PartialDescriptors[i];
        if (d.Type == CmResourceTypeInterrupt) {
            ReadInterrupt(c, d);
            continue;
        }
        if (d.Type != CmResourceTypePort) continue;
        uint64_t start = d.u.Port.Start;
        if (c->secondPci) {
            if (d.u.Port.Length != pci2::kRangeLength) {
                WriteEventLog(device, kEventStartResources, 4, pci2::kRangeLength);
                return STATUS_INVALID_PARAMETER;
            }
            // This interface has a single register range, so both bases point to it.
            c->interfaceBase = c->secondBase = start;
        } else if (d.u.Port.Length == 4) {
            c->controlPort = start;
        } else if (d.u.Port.Length == 64) {
            // The AMCC interface has two 64-byte ranges that length alone cannot tell apart. A
            // pattern and then zero are written and read back. Only a range that returns both,
            // apart from the ignored bits, is the operation range; checking zero as well rules out
            // a place that merely happens to read as the pattern.
            auto* probe = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(start + amcc::kProbeOffset));
            WRITE_PORT_ULONG(probe, amcc::kProbePattern);
            uint32_t first = READ_PORT_ULONG(probe);
            WRITE_PORT_ULONG(probe, 0);
            uint32_t second = READ_PORT_ULONG(probe);
            bool operation =
                (first & ~amcc::kProbeIgnored) == amcc::kProbePattern && (second & ~amcc::kProbeIgnored) == 0;
            uint64_t& slot = operation ? c->secondBase : c->interfaceBase;
            // Two ranges of the same kind are refused. This relies on both bases being zero when a
            // start begins, which is why StopDevice clears them.
            if (slot != 0) {
                WriteEventLog(device, kEventStartResources, operation ? 2 : 3, 0);
                return STATUS_INVALID_PARAMETER;
            }
            slot = start;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS ReadPciStatus(CardExt* c) {
    // Only the AMCC interface is asked; for the rest the flag is simply zero.
    if (!IsAmcc(c)) {
        c->fastBackToBack = 0;
        return STATUS_SUCCESS;
    }
    DEVICE_OBJECT* device = c->common.deviceObject;
    // The request is sent straight to the lower device, so that device's stack size is enough.
    IRP* irp = IoAllocateIrp(static_cast<int8_t>(c->lowerDevice->StackSize), false);
    if (!irp) {
        WriteEventLog(device, kEventAllocation, 2, 0);
        return STATUS_NO_MEMORY;
    }
    // Bytes 0 to 7 of configuration space. The second word holds the command register in its low
    // half and the status register in its high half.
    uint32_t config[2] = {0, 0};
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    if (!next) {
        IoFreeIrp(irp);
        WriteEventLog(device, kEventAllocation, 3, 0);
        return STATUS_NO_MEMORY;
    }
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_READ_CONFIG;
    next->Parameters.ReadWriteConfig.WhichSpace = PCI_WHICHSPACE_CONFIG;
    next->Parameters.ReadWriteConfig.Buffer = config;
    next->Parameters.ReadWriteConfig.Offset = 0;
    next->Parameters.ReadWriteConfig.Length = sizeof config;
    // A Plug and Play request has to start out as not supported: if no lower driver handles it,
    // this value comes back and is treated as a failure, rather than zeros passing for real data.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, false);
    IoSetCompletionRoutine(irp, SignalOnCompletion, &done, true, true, true);
    if (IoCallDriver(c->lowerDevice, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
    // Taken before the request is freed.
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    if (!NT_SUCCESS(status)) {
        WriteEventLog(device, kEventAllocation, 4, static_cast<uint32_t>(status));
        return status;
    }
    c->fastBackToBack = (config[1] & amcc::kFastBackToBack) != 0;
    return STATUS_SUCCESS;
}

// Brings the card up in a fixed order: state and lock, deferred routine, quiet hardware, reset,
// DMA adapter, and the interrupt last, since its handler may need all of the others. A Stage call
// that returns true ends the start there, and StartDevice then releases what had been set up.
NTSTATUS InitDevice(CardExt* c) {
    ZkDeviceExt* ext = &c->common;
    ext->inputCount = ext->inputRead = ext->inputWrite = 0;
    ext->outputCount = ext->outputRead = ext->outputWrite = 0;
    ext->dwDMAFlag = kModeCharacter;
    ext->deviceState = 0;
    KeInitializeSpinLock(Lock(c));
    c->interruptConnected = 0;
    ext->typeIndex = -1;
    for (ZkAreaRecord& a : ext->areas) a.inUse = 0;
    if (Stage(c, 7)) return STATUS_ADAPTER_HARDWARE_ERROR;

    ext->dpcRequested = 0;
    // Must be ready before the interrupt is connected, because the first interrupt may already
    // queue it.
    IoInitializeDpcRequest(ext->deviceObject, DeferredService);
    if (Stage(c, 8)) return STATUS_ADAPTER_HARDWARE_ERROR;

    if (!IsIsa(c)) {
        QuiesceHardware(c);
        if (Stage(c, 9)) return STATUS_ADAPTER_HARDWARE_ERROR;
    }
    ResetInterface(c);
    if (Stage(c, 10)) return STATUS_ADAPTER_HARDWARE_ERROR;

    if (c->dmaInUse) {
        c->adapter = GetAdapter(c, &c->mapRegisters);
        // Lack of an adapter does not fail the start; the card goes on without DMA.
        if (!c->adapter) c->dmaInUse = 0;
    }
    if (Stage(c, 11)) return STATUS_ADAPTER_HARDWARE_ERROR;

    if (IsIsa(c)) WriteReg(c, kCardControl, 0);
    // Set before the call because the service routine can run before IoConnectInterrupt returns.
    // It is taken back on failure.
    c->interruptConnected = 1;
    NTSTATUS status = IoConnectInterrupt(&c->interrupt, InterruptService, c, nullptr, c->vector,
                                         static_cast<KIRQL>(c->level), static_cast<KIRQL>(c->level),
                                         c->latched ? Latched : LevelSensitive, c->shared != 0, c->affinity, false);
    if (!NT_SUCCESS(status)) {
        // Null tells ReleaseHardware that there is nothing to disconnect.
        c->interrupt = nullptr;
        ext->deviceState = kStateNoInterrupt;
        c->interruptConnected = 0;
        WriteEventLog(ext->deviceObject, kEventConnect, c->vector, c->level);
        return status;
    }
    if (Stage(c, 12)) return STATUS_ADAPTER_HARDWARE_ERROR;
    return status;
}

// Works on a partly started card too: each pointer is tested and cleared, so what was never set up
// is skipped and a second call does no harm. The order is interrupt, queued DPCs, adapter.
// Flushing DPCs requires passive level, so no spin lock may be held.
void ReleaseHardware(CardExt* c) {
    if (c->interrupt) {
        IoDisconnectInterrupt(c->interrupt);
        c->interrupt = nullptr;
    }
    c->interruptConnected = 0;
    // No interrupt queues a DPC any more; one that runs still (it may be asking for its DMA
    // channel) ends before the adapter goes.
    KeFlushQueuedDpcs();
    if (c->adapter) {
        c->adapter->DmaOperations->PutDmaAdapter(c->adapter);
        c->adapter = nullptr;
    }
}

void StopDevice(CardExt* c) {
    // From here on a DPC that the last interrupt queued leaves the card alone: its ports go.
    KIRQL old;
    KeAcquireSpinLock(Lock(c), &old);
    // Read and cleared in one hold of the lock, so the hardware is released once even if a removal
    // follows a stop.
    const bool started = c->common.started;
    c->common.started = 0;
    KeReleaseSpinLock(Lock(c), old);
    if (started) {
        // A PCI card is quieted while its handler is still connected.
        if (!IsIsa(c)) QuiesceHardware(c);
        ReleaseHardware(c);
    }
    c->common.stopPending = 0;
    // WalkResources fills the AMCC bases only when they are zero, so a restart would be refused if
    // the old ones stayed.
    c->interfaceBase = 0;
    c->secondBase = 0;
}

// Runs after the lower drivers have started the device. Resources are read first, then the port
// table is built from them, then registers are used, and the card is marked started at the very
// end.
NTSTATUS StartDevice(CardExt* c, IRP* irp) {
    ZkDeviceExt* ext = &c->common;
    c->dmaInUse = ReadRegistryDword(c->physicalDevice, L"UseDMA", 1) != 0;
    c->forcePciCycles = ReadRegistryDword(c->physicalDevice, L"ForcePCICycles", 0);
    // The translated list, since its interrupt values go to IoConnectInterrupt unchanged.
    CM_RESOURCE_LIST* resources =
        IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResourcesTranslated;
    if (!resources || resources->Count == 0) {
        WriteEventLog(ext->deviceObject, kEventStartResources, 1, 0);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS report;
    NTSTATUS status = WalkResources(c, resources->List[0].PartialResourceList, &report);
    if (!NT_SUCCESS(status)) return status;
    if (Stage(c, 1)) return STATUS_ADAPTER_HARDWARE_ERROR;
    if (c->busType != Isa && c->busType != PCIBus) return STATUS_INVALID_PARAMETER;
    // The ISA report's failure is held back until the bus type has been accepted.
    if (!NT_SUCCESS(report)) return report;
    if (Stage(c, 2)) return STATUS_ADAPTER_HARDWARE_ERROR;
    status = ReadPciStatus(c);
    if (!NT_SUCCESS(status)) return status;
    if (Stage(c, 3) && IsAmcc(c)) return STATUS_ADAPTER_HARDWARE_ERROR;
    if (Stage(c, 4)) return STATUS_ADAPTER_HARDWARE_ERROR;
    // Needs the bases from WalkResources and must precede the first register access below.
    BuildPortTable(c);
    if (Stage(c, 5)) return STATUS_ADAPTER_HARDWARE_ERROR;

    c->shortCycle = 0;
    // The bit is written and read back: it counts as supported only if it sticks. The register is
    // then set back to zero.
    if (IsAmcc(c)) {
        WriteReg(c, kCardControl, amcc::kShortCycle);
        c->shortCycle = (ReadReg(c, kCardControl) & amcc::kShortCycle) != 0;
        WriteReg(c, kCardControl, 0);
    }
    status = InitDevice(c);
    if (!NT_SUCCESS(status)) {
        // A start that fails leaves nothing connected behind it.
        ReleaseHardware(c);
        return status;
    }
    for (uint32_t area = 0; area < ZK_MAX_AREAS; ++area) UnsetTransferArea(ext, area);
    KIRQL old;
    // Interrupts are already connected, so the switch to started and the clearing of left-over
    // requests happen in one hold of the lock.
    KeAcquireSpinLock(Lock(c), &old);
    ext->started = 1;
    ext->dwDMAFlag = kModeCharacter;
    DropHeldRequest(ext);
    ext->dpcRequested = 0;
    KeReleaseSpinLock(Lock(c), old);
    ResetInterface(c);
    return STATUS_SUCCESS;
}

// ---- ISA resource-requirement filtering ----------------------------------------------------

IO_RESOURCE_DESCRIPTOR Fixed(uint8_t type, uint32_t value) {
    // Minimum and maximum are the same value, so only that interrupt or channel can be assigned.
    // Any type other than interrupt is treated as DMA, so callers may pass only those two.
    IO_RESOURCE_DESCRIPTOR d{};
    d.Option = IO_RESOURCE_PREFERRED;
    d.Type = type;
    d.ShareDisposition = CmResourceShareDeviceExclusive;
    if (type == CmResourceTypeInterrupt) {
        d.Flags = CM_RESOURCE_INTERRUPT_LATCHED;
        d.u.Interrupt.MinimumVector = d.u.Interrupt.MaximumVector = value;
    } else {
        d.u.Dma.MinimumChannel = d.u.Dma.MaximumChannel = value;
    }
    return d;
}

// The list with the switches' interrupt and channel in place of what it asked for.
IO_RESOURCE_REQUIREMENTS_LIST* RewriteRequirements(const IO_RESOURCE_REQUIREMENTS_LIST* list, uint32_t irq,
                                                   uint16_t channel) {
    // Only the first alternative is rewritten; the caller makes sure the list is not null and has
    // exactly one. A null return leaves the original list as it was.
    const IO_RESOURCE_LIST& in = list->List[0];
    std::vector<IO_RESOURCE_DESCRIPTOR> out;
    bool interruptDone = false, dmaDone = false;
    // The first interrupt and the first channel are replaced in place, further ones dropped, all
    // else copied. A port and two interrupt choices with irq 10 and channel 0 become the port and
    // interrupt 10. A value of zero removes that kind altogether.
    for (uint32_t i = 0; i < in.Count; ++i) {
        const IO_RESOURCE_DESCRIPTOR& d = in.Descriptors[i];
        if (d.Type == CmResourceTypeInterrupt) {
            if (!interruptDone && irq) out.push_back(Fixed(CmResourceTypeInterrupt, irq));
            interruptDone = true;
        } else if (d.Type == CmResourceTypeDma) {
            if (!dmaDone && channel) out.push_back(Fixed(CmResourceTypeDma, channel));
            dmaDone = true;
        } else {
            out.push_back(d);
        }
    }
    // Adds what the list did not ask for at all.
    if (!interruptDone && irq) out.push_back(Fixed(CmResourceTypeInterrupt, irq));
    if (!dmaDone && channel) out.push_back(Fixed(CmResourceTypeDma, channel));
    if (out.size() > kMaxResourceDescriptors) return nullptr;

    size_t size = IoResourceRequirementsListSize(static_cast<uint32_t>(out.size()));
    auto* rewritten =
        static_cast<IO_RESOURCE_REQUIREMENTS_LIST*>(ExAllocatePoolWithTag(PagedPool, size, kTagRequirements));
    if (!rewritten) return nullptr;
    std::memset(rewritten, 0, size);
    // Copies the header fields ahead of the alternatives, including their count and the old
    // ListSize, which therefore has to be set anew.
    std::memcpy(rewritten, list, offsetof(IO_RESOURCE_REQUIREMENTS_LIST, List));
    rewritten->ListSize = static_cast<uint32_t>(size);
    rewritten->List[0].Version = in.Version;
    rewritten->List[0].Revision = in.Revision;
    rewritten->List[0].Count = static_cast<uint32_t>(out.size());
    std::memcpy(rewritten->List[0].Descriptors, out.data(), out.size() * sizeof(IO_RESOURCE_DESCRIPTOR));
    return rewritten;
}

NTSTATUS FilterIsaResources(CardExt* c, IRP* irp) {
    DEVICE_OBJECT* device = c->common.deviceObject;
    // The lower drivers go first because they may supply a list of their own, and this driver
    // edits the final one.
    NTSTATUS status = PassDownAndWait(c, irp);
    if (!NT_SUCCESS(status)) {
        WriteEventLog(device, kEventFilterPassDown, static_cast<uint32_t>(status), 0);
        return Complete(irp, status);
    }
    c->dmaInUse = ReadRegistryDword(c->physicalDevice, L"UseDMA", 1) != 0;

    IO_RESOURCE_REQUIREMENTS_LIST* given =
        IoGetCurrentIrpStackLocation(irp)->Parameters.FilterResourceRequirements.IoResourceRequirementList;
    auto* returned = reinterpret_cast<IO_RESOURCE_REQUIREMENTS_LIST*>(irp->IoStatus.Information);
    // A list of the lower driver's own is ours to free once replaced.
    IO_RESOURCE_REQUIREMENTS_LIST* lowerList = returned != given ? returned : nullptr;
    // A list returned in Information takes precedence over the one that came with the request.
    IO_RESOURCE_REQUIREMENTS_LIST* list = returned ? returned : given;
    bool havePort = false, haveInterrupt = false, haveDma = false;
    uint64_t port = 0;
    uint32_t listVector = 0, listChannel = 0;
    // A list with several alternatives is not searched. No port is found then, and the request is
    // refused below.
    if (list && list->AlternativeLists == 1) {
        const IO_RESOURCE_LIST& alt = list->List[0];
        for (uint32_t i = 0; i < alt.Count; ++i) {
            const IO_RESOURCE_DESCRIPTOR& d = alt.Descriptors[i];
            // The first descriptor of each kind counts; later ones are ignored.
            if (d.Type == CmResourceTypePort && !havePort) {
                havePort = true;
                port = d.u.Port.MinimumAddress;
            } else if (d.Type == CmResourceTypeInterrupt && !haveInterrupt) {
                haveInterrupt = true;
                listVector = d.u.Interrupt.MinimumVector;
            } else if (d.Type == CmResourceTypeDma && !haveDma) {
                haveDma = true;
                listChannel = d.u.Dma.MinimumChannel;
            }
        }
    }
    if (!havePort) {
        WriteEventLog(device, kEventNoIsaAddress, list ? list->List[0].Count : 0, 0);
        return Complete(irp, STATUS_INVALID_PARAMETER);
    }
    c->interfaceBase = TranslatePort(c, port);
    // FindIsaCard and ReadIsaJumpers talk to the card, so the table must already match the address
    // just translated.
    BuildPortTable(c);
    c->newerIsaCard = 0;
    if (!FindIsaCard(c)) return Complete(irp, STATUS_INVALID_PARAMETER);

    uint32_t irq = 0;
    uint16_t switchChannel = 0, channel = 0;
    if (ReadIsaJumpers(c, &irq, &switchChannel)) {
        c->vector = c->level = irq;
        c->isaDmaChannel = switchChannel;
        // With DMA turned off the channel is zero, which keeps DMA out of a rewritten list and out
        // of the comparison below.
        channel = c->dmaInUse ? switchChannel : 0;
    }
    // The switches decide: a list asking for interrupt 5 is rewritten when they say 10. The
    // channel is compared only when one is in use.
    if (!haveInterrupt || listVector != irq || (channel && channel != listChannel)) {
        IO_RESOURCE_REQUIREMENTS_LIST* rewritten = RewriteRequirements(list, irq, channel);
        if (!rewritten) {
            // Only logged: the request still completes with the lower drivers' status and the list
            // they left.
            WriteEventLog(device, kEventAllocation, 0, 0);
        } else {
            // Freed only once a replacement exists, since the list was the source for the
            // rewriting.
            if (lowerList) ExFreePool(lowerList);
            irp->IoStatus.Information = reinterpret_cast<uintptr_t>(rewritten);
        }
    } else {
        // Tells WalkResources at start that no separate report is needed.
        c->requirementsMatched = 1;
    }
    return Complete(irp, status);
}

}  // namespace

// Start and ISA filtering wait for the lower drivers and complete the request here; the others do
// their own part first and pass it down, where it is completed. Those handled set the status to
// success before passing on, while unknown codes go down with their status unchanged.
NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    CardExt* c = Card(device);
    ZkDeviceExt* ext = &c->common;
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The bus driver has to enable the device before StartDevice may touch its registers.
        NTSTATUS status = PassDownAndWait(c, irp);
        if (!NT_SUCCESS(status)) {
            WriteEventLog(device, kEventStartPassDown, static_cast<uint32_t>(status), 0);
            return Complete(irp, status);
        }
        return Complete(irp, StartDevice(c, irp));
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
        if (ext->started) {
            // An open device vetoes both queries, and the request is completed here without going
            // further. Otherwise the matching pending flag is set, for the cancel request to
            // clear.
            if (ext->open) return Complete(irp, STATUS_UNSUCCESSFUL);
            (IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_QUERY_REMOVE_DEVICE ? ext->removePending
                                                                                            : ext->stopPending) = 1;
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(c, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        if (ext->started) ext->removePending = 0;
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(c, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (ext->started) ext->stopPending = 0;
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(c, irp);
    case IRP_MN_STOP_DEVICE:
        StopDevice(c);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(c, irp);
    case IRP_MN_FILTER_RESOURCE_REQUIREMENTS:
        if (IsIsa(c)) return FilterIsaResources(c, irp);
        return PassDown(c, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        // Only marks the device. Its hardware is released by the removal request that follows.
        ext->removed = 1;
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(c, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // Skipped after an earlier stop, which has already released the hardware.
        if (ext->started) StopDevice(c);
        ext->removed = 1;
        irp->IoStatus.Status = STATUS_SUCCESS;
        DEVICE_OBJECT* lower = c->lowerDevice;
        // Passed down before detaching, while the device stack is still whole. The request is out
        // of reach afterwards, so its status is kept for the return.
        NTSTATUS status = PassDown(c, irp);
        // The DPC may still be queued by a last interrupt; it must not run on a deleted device.
        KeFlushQueuedDpcs();
        IoDetachDevice(lower);
        // The transport was built in the extension's own storage, so it is destroyed by hand, and
        // before DeleteDeviceObject takes that storage away.
        if (c->transportBuilt) std::launder(reinterpret_cast<CardTransport*>(c->transportStorage))->~CardTransport();
        DeleteDeviceObject(device);
        return status;
    }
    default: return PassDown(c, irp);
    }
}

NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    // Has to be called while this driver's stack location is still the current one, thus before
    // the skip. Power requests go on through PoCallDriver.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Card(device)->lowerDevice, irp);
}

NTSTATUS DispatchSystemControl(DEVICE_OBJECT* device, IRP* irp) { return PassDown(Card(device), irp); }

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    uint32_t diagnose = ReadRegistryDword(physicalDevice, L"Diagnose", 0);
    // A bad number falls back to 1; a failed set-up is not logged.
    uint32_t number = ReadDeviceNumber(physicalDevice);
    if (!IsDeviceNumber(number)) number = 1;
    DEVICE_OBJECT* device = nullptr;
    ZkCreateFailure failure{};
    NTSTATUS status =
        CreateDeviceObject(driver, number, PagedPool, kCardCapabilities, sizeof(CardExt), &device, &failure);
    if (failure.messageId == kEventNoMemory) return STATUS_DEVICE_CONFIGURATION_ERROR;
    if (!NT_SUCCESS(status)) return status;
    CardExt* c = Card(device);
    c->physicalDevice = physicalDevice;
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    PoSetPowerState(device, DevicePowerState, d0);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    c->lowerDevice = IoAttachDeviceToDeviceStack(device, physicalDevice);
    c->diagnose = diagnose;
    // Built in place inside the extension, so no allocation can fail here. It must be destroyed
    // explicitly, and transportBuilt tells the removal code to do so.
    c->common.transport = new (c->transportStorage) CardTransport(c);
    c->transportBuilt = 1;

    uint32_t busType = 0, length = 0;
    status = IoGetDeviceProperty(physicalDevice, DevicePropertyLegacyBusType, sizeof busType, &busType, &length);
    // A device without this property is taken to be an ISA card; any other failure gives the
    // device up.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        busType = Isa;
    } else if (!NT_SUCCESS(status)) {
        WriteEventLog(device, kEventProperty, static_cast<uint32_t>(status), 0);
        // Undoes the set-up in reverse: detach, destroy the transport, delete the device that
        // holds it.
        IoDetachDevice(c->lowerDevice);
        std::launder(reinterpret_cast<CardTransport*>(c->transportStorage))->~CardTransport();
        DeleteDeviceObject(device);
        return status;
    }
    c->busType = static_cast<INTERFACE_TYPE>(busType);
    uint32_t busNumber = 0;
    // A failed query is not an error; busNumber then keeps the value it had.
    if (c->busType != Isa &&
        NT_SUCCESS(IoGetDeviceProperty(physicalDevice, DevicePropertyBusNumber, sizeof busNumber, &busNumber, &length)))
        c->busNumber = busNumber;
    if (c->busType != Isa) {
        constexpr uint32_t kIdBytes = 2048;
        auto* ids = static_cast<wchar_t*>(ExAllocatePoolWithTag(PagedPool, kIdBytes, kTagHardwareId));
        if (ids) {
            // The buffer is cleared and the query is told of one character less, so the text is
            // terminated whatever comes back.
            std::memset(ids, 0, kIdBytes);
            // The property is a list of strings and the search stops at the first terminator, so
            // only the first id is looked at. Without that vendor and device pair the card counts
            // as the second interface. If the allocation or the query fails, secondPci is left
            // unchanged.
            if (NT_SUCCESS(IoGetDeviceProperty(physicalDevice, DevicePropertyHardwareID, kIdBytes - sizeof(wchar_t),
                                               ids, &length)))
                c->secondPci = std::wcsstr(ids, L"VEN_10E8&DEV_8082") == nullptr;
            ExFreePoolWithTag(ids, kTagHardwareId);
        }
    }
    return STATUS_SUCCESS;
}

}  // namespace zcard
