/*
 * Turns each bench action into a request record and asks it through the link's client, waiting on
 * nothing else. `Open` yields an object only when the client exists, so the other methods use
 * `m_client` without testing it. Replies are dropped except for `DacVolts`, which needs the number
 * in its reply.
 */
#include "plugins/outvolt/bench_link.h"

namespace outvolt {

namespace {

using benchlink::Request;
using Action = Request::Action;

// Only the DAC and channel are set here; callers fill in the pot, plug or cable fields before
// asking.
Request Command(Action action, int dac = 0, int channel = 0) {
    Request command;
    command.action = action;
    command.dac = dac;
    command.channel = channel;
    return command;
}

}  // namespace

std::unique_ptr<BenchLink> BenchLink::Open(int number) {
    std::unique_ptr<benchlink::Client> client = benchlink::Client::Open(number);
    if (!client) return nullptr;
    return std::unique_ptr<BenchLink>(new BenchLink(std::move(client)));
}

void BenchLink::Connect(int dac, int channel) { m_client->Ask(Command(Action::Connect, dac, channel)); }

void BenchLink::Disconnect(int channel) { m_client->Ask(Command(Action::Disconnect, 0, channel)); }

void BenchLink::DisconnectAll() { m_client->Ask(Command(Action::DisconnectAll)); }

void BenchLink::SetShortingPlug(bool in) {
    Request command = Command(Action::ShortingPlug);
    command.plugIn = in;
    m_client->Ask(command);
}

void BenchLink::SetVoltmeterProbe(int dac) { m_client->Ask(Command(Action::Probe, dac)); }

void BenchLink::SetPot(const std::string& pot, double position) {
    Request command = Command(Action::SetPot);
    command.pot = pot;
    command.position = position;
    m_client->Ask(command);
}

// A reply without a number becomes an exception, because a made-up 0 V would pass for a
// measurement.
double BenchLink::DacVolts(int dac) {
    const std::optional<double> volts = m_client->Ask(Command(Action::ReadVolts, dac));
    if (!volts) throw BenchLinkError("bench link: a reading without its number");
    return *volts;
}

// Sends one request to clear the fixture, then one per cable, so an empty list leaves it unwired.
// An exception part-way leaves the cables already placed where they are.
void BenchLink::Rewire(const std::vector<std::pair<std::string, std::string>>& cables) {
    m_client->Ask(Command(Action::UnwireAll));
    Request command = Command(Action::Wire);
    for (const auto& [source, input] : cables) {
        command.source = source;
        command.input = input;
        m_client->Ask(command);
    }
}

}  // namespace outvolt
