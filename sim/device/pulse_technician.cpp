/*
 * Each wiring method copies the device's current fixture without its cables, changes what the
 * check needs and hands the whole fixture back to the device, so one check's wiring replaces that
 * of the check before. addCable works on the fixture with its cables in place, so it has to come
 * after the wiring it is meant to change.
 */
#include "sim/device/pulse_technician.h"

#include <array>

namespace zsim {

namespace {
// Both tables are indexed by the check's input index, not by event number: input 0 is Event 1, and
// its polarity switch is switchClosed[2].
constexpr std::array<int, 5> kShownEvent = {1, 0, 2, 3, 4};
constexpr std::array<int, 5> kPolaritySwitch = {2, 3, 6, 5, 4};
std::string numbered(const char* stem, int n) { return stem + std::to_string(n); }
}  // namespace

// Only the wires are dropped, so switch positions left by an earlier check stay until something
// sets them again.
PulseFixture PulseTechnician::bare() const {
    PulseFixture f = m_device.pulseFixture();
    f.wires.clear();
    return f;
}

void PulseTechnician::set(PulseFixture fixture, std::initializer_list<PulseWire> wires) {
    fixture.wires.insert(fixture.wires.end(), wires.begin(), wires.end());
    m_device.setPulseFixture(fixture);
}

void PulseTechnician::unplugAll() { set(bare(), {}); }

void PulseTechnician::wireClockTest(int input) {
    if (standardPulseFamily(model())) {
        if (input == 2) return set(bare(), {{"bri", "clock-f2"}});
        return set(bare(), {{"bri", "clock-f2"}, {"clock-out", numbered("clock-f", input)}});
    }
    std::string out = numbered("do", input);
    if (model() >= 4) return set(bare(), {{out, "box-clkf"}, {out, "box-adc"}});
    set(bare(), {{out, "box-clkf"}});
}

void PulseTechnician::wireStandardEventTest(int input, bool low) {
    PulseFixture f = bare();
    if (f.polaritySwitches) f.switchClosed[kPolaritySwitch[input]] = low;
    set(f, {{"clock-out", numbered("event", kShownEvent[input])}});
}

void PulseTechnician::wireEventBoxTest(int event, int source) {
    std::string to = source == 0     ? numbered("front-event", event)
                     : source == 255 ? "trigger"
                                     : numbered("box-evt", event);
    set(bare(), {{"do0", to}});
}

void PulseTechnician::wire4MhzTest(int input) {
    PulseFixture f = bare();
    f.fourMhzClock = true;
    set(f, {{"ph2", numbered("clock-f", input)}});
}

void PulseTechnician::wireExtConvertTest(int check) {
    if (standardPulseFamily(model())) {
        if (check == 0) return set(bare(), {{"bri", "ext-conv"}});
        return set(bare(), {});
    }
    set(bare(), {{check == 0 ? "do0" : "clock-output", "box-adc"}});
}

void PulseTechnician::addCable(const std::string& from, const std::string& to, uint32_t loseEvery,
                               uint32_t extraEvery) {
    PulseFixture f = m_device.pulseFixture();
    // A cable between the same two ends is taken out first, so a spoiled cable replaces the good
    // one and does not deliver pulses beside it.
    std::erase_if(f.wires, [&](const PulseWire& w) { return w.from == from && w.to == to; });
    f.wires.push_back({from, to, loseEvery, extraEvery});
    m_device.setPulseFixture(f);
}

}  // namespace zsim
