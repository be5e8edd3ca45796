// Kernel core: interrupt request levels, spin locks, deferred procedure calls, kernel events,
// waits, time (all on the platform clock) and the checks that end a run on a rule broken.
//
// The objects here (KSPIN_LOCK, KDPC, KEVENT) are plain data that is valid when zeroed and
// set up by its Ke...Initialize call, so they can live in a zeroed device extension.
#pragma once

#include "platform/nt/status.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nt {

// ---- Checks ---------------------------------------------------------------------------------

// A broken kernel rule (wait under a spin lock, a reply longer than the caller's buffer, a
// freed object used again): prints "zelk kernel check failed: <message>" to stderr and aborts.
[[noreturn]] void KernelCheckFailed(const std::string& message);

// ---- Interrupt request levels ---------------------------------------------------------------

using KIRQL = uint8_t;
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL HIGH_LEVEL = 31;

// Each thread has its own level; it starts at PASSIVE_LEVEL (the DPC thread runs its DPCs at
// DISPATCH_LEVEL).
namespace detail {
// The thread's level, read and changed inline: every request, spin lock and interrupt does.
extern constinit thread_local KIRQL t_irql;
[[noreturn, gnu::cold]] void LevelFailed(const char* what, KIRQL newIrql, const char* relation);
}  // namespace detail
inline KIRQL KeGetCurrentIrql() { return detail::t_irql; }
// Check: newIrql >= current.
inline void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
    if (newIrql < detail::t_irql) [[unlikely]]
        detail::LevelFailed("KeRaiseIrql", newIrql, " below the current level ");
    *oldIrql = detail::t_irql;
    detail::t_irql = newIrql;
}
// Check: newIrql <= current.
inline void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > detail::t_irql) [[unlikely]]
        detail::LevelFailed("KeLowerIrql", newIrql, " above the current level ");
    detail::t_irql = newIrql;
}
KIRQL KeRaiseIrqlToDpcLevel();
// Number of spin locks the calling thread holds.
int KeSpinLocksHeld();

// ---- Spin locks -----------------------------------------------------------------------------

// Not recursive: taking a lock the thread already holds, or releasing one it does not hold,
// fails the run.
struct KSPIN_LOCK {
    std::atomic<uint64_t> owner;  // 0 free, else an id of the holding thread
};

void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);  // at or below DISPATCH_LEVEL
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);  // check: at DISPATCH_LEVEL or above
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

// ---- Deferred procedure calls ---------------------------------------------------------------

struct KDPC;
using PKDEFERRED_ROUTINE = void (*)(KDPC* dpc, void* deferredContext, void* systemArgument1, void* systemArgument2);

struct KDPC {
    PKDEFERRED_ROUTINE DeferredRoutine;
    void* DeferredContext;
    void* SystemArgument1;
    void* SystemArgument2;
    std::atomic<bool> Inserted;
    // The kernel's own: the queue it waits in and the next DPC there.
    std::atomic<void*> Queue;
    KDPC* Next;
    uint8_t PendingShard;  // where its queueing was counted
};

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* deferredContext);
// Queues the DPC for the DPC thread. A DPC that is already queued is not queued again: the
// call returns false and its arguments are dropped.
bool KeInsertQueueDpc(KDPC* dpc, void* systemArgument1, void* systemArgument2);
bool KeRemoveQueueDpc(KDPC* dpc);
// Waits until every DPC queued so far has run (passive level).
void KeFlushQueuedDpcs();
// For tests: threads waiting in KeFlushQueuedDpcs now.
size_t DpcFlushesWaiting();

// ---- Events and waits -----------------------------------------------------------------------

enum EVENT_TYPE : uint8_t { NotificationEvent = 0, SynchronizationEvent = 1 };

// A synchronization (auto-reset) event releases one waiter and resets; a notification event
// stays set until it is cleared.
struct KEVENT {
    EVENT_TYPE Type;
    std::atomic<int32_t> SignalState;
};

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, bool state);
int32_t KeSetEvent(KEVENT* event, int32_t increment, bool wait);  // previous state
void KeClearEvent(KEVENT* event);
int32_t KeResetEvent(KEVENT* event);  // previous state
int32_t KeReadStateEvent(KEVENT* event);

enum KPROCESSOR_MODE : uint8_t { KernelMode = 0, UserMode = 1 };
enum KWAIT_REASON : uint8_t { Executive = 0, UserRequest = 6 };

// Time-outs in 100 ns units: negative is relative, positive an absolute system time, 0 polls;
// a null time-out waits for ever. A wait that can block (any time-out but 0) at DISPATCH_LEVEL
// or above, or while the thread holds a spin lock, fails the run.
// Returns STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(KEVENT* event, KWAIT_REASON reason, KPROCESSOR_MODE mode, bool alertable,
                               const int64_t* timeout);
// For tests: threads blocked in KeWaitForSingleObject now.
size_t KeWaitsBlocked();
// Sleeps; passive level only (the same check as a wait).
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, bool alertable, int64_t interval);
// Busy-waits for `microseconds` of platform time; allowed at any level.
void KeStallExecutionProcessor(uint32_t microseconds);

// ---- Time -----------------------------------------------------------------------------------

// System time in 100 ns units: a fixed base plus platform time.
void KeQuerySystemTime(int64_t* currentTime);
// Platform time since the clock started, in 100 ns units.
uint64_t KeQueryInterruptTime();
// Ticks of KeQueryTimeIncrement() 100 ns units each.
void KeQueryTickCount(int64_t* tickCount);
uint32_t KeQueryTimeIncrement();

// ---- System version -------------------------------------------------------------------------

struct RTL_OSVERSIONINFOW {
    uint32_t dwOSVersionInfoSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
};
// The stand-in reports version 10.0 unless a test chose another (to run older-system paths).
NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info);
void SetSystemVersionForTest(uint32_t major, uint32_t minor);

}  // namespace nt
