/*
 * Computes the output voltage of each simulated DAC and the 16-bit count that a conversion of an
 * ADC channel would return. Settings are only stored when they change; voltages and counts are
 * worked out afresh from them on request. A conversion follows the cable map from channel to DAC,
 * takes that DAC's voltage, then applies gain, errors, pots, noise and trims. Public methods that
 * touch changeable state take the one mutex, while potAt and the helpers ending in Locked expect
 * it to be held already, since std::mutex cannot be locked twice by one thread.
 */
#include "sim/bench/analog_bench.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zsim {

namespace {

// A trim word as a share of its authority: -1 at 0, 0 at 0x8000, almost 1 at 0xFFFF.
double trimShare(uint32_t value) { return (static_cast<double>(value) - 0x8000) / 0x8000; }

}  // namespace

// Runs without holding the mutex, because the setters it calls for ADC errors, noise, cables and
// pots lock it themselves. A bad entry throws, so no half-configured bench comes into being.
AnalogBench::AnalogBench(const AnalogHardware& hardware, const BenchDesc& desc)
    : m_hw(hardware),
      m_dacs(static_cast<size_t>(hardware.dacs)),
      m_channels(static_cast<size_t>(hardware.adcChannels)) {
    for (const DacErrorDesc& d : desc.dacs) {
        checkDac(d.dac);
        m_dacs[d.dac].gainError = d.gainError;
        m_dacs[d.dac].offsetError = d.offsetError;
        if (d.rangeVolts) {
            // With a switched range the jumper value would never be read, so a description that
            // sets one is refused rather than silently ignored.
            if (m_hw.switchedRange)
                throw std::invalid_argument("dac " + std::to_string(d.dac) +
                                            ": range is a jumper only on models that cannot switch it");
            m_dacs[d.dac].jumperRange = *d.rangeVolts;
        }
    }
    for (const AdcErrorDesc& a : desc.adcs) {
        if (a.channel) checkChannel(*a.channel);
        setAdcError(a.channel, a.gainError, a.offsetCounts);
    }
    setNoise(desc.noiseSd, desc.noiseSeed);
    for (const CableDesc& c : desc.cables) connect(c.dac, c.channel);
    m_shortingPlug = desc.shortingPlug;
    m_sampleHoldFitted = desc.sampleHoldFitted;
    for (const PotDesc& p : desc.pots) setPot(p.name, p.position);
}

// Reads only the constant hardware description, so callers run it before they lock. It must come
// before any indexing of m_dacs, which has no bounds check of its own.
void AnalogBench::checkDac(int dac) const {
    if (dac < 0 || dac >= m_hw.dacs)
        throw std::invalid_argument("dac " + std::to_string(dac) + ": the device has DACs 0 to " +
                                    std::to_string(m_hw.dacs - 1));
}

void AnalogBench::checkChannel(int channel) const {
    if (channel < 0 || channel >= m_hw.adcChannels)
        throw std::invalid_argument("channel " + std::to_string(channel) + ": the device has ADC channels 0 to " +
                                    std::to_string(m_hw.adcChannels - 1));
}

// potDac gives no value for an unknown name. A negative number passes without a DAC check; any
// other must be a DAC the hardware has.
void AnalogBench::checkPot(const std::string& name) const {
    std::optional<int> dac = potDac(name);
    if (!dac) throw std::invalid_argument("unknown pot \"" + name + "\"");
    if (*dac >= 0) checkDac(*dac);
}

bool AnalogBench::validChannel(int channel) const {
    return isReferenceChannel(channel) || (channel >= 0 && channel < m_hw.adcChannels);
}

// --- DACs ------------------------------------------------------------------------------------

void AnalogBench::setDacCode(int dac, int16_t code) {
    checkDac(dac);
    std::lock_guard lock(m_mutex);
    m_dacs[dac].code = code;
}

int16_t AnalogBench::dacCode(int dac) const {
    checkDac(dac);
    std::lock_guard lock(m_mutex);
    return m_dacs[dac].code;
}

// Any value but 10 selects 5 V. Without the switch nothing changes, so m_range, which also scales
// the ADC, stays at its initial 5.
void AnalogBench::selectRange(int volts) {
    std::lock_guard lock(m_mutex);
    if (m_hw.switchedRange) m_range = volts == 10 ? 10 : 5;
}

int AnalogBench::dacRange(int dac) const {
    checkDac(dac);
    std::lock_guard lock(m_mutex);
    return m_hw.switchedRange ? m_range : m_dacs[dac].jumperRange;
}

int AnalogBench::adcRange() const {
    std::lock_guard lock(m_mutex);
    return m_range;
}

void AnalogBench::setDacTrim(int dac, TrimKind kind, int rangeVolts, uint16_t value) {
    checkDac(dac);
    std::lock_guard lock(m_mutex);
    // Each range keeps its own pair of words, so switching range brings the other pair into play
    // without losing this one. Any rangeVolts but 10 lands in the 5 V slot.
    m_dacs[dac].trims[rangeSlot(rangeVolts)][kind == TrimKind::Gain ? 0 : 1] = value;
}

uint16_t AnalogBench::dacTrim(int dac, TrimKind kind, int rangeVolts) const {
    checkDac(dac);
    std::lock_guard lock(m_mutex);
    return m_dacs[dac].trims[rangeSlot(rangeVolts)][kind == TrimKind::Gain ? 0 : 1];
}

// A pot that has not been set counts as centred, 0. The lookup uses find so that reading adds no
// entry to the map.
double AnalogBench::potAt(const std::string& name) const {
    auto it = m_pots.find(name);
    return it == m_pots.end() ? 0 : it->second;
}

// V = FS * code / 32768 * (1 + gain error + gain trim) + offset error + offset trim, where the
// trims act in the range the output is in.
double AnalogBench::dacVoltsLocked(int dac) const {
    const Dac& d = m_dacs[dac];
    int range = m_hw.switchedRange ? m_range : d.jumperRange;
    const auto& trims = d.trims[rangeSlot(range)];
    double g = trimShare(trims[0]);
    // The square term has the same sign on both sides of neutral: with it, a share of 1 gives
    // 0.006 and a share of -1 gives -0.004, instead of 0.005 either way.
    double gainTrim = kDacGainAuthority * g + (m_hw.quadraticDacGain ? kDacGainAuthority * 0.2 * g * g : 0);
    double offsetTrim = kDacOffsetAuthority * trimShare(trims[1]);
    std::string pot = "dac" + std::to_string(dac);
    double gain = 1 + d.gainError;
    double offset = d.offsetError + kPotDacOffsetSpan * potAt(pot + "-offset");
    double volts = range * static_cast<double>(d.code) / 32768;
    // The gain pot's effect is zero at the pivot code and grows with distance from it. In the 5 V
    // range with the pot at 1, code 32767 moves by about 0.05 V for pivot 0 and about 0.1 V for
    // pivot -32768.
    offset += range * static_cast<double>(d.code - m_hw.dacGainPotPivot) / 32768 * kPotGainSpan * potAt(pot + "-gain");
    if (m_hw.endpointDacTrims) {
        double up = (static_cast<double>(d.code) + 32768) / 65535;  // 0 at the bottom, 1 at the top
        // Weighting by position keeps the trims apart: an offset word of 0xC000 adds 0.010 V at
        // code -32768 and nothing at 32767, while the gain trim does the reverse.
        return volts * gain + offset + offsetTrim * (1 - up) + range * gainTrim * up;
    }
    return volts * (gain + gainTrim) + offset + offsetTrim;
}

double AnalogBench::dacVolts(int dac) const {
    checkDac(dac);
    std::lock_guard lock(m_mutex);
    return dacVoltsLocked(dac);
}

// --- ADC -------------------------------------------------------------------------------------

void AnalogBench::setConverterTrim(int rangeVolts, uint16_t gain, uint16_t offset) {
    std::lock_guard lock(m_mutex);
    m_converterTrims[rangeSlot(rangeVolts)] = {gain, offset};
}

// The gain index is only a lookup key here, so trims for gains that are not currently selected can
// be loaded in advance; convert picks the entry matching the channel's present gain and range.
void AnalogBench::setChannelTrim(int channel, int gainIndex, int rangeVolts, uint32_t gain, int32_t offset) {
    checkChannel(channel);
    std::lock_guard lock(m_mutex);
    m_channels[channel].trims[{gainIndex, rangeSlot(rangeVolts)}] = {gain, offset};
}

bool AnalogBench::setGain(int channel, int code) {
    if (channel < 0 || channel >= m_hw.adcChannels) return false;
    auto it = std::find(m_hw.gainCodes.begin(), m_hw.gainCodes.end(), code);
    // Hardware without programmable gains accepts just unity, 100, and has nothing to store for
    // it.
    if (it == m_hw.gainCodes.end()) return m_hw.gainCodes.empty() && code == 100;
    std::lock_guard lock(m_mutex);
    m_channels[channel].gainIndex = static_cast<int>(it - m_hw.gainCodes.begin());
    return true;
}

bool AnalogBench::setGainIndex(int channel, int index) {
    if (channel < 0 || channel >= m_hw.adcChannels) return false;
    // The maximum with 1 lets index 0 through when no gains are fitted. Otherwise the index must
    // lie inside gainCodes, because gainLocked uses it without a check.
    if (index < 0 || index >= std::max<int>(1, static_cast<int>(m_hw.gainCodes.size()))) return false;
    std::lock_guard lock(m_mutex);
    m_channels[channel].gainIndex = index;
    return true;
}

int AnalogBench::gainIndex(int channel) const {
    checkChannel(channel);
    std::lock_guard lock(m_mutex);
    return m_channels[channel].gainIndex;
}

int AnalogBench::gainLocked(int channel) const {
    if (channel < 0 || m_hw.gainCodes.empty()) return 100;
    return m_hw.gainCodes[m_channels[channel].gainIndex];
}

int AnalogBench::gain(int channel) const {
    checkChannel(channel);
    std::lock_guard lock(m_mutex);
    return gainLocked(channel);
}

// The shorting plug grounds every input; otherwise a cable brings its DAC's output and an
// input without one floats.
double AnalogBench::inputLocked(int channel) const {
    if (isReferenceChannel(channel) || m_shortingPlug) return 0;
    auto it = m_cables.find(channel);
    return it == m_cables.end() ? kFloatingVolts : dacVoltsLocked(it->second);
}

double AnalogBench::inputVolts(int channel) const {
    // checkChannel is called here for its exception: a channel that fails validChannel is outside
    // the numbered range too, so it always throws.
    if (!validChannel(channel)) checkChannel(channel);
    std::lock_guard lock(m_mutex);
    return inputLocked(channel);
}

// counts = 32768 / FS * V * G / 100 * (1 + gain errors and trims) + offsets + noise, then the
// channel's own trim at its gain and range, clamped to 16 bits.
int16_t AnalogBench::convert(int channel, bool hold) {
    if (!validChannel(channel)) checkChannel(channel);
    std::lock_guard lock(m_mutex);
    // Hold returns the previous result, whichever channel it came from, and 0 if nothing has been
    // converted yet. It leaves before the noise draw, so the random sequence does not advance.
    if (hold && channel == m_hw.secondSampleHold && m_sampleHoldFitted) return m_lastConversion;
    const auto& conv = m_converterTrims[rangeSlot(m_range)];
    double gain = 1 + m_converterGain + kAdcGainAuthority * trimShare(conv[0]);
    double offset =
        m_converterOffset + kAdcOffsetAuthority * trimShare(conv[1]) + kPotAdcOffsetSpan * potAt("adc-offset");
    if (channel >= 0 && channel < m_hw.adcChannels) {
        gain += m_channels[channel].gainError;
        offset += m_channels[channel].offsetCounts;
    }
    // In the 5 V range, 1.25 V at gain 200 gives 32768 / 5 * 1.25 * 2 = 16384 counts. The value
    // may exceed 16 bits here; clamping waits until the trims have been applied.
    const double ideal = 32768.0 / m_range * inputLocked(channel) * gainLocked(channel) / 100;
    double counts = ideal * gain + offset + (ideal - m_hw.adcGainPotPivot) * kPotGainSpan * potAt("adc-gain");
    // At zero deviation no random number is drawn. Noise enters before the channel trim, so that
    // trim scales it along with the signal.
    if (m_noiseSd > 0) counts += m_noiseSd * m_normal(m_random);
    if (channel >= 0 && channel < m_hw.adcChannels) {
        const Channel& c = m_channels[channel];
        // Without an entry for this gain and range the counts pass unchanged. At 10 V, a gain word
        // of 0x8100 turns 16384 into 16512, and an offset word of 8 then adds 2 counts.
        if (auto t = c.trims.find({c.gainIndex, rangeSlot(m_range)}); t != c.trims.end())
            counts =
                counts * t->second.first / nominalChannelGain(m_range) + t->second.second / (m_range == 10 ? 4.0 : 2.0);
    }
    // Clamping comes before rounding so that the result fits the int16_t cast: 40000 becomes 32767
    // instead of wrapping.
    long n = std::lround(std::clamp(counts, -32768.0, 32767.0));
    // Clearing the low bits rounds downwards, also below zero: 32767 becomes 32752 and -1 becomes
    // -16.
    if (m_hw.adc12Bit) n &= ~0xFL;
    m_lastConversion = static_cast<int16_t>(n);
    return m_lastConversion;
}

// --- the test API ----------------------------------------------------------------------------

void AnalogBench::setDacError(int dac, double gainError, double offsetVolts) {
    checkDac(dac);
    std::lock_guard lock(m_mutex);
    m_dacs[dac].gainError = gainError;
    m_dacs[dac].offsetError = offsetVolts;
}

// Without a channel the errors belong to the converter, which all channels share. convert adds the
// two sets together, so setting one does not replace the other.
void AnalogBench::setAdcError(std::optional<int> channel, double gainError, double offsetCounts) {
    if (channel) checkChannel(*channel);
    std::lock_guard lock(m_mutex);
    if (channel) {
        m_channels[*channel].gainError = gainError;
        m_channels[*channel].offsetCounts = offsetCounts;
    } else {
        m_converterGain = gainError;
        m_converterOffset = offsetCounts;
    }
}

void AnalogBench::setNoise(double sdCounts, uint64_t seed) {
    std::lock_guard lock(m_mutex);
    m_noiseSd = sdCounts;
    m_random.seed(seed);
    // The distribution may hold back a value made from the old seed. Dropping it makes the same
    // seed give the same noise every time.
    m_normal.reset();
}

void AnalogBench::connect(int dac, int channel) {
    checkDac(dac);
    checkChannel(channel);
    std::lock_guard lock(m_mutex);
    // The map is keyed by channel, so a new cable replaces the one already there, while one DAC
    // may feed several channels.
    m_cables[channel] = dac;
}

// Needs no channel check, as erasing a channel without a cable does nothing.
void AnalogBench::disconnect(int channel) {
    std::lock_guard lock(m_mutex);
    m_cables.erase(channel);
}

void AnalogBench::disconnectAll() {
    std::lock_guard lock(m_mutex);
    m_cables.clear();
}

std::optional<int> AnalogBench::cableOn(int channel) const {
    std::lock_guard lock(m_mutex);
    auto it = m_cables.find(channel);
    return it == m_cables.end() ? std::nullopt : std::optional<int>(it->second);
}

// Leaves the cable map alone: cableOn still reports the cables while the plug is in, and their
// voltages return once it is out.
void AnalogBench::setShortingPlug(bool in) {
    std::lock_guard lock(m_mutex);
    m_shortingPlug = in;
}

void AnalogBench::setVoltmeterProbe(int dac) {
    checkDac(dac);
    std::lock_guard lock(m_mutex);
    m_probeDac = dac;
}

int AnalogBench::voltmeterProbe() const {
    std::lock_guard lock(m_mutex);
    return m_probeDac;
}

void AnalogBench::setSampleHoldFitted(bool fitted) {
    std::lock_guard lock(m_mutex);
    m_sampleHoldFitted = fitted;
}

void AnalogBench::setPot(const std::string& name, double position) {
    checkPot(name);
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well.
    if (!(position >= -1 && position <= 1)) throw std::invalid_argument("pot " + name + ": position must be -1 to 1");
    std::lock_guard lock(m_mutex);
    m_pots[name] = position;
}

void AnalogBench::turnPot(const std::string& name, double delta) {
    checkPot(name);
    std::lock_guard lock(m_mutex);
    // Unlike setPot, this limits the result instead of throwing: 0.8 turned by 0.5 stops at 1.
    m_pots[name] = std::clamp(potAt(name) + delta, -1.0, 1.0);
}

double AnalogBench::pot(const std::string& name) const {
    checkPot(name);
    std::lock_guard lock(m_mutex);
    return potAt(name);
}

}  // namespace zsim
