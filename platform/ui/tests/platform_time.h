// Lets window timers run until `milliseconds` of platform time have passed, as shown by a
// one-shot timer of that length: every window timer due before it has fired when it does.
// A test that checks nothing happened meanwhile checks it after this, never after a sleep.
#pragma once

#include "platform/ui/timers.h"

#include <QTest>

#include <gtest/gtest.h>

namespace ui::test {

inline void PassPlatformTime(int milliseconds) {
    bool passed = false;
    TimerHost witness([&](int) { passed = true; });
    witness.SetTimer(1, milliseconds, TimerHost::Mode::Once);
    ASSERT_TRUE(QTest::qWaitFor([&] { return passed; }, 60000))
        << milliseconds << " ms of platform time did not pass within a minute";
}

}  // namespace ui::test
