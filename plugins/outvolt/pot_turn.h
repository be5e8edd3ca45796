// Turning a pot until a reading meets its target, as a technician watching the reading does:
// the scripted technician's way with a pot, whatever hand reaches it.
#pragma once

#include <functional>

namespace outvolt {

struct PotResult {
    bool reached = false;  // the reading is within the tolerance of the target
    double position = 0;   // where the pot was left
    double reading = 0;    // what `measure` gave there
};

// Turns the pot (`setPosition`, -1 to 1) as a technician watching `measure` does: halving the
// turn each time the reading passes the target, until it lies within `tolerance` or the turn is
// finer than the pot. A pot that cannot reach the target is left at the end nearest to it. The
// reading must grow or fall steadily with the pot (noise within the tolerance).
PotResult AdjustPot(const std::function<void(double)>& setPosition, const std::function<double()>& measure,
                    double target, double tolerance);

}  // namespace outvolt
