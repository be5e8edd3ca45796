// The scripted technician: what a person at the bench does when a test prompts for it, for
// tests and, when the description's <technician scripted="yes"/> says so, for someone trying a
// wizard on the simulated machine (over the bench's control link, `control.h`). Cables and
// plugs go through the bench's own calls; turning a pot until a reading meets its target is
// `pot_turn.h`'s.
#pragma once

#include <functional>
#include <string>

#include "sim/bench/analog_bench.h"
#include "sim/bench/pot_turn.h"

namespace zsim {

// adjustPot on one of the bench's pots.
PotResult adjustPot(AnalogBench& bench, const std::string& pot, const std::function<double()>& measure, double target,
                    double tolerance);

}  // namespace zsim
