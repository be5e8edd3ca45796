#include <algorithm>
#include <cstdlib>

#include "platform/clock/clock.h"
#include "sim/device/analog.h"

namespace zsim {

namespace {

// The words of a field whose numbers are separated by blanks ("0 1 0 1").
std::vector<std::string> blankSeparatedWords(const std::string& field) {
    std::vector<std::string> words;
    for (size_t start = 0; start < field.size();) {
        size_t end = std::min(field.find(' ', start), field.size());
        if (end > start) words.push_back(field.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

constexpr uint8_t kAdcDone = 0x80;
// Clock 2 as the plug-in tests start it converts at 120 kHz: 1200 conversions in a 10 ms window.
constexpr uint64_t kClock2Hz = 120'000;

uint64_t nowMicros() { return zclock::Clock::instance().nowMicros(); }

}  // namespace

Analog::Analog(const Profile& profile, const FaultLines& faults, Interpreter& io, RegisterFile& registers,
               PulseHardware& pulse, AnalogBench& bench)
    : CommandSet(io), m_profile(profile), m_faults(faults), m_bus(registers), m_pulse(pulse), m_bench(bench) {
    uint32_t d1low = profile.registerAddress("D1LOW");
    m_trig = {profile.registerAddress("ADCSR"), d1low ? d1low + 1 : 0,
              profile.registerAddress("DODAT"), profile.registerAddress("C2CSR"),
              profile.registerAddress("D0LOW"), profile.registerAddress("AFEAT")};
    io.define("DAC", [this](const Command& c) { cmdDac(c); });
    io.define("DIG", [this](const Command& c) { cmdDig(c); });
    io.define("ADC", [this](const Command& c) { cmdAdc(c); });
    io.defineBehaviour("ADCMEM", [this](const Command& c) { cmdAdcmem(c); });
}

bool Analog::wired(const char* source) const {
    return m_pulse.cabledToConvert(source) ||
           std::any_of(m_faults.all().begin(), m_faults.all().end(),
                       [&](const Fault& f) { return f.kind == FaultKind::ExtConvertWired && f.text == source; });
}

// Conversions clock 2 has started since `from` (when it is wired to the convert input).
uint64_t Analog::clockConversions(uint64_t from, uint64_t now) const {
    if (!m_clock2Since || !wired("clock2")) return 0;
    uint64_t start = std::max(from, *m_clock2Since);
    return now > start ? (now - start) * kClock2Hz / 1'000'000 : 0;
}

bool Analog::adcDone(uint64_t now) const {
    return m_adcDone || (m_adcArmed && clockConversions(m_adcArmedAt, now) > 0);
}

uint32_t Analog::adcmemCount(uint64_t now) const {
    uint64_t n = m_adcmemCount + (m_adcmemArmed ? clockConversions(m_adcmemSince, now) : 0);
    return static_cast<uint32_t>(std::min<uint64_t>(n, m_adcmemLimit));
}

// One external trigger edge from a source; only a wired source reaches the ADC.
void Analog::trigger(const char* source) {
    if (!wired(source)) return;
    if (m_adcArmed) m_adcDone = true;
    if (m_adcmemArmed && m_adcmemCount < m_adcmemLimit) ++m_adcmemCount;
}

void Analog::stopClock2(uint64_t now) {
    m_adcDone = adcDone(now);
    m_adcmemCount = adcmemCount(now);
    m_adcmemSince = now;
    m_clock2Since.reset();
}

// ADCSR: bit 7 is the conversion-done flag, whatever was written there.
uint8_t Analog::read(uint32_t address, uint8_t stored) const {
    if (address != 0 && address == m_trig.adcsr)
        return static_cast<uint8_t>((stored & ~kAdcDone) | (adcDone(nowMicros()) ? kAdcDone : 0));
    return stored;
}

// The DAC registers from D0LOW: a DAC takes its code when the high byte of its register is
// written (two one-byte registers a DAC apart on the standard model and the Zelkplus, a word
// every 8 bytes on the BravaZelk mk II, every 4 elsewhere). A write to ADCSR with bit 0 converts
// the channel in ADCHN at once, bit 1 in hold mode; the count goes to ADLOW (on the byte-wide
// models its high byte to ADDAT) and the done flag is set. The sampling sequencer's registers
// that a register conversion resets first (HSCSR, SIPTRA and SIPTRB, SICTR) and DACSR keep what
// is written: no sequencer runs behind them. The BravaZelk mk II's range is its AFEAT byte
// (3: 10 V, 0: 5 V), which its driver writes where the later models take GAIN,V.
void Analog::analogRegisterWritten(uint32_t address, uint8_t byte) {
    Model model = m_profile.model;
    if (address != 0 && address == m_trig.afeat) m_bench.selectRange(byte == 3 ? 10 : 5);
    bool byteWide = model == Model::Std || model == Model::Plus;
    uint32_t d0 = m_trig.d0low;
    if (d0 && address >= d0) {
        uint32_t stride = byteWide ? 2 : model == Model::Brava2 ? 8 : 4;
        uint32_t dac = (address - d0) / stride;
        if (dac < static_cast<uint32_t>(m_profile.dacChannels) && (address - d0) % stride == 1) {
            uint32_t low = d0 + dac * stride;
            m_bench.setDacCode(static_cast<int>(dac), static_cast<int16_t>(m_bus[low] | m_bus[low + 1] << 8));
        }
    }
    if (address != m_trig.adcsr || !(byte & 1)) return;
    const RegisterMeaning* chn = m_profile.registerNamed("ADCHN");
    if (!chn) return;
    // A byte-wide channel register reaches the internal channels (134: the analogue ground); a
    // word holds a signed channel number.
    int channel = chn->width == 1 ? m_bus[chn->address]
                                  : static_cast<int16_t>(m_bus[chn->address] | m_bus[chn->address + 1] << 8);
    int16_t counts = m_bench.validChannel(channel) ? m_bench.convert(channel, (byte & 2) != 0) : 0;
    auto bits = static_cast<uint16_t>(counts);
    // The LumoZelk-4 has no result register: its conversions are read by command.
    if (uint32_t adlow = m_profile.registerAddress("ADLOW")) {
        m_bus[adlow] = static_cast<uint8_t>(bits);
        m_bus[byteWide ? m_profile.registerAddress("ADDAT") : adlow + 1] = static_cast<uint8_t>(bits >> 8);
    }
    m_adcDone = true;
}

void Analog::written(uint32_t address, uint8_t byte) {
    if (address == m_trig.adcsr) {
        // Any write clears the done flag; the external-convert enable is bit 3 on the byte-wide
        // models (below model 4) and bit 2 on the later ones.
        int model = static_cast<int>(m_profile.model);
        m_adcArmed = (byte & (model < 4 ? 0x08 : 0x04)) != 0;
        m_adcArmedAt = nowMicros();
        m_adcDone = false;
    } else if (address == m_trig.bri) {
        trigger("bri");  // every write to the BRI byte is one pulse
    } else if (address == m_trig.dodat) {
        bool rising = (byte & ~m_digitalOut) != 0;
        m_digitalOut = byte;
        if (rising) trigger("digital-out");
    } else if (address == m_trig.c2csr) {
        if (byte == 0) {
            if (m_clock2Since) stopClock2(nowMicros());
        } else if (!m_clock2Since) {
            m_clock2Since = nowMicros();
        }
    }
    analogRegisterWritten(address, byte);  // after the done flag was cleared
}

bool hasProgrammableGains(const Profile& profile) {
    return profile.model == Model::Brava1 || profile.model == Model::Brava2 || profile.model == Model::Brava3;
}

AnalogHardware analogHardware(const Profile& profile) {
    Model m = profile.model;
    AnalogHardware hw;
    hw.dacs = profile.dacChannels;
    hw.adcChannels = profile.adcChannels;
    // From the LumoZelk mk II on the range is switched by command; before, a jumper holds it.
    hw.switchedRange = static_cast<int>(m) >= static_cast<int>(Model::Brava2);
    hw.adc12Bit = m == Model::Std || m == Model::Plus;  // analogue board row 4
    hw.quadraticDacGain = m == Model::Lumo4 || (m == Model::Brava3 && profile.subType == 1);
    hw.endpointDacTrims = m == Model::Lumo3;
    // The models whose DAC pots are set at -32768 first, then near the top.
    if (m == Model::Std || m == Model::Plus || m == Model::Lumo1 || m == Model::Brava1) hw.dacGainPotPivot = -32768;
    // Their analogue board (row 4) has the ADC-84, whose offset is set at the bottom first.
    if (m == Model::Std || m == Model::Plus) hw.adcGainPotPivot = -32768;
    if (hasProgrammableGains(profile)) hw.gainCodes = {100, 200, 500, 1000};
    if (m == Model::Lumo1) hw.secondSampleHold = 3;
    if (m == Model::Std || m == Model::Plus) hw.secondSampleHold = 7;
    return hw;
}

StoredTrimLayout storedTrimLayout(const Profile& profile) {
    switch (profile.model) {
    case Model::Lumo3: return StoredTrimLayout::PairsOfTwoDacs;
    case Model::Brava3: return StoredTrimLayout::EightDacs;
    case Model::Lumo4: return StoredTrimLayout::FourDacsAndConverter;
    default: return StoredTrimLayout::None;
    }
}

// DAC,n,value: sets DAC n to a signed 16-bit code.
// DAC,n,value, or DAC,n1 n2 ...,v1 v2 ...: each listed DAC takes the value at its place in the
// second list. Nothing is set unless every pair is good.
void Analog::cmdDac(const Command& c) {
    std::vector<std::string> dacs = blankSeparatedWords(c.params.empty() ? std::string() : c.params[0]);
    std::vector<std::string> values = blankSeparatedWords(c.params.size() < 2 ? std::string() : c.params[1]);
    if (dacs.size() != values.size()) return setError(err::kBadParameter, dacs.empty() ? 1 : 2);
    std::vector<std::pair<int, int16_t>> codes;
    for (size_t i = 0; i < dacs.size() || i == 0; ++i) {
        Command pair{c.name,
                     {i < dacs.size() ? dacs[i] : std::string(), i < values.size() ? values[i] : std::string()}};
        int64_t dac, value;
        if (!numberParam(pair, 0, 0, m_profile.dacChannels - 1, dac) || !numberParam(pair, 1, -32768, 32767, value))
            return;
        codes.emplace_back(static_cast<int>(dac), static_cast<int16_t>(value));
    }
    for (auto [dac, value] : codes) m_bench.setDacCode(dac, value);
}

// ADC,c,...: one line with a conversion of each channel; the channels may be separated by
// commas or blanks ("ADC, 0 1 2;").
void Analog::cmdAdc(const Command& c) {
    std::vector<int> channels;
    size_t position = 0;
    for (const std::string& field : c.params) {
        ++position;
        size_t start = 0;
        do {
            size_t end = std::min(field.find(' ', start), field.size());
            std::string word = field.substr(start, end - start);
            start = end + 1;
            if (word.empty()) continue;
            char* stop = nullptr;
            long channel = std::strtol(word.c_str(), &stop, 10);
            if (*stop || channel < INT16_MIN || channel > INT16_MAX || !m_bench.validChannel(static_cast<int>(channel)))
                return setError(err::kBadParameter, static_cast<int>(position));
            channels.push_back(static_cast<int>(channel));
        } while (start < field.size());
    }
    if (channels.empty()) return setError(err::kBadParameter, 1);
    std::string line;
    for (int channel : channels) line += (line.empty() ? "" : " ") + std::to_string(m_bench.convert(channel));
    reply(c.name, line);
}

// DGAIN,T,index,value: one DAC trim word. The LumoZelk-3 numbers gain trims 0 and 1 and offset
// trims 2 and 3 for DACs 0 and 1 in the range selected; the later models add 32 for an offset
// trim and 64 for the 10 V range to the DAC number.
void Analog::dacTrim(const Command& c) {
    StoredTrimLayout layout = storedTrimLayout(m_profile);
    if (layout == StoredTrimLayout::None) return setError(err::kUnknownCommand, 0);
    int64_t index, value;
    if (!paramIs(c, 0, "T")) return setError(err::kBadParameter, 1);
    if (!numberParam(c, 1, 0, 127, index) || !numberParam(c, 2, 0, 0xFFFF, value)) return;
    int dac, range;
    TrimKind kind;
    if (layout == StoredTrimLayout::PairsOfTwoDacs) {
        if (index > 3) return setError(err::kBadParameter, 2);
        dac = static_cast<int>(index % 2);
        kind = index < 2 ? TrimKind::Gain : TrimKind::Offset;
        range = m_bench.dacRange(dac);
    } else {
        dac = static_cast<int>(index % 32);
        kind = index & 32 ? TrimKind::Offset : TrimKind::Gain;
        range = index & 64 ? 10 : 5;
    }
    if (dac >= m_profile.dacChannels) return setError(err::kBadParameter, 2);
    m_bench.setDacTrim(dac, kind, range, static_cast<uint16_t>(value));
}

// GAIN,V,n selects the range (3: 10 V, 0: 5 V); GAIN,N/L give a channel's programmable gains
// (count / the codes in hundredths, ascending); GAIN,S/G set and give one by code, GAIN,W/R by
// its index in the list.
void Analog::gain(const Command& c) {
    int64_t channel, value;
    const std::vector<int>& codes = m_bench.hardware().gainCodes;
    int last = m_profile.adcChannels - 1;
    if (paramIs(c, 0, "V")) {
        if (!numberParam(c, 1, 0, 3, value)) return;
        return m_bench.selectRange(value == 3 ? 10 : 5);
    }
    if (paramIs(c, 0, "N")) {
        if (!numberParam(c, 1, 0, last, channel)) return;
        return reply(c.name, std::to_string(codes.size()));
    }
    if (paramIs(c, 0, "L")) {
        if (!numberParam(c, 1, 0, last, channel)) return;
        std::string line;
        for (int code : codes) line += (line.empty() ? "" : " ") + std::to_string(code);
        return reply(c.name, line);
    }
    bool byCode = paramIs(c, 0, "S");
    if (byCode || paramIs(c, 0, "W")) {
        if (!numberParam(c, 1, 0, last, channel) || !numberParam(c, 2, 0, 100000, value)) return;
        int ch = static_cast<int>(channel), v = static_cast<int>(value);
        if (!(byCode ? m_bench.setGain(ch, v) : m_bench.setGainIndex(ch, v))) setError(err::kBadParameter, 3);
        return;
    }
    bool code = paramIs(c, 0, "G");
    if (code || paramIs(c, 0, "R")) {
        if (!numberParam(c, 1, 0, last, channel)) return;
        int ch = static_cast<int>(channel);
        return reply(c.name, std::to_string(code ? m_bench.gain(ch) : m_bench.gainIndex(ch)));
    }
    setError(err::kBadParameter, 1);
}

// INFO,T,gain,offset: the converter's trim registers (0 to 255, the high byte of each word) for
// the range selected. INFO,A,gain,offset,channel,range: a channel's trim at its gain index.
void Analog::infoTrim(const Command& c) {
    int64_t gain, offset, channel, range;
    if (paramIs(c, 0, "T")) {
        if (m_profile.model != Model::Lumo1 && m_profile.model != Model::Lumo4) return setError(err::kBadParameter, 1);
        if (!numberParam(c, 1, 0, 255, gain) || !numberParam(c, 2, 0, 255, offset)) return;
        return m_bench.setConverterTrim(m_bench.adcRange(), static_cast<uint16_t>(gain << 8),
                                        static_cast<uint16_t>(offset << 8));
    }
    if (m_profile.model != Model::Brava3 || m_profile.subType != 1) return setError(err::kBadParameter, 1);
    if (!numberParam(c, 1, 0, 0x3FFFF, gain) || !numberParam(c, 2, -8192, 8191, offset) ||
        !numberParam(c, 3, 0, m_profile.adcChannels - 1, channel) || !numberParam(c, 4, 0, 1, range))
        return;
    int ch = static_cast<int>(channel);
    m_bench.setChannelTrim(ch, m_bench.gainIndex(ch), range ? 10 : 5, static_cast<uint32_t>(gain),
                           static_cast<int32_t>(offset));
}

// DIG,O,value,mask: the masked output bits take the value's bits (a non-zero value sets them all).
// DIG,I: the digital inputs and latches, DILDAT + 256 x DIDAT.
void Analog::cmdDig(const Command& c) {
    int64_t value, mask;
    if (paramIs(c, 0, "I")) return reply(c.name, std::to_string(m_pulse.digitalInputs()));
    if (!paramIs(c, 0, "O")) return setError(err::kBadParameter, 1);
    if (!numberParam(c, 1, 0, 255, value) || !numberParam(c, 2, 0, 255, mask)) return;
    uint8_t bits = value ? static_cast<uint8_t>(mask) : 0;
    uint8_t next = static_cast<uint8_t>((m_digitalOut & ~mask) | bits);
    bool rising = (next & ~m_digitalOut) != 0;
    m_digitalOut = next;
    m_pulse.digitalOut(next);
    if (rising) trigger("digital-out");
}

// TIMER2,C,a,b,c,d starts clock 2 as a trigger source; TIMER2,S stops it.
void Analog::timer2(const Command& c) {
    uint64_t now = nowMicros();
    if (paramIs(c, 0, "S")) {
        if (m_clock2Since) stopClock2(now);
        m_pulse.stopClockOutput();
        m_pulse.timer2().running = false;
        return;
    }
    if (!paramIs(c, 0, "C")) return setError(err::kBadParameter, 1);
    for (size_t i = 1; i <= 4; ++i) {
        int64_t divider;
        if (!numberParam(c, i, 1, 65535, divider)) return;
    }
    if (!m_clock2Since) m_clock2Since = now;
    m_pulse.startClockOutput();
}

// ADCMEM,I,channels,first,count,a,b,X arms sampling on the external-convert input; ADCMEM,P
// tells how many conversions came; ADCMEM,K stops. The bare name (the load's presence check)
// does nothing.
void Analog::cmdAdcmem(const Command& c) {
    uint64_t now = nowMicros();
    if (c.params.empty()) return;
    if (paramIs(c, 0, "I")) {
        int64_t channels, first, count;
        if (!numberParam(c, 1, 1, 16, channels) || !numberParam(c, 2, 0, 15, first) ||
            !numberParam(c, 3, 1, 0x3FFFFF, count))
            return;
        if (!paramIs(c, 6, "X")) return setError(err::kBadParameter, 7);
        m_adcmemArmed = true;
        m_adcmemCount = 0;
        m_adcmemLimit = static_cast<uint32_t>(count);
        m_adcmemSince = now;
        return;
    }
    if (paramIs(c, 0, "P")) return reply(c.name, std::to_string(adcmemCount(now)));
    if (paramIs(c, 0, "K")) {
        m_adcmemCount = adcmemCount(now);
        m_adcmemArmed = false;
        return;
    }
    setError(err::kBadParameter, 1);
}

// CONFIG,L- puts every indicator LED out; CONFIG,L+,n lights ADC channel n's LED, or DAC
// (-1 - n)'s for a negative n.
void Analog::configLeds(const Command& c) {
    if (paramIs(c, 0, "L-")) return;
    int64_t led;
    numberParam(c, 1, -m_profile.dacChannels, m_profile.adcChannels - 1, led);
}

}  // namespace zsim
