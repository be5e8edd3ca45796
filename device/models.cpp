/*
 * Gives each model its register table, its address map and, where it has them, its internal
 * channel names. The constructors load the table, so a model can answer register lookups as soon
 * as it is built. MapAddress masks an offset and ORs it into a fixed base, so a large offset wraps
 * inside the window instead of failing.
 */
#include "device/models.h"

#include <iterator>

#include "device/regmaps.h"

namespace {

// In the models with two address windows, this bit of the offset picks the window and is masked
// out of the address.
constexpr uint32_t kBit15 = 0x8000;

// Internal channels are named by the low 4 bits of the channel number.
const wchar_t* ChannelName(const wchar_t* const (&names)[16], int32_t channel) { return names[channel & 15]; }

// Only eight names are given; the other entries are null, so channels ending in 8 to 15 yield
// nullptr.
const wchar_t* const s_lumo1Channels[16] = {
    nullptr, nullptr, nullptr, nullptr, L"DAC0 BNC", L"DAC1 BNC", L"Ana Gnd", L"DAC1 out before patch clamp",
};

const wchar_t* const s_brava1Channels[16] = {
    L"DAC0 front",       L"DAC1 front",   L"DAC2 rear",   L"DAC3 rear",
    L"Ana Gnd near ADC", L"Ana Gnd rear", L"VRef 2.424V", L"Ana Gnd",
};

// LumoZelk mk II and LumoZelk-3.
const wchar_t* const s_lumo23Channels[16] = {
    L"ADC0 front", L"ADC1 front", L"ADC2 front", L"ADC3 front",
    L"DAC0 BNC",   L"DAC1 BNC",   L"Ana Gnd",    L"DAC1 out before patch clamp",
};

const wchar_t* const s_brava2Channels[16] = {
    L"DAC0 front", L"DAC1 front", L"DAC2 rear", L"DAC3 rear", L"Ana Gnd", L"Temperature", L"VRef 2.048V", L"Ana Gnd",
};

// The position is the channel's low four bits: channel 1008 is entry 0 and channel 1020 is entry
// 12, DAC12. The null entries keep the later names in place.
const wchar_t* const s_brava3AChannels[16] = {
    L"DAC0 front",   L"DAC1 front",  L"DAC2 rear", L"DAC3 rear", L"Ana Gnd near ADC",
    L"Ana Gnd rear", L"VRef 5.000V", nullptr,      nullptr,      nullptr,
    nullptr,         nullptr,        L"DAC12",     L"DAC13",     L"DAC14",
    L"DAC15",
};

// Channel 240 is entry 0, so channel 246 is the 4.096V Ref.
const wchar_t* const s_lumo4Channels[16] = {
    L"DAC0 Internal",      L"DAC1 Internal",      L"DAC2 Internal",      L"DAC3 Internal",
    L"Ana Ground",         L"Reserved (Ana Gnd)", L"4.096V Ref",         L"Reserved (Ana Gnd)",
    L"Reserved (Ana Gnd)", L"Reserved (Ana Gnd)", L"Reserved (Ana Gnd)", L"Reserved (Ana Gnd)",
    L"Reserved (Ana Gnd)", L"Reserved (Ana Gnd)", L"Reserved (Ana Gnd)", L"Reserved (Ana Gnd)",
};

// Indexed by the interrupt code, so the order must not change.
const wchar_t* const s_priorityNames[37] = {
    L"DIPRI",      L"E0PRI",     L"E1PRI",      L"DEBPRI",    L"DFPRI",      L"X1PRI",     L"DOPRI",      L"DILPRI",
    L"DOLPRI",     L"XI8PRI",    L"XI9PRI",     L"C3PRI",     L"C3PRI_TRG",  L"C0PRI",     L"X2PRI",      L"XPRI",
    L"XI11PRI",    L"XI12PRI",   L"XI13PRI",    L"XI14PRI",   L"OVRPRI",     L"C4PRI",     L"C2PRI",      L"SPI1_PRI",
    L"DMA1S0_PRI", L"SPI2_PRI",  L"USART1_PRI", L"DIPRI_CMP", L"E0PRI_CMP",  L"E1PRI_CMP", L"DEBPRI_CMP", L"DFPRI_CMP",
    L"C0PRI_CMP",  L"C2PRI_CMP", L"C3PRI_CMP",  L"C4PRI_CMP", L"USBPRI_CMP",
};

// Must stay the index of OVRPRI in s_priorityNames.
constexpr uint8_t kLumo4OverrunPriority = 20;

}  // namespace

CStdZelk::CStdZelk() { LoadRegisterTable(g_regsStdZelk); }
// Only the low byte counts: 0x1234 becomes 0xEE34.
uint32_t CStdZelk::MapAddress(uint32_t offset) const { return 0xEE00u | (offset & 0xFFu); }

CPlusZelk::CPlusZelk() { LoadRegisterTable(g_regsPlusZelk); }
// Offset 0x0010 becomes 0xFE700010 and 0x8010 becomes 0x00FFFF10. In the upper window bits 8 to 14
// are already set in the base, so only the low byte of the offset has an effect.
uint32_t CPlusZelk::MapAddress(uint32_t offset) const {
    return (offset & 0x7FFFu) | ((offset & kBit15) ? 0x00FFFF00u : 0xFE700000u);
}

CLumo1::CLumo1() { LoadRegisterTable(g_regsLumo1); }
const wchar_t* CLumo1::InternalChannelName(int32_t channel) const { return ChannelName(s_lumo1Channels, channel); }
// Offsets map into the first 1 KB, below the registers of the map at 0x500 and above.
uint32_t CLumo1::MapAddress(uint32_t offset) const { return 0xC1000000u | (offset & 0x3FFu); }

// The BravaZelk's map has no CPVER; the analogue board's version register answers for it.
CBrava1::CBrava1() {
    LoadRegisterTable(g_regsBrava1);
    AddAlias(L"CPVER", L"ACPVER");
}
const wchar_t* CBrava1::InternalChannelName(int32_t channel) const { return ChannelName(s_brava1Channels, channel); }
// The window is 16 KB: 0x5004 wraps to 0x1004 and becomes 0x40011004.
uint32_t CBrava1::MapAddress(uint32_t offset) const { return 0x40010000u | (offset & 0x3FFFu); }

CLumo2::CLumo2() { LoadRegisterTable(g_regsLumo2); }
const wchar_t* CLumo2::InternalChannelName(int32_t channel) const { return ChannelName(s_lumo23Channels, channel); }
uint32_t CLumo2::MapAddress(uint32_t offset) const { return 0x31000000u | (offset & 0x3FFu); }

CBrava2::CBrava2() { LoadRegisterTable(g_regsBrava2); }
const wchar_t* CBrava2::InternalChannelName(int32_t channel) const { return ChannelName(s_brava2Channels, channel); }
// Bits 12 to 14 are dropped: 0x0010 becomes 0x81000010, and both 0x8010 and 0x9010 become
// 0x60000010.
uint32_t CBrava2::MapAddress(uint32_t offset) const {
    return (offset & 0xFFFu) | ((offset & kBit15) ? 0x60000000u : 0x81000000u);
}

// Channel names and address map are the same as CLumo2's; the register table is loaded separately.
CLumo3::CLumo3() { LoadRegisterTable(g_regsLumo3); }
const wchar_t* CLumo3::InternalChannelName(int32_t channel) const { return ChannelName(s_lumo23Channels, channel); }
uint32_t CLumo3::MapAddress(uint32_t offset) const { return 0x31000000u | (offset & 0x3FFu); }

CBrava3::CBrava3() { LoadRegisterTable(g_regsBrava3); }
uint32_t CBrava3::MapAddress(uint32_t offset) const {
    return (offset & 0xFFFu) | ((offset & kBit15) ? 0xF0000000u : 0xE0000000u);
}

CBrava3A::CBrava3A() { LoadRegisterTable(g_regsBrava3A); }
const wchar_t* CBrava3A::InternalChannelName(int32_t channel) const { return ChannelName(s_brava3AChannels, channel); }
// Bit 15 is ignored here: 0x8020 becomes 0xE0000020, where CBrava3 gives 0xF0000020.
uint32_t CBrava3A::MapAddress(uint32_t offset) const { return 0xE0000000u | (offset & 0xFFFu); }

CLumo4::CLumo4() { LoadRegisterTable(g_regsLumo4); }
// The overrun flag is written on each call, even for a code with no name. Codes 0 to 36 have
// names; from 37 on the result is nullptr.
const wchar_t* CLumo4::InterruptName(uint8_t code, bool& overrun) const {
    overrun = code == kLumo4OverrunPriority;
    return code < std::size(s_priorityNames) ? s_priorityNames[code] : nullptr;
}
const wchar_t* CLumo4::InternalChannelName(int32_t channel) const { return ChannelName(s_lumo4Channels, channel); }
uint32_t CLumo4::MapAddress(uint32_t offset) const { return 0xC0000000u | (offset & 0x3FFu); }
