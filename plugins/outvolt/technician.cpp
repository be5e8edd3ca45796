/*
 * Carries out a technician's bench actions on a simulated analog bench by passing each BenchHands
 * call straight to the matching bench call.
 */
#include "plugins/outvolt/technician.h"

#include <memory>

namespace outvolt {

namespace {

// The bench's own calls, taken in hand.
class BenchAtHand : public BenchHands {
public:
    explicit BenchAtHand(zsim::AnalogBench& bench) : m_bench(bench) {}
    void Connect(int dac, int channel) override { m_bench.connect(dac, channel); }
    void Disconnect(int channel) override { m_bench.disconnect(channel); }
    void DisconnectAll() override { m_bench.disconnectAll(); }
    void SetShortingPlug(bool in) override { m_bench.setShortingPlug(in); }
    void SetVoltmeterProbe(int dac) override { m_bench.setVoltmeterProbe(dac); }
    void SetPot(const std::string& pot, double position) override { m_bench.setPot(pot, position); }
    double DacVolts(int dac) override { return m_bench.dacVolts(dac); }

private:
    // Held by reference and not owned, so the bench has to outlive the technician.
    zsim::AnalogBench& m_bench;
};

}  // namespace

// The base class is given ownership of the adapter; this class keeps no state of its own.
ScriptedTechnician::ScriptedTechnician(zsim::AnalogBench& bench)
    : BenchTechnician(std::make_unique<BenchAtHand>(bench)) {}

}  // namespace outvolt
