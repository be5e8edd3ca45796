// The device's lock: one holder at a time, a second taker waits for the release, and a
// condition variable waits on it.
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

}  // namespace
}  // namespace zsim::test
