// Shared inside the kernel stand-in only.
#pragma once

#include "platform/nt/io.h"
#include "platform/nt/kernel.h"
#include "platform/nt/physical_device.h"
#include "platform/nt/pnp.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace nt::detail {

// One piece of the kernel's state, made on first use and never destroyed: the kernel's threads
// and its shutdown at exit use it after the other statics are gone.
template <class T>
T& KernelState() {
    static T& state = *new T;
    return state;
}

// A lock for state held a few steps at a time and never across a wait (the page tables, the
// pool and descriptor ledgers, the I/O manager's lists). Taking a free lock is one
// compare-exchange and giving it back one exchange, where a library mutex costs some fifty
// instructions a pair; a thread that finds it held spins a while, then sleeps on the word.
// The word is 0 free, 1 held, 2 held with a sleeper perhaps: only a release that finds 2 wakes.
class BriefLock {
public:
    BriefLock() = default;
    BriefLock(const BriefLock&) = delete;
    BriefLock& operator=(const BriefLock&) = delete;
    void lock() {
        uint32_t expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            [[unlikely]]
            lockHeld();
    }
    void unlock() {
        if (m_state.exchange(0, std::memory_order_release) == 2) [[unlikely]]
            m_state.notify_one();
    }

private:
    void lockHeld();
    std::atomic<uint32_t> m_state{0};
};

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
