/*
 * Drives TimerHost by moving the platform clock instead of sleeping. The fixture slows that clock
 * almost to a stop, a test jumps it forward with Step, and QTest::qWaitFor then runs the Qt event
 * loop until the handler has recorded the expiry. The clock is one instance shared by the whole
 * process, so TearDown resets it after each test. The last test resets it early to check that
 * timers also run unaided.
 */
#include "platform/ui/timers.h"

#include "platform/clock/clock.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ui {
namespace {

constexpr int kDeadline = 30000;  // real milliseconds a test waits for an expiry it caused

// Platform time nearly stands still, so only the test's own steps move the timers.
class TimerHostTest : public ::testing::Test {
protected:
    // At this scale a 10 ms interval lasts 10,000 real seconds, far beyond kDeadline, so an expiry
    // seen in time was caused by a Step.
    void SetUp() override { clock().setScale(1e-6); }
    void TearDown() override { clock().reset(); }
    static zclock::Clock& clock() { return zclock::Clock::instance(); }
    static void Step(int milliseconds) { clock().advance(static_cast<uint64_t>(milliseconds) * 1000); }
};

TEST_F(TimerHostTest, EachExpiryNamesItsTimer) {
    std::vector<int> fired;
    TimerHost host([&](int id) { fired.push_back(id); });
    EXPECT_EQ(host.SetTimer(5, 20), 5);
    EXPECT_EQ(host.SetTimer(1, 10, TimerHost::Mode::Once), 1);
    // Each 20 ms step makes timer 5 due once; timer 1, due at 10 ms, goes off during the first.
    for (int expiry = 1; expiry <= 3; ++expiry) {
        Step(20);
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::count(fired.begin(), fired.end(), 5) == expiry; }, kDeadline))
            << "timer 5 did not fire for step " << expiry;
    }
    EXPECT_EQ(std::count(fired.begin(), fired.end(), 1), 1) << "the one-shot fires once";
    EXPECT_FALSE(host.IsSet(1));
    EXPECT_TRUE(host.IsSet(5));
    EXPECT_TRUE(host.KillTimer(5));
    EXPECT_FALSE(host.KillTimer(5));
}

TEST_F(TimerHostTest, ATimerWaitsForItsPlatformTimeAndMissedExpiriesComeAsOne) {
    std::vector<int> fired;
    TimerHost host([&](int id) { fired.push_back(id); });
    host.SetTimer(1, 5000, TimerHost::Mode::Once);
    host.SetTimer(2, 10000);
    Step(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fired.empty(); }, kDeadline)) << "the 5 s timer did not fire";
    EXPECT_EQ(fired, std::vector<int>{1}) << "the 10 s timer fired at 5 s";
    Step(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.size() == 2; }, kDeadline)) << "the 10 s timer did not fire";
    // A jump over three intervals gives one expiry; a later one-shot shows no more came.
    Step(30000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.size() == 3; }, kDeadline)) << "no expiry after the jump";
    host.SetTimer(1, 10, TimerHost::Mode::Once);
    Step(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired.back() == 1; }, kDeadline)) << "the one-shot did not fire";
    // Timer 1 at 5 s, timer 2 at 10 s and once for the jump to 40 s, then timer 1 again.
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 2, 1}));
}

TEST_F(TimerHostTest, AHandlerKillsAndReArmsTimersItself) {
    int ticks = 0;
    bool later = false;
    // The handler is built before the host exists, so it reaches the host through this pointer,
    // which must be set before a timer can fire.
    TimerHost* self = nullptr;
    // A step machine's way: kill at the start of the tick, re-arm at its end, stop after three.
    TimerHost host([&](int id) {
        if (id == 8) {
            later = true;
            return;
        }
        self->KillTimer(id);
        if (++ticks < 3) self->SetTimer(id, 10);
    });
    self = &host;
    host.SetTimer(7, 10);
    for (int tick = 1; tick <= 3; ++tick) {
        Step(10);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks == tick; }, kDeadline)) << "ticks: " << ticks;
    }
    EXPECT_FALSE(host.IsSet(7));
    // These 50 ms would also bring a surviving 10 ms timer 7 due, so the tick count is checked
    // only after timer 8 has fired.
    host.SetTimer(8, 50, TimerHost::Mode::Once);
    Step(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, kDeadline)) << "the later timer did not fire";
    EXPECT_EQ(ticks, 3) << "a killed timer fired";
}

TEST_F(TimerHostTest, SettingAnArmedIdReplacesIt) {
    int ticks = 0;
    TimerHost host([&](int) { ++ticks; });
    host.SetTimer(3, 60000);
    // The mode must be replaced along with the interval: IsSet turns false after the expiry only
    // if the entry became a one-shot.
    host.SetTimer(3, 10, TimerHost::Mode::Once);
    Step(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks == 1; }, kDeadline));
    EXPECT_FALSE(host.IsSet(3));
}

TEST_F(TimerHostTest, InRealTimeATimerRunsWithoutSteps) {
    clock().reset();
    int ticks = 0;
    TimerHost host([&](int) { ++ticks; });
    host.SetTimer(4, 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, kDeadline)) << "a real-time timer did not run";
}

}  // namespace
}  // namespace ui
