/*
 * Binds a bench and a pot's name into the position setter that the general adjustPot turns.
 */
#include "sim/bench/technician.h"

namespace zsim {

PotResult adjustPot(AnalogBench& bench, const std::string& pot, const std::function<double()>& measure, double target,
                    double tolerance) {
    return adjustPot([&](double position) { bench.setPot(pot, position); }, measure, target, tolerance);
}

}  // namespace zsim
