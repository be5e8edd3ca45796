/*
 * Finds a pot position by bisection: both ends are measured first, to learn which way the reading
 * runs and whether the target lies between them.
 */
#include "plugins/outvolt/pot_turn.h"

#include <cmath>

namespace outvolt {

PotResult AdjustPot(const std::function<void(double)>& setPosition, const std::function<double()>& measure,
                    double target, double tolerance) {
    auto at = [&](double position) {
        setPosition(position);
        return measure();
    };
    double low = -1, high = 1;
    double atLow = at(low), atHigh = at(high);
    bool rising = atHigh >= atLow;
    // Beyond either end the technician stops there.
    if ((rising ? atHigh : atLow) < target - tolerance || (rising ? atLow : atHigh) > target + tolerance) {
        double end = std::abs(atLow - target) < std::abs(atHigh - target) ? low : high;
        // The pot still stands at the high end from the probing, so the chosen end is set and read
        // afresh, and this reading decides `reached`.
        double reading = at(end);
        return {std::abs(reading - target) <= tolerance, end, reading};
    }
    constexpr double kFinest = 1.0 / (1 << 20);  // the pot's resolution
    for (;;) {
        double middle = (low + high) / 2;
        double reading = at(middle);
        // The width halves from 2, so at most 23 middles are tried.
        if (std::abs(reading - target) <= tolerance || high - low < kFinest)
            return {std::abs(reading - target) <= tolerance, middle, reading};
        // On a falling pot it is a reading above the target that moves `low` up.
        if ((reading < target) == rising)
            low = middle;
        else
            high = middle;
    }
}

}  // namespace outvolt
