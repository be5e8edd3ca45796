#include "platform/sim/device/profile.h"

#include <stdexcept>

namespace zsim {

namespace {

std::vector<Profile> buildProfiles() {
    std::vector<Profile> p;
    auto add = [&](Model model, int sub, const char* name, int wire, uint32_t mem, int major, int minor) -> Profile& {
        Profile& r = p.emplace_back();
        r.model = model;
        r.subType = sub;
        r.name = name;
        r.wireType = wire;
        r.memorySize = mem;
        r.monitorMajor = major;
        r.monitorMinor = minor;
        r.hasInfo = model != Model::Std;
        r.adcChannels = 16;
        r.dacChannels = 4;
        r.mainUnitDacs = 4;
        r.switchRotary = 0x8102;
        r.gainReply = 5000;
        bool lumo = model == Model::Lumo1 || model == Model::Lumo2 || model == Model::Lumo3 || model == Model::Lumo4;
        r.topBoxKindOffset = lumo ? 64 : 16;
        return r;
    };
    // The registers below are the only ones whose read-back matters to the programs so far:
    // the analogue board code (IDANA 251: board row 4), the 4 MHz clock flag at address 7 and
    // the BravaZelk's analogue board version (bits 8-15: revision 2).
    // Std: 64 KB bus with registers at 0xEE00; user memory from 0x0200 to 0xE000.
    Profile& std = add(Model::Std, 0, "Std Zelk", 4, 0xE000 - 0x0200, 2, 10);
    std.memoryBase = 0x0200;
    std.registers = {{"IDANA", 0xEE3F, 1, 251}, {"ADDR7", 0x0007, 1, 0xFF}};
    add(Model::Plus, 0, "Zelkplus", 6, 0x40000, 3, 21).registers = {{"IDANA", 0xFE70013F, 1, 251}};
    Profile& lumo1 = add(Model::Lumo1, 0, "lumoZelk", 5, 0x100000, 3, 14);
    lumo1.adcChannels = 40;
    lumo1.dacChannels = 2;
    lumo1.mainUnitDacs = 2;
    lumo1.eepromPackets = true;
    lumo1.registers = {{"IDANA", 0xC100060D, 1, 251}};
    add(Model::Brava1, 0, "BravaZelk", 7, 0x100000, 4, 16).registers = {{"ACPVER", 0x40010004, 2, 0x0201}};
    add(Model::Lumo2, 0, "LumoZelk mk II", 8, 0x400000, 3, 25).gainReply = 2048;
    add(Model::Brava2, 0, "BravaZelk mk II", 9, 0x800000, 5, 12);
    add(Model::Lumo3, 0, "LumoZelk-3", 10, 0x1000000, 6, 20);
    add(Model::Brava3, 0, "BravaZelk-3", 11, 0x2000000, 7, 31).firmwareReply = 5;
    Profile& b3a = add(Model::Brava3, 1, "BravaZelk-3A", 11, 0x2000000, 7, 33);
    b3a.firmwareReply = 6;
    b3a.mainUnitDacs = 2;
    Profile& lumo4 = add(Model::Lumo4, 0, "LumoZelk-4", 12, 0x1000000, 8, 40);
    lumo4.firmwareReply = 7;
    lumo4.dacChannels = 8;
    return p;
}

}  // namespace

const std::vector<Profile>& allProfiles() {
    static const std::vector<Profile> profiles = buildProfiles();
    return profiles;
}

const Profile& profileFor(Model model, int subType) {
    for (const Profile& p : allProfiles())
        if (p.model == model && p.subType == subType) return p;
    throw std::invalid_argument("no Zelk model " + std::to_string(static_cast<int>(model)) + " with sub-type " +
                                std::to_string(subType));
}

}  // namespace zsim
