// The scripted technician: what a person at the bench does when a test prompts for it, for
// tests and, when the description's <technician scripted="yes"/> says so, for someone trying a
// wizard on the simulated machine. Cables and plugs go through the bench's own calls; turning a
// pot until a reading meets its target is done here.
#pragma once

#include <functional>
#include <string>

#include "platform/sim/bench/analog_bench.h"

namespace zsim {

struct PotResult {
    bool reached = false;  // the reading is within the tolerance of the target
    double position = 0;   // where the pot was left
    double reading = 0;    // what `measure` gave there
};

// Turns the pot as a technician watching `measure` does: halving the turn each time the reading
// passes the target, until it lies within `tolerance` or the turn is finer than the pot. A pot
// that cannot reach the target is left at the end nearest to it. The reading must grow or fall
// steadily with the pot (noise within the tolerance).
PotResult adjustPot(AnalogBench& bench, const std::string& pot, const std::function<double()>& measure, double target,
                    double tolerance);

}  // namespace zsim
