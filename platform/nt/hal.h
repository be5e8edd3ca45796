// Hardware services: port I/O routed to the simulated cards' register ranges, interrupt
// objects with the interrupt thread and the interrupt-storm check, bus address translation and
// the reports of detected (ISA) devices.
#pragma once

#include "platform/nt/io.h"
#include "platform/nt/kernel.h"
#include "platform/nt/pnp.h"

#include <cstdint>
#include <vector>

namespace nt {

// ---- Port I/O -------------------------------------------------------------------------------

// A port address is the number the translated resources give, cast to a pointer as the kernel
// does. An access outside every registered range fails the run.
uint8_t READ_PORT_UCHAR(uint8_t* port);
uint16_t READ_PORT_USHORT(uint16_t* port);
uint32_t READ_PORT_ULONG(uint32_t* port);
void WRITE_PORT_UCHAR(uint8_t* port, uint8_t value);
void WRITE_PORT_USHORT(uint16_t* port, uint16_t value);
void WRITE_PORT_ULONG(uint32_t* port, uint32_t value);

// The hardware side of a range: offset from its base, width 1, 2 or 4, with the context and tag
// given here. Called on the accessing thread, straight from the access (a card's register access
// is the drivers' most frequent call: plain functions, so that one that only passes the access on
// to its owner is a jump), so the context must outlive the registration.
struct PortHandler {
    uint32_t (*read)(void* context, uintptr_t tag, uint32_t offset, int width);
    void (*write)(void* context, uintptr_t tag, uint32_t offset, int width, uint32_t value);
    void* context;
    uintptr_t tag;
};
// Ranges may not overlap (a check). Returns an id for the removal.
int RegisterPortRange(uint64_t base, uint32_t length, const PortHandler& handler);
void UnregisterPortRange(int id);

// ---- Interrupts -----------------------------------------------------------------------------

enum KINTERRUPT_MODE : uint8_t { LevelSensitive = 0, Latched = 1 };

struct KINTERRUPT;
using PKSERVICE_ROUTINE = bool (*)(KINTERRUPT* interrupt, void* serviceContext);
using PKSYNCHRONIZE_ROUTINE = bool (*)(void* synchronizeContext);

// The routine runs on the interrupt thread at `synchronizeIrql` under the vector's lock: for a
// level-sensitive line while the line is asserted, for a latched line once per rising edge.
// On a shared vector the routines are called in connection order until one claims.
// STATUS_INSUFFICIENT_RESOURCES when the vector is taken by an unshared connection, or when
// connections are made to fail (below).
NTSTATUS IoConnectInterrupt(KINTERRUPT** interruptObject, PKSERVICE_ROUTINE serviceRoutine, void* serviceContext,
                            KSPIN_LOCK* spinLock, uint32_t vector, KIRQL irql, KIRQL synchronizeIrql,
                            KINTERRUPT_MODE interruptMode, bool shareVector, uint64_t processorEnableMask,
                            bool floatingSave);
// Passive level; returns when no call of the routine runs any more.
void IoDisconnectInterrupt(KINTERRUPT* interruptObject);
// Runs the routine at the interrupt's level under its lock, so it never overlaps the service.
bool KeSynchronizeExecution(KINTERRUPT* interrupt, PKSYNCHRONIZE_ROUTINE synchronizeRoutine, void* synchronizeContext);

// The hardware side: a line's level, set by the simulated cards.
void SetInterruptLine(uint32_t vector, bool asserted);
// A level-sensitive line that stays asserted while its routines keep leaving it unclaimed (or
// claim it without clearing it) fails the run after this many calls in a row.
constexpr int kInterruptStormCalls = 1000;

// Test knob: connections to the vector (every vector: kAnyVector) fail while set.
constexpr uint32_t kAnyVector = 0xFFFFFFFF;
void SetInterruptConnectFailure(bool fail, uint32_t vector = kAnyVector);
// Calls of service routines so far (tests).
uint64_t InterruptServiceCalls();

// ---- Bus addresses and detected devices -----------------------------------------------------

// addressSpace: 1 I/O space, 0 memory. The stand-in translates to the same address in I/O
// space, unless translations are made to fail.
bool HalTranslateBusAddress(INTERFACE_TYPE interfaceType, uint32_t busNumber, uint64_t busAddress,
                            uint32_t* addressSpace, uint64_t* translatedAddress);
void SetBusTranslationFailure(bool fail);

struct DetectedDeviceReport {
    INTERFACE_TYPE interfaceType;
    int32_t busNumber, slotNumber;
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources;
};
// Records the report (tests read it back). The reported card already has its physical device
// object in the stand-in, so none comes back: *deviceObject is set to null.
NTSTATUS IoReportDetectedDevice(DRIVER_OBJECT* driverObject, INTERFACE_TYPE legacyBusType, int32_t busNumber,
                                int32_t slotNumber, CM_RESOURCE_LIST* resourceList,
                                IO_RESOURCE_REQUIREMENTS_LIST* resourceRequirements, bool resourceAssigned,
                                DEVICE_OBJECT** deviceObject);
std::vector<DetectedDeviceReport> DetectedDeviceReports();

// Forgets reports and knobs, stops the interrupt thread (shutdown).
void ResetHardwareServices();

}  // namespace nt
