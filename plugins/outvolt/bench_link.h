// The simulated bench's control link, from the plug-in's side: the bench's own hands over the
// link's client (`sim/bench/control_client.h`), found from the device's number alone.
#pragma once

#include "plugins/outvolt/bench_technician.h"

#include "sim/bench/control_client.h"

#include <memory>
#include <string>

namespace outvolt {

// The link failed: no reply in time, a reply that is none, or the bench gone.
using BenchLinkError = zsim::BenchClientError;

class BenchLink : public BenchHands {
public:
    // The link to device `number`'s bench; null when it has none (a real bench, or a simulated
    // one without the scripted technician) or it is not this user's.
    static std::unique_ptr<BenchLink> Open(int number);

    void Connect(int dac, int channel) override;
    void Disconnect(int channel) override;
    void DisconnectAll() override;
    void SetShortingPlug(bool in) override;
    void SetVoltmeterProbe(int dac) override;
    void SetPot(const std::string& pot, double position) override;
    double DacVolts(int dac) override;
    void Rewire(const std::vector<std::pair<std::string, std::string>>& cables) override;

private:
    explicit BenchLink(std::unique_ptr<zsim::BenchClient> client) : m_client(std::move(client)) {}

    std::unique_ptr<zsim::BenchClient> m_client;
};

}  // namespace outvolt
