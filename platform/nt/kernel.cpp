#include "platform/nt/kernel.h"

#include "platform/clock/clock.h"
#include "platform/nt/internal.h"
#include "platform/nt/word_lock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace nt {

constinit thread_local KIRQL detail::t_irql = PASSIVE_LEVEL;
constinit thread_local char detail::t_threadTag = 0;

[[noreturn, gnu::cold, gnu::noinline]] void detail::LevelFailed(const char* what, KIRQL newIrql, const char* relation) {
    KernelCheckFailed(std::string(what) + " to " + std::to_string(newIrql) + relation + std::to_string(t_irql));
}

namespace {

using detail::t_irql;

thread_local int t_spinLocksHeld = 0;
uint64_t ThisThreadId() { return reinterpret_cast<uintptr_t>(detail::ThisThreadTag()); }

// System time of platform time 0: 2026-01-01 in 100 ns units since 1601.
constexpr int64_t kSystemTimeBase = 134116992000000000LL;
constexpr uint32_t kTimeIncrement = 156250;  // 15.625 ms per tick

// Major and minor version in one word: drivers read it on their requests' way.
std::atomic<uint64_t> g_version{uint64_t{10} << 32};

// Queued DPCs. A DPC queued by a thread inside a DPC scope (a request of the I/O manager, a
// pass of a host controller) goes to that thread's own queue, and the thread runs it when the
// scope ends, as a processor runs the DPCs it queued when it drops below DISPATCH_LEVEL.
// Every other DPC, and those of a thread that is about to wait, go to the DPC thread's queue.
// A DPC never runs on two threads at once. Each queue has its own lock, so devices driven by
// threads of their own do not meet here.
// Linked through the DPCs themselves and trivially destructible: a thread's own list stays
// usable to the very end of the thread (the main thread's DPCs at exit).
struct DpcList {
    YieldLock lock;
    // Changed under the lock; the owner of a thread's own list may look whether it is empty
    // without the lock, since only that thread ever adds to it.
    std::atomic<KDPC*> head{nullptr};
    KDPC* tail = nullptr;

    bool empty() const { return first() == nullptr; }
    KDPC* first() const { return head.load(std::memory_order_relaxed); }
    void push(KDPC* dpc) {
        dpc->Next = nullptr;
        if (tail)
            tail->Next = dpc;
        else
            head.store(dpc, std::memory_order_relaxed);
        tail = dpc;
    }
    // Unlinks `dpc`, which follows `before` (null: it is the head).
    void unlink(KDPC* before, KDPC* dpc) {
        if (before)
            before->Next = dpc->Next;
        else
            head.store(dpc->Next, std::memory_order_relaxed);
        if (tail == dpc) tail = before;
        dpc->Next = nullptr;
    }
    bool remove(KDPC* dpc) {
        for (KDPC *before = nullptr, *d = first(); d != nullptr; before = d, d = d->Next)
            if (d == dpc) {
                unlink(before, d);
                return true;
            }
        return false;
    }
};
static_assert(std::is_trivially_destructible_v<DpcList>);

struct DpcThreadState {
    DpcList list;                      // the DPC thread's queue
    std::condition_variable_any work;  // under list.lock: a DPC for the thread, or stop
    bool sleeping = false;             // under list.lock: the thread waits for work
    bool stop = false;
    std::thread thread;
    // Queued and running DPCs, counted in shards apart from each other, so that threads
    // queueing DPCs side by side do not fight over one count; a DPC's run is counted off in
    // the shard its queueing counted it in, so no shard goes below 0 and a flush that reads
    // every shard as 0 has seen each DPC queued before it run out.
    struct alignas(64) PendingShard {
        std::atomic<int64_t> count{0};
    };
    static constexpr size_t kPendingShards = 64;
    std::array<PendingShard, kPendingShards> pending;
    // The flushes that wait for them to run out.
    alignas(64) std::atomic<int> flushers{0};
    std::mutex idleMutex;
    std::condition_variable idle;
};

[[gnu::always_inline]] inline DpcThreadState& Dpcs() { return detail::KernelState<DpcThreadState>(); }

thread_local bool t_dpcThread = false;
thread_local int t_dpcScopes = 0;
thread_local DpcList t_ownDpcs;
// A thread's own DPCs are counted as pending once for the lot, from the first queued until its
// list is empty and none of them runs: the DPCs a scope queues and runs itself cost no count of
// their own. Only the thread itself reads or changes these.
thread_local bool t_ownLotCounted = false;
thread_local bool t_ownLotRunning = false;
// Where a DPC of a thread's own lot has its PendingShard.
constexpr uint8_t kOwnLot = UINT8_MAX;
static_assert(DpcThreadState::kPendingShards <= kOwnLot);

void DpcThreadMain();

// The DPC thread starts with the first DPC it is to run; list.lock is held.
void WakeDpcThreadLocked(DpcThreadState& q) {
    if (!q.thread.joinable()) {
        q.stop = false;
        q.thread = std::thread(DpcThreadMain);
    }
    if (q.sleeping) q.work.notify_one();
}

// The pending shard of the DPCs this thread queues.
uint8_t OwnPendingShard() {
    static std::atomic<size_t> next{0};
    thread_local const auto shard = static_cast<uint8_t>(next.fetch_add(1) % DpcThreadState::kPendingShards);
    return shard;
}

// Counts a DPC in as queued (its list's lock is held).
void CountQueued(DpcThreadState& q, KDPC* dpc, bool own) {
    if (own) {
        dpc->PendingShard = kOwnLot;
        if (t_ownLotCounted) return;
        t_ownLotCounted = true;
        q.pending[OwnPendingShard()].count.fetch_add(1);
        return;
    }
    dpc->PendingShard = OwnPendingShard();
    q.pending[dpc->PendingShard].count.fetch_add(1);
}

// Counts off a DPC that ran or was taken out of its queue, in the shard it was counted in (one
// of a thread's own lot is counted off with the lot).
void CountDone(DpcThreadState& q, uint8_t shard) {
    if (shard == kOwnLot) return;
    q.pending[shard].count.fetch_sub(1);
    if (q.flushers.load() > 0) {
        std::lock_guard lock(q.idleMutex);
        q.idle.notify_all();
    }
}

// The thread's own list is empty and none of its DPCs runs: the lot is counted off.
void CountOwnLotDone(DpcThreadState& q) {
    if (!t_ownLotCounted || t_ownLotRunning) return;
    t_ownLotCounted = false;
    CountDone(q, OwnPendingShard());
}

bool NonePending(const DpcThreadState& q) {
    return std::all_of(q.pending.begin(), q.pending.end(), [](const auto& shard) { return shard.count.load() == 0; });
}

// Which DPCs run now, kept apart from the DPC, which its routine may free: nothing touches a
// DPC after its routine returned. A DPC's address picks a stripe of places that hold the DPCs
// running at the moment: a DPC runs only while it stands in a place of its stripe, so it never
// runs on two threads at once, and DPCs that share a stripe (the DPCs of devices driven side by
// side) still run side by side. A cache line each, so that the DPCs of different devices do not
// write one line between them.
//
// A place is taken with one compare-exchange and given back with one store, without a lock:
// a DPC is entered only while it waits in a queue, under that queue's lock, so two entries of
// one DPC never meet; the places of other DPCs change meanwhile, and one lost to another is
// passed over for the next.
struct alignas(64) RunStripe {
    static constexpr unsigned kPlaces = 8;
    std::array<std::atomic<const KDPC*>, kPlaces> running{};
};
constexpr size_t kRunStripes = 256;
RunStripe g_running[kRunStripes];
std::atomic<size_t> g_blockedWaits{0};

RunStripe& StripeOf(const KDPC* dpc) {
    auto a = reinterpret_cast<uintptr_t>(dpc);
    return g_running[(a >> 4 ^ a >> 12) % kRunStripes];
}

// Enters `dpc` in its stripe; false when it runs elsewhere, or when its stripe is full of
// others that run (it is then taken later, like one that runs elsewhere).
bool BeginRun(const KDPC* dpc) {
    RunStripe& stripe = StripeOf(dpc);
    for (const auto& place : stripe.running)
        if (place.load(std::memory_order_acquire) == dpc) return false;
    for (auto& place : stripe.running) {
        const KDPC* free = nullptr;
        if (place.load(std::memory_order_relaxed) == nullptr && place.compare_exchange_strong(free, dpc)) return true;
    }
    return false;
}

// A release store: whoever finds the place empty next sees the run as ended. Nobody sleeps on
// it (the DPC thread looks again for a DPC that runs elsewhere).
void EndRun(const KDPC* dpc) {
    for (auto& place : StripeOf(dpc).running)
        if (place.load(std::memory_order_relaxed) == dpc) {
            place.store(nullptr, std::memory_order_release);
            return;
        }
}

// Takes the first DPC of `list` that does not run elsewhere; its lock is held.
KDPC* TakeLocked(DpcList& list) {
    for (KDPC *before = nullptr, *dpc = list.first(); dpc != nullptr; before = dpc, dpc = dpc->Next) {
        if (!BeginRun(dpc)) continue;
        list.unlink(before, dpc);
        return dpc;
    }
    return nullptr;
}

// Runs a taken DPC at DISPATCH_LEVEL; the lock of the queue it came from is held and is
// released for the run (the caller takes it again if it needs it). A DPC's queue and inserted
// flag are stored without a fence: the stores are made under a queue's lock, and the flag's one
// exchange (an insert) sees the latest value in any order.
void RunLocked(DpcThreadState& q, std::unique_lock<YieldLock>& lock, KDPC* dpc) {
    void* a1 = dpc->SystemArgument1;
    void* a2 = dpc->SystemArgument2;
    const uint8_t shard = dpc->PendingShard;  // a new insert during the run counts anew
    dpc->Queue.store(nullptr, std::memory_order_release);
    dpc->Inserted.store(false, std::memory_order_release);
    lock.unlock();
    KIRQL old = t_irql;
    t_irql = DISPATCH_LEVEL;
    dpc->DeferredRoutine(dpc, dpc->DeferredContext, a1, a2);
    if (t_spinLocksHeld != 0) KernelCheckFailed("a DPC routine returned holding a spin lock");
    if (t_irql != DISPATCH_LEVEL)
        KernelCheckFailed("a DPC routine returned at level " + std::to_string(t_irql) + " instead of DISPATCH_LEVEL");
    t_irql = old;
    EndRun(dpc);
    CountDone(q, shard);
}

// Moves the DPCs of this thread's own queue to the DPC thread's, each counted on its own there
// before the lot is counted off.
void HandOverOwn(DpcThreadState& q) {
    if (!t_ownDpcs.empty()) {
        std::lock_guard own(t_ownDpcs.lock);
        if (!t_ownDpcs.empty()) {
            std::lock_guard shared(q.list.lock);
            while (KDPC* dpc = t_ownDpcs.first()) {
                t_ownDpcs.unlink(nullptr, dpc);
                dpc->Queue.store(&q.list, std::memory_order_release);
                q.list.push(dpc);
                CountQueued(q, dpc, false);
            }
            WakeDpcThreadLocked(q);
        }
    }
    CountOwnLotDone(q);
}

void DpcThreadMain() {
    DpcThreadState& q = Dpcs();
    t_dpcThread = true;
    t_irql = DISPATCH_LEVEL;
    std::unique_lock lock(q.list.lock);
    for (;;) {
        KDPC* dpc = nullptr;
        q.work.wait(lock, [&] {
            if (q.stop) return true;
            dpc = TakeLocked(q.list);
            q.sleeping = dpc == nullptr && q.list.empty();
            return !q.sleeping;
        });
        if (q.stop) break;  // stopping, nothing left for this thread
        if (dpc == nullptr) {
            // What is queued runs elsewhere at the moment: looked at again after a yield, so
            // that the end of a run needs no wake-up (the runs are short, and rare to meet).
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
            continue;
        }
        RunLocked(q, lock, dpc);
        lock.lock();
    }
}

}  // namespace

void KernelCheckFailed(const std::string& message) {
    std::fprintf(stderr, "zelk kernel check failed: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

// The checks' failures, out of the way of the paths that pass them.
[[noreturn, gnu::cold, gnu::noinline]] void CheckFailed(const char* message) { KernelCheckFailed(message); }


// A spin lock held by another thread: waits for it, out of the way of the lock found free.
[[gnu::noinline]] void SpinUntilTaken(KSPIN_LOCK* lock, uint64_t me) {
    uint64_t expected = 0;
    while (!lock->owner.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
        expected = 0;
        std::this_thread::yield();
    }
}

// A spin lock's own part, once the level is checked.
inline void TakeSpinLock(KSPIN_LOCK* lock) {
    const uint64_t me = ThisThreadId();
    if (lock->owner.load(std::memory_order_relaxed) == me)
        CheckFailed("spin lock taken again by the thread that holds it");
    uint64_t expected = 0;
    if (!lock->owner.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
        SpinUntilTaken(lock, me);
    ++t_spinLocksHeld;
}

inline void DropSpinLock(KSPIN_LOCK* lock) {
    if (lock->owner.load(std::memory_order_relaxed) != ThisThreadId())
        CheckFailed("spin lock released by a thread that does not hold it");
    --t_spinLocksHeld;
    lock->owner.store(0, std::memory_order_release);
}

}  // namespace

// ---- IRQL -----------------------------------------------------------------------------------


KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

int KeSpinLocksHeld() { return t_spinLocksHeld; }

// ---- Spin locks -----------------------------------------------------------------------------

void KeInitializeSpinLock(KSPIN_LOCK* lock) { lock->owner.store(0); }

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
    if (t_irql < DISPATCH_LEVEL) CheckFailed("spin lock taken at DPC level from below DISPATCH_LEVEL");
    TakeSpinLock(lock);
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) { DropSpinLock(lock); }

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    if (t_irql > DISPATCH_LEVEL) CheckFailed("spin lock taken above DISPATCH_LEVEL");
    *oldIrql = t_irql;
    t_irql = DISPATCH_LEVEL;
    TakeSpinLock(lock);
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql) {
    DropSpinLock(lock);
    if (oldIrql > t_irql) detail::LevelFailed("KeLowerIrql", oldIrql, " above the current level ");
    t_irql = oldIrql;
}

// ---- DPCs -----------------------------------------------------------------------------------

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* deferredContext) {
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = deferredContext;
    dpc->SystemArgument1 = nullptr;
    dpc->SystemArgument2 = nullptr;
    dpc->Inserted.store(false, std::memory_order_release);
    dpc->Queue.store(nullptr, std::memory_order_release);
    dpc->Next = nullptr;
}

bool KeInsertQueueDpc(KDPC* dpc, void* systemArgument1, void* systemArgument2) {
    DpcThreadState& q = Dpcs();
    bool own = t_dpcScopes > 0 && !t_dpcThread;
    DpcList& list = own ? t_ownDpcs : q.list;
    // Queued already: it was so at this look, and the flag's exchange below would say the same.
    if (dpc->Inserted.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(list.lock);
    if (dpc->Inserted.exchange(true)) return false;
    dpc->SystemArgument1 = systemArgument1;
    dpc->SystemArgument2 = systemArgument2;
    dpc->Queue.store(&list, std::memory_order_release);
    list.push(dpc);
    CountQueued(q, dpc, own);
    if (!own) WakeDpcThreadLocked(q);
    return true;
}

bool KeRemoveQueueDpc(KDPC* dpc) {
    DpcThreadState& q = Dpcs();
    // The queue it is in may hand it on meanwhile: look again where it went.
    while (auto* list = static_cast<DpcList*>(dpc->Queue.load())) {
        std::lock_guard lock(list->lock);
        if (dpc->Queue.load() != list) continue;
        if (!list->remove(dpc)) return false;
        dpc->Queue.store(nullptr, std::memory_order_release);
        dpc->Inserted.store(false, std::memory_order_release);
        CountDone(q, dpc->PendingShard);
        return true;
    }
    return false;
}

void KeFlushQueuedDpcs() {
    detail::CheckMayBlock("KeFlushQueuedDpcs");
    DpcThreadState& q = Dpcs();
    HandOverOwn(q);
    std::unique_lock lock(q.idleMutex);
    q.flushers.fetch_add(1);
    q.idle.wait(lock, [&] { return NonePending(q); });
    q.flushers.fetch_sub(1);
}

size_t DpcFlushesWaiting() { return static_cast<size_t>(Dpcs().flushers.load()); }

size_t KeWaitsBlocked() { return g_blockedWaits.load(); }

detail::DpcScope::DpcScope() { ++t_dpcScopes; }

detail::DpcScope::~DpcScope() {
    if (t_dpcScopes == 1) {
        // The list's lock is taken for each DPC it still holds, not again after the last.
        while (!t_ownDpcs.empty()) {
            DpcThreadState& q = Dpcs();
            std::unique_lock lock(t_ownDpcs.lock);
            KDPC* dpc = TakeLocked(t_ownDpcs);
            if (dpc == nullptr) {
                // What is left runs elsewhere at the moment: the DPC thread takes it after.
                lock.unlock();
                HandOverOwn(q);
                break;
            }
            t_ownLotRunning = true;
            RunLocked(q, lock, dpc);
            t_ownLotRunning = false;
        }
        if (t_ownLotCounted) CountOwnLotDone(Dpcs());
    }
    --t_dpcScopes;
}

void detail::HandOverQueuedDpcs() { HandOverOwn(Dpcs()); }

void detail::StopDpcThread() {
    DpcThreadState& q = Dpcs();
    {
        std::lock_guard lock(q.list.lock);
        if (!q.thread.joinable()) return;
        q.stop = true;
        q.work.notify_all();
    }
    q.thread.join();
    std::lock_guard lock(q.list.lock);
    q.stop = false;
}

// ---- Events and waits -----------------------------------------------------------------------

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void MayNotBlock(const char* what) {
    if (t_spinLocksHeld > 0) KernelCheckFailed(std::string(what) + " while holding a spin lock");
    KernelCheckFailed(std::string(what) + " at level " + std::to_string(t_irql) + " (DISPATCH_LEVEL or above)");
}

}  // namespace

void detail::CheckMayBlock(const char* what) {
    if (t_spinLocksHeld > 0 || t_irql >= DISPATCH_LEVEL) MayNotBlock(what);
}

uint64_t detail::DeadlineMicros(const int64_t* timeout) {
    if (timeout == nullptr) return UINT64_MAX;
    uint64_t now = zclock::Clock::instance().nowMicros();
    if (*timeout < 0) return now + static_cast<uint64_t>(-(*timeout)) / 10;
    int64_t absolute = (*timeout - kSystemTimeBase) / 10;
    return absolute < 0 ? 0 : static_cast<uint64_t>(absolute);
}

namespace {

// Waiters of events: each waiting thread has its own condition and is listed in the bucket of
// its event, so setting an event wakes that event's waiters and no one else.
struct EventWaiter {
    KEVENT* event;
    std::condition_variable wake;
    EventWaiter* next;
};

// A cache line each, so that events of different devices do not share one.
struct alignas(64) WaitBucket {
    std::mutex mutex;
    EventWaiter* waiters = nullptr;
    // Waiters listed, changed under the mutex and read without it: a set that finds the
    // bucket without waiters has nobody to wake and leaves the lock alone.
    std::atomic<int> listed{0};
};

constexpr size_t kWaitBuckets = 64;

// Constant-initialized and trivially destructible: usable from the first wait to the last at
// exit, with no guard to pass on each look.
static_assert(std::is_trivially_destructible_v<WaitBucket>);
constinit WaitBucket g_waitBuckets[kWaitBuckets];

WaitBucket& BucketOf(const KEVENT* event) {
    auto address = reinterpret_cast<uintptr_t>(event);
    return g_waitBuckets[(address >> 4 ^ address >> 10) % kWaitBuckets];
}

// Takes the signal when the event is set (a synchronization event resets as it releases the
// waiter, so of two takers only one gets it, with or without the bucket lock).
bool TakeSignal(KEVENT* event) {
    if (event->Type != SynchronizationEvent) return event->SignalState.load() > 0;
    int32_t set = 1;
    return event->SignalState.compare_exchange_strong(set, 0);
}

}  // namespace

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, bool state) {
    event->Type = type;
    event->SignalState.store(state ? 1 : 0, std::memory_order_relaxed);  // not yet shared
}

// A waiter that sees the event set may return and free the event (on its stack) at once, so
// nothing reads the event after its signal is set. The set and the waiters' count on one side,
// a waiter's listing and its look at the signal on the other, are in one order: either the
// setter finds the waiter listed, or the waiter finds the signal.
int32_t KeSetEvent(KEVENT* event, int32_t, bool) {
    const bool synchronization = event->Type == SynchronizationEvent;
    // One read-modify-write, not a read first, so that a waiter taking the signal also sees
    // what this setter wrote before it. Set already: whoever waits now sees the signal, or was
    // woken by the set that gave it.
    if (event->SignalState.exchange(1) > 0) return 1;
    WaitBucket& bucket = BucketOf(event);  // by the event's address alone
    if (bucket.listed.load() == 0) return 0;
    std::lock_guard lock(bucket.mutex);
    for (EventWaiter* w = bucket.waiters; w != nullptr; w = w->next) {
        if (w->event != event) continue;
        w->wake.notify_one();
        if (synchronization) break;  // one waiter takes the signal
    }
    return 0;
}

void KeClearEvent(KEVENT* event) { event->SignalState.store(0, std::memory_order_release); }

int32_t KeResetEvent(KEVENT* event) { return event->SignalState.exchange(0); }

int32_t KeReadStateEvent(KEVENT* event) { return event->SignalState.load(); }

NTSTATUS KeWaitForSingleObject(KEVENT* event, KWAIT_REASON, KPROCESSOR_MODE, bool, const int64_t* timeout) {
    bool mayBlock = timeout == nullptr || *timeout != 0;
    if (mayBlock) {
        detail::CheckMayBlock("a wait that can block");
    } else if (t_irql > DISPATCH_LEVEL) {
        KernelCheckFailed("a wait above DISPATCH_LEVEL");
    }
    // An event already set is taken at once: the wait neither blocks nor needs the bucket.
    if (TakeSignal(event)) return STATUS_SUCCESS;
    // What this thread queued may be what sets the event.
    if (mayBlock) detail::HandOverQueuedDpcs();
    WaitBucket& bucket = BucketOf(event);
    std::unique_lock lock(bucket.mutex);
    if (TakeSignal(event)) return STATUS_SUCCESS;
    if (!mayBlock) return STATUS_TIMEOUT;
    EventWaiter self{event, {}, bucket.waiters};
    bucket.waiters = &self;
    bucket.listed.fetch_add(1);
    g_blockedWaits.fetch_add(1);
    auto take = [event] { return TakeSignal(event); };
    uint64_t deadline = detail::DeadlineMicros(timeout);
    bool taken;
    if (deadline == UINT64_MAX) {
        self.wake.wait(lock, take);
        taken = true;
    } else {
        taken = zclock::Clock::instance().waitUntil(lock, self.wake, deadline, take);
    }
    g_blockedWaits.fetch_sub(1);
    for (EventWaiter** p = &bucket.waiters; *p != nullptr; p = &(*p)->next) {
        if (*p == &self) {
            *p = self.next;
            break;
        }
    }
    bucket.listed.fetch_sub(1);
    // A synchronization event's signal meant for this waiter goes to the next one.
    if (!taken && event->Type == SynchronizationEvent && event->SignalState.load() > 0)
        for (EventWaiter* w = bucket.waiters; w != nullptr; w = w->next)
            if (w->event == event) {
                w->wake.notify_one();
                break;
            }
    return taken ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, bool, int64_t interval) {
    detail::CheckMayBlock("KeDelayExecutionThread");
    detail::HandOverQueuedDpcs();
    uint64_t deadline = detail::DeadlineMicros(&interval);
    zclock::Clock& clock = zclock::Clock::instance();
    uint64_t now = clock.nowMicros();
    if (deadline > now) clock.sleepFor(deadline - now);
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(uint32_t microseconds) {
    detail::HandOverQueuedDpcs();
    zclock::Clock& clock = zclock::Clock::instance();
    uint64_t deadline = clock.nowMicros() + microseconds;
    while (clock.nowMicros() < deadline) std::this_thread::yield();
}

// ---- Time -----------------------------------------------------------------------------------

void KeQuerySystemTime(int64_t* currentTime) {
    *currentTime = kSystemTimeBase + static_cast<int64_t>(KeQueryInterruptTime());
}

uint64_t KeQueryInterruptTime() { return zclock::Clock::instance().nowMicros() * 10; }

void KeQueryTickCount(int64_t* tickCount) {
    *tickCount = static_cast<int64_t>(KeQueryInterruptTime() / kTimeIncrement);
}

uint32_t KeQueryTimeIncrement() { return kTimeIncrement; }

// ---- Version --------------------------------------------------------------------------------

NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info) {
    if (info == nullptr) return STATUS_INVALID_PARAMETER;
    const uint64_t version = g_version.load(std::memory_order_relaxed);
    info->dwMajorVersion = static_cast<uint32_t>(version >> 32);
    info->dwMinorVersion = static_cast<uint32_t>(version);
    info->dwBuildNumber = 19045;
    info->dwPlatformId = 2;
    return STATUS_SUCCESS;
}

void SetSystemVersionForTest(uint32_t major, uint32_t minor) {
    g_version.store(uint64_t{major} << 32 | minor, std::memory_order_relaxed);
}

}  // namespace nt
