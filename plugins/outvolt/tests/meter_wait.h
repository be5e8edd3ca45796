// The bench voltmeter answers on a thread of its own. A test that ticks a dialog or the trim
// wizard waits, after a tick that left a question with the meter, until the answer is on the
// line: no tick finds the line empty for want of time, and none asks again for that.
#pragma once

#include "plugins/outvolt/voltmeter_link.h"
#include "sim/bench/voltmeter.h"

#include <gtest/gtest.h>

#include <chrono>

namespace outvolt::test {

// Success at once when `dvm` asked `meter` nothing it has not yet answered; else when the
// answer is on the line within a minute.
inline ::testing::AssertionResult AnswerOnLine(const CVoltmeter& dvm, const zsim::BenchVoltmeter* meter) {
    const bool asked = dvm.State() == CVoltmeter::kIdentifying || dvm.State() == CVoltmeter::kReadingAsked;
    if (!meter || !asked || meter->awaitUnread(std::chrono::minutes(1))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the voltmeter left a question unanswered for a minute ("
                                         << meter->requests() << " taken, " << meter->replies() << " answered)";
}

}  // namespace outvolt::test
