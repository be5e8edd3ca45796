// Kernel core: levels and spin-lock checks, DPCs, events and waits on the platform clock,
// pool ledger, memory descriptor lists and the object table.
#include "test_driver.h"

#include "platform/nt/internal.h"

#include "platform/clock/clock.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace nt;

namespace {

class Kernel : public zktest::KernelTest {};

constexpr int64_t kOneSecond = -10'000'000;  // relative, 100 ns units

TEST_F(Kernel, SpinLockRaisesToDispatchAndRestores) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(KeSpinLocksHeld(), 1);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(KeSpinLocksHeld(), 0);
}

TEST_F(Kernel, SpinLockExcludesOtherThreads) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 10000; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            ++counter;
            KeReleaseSpinLock(&lock, old);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
}

// Threads that find `Lock` held, long enough to give up spinning (and sleep, for a word lock),
// each get it in turn and none is left waiting; the counts and the values written under it
// are whole.
template <class Lock>
void ExpectLockExcludesAndLetsEveryThreadIn() {
    Lock lock;
    uint64_t first = 0, second = 0;
    std::atomic<int> started{0};
    constexpr int kThreads = 6, kRounds = 3000;
    lock.lock();  // held while the threads start, so that they meet it held
    EXPECT_FALSE(lock.try_lock()) << "taken again while held";
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            started.fetch_add(1);
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard hold(lock);
                const uint64_t seen = first;
                // Some steps between the read and the writes, for another holder to break in.
                for (int k = 0; k < 20; ++k) second = second * 31 + static_cast<uint64_t>(k);
                first = seen + 1;
                second = seen + 1;
            }
        });
    while (started.load() < kThreads) std::this_thread::yield();
    lock.unlock();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(first, uint64_t{kThreads} * kRounds);
    EXPECT_EQ(second, first);
    ASSERT_TRUE(lock.try_lock()) << "free once every thread let it go";
    lock.unlock();
}

// The lock of the page tables and ledgers.
TEST_F(Kernel, WordLockExcludesAndWakesThreadsThatSleptOnIt) { ExpectLockExcludesAndLetsEveryThreadIn<WordLock>(); }

// The lock of a DPC queue and of an interrupt line's state.
TEST_F(Kernel, YieldLockExcludesAndLetsEveryThreadIn) { ExpectLockExcludesAndLetsEveryThreadIn<YieldLock>(); }

// Each of these breaks a kernel rule; the run ends with a message that names it.
TEST_F(Kernel, BrokenRulesAbortWithAClearMessage) {
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KEVENT event;
            KeInitializeEvent(&event, NotificationEvent, false);
            int64_t timeout = -10'000;  // 1 ms
            KeWaitForSingleObject(&event, Executive, KernelMode, false, &timeout);
        },
        "kernel check failed: a wait that can block while holding a spin lock");
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KeDelayExecutionThread(KernelMode, false, -10'000);
        },
        "kernel check failed: KeDelayExecutionThread at level 2");
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KIRQL old;
            KIRQL again;
            KeAcquireSpinLock(&lock, &old);
            KeAcquireSpinLock(&lock, &again);
        },
        "spin lock taken again by the thread that holds it");
    EXPECT_DEATH(
        {
            KSPIN_LOCK lock;
            KeInitializeSpinLock(&lock);
            KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
        },
        "spin lock released by a thread that does not hold it");
}

TEST_F(Kernel, PollingWaitIsAllowedUnderASpinLock) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, true);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    int64_t zero = 0;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, false, &zero), STATUS_SUCCESS);
    KeClearEvent(&event);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, false, &zero), STATUS_TIMEOUT);
    KeReleaseSpinLock(&lock, old);
}

// ---- DPCs -----------------------------------------------------------------------------------

std::atomic<bool> g_gateOpen{false};
std::atomic<int> g_runs{0};
std::atomic<int> g_levelSeen{-1};
std::atomic<uintptr_t> g_argumentSeen{0};

void GateDpc(KDPC*, void*, void*, void*) {
    while (!g_gateOpen.load()) std::this_thread::yield();  // no waits at DISPATCH_LEVEL
}

void CountingDpc(KDPC*, void*, void* argument, void*) {
    g_levelSeen = KeGetCurrentIrql();
    g_argumentSeen = reinterpret_cast<uintptr_t>(argument);
    ++g_runs;
}

// A DPC that holds the DPC thread until the gate opens, queued ahead of a counting one.
class Dpc : public zktest::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        g_gateOpen = false;
        g_runs = 0;
        KeInitializeDpc(&m_gate, GateDpc, nullptr);
        KeInitializeDpc(&m_counted, CountingDpc, nullptr);
        ASSERT_TRUE(KeInsertQueueDpc(&m_gate, nullptr, nullptr));
    }
    void TearDown() override {
        g_gateOpen = true;
        KeFlushQueuedDpcs();
        KernelTest::TearDown();
    }
    KDPC m_gate, m_counted;
};

TEST_F(Dpc, QueuedTwiceRunsOnceWithTheFirstArguments) {
    EXPECT_TRUE(KeInsertQueueDpc(&m_counted, reinterpret_cast<void*>(1), nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&m_counted, reinterpret_cast<void*>(2), nullptr));
    g_gateOpen = true;
    KeFlushQueuedDpcs();
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(g_argumentSeen, 1u);
    EXPECT_EQ(g_levelSeen, DISPATCH_LEVEL);
    // Once it ran, it can be queued again.
    EXPECT_TRUE(KeInsertQueueDpc(&m_counted, reinterpret_cast<void*>(3), nullptr));
    KeFlushQueuedDpcs();
    EXPECT_EQ(g_runs, 2);
}

TEST_F(Dpc, RemovedFromTheQueueItDoesNotRun) {
    KeInsertQueueDpc(&m_counted, nullptr, nullptr);
    EXPECT_TRUE(KeRemoveQueueDpc(&m_counted));
    EXPECT_FALSE(KeRemoveQueueDpc(&m_counted));
    g_gateOpen = true;
    KeFlushQueuedDpcs();
    EXPECT_EQ(g_runs, 0);
}

std::atomic<std::thread::id> g_threadSeen{};

void ThreadDpc(KDPC*, void* context, void*, void*) {
    g_threadSeen = std::this_thread::get_id();
    g_levelSeen = KeGetCurrentIrql();
    ++g_runs;
    if (context != nullptr) KeSetEvent(static_cast<KEVENT*>(context), 0, false);
}

void WaitingDpc(KDPC*, void*, void*, void*) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, false);
    int64_t timeout = -10'000;
    KeWaitForSingleObject(&never, Executive, KernelMode, false, &timeout);
}

// A DPC queued inside a scope (a request of the I/O manager) runs on the thread that queued it
// when the scope ends, at DISPATCH_LEVEL, after everything the scope did; not before.
TEST_F(Dpc, QueuedInsideARequestRunsOnItsThreadWhenTheRequestEnds) {
    g_gateOpen = true;
    KeFlushQueuedDpcs();
    KDPC dpc;
    KeInitializeDpc(&dpc, ThreadDpc, nullptr);
    {
        detail::DpcScope request;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        ASSERT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
        KeLowerIrql(old);
        EXPECT_EQ(g_runs, 0);
    }
    EXPECT_EQ(g_runs, 1);
    EXPECT_EQ(g_threadSeen.load(), std::this_thread::get_id());
    EXPECT_EQ(g_levelSeen, DISPATCH_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// Two threads' requests run their own DPCs side by side, whatever their addresses: while one
// thread's DPC runs, every DPC of the other thread's request runs on that thread when its request
// ends (none is put off to the DPC thread because another DPC runs).
std::atomic<int> g_sideBySideRuns{0};
std::atomic<bool> g_holderStarted{false};
std::atomic<bool> g_holderSawThemAll{false};
constexpr int kSideBySide = 600;  // enough that some share the running DPCs' bookkeeping with the holder

void HoldingDpc(KDPC*, void*, void*, void*) {
    g_holderStarted = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_sideBySideRuns.load() < kSideBySide && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();  // no waits at DISPATCH_LEVEL
    g_holderSawThemAll = g_sideBySideRuns.load() == kSideBySide;
}

void SideBySideDpc(KDPC*, void* thread, void*, void*) {
    if (*static_cast<std::thread::id*>(thread) == std::this_thread::get_id()) ++g_sideBySideRuns;
}

TEST_F(Dpc, RequestsOnTwoThreadsRunTheirDpcsSideBySide) {
    g_gateOpen = true;
    KeFlushQueuedDpcs();
    std::thread holder([] {
        KDPC dpc;
        KeInitializeDpc(&dpc, HoldingDpc, nullptr);
        detail::DpcScope request;
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_holderStarted.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(g_holderStarted.load()) << "the holding DPC never ran";
    std::thread::id me = std::this_thread::get_id();
    std::vector<KDPC> dpcs(kSideBySide);
    {
        detail::DpcScope request;
        for (KDPC& dpc : dpcs) {
            KeInitializeDpc(&dpc, SideBySideDpc, &me);
            KeInsertQueueDpc(&dpc, nullptr, nullptr);
        }
    }
    holder.join();
    EXPECT_EQ(g_sideBySideRuns.load(), kSideBySide) << "DPCs of this request ran elsewhere";
    EXPECT_TRUE(g_holderSawThemAll.load()) << "the other request's DPC waited for this one's";
}

// A DPC queued again while it runs on a request's thread waits for that run to end, then runs
// on the DPC thread: never on two threads at once, and the end of the first run wakes the DPC
// thread for it (or the wait below runs into its deadline).
std::atomic<int> g_inside{0};
std::atomic<bool> g_overlapped{false};

void OnceAtATimeDpc(KDPC*, void*, void*, void*) {
    if (++g_inside > 1) g_overlapped = true;
    g_threadSeen = std::this_thread::get_id();
    if (g_runs.load() == 0)
        while (!g_gateOpen.load()) std::this_thread::yield();  // no waits at DISPATCH_LEVEL
    ++g_runs;
    --g_inside;
}

TEST_F(Dpc, QueuedAgainWhileItRunsRunsAfterThatRunOnTheDpcThread) {
    g_gateOpen = true;
    KeFlushQueuedDpcs();
    g_gateOpen = false;
    g_inside = 0;
    g_overlapped = false;
    g_threadSeen = std::thread::id();
    KDPC dpc;
    KeInitializeDpc(&dpc, OnceAtATimeDpc, nullptr);
    std::thread::id requester;
    std::thread request([&] {
        requester = std::this_thread::get_id();
        detail::DpcScope scope;
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_inside.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(g_inside.load(), 1) << "the first run never started";
    ASSERT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr)) << "a DPC that runs may be queued again";
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // the DPC thread meets the run, mostly
    EXPECT_EQ(g_runs.load(), 0);
    g_gateOpen = true;
    request.join();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_runs.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(g_runs.load(), 2) << "the second run never came";
    EXPECT_FALSE(g_overlapped.load()) << "the DPC ran on two threads at once";
    EXPECT_NE(g_threadSeen.load(), requester);
    KeFlushQueuedDpcs();
}

// A flush on another thread waits for the DPCs a request runs itself: the one running and the
// one queued behind it, which the running one's stall gives to the DPC thread.
void GatedCountingDpc(KDPC*, void*, void*, void*) {
    KeStallExecutionProcessor(0);
    while (!g_gateOpen.load()) std::this_thread::yield();  // no waits at DISPATCH_LEVEL
    ++g_runs;
}

TEST_F(Dpc, FlushWaitsForTheDpcsARequestRunsItself) {
    g_gateOpen = true;
    KeFlushQueuedDpcs();
    g_gateOpen = false;
    KDPC gated, counted;
    KeInitializeDpc(&gated, GatedCountingDpc, nullptr);
    KeInitializeDpc(&counted, CountingDpc, nullptr);
    std::atomic<bool> started{false};
    std::thread request([&] {
        detail::DpcScope scope;
        KeInsertQueueDpc(&gated, nullptr, nullptr);
        KeInsertQueueDpc(&counted, nullptr, nullptr);
        started = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!started.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(started.load()) << "the request never queued its DPCs";
    std::atomic<int> runsAtFlushEnd{-1};
    std::thread flusher([&] {
        KeFlushQueuedDpcs();
        runsAtFlushEnd = g_runs.load();
    });
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (DpcFlushesWaiting() == 0 && runsAtFlushEnd.load() < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(runsAtFlushEnd.load(), -1) << "the flush ended before the request's DPCs ran";
    g_gateOpen = true;
    request.join();
    flusher.join();
    EXPECT_EQ(runsAtFlushEnd.load(), 2);
}

// A thread that waits inside its request first gives its DPCs to the DPC thread: a wait for
// what its own DPC does ends.
TEST_F(Dpc, RequestThatWaitsForItsOwnDpcGetsIt) {
    g_gateOpen = true;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, false);
    KDPC dpc;
    KeInitializeDpc(&dpc, ThreadDpc, &done);
    detail::DpcScope request;
    ASSERT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    g_threadSeen = std::thread::id();
    int64_t timeout = 10 * kOneSecond;  // a deadline for a hang
    EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, false, &timeout), STATUS_SUCCESS);
    EXPECT_NE(g_threadSeen.load(), std::this_thread::get_id());
}

// The rule checks hold for a DPC that runs on the requesting thread too.
TEST_F(Dpc, WaitInADpcRunOnTheRequestingThreadFailsTheRun) {
    g_gateOpen = true;
    KeFlushQueuedDpcs();
    EXPECT_DEATH(
        {
            KDPC dpc;
            KeInitializeDpc(&dpc, WaitingDpc, nullptr);
            detail::DpcScope request;
            KeInsertQueueDpc(&dpc, nullptr, nullptr);
        },
        "a wait that can block at level 2");
}

// ---- Events and waits -----------------------------------------------------------------------

TEST_F(Kernel, SynchronizationEventReleasesOneWaitAndResets) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, false);
    int64_t zero = 0;
    EXPECT_EQ(KeSetEvent(&event, 0, false), 0);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, false, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, false, &zero), STATUS_TIMEOUT);

    KEVENT manual;
    KeInitializeEvent(&manual, NotificationEvent, false);
    KeSetEvent(&manual, 0, false);
    EXPECT_EQ(KeWaitForSingleObject(&manual, Executive, KernelMode, false, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&manual, Executive, KernelMode, false, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeResetEvent(&manual), 1);
    EXPECT_EQ(KeReadStateEvent(&manual), 0);
}

TEST_F(Kernel, TimedWaitRunsOnTheScaledClock) {
    zclock::Clock& clock = zclock::Clock::instance();
    clock.setScale(1000);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, false);
    uint64_t before = KeQueryInterruptTime();
    int64_t timeout = 3 * kOneSecond;
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, false, &timeout), STATUS_TIMEOUT);
    EXPECT_GE(KeQueryInterruptTime() - before, 30'000'000u);
}

TEST_F(Kernel, AdvancingTheClockEndsAWaitAndSettingWakesIt) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, false);
    int64_t timeout = 3600 * kOneSecond;
    // Advanced again and again once the wait is under way: a jump made before it computed its
    // deadline would not end it. A wait that never ends is a failure, not a hang.
    std::atomic<bool> waited{false};
    std::thread advancer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!waited && std::chrono::steady_clock::now() < deadline) {
            if (KeWaitsBlocked() > 0) zclock::Clock::instance().advance(3601ull * 1'000'000);
            std::this_thread::yield();
        }
        if (!waited) {
            ADD_FAILURE() << "the wait did not end within 60 s of advancing";
            KeSetEvent(&event, 0, false);
        }
    });
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, false, &timeout), STATUS_TIMEOUT);
    waited = true;
    advancer.join();
    KeClearEvent(&event);

    std::thread setter([&] { KeSetEvent(&event, 0, false); });
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, false, nullptr), STATUS_SUCCESS);
    setter.join();
}

// A set that meets a waiter just listing itself is never lost, and never touches the event
// once it is set: each turn the waiter puts a new event on its stack, shows it and waits for it
// with a time-out while the other thread sets it at once.
TEST_F(Kernel, SetsRacingWaitsAreNeverLost) {
    constexpr int kTurns = 20000;
    std::atomic<KEVENT*> shown{nullptr};
    std::thread setter([&] {
        for (int i = 0; i < kTurns; ++i) {
            KEVENT* event;
            while ((event = shown.exchange(nullptr)) == nullptr) std::this_thread::yield();
            KeSetEvent(event, 0, false);
        }
    });
    int lost = 0;
    int64_t timeout = 5 * kOneSecond;
    for (int i = 0; i < kTurns; ++i) {
        KEVENT mine;  // gone once the wait returns
        KeInitializeEvent(&mine, i % 2 ? SynchronizationEvent : NotificationEvent, false);
        shown.store(&mine);
        if (KeWaitForSingleObject(&mine, Executive, KernelMode, false, &timeout) != STATUS_SUCCESS) ++lost;
    }
    setter.join();
    EXPECT_EQ(lost, 0);
}

TEST_F(Kernel, SystemTimeFollowsThePlatformClock) {
    int64_t t0, t1;
    KeQuerySystemTime(&t0);
    zclock::Clock::instance().advance(121'000'000);
    KeQuerySystemTime(&t1);
    EXPECT_GE(t1 - t0, 1'210'000'000);
}

// ---- Pool and memory descriptors ------------------------------------------------------------

TEST_F(Kernel, PoolLedgerCountsByTagUntilFreed) {
    auto before = PoolLedger();
    void* a = ExAllocatePoolWithTag(NonPagedPool, 10, MakePoolTag("abcd"));
    void* b = ExAllocatePoolWithTag(PagedPool, 6, MakePoolTag("abcd"));
    auto ledger = PoolLedger();
    ASSERT_EQ(ledger.size(), before.size() + 1);
    EXPECT_EQ(ledger[MakePoolTag("abcd")].allocations, 2u);
    EXPECT_EQ(ledger[MakePoolTag("abcd")].bytes, 16u);
    EXPECT_NE(PoolLedgerText().find("abcd: 2 allocations, 16 bytes"), std::string::npos);
    ExFreePoolWithTag(a, MakePoolTag("abcd"));
    ExFreePool(b);
    EXPECT_EQ(PoolLedger().size(), before.size());
    EXPECT_DEATH(ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 1, MakePoolTag("wxyz")), MakePoolTag("abcd")),
                 "tag abcd of memory tagged wxyz");
}

struct Mapping {
    explicit Mapping(int protection, size_t pages = 2)
        : size(pages * PAGE_SIZE),
          base(static_cast<char*>(mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
    ~Mapping() { munmap(base, size); }
    size_t size;
    char* base;
};

// Probing for modify access as the drivers do; returns whether the range locked.
bool ProbeForModify(void* address, uint32_t length) {
    MDL* mdl = IoAllocateMdl(address, length, false, false, nullptr);
    bool locked = true;
    try {
        MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
    } catch (const AccessFault&) {
        locked = false;
    }
    if (locked) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return locked;
}

TEST_F(Kernel, ProbeFaultsOnRangesThatAreNotMappedWritable) {
    Mapping writable(PROT_READ | PROT_WRITE), readOnly(PROT_READ), none(PROT_NONE), halfClosed(PROT_READ | PROT_WRITE);
    mprotect(halfClosed.base + PAGE_SIZE, PAGE_SIZE, PROT_NONE);
    void* neverMapped = reinterpret_cast<void*>(uintptr_t{PAGE_SIZE});  // below the lowest mappable address
    EXPECT_TRUE(ProbeForModify(writable.base + 100, 2 * PAGE_SIZE - 100));
    EXPECT_FALSE(ProbeForModify(readOnly.base, 16));
    EXPECT_FALSE(ProbeForModify(none.base, 16));
    EXPECT_FALSE(ProbeForModify(neverMapped, 16));
    EXPECT_TRUE(ProbeForModify(halfClosed.base, PAGE_SIZE));
    EXPECT_FALSE(ProbeForModify(halfClosed.base + PAGE_SIZE - 8, 16));  // runs into the closed page
    EXPECT_EQ(MdlsOutstanding(), 0u);

    MDL* mdl = IoAllocateMdl(readOnly.base, 16, false, false, nullptr);
    EXPECT_NO_THROW(MmProbeAndLockPages(mdl, UserMode, IoReadAccess));
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

// Pages the user side locked are probed against the kernel's record of them, with the access
// they had when they were locked; once unlocked, the process's mappings tell again.
TEST_F(Kernel, UserPageLocksAreTheKernelsRecordOfThePages) {
    Mapping writable(PROT_READ | PROT_WRITE), readOnly(PROT_READ);
    void* neverMapped = reinterpret_cast<void*>(uintptr_t{PAGE_SIZE});
    EXPECT_EQ(MmLockUserRange(neverMapped, 16), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(MmLockUserRange(nullptr, 16), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(MmUnlockUserRange(writable.base, 16), STATUS_NOT_LOCKED);

    ASSERT_EQ(MmLockUserRange(writable.base + 10, PAGE_SIZE), STATUS_SUCCESS);
    mprotect(writable.base, writable.size, PROT_NONE);
    EXPECT_TRUE(ProbeForModify(writable.base + 100, PAGE_SIZE));  // locked while it was writable
    EXPECT_EQ(MmUnlockUserRange(writable.base + 10, PAGE_SIZE), STATUS_SUCCESS);
    EXPECT_FALSE(ProbeForModify(writable.base + 100, PAGE_SIZE));
    EXPECT_EQ(MmUnlockUserRange(writable.base + 10, PAGE_SIZE), STATUS_NOT_LOCKED);

    ASSERT_EQ(MmLockUserRange(readOnly.base, 16), STATUS_SUCCESS);
    EXPECT_FALSE(ProbeForModify(readOnly.base, 16));
    MDL* mdl = IoAllocateMdl(readOnly.base, 16, false, false, nullptr);
    EXPECT_NO_THROW(MmProbeAndLockPages(mdl, UserMode, IoReadAccess));
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    EXPECT_EQ(MmUnlockUserRange(readOnly.base, 16), STATUS_SUCCESS);
}

// A short range is faulted in, a long one asked of the mappings: both find the same access.
TEST_F(Kernel, UserPageLocksFindTheAccessOfShortAndLongRanges) {
    for (size_t pages : {size_t{2}, size_t{64}}) {
        Mapping writable(PROT_READ | PROT_WRITE, pages), readOnly(PROT_READ, pages), none(PROT_NONE, pages),
            endsReadOnly(PROT_READ | PROT_WRITE, pages), closedPage(PROT_READ | PROT_WRITE, pages);
        mprotect(endsReadOnly.base + (pages - 1) * PAGE_SIZE, PAGE_SIZE, PROT_READ);
        mprotect(closedPage.base + pages / 2 * PAGE_SIZE, PAGE_SIZE, PROT_NONE);
        struct Case {
            const char* what;
            const Mapping& mapping;
            NTSTATUS status;
            bool writable;
        } cases[] = {
            {"writable", writable, STATUS_SUCCESS, true},
            {"read-only", readOnly, STATUS_SUCCESS, false},
            {"no access", none, STATUS_ACCESS_VIOLATION, false},
            {"ends read-only", endsReadOnly, STATUS_SUCCESS, false},
            {"a closed page inside", closedPage, STATUS_ACCESS_VIOLATION, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(pages) + " pages");
            ASSERT_EQ(MmLockUserRange(c.mapping.base, c.mapping.size), c.status);
            if (c.status != STATUS_SUCCESS) continue;
            EXPECT_EQ(ProbeForModify(c.mapping.base, static_cast<uint32_t>(c.mapping.size)), c.writable);
            EXPECT_EQ(MmUnlockUserRange(c.mapping.base, c.mapping.size), STATUS_SUCCESS);
        }
        // Below the lowest address a mapping may take: nothing there.
        EXPECT_EQ(MmLockUserRange(reinterpret_cast<void*>(uintptr_t{PAGE_SIZE}), pages * PAGE_SIZE),
                  STATUS_ACCESS_VIOLATION);
    }
}

// A child of fork() asks about its own mappings, not its parent's: a long range it mapped
// after the fork locks, one its parent still has but it unmapped does not.
TEST_F(Kernel, UserPageLocksOfAForkedChildSeeTheChildsMappings) {
    constexpr size_t kPages = 64;  // long enough to be asked of the mappings
    Mapping inherited(PROT_READ | PROT_WRITE, kPages);
    ASSERT_EQ(MmLockUserRange(inherited.base, inherited.size), STATUS_SUCCESS);  // the parent asks first
    ASSERT_EQ(MmUnlockUserRange(inherited.base, inherited.size), STATUS_SUCCESS);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Mapping own(PROT_READ | PROT_WRITE, kPages);
        if (MmLockUserRange(own.base, own.size) != STATUS_SUCCESS) _exit(10);
        if (MmUnlockUserRange(own.base, own.size) != STATUS_SUCCESS) _exit(11);
        munmap(inherited.base, inherited.size);
        _exit(MmLockUserRange(inherited.base, inherited.size) == STATUS_ACCESS_VIOLATION ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(MmLockUserRange(inherited.base, inherited.size), STATUS_SUCCESS);  // still the parent's
    EXPECT_EQ(MmUnlockUserRange(inherited.base, inherited.size), STATUS_SUCCESS);
}

TEST_F(Kernel, LockedDescriptorGivesTheBufferAddressAndOffset) {
    std::vector<uint8_t> buffer(3 * PAGE_SIZE);
    uint8_t* start = buffer.data() + 1;
    MDL* mdl = IoAllocateMdl(start, 5000, false, false, nullptr);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), nullptr);  // not locked yet
    MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), start);
    EXPECT_EQ(MmGetMdlByteOffset(mdl), reinterpret_cast<uintptr_t>(start) % PAGE_SIZE);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 5000u);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority | MdlMappingNoExecute), start);
    EXPECT_EQ(MdlsLocked(), 1u);
    EXPECT_DEATH(IoFreeMdl(mdl), "still locked");
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    EXPECT_EQ(MdlsOutstanding(), 0u);
}

// A freed list is kept for the next allocation: it comes back as new, and the old pointer is
// out of the ledger, so a second free or a use of it still fails the run.
TEST_F(Kernel, FreedDescriptorIsCaughtAndComesBackAsNew) {
    std::vector<uint8_t> buffer(2 * PAGE_SIZE);
    MDL* mdl = IoAllocateMdl(buffer.data() + 3, 100, false, false, nullptr);
    MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
    ASSERT_NE(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), nullptr);
    MmUnlockPages(mdl);
    mdl->Next = mdl;
    IoFreeMdl(mdl);
    EXPECT_EQ(MdlsOutstanding(), 0u);
    EXPECT_DEATH(IoFreeMdl(mdl), "not allocated");
    EXPECT_DEATH(MmProbeAndLockPages(mdl, UserMode, IoModifyAccess), "not allocated");
    MDL* again = IoAllocateMdl(buffer.data() + 7, 200, false, false, nullptr);
    EXPECT_EQ(MdlsOutstanding(), 1u);
    EXPECT_EQ(again->Next, nullptr);
    EXPECT_EQ(again->MdlFlags, 0);
    EXPECT_EQ(again->MappedSystemVa, nullptr);
    EXPECT_EQ(MmGetMdlVirtualAddress(again), buffer.data() + 7);
    EXPECT_EQ(MmGetMdlByteCount(again), 200u);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(again, NormalPagePriority), nullptr);  // not locked
    IoFreeMdl(again);
    EXPECT_EQ(MdlsOutstanding(), 0u);
}

// ---- Objects --------------------------------------------------------------------------------

TEST_F(Kernel, ObjectLivesUntilItsLastReferenceGoes) {
    size_t live = ObLiveObjectCount();
    auto* event = static_cast<KEVENT*>(ObCreateObject(ExEventObjectType, sizeof(KEVENT)));
    KeInitializeEvent(event, SynchronizationEvent, false);
    HANDLE handle;
    ASSERT_EQ(ObInsertObject(event, EVENT_ALL_ACCESS, &handle), STATUS_SUCCESS);
    ObDereferenceObject(event);  // the handle's reference remains
    EXPECT_LE(reinterpret_cast<uintptr_t>(handle), 0xFFFFFFFFu);

    void* held = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &held, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(ObCloseHandle(handle, UserMode), STATUS_SUCCESS);
    EXPECT_EQ(ObLiveObjectCount(), live + 1);
    KeSetEvent(static_cast<KEVENT*>(held), 0, false);
    ObDereferenceObject(held);
    EXPECT_EQ(ObLiveObjectCount(), live);

    EXPECT_EQ(ObCloseHandle(handle, UserMode), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &held, nullptr), STATUS_INVALID_HANDLE);
    EXPECT_DEATH(ObDereferenceObject(held), "not alive");
}

// A reference let go by its taker, with and without the handle still open: the object goes
// with the last reference, whichever that is, and its deletion runs once.
TEST_F(Kernel, OwnReferenceLetGoKeepsTheObjectUntilTheLastGoes) {
    static int deletions;
    static const OBJECT_TYPE type{"Counted", nullptr, [](void*) { ++deletions; }};
    for (bool closeFirst : {false, true}) {
        deletions = 0;
        size_t live = ObLiveObjectCount();
        void* object = ObCreateObject(&type, 16);
        HANDLE handle;
        ASSERT_EQ(ObInsertObject(object, SYNCHRONIZE, &handle), STATUS_SUCCESS);
        ObDereferenceObject(object);  // the handle's reference remains
        void* held = nullptr;
        ASSERT_EQ(ObReferenceObjectByHandle(handle, 0, &type, UserMode, &held, nullptr), STATUS_SUCCESS);
        if (closeFirst) {
            EXPECT_EQ(ObCloseHandle(handle, UserMode), STATUS_SUCCESS);
        }
        EXPECT_EQ(ObLiveObjectCount(), live + 1) << closeFirst;
        ObDereferenceOwnReference(held);
        EXPECT_EQ(deletions, closeFirst ? 1 : 0) << closeFirst;
        EXPECT_EQ(ObLiveObjectCount(), closeFirst ? live : live + 1) << closeFirst;
        if (!closeFirst) {
            EXPECT_EQ(ObCloseHandle(handle, UserMode), STATUS_SUCCESS);
        }
        EXPECT_EQ(deletions, 1) << closeFirst;
        EXPECT_EQ(ObLiveObjectCount(), live) << closeFirst;
    }
}

TEST_F(Kernel, ReferenceByHandleChecksTypeAndAccess) {
    auto* event = ObCreateObject(ExEventObjectType, sizeof(KEVENT));
    HANDLE handle;
    ObInsertObject(event, SYNCHRONIZE, &handle);
    ObDereferenceObject(event);
    void* object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, IoFileObjectType, KernelMode, &object, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr),
              STATUS_ACCESS_DENIED);
    ASSERT_EQ(ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, ExEventObjectType, KernelMode, &object, nullptr),
              STATUS_SUCCESS);
    ObDereferenceObject(object);
    ObCloseHandle(handle, UserMode);
}

}  // namespace
