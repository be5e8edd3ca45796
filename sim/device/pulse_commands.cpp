#include "sim/device/pulse_commands.h"

namespace zsim {

PulseCommands::PulseCommands(const Profile& profile, Interpreter& io, PulseHardware& pulse)
    : CommandSet(io), m_profile(profile), m_pulse(pulse) {
    io.define("EVENT", [this](const Command& c) { cmdEvent(c); });
    io.define("CLOCK", [this](const Command& c) { cmdClock(c); });
}

// EVENT,E|R|T,mask: events of mask bits 0 to 4 from the front panel, the rear panel or the
// Trigger input; bits 6 and 7 switch the digital inputs onto Events 0 and 1 (E) or off (R).
// EVENT,C clears the flags, EVENT,A clears and arms them, EVENT,? replies the flag mask;
// EVENT,P,mask sets the polarity, EVENT,L,3 / EVENT,L,0 the latches onto Events 0 and 1 / off.
void PulseCommands::cmdEvent(const Command& c) {
    if (m_profile.model != Model::Lumo4) return setError(err::kUnknownCommand, 0);
    int64_t mask;
    using Source = PulseHardware::EventSource;
    for (auto [word, source] : {std::pair{"E", Source::Front}, {"R", Source::Rear}, {"T", Source::Trigger}}) {
        if (!paramIs(c, 0, word)) continue;
        if (!numberParam(c, 1, 0, 255, mask)) return;
        m_pulse.setEventSources(static_cast<uint8_t>(mask & 0x1F), source);
        if ((mask & 0xC0) && source != Source::Trigger) m_pulse.setDigitalInputsFromEvents(source == Source::Front);
        return;
    }
    if (paramIs(c, 0, "C") || paramIs(c, 0, "A")) return m_pulse.clearFlags(paramIs(c, 0, "A"));
    if (paramIs(c, 0, "?")) return reply(c.name, std::to_string(m_pulse.flags()));
    if (paramIs(c, 0, "P")) {
        if (numberParam(c, 1, 0, 255, mask)) m_pulse.setPolarity(static_cast<uint8_t>(mask));
        return;
    }
    if (paramIs(c, 0, "L")) {
        if (numberParam(c, 1, 0, 3, mask)) m_pulse.setLatchesFromEvents(mask == 3);
        return;
    }
    setError(err::kBadParameter, 1);
}

// CLOCK,n,F|X,start,divider counts clock n (3 or 4) down from start on the ClkF line;
// CLOCK,n,S stops it; CLOCK,n,? replies "running count".
void PulseCommands::cmdClock(const Command& c) {
    if (m_profile.model != Model::Lumo4) return setError(err::kUnknownCommand, 0);
    int64_t n, start, divider;
    if (!numberParam(c, 0, 3, 4, n)) return;
    PulseHardware::TextCounter& clock = m_pulse.textClock(static_cast<int>(n));
    if (paramIs(c, 1, "F") || paramIs(c, 1, "X")) {
        if (!numberParam(c, 2, 0, 65535, start) || !numberParam(c, 3, 1, 65535, divider)) return;
        clock = {true, static_cast<uint32_t>(start)};
        return;
    }
    if (paramIs(c, 1, "S")) {
        clock.running = false;
        return;
    }
    if (paramIs(c, 1, "?"))
        return reply(c.name, std::to_string(clock.running ? 1 : 0) + " " + std::to_string(clock.count & 0xFFFF));
    setError(err::kBadParameter, 2);
}

// TIMER2,F,a,b,c,limit counts the ClkF line up from 0; TIMER2,R,1 replies "1 count".
void PulseCommands::timer2Counting(const Command& c) {
    if (m_profile.model != Model::Lumo4) return setError(err::kBadParameter, 1);
    PulseHardware::TextCounter& timer = m_pulse.timer2();
    int64_t v;
    if (paramIs(c, 0, "F")) {
        for (size_t i = 1; i <= 4; ++i)
            if (!numberParam(c, i, 1, 65535, v)) return;
        timer = {true, 0};
        return;
    }
    if (!numberParam(c, 1, 1, 1, v)) return;
    reply(c.name, "1 " + std::to_string(timer.count));
}

}  // namespace zsim
