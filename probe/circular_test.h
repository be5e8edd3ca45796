// The circular-transfer test: inside the DMA test, when the driver offers circular to-host
// transfers, a fixed script of transfers into a circular area of its own, waits for the
// transfer event and takes and hands back the filled blocks, checking each answer of the
// driver's block accounting against the one the script expects.
#pragma once

#include "probe/settings.h"
#include "probe/tester.h"

#include <cstdint>
#include <span>

struct CircularStep {
    enum class Kind { Get, Send, Wait, Free, Pause, End };
    Kind kind;
    // Get, Free: the start and size expected (a negative size expects 0); Send: the device
    // address, the length and the host offset.
    int32_t a = 0, b = 0, c = 0;
};

// The script, one step per phase, ending with the End step.
std::span<const CircularStep> CircularScript();

// Runs the script on the tester's device; every step that does not give what it expects is a
// counted line naming its phase.
void RunCircularTest(CZelkTester& tester, const ProbeSettings& settings);
