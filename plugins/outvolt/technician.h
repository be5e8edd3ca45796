// The scripted technician at a simulated bench: carries out what a test dialog asks (cables,
// the T-piece, the shorting plug, the voltmeter's probe) and turns the flashing pot until the
// reading the test shows, or the voltmeter, meets its target.
#pragma once

#include "plugins/outvolt/testdlg.h"

#include "platform/sim/bench/analog_bench.h"
#include "platform/sim/bench/technician.h"

#include <vector>

namespace outvolt {

class ScriptedTechnician : public Technician {
public:
    explicit ScriptedTechnician(zsim::AnalogBench& bench) : m_bench(bench) {}
    void Serve(const BenchRequest& request) override;

    // What the pot turns ended with, in the order asked.
    const std::vector<zsim::PotResult>& Turns() const { return m_turns; }

private:
    void Carry(const BenchRequest& request);

    zsim::AnalogBench& m_bench;
    std::vector<zsim::PotResult> m_turns;
};

}  // namespace outvolt
