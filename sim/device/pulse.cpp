#include "sim/device/pulse.h"

#include <algorithm>

namespace zsim {

namespace {

// Wide registers: prescalers and counters read and written a byte lane at a time.
enum Wide { kC0Pre, kC1Pre, kC2Cnt, kC3Cnt, kC4Cnt, kC0Low, kC1Low };
// CSR slots.
enum Csr { kC0Csr, kE0Csr, kE1Csr, kC2Csr, kC3Csr, kC4Csr };
// Chip slots: chip A holds C0PRE, C1PRE, C2PR1; chip B C3PRE, C4PRE, C2PR2; chip C C3CNT,
// C4CNT, C2CNT.
constexpr int kChipA = 0, kChipB = 3, kChipC = 6;

// Standard models: the counter of each input and the event that drives it (input 0 counts
// Event 1, input 1 counts Event 0).
constexpr std::array<int, 5> kInputChip = {kChipA, kChipA + 1, kChipA + 2, kChipB, kChipB + 1};
constexpr std::array<int, 5> kEventInput = {1, 0, 2, 3, 4};
// The switch of the polarity pack that sets each event's polarity.
constexpr std::array<int, 5> kEventSwitch = {3, 2, 6, 5, 4};

constexpr uint8_t kFlag = 0x80, kGate = 0x02;
constexpr uint8_t kRoutineStart = 80;  // ADCSR value that starts the loaded routine
constexpr int kRoutinePh2Cycles = 253;
// The 4 MHz routine: ADCSR <- 0, CSR <- enable, count X down, CSR <- 0, CLI, loop. Bytes 8, 10
// and 16 are the patched enable value and CSR low byte.
constexpr std::array<uint8_t, 22> kRoutine = {0xA9, 0x00, 0x8D, 0x40, 0xEE, 0xA2, 0x32, 0xA9, 0x00, 0x8D, 0x00,
                                              0xEE, 0xCA, 0xD0, 0xFD, 0x8E, 0x00, 0xEE, 0x58, 0x4C, 0x13, 0x20};

std::string numbered(const char* stem, int n) { return stem + std::to_string(n); }

}  // namespace

PulseHardware::PulseHardware(const Profile& profile, const PulseFixture& fixture)
    : m_profile(profile),
      m_model(static_cast<int>(profile.model)),
      m_standard(standardPulseFamily(m_model)),
      m_byteChips(m_model == 2 || m_model == 3),
      m_wide(m_model >= 4 && profile.model != Model::Lumo4) {
    map("C0CSR", Reg::Csr, kC0Csr);
    map("E0CSR", Reg::Csr, kE0Csr);
    map("E1CSR", Reg::Csr, kE1Csr);
    map("C2CSR", Reg::Csr, kC2Csr);
    map("C3CSR", Reg::Csr, kC3Csr);
    map("C4CSR", Reg::Csr, kC4Csr);
    map("EVPOL", Reg::Evpol);
    map("EVCON", Reg::Evcon);
    map("DICSR", Reg::Dicsr);
    map("DIOCTL", Reg::Dioctl);
    map("DILSRC", Reg::Dilsrc);
    map("DIDAT", Reg::Didat);
    map("DILDAT", Reg::Dildat);
    map("DODAT", Reg::Dodat);
    if (m_standard || m_byteChips) {
        const char* data[] = {"C0PRE", "C1PRE", "C2PR1", "C3PRE", "C4PRE", "C2PR2", "C3CNT", "C4CNT", "C2CNT"};
        for (int i = 0; i < 9; ++i) map(data[i], Reg::ChipData, i);
        map("C0CTR", Reg::ChipControl, kChipA);
        map("C3PRC", Reg::ChipControl, kChipB);
        map("C2CTC", Reg::ChipControl, kChipC);
    }
    if (m_wide) {
        map("C0PRE", Reg::Wide, kC0Pre, true);
        map("C1PRE", Reg::Wide, kC1Pre, true);
        map("C2CNT", Reg::Wide, kC2Cnt, true);
        map("C3CNT", Reg::Wide, kC3Cnt, true);
        map("C4CNT", Reg::Wide, kC4Cnt, true);
    }
    if (!m_standard) {
        map("C0LOW", Reg::Wide, kC0Low, true);
        map("C1LOW", Reg::Wide, kC1Low, true);
    }
    if (m_standard) {
        if (uint32_t d1low = profile.registerAddress("D1LOW")) m_roles[d1low + 1] = {Reg::Bri};
        map("IDANA", Reg::Idana);
        map("ADCSR", Reg::Adcsr);
        if (profile.model == Model::Std) map("ADDR7", Reg::Addr7);
        m_csrBase = profile.registerAddress("C0CSR") & ~0xFFu;
    }
    setFixture(fixture);
}

void PulseHardware::map(const char* name, Reg kind, int index, bool wide) {
    uint32_t address = m_profile.registerAddress(name);
    if (address == 0) return;
    m_roles[address] = {kind, index, 0};
    if (wide) m_roles[address + 1] = {kind, index, 1};
}

void PulseHardware::setFixture(const PulseFixture& fixture) {
    m_fixture = fixture;
    m_wires.clear();
    for (const PulseWire& w : fixture.wires) m_wires.push_back({w});
    // Cables that are plugged in show their source's level at once.
    for (Wire& w : m_wires) {
        bool level = false;
        if (w.desc.from == "clock-out") level = m_clockOut;
        if (w.desc.from == "clock-output") level = m_clockOutput;
        if (w.desc.from.rfind("do", 0) == 0) level = (m_dodat >> (w.desc.from[2] - '0')) & 1;
        w.level = level;
    }
    refreshEvents();
    updateLevelEvent();
}

bool PulseHardware::cabledToConvert(const std::string& source) const {
    for (const PulseWire& w : m_fixture.wires) {
        if (w.to != "ext-conv" && w.to != "box-adc") continue;
        if (source == "bri" && w.from == "bri") return true;
        if (source == "clock2" && w.from == "clock-output") return true;
        if (source == "digital-out" && w.from.rfind("do", 0) == 0) return true;
    }
    return false;
}

// --- signals ---------------------------------------------------------------------------------

void PulseHardware::sourceChanged(const std::string& source, bool level) {
    for (Wire& w : m_wires) {
        if (w.desc.from != source) continue;
        if (!level) {
            if (w.held)
                w.held = false;  // the end of a lost pulse
            else
                deliver(w, false);
            continue;
        }
        ++w.rises;
        if (w.desc.loseEvery && w.rises % w.desc.loseEvery == 0) {
            w.held = true;
            continue;
        }
        deliver(w, true);
        if (w.desc.extraEvery && w.rises % w.desc.extraEvery == 0) {
            deliver(w, false);  // a ringing cable: the pulse arrives twice
            deliver(w, true);
        }
    }
}

void PulseHardware::deliver(Wire& wire, bool level) {
    bool before = inputLevel(wire.desc.to);
    wire.level = level;
    bool after = inputLevel(wire.desc.to);
    if (before != after) inputChanged(wire.desc.to, after);
}

bool PulseHardware::inputLevel(const std::string& input) const {
    return std::any_of(m_wires.begin(), m_wires.end(), [&](const Wire& w) { return w.desc.to == input && w.level; });
}

void PulseHardware::inputChanged(const std::string& input, bool level) {
    if (input.rfind("clock-f", 0) == 0) {
        if (level) clockFPulse(input[7] - '0');
    } else if (input == "box-clkf") {
        if (level) boxClockPulse();
    } else if (input != "ext-conv" && input != "box-adc") {
        refreshEvents();  // an event input: "eventN", "front-eventN", "box-evtN" or "trigger"
        updateLevelEvent();
    }
}

// What event k sees: its standard input, or on the event box the input its source selects.
bool PulseHardware::eventLevel(int k) const {
    if (m_standard) return inputLevel(numbered("event", k));
    switch (m_eventSource[static_cast<size_t>(k)]) {
    case EventSource::Front: return k < 2 ? inputLevel(numbered("front-event", k)) : false;
    case EventSource::Rear: return inputLevel(numbered("box-evt", k));
    case EventSource::Trigger: return inputLevel("trigger");
    }
    return false;
}

bool PulseHardware::activeHigh(int k) const {
    bool high =
        m_standard && m_fixture.polaritySwitches ? !m_fixture.switchClosed[kEventSwitch[k]] : ((m_evpol >> k) & 1) == 0;
    return high != m_fixture.eventsInverted;
}

void PulseHardware::refreshEvents() {
    for (int k = 0; k < 5; ++k) {
        bool level = eventLevel(k);
        if (level == m_eventLevel[k]) continue;
        m_eventLevel[k] = level;
        eventChanged(k, level);
    }
}

// Every event takes its active edge; the standard model's Event 2 is level-sensitive instead
// (updateLevelEvent).
void PulseHardware::eventChanged(int k, bool level) {
    if (level != activeHigh(k)) return;
    if (m_standard) {
        if (k != 2 && stdEventArmed(k)) stdTrigger(kEventInput[k]);
        return;
    }
    bool armed = m_profile.model == Model::Lumo4 ? m_textArmed[k]
                 : k < 2                         ? (m_csr[k == 0 ? kE0Csr : kE1Csr] & kFlag) == 0
                                                 : (m_csr[kC2Csr + k - 2] & 1) != 0;
    if (armed) m_flag[k] = true;
}

void PulseHardware::updateLevelEvent() {
    if (!m_standard) return;
    // An input with nothing plugged in has no level, active or not.
    bool run = stdEventArmed(2) && m_fixture.wiredTo("event2") && m_eventLevel[2] == activeHigh(2);
    if (run && !m_levelEventRunning) stdTrigger(2);
    m_levelEventRunning = run;
}

bool PulseHardware::stdEventArmed(int k) const {
    static constexpr std::array<int, 5> csr = {kE0Csr, kE1Csr, kC2Csr, kC3Csr, kC4Csr};
    return m_csr[csr[k]] == 1;
}

void PulseHardware::stdCount(int input, uint16_t by) { chip(kInputChip[input]).value -= by; }

// A trigger opens the counter's gate: it runs on the board clock (0x100 counts by the time it
// is read) until its CSR is written again; later triggers find it running already.
void PulseHardware::stdTrigger(int input) {
    if (m_gateOpen[input]) return;
    m_gateOpen[input] = true;
    stdCount(input, 0x100);
}

// Standard models: a pulse on Clock F input n counts when its CSR selects the clock.
void PulseHardware::clockFPulse(int n) {
    bool enabled = n < 2 ? m_csr[kC0Csr] == 15 : m_csr[kC2Csr + n - 2] == 6;
    if (enabled) stdCount(n, 1);
}

// The event box's ClkF line drives all five clocks.
void PulseHardware::boxClockPulse() {
    if (m_profile.model == Model::Lumo4) {
        if (m_text[0].running) ++m_text[0].count;
        for (int i = 1; i < 3; ++i)
            if (m_text[i].running) --m_text[i].count;
        return;
    }
    if ((m_csr[kC0Csr] & 0x0F) == 15) {
        for (int j = 0; j < 2; ++j) {
            uint32_t divide = m_byteChips ? chip(kChipA + j).preset : m_wideRegs[kC0Pre + j];
            if (++m_prescale[j] >= std::max<uint32_t>(divide, 1)) {
                m_prescale[j] = 0;
                ++m_low[j];
            }
        }
    }
    for (int k = 2; k <= 4; ++k) {
        if (!(m_csr[kC2Csr + k - 2] & kGate)) continue;
        if (m_byteChips) {
            --chip(k == 2 ? kChipC + 2 : kChipC + k - 3).value;
        } else if (--m_wideRegs[kC2Cnt + k - 2] == 0 && k > 2) {
            m_zero[k - 3] = true;
        }
    }
}

void PulseHardware::pulseBri() {
    sourceChanged("bri", true);
    sourceChanged("bri", false);
}

void PulseHardware::setClockOut(bool level) {
    if (level == m_clockOut) return;
    m_clockOut = level;
    sourceChanged("clock-out", level);
}

void PulseHardware::setClockOutput(bool level) {
    if (level == m_clockOutput) return;
    m_clockOutput = level;
    sourceChanged("clock-output", level);
}

// The clock output's first cycle comes at once, so a cable it should not reach shows at once.
void PulseHardware::startClockOutput() {
    if (m_clockOutputRunning) return;
    m_clockOutputRunning = true;
    setClockOutput(true);
    setClockOutput(false);
}

void PulseHardware::stopClockOutput() { m_clockOutputRunning = false; }

void PulseHardware::digitalOut(uint8_t bits) {
    uint8_t changed = bits ^ m_dodat;
    m_dodat = bits;
    for (int k = 0; k < 8; ++k)
        if (changed & (1u << k)) sourceChanged(numbered("do", k), (bits >> k) & 1);
}

// --- text side -------------------------------------------------------------------------------

void PulseHardware::setEventSources(uint8_t mask, EventSource source) {
    for (int k = 0; k < 5; ++k)
        if (mask & (1u << k)) m_eventSource[static_cast<size_t>(k)] = source;
    refreshEvents();
}

void PulseHardware::setPolarity(uint8_t mask) { m_evpol = mask; }

void PulseHardware::clearFlags(bool arm) {
    m_flag.fill(false);
    m_textArmed.fill(arm);
}

uint8_t PulseHardware::flags() const {
    uint8_t out = 0;
    for (int k = 0; k < 5; ++k)
        if (m_flag[k]) out |= static_cast<uint8_t>(1u << k);
    return out;
}

// Events 0 and 1 drive digital inputs 0 and 1 and latches 0 and 1 when switched to them.
uint16_t PulseHardware::digitalInputs() const {
    bool lumo4 = m_profile.model == Model::Lumo4;
    bool inputs =
        lumo4 ? m_textDigitalInputs : m_dicsr == 8 && (m_profile.registerAddress("DIOCTL") == 0 || m_dioctl == 3);
    bool latches = lumo4 ? m_textLatches : m_dilsrc == 3;
    uint16_t events = static_cast<uint16_t>(m_eventLevel[0] | (m_eventLevel[1] << 1));
    return static_cast<uint16_t>((latches ? events : 0) | (inputs ? events << 8 : 0));
}

// --- registers -------------------------------------------------------------------------------

std::optional<uint8_t> PulseHardware::read(uint32_t address, uint8_t stored) {
    auto it = m_roles.find(address);
    if (it == m_roles.end()) return std::nullopt;
    const Role& r = it->second;
    switch (r.kind) {
    case Reg::Csr: {
        if (m_standard) return stored;
        uint8_t v = stored;
        if (r.index == kE0Csr || r.index == kE1Csr)
            v = static_cast<uint8_t>((v & ~kFlag) | (m_flag[r.index - 1] ? kFlag : 0));
        if (r.index >= kC2Csr) {
            int k = r.index - kC2Csr + 2;
            if (m_flag[k]) v |= kGate;
            if (k > 2 && m_zero[k - 3]) v |= kFlag;
        }
        return v;
    }
    case Reg::ChipData: {
        ChipCounter& c = chip(r.index);
        uint8_t v = static_cast<uint8_t>(c.readHigh ? c.value >> 8 : c.value);
        c.readHigh = !c.readHigh;
        return v;
    }
    case Reg::Wide: {
        uint16_t v = r.index >= kC0Low ? m_low[r.index - kC0Low] : m_wideRegs[r.index];
        return static_cast<uint8_t>(v >> (8 * r.lane));
    }
    case Reg::Didat: return static_cast<uint8_t>(digitalInputs() >> 8);
    case Reg::Dildat: return static_cast<uint8_t>(digitalInputs());
    case Reg::Idana: return m_fixture.polaritySwitches ? uint8_t{254} : stored;
    case Reg::Addr7: return m_fixture.fourMhzClock ? uint8_t{0} : stored;
    default: return stored;
    }
}

std::optional<uint8_t> PulseHardware::written(uint32_t address, uint8_t byte, const MemoryByte& memory) {
    auto it = m_roles.find(address);
    if (it == m_roles.end()) return std::nullopt;
    const Role& r = it->second;
    switch (r.kind) {
    case Reg::Csr: csrWritten(r.index, byte); break;
    case Reg::ChipControl: {
        int sel = byte >> 6;
        if (sel == 3) break;  // read-back command
        ChipCounter& c = chip(r.index + sel);
        c.writeHigh = c.readHigh = false;
        // The standard OUT line follows counter C2's mode through an inverting buffer: mode 0
        // (176) drives it high, mode 2 (180) low.
        if (m_standard && r.index == kChipC && sel == 2) setClockOut(((byte >> 1) & 7) == 0);
        break;
    }
    case Reg::ChipData: {
        ChipCounter& c = chip(r.index);
        if (!c.writeHigh) {
            c.lsb = byte;
        } else {
            c.value = c.preset = static_cast<uint16_t>(c.lsb | (byte << 8));
        }
        c.writeHigh = !c.writeHigh;
        break;
    }
    case Reg::Wide: {
        uint16_t& v = r.index >= kC0Low ? m_low[r.index - kC0Low] : m_wideRegs[r.index];
        v = static_cast<uint16_t>((v & ~(0xFF << (8 * r.lane))) | (byte << (8 * r.lane)));
        if (r.index >= kC0Low) m_prescale[r.index - kC0Low] = 0;
        break;
    }
    case Reg::Evpol:
        m_evpol = byte;
        updateLevelEvent();
        break;
    case Reg::Evcon: {
        m_evcon = byte;
        // 0: Events 0 and 1 from the front panel, 2 to 4 from the rear; 10: all from the rear;
        // 255: all from the Trigger input.
        EventSource all = byte == 255 ? EventSource::Trigger : EventSource::Rear;
        m_eventSource = {all, all, all, all, all};
        if (byte != 255 && byte != 10) m_eventSource[0] = m_eventSource[1] = EventSource::Front;
        refreshEvents();
        break;
    }
    case Reg::Dicsr: m_dicsr = byte; break;
    case Reg::Dioctl: m_dioctl = byte; break;
    case Reg::Dilsrc: m_dilsrc = byte; break;
    case Reg::Dodat: digitalOut(byte); break;
    case Reg::Bri: pulseBri(); break;  // every write is one BRI pulse
    case Reg::Adcsr:
        if (byte == kRoutineStart && m_profile.model == Model::Std && run4MhzRoutine(memory)) return uint8_t{0};
        break;
    default: break;
    }
    return std::nullopt;
}

void PulseHardware::csrWritten(int csr, uint8_t byte) {
    if (csr == kC0Csr && !m_standard) m_prescale = {};
    m_csr[static_cast<size_t>(csr)] = byte;
    if (m_standard) {
        static constexpr std::array<int, 6> input = {-1, 1, 0, 2, 3, 4};  // the counter each event CSR gates
        if (input[csr] >= 0) m_gateOpen[input[csr]] = false;
        updateLevelEvent();
        return;
    }
    // Any write clears the event's flag; a CSR of clocks 3 and 4 also its count-down flag.
    if (csr == kE0Csr || csr == kE1Csr) m_flag[csr - 1] = false;
    if (csr >= kC2Csr) m_flag[csr - kC2Csr + 2] = false;
    if (csr >= kC3Csr) m_zero[csr - kC3Csr] = false;
    if (csr == kC2Csr && m_profile.model != Model::Lumo4) {
        if (byte & kGate)
            startClockOutput();
        else
            stopClockOutput();
    }
}

// The routine loaded at 0x2000 with its vector at 0x500, patched for one Clock F input: it runs
// to its end before the next access, with the bus clock on every Clock F input cabled to ph2.
bool PulseHardware::run4MhzRoutine(const MemoryByte& memory) {
    if (memory(0x500) != 0x00 || memory(0x501) != 0x20) return false;
    for (uint32_t i = 0; i < kRoutine.size(); ++i)
        if (i != 8 && i != 10 && i != 16 && memory(0x2000 + i) != kRoutine[i]) return false;
    uint8_t enable = memory(0x2008), low = memory(0x200A);
    if (memory(0x2010) != low) return false;
    auto csr = m_roles.find(m_csrBase | low);
    if (csr == m_roles.end() || csr->second.kind != Reg::Csr) return false;
    csrWritten(csr->second.index, enable);
    for (int i = 0; i < kRoutinePh2Cycles; ++i) {
        sourceChanged("ph2", true);
        sourceChanged("ph2", false);
    }
    csrWritten(csr->second.index, 0);
    return true;
}

}  // namespace zsim
