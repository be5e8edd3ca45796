// The analogue and trigger side of the device that the external-convert checks exercise: the
// ADC's conversion-done bit, the BRI output, the digital outputs, clock 2, the ADCMEM sampling
// behaviour and the LED and DAC commands. Which trigger source reaches the ADC's
// external-convert input is bench wiring: the "ext-convert-wired" lines.
#include <algorithm>

#include "platform/sim/clock/clock.h"
#include "platform/sim/device/device.h"

namespace zsim {

namespace {

constexpr uint8_t kAdcDone = 0x80;
// Clock 2 as the Parts start it converts at 120 kHz: 1200 conversions in a 10 ms window.
constexpr uint64_t kClock2Hz = 120'000;

uint64_t nowMicros() { return Clock::instance().nowMicros(); }

}  // namespace

bool Device::wired(const char* source) const {
    return m_pulse->cabledToConvert(source) ||
           std::any_of(m_faults.begin(), m_faults.end(),
                       [&](const Fault& f) { return f.kind == FaultKind::ExtConvertWired && f.text == source; });
}

// Conversions clock 2 has started since `from` (when it is wired to the convert input).
uint64_t Device::clockConversions(uint64_t from, uint64_t now) const {
    if (!m_clock2Since || !wired("clock2")) return 0;
    uint64_t start = std::max(from, *m_clock2Since);
    return now > start ? (now - start) * kClock2Hz / 1'000'000 : 0;
}

bool Device::adcDone(uint64_t now) const {
    return m_adcDone || (m_adcArmed && clockConversions(m_adcArmedAt, now) > 0);
}

uint32_t Device::adcmemCount(uint64_t now) const {
    uint64_t n = m_adcmemCount + (m_adcmemArmed ? clockConversions(m_adcmemSince, now) : 0);
    return static_cast<uint32_t>(std::min<uint64_t>(n, m_adcmemLimit));
}

// One external trigger edge from a source; only a wired source reaches the ADC.
void Device::trigger(const char* source) {
    if (!wired(source)) return;
    if (m_adcArmed) m_adcDone = true;
    if (m_adcmemArmed && m_adcmemCount < m_adcmemLimit) ++m_adcmemCount;
}

void Device::stopClock2(uint64_t now) {
    m_adcDone = adcDone(now);
    m_adcmemCount = adcmemCount(now);
    m_adcmemSince = now;
    m_clock2Since.reset();
}

// ADCSR: bit 7 is the conversion-done flag, whatever was written there.
uint8_t Device::registerRead(uint32_t address, uint8_t stored) const {
    if (auto owned = m_pulse->read(address, stored)) stored = *owned;
    if (address != 0 && address == m_trig.adcsr)
        return static_cast<uint8_t>((stored & ~kAdcDone) | (adcDone(nowMicros()) ? kAdcDone : 0));
    return stored;
}

void Device::registerWritten(uint32_t address, uint8_t byte) {
    if (address == 0) return;
    auto memoryByte = [this](uint32_t a) { return static_cast<uint8_t>(busRead(a, 1)); };
    if (auto after = m_pulse->written(address, byte, memoryByte)) m_bus[address] = *after;
    uint64_t now = nowMicros();
    if (address == m_trig.adcsr) {
        // Any write clears the done flag; the external-convert enable is bit 3 on the byte-wide
        // models (below model 4) and bit 2 on the later ones.
        int model = static_cast<int>(m_profile.model);
        m_adcArmed = (byte & (model < 4 ? 0x08 : 0x04)) != 0;
        m_adcArmedAt = now;
        m_adcDone = false;
    } else if (address == m_trig.bri) {
        trigger("bri");  // every write to the BRI byte is one pulse
    } else if (address == m_trig.dodat) {
        bool rising = (byte & ~m_digitalOut) != 0;
        m_digitalOut = byte;
        if (rising) trigger("digital-out");
    } else if (address == m_trig.c2csr) {
        if (byte == 0) {
            if (m_clock2Since) stopClock2(now);
        } else if (!m_clock2Since) {
            m_clock2Since = now;
        }
    }
}

// DAC,n,value: sets DAC n to a signed 16-bit code.
void Device::cmdDac(const Command& c) {
    int64_t dac, value;
    if (!numberParam(c, 0, 0, m_profile.dacChannels - 1, dac) || !numberParam(c, 1, -32768, 32767, value)) return;
}

// DIG,O,value,mask: the masked output bits take the value's bits (a non-zero value sets them all).
// DIG,I: the digital inputs and latches, DILDAT + 256 x DIDAT.
void Device::cmdDig(const Command& c) {
    int64_t value, mask;
    if (paramIs(c, 0, "I")) return reply(c.name, std::to_string(m_pulse->digitalInputs()));
    if (!paramIs(c, 0, "O")) return setError(err::kBadParameter, 1);
    if (!numberParam(c, 1, 0, 255, value) || !numberParam(c, 2, 0, 255, mask)) return;
    uint8_t bits = value ? static_cast<uint8_t>(mask) : 0;
    uint8_t next = static_cast<uint8_t>((m_digitalOut & ~mask) | bits);
    bool rising = (next & ~m_digitalOut) != 0;
    m_digitalOut = next;
    m_pulse->digitalOut(next);
    if (rising) trigger("digital-out");
}

// TIMER2,C,a,b,c,d starts clock 2 as a trigger source; TIMER2,S stops it.
void Device::cmdTimer2(const Command& c) {
    uint64_t now = nowMicros();
    if (paramIs(c, 0, "S")) {
        if (m_clock2Since) stopClock2(now);
        m_pulse->stopClockOutput();
        m_pulse->timer2().running = false;
        return;
    }
    if (paramIs(c, 0, "F") || paramIs(c, 0, "R")) return timer2Counting(c);
    if (!paramIs(c, 0, "C")) return setError(err::kBadParameter, 1);
    for (size_t i = 1; i <= 4; ++i) {
        int64_t divider;
        if (!numberParam(c, i, 1, 65535, divider)) return;
    }
    if (!m_clock2Since) m_clock2Since = now;
    m_pulse->startClockOutput();
}

// ADCMEM,I,channels,first,count,a,b,X arms sampling on the external-convert input; ADCMEM,P
// tells how many conversions came; ADCMEM,K stops. The bare name (the load's presence check)
// does nothing.
void Device::cmdAdcmem(const Command& c) {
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
void Device::configLeds(const Command& c) {
    if (paramIs(c, 0, "L-")) return;
    int64_t led;
    numberParam(c, 1, -m_profile.dacChannels, m_profile.adcChannels - 1, led);
}

}  // namespace zsim
