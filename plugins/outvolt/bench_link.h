// The simulated bench's control link, from the plug-in's side: the bench's own hands over the
// link's client (`plugins/benchlink/client.h`), found from the device's number alone.
#pragma once

#include "plugins/outvolt/bench_technician.h"

#include "plugins/benchlink/client.h"

#include <memory>
#include <string>

namespace outvolt {

// The link failed: no reply in time, a reply that is none, or the bench gone.
using BenchLinkError = benchlink::LinkError;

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
    explicit BenchLink(std::unique_ptr<benchlink::Client> client) : m_client(std::move(client)) {}

    std::unique_ptr<benchlink::Client> m_client;
};

}  // namespace outvolt
