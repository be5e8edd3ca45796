#include "sim/device/monitor.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace zsim {

namespace {

// The facts of one box; every model has its own.
struct MonitorAnswers {
    int functionalLevel, revision, serial;            // the EEPROM header
    uint32_t baseMemory, expansionMemory;             // what MEMTOP,D counts
    int capabilities;                                 // INFO,S,32: bit 0 scatter-gather to host, bit 1 DAC silo
    std::array<uint32_t, 3> silicon;                  // INFO,S,42 to 44
    int temperature;                                  // INFO,S,31, degrees C
    int sequencerSpeed, sequencerChannels, adcBlock;  // INFO,S,19 / 18 / 20
    std::array<uint32_t, 3> fpga;                     // INFO,S,37 to 39: build date, version, compile date
    std::array<int, 4> versions;                      // ROM,F,V: digital CPLD, FPGA, analogue CPLD, FPGA
};

// An FPGA date word: day, month, year from 2000, hour, minute, second.
constexpr uint32_t FpgaDate(uint32_t day, uint32_t month, uint32_t year, uint32_t hour, uint32_t minute,
                            uint32_t second) {
    return day << 27 | month << 23 | year << 17 | hour << 12 | minute << 6 | second;
}

const MonitorAnswers& answersOf(const Profile& p) {
    static const MonitorAnswers standard{0, 0, 0, 0, 0, 0, {}, 0, 1, 16, 0, {}, {-1, -1, -1, -1}};
    static const MonitorAnswers plus{0,  2, 1201, 0x40000,         0, 0, {0x1A2B3C4D, 0x12, 0}, 0, 1,
                                     16, 1, {},   {-1, -1, -1, -1}};
    static const MonitorAnswers lumo1{0,  1, 2202, 0x100000,        0, 0, {0x00C0FFEE, 0xBEEF, 0}, 0, 2,
                                      32, 3, {},   {-1, -1, -1, -1}};
    static const MonitorAnswers brava1{2,  3, 3303, 0x1000000,    0, 1, {0x89ABCDEF, 0x01234567, 0}, 0, 3,
                                       32, 6, {},   {3, 12, 2, 7}};
    static const MonitorAnswers lumo2{1, 4, 4404, 0x400000, 0, 1, {0x44004400, 0x4, 0}, 0, 3, 32, 5, {}, {2, 9, 1, 4}};
    static const MonitorAnswers brava2{3,  5, 5505, 0x10000000,   0, 3, {0x55AA55AA, 0x00055AA5, 0x5}, 38, 3,
                                       64, 7, {},   {4, 17, 3, 8}};
    static const MonitorAnswers lumo3{2,  2, 6606, 0xC00000,     0, 1, {0x66006600, 0x6, 0}, 36, 3,
                                      32, 5, {},   {3, 14, 2, 5}};
    static const MonitorAnswers brava3{4,  6, 7707, 0x40000000,    0, 3, {0x77007700, 0x70000007, 0x7}, 41, 3,
                                       64, 8, {},   {5, 23, 4, 11}};
    static const MonitorAnswers brava3a{4,
                                        7,
                                        7717,
                                        0x40000000,
                                        0,
                                        3,
                                        {0x77107710, 0x71000017, 0x7},
                                        40,
                                        3,
                                        64,
                                        8,
                                        {FpgaDate(14, 3, 24, 10, 22, 5), 0x02010305, FpgaDate(15, 3, 24, 9, 7, 41)},
                                        {5, 25, 4, 11}};
    static const MonitorAnswers lumo4{1,  0, 8808, 0x2000000,     0, 3, {0x88008800, 0x8, 0}, 35, 3,
                                      64, 9, {},   {6, 31, 5, 13}};
    switch (p.model) {
    case Model::Std: return standard;
    case Model::Plus: return plus;
    case Model::Lumo1: return lumo1;
    case Model::Brava1: return brava1;
    case Model::Lumo2: return lumo2;
    case Model::Brava2: return brava2;
    case Model::Lumo3: return lumo3;
    case Model::Brava3: return p.subType == 1 ? brava3a : brava3;
    case Model::Lumo4: return lumo4;
    }
    return standard;
}

}  // namespace

Monitor::Monitor(const Profile& profile, Interpreter& io, Transfers& transfers)
    : CommandSet(io), m_profile(profile), m_transfers(transfers) {
    io.define("MEMTOP", [this](const Command& c) { cmdMemtop(c); });
    io.defineBehaviour("ADCBST", [this](const Command& c) { cmdAdcbst(c); });
}

std::optional<int> Monitor::infoItem(int item) const {
    const MonitorAnswers& a = answersOf(m_profile);
    int model = static_cast<int>(m_profile.model);
    switch (item) {
    case 21: return m_profile.adcChannels;
    case 22: return m_profile.dacChannels;
    case 41: return m_profile.mainUnitDacs;
    case 28:
        if (model >= 5) return m_profile.monitorMinor;
        break;
    case 36:
        if (m_profile.firmwareReply) return m_profile.firmwareReply;
        break;
    case 18: return a.sequencerChannels;
    case 19: return a.sequencerSpeed;
    case 20: return a.adcBlock;
    case 26: return a.revision;
    case 27: return a.serial;
    case 31:
        if (model >= 5) return a.temperature;
        break;
    case 32: return a.capabilities;
    case 37:
    case 38:
    case 39: return static_cast<int32_t>(a.fpga[item - 37]);
    case 42:
    case 43:
    case 44: return static_cast<int32_t>(a.silicon[item - 42]);
    default: break;
    }
    return std::nullopt;
}

// "MEMTOP;" gives the top and the base of user memory, "MEMTOP,?;" its size; MEMTOP,D the user
// memory, the base memory fitted and the expansion memory.
void Monitor::cmdMemtop(const Command& c) {
    if (c.params.empty())
        return reply(c.name, std::to_string(m_profile.memoryBase + m_profile.memorySize) + " " +
                                 std::to_string(m_profile.memoryBase));
    if (c.params.size() == 1 && c.params[0] == "?") return reply(c.name, std::to_string(m_profile.memorySize));
    if (c.params.size() != 1 || !paramIs(c, 0, "D")) return setError(err::kBadParameter, 1);
    const MonitorAnswers& a = answersOf(m_profile);
    reply(c.name, std::to_string(m_profile.memorySize) + " " + std::to_string(a.baseMemory) + " " +
                      std::to_string(a.expansionMemory));
}

// CONFIG,RH,area,length: the EEPROM header (two maker bytes, functional level, revision, serial)
// into the area. CONFIG,S?: whether the clocks are driven externally. CONFIG,RC on the
// Zelkplus: its one packet, the expansion-RAM size, is not there when no expansion is fitted.
bool Monitor::config(const Command& c) {
    int64_t area, length, code;
    if (paramIs(c, 0, "S?")) {
        if (static_cast<int>(m_profile.model) < static_cast<int>(Model::Brava1)) return false;
        reply(c.name, "0");
        return true;
    }
    if (paramIs(c, 0, "RH")) {
        if (!numberParam(c, 1, 0, 7, area) || !numberParam(c, 2, 1, 6, length)) return true;
        const MonitorAnswers& a = answersOf(m_profile);
        Transfers::Block& blk = m_transfers.start(c.name, zhw::block::kToHost, static_cast<int>(area), 0,
                                                  static_cast<uint32_t>(length), nullptr, nullptr);
        const uint8_t header[6] = {'Z',
                                   'K',
                                   static_cast<uint8_t>(a.functionalLevel),
                                   static_cast<uint8_t>(a.revision),
                                   static_cast<uint8_t>(a.serial),
                                   static_cast<uint8_t>(a.serial >> 8)};
        std::copy_n(header, length, blk.staging.begin());
        return true;
    }
    if (m_profile.model == Model::Plus && paramIs(c, 0, "RC")) {
        if (!numberParam(c, 1, 0, 7, area) || !numberParam(c, 2, 2, 32, length) || !numberParam(c, 3, 0, 255, code))
            return true;
        const MonitorAnswers& a = answersOf(m_profile);
        if (code != 0 || a.expansionMemory == 0) {
            setError(err::kFailed, err::kFailedNoPacket);
            return true;
        }
        Transfers::Block& blk = m_transfers.start(c.name, zhw::block::kToHost, static_cast<int>(area), 0,
                                                  static_cast<uint32_t>(length), nullptr, nullptr);
        for (int i = 0; i < 4 && 6 + i < length; ++i)
            blk.staging[6 + i] = static_cast<uint8_t>(a.expansionMemory >> (8 * i));
        return true;
    }
    return false;
}

// ROM,F,V: the versions of the programmable logic.
void Monitor::romVersions(const Command& c) {
    const auto& v = answersOf(m_profile).versions;
    reply(c.name,
          std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " + std::to_string(v[3]));
}

// The loaded ADCBST behaviour: ADCBST,Z gives the sequencer's speed code, its revision code
// (2: revision 2 or later), its channels and the ADC block code; the bare name does nothing.
void Monitor::cmdAdcbst(const Command& c) {
    if (c.params.empty()) return;
    if (!paramIs(c, 0, "Z")) return setError(err::kBadParameter, 1);
    const MonitorAnswers& a = answersOf(m_profile);
    reply(c.name, std::to_string(a.sequencerSpeed) + " 2 " + std::to_string(a.sequencerChannels) + " " +
                      std::to_string(a.adcBlock));
}

// DGAIN,N,dac: the DAC's count of programmable gains; no model has DAC gains fitted.
void Monitor::dacGainCount(const Command& c) {
    int64_t dac;
    if (!numberParam(c, 1, 0, m_profile.dacChannels - 1, dac)) return;
    reply(c.name, "0");
}

// GAIN,M,n: the gain-mode word.
void Monitor::gainMode(const Command& c) {
    int64_t channel;
    if (!numberParam(c, 1, 0, 255, channel)) return;
    reply(c.name, std::to_string(m_profile.gainReply));
}

}  // namespace zsim
