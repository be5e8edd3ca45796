/*
 * Puts a scripted technician's hands on the simulated bench. An adapter passes cable, plug, probe
 * and pot actions to the analogue bench, and rewiring to the pulse fixture. The constructor builds
 * the adapter and gives its ownership to the base class, which is left to decide what to do with
 * it. The adapter holds the bench by reference, so the bench must outlive the technician.
 */
#include "plugins/outvolt/tests/technician.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace outvolt {

namespace {

// The bench's own calls, taken in hand.
class BenchAtHand : public BenchHands {
public:
    BenchAtHand(zsim::AnalogBench& bench, zsim::PulseFixtureAccess pulse) : m_bench(bench), m_pulse(std::move(pulse)) {}
    void Connect(int dac, int channel) override { m_bench.connect(dac, channel); }
    void Disconnect(int channel) override { m_bench.disconnect(channel); }
    void DisconnectAll() override { m_bench.disconnectAll(); }
    void SetShortingPlug(bool in) override { m_bench.setShortingPlug(in); }
    void SetVoltmeterProbe(int dac) override { m_bench.setVoltmeterProbe(dac); }
    void SetPot(const std::string& pot, double position) override { m_bench.setPot(pot, position); }
    double DacVolts(int dac) override { return m_bench.dacVolts(dac); }
    void Rewire(const std::vector<std::pair<std::string, std::string>>& cables) override {
        // An empty `change` means the technician was built without a fixture, the constructor's
        // default.
        if (!m_pulse.change) throw std::invalid_argument("no event and clock fixture at hand");
        m_pulse.change([&cables](zsim::PulseFixture& fixture) {
            // The list is the complete wiring: earlier wires go first, so an empty list unplugs
            // everything.
            fixture.wires.clear();
            for (const auto& [source, input] : cables) fixture.wires.push_back({source, input});
        });
    }

private:
    zsim::AnalogBench& m_bench;
    zsim::PulseFixtureAccess m_pulse;
};

}  // namespace

ScriptedTechnician::ScriptedTechnician(zsim::AnalogBench& bench, zsim::PulseFixtureAccess pulse)
    : BenchTechnician(std::make_unique<BenchAtHand>(bench, std::move(pulse))) {}

}  // namespace outvolt
