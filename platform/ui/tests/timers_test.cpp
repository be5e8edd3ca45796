#include "platform/ui/timers.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace ui {
namespace {

constexpr int kDeadline = 10000;

TEST(TimerHostTest, EachExpiryNamesItsTimer) {
  std::vector<int> fired;
  TimerHost host([&](int id) { fired.push_back(id); });
  EXPECT_EQ(host.SetTimer(5, 20), 5);
  EXPECT_EQ(host.SetTimer(1, 10, TimerHost::Mode::Once), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::count(fired.begin(), fired.end(), 5) >= 3; }, kDeadline))
      << "timer 5 did not fire three times";
  EXPECT_EQ(std::count(fired.begin(), fired.end(), 1), 1);  // the one-shot fired once
  EXPECT_FALSE(host.IsSet(1));
  EXPECT_TRUE(host.IsSet(5));
  EXPECT_TRUE(host.KillTimer(5));
  EXPECT_FALSE(host.KillTimer(5));
}

TEST(TimerHostTest, AHandlerKillsAndReArmsTimersItself) {
  int ticks = 0;
  TimerHost* self = nullptr;
  // A step machine's way: kill at the start of the tick, re-arm at its end, stop after three.
  TimerHost host([&](int id) {
    self->KillTimer(id);
    if (++ticks < 3) self->SetTimer(id, 10);
  });
  self = &host;
  host.SetTimer(7, 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks == 3; }, kDeadline)) << "ticks: " << ticks;
  EXPECT_FALSE(host.IsSet(7));
  QTest::qWait(50);
  EXPECT_EQ(ticks, 3);
}

TEST(TimerHostTest, SettingAnArmedIdReplacesIt) {
  int ticks = 0;
  TimerHost host([&](int) { ++ticks; });
  host.SetTimer(3, 60000);
  host.SetTimer(3, 10, TimerHost::Mode::Once);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks == 1; }, kDeadline));
  EXPECT_FALSE(host.IsSet(3));
}

}  // namespace
}  // namespace ui
