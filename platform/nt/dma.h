// The DMA adapter: adapter channels, map registers that translate 32-bit bus pages to host
// pages, MapTransfer, flush and free, and for ISA devices a system DMA channel with its
// residual count. Bus masters and DMA channels of the simulated hardware reach host memory only
// through DmaBusMemory(), that is through map registers a driver mapped.
#pragma once

#include "platform/nt/busmaster.h"
#include "platform/nt/io.h"
#include "platform/nt/memory.h"
#include "platform/nt/pnp.h"

#include <cstdint>
#include <functional>

namespace nt {

enum DMA_WIDTH : uint32_t { Width8Bits = 0, Width16Bits = 1, Width32Bits = 2 };
enum DMA_SPEED : uint32_t { Compatible = 0 };

constexpr uint32_t DEVICE_DESCRIPTION_VERSION1 = 1;

struct DEVICE_DESCRIPTION {
    uint32_t Version;
    bool Master;
    bool ScatterGather;
    bool DemandMode;
    bool AutoInitialize;
    bool Dma32BitAddresses;
    bool IgnoreCount;
    bool Reserved1;
    bool Dma64BitAddresses;
    uint32_t BusNumber;
    uint32_t DmaChannel;
    INTERFACE_TYPE InterfaceType;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    uint32_t MaximumLength;
    uint32_t DmaPort;
};

enum IO_ALLOCATION_ACTION : uint32_t { KeepObject = 1, DeallocateObject = 2, DeallocateObjectKeepRegisters = 3 };
using PDRIVER_CONTROL = IO_ALLOCATION_ACTION (*)(DEVICE_OBJECT* deviceObject, IRP* irp, void* mapRegisterBase,
                                                 void* context);

struct DMA_ADAPTER;

struct DMA_OPERATIONS {
    void (*PutDmaAdapter)(DMA_ADAPTER* adapter);
    // Calls the routine at once (at DISPATCH_LEVEL) when the registers are free; asking for more
    // than the adapter offers gives STATUS_INSUFFICIENT_RESOURCES.
    NTSTATUS(*AllocateAdapterChannel)
    (DMA_ADAPTER* adapter, DEVICE_OBJECT* deviceObject, uint32_t numberOfMapRegisters, PDRIVER_CONTROL executionRoutine,
     void* context);
    bool (*FlushAdapterBuffers)(DMA_ADAPTER* adapter, MDL* mdl, void* mapRegisterBase, void* currentVa, uint32_t length,
                                bool writeToDevice);
    void (*FreeAdapterChannel)(DMA_ADAPTER* adapter);
    void (*FreeMapRegisters)(DMA_ADAPTER* adapter, void* mapRegisterBase, uint32_t numberOfMapRegisters);
    // Maps [currentVa, currentVa + *length) of the descriptor list's range into the registers
    // from the base; may shorten *length. Returns the logical (bus) address. On an ISA adapter it
    // also programs the system DMA channel.
    uint64_t (*MapTransfer)(DMA_ADAPTER* adapter, MDL* mdl, void* mapRegisterBase, void* currentVa, uint32_t* length,
                            bool writeToDevice);
    uint32_t (*ReadDmaCounter)(DMA_ADAPTER* adapter);  // ISA: bytes the channel has left
};

struct DMA_ADAPTER {
    uint16_t Version;
    uint16_t Size;
    DMA_OPERATIONS* DmaOperations;
};

// Null when the description asks for what the bus cannot give (or the knob refuses adapters).
DMA_ADAPTER* IoGetDmaAdapter(DEVICE_OBJECT* physicalDeviceObject, DEVICE_DESCRIPTION* deviceDescription,
                             uint32_t* numberOfMapRegisters);

// Test knobs, read when an adapter is got, a channel granted or a transfer mapped.
struct DmaKnobs {
    uint32_t mapRegisters = 64;   // offered per adapter
    uint32_t shortenTo = 0;       // non-zero: MapTransfer maps at most this many bytes
    bool above4GB = false;        // logical addresses at 4 GB and above
    bool bounce = false;          // data reach a to-host buffer only at FlushAdapterBuffers
    bool refuseAdapters = false;  // IoGetDmaAdapter gives null
    // Runs in AllocateAdapterChannel before the routine is given the channel: what another
    // thread does while the driver waits for it.
    std::function<void()> beforeGrant;
};
void SetDmaKnobs(const DmaKnobs& knobs);
DmaKnobs GetDmaKnobs();

// Host memory as the simulated hardware reaches it: through the mapped registers only.
HostMemory& DmaBusMemory();
// The system DMA controller's channels 0 to 7.
IsaDmaChannel& SystemDmaChannel(int channel);

// Ledger for tests: map registers allocated, adapter channels held, adapters not put back.
uint32_t MapRegistersOutstanding();
uint32_t AdapterChannelsOutstanding();
uint32_t DmaAdaptersOutstanding();
// Frees what a test left and restores the knobs (shutdown).
void ResetDma();

}  // namespace nt
