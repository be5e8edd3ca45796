/*
 * Drives the counters, event inputs and digital lines of the device under test. Where IsLumo4
 * holds, the first group of methods sends text commands and returns early; otherwise they write
 * registers, as the later methods do throughout. The per-input methods take addresses and values
 * from g_counters, which BuildCounterTables must fill first. A separate group loads a small
 * routine into device memory, patches it for one input, starts it and finally puts the earlier
 * contents back.
 */
#include "plugins/pulsix/testconfig.h"

#include <cstdio>

#include "library/include/zkapi.h"

namespace pulsix {

// Until BuildCounterTables has run, these entries hold no register addresses, and the loops over
// them would write to the wrong place.
std::array<CounterInput, kInputs> g_counters;

// The bytes at index 8, 10 and 16 are overwritten by Patch4MHzRoutine. Inserting or removing bytes
// before them shifts those places, and the offsets below must move too.
const std::array<uint8_t, 22> k4MHzRoutine = {0xA9, 0x00, 0x8D, 0x40, 0xEE, 0xA2, 0x32, 0xA9, 0x00, 0x8D, 0x00,
                                              0xEE, 0xCA, 0xD0, 0xFD, 0x8E, 0x00, 0xEE, 0x58, 0x4C, 0x13, 0x20};

namespace {
// Where the routine takes the enable value and the low byte of the CSR address.
constexpr uint32_t kEnableByte = kRoutineAddress + 8;
// The routine names the CSR twice, so both places get the same low byte. The high byte stays as
// loaded, so it has to be right for each patched input.
constexpr uint32_t kCsrLowBytes[] = {kRoutineAddress + 0x0A, kRoutineAddress + 0x10};
constexpr uint32_t kFlagBit7 = 0x80;
}  // namespace

// Copies the register addresses as they are now, so it must run after the g_reg variables are set,
// and again if they change. The first two entries share g_regC0CSR: enabling or clearing one clock
// affects the other.
void BuildCounterTables() {
    g_counters = {{
        {g_regE1CSR, 1, g_regC0CSR, 15, g_regC0CTR, 0x34, g_regC0PRE},
        {g_regE0CSR, 1, g_regC0CSR, 15, g_regC0CTR, 0x74, g_regC1PRE},
        {g_regC2CSR, 1, g_regC2CSR, 6, g_regC2P1C, 0xB4, g_regC2PR1},
        {g_regC3CSR, 1, g_regC3CSR, 6, g_regC3PRC, 0x34, g_regC3PRE},
        {g_regC4CSR, 1, g_regC4CSR, 6, g_regC4PRC, 0x74, g_regC4PRE},
    }};
}

// ---- Counters, events, digital inputs ---------------------------------------------------

void TConfigZelk::StopCounters() {
    if (IsLumo4()) {
        SendString("TIMER2,S;CLOCK,3,S;CLOCK,4,S;");
        return;
    }
    // Type 2 gets a single-byte write here, the others two bytes; SetupCountersByte makes the same
    // distinction.
    Poke(g_regC0CSR, 0, m_nType == 2 ? 1 : 2);
    Poke(g_regE0CSR, 128, 1);
    Poke(g_regE1CSR, 128, 1);
    for (uint32_t csr : {g_regC2CSR, g_regC3CSR, g_regC4CSR}) Poke(csr, 0, 1);
}

void TConfigZelk::ClearLumoEvents(int source) {
    if (IsLumo4()) {
        // An unknown source selects nothing, and only the clear command is sent.
        const char* select = source == kSourceFront     ? "EVENT,E,3;EVENT,R,$1c;"
                             : source == kSourceBox     ? "EVENT,R,$1f;"
                             : source == kSourceTrigger ? "EVENT,T,$1f;"
                                                        : "";
        SendString((std::string(select) + "EVENT,C;").c_str());
        return;
    }
    // On this path the source number itself is written to EVCON, so the kSource constants must
    // keep the register's values.
    for (uint32_t csr : {g_regE0CSR, g_regE1CSR, g_regC2CSR, g_regC3CSR, g_regC4CSR}) Poke(csr, 0, 1);
    Poke(g_regEVCON, static_cast<uint32_t>(source), 1);
}

void TConfigZelk::EnableLumoEvents() {
    if (IsLumo4()) {
        SendString("EVENT,A;");
        return;
    }
    Poke(g_regE0CSR, 0, 1);
    Poke(g_regE1CSR, 0, 1);
    // ClearLumoEvents zeroes these registers, so it has to come before this call and not after.
    for (uint32_t csr : {g_regC2CSR, g_regC3CSR, g_regC4CSR}) Poke(csr, 1, 1);
}

// -1 stands for a failed query, so callers must test for it before looking at single bits, since
// all of them are set in -1.
int32_t TConfigZelk::QueryEvents() {
    int32_t flags = -1;
    if (!SendRdNums("EVENT,?;", &flags, 1)) return -1;
    return flags;
}

void TConfigZelk::SetupCountersWide() {
    if (IsLumo4()) {
        SendString("TIMER2,F,2,1,1,$FFFF;");
        SendString("CLOCK,3,F,$FFFF,1;");
        SendString("CLOCK,4,X,$FFFF,1;");
        return;
    }
    // The shared control register is zeroed before the prescalers and counts are written and set
    // again last, so the counters do not run on half-written values.
    Poke(g_regC0CSR, 0, 2);
    Poke(g_regC0PRE, 2, 2);
    Poke(g_regC0LOW, 0, 2);
    Poke(g_regC1PRE, 2, 2);
    Poke(g_regC1LOW, 0, 2);
    Poke(g_regC0CSR, 15, 2);
    Poke(g_regC2CSR, 0, 1);
    Poke(g_regC2PR1, 2, 2);
    Poke(g_regC2PR2, 2, 2);
    Poke(g_regC2CNT, 0xFFFF, 2);
    Poke(g_regC2CSR, 6, 1);
    Poke(g_regC3PRE, 1, 2);
    Poke(g_regC3CNT, 254, 2);
    Poke(g_regC3CSR, 6, 1);
    Poke(g_regC4PRE, 1, 2);
    Poke(g_regC4CNT, 254, 2);
    // 30 is 6 with two further bits set (8 and 16), used for type 5 and model code 7.
    Poke(g_regC4CSR, (m_nType == 5 || GetModelCode() == 7) ? 30 : 6, 1);
}

// Returns one value per clock, each -1 if its read failed. A text reply carries two numbers, of
// which the second is kept.
std::array<int32_t, 3> TConfigZelk::ReadClockCounts() {
    std::array<int32_t, 3> counts{-1, -1, -1};
    if (IsLumo4()) {
        const char* queries[] = {"TIMER2,R,1;", "CLOCK,3,?;", "CLOCK,4,?;"};
        for (size_t k = 0; k < counts.size(); ++k) {
            int32_t values[2] = {-1, -1};
            if (SendRdNums(queries[k], values, 2)) counts[k] = values[1];
        }
        return counts;
    }
    const uint32_t clock2 = ReadCounter(g_regC2CNT);
    // A counter still at 0xFFFF is reported as 0xFFFE, the same value that clocks 3 and 4 give
    // below when their flag is clear.
    counts[0] = static_cast<int32_t>(clock2 == 0xFFFF ? 0xFFFE : clock2);
    const uint32_t csrs[] = {g_regC3CSR, g_regC4CSR};
    for (size_t k = 0; k < 2; ++k) {
        uint32_t csr = 0;
        // Clocks 3 and 4 are judged by a flag and not by a count: a CSR of 0x86 yields 0xFFC0, and
        // 0x06 yields 0xFFFE.
        if (PeekByte(csrs[k], csr)) counts[k + 1] = (csr & kFlagBit7) ? 0xFFC0 : 0xFFFE;
    }
    return counts;
}

void TConfigZelk::SetDigitalInputEventSource(bool on) {
    if (IsLumo4()) {
        SendString(on ? "EVENT,E,192;" : "EVENT,R,192;");
        return;
    }
    Poke(g_regDICSR, on ? 8 : 0, 1);
    if (GetModelCode() == 7 && g_regDIOCTL != 0) Poke(g_regDIOCTL, on ? 3 : 0, 1);
}

void TConfigZelk::SetDigitalLatchSource(bool on) {
    if (IsLumo4()) {
        SendString(on ? "EVENT,L,3;" : "EVENT,L,0;");
        return;
    }
    Poke(g_regDILSRC, on ? 3 : 0, 1);
}

int32_t TConfigZelk::ReadDigitalInputs() {
    if (IsLumo4()) {
        int32_t bits = -1;
        if (!SendRdNums("DIG,I;", &bits, 1)) return -1;
        return bits;
    }
    uint32_t low = 0, high = 0;
    if (!PeekByte(g_regDILDAT, low) || !PeekByte(g_regDIDAT, high)) return -1;
    // The latched byte forms the low half: 0x12 latched and 0x34 direct give 0x3412. If either
    // read fails the result is -1, which no valid pair can produce.
    return static_cast<int32_t>(low + 256 * high);
}

void TConfigZelk::SetEventPolarity(uint32_t mask) {
    if (IsLumo4()) {
        char command[32];
        std::snprintf(command, sizeof command, "EVENT,P,%u;", mask);
        SendString(command);
        return;
    }
    Poke(g_regEVPOL, mask, 1);
}

// ---- Registers only ---------------------------------------------------------------------

void TConfigZelk::SetupCountersByte() {
    const int lowWidth = m_nType == 2 ? 1 : 2;
    // The writes go out in table order, which matters: a control word comes before its data, and
    // two writes to one data address supply low then high byte, so 2 and 0 load 2, and 255 twice
    // loads 0xFFFF. Each CSR follows its counter's values.
    const struct {
        uint32_t address, value;
        int width;
    } writes[] = {
        {g_regC0CTR, 54, 1},
        {g_regC0PRE, 2, 1},
        {g_regC0PRE, 0, 1},
        {g_regC0LOW, 0, lowWidth},
        {g_regC0CTR, 118, 1},
        {g_regC1PRE, 2, 1},
        {g_regC1PRE, 0, 1},
        {g_regC1LOW, 0, lowWidth},
        {g_regC0CSR, 15, lowWidth},
        {g_regC2P1C, 182, 1},
        {g_regC2PR1, 2, 1},
        {g_regC2PR1, 0, 1},
        {g_regC2P2C, 182, 1},
        {g_regC2PR2, 2, 1},
        {g_regC2PR2, 0, 1},
        {g_regC2CTC, 182, 1},
        {g_regC2CNT, 255, 1},
        {g_regC2CNT, 255, 1},
        {g_regC2CSR, m_nType == 2 ? 10u : 6u, 1},
        {g_regC3PRC, 54, 1},
        {g_regC3PRE, 4, 1},
        {g_regC3PRE, 0, 1},
        {g_regC3CTC, 54, 1},
        {g_regC3CNT, 255, 1},
        {g_regC3CNT, 255, 1},
        {g_regC3CSR, 6, 1},
        {g_regC4PRC, 118, 1},
        {g_regC4PRE, 4, 1},
        {g_regC4PRE, 0, 1},
        {g_regC4CTC, 118, 1},
        {g_regC4CNT, 255, 1},
        {g_regC4CNT, 255, 1},
        {g_regC4CSR, m_nType == 5 ? 30u : 6u, 1},
    };
    for (const auto& w : writes) Poke(w.address, w.value, w.width);
}

uint32_t TConfigZelk::ReadCounter(uint32_t address, uint32_t clearAddress) {
    uint32_t value = 0;
    // Below model code 4 the value is read in two bytes, low first: 0x34 then 0x12 gives 0x1234.
    // The high byte comes from the next address if a clear address is given, otherwise from the
    // same address again.
    if (GetModelCode() < 4) {
        const uint32_t low = Peek(address, 1);
        const uint32_t high = Peek(clearAddress ? address + 1 : address, 1);
        value = (low & 0xFF) | (high & 0xFF) << 8;
    } else {
        value = Peek(address, 2) & 0xFFFF;
    }
    // Clearing must follow the read, or the count would be lost.
    if (clearAddress) Poke(clearAddress, 0, 1);
    return value;
}

void TConfigZelk::SetDigitalOutput(uint32_t value, bool restore) {
    Poke(g_regDODAT, value, 1);
    // With restore, the outputs end at 255, so a value of 1 puts the other lines low only briefly.
    // For 255 itself the second write would change nothing.
    if (restore && value != 255) Poke(g_regDODAT, 255, 1);
}

void TConfigZelk::SetDODATLow() { Poke(g_regDODAT, 0, 1); }

void TConfigZelk::RampLumoZelk() {
    ZkRampZelk(m_hand, static_cast<int32_t>(g_regDODAT), 0, 0xFF, 1, 10);
    StopDebugLoop();
}

bool TConfigZelk::PeekByte(uint32_t address, uint32_t& value) { return PeekChecked(address, 1, 1, value); }

void TConfigZelk::WriteCounterPresets() {
    // The control word comes first, then two bytes to one data address, presetting each counter to
    // 0xFFFF.
    for (const CounterInput& c : g_counters) {
        Poke(c.control, c.controlWord, 1);
        Poke(c.data, 0xFF, 1);
        Poke(c.data, 0xFF, 1);
    }
}

void TConfigZelk::SetupClockFCounters() {
    WriteCounterPresets();
    // Enabling waits for a second loop so that no input is switched on before all five are preset.
    for (const CounterInput& c : g_counters) Poke(c.clockCsr, c.clockEnable, 1);
}

void TConfigZelk::SetupEventCounters() {
    WriteCounterPresets();
    for (const CounterInput& c : g_counters) Poke(c.eventCsr, c.eventEnable, 1);
}

void TConfigZelk::ClearCounters() {
    for (const CounterInput& c : g_counters) {
        Poke(c.clockCsr, 0, 1);
        Poke(c.eventCsr, 0, 1);
    }
}

uint32_t TConfigZelk::ReadInputCount(int input) {
    // at() throws for an input outside the table; a negative one becomes a huge index and throws
    // too.
    const uint32_t data = g_counters.at(static_cast<size_t>(input)).data;
    const uint32_t low = Peek(data, 1);
    const uint32_t high = Peek(data, 1);
    return (low & 0xFF) | (high & 0xFF) << 8;
}

void TConfigZelk::SetClockOutLevel(int level) { Poke(g_regC2CTC, level ? 176 : 180, 1); }

void TConfigZelk::PulseClockOut() {
    // Sends 256 pulses and leaves the output at the level 0 setting.
    for (int i = 0; i < 256; ++i) {
        SetClockOutLevel(1);
        SetClockOutLevel(0);
    }
}

void TConfigZelk::SetEventPolarityBit(int input, int level) {
    Grab();
    const uint32_t bit = 1u << input;
    // The whole register is rewritten: level 0 on input 2 gives 0xFB, and any bit cleared by an
    // earlier call is set again.
    Poke(g_regEVPOL, level ? 0xFF : (0xFF & ~bit), 1);
    Free();
}

// ---- The 4 MHz routine ------------------------------------------------------------------

void TConfigZelk::Load4MHzRoutine() {
    if (GetModelCode() != 0) return;
    Grab();
    // The earlier contents are saved only on the first load; a second save would capture the
    // routine itself and make restoring useless.
    if (!m_beforeRoutine.loaded) {
        bool read = true;
        uint32_t byte = 0;
        for (size_t i = 0; i < m_beforeRoutine.vector.size(); ++i) {
            // PeekByte stands before && so that it still runs after a failure; one failed byte
            // marks the whole copy as unusable.
            read = PeekByte(kVectorAddress + static_cast<uint32_t>(i), byte) && read;
            m_beforeRoutine.vector[i] = static_cast<uint8_t>(byte);
        }
        for (size_t i = 0; i < m_beforeRoutine.code.size(); ++i) {
            read = PeekByte(kRoutineAddress + static_cast<uint32_t>(i), byte) && read;
            m_beforeRoutine.code[i] = static_cast<uint8_t>(byte);
        }
        m_beforeRoutine.read = read;
        m_beforeRoutine.loaded = true;
    }
    // The two bytes, low first, form 0x2000. They are written out and not derived from
    // kRoutineAddress, so both must change together.
    Poke(kVectorAddress, 0x00, 1);
    Poke(kVectorAddress + 1, 0x20, 1);
    for (size_t i = 0; i < k4MHzRoutine.size(); ++i)
        Poke(kRoutineAddress + static_cast<uint32_t>(i), k4MHzRoutine[i], 1);
    Free();
}

// Call this after Load4MHzRoutine, which would write the table's own bytes back over the patch,
// and before Start4MHzRoutine.
void TConfigZelk::Patch4MHzRoutine(int input) {
    const CounterInput& c = g_counters.at(static_cast<size_t>(input));
    Poke(kEnableByte, c.clockEnable, 1);
    for (uint32_t at : kCsrLowBytes) Poke(at, c.clockCsr & 0xFF, 1);
}

void TConfigZelk::Start4MHzRoutine() { Poke(g_regADCSR, 80, 1); }

void TConfigZelk::Restore4MHzRoutine() {
    if (!m_beforeRoutine.loaded) return;
    // An incomplete copy is not written back, since it would put wrong bytes into memory; the
    // device is reset either way.
    if (m_beforeRoutine.read) {
        Grab();
        for (size_t i = 0; i < m_beforeRoutine.code.size(); ++i)
            Poke(kRoutineAddress + static_cast<uint32_t>(i), m_beforeRoutine.code[i], 1);
        for (size_t i = 0; i < m_beforeRoutine.vector.size(); ++i)
            Poke(kVectorAddress + static_cast<uint32_t>(i), m_beforeRoutine.vector[i], 1);
        Free();
    }
    Reset();
    // Clearing the record lets the next load save afresh and makes a repeated restore do nothing.
    m_beforeRoutine = {};
}

}  // namespace pulsix
