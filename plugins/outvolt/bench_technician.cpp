/*
 * Translates a dialog's bench request into calls on `BenchHands`. `Serve` is the guard around
 * `Carry`, so a failing bench never throws standard exceptions into the dialog; pot turns also
 * leave a result in `m_turns`.
 */
#include "plugins/outvolt/bench_technician.h"

#include <stdexcept>

namespace outvolt {

void BenchTechnician::Serve(const BenchRequest& request) {
    try {
        // If a pot turn throws, `Carry` has added nothing yet, so the default result added below
        // keeps one entry per turn, in order.
        Carry(request);
    } catch (const std::exception&) {
        // A pot or DAC this bench does not have (nothing a person could do either), or a bench
        // out of reach: the prompt stands.
        if (request.kind == BenchRequest::Kind::TurnPot) m_turns.push_back({});
    }
}

void BenchTechnician::Carry(const BenchRequest& request) {
    switch (request.kind) {
    case BenchRequest::Kind::Connect:
        m_hands->SetShortingPlug(false);
        // Several channels share one DAC: DAC 0 with channels 0 and 3 makes two connections.
        for (int channel : request.channels) m_hands->Connect(request.dac, channel);
        break;
    case BenchRequest::Kind::ShortingPlug:
        m_hands->DisconnectAll();
        m_hands->SetShortingPlug(true);
        break;
    case BenchRequest::Kind::Unplug:
        m_hands->SetShortingPlug(false);
        // An empty channel list means every cable, not none.
        if (request.channels.empty()) m_hands->DisconnectAll();
        for (int channel : request.channels) m_hands->Disconnect(channel);
        break;
    case BenchRequest::Kind::TurnPot: {
        const int dac = request.dac;
        const std::function<double()> meter = [this, dac] { return m_hands->DacVolts(dac); };
        // The request's own reading is preferred; the voltmeter on the DAC stands in when none is
        // given.
        m_turns.push_back(AdjustPot([this, &request](double position) { m_hands->SetPot(request.pot, position); },
                                    request.reading ? request.reading : meter, request.target, request.tolerance));
        break;
    }
    case BenchRequest::Kind::ProbeDac: m_hands->SetVoltmeterProbe(request.dac); break;
    case BenchRequest::Kind::Rewire: m_hands->Rewire(request.cables); break;
    }
}

}  // namespace outvolt
