// The configuration EEPROMs of the main unit (box 0) and the top boxes 1 to 6: a 256-byte image
// each, stored in the state folder, the top boxes' identities, and on the models that have them
// the EEPROM packets. CONFIG,T, RT, WT, RC and WB are its commands. Guarded by the device's lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/machine.h"
#include "sim/device/interpreter.h"
#include "sim/device/profile.h"
#include "sim/device/stored_images.h"
#include "sim/device/transfers.h"

namespace zsim {

class Eeprom : public CommandSet {
public:
    // Throws std::invalid_argument for a top box numbered outside 1 to 6.
    Eeprom(const Profile& profile, const DeviceDesc& desc, const StoredImages& store, Interpreter& io,
           Transfers& transfers);

    // Reads the stored images, or starts new ones; once, before the first command.
    void load();
    const std::array<uint8_t, 256>& image(int box) const { return m_images.at(box); }
    // A CONFIG command of the EEPROMs; false when it is not one of them.
    bool config(const Command& c);

private:
    struct TopBox {
        bool present = false;
        int kind = 0, revision = 0, serial = 0;
    };
    bool storeImage(int box, const std::array<uint8_t, 256>& image);
    bool storePackets(const std::vector<std::vector<uint8_t>>& packets);

    const Profile& m_profile;
    const StoredImages& m_store;
    Transfers& m_transfers;
    std::array<std::array<uint8_t, 256>, 7> m_images{};
    std::array<TopBox, 7> m_boxes{};
    std::vector<std::vector<uint8_t>> m_packets;  // length, code, data
};

}  // namespace zsim
