// What the resident monitor tells about the box itself: the information items, the memory
// fitted, the configuration EEPROM's header, the synchronisation state, the programmable-logic
// versions, the gain-mode word and the ADCBST sequencer query. MEMTOP is its command.
#pragma once

#include <optional>

#include "sim/device/interpreter.h"
#include "sim/device/profile.h"
#include "sim/device/transfers.h"

namespace zsim {

class Monitor : public CommandSet {
public:
    Monitor(const Profile& profile, Interpreter& io, Transfers& transfers);

    // INFO,S,item: nothing when the model has no such item (INFO,S,40 is the flash's).
    std::optional<int> infoItem(int item) const;
    // A CONFIG command of the monitor's; false when it is not one of them.
    bool config(const Command& c);
    void romVersions(const Command& c);   // ROM,F,V
    void gainMode(const Command& c);      // GAIN,M
    void dacGainCount(const Command& c);  // DGAIN,N

private:
    void cmdMemtop(const Command& c);
    void cmdAdcbst(const Command& c);  // the loaded ADCBST behaviour

    const Profile& m_profile;
    Transfers& m_transfers;
};

}  // namespace zsim
