#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct ClockTest : ::testing::Test {
    zclock::Clock& clock = zclock::Clock::instance();
    void TearDown() override { clock.reset(); }
};

TEST_F(ClockTest, AdvanceMovesTimeAndEndsATimedWait) {
    uint64_t start = clock.nowMicros();
    std::mutex m;
    std::condition_variable cv, waiting;
    bool began = false;
    // The jump comes once the wait has begun: the waker gets the lock only when the waiter
    // has checked its condition and let go of it inside the wait.
    std::thread waker([&] {
        {
            std::unique_lock lock(m);
            waiting.wait(lock, [&] { return began; });
        }
        clock.advance(120'000'000);  // 120 s
    });
    std::unique_lock lock(m);
    bool woken = clock.waitUntil(lock, cv, start + 100'000'000, [&] {
        began = true;
        waiting.notify_all();
        return false;
    });
    lock.unlock();
    waker.join();
    EXPECT_FALSE(woken);
    EXPECT_GE(clock.nowMicros() - start, 120'000'000u);
}

TEST_F(ClockTest, ScaledSleepTakesLessRealTime) {
    clock.setScale(1000.0);
    auto realStart = std::chrono::steady_clock::now();
    uint64_t start = clock.nowMicros();
    clock.sleepFor(3'000'000);  // 3 s of platform time
    EXPECT_GE(clock.nowMicros() - start, 3'000'000u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
}

TEST_F(ClockTest, TickCountWrapsAt32Bits) {
    // Five real seconds before the wrap, so a stalled test thread cannot wrap it early.
    clock.setTickCount(0xFFFFFFFFu - 4999);
    uint32_t before = clock.tickCount();
    clock.advance(10'000'000);  // 10 s
    uint32_t after = clock.tickCount();
    EXPECT_LT(after, before);
    EXPECT_GE(static_cast<int32_t>(after - before), 10'000);
}

TEST_F(ClockTest, WaitReturnsAsSoonAsThePredicateHolds) {
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
    std::thread setter([&] {
        std::lock_guard lock(m);
        flag = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(clock.waitUntil(lock, cv, clock.nowMicros() + 10'000'000, [&] { return flag; }));
    lock.unlock();
    setter.join();
}

TEST_F(ClockTest, RejectsNonPositiveScale) {
    EXPECT_THROW(clock.setScale(0), std::invalid_argument);
    EXPECT_THROW(clock.setScale(-2), std::invalid_argument);
}

TEST_F(ClockTest, ListenersHearEveryChangeOfCourseUntilRemoved) {
    int heard = 0;
    int key = clock.addChangeListener([&] { ++heard; });
    clock.advance(1000);
    clock.setScale(2.0);
    clock.reset();
    EXPECT_EQ(heard, 3);
    clock.removeChangeListener(key);
    clock.advance(1000);
    EXPECT_EQ(heard, 3) << "a removed listener was called";
}

}  // namespace
