/*
 * Builds the table of simulated models once and answers lookups in it. buildProfiles fills in the
 * identity, memory and read-back registers of each profile, then addPulseRegisters appends the
 * event and clock registers to the same lists. allProfiles keeps the finished table for the life
 * of the process, and profileFor picks an entry from it. Register names are the link to the pulse
 * hardware, which asks for each address by name and gives no role to a name the model lacks.
 */
#include "sim/device/profile.h"

#include <cstring>
#include <stdexcept>

namespace zsim {

namespace {

// A register as an offset from its block's base, so models with the same layout can share one
// list. The name pointer is copied into the profile as it is, so it must be a string literal or
// live as long.
struct PulseRegister {
    const char* name;
    uint32_t offset;
    int width;
};

// Each entry starts at 0. Names are not checked for repeats, and registerNamed returns the first
// match, so an entry from buildProfiles wins: D0LOW on Std is already listed at 0xEE30, the same
// address as 0xEE00 + 0x30 here.
void add(Profile& profile, uint32_t base, std::initializer_list<PulseRegister> registers) {
    for (const PulseRegister& r : registers) profile.registers.push_back({r.name, base + r.offset, r.width, 0});
}

// The event and clock registers (pulse.cpp): counters, their CSRs, event polarity and
// sources, and the digital inputs that events drive.
void addPulseRegisters(std::vector<Profile>& profiles) {
    for (Profile& p : profiles) {
        switch (p.model) {
        case Model::Std:
        case Model::Plus:
            // Both models use the same offsets, so C0CSR lands at 0xEE10 or 0xFE700110. C2CSR is
            // not listed because buildProfiles has already given it. The counters are one byte
            // wide here although they hold 16 bits: PulseHardware passes the low and high bytes in
            // turn through the one address.
            add(p, p.model == Model::Std ? 0xEE00 : 0xFE700100,
                {{"C0CSR", 0x10, 1},
                 {"C3CSR", 0x12, 1},
                 {"C4CSR", 0x13, 1},
                 {"C0PRE", 0x14, 1},
                 {"C1PRE", 0x15, 1},
                 {"C2PR1", 0x16, 1},
                 {"C0CTR", 0x17, 1},
                 {"C3PRE", 0x18, 1},
                 {"C4PRE", 0x19, 1},
                 {"C2PR2", 0x1A, 1},
                 {"C3PRC", 0x1B, 1},
                 {"C3CNT", 0x1C, 1},
                 {"C4CNT", 0x1D, 1},
                 {"C2CNT", 0x1E, 1},
                 {"C2CTC", 0x1F, 1},
                 {"E0CSR", 0x24, 1},
                 {"E1CSR", 0x28, 1},
                 {"EVPOL", 0x2E, 1},
                 {"D0LOW", 0x30, 1}});
            break;
        case Model::Lumo1:
            // This block is spaced four bytes apart. The gap at 0x44 is C2CSR, listed in
            // buildProfiles as 0xC1000544.
            add(p, 0xC1000500, {{"C0CSR", 0x40, 1},  {"C3CSR", 0x48, 1},   {"C4CSR", 0x4C, 1},  {"E0CSR", 0x50, 1},
                                {"E1CSR", 0x54, 1},  {"EVPOL", 0x64, 1},   {"EVCON", 0x68, 1},  {"DICSR", 0x80, 1},
                                {"DIDAT", 0x120, 1}, {"DILDAT", 0x124, 1}, {"C0PRE", 0x140, 1}, {"C1PRE", 0x144, 1},
                                {"C2PR1", 0x148, 1}, {"C0CTR", 0x14C, 1},  {"C3PRE", 0x150, 1}, {"C4PRE", 0x154, 1},
                                {"C2PR2", 0x158, 1}, {"C3PRC", 0x15C, 1},  {"C3CNT", 0x160, 1}, {"C4CNT", 0x164, 1},
                                {"C2CNT", 0x168, 1}, {"C2CTC", 0x16C, 1},  {"C0LOW", 0x174, 1}, {"C1LOW", 0x178, 1}});
            break;
        case Model::Brava1:
            add(p, 0x40011000,
                {{"C0CSR", 0x14, 2}, {"C3CSR", 0x1C, 1}, {"C4CSR", 0x20, 1}, {"E0CSR", 0x24, 1}, {"E1CSR", 0x28, 1},
                 {"EVPOL", 0x38, 1}, {"EVCON", 0x3C, 1}, {"C0PRE", 0x40, 1}, {"C1PRE", 0x44, 1}, {"C2PR1", 0x48, 1},
                 {"C0CTR", 0x4C, 1}, {"C3PRE", 0x50, 1}, {"C4PRE", 0x54, 1}, {"C2PR2", 0x58, 1}, {"C3PRC", 0x5C, 1},
                 {"C3CNT", 0x60, 1}, {"C4CNT", 0x64, 1}, {"C2CNT", 0x68, 1}, {"C2CTC", 0x6C, 1}, {"C0LOW", 0x74, 2},
                 {"C1LOW", 0x78, 2}, {"DICSR", 0x80, 1}, {"DIDAT", 0x98, 1}, {"DILDAT", 0x9C, 1}});
            break;
        case Model::Lumo2:
        case Model::Lumo3:
            // The two models share one address map. Only the width of C2CNT differs, 1 byte on
            // Lumo2 and 2 on Lumo3, hence the test inside the list.
            add(p, 0x31000000,
                {{"C0CSR", 0x18, 2}, {"C3CSR", 0x20, 1},  {"C4CSR", 0x24, 1},
                 {"E0CSR", 0x28, 1}, {"E1CSR", 0x2C, 1},  {"EVPOL", 0x3C, 1},
                 {"EVCON", 0x40, 1}, {"C0PRE", 0x44, 2},  {"C0LOW", 0x48, 2},
                 {"C1PRE", 0x4C, 2}, {"C1LOW", 0x50, 2},  {"C2CNT", 0x5C, p.model == Model::Lumo2 ? 1 : 2},
                 {"C3CNT", 0x6C, 2}, {"C4CNT", 0x74, 2},  {"DICSR", 0x78, 1},
                 {"DIDAT", 0x90, 1}, {"DILDAT", 0x94, 1}, {"C2PR1", 0x54, 2},
                 {"C2PR2", 0x58, 2}, {"C3PRE", 0x68, 2},  {"C4PRE", 0x70, 2}});
            break;
        case Model::Brava2:
            // Registers are packed closely here. One that PulseHardware maps as wide also claims
            // the next address for its high byte, so that address must stay free: C0PRE takes 0x20
            // and 0x21, and C0LOW starts at 0x22.
            add(p, 0x81000000,
                {{"C0CSR", 0x18, 2},  {"C0PRE", 0x20, 2}, {"C0LOW", 0x22, 2}, {"C1PRE", 0x28, 2}, {"C1LOW", 0x2A, 2},
                 {"C2CNT", 0x32, 2},  {"C3CSR", 0x38, 1}, {"C3CNT", 0x3A, 2}, {"C4CSR", 0x40, 1}, {"C4CNT", 0x42, 2},
                 {"E0CSR", 0x48, 1},  {"E1CSR", 0x49, 1}, {"EVPOL", 0x4D, 1}, {"EVCON", 0x4F, 1}, {"DICSR", 0x52, 1},
                 {"DILDAT", 0x54, 1}, {"DIDAT", 0x55, 1}, {"C2PR1", 0x34, 2}, {"C2PR2", 0x36, 2}, {"C3PRE", 0x3C, 2},
                 {"C4PRE", 0x44, 2}});
            break;
        case Model::Brava3:
            // DILSRC is listed for this model alone. PulseHardware shows Events 0 and 1 on the
            // digital input latches while it holds 3.
            add(p, 0xE0000000,
                {{"DICSR", 0x0D, 1}, {"C0CSR", 0x18, 2}, {"C3CSR", 0x1C, 1}, {"C4CSR", 0x1E, 1},  {"E0CSR", 0x26, 1},
                 {"E1CSR", 0x27, 1}, {"EVPOL", 0x4D, 1}, {"EVCON", 0x4F, 1}, {"DILSRC", 0x52, 1}, {"DILDAT", 0x54, 1},
                 {"DIDAT", 0x5C, 1}, {"C0PRE", 0xC8, 2}, {"C0LOW", 0xCA, 2}, {"C1PRE", 0xCC, 2},  {"C1LOW", 0xCE, 2},
                 {"C2CNT", 0xD6, 2}, {"C3CNT", 0xDA, 2}, {"C4CNT", 0xDE, 2}, {"C2PR1", 0xD2, 2},  {"C2PR2", 0xD4, 2},
                 {"C3PRE", 0xD8, 2}, {"C4PRE", 0xDC, 2}});
            // The mere presence of DIOCTL changes behaviour: digitalInputs then wants DIOCTL at 3
            // as well as DICSR at 8 before events reach the inputs. Listing it for sub-type 0
            // would add that condition there too.
            if (p.subType == 1) add(p, 0xE0000000, {{"DIOCTL", 0x63, 1}});
            break;
        // The CSR and counter names are left out, so their addresses come back as 0 and
        // PulseHardware gives them no role.
        case Model::Lumo4:
            // Driven by text commands; only its digital outputs are poked.
            add(p, 0xC0000000, {{"DODAT", 0x25, 1}});
            break;
        }
    }
}

std::vector<Profile> buildProfiles() {
    std::vector<Profile> p;
    // Appends a profile with the common defaults, which the caller then overrides. The returned
    // reference is good only until the next call, because emplace_back may move the whole vector;
    // finish with one profile before adding another.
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
        // 0x8102 is the valid bit (0x8000), rotary position 1 (0x0100) and switch value 2.
        r.switchRotary = 0x8102;
        r.gainReply = 5000;
        bool lumo = model == Model::Lumo1 || model == Model::Lumo2 || model == Model::Lumo3 || model == Model::Lumo4;
        // Kind 1 is reported as 65 on a Lumo model and as 17 on the others. A new Lumo model must
        // be added to the test above or it gets 16.
        r.topBoxKindOffset = lumo ? 64 : 16;
        return r;
    };
    // Registers whose read-back matters: the analogue board code (IDANA 251: board row 4), the
    // 4 MHz clock flag at address 7, the BravaZelk's analogue board version (bits 8-15:
    // revision 2); and those the external-convert checks drive (analog.cpp): ADCSR, the BRI
    // output byte (D1LOW + 1 on the standard models), the digital outputs and clock 2's control.
    // Std: 64 KB bus with registers at 0xEE00; user memory from 0x0200 to 0xE000.
    Profile& std = add(Model::Std, 0, "Std Zelk", 4, 0xE000 - 0x0200, 2, 25);
    // Base and size must agree: 0x0200 + 0xDE00 ends at 0xE000.
    std.memoryBase = 0x0200;
    // IDANA and ADDR7 hold the values seen with no special fixture. PulseHardware answers 254 for
    // IDANA when the polarity switches are fitted, and 0 for ADDR7 with the 4 MHz clock.
    std.registers = {{"IDANA", 0xEE3F, 1, 251}, {"ADDR7", 0x0007, 1, 0xFF}, {"ADCSR", 0xEE40, 1, 0},
                     {"D1LOW", 0xEE32, 1, 0},   {"DODAT", 0xEE56, 1, 0},    {"C2CSR", 0xEE11, 1, 0},
                     {"D0LOW", 0xEE30, 1, 0},   {"ADCHN", 0xEE41, 1, 0},    {"ADLOW", 0xEE42, 1, 0},
                     {"ADDAT", 0xEE43, 1, 0},   {"DACSR", 0xEE3A, 1, 0}};
    // ADDR7 is absent because PulseHardware looks for it on Std only.
    add(Model::Plus, 0, "Zelkplus", 6, 0x40000, 3, 21).registers = {
        {"IDANA", 0xFE70013F, 1, 251}, {"ADCSR", 0xFE700140, 1, 0}, {"D1LOW", 0xFE700132, 1, 0},
        {"C2CSR", 0xFE700111, 1, 0},   {"D0LOW", 0xFE700130, 1, 0}, {"ADCHN", 0xFE700141, 1, 0},
        {"ADLOW", 0xFE700142, 1, 0},   {"ADDAT", 0xFE700143, 1, 0}, {"HSCSR", 0xFE700149, 1, 0},
        {"DACSR", 0xFE70013A, 1, 0}};
    Profile& lumo1 = add(Model::Lumo1, 0, "lumoZelk", 5, 0x100000, 3, 14);
    lumo1.adcChannels = 40;
    lumo1.dacChannels = 2;
    lumo1.mainUnitDacs = 2;
    lumo1.eepromPackets = true;
    lumo1.registers = {{"IDANA", 0xC100060D, 1, 251}, {"ADCSR", 0xC1000504, 1, 0}, {"DODAT", 0xC1000628, 1, 0},
                       {"C2CSR", 0xC1000544, 1, 0},   {"ADCHN", 0xC1000510, 1, 0}, {"ADLOW", 0xC10006A0, 2, 0},
                       {"D0LOW", 0xC1001680, 2, 0},   {"HSCSR", 0xC100050C, 1, 0}, {"SICTR", 0xC1000610, 1, 0},
                       {"DACSR", 0xC1000500, 1, 0}};
    add(Model::Brava1, 0, "BravaZelk", 7, 0x100000, 4, 16).registers = {
        {"ACPVER", 0x40010004, 2, 0x0201}, {"ADCSR", 0x4001002C, 1, 0}, {"DODAT", 0x400110A0, 1, 0},
        {"C2CSR", 0x40011018, 1, 0},       {"ADCHN", 0x40010040, 1, 0}, {"ADLOW", 0x40010080, 2, 0},
        {"D0LOW", 0x40010100, 2, 0},       {"HSCSR", 0x40010028, 1, 0}, {"SIPTRA", 0x40010060, 2, 0},
        {"SIPTRB", 0x40010064, 2, 0},      {"DACSR", 0x400100C0, 2, 0}};
    Profile& lumo2 = add(Model::Lumo2, 0, "LumoZelk mk II", 8, 0x400000, 3, 25);
    lumo2.gainReply = 2048;
    lumo2.registers = {{"ADCSR", 0x310000B4, 1, 0}, {"DODAT", 0x31000098, 1, 0},  {"C2CSR", 0x3100001C, 1, 0},
                       {"ADCHN", 0x310000B8, 1, 0}, {"ADLOW", 0x310000C0, 2, 0},  {"D0LOW", 0x31000100, 2, 0},
                       {"HSCSR", 0x310000B0, 1, 0}, {"SIPTRA", 0x310000E0, 1, 0}, {"SIPTRB", 0x310000E4, 1, 0},
                       {"DACSR", 0x310000EC, 1, 0}};
    add(Model::Brava2, 0, "BravaZelk mk II", 9, 0x800000, 5, 12).registers = {
        {"ADCSR", 0x81000082, 1, 0}, {"DODAT", 0x8100005B, 1, 0},  {"C2CSR", 0x81000030, 1, 0},
        {"ADCHN", 0x81000068, 2, 0}, {"ADLOW", 0x81000080, 2, 0},  {"D0LOW", 0x81000100, 2, 0},
        {"HSCSR", 0x81000070, 1, 0}, {"SIPTRA", 0x8100006C, 2, 0}, {"SIPTRB", 0x8100006E, 2, 0},
        {"DACSR", 0x81000078, 2, 0}, {"AFEAT", 0x81000065, 1, 0}};
    // The LumoZelk-3 has two DACs, whose digital trims go by pairs (DGAIN,T 0 to 3, record 19).
    Profile& lumo3 = add(Model::Lumo3, 0, "LumoZelk-3", 10, 0x1000000, 6, 20);
    lumo3.dacChannels = 2;
    lumo3.mainUnitDacs = 2;
    // The addresses are those of Lumo2, but SIPTRA, SIPTRB and DACSR are two bytes wide instead of
    // one.
    lumo3.registers = {{"ADCSR", 0x310000B4, 1, 0}, {"DODAT", 0x31000098, 1, 0},  {"C2CSR", 0x3100001C, 1, 0},
                       {"ADCHN", 0x310000B8, 1, 0}, {"ADLOW", 0x310000C0, 2, 0},  {"D0LOW", 0x31000100, 2, 0},
                       {"HSCSR", 0x310000B0, 1, 0}, {"SIPTRA", 0x310000E0, 2, 0}, {"SIPTRB", 0x310000E4, 2, 0},
                       {"DACSR", 0x310000EC, 2, 0}};
    // Shared by both Brava3 sub-types, each of which takes a copy. DACSR is left out because its
    // width differs: 2 bytes on the base model, 4 on the 3A. The local variable std does not get
    // in the way, since a name before :: is looked up only among namespaces, types and templates.
    const std::vector<RegisterMeaning> brava3 = {
        {"ADCSR", 0xE0000022, 1, 0}, {"DODAT", 0xE0000025, 1, 0},  {"C2CSR", 0xE000001A, 1, 0},
        {"ADCHN", 0xE0000068, 2, 0}, {"ADLOW", 0xE0000080, 2, 0},  {"D0LOW", 0xE0000100, 2, 0},
        {"HSCSR", 0xE0000070, 1, 0}, {"SIPTRA", 0xE000006C, 2, 0}, {"SIPTRB", 0xE000006E, 2, 0}};
    Profile& b3 = add(Model::Brava3, 0, "BravaZelk-3", 11, 0x2000000, 7, 31);
    // The reply is the firmware code plus one, so 5 stands for code 4; 0 is kept for models
    // without the item.
    b3.firmwareReply = 5;
    b3.registers = brava3;
    b3.registers.push_back({"DACSR", 0xE0000078, 2, 0});
    // The wire type is 11 for both sub-types, so it cannot tell them apart; the firmware reply and
    // the monitor version do.
    Profile& b3a = add(Model::Brava3, 1, "BravaZelk-3A", 11, 0x2000000, 7, 33);
    b3a.firmwareReply = 6;
    // Only the main unit's count drops to 2; dacChannels keeps the default of 4.
    b3a.mainUnitDacs = 2;
    b3a.registers = brava3;
    b3a.registers.push_back({"DACSR", 0xE0000078, 4, 0});
    // The LumoZelk-4 runs its converter and its external-convert check by text commands; its
    // registers start a conversion (there is no result register) and set the main unit's DACs.
    Profile& lumo4 = add(Model::Lumo4, 0, "LumoZelk-4", 12, 0x1000000, 8, 40);
    lumo4.firmwareReply = 7;
    lumo4.dacChannels = 8;
    lumo4.registers = {{"ADCSR", 0xC0000022, 1, 0},
                       {"ADCHN", 0xC0000068, 1, 0},
                       {"HSCSR", 0xC0000070, 1, 0},
                       {"DACSR", 0xC0000078, 2, 0},
                       {"D0LOW", 0xC0000100, 2, 0}};
    // Must come after every profile is complete: the assignments to registers above replace the
    // whole list and would discard anything appended earlier.
    addPulseRegisters(p);
    return p;
}

}  // namespace

// Compares text, not pointers, so a caller's own string works; it must not be null. The result
// points into this profile's vector and is lost if registers grows or the profile goes away.
const RegisterMeaning* Profile::registerNamed(const char* name) const {
    for (const RegisterMeaning& r : registers)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

// 0 means absent, so a register really at address 0 could not be told from a missing one.
uint32_t Profile::registerAddress(const char* name) const {
    const RegisterMeaning* r = registerNamed(name);
    return r ? r->address : 0;
}

// The table is built on the first call, and every later call returns the same one, so references
// to its profiles stay valid.
const std::vector<Profile>& allProfiles() {
    // Never destroyed: a device keeps its profile until the kernel's shutdown at exit removes it.
    static const std::vector<Profile>& profiles = *new std::vector<Profile>(buildProfiles());
    return profiles;
}

// An exact match returns at once, while the base model is remembered on the way. Brava3 with
// sub-type 1 passes the base and finds the 3A; sub-type 2 finds no match and falls back to the
// base.
const Profile& profileFor(Model model, int subType) {
    const Profile* base = nullptr;
    for (const Profile& p : allProfiles()) {
        if (p.model == model && p.subType == subType) return p;
        if (p.model == model && p.subType == 0) base = &p;
    }
    if (base) return *base;  // a sub-type without a profile of its own is the base model
    // Reached only when the model has neither the requested sub-type nor a sub-type 0.
    throw std::invalid_argument("no Zelk model " + std::to_string(static_cast<int>(model)) + " with sub-type " +
                                std::to_string(subType));
}

}  // namespace zsim
