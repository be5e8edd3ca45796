// The LumoZelk-4 drives its events and clocks by text: EVENT (sources, flags, polarity, the
// digital inputs and latches events drive), CLOCK 3 and 4 and the counting side of TIMER2. The
// other models answer them as unknown commands; they use the registers instead (pulse.h).
#pragma once

#include "sim/device/interpreter.h"
#include "sim/device/profile.h"
#include "sim/device/pulse.h"

namespace zsim {

class PulseCommands : public CommandSet {
public:
    PulseCommands(const Profile& profile, Interpreter& io, PulseHardware& pulse);

    void timer2Counting(const Command& c);  // TIMER2 F and R

private:
    void cmdEvent(const Command& c);
    void cmdClock(const Command& c);

    const Profile& m_profile;
    PulseHardware& m_pulse;
};

}  // namespace zsim
