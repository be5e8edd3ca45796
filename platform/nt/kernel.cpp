#include "platform/nt/kernel.h"

#include "platform/nt/internal.h"
#include "platform/sim/clock/clock.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

namespace nt {

namespace {

thread_local KIRQL t_irql = PASSIVE_LEVEL;
thread_local int t_spinLocksHeld = 0;
thread_local char t_threadTag;  // its address identifies the thread as a lock owner

uint64_t ThisThreadId() { return reinterpret_cast<uintptr_t>(&t_threadTag); }

// System time of platform time 0: 2026-01-01 in 100 ns units since 1601.
constexpr int64_t kSystemTimeBase = 134116992000000000LL;
constexpr uint32_t kTimeIncrement = 156250;  // 15.625 ms per tick

std::mutex g_versionMutex;
uint32_t g_versionMajor = 10;
uint32_t g_versionMinor = 0;

struct DpcQueue {
    std::mutex mutex;
    std::condition_variable work;  // a DPC was queued or the thread is to stop
    std::condition_variable idle;  // the queue ran dry
    std::deque<KDPC*> queue;
    bool running = false;  // a DPC routine runs now
    bool stop = false;
    size_t flushing = 0;   // threads waiting in KeFlushQueuedDpcs
    std::thread thread;
};

DpcQueue& Dpcs() {
    static DpcQueue q;
    return q;
}

void DpcThreadMain() {
    DpcQueue& q = Dpcs();
    t_irql = DISPATCH_LEVEL;
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.work.wait(lock, [&] { return q.stop || !q.queue.empty(); });
        if (q.queue.empty()) break;  // stopping, nothing left
        KDPC* dpc = q.queue.front();
        q.queue.pop_front();
        void* a1 = dpc->SystemArgument1;
        void* a2 = dpc->SystemArgument2;
        dpc->Inserted.store(false);
        q.running = true;
        lock.unlock();
        dpc->DeferredRoutine(dpc, dpc->DeferredContext, a1, a2);
        if (t_spinLocksHeld != 0) KernelCheckFailed("a DPC routine returned holding a spin lock");
        if (t_irql != DISPATCH_LEVEL)
            KernelCheckFailed("a DPC routine returned at level " + std::to_string(t_irql) + " instead of DISPATCH_LEVEL");
        lock.lock();
        q.running = false;
        if (q.queue.empty()) q.idle.notify_all();
    }
    q.running = false;
    q.idle.notify_all();
}

}  // namespace

void KernelCheckFailed(const std::string& message) {
    std::fprintf(stderr, "zelk kernel check failed: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// ---- IRQL -----------------------------------------------------------------------------------

KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
    if (newIrql < t_irql)
        KernelCheckFailed("KeRaiseIrql to " + std::to_string(newIrql) + " below the current level " + std::to_string(t_irql));
    *oldIrql = t_irql;
    t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > t_irql)
        KernelCheckFailed("KeLowerIrql to " + std::to_string(newIrql) + " above the current level " + std::to_string(t_irql));
    t_irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

int KeSpinLocksHeld() { return t_spinLocksHeld; }

// ---- Spin locks -----------------------------------------------------------------------------

void KeInitializeSpinLock(KSPIN_LOCK* lock) { lock->owner.store(0); }

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
    if (t_irql < DISPATCH_LEVEL) KernelCheckFailed("spin lock taken at DPC level from below DISPATCH_LEVEL");
    uint64_t me = ThisThreadId();
    if (lock->owner.load(std::memory_order_relaxed) == me)
        KernelCheckFailed("spin lock taken again by the thread that holds it");
    uint64_t expected = 0;
    while (!lock->owner.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
        expected = 0;
        std::this_thread::yield();
    }
    ++t_spinLocksHeld;
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
    if (lock->owner.load(std::memory_order_relaxed) != ThisThreadId())
        KernelCheckFailed("spin lock released by a thread that does not hold it");
    --t_spinLocksHeld;
    lock->owner.store(0, std::memory_order_release);
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    if (t_irql > DISPATCH_LEVEL) KernelCheckFailed("spin lock taken above DISPATCH_LEVEL");
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    KeAcquireSpinLockAtDpcLevel(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql) {
    KeReleaseSpinLockFromDpcLevel(lock);
    KeLowerIrql(oldIrql);
}

// ---- DPCs -----------------------------------------------------------------------------------

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* deferredContext) {
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = deferredContext;
    dpc->SystemArgument1 = nullptr;
    dpc->SystemArgument2 = nullptr;
    dpc->Inserted.store(false);
}

bool KeInsertQueueDpc(KDPC* dpc, void* systemArgument1, void* systemArgument2) {
    DpcQueue& q = Dpcs();
    std::lock_guard lock(q.mutex);
    if (dpc->Inserted.load()) return false;
    dpc->Inserted.store(true);
    dpc->SystemArgument1 = systemArgument1;
    dpc->SystemArgument2 = systemArgument2;
    q.queue.push_back(dpc);
    if (!q.thread.joinable()) {
        q.stop = false;
        q.thread = std::thread(DpcThreadMain);
    }
    q.work.notify_one();
    return true;
}

bool KeRemoveQueueDpc(KDPC* dpc) {
    DpcQueue& q = Dpcs();
    std::lock_guard lock(q.mutex);
    if (!dpc->Inserted.load()) return false;
    for (auto it = q.queue.begin(); it != q.queue.end(); ++it) {
        if (*it == dpc) {
            q.queue.erase(it);
            break;
        }
    }
    dpc->Inserted.store(false);
    return true;
}

void KeFlushQueuedDpcs() {
    detail::CheckMayBlock("KeFlushQueuedDpcs");
    DpcQueue& q = Dpcs();
    std::unique_lock lock(q.mutex);
    ++q.flushing;
    q.idle.wait(lock, [&] { return q.queue.empty() && !q.running; });
    --q.flushing;
}

size_t DpcFlushesWaiting() {
    DpcQueue& q = Dpcs();
    std::lock_guard lock(q.mutex);
    return q.flushing;
}

void detail::StopDpcThread() {
    DpcQueue& q = Dpcs();
    {
        std::lock_guard lock(q.mutex);
        if (!q.thread.joinable()) return;
        q.stop = true;
        q.work.notify_all();
    }
    q.thread.join();
    std::lock_guard lock(q.mutex);
    q.stop = false;
}

// ---- Events and waits -----------------------------------------------------------------------

std::mutex& detail::DispatcherLock() {
    static std::mutex m;
    return m;
}

std::condition_variable& detail::DispatcherCondition() {
    static std::condition_variable cv;
    return cv;
}

void detail::CheckMayBlock(const char* what) {
    if (t_spinLocksHeld > 0) KernelCheckFailed(std::string(what) + " while holding a spin lock");
    if (t_irql >= DISPATCH_LEVEL)
        KernelCheckFailed(std::string(what) + " at level " + std::to_string(t_irql) + " (DISPATCH_LEVEL or above)");
}

uint64_t detail::DeadlineMicros(const int64_t* timeout) {
    if (timeout == nullptr) return UINT64_MAX;
    uint64_t now = zsim::Clock::instance().nowMicros();
    if (*timeout < 0) return now + static_cast<uint64_t>(-(*timeout)) / 10;
    int64_t absolute = (*timeout - kSystemTimeBase) / 10;
    return absolute < 0 ? 0 : static_cast<uint64_t>(absolute);
}

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, bool state) {
    std::lock_guard lock(detail::DispatcherLock());
    event->Type = type;
    event->SignalState.store(state ? 1 : 0);
}

int32_t KeSetEvent(KEVENT* event, int32_t, bool) {
    std::lock_guard lock(detail::DispatcherLock());
    int32_t previous = event->SignalState.exchange(1);
    detail::DispatcherCondition().notify_all();
    return previous;
}

void KeClearEvent(KEVENT* event) {
    std::lock_guard lock(detail::DispatcherLock());
    event->SignalState.store(0);
}

int32_t KeResetEvent(KEVENT* event) {
    std::lock_guard lock(detail::DispatcherLock());
    return event->SignalState.exchange(0);
}

int32_t KeReadStateEvent(KEVENT* event) { return event->SignalState.load(); }

NTSTATUS KeWaitForSingleObject(KEVENT* event, KWAIT_REASON, KPROCESSOR_MODE, bool, const int64_t* timeout) {
    bool mayBlock = timeout == nullptr || *timeout != 0;
    if (mayBlock) detail::CheckMayBlock("a wait that can block");
    else if (t_irql > DISPATCH_LEVEL) KernelCheckFailed("a wait above DISPATCH_LEVEL");
    auto take = [event] {
        if (event->SignalState.load() <= 0) return false;
        if (event->Type == SynchronizationEvent) event->SignalState.store(0);
        return true;
    };
    std::unique_lock lock(detail::DispatcherLock());
    auto& cv = detail::DispatcherCondition();
    uint64_t deadline = detail::DeadlineMicros(timeout);
    if (deadline == UINT64_MAX) {
        cv.wait(lock, take);
        return STATUS_SUCCESS;
    }
    return zsim::Clock::instance().waitUntil(lock, cv, deadline, take) ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, bool, int64_t interval) {
    detail::CheckMayBlock("KeDelayExecutionThread");
    uint64_t deadline = detail::DeadlineMicros(&interval);
    zsim::Clock& clock = zsim::Clock::instance();
    uint64_t now = clock.nowMicros();
    if (deadline > now) clock.sleepFor(deadline - now);
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(uint32_t microseconds) {
    zsim::Clock& clock = zsim::Clock::instance();
    uint64_t deadline = clock.nowMicros() + microseconds;
    while (clock.nowMicros() < deadline) std::this_thread::yield();
}

// ---- Time -----------------------------------------------------------------------------------

void KeQuerySystemTime(int64_t* currentTime) { *currentTime = kSystemTimeBase + static_cast<int64_t>(KeQueryInterruptTime()); }

uint64_t KeQueryInterruptTime() { return zsim::Clock::instance().nowMicros() * 10; }

void KeQueryTickCount(int64_t* tickCount) { *tickCount = static_cast<int64_t>(KeQueryInterruptTime() / kTimeIncrement); }

uint32_t KeQueryTimeIncrement() { return kTimeIncrement; }

// ---- Version --------------------------------------------------------------------------------

NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info) {
    if (info == nullptr) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(g_versionMutex);
    info->dwMajorVersion = g_versionMajor;
    info->dwMinorVersion = g_versionMinor;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = 2;
    return STATUS_SUCCESS;
}

void SetSystemVersionForTest(uint32_t major, uint32_t minor) {
    std::lock_guard lock(g_versionMutex);
    g_versionMajor = major;
    g_versionMinor = minor;
}

}  // namespace nt
