/*
 * Turns the page and step of a test dialog into cable ends and switch positions, then has a bench
 * carry them out. PictureCabling only computes the list from a DrawState; BenchTechnician::Serve
 * sends it as requests through the client that Open obtained. Pages 3 to 5 use the same order
 * tables as the prompts in drawings.cpp, so a change to one side needs the other.
 */
#include "plugins/pulsix/cabling.h"

#include "plugins/pulsix/testconfig.h"

#include "plugins/panel/panel.h"

#include <algorithm>

namespace pulsix {

namespace {

std::string Numbered(const char* stem, int n) { return stem + std::to_string(n); }

}  // namespace

// Pages 3, 4 and 6 work from half the step, so steps 4 and 5 share the cabling of s = 2. An empty
// Cabling still makes Serve clear the bench, whereas nullopt holds nothing to serve.
std::optional<Cabling> PictureCabling(const DrawState& st) {
    const bool standard = (static_cast<uint32_t>(st.type) & 0xFF) <= 1;
    const uint32_t model = static_cast<uint32_t>(st.type) & 0xFF;
    const int s = st.step / 2;
    Cabling c;
    switch (st.page) {
    case 2: return c;
    case 3:
        if (standard) {
            const int p = kClockFOrder[static_cast<size_t>(std::clamp(s, 0, kInputs - 1))];
            c.cables.push_back({"bri", "clock-f2"});
            if (p != 2) c.cables.push_back({"clock-out", Numbered("clock-f", p)});
        } else {
            // From model 4 on, a T-piece takes the output to the box's ADC input as well.
            const std::string out = Numbered("do", std::min(s, 1));
            c.cables.push_back({out, "box-clkf"});
            if (model >= 4) c.cables.push_back({out, "box-adc"});
        }
        return c;
    case 4:
        if (standard) {
            const int sub = std::clamp(s, 0, static_cast<int>(kStdEventOrder.size()) - 1);
            const int i = kStdEventOrder[static_cast<size_t>(sub)];
            c.cables.push_back({"bri", "clock-f2"});
            c.cables.push_back({"clock-out", Numbered("event", kShownEvent[static_cast<size_t>(i)])});
            if (st.idanaHigh) c.switches.push_back({kSwitchPackSwitch[static_cast<size_t>(i)], sub % 2 == 1});
        } else {
            // s of 0 or 1 picks a front event, 2 to 6 the trigger, and 7 to 11 box events 0 to 4;
            // step 18 gives s = 9 and so box-evt2. Larger values stay on box-evt4.
            c.cables.push_back({"do0", s <= 1   ? Numbered("front-event", s)
                                       : s >= 7 ? Numbered("box-evt", std::min(s, 11) - 7)
                                                : std::string("trigger")});
        }
        return c;
    // This page moves to another input at each step, so the step is used whole and not halved.
    case 5:
        if (st.step < 0 || st.step >= kInputs) return std::nullopt;
        c.cables.push_back({"ph2", Numbered("clock-f", kClockFOrder[static_cast<size_t>(st.step)])});
        return c;
    case 6:
        for (auto& [from, to] : panel::ExtConvertCables(standard, s)) c.cables.push_back({from, to});
        return c;
    default: return std::nullopt;
    }
}

std::unique_ptr<BenchTechnician> BenchTechnician::Open(int number) {
    std::unique_ptr<benchlink::Client> client = benchlink::Client::Open(number);
    if (!client) return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<BenchTechnician>(new BenchTechnician(std::move(client)));
}

void BenchTechnician::Serve(const Cabling& cabling) {
    using Action = benchlink::Request::Action;
    // The first request that throws ends the sequence: cables already placed stay, and later
    // cables and switches are not asked for.
    try {
        benchlink::Request command;
        command.action = Action::UnwireAll;
        m_client->Ask(command);
        command.action = Action::Wire;
        for (const Cable& cable : cabling.cables) {
            command.source = cable.from;
            command.input = cable.to;
            m_client->Ask(command);
        }
        command.action = Action::Switch;
        for (const Cabling::Switch& sw : cabling.switches) {
            command.switchNumber = sw.number;
            command.switchClosed = sw.closed;
            m_client->Ask(command);
        }
    } catch (const std::exception&) {
        // A cable this bench cannot take, or a bench out of reach: the prompt stands.
    }
}

}  // namespace pulsix
