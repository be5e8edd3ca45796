/*
 * Checks and applies the lines of a device's bench fixture, and lists which pulse sources and
 * inputs each model family has. applyPulseFixtureLine takes one line at a time, refuses attributes
 * its element does not have, then changes the fixture that the caller passes in. Order matters:
 * wire and switch lines read options that an earlier pulse-fixture line has set on that fixture.
 * Bad input ends in std::invalid_argument with a text that names the offending value or attribute.
 */
#include "machine/pulse_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "machine/faults.h"

namespace zsim {

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Runs before any value is read, so a misspelt optional attribute is reported instead of silently
// counting as absent.
void checkKnown(const PulseFixtureLine& line, const std::vector<std::string>& known) {
    for (const auto& [name, value] : line.attributes)
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw std::invalid_argument("unknown attribute " + name + " (allowed: " + joined(known) + ")");
}

// The attribute must be present, since at() throws std::out_of_range otherwise; callers test
// count() first.
bool yesNo(const PulseFixtureLine& line, const std::string& name) {
    const std::string& v = line.attributes.at(name);
    if (v == "yes") return true;
    if (v == "no") return false;
    throw std::invalid_argument(name + " is \"" + v + "\", must be yes or no");
}

// An absent attribute gives 0, which means never. A written "0" is refused, so the only way to say
// never is to leave the attribute out.
uint32_t count(const PulseFixtureLine& line, const std::string& name) {
    auto it = line.attributes.find(name);
    if (it == line.attributes.end()) return 0;
    std::optional<uint32_t> v = attributeNumber(it->second);
    if (!v || *v < 1 || *v > 1000000)
        throw std::invalid_argument("attribute " + name + " is \"" + it->second + "\", must be 1 to 1000000");
    return *v;
}

// The reference points into the line's own map, so it must not outlive the line.
const std::string& required(const PulseFixtureLine& line, const std::string& name) {
    auto it = line.attributes.find(name);
    if (it == line.attributes.end()) throw std::invalid_argument("missing attribute " + name);
    return it->second;
}

// Numbers start at 0: numbered("do", 8) gives do0 to do7.
std::vector<std::string> numbered(const std::string& stem, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
    return out;
}

// modelCode only picks the wording of the message; the caller has already chosen the list that
// fits the model.
void checkOneOf(const std::string& what, const std::string& value, const std::vector<std::string>& known,
                int modelCode) {
    if (std::find(known.begin(), known.end(), value) == known.end())
        throw std::invalid_argument("unknown " + what + " \"" + value + "\" for " +
                                    (standardPulseFamily(modelCode) ? "a standard" : "an event box") +
                                    " model (known: " + joined(known) + ")");
}

}  // namespace

bool PulseFixture::wired(const std::string& from, const std::string& to) const {
    return std::any_of(wires.begin(), wires.end(), [&](const PulseWire& w) { return w.from == from && w.to == to; });
}

bool PulseFixture::wiredTo(const std::string& to) const {
    return std::any_of(wires.begin(), wires.end(), [&](const PulseWire& w) { return w.to == to; });
}

// Codes 0 and 1 are Model::Std and Model::Plus.
bool standardPulseFamily(int modelCode) { return modelCode <= 1; }

std::vector<std::string> pulseSources(int modelCode) {
    if (standardPulseFamily(modelCode)) return {"bri", "clock-out", "ph2"};
    std::vector<std::string> out = numbered("do", 8);
    out.push_back("clock-output");
    return out;
}

// Standard models get clock-f0 to clock-f4, event0 to event4 and ext-conv. These names and those
// of the other family do not overlap, so a cable written for one family is refused on the other.
std::vector<std::string> pulseInputs(int modelCode) {
    if (standardPulseFamily(modelCode)) {
        std::vector<std::string> out = numbered("clock-f", 5);
        for (const std::string& e : numbered("event", 5)) out.push_back(e);
        out.push_back("ext-conv");
        return out;
    }
    std::vector<std::string> out = {"front-event0", "front-event1", "trigger"};
    for (const std::string& e : numbered("box-evt", 5)) out.push_back(e);
    out.push_back("box-clkf");
    out.push_back("box-adc");
    return out;
}

void applyPulseFixtureLine(PulseFixture& fixture, int modelCode, const PulseFixtureLine& line) {
    bool standard = standardPulseFamily(modelCode);
    if (line.element == "pulse-fixture") {
        checkKnown(line, {"polarity-switches", "four-mhz-clock", "events-inverted"});
        if (line.attributes.count("polarity-switches")) {
            if (!standard) throw std::invalid_argument("polarity-switches is for the standard models only");
            fixture.polaritySwitches = yesNo(line, "polarity-switches");
        }
        if (line.attributes.count("four-mhz-clock")) {
            if (modelCode != 0) throw std::invalid_argument("four-mhz-clock is for the STD model only");
            fixture.fourMhzClock = yesNo(line, "four-mhz-clock");
        }
        if (line.attributes.count("events-inverted")) fixture.eventsInverted = yesNo(line, "events-inverted");
    } else if (line.element == "wire") {
        checkKnown(line, {"from", "to", "lose-every", "extra-every"});
        // Braced initialisers run left to right, so a missing "from" is reported before a missing
        // "to".
        PulseWire w{required(line, "from"), required(line, "to"), count(line, "lose-every"),
                    count(line, "extra-every")};
        checkOneOf("source", w.from, pulseSources(modelCode), modelCode);
        checkOneOf("input", w.to, pulseInputs(modelCode), modelCode);
        // The source list offers ph2 to both standard models, but four-mhz-clock is accepted for
        // model 0 alone, so a description for model 1 that uses ph2 ends here.
        if (w.from == "ph2" && !fixture.fourMhzClock)
            throw std::invalid_argument("the 4 MHz clock ph2 needs four-mhz-clock=\"yes\" on the fixture");
        // Only the same pair counts as a duplicate: one source may feed several inputs, and one
        // input may have several sources. The cable is added after the last check, so a refused
        // line leaves the wires as they were.
        if (fixture.wired(w.from, w.to))
            throw std::invalid_argument("cable " + w.from + " to " + w.to + " given twice");
        fixture.wires.push_back(w);
    } else if (line.element == "switch") {
        checkKnown(line, {"number", "position"});
        if (!fixture.polaritySwitches)
            throw std::invalid_argument("a polarity switch needs polarity-switches=\"yes\" on the fixture");
        // The range check also guards the array access below: switchClosed has 7 elements, so
        // number 6 is the last valid index and 0 and 1 stay unused.
        std::optional<uint32_t> n = attributeNumber(required(line, "number"));
        if (!n || *n < 2 || *n > 6)
            throw std::invalid_argument("attribute number is \"" + line.attributes.at("number") + "\", must be 2 to 6");
        const std::string& position = required(line, "position");
        if (position != "open" && position != "closed")
            throw std::invalid_argument("position is \"" + position + "\", must be open or closed");
        // A second line for the same switch replaces the first, unlike a repeated cable, which is
        // an error.
        fixture.switchClosed[*n] = position == "closed";
    } else {
        throw std::invalid_argument("unknown element (a pulse fixture holds wire and switch)");
    }
}

}  // namespace zsim
