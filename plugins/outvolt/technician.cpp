#include "plugins/outvolt/technician.h"

#include <stdexcept>

namespace outvolt {

void ScriptedTechnician::Serve(const BenchRequest& request) {
    try {
        Carry(request);
    } catch (const std::invalid_argument&) {
        // A pot or DAC this bench does not have: nothing a person could do either.
        if (request.kind == BenchRequest::Kind::TurnPot) m_turns.push_back({});
    }
}

void ScriptedTechnician::Carry(const BenchRequest& request) {
    switch (request.kind) {
        case BenchRequest::Kind::Connect:
            m_bench.setShortingPlug(false);
            for (int channel : request.channels) m_bench.connect(request.dac, channel);
            break;
        case BenchRequest::Kind::ShortingPlug:
            m_bench.disconnectAll();
            m_bench.setShortingPlug(true);
            break;
        case BenchRequest::Kind::Unplug:
            m_bench.setShortingPlug(false);
            if (request.channels.empty()) m_bench.disconnectAll();
            for (int channel : request.channels) m_bench.disconnect(channel);
            break;
        case BenchRequest::Kind::TurnPot: {
            const int dac = request.dac;
            const std::function<double()> meter = [this, dac] { return m_bench.dacVolts(dac); };
            m_turns.push_back(zsim::adjustPot(m_bench, request.pot, request.reading ? request.reading : meter,
                                              request.target, request.tolerance));
            break;
        }
        case BenchRequest::Kind::ProbeDac:
            m_bench.setVoltmeterProbe(request.dac);
            break;
    }
}

}  // namespace outvolt
