// The scripted technician at a simulated bench, for the tests: carries out what a test dialog
// asks on the bench itself (`plugins/outvolt/bench_technician.h`).
#pragma once

#include "plugins/outvolt/bench_technician.h"

#include "sim/bench/analog_bench.h"
#include "sim/bench/control.h"

namespace outvolt {

class ScriptedTechnician : public BenchTechnician {
public:
    // Without `pulse` the device's event and clock fixture is out of reach: its prompts stand.
    explicit ScriptedTechnician(zsim::AnalogBench& bench, zsim::PulseFixtureAccess pulse = {});
};

}  // namespace outvolt
