// The device's lock: one holder at a time, a second taker waits for the release, and a
// condition variable waits on it; the first taker's bias ends when another thread comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/device/device_lock.h"

namespace zsim::test {
namespace {

TEST(DeviceLock, OneHolderAtATime) {
    DeviceLock lock;
    long count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard hold(lock);
                ++count;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(count, 4 * 20000);
}

TEST(DeviceLock, ATakerWaitsForTheRelease) {
    DeviceLock lock;
    std::atomic<bool> taken{false};
    lock.lock();
    EXPECT_FALSE(lock.try_lock()) << "not recursive";
    std::thread other([&] {
        std::lock_guard hold(lock);
        taken = true;
    });
    EXPECT_FALSE(taken) << "taken while held";
    lock.unlock();
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// Values handed one at a time from one thread to another through a slot under the lock.
TEST(DeviceLock, ConditionsWaitOnIt) {
    DeviceLock lock;
    std::condition_variable_any changed;
    int slot = 0;  // 0: empty
    std::thread producer([&] {
        for (int v = 1; v <= 200; ++v) {
            std::unique_lock hold(lock);
            if (!changed.wait_for(hold, std::chrono::seconds(30), [&] { return slot == 0; })) {
                ADD_FAILURE() << "value " << v - 1 << " was not taken within 30 s";
                return;
            }
            slot = v;
            changed.notify_all();
        }
    });
    for (int expected = 1; expected <= 200; ++expected) {
        std::unique_lock hold(lock);
        if (!changed.wait_for(hold, std::chrono::seconds(30), [&] { return slot != 0; })) {
            ADD_FAILURE() << "value " << expected << " did not come within 30 s";
            break;
        }
        EXPECT_EQ(slot, expected);
        slot = 0;
        changed.notify_all();
    }
    producer.join();
}

// Each lock is biased to the thread that takes it first, which goes on taking it while a
// second thread comes in at a different moment for each lock: what either wrote under the
// lock is what the other finds, and neither is inside at the same time as the other.
TEST(DeviceLock, ASecondThreadEndsTheBiasAtAnyMoment) {
    constexpr int kLocks = 300, kTakes = 1000;
    struct Guarded {
        DeviceLock lock;
        long count = 0;
        std::atomic<int> inside{0};
    };
    std::vector<Guarded> guarded(kLocks);
    auto take = [](Guarded& g) {
        std::lock_guard hold(g.lock);
        EXPECT_EQ(g.inside.fetch_add(1), 0) << "two holders at once";
        ++g.count;
        volatile int stay = 0;  // a while inside, so that an overlap shows
        for (int k = 0; k < 100; ++k) stay = stay + k;
        g.inside.fetch_sub(1);
    };
    std::atomic<int> biased{-1};
    std::thread first([&] {
        for (int l = 0; l < kLocks; ++l) {
            take(guarded[l]);
            biased.store(l, std::memory_order_release);
            for (int i = 1; i < kTakes; ++i) take(guarded[l]);
        }
    });
    std::thread second([&] {
        for (int l = 0; l < kLocks; ++l) {
            while (biased.load(std::memory_order_acquire) < l) std::this_thread::yield();
            for (int i = 0; i < kTakes; ++i) take(guarded[l]);
        }
    });
    first.join();
    second.join();
    for (int l = 0; l < kLocks; ++l) EXPECT_EQ(guarded[l].count, 2 * kTakes) << "lock " << l;
}

// The biased holder keeps the lock from a second thread until it lets go, and takes it
// again afterwards by the common way.
TEST(DeviceLock, TheBiasedHolderKeepsItFromAnother) {
    DeviceLock lock;
    lock.lock();
    lock.unlock();
    lock.lock();  // biased by now
    std::atomic<bool> trying{false}, taken{false};
    std::thread other([&] {
        trying = true;
        std::lock_guard hold(lock);
        taken = true;
    });
    while (!trying) std::this_thread::yield();
    // However long the other is given, it stays out while this thread holds the lock.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
         std::chrono::steady_clock::now() < until && !taken;)
        std::this_thread::yield();
    EXPECT_FALSE(taken) << "taken while held";
    lock.unlock();
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock()) << "not recursive";
    lock.unlock();
}

}  // namespace
}  // namespace zsim::test
