// A technician who carries out a test dialog's bench requests with the bench's own actions: over
// the bench's control link (`bench_link.h`) for a person walking the wizard on the simulated
// machine, or on the simulated bench itself in tests.
#pragma once

#include "plugins/outvolt/testdlg.h"

#include "plugins/outvolt/pot_turn.h"

#include <memory>
#include <string>
#include <vector>

namespace outvolt {

// The bench as a technician's hands reach it. A DAC, input or pot the bench does not have
// throws std::invalid_argument; a bench that cannot be reached, std::runtime_error.
class BenchHands {
public:
    virtual ~BenchHands() = default;
    virtual void Connect(int dac, int channel) = 0;
    virtual void Disconnect(int channel) = 0;
    virtual void DisconnectAll() = 0;
    virtual void SetShortingPlug(bool in) = 0;
    virtual void SetVoltmeterProbe(int dac) = 0;
    virtual void SetPot(const std::string& pot, double position) = 0;
    virtual double DacVolts(int dac) = 0;
    // The event and clock fixture: every cable off, then those given (source, input).
    virtual void Rewire(const std::vector<std::pair<std::string, std::string>>& cables) = 0;
};

class BenchTechnician : public Technician {
public:
    explicit BenchTechnician(std::unique_ptr<BenchHands> hands) : m_hands(std::move(hands)) {}
    // Cables, the T-piece, the shorting plug, the voltmeter's probe and the fixture's cables as
    // asked; a pot turned
    // until the test's reading (else the voltmeter's DAC) meets its target.
    void Serve(const BenchRequest& request) override;

    // What the pot turns ended with, in the order asked.
    const std::vector<PotResult>& Turns() const { return m_turns; }

private:
    void Carry(const BenchRequest& request);

    std::unique_ptr<BenchHands> m_hands;
    std::vector<PotResult> m_turns;
};

}  // namespace outvolt
