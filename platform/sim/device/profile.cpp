/*
 * Builds the table of simulated models once and answers lookups in it. Each entry starts from the
 * defaults in buildProfiles and then overrides what sets that model apart. Callers find an entry
 * by model and sub-type with profileFor, or go through allProfiles, and ask the entry for a
 * register's address by name.
 */
#include "platform/sim/device/profile.h"

#include <cstring>
#include <stdexcept>

namespace zsim {

namespace {

std::vector<Profile> buildProfiles() {
    std::vector<Profile> p;
    // Returns a reference into the vector, which the next call may invalidate by growing it.
    // Finish setting up one profile before adding another.
    auto add = [&](Model model, int sub, const char* name, int wire, uint32_t mem, int major, int minor) -> Profile& {
        Profile& r = p.emplace_back();
        r.model = model;
        r.subType = sub;
        r.name = name;
        r.wireType = wire;
        r.memorySize = mem;
        r.monitorMajor = major;
        r.monitorMinor = minor;
        // Std alone goes without this flag.
        r.hasInfo = model != Model::Std;
        r.adcChannels = 16;
        r.dacChannels = 4;
        r.mainUnitDacs = 4;
        r.switchRotary = 0x8102;
        r.gainReply = 5000;
        bool lumo = model == Model::Lumo1 || model == Model::Lumo2 || model == Model::Lumo3 || model == Model::Lumo4;
        // The four Lumo models take 64; the others, Std and Plus included, take 16.
        r.topBoxKindOffset = lumo ? 64 : 16;
        return r;
    };
    // Registers whose read-back matters: the analogue board code (IDANA 251: board row 4), the
    // 4 MHz clock flag at address 7, the BravaZelk's analogue board version (bits 8-15:
    // revision 2); and those the external-convert checks drive (analog.cpp): ADCSR, the BRI
    // output byte (D1LOW + 1 on the standard models), the digital outputs and clock 2's control.
    // Std: 64 KB bus with registers at 0xEE00; user memory from 0x0200 to 0xE000.
    Profile& std = add(Model::Std, 0, "Std Zelk", 4, 0xE000 - 0x0200, 2, 10);
    // With the size given above, 0xDE00 or 56832 bytes, user memory ends just below 0xE000, clear
    // of the registers at 0xEE00.
    std.memoryBase = 0x0200;
    std.registers = {{"IDANA", 0xEE3F, 1, 251}, {"ADDR7", 0x0007, 1, 0xFF}, {"ADCSR", 0xEE40, 1, 0},
                     {"D1LOW", 0xEE32, 1, 0},   {"DODAT", 0xEE56, 1, 0},    {"C2CSR", 0xEE11, 1, 0},
                     {"D0LOW", 0xEE30, 1, 0},   {"ADCHN", 0xEE41, 1, 0},    {"ADLOW", 0xEE42, 1, 0},
                     {"ADDAT", 0xEE43, 1, 0}};
    // This model lists no DODAT, so registerAddress gives 0 for it.
    add(Model::Plus, 0, "Zelkplus", 6, 0x40000, 3, 21).registers = {
        {"IDANA", 0xFE70013F, 1, 251}, {"ADCSR", 0xFE700140, 1, 0}, {"D1LOW", 0xFE700132, 1, 0},
        {"C2CSR", 0xFE700111, 1, 0},   {"D0LOW", 0xFE700130, 1, 0}, {"ADCHN", 0xFE700141, 1, 0},
        {"ADLOW", 0xFE700142, 1, 0},   {"ADDAT", 0xFE700143, 1, 0}};
    Profile& lumo1 = add(Model::Lumo1, 0, "lumoZelk", 5, 0x100000, 3, 14);
    lumo1.adcChannels = 40;
    // The device's commands take their limits from these counts: with 2 DACs, the DAC command
    // accepts numbers 0 and 1.
    lumo1.dacChannels = 2;
    lumo1.mainUnitDacs = 2;
    lumo1.eepromPackets = true;
    lumo1.registers = {{"IDANA", 0xC100060D, 1, 251}, {"ADCSR", 0xC1000504, 1, 0}, {"DODAT", 0xC1000628, 1, 0},
                       {"C2CSR", 0xC1000544, 1, 0},   {"ADCHN", 0xC1000510, 1, 0}, {"ADLOW", 0xC10006A0, 2, 0},
                       {"D0LOW", 0xC1001680, 2, 0}};
    // ACPVER holds 0x0201, whose bits 8-15 are 2, the revision named above.
    add(Model::Brava1, 0, "BravaZelk", 7, 0x100000, 4, 16).registers = {
        {"ACPVER", 0x40010004, 2, 0x0201}, {"ADCSR", 0x4001002C, 1, 0}, {"DODAT", 0x400110A0, 1, 0},
        {"C2CSR", 0x40011018, 1, 0},       {"ADCHN", 0x40010040, 1, 0}, {"ADLOW", 0x40010080, 2, 0},
        {"D0LOW", 0x40010100, 2, 0}};
    Profile& lumo2 = add(Model::Lumo2, 0, "LumoZelk mk II", 8, 0x400000, 3, 25);
    // Replaces the default of 5000, which the other models keep.
    lumo2.gainReply = 2048;
    lumo2.registers = {{"ADCSR", 0x310000B4, 1, 0}, {"DODAT", 0x31000098, 1, 0}, {"C2CSR", 0x3100001C, 1, 0},
                       {"ADCHN", 0x310000B8, 1, 0}, {"ADLOW", 0x310000C0, 2, 0}, {"D0LOW", 0x31000100, 2, 0}};
    add(Model::Brava2, 0, "BravaZelk mk II", 9, 0x800000, 5, 12).registers = {
        {"ADCSR", 0x81000082, 1, 0}, {"DODAT", 0x8100005B, 1, 0}, {"C2CSR", 0x81000030, 1, 0},
        {"ADCHN", 0x81000068, 2, 0}, {"ADLOW", 0x81000080, 2, 0}, {"D0LOW", 0x81000100, 2, 0}};
    // The register addresses equal those of the LumoZelk mk II; memory size, versions and gain
    // reply differ.
    add(Model::Lumo3, 0, "LumoZelk-3", 10, 0x1000000, 6, 20).registers = {
        {"ADCSR", 0x310000B4, 1, 0}, {"DODAT", 0x31000098, 1, 0}, {"C2CSR", 0x3100001C, 1, 0},
        {"ADCHN", 0x310000B8, 1, 0}, {"ADLOW", 0x310000C0, 2, 0}, {"D0LOW", 0x31000100, 2, 0}};
    // Shared by both sub-types of Brava3, each of which gets its own copy.
    const std::vector<RegisterMeaning> brava3 = {
        {"ADCSR", 0xE0000022, 1, 0}, {"DODAT", 0xE0000025, 1, 0}, {"C2CSR", 0xE000001A, 1, 0},
        {"ADCHN", 0xE0000068, 2, 0}, {"ADLOW", 0xE0000080, 2, 0}, {"D0LOW", 0xE0000100, 2, 0}};
    Profile& b3 = add(Model::Brava3, 0, "BravaZelk-3", 11, 0x2000000, 7, 31);
    b3.firmwareReply = 5;
    b3.registers = brava3;
    // Same model and wire type as the entry before, so only the sub-type tells them apart in
    // profileFor. dacChannels stays 4 although mainUnitDacs drops to 2.
    Profile& b3a = add(Model::Brava3, 1, "BravaZelk-3A", 11, 0x2000000, 7, 33);
    b3a.firmwareReply = 6;
    b3a.mainUnitDacs = 2;
    b3a.registers = brava3;
    // The LumoZelk-4 runs its external-convert check by text commands.
    Profile& lumo4 = add(Model::Lumo4, 0, "LumoZelk-4", 12, 0x1000000, 8, 40);
    lumo4.firmwareReply = 7;
    // mainUnitDacs keeps its default of 4. With no registers listed, each registerAddress lookup
    // on this model gives 0.
    lumo4.dacChannels = 8;
    return p;
}

}  // namespace

// The name must match exactly, case included. A result of 0 means the model has no such register;
// the register code in analog.cpp likewise ignores address 0.
uint32_t Profile::registerAddress(const char* name) const {
    for (const RegisterMeaning& r : registers)
        if (std::strcmp(r.name, name) == 0) return r.address;
    return 0;
}

// Built on the first call and constant afterwards, so references to its entries stay valid until
// the program exits. The state image fuzzer picks a model by index modulo the size: with ten
// entries, byte 12 selects index 2, the lumoZelk. Inserting or reordering entries changes what its
// saved inputs select.
const std::vector<Profile>& allProfiles() {
    static const std::vector<Profile> profiles = buildProfiles();
    return profiles;
}

// Both values must match, and an unknown sub-type does not fall back to 0: Brava3 with 1 finds the
// 3A, with 2 it throws.
const Profile& profileFor(Model model, int subType) {
    for (const Profile& p : allProfiles())
        if (p.model == model && p.subType == subType) return p;
    throw std::invalid_argument("no Zelk model " + std::to_string(static_cast<int>(model)) + " with sub-type " +
                                std::to_string(subType));
}

}  // namespace zsim
