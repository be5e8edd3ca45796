// The scripted technician at a simulated bench, for the tests: carries out what a test dialog
// asks on the bench itself (`bench_technician.h`).
#pragma once

#include "plugins/outvolt/bench_technician.h"

#include "platform/sim/bench/analog_bench.h"

namespace outvolt {

class ScriptedTechnician : public BenchTechnician {
public:
    explicit ScriptedTechnician(zsim::AnalogBench& bench);
};

}  // namespace outvolt
