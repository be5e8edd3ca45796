/*
 * Turns one bench element at a time, given as a name and string attributes, into the matching part
 * of a BenchDesc. addBenchLine picks the branch for the element and wraps the attributes in a
 * Line, which refuses unknown names at once and then parses and range-checks the values asked of
 * it. Elements that go into a list are compared with the entries already there, so whether a line
 * is accepted can depend on the lines before it. Bad input ends in refuse, whose exception text
 * names the element.
 */
#include "machine/bench_desc.h"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

namespace zsim {

namespace {

// Being noreturn, it can stand as the last statement of yesNo and choice, which then need no
// return value after it.
[[noreturn]] void refuse(const std::string& element, const std::string& what) {
    throw std::invalid_argument("bench " + element + ": " + what);
}

// Reads the attributes of one element. It keeps references to the caller's name and map, so it
// must not outlive them; addBenchLine keeps each Line local to one branch.
class Line {
public:
    Line(const std::string& element, const std::map<std::string, std::string>& attributes,
         std::set<std::string> allowed)
        : m_element(element), m_attributes(attributes) {
        // Runs before any value is read, so a misspelt optional attribute is reported instead of
        // quietly giving its fallback. The set is sorted, so the names in the message come in
        // alphabetical order.
        for (const auto& [key, value] : attributes) {
            if (allowed.count(key)) continue;
            std::string list;
            for (const std::string& a : allowed) list += (list.empty() ? "" : ", ") + a;
            refuse(element, "unknown attribute " + key + (list.empty() ? "" : " (allowed: " + list + ")"));
        }
    }

    bool has(const char* key) const { return m_attributes.count(key) != 0; }

    const std::string& text(const char* key) const {
        auto it = m_attributes.find(key);
        if (it == m_attributes.end()) refuse(m_element, std::string("missing attribute ") + key);
        return it->second;
    }

    // An absent attribute gives the fallback without a range check. Otherwise the whole string
    // must parse and lie within the bounds, both included: with -0.1 to 0.1, "0.1" passes, while
    // "0.2" and "0.1x" are refused.
    double real(const char* key, double fallback, double low, double high) const {
        if (!has(key)) return fallback;
        const std::string& s = text(key);
        double v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // from_chars accepts "inf" and "nan", and a NaN would slip past the range test below,
        // where both comparisons are false for it.
        if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
            refuse(m_element, "attribute " + std::string(key) + " is \"" + s + "\", not a number");
        if (v < low || v > high)
            refuse(m_element,
                   "attribute " + std::string(key) + " is " + s + ", must be " + shown(low) + " to " + shown(high));
        return v;
    }

    int64_t whole(const char* key, int64_t fallback, int64_t low, int64_t high) const {
        if (!has(key)) return fallback;
        const std::string& s = text(key);
        int64_t v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // "5.0" is refused because parsing stops at the point. A number too big for int64_t sets
        // ec and gets the same message.
        if (ec != std::errc() || end != s.data() + s.size())
            refuse(m_element, "attribute " + std::string(key) + " is \"" + s + "\", not a whole number");
        if (v < low || v > high)
            refuse(m_element, "attribute " + std::string(key) + " is " + s + ", must be " + std::to_string(low) +
                                  " to " + std::to_string(high));
        return v;
    }

    bool yesNo(const char* key, bool fallback) const {
        if (!has(key)) return fallback;
        const std::string& s = text(key);
        if (s == "yes") return true;
        if (s == "no") return false;
        refuse(m_element, std::string(key) + " is \"" + s + "\", must be yes or no");
    }

    // "dac3" gives 3.
    int dacName(const char* key) const {
        const std::string& s = text(key);
        int n = -1;
        if (s.rfind("dac", 0) == 0) {
            auto [end, ec] = std::from_chars(s.data() + 3, s.data() + s.size(), n);
            // For "dac3x" from_chars has already stored 3 in n, so n is set back to -1 to be
            // refused below.
            if (ec != std::errc() || end != s.data() + s.size() || s.size() == 3) n = -1;
        }
        if (n < 0 || n > 15)
            refuse(m_element, "attribute " + std::string(key) + " is \"" + s + "\", must be dac0 to dac15");
        return n;
    }

    // Names are compared exactly, and the first matching row wins. The names passed over are
    // gathered on the way, so the list is complete by the time no row has matched.
    template <class Enum, size_t N>
    Enum choice(const char* key, Enum fallback, const std::pair<const char*, Enum> (&table)[N]) const {
        if (!has(key)) return fallback;
        const std::string& s = text(key);
        std::string list;
        for (const auto& [name, value] : table) {
            if (s == name) return value;
            list += (list.empty() ? "" : ", ") + std::string(name);
        }
        refuse(m_element, std::string(key) + " is \"" + s + "\", must be one of " + list);
    }

private:
    // to_chars writes the shortest text that reads back as the same value, so a bound of 0.1 shows
    // as 0.1, where std::to_string would give 0.100000.
    static std::string shown(double v) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, ec == std::errc() ? end : buf);
    }

    const std::string& m_element;
    const std::map<std::string, std::string>& m_attributes;
};

constexpr std::pair<const char*, MeterModel> kMeterModels[] = {
    {"34401", MeterModel::M34401}, {"2700", MeterModel::M2700}, {"none", MeterModel::None}};
constexpr std::pair<const char*, MeterFault> kMeterFaults[] = {{"none", MeterFault::None},
                                                               {"no-answer", MeterFault::NoAnswer},
                                                               {"wrong-identity", MeterFault::WrongIdentity},
                                                               {"non-numeric", MeterFault::NonNumeric},
                                                               {"slow", MeterFault::Slow}};

}  // namespace

std::optional<int> potDac(const std::string& name) {
    if (name == "adc-gain" || name == "adc-offset") return -1;
    for (const char* suffix : {"-gain", "-offset"}) {
        std::string_view s(name), end(suffix);
        // The length test has to come first: it leaves at least one character for the number and
        // keeps the subtraction after it from wrapping. "dac-gain" has 8 characters, which is 5 +
        // 3, so it is passed over.
        if (s.size() <= end.size() + 3 || s.substr(s.size() - end.size()) != end || s.substr(0, 3) != "dac") continue;
        // "dac12-offset" has 12 characters and a suffix of 7, so 12 - 3 - 7 = 2 characters are
        // taken from position 3, giving "12".
        std::string_view digits = s.substr(3, s.size() - 3 - end.size());
        int n = -1;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && p == digits.data() + digits.size() && n >= 0 && n <= 15) return n;
    }
    return std::nullopt;
}

void addBenchLine(BenchDesc& bench, const std::string& element, const std::map<std::string, std::string>& attributes) {
    if (element == "dac") {
        Line l(element, attributes, {"n", "gain-error", "offset-error", "range"});
        DacErrorDesc d;
        // Called only for its throw: whole would quietly give DAC 0 for a missing n.
        l.text("n");
        d.dac = static_cast<int>(l.whole("n", 0, 0, 15));
        d.gainError = l.real("gain-error", 0, -0.1, 0.1);
        d.offsetError = l.real("offset-error", 0, -1, 1);
        if (l.has("range")) {
            int64_t r = l.whole("range", 5, 5, 10);
            // The bounds above let 6 to 9 through, so these are refused here.
            if (r != 5 && r != 10) refuse(element, "range is " + std::to_string(r) + ", must be 5 or 10");
            d.rangeVolts = static_cast<int>(r);
        }
        // Comes before push_back, so a refused line adds no entry.
        for (const DacErrorDesc& other : bench.dacs)
            if (other.dac == d.dac) refuse(element, "dac " + std::to_string(d.dac) + " given twice");
        bench.dacs.push_back(d);
    } else if (element == "adc") {
        Line l(element, attributes, {"channel", "gain-error", "offset-error"});
        AdcErrorDesc a;
        // Stays empty when the attribute is absent, which means the converter itself and differs
        // from channel 0. Two empty values compare equal below, so a second line without a channel
        // counts as a duplicate.
        if (l.has("channel")) a.channel = static_cast<int>(l.whole("channel", 0, 0, 255));
        a.gainError = l.real("gain-error", 0, -0.1, 0.1);
        a.offsetCounts = l.real("offset-error", 0, -32768, 32767);
        for (const AdcErrorDesc& other : bench.adcs)
            if (other.channel == a.channel)
                refuse(element, (a.channel ? "channel " + std::to_string(*a.channel) : std::string("the converter")) +
                                    " given twice");
        bench.adcs.push_back(a);
    } else if (element == "noise") {
        Line l(element, attributes, {"sd", "seed"});
        // A later noise line replaces both values: an attribute it leaves out goes back to sd 0 or
        // seed 1.
        bench.noiseSd = l.real("sd", 0, 0, 10000);
        bench.noiseSeed = static_cast<uint64_t>(l.whole("seed", 1, 0, INT64_MAX));
    } else if (element == "cable") {
        Line l(element, attributes, {"dac", "channel"});
        CableDesc c{l.dacName("dac"), 0};
        l.text("channel");
        c.channel = static_cast<int>(l.whole("channel", 0, 0, 255));
        // Only the channel has to be unique, so one DAC can feed several channels.
        for (const CableDesc& other : bench.cables)
            if (other.channel == c.channel)
                refuse(element, "channel " + std::to_string(c.channel) + " already has a cable");
        bench.cables.push_back(c);
    } else if (element == "shorting-plug") {
        Line l(element, attributes, {});
        bench.shortingPlug = true;
    } else if (element == "sample-hold") {
        Line l(element, attributes, {"fitted"});
        bench.sampleHoldFitted = l.yesNo("fitted", true);
    } else if (element == "analogue-board") {
        Line l(element, attributes, {"revision"});
        l.text("revision");
        bench.boardRevision = static_cast<int>(l.whole("revision", 0, 0, 255));
    } else if (element == "pot") {
        Line l(element, attributes, {"name", "position"});
        PotDesc p{l.text("name"), l.real("position", 0, -1, 1)};
        // Tests whether there is an answer, not its sign: the converter's pots give -1 and are
        // known names.
        if (!potDac(p.name))
            refuse(element, "unknown pot \"" + p.name + "\" (known: adc-gain, adc-offset, dac<n>-gain, dac<n>-offset)");
        for (const PotDesc& other : bench.pots)
            if (other.name == p.name) refuse(element, "pot " + p.name + " given twice");
        bench.pots.push_back(p);
    } else if (element == "technician") {
        Line l(element, attributes, {"scripted"});
        // The element alone switches the technician on, although a bench without the element has
        // none.
        bench.scriptedTechnician = l.yesNo("scripted", true);
    } else if (element == "voltmeter") {
        Line l(element, attributes, {"model", "probe", "fault", "delay"});
        // A second voltmeter is refused even if it is identical, whereas a second noise line
        // simply takes over.
        if (bench.voltmeter) refuse(element, "given twice");
        VoltmeterDesc v;
        l.text("model");
        v.model = l.choice("model", v.model, kMeterModels);
        v.probeDac = l.has("probe") ? l.dacName("probe") : 0;
        v.fault = l.choice("fault", v.fault, kMeterFaults);
        // Stored whatever the fault is; without the attribute the 2000 ms from VoltmeterDesc
        // stays.
        v.delayMs = static_cast<uint32_t>(l.whole("delay", v.delayMs, 0, 60000));
        bench.voltmeter = v;
    } else {
        refuse(element,
               "unknown element (a bench holds dac, adc, noise, cable, shorting-plug, sample-hold, analogue-board, "
               "pot, technician and voltmeter)");
    }
}

}  // namespace zsim
