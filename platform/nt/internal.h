// Shared inside the kernel stand-in only.
#pragma once

#include "platform/nt/io.h"
#include "platform/nt/kernel.h"
#include "platform/nt/physical_device.h"
#include "platform/nt/pnp.h"
#include "platform/nt/word_lock.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace nt::detail {

// One piece of the kernel's state, made on first use and never destroyed: the kernel's threads
// and its shutdown at exit use it after the other statics are gone. Inline: the common path is
// the first-use test and a load, where a call costs more than both.
template <class T>
[[gnu::always_inline]] inline T& KernelState() {
    static T& state = *new T;
    return state;
}

// A thread's tag is the address of its own copy of this: a lock's owner, a request's sender
// and its completer are told apart without a call into the thread library.
extern constinit thread_local char t_threadTag;
inline const void* ThisThreadTag() { return &t_threadTag; }

// Waits and sleeps may block only at passive level with no spin lock held.
void CheckMayBlock(const char* what);

// Platform time in microseconds when a 100 ns time-out expires (UINT64_MAX: never).
uint64_t DeadlineMicros(const int64_t* timeout);

void StopDpcThread();

// While a thread is inside a DPC scope, the DPCs it queues are its own: they run on it when
// its outermost scope ends (at passive level, holding nothing), unless it waits first.
class DpcScope {
public:
    DpcScope();
    ~DpcScope();
    DpcScope(const DpcScope&) = delete;
    DpcScope& operator=(const DpcScope&) = delete;
};
// Gives the DPCs this thread queued for itself to the DPC thread (before it waits or stalls).
void HandOverQueuedDpcs();

// Names of the I/O manager, for the event log's entries.
std::wstring DeviceObjectName(DEVICE_OBJECT* device);

// Closes every handle in the table (shutdown).
void CloseAllHandles();

// PnP manager hooks of the I/O manager: the last open file of a device stack closed.
void OnDeviceStackClosed(DEVICE_OBJECT* physicalDevice);
// The record of the physical device at the bottom of `device`'s stack (null: none).
const PhysicalDevice* PhysicalDeviceOfStack(DEVICE_OBJECT* device);

std::string Narrow(const std::wstring& text);

bool IsDeviceObject(const void* object);
// Files open on the devices of the stack above `physicalDevice`.
int OpenFilesOfStack(DEVICE_OBJECT* physicalDevice);
void ForgetDevicePower(DEVICE_OBJECT* device);

// Boot steps of the PnP manager.
DEVICE_OBJECT* CreatePhysicalDevice(const PhysicalDevice& record, std::unique_ptr<BusDevice> bus);
void DeletePhysicalDevices();  // removes the stacks above them first
DRIVER_OBJECT* BusDriverObject();

// What a driver object's unset dispatch entries do.
NTSTATUS InvalidDeviceRequest(DEVICE_OBJECT* device, IRP* irp);
// Requests of the I/O and PnP managers: sent at passive level and waited for when pending.
IRP* AllocateManagerIrp(int8_t stackSize);
NTSTATUS SendAndWait(DEVICE_OBJECT* device, IRP* irp);  // the final status
void FreeManagerIrp(IRP* irp);

}  // namespace nt::detail
