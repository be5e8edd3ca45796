/*
 * Turns an XML machine description into a MachineDesc, or refuses it with a MachineError that
 * names the source. parseMachine loads the text, checks the root and has readDevice build each
 * device; there the attributes come before the children, because connection and model decide what
 * the children may hold. Checks that live outside the XML code throw std::invalid_argument, which
 * is caught and restated with line and element. Constant tables of models, connections and
 * connection-bound names serve both the parsing and the naming functions. currentMachine keeps the
 * outcome of the first load for the whole process.
 */
#include "machine/machine.h"

#include "machine/faults.h"
#include "machine/read_file.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace zsim {

namespace {

// Number is not among them: readDevice refuses it with a message of its own, and registryValue
// answers it from the device's number.
constexpr std::array<std::string_view, 3> kRegistryNames = {"UseDMA", "ForcePCICycles", "Diagnose"};

struct ModelEntry {
    std::string_view key;  // as written in a description, compared without case
    Model model;
    int subType;
    std::string_view name;
};

// Keys must differ by more than case, since readDevice takes the first match. BRAVA3 and BRAVA3A
// share one Model and differ in sub-type, and modelEntry relies on each model having a row with
// sub-type 0 to fall back on.
constexpr std::array<ModelEntry, 10> kModels = {{
    {"STD", Model::Std, 0, "Std Zelk"},
    {"PLUS", Model::Plus, 0, "Zelkplus"},
    {"LUMO1", Model::Lumo1, 0, "LumoZelk"},
    {"BRAVA1", Model::Brava1, 0, "BravaZelk"},
    {"LUMO2", Model::Lumo2, 0, "LumoZelk mk II"},
    {"BRAVA2", Model::Brava2, 0, "BravaZelk mk II"},
    {"LUMO3", Model::Lumo3, 0, "LumoZelk-3"},
    {"BRAVA3", Model::Brava3, 0, "BravaZelk-3"},
    {"BRAVA3A", Model::Brava3, 1, "BravaZelk-3A"},
    {"LUMO4", Model::Lumo4, 0, "LumoZelk-4"},
}};

struct ConnectionEntry {
    std::string_view key;
    Connection connection;
    std::string_view name;
};

constexpr std::array<ConnectionEntry, 5> kConnections = {{
    {"usb-full", Connection::UsbFull, "USB full speed"},
    {"usb-high", Connection::UsbHigh, "USB high speed"},
    {"isa", Connection::Isa, "ISA card"},
    {"amcc-pci", Connection::AmccPci, "AMCC PCI card"},
    {"second-pci", Connection::SecondPci, "second PCI interface"},
}};

// The spelling a description uses, for error messages; connectionName gives the one for display.
std::string connectionKey(Connection connection) {
    for (const ConnectionEntry& e : kConnections)
        if (e.connection == connection) return std::string(e.key);
    return "an unknown connection";
}

// One bit per connection, so a set of them is an or of bits and membership a single and.
constexpr unsigned bit(Connection c) { return 1u << static_cast<unsigned>(c); }
constexpr unsigned kUsb = bit(Connection::UsbFull) | bit(Connection::UsbHigh);
constexpr unsigned kCards = bit(Connection::Isa) | bit(Connection::AmccPci) | bit(Connection::SecondPci);

// Faults, registry values and card attributes are looked up by name alone, so one name cannot
// stand for two of these with different connections.
struct Belonging {
    std::string_view name;  // a fault, a registry value or a card attribute
    unsigned connections;
};

// Faults, registry values and card attributes that only some connections have: the transport
// model or the driver that reads them. Every name not listed belongs to every connection.
constexpr std::array<Belonging, 14> kOnlyOn = {{
    {"lost-usb-packets", kUsb},
    {"usb-request-hang", kUsb},
    {"usb-request-stall", kUsb},
    {"usb-endpoint-stall", kUsb},
    {"interrupt-unavailable", kCards},
    {"card-never-answers", kCards},
    {"card-bus-error", bit(Connection::AmccPci) | bit(Connection::SecondPci)},  // the bus masters
    // The card driver's values.
    {"UseDMA", kCards},
    {"ForcePCICycles", bit(Connection::AmccPci)},
    {"Diagnose", kCards},
    {"switches", bit(Connection::Isa)},
    {"newer", bit(Connection::Isa)},
    {"fast-back-to-back", bit(Connection::AmccPci)},
    {"short-cycle", bit(Connection::AmccPci)},
}};

// The sizes are compared first because std::equal reads as many characters from b as a has, and
// would run past the end of a shorter b.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The entry of that model and sub-type, and whether the sub-type has one of its own: a sub-type
// without a name of its own is still the base model.
std::pair<const ModelEntry*, bool> modelEntry(Model model, int subType) {
    // The sub-type 0 row is remembered while the search goes on for an exact one. Brava3 with
    // sub-type 1 gives BRAVA3A and true; with 7 it gives BRAVA3 and false; a model without a row
    // gives null and false.
    const ModelEntry* base = nullptr;
    for (const ModelEntry& e : kModels) {
        if (e.model != model) continue;
        if (e.subType == subType) return {&e, true};
        if (e.subType == 0) base = &e;
    }
    return {base, false};
}

// Takes tables whose entries have a key as well as plain lists of names; if constexpr drops the
// branch that would not compile for the table at hand.
template <class Table>
std::string listKeys(const Table& table) {
    std::string out;
    for (const auto& entry : table) {
        if (!out.empty()) out += ", ";
        if constexpr (std::is_convertible_v<decltype(entry), std::string_view>)
            out += entry;
        else
            out += entry.key;
    }
    return out;
}

template <class Table>
bool listed(const Table& table, std::string_view key) {
    return std::find(table.begin(), table.end(), key) != table.end();
}

// Reports errors against the source text, by file, line and element.
class Reader {
public:
    Reader(const std::string& xml, const std::string& source) : m_xml(xml), m_source(source) {}

    [[noreturn]] void fail(pugi::xml_node node, const std::string& what) const {
        throw MachineError(m_source + ": line " + std::to_string(lineAt(node.offset_debug())) + ": <" + node.name() +
                           ">: " + what);
    }

    // For text that did not parse, where there is no node to name.
    [[noreturn]] void failAt(ptrdiff_t offset, const std::string& what) const {
        throw MachineError(m_source + ": line " + std::to_string(lineAt(offset)) + ": " + what);
    }

    // Decimal or 0x-hex, nothing else, within [low, high].
    uint32_t number(pugi::xml_node node, pugi::xml_attribute attr, uint32_t low, uint32_t high) const {
        std::string_view text = attr.value();
        int base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        // Checked beforehand because strtoull would skip leading blanks and accept a sign. A bare
        // "0x" is still base 10 here and fails on its "x".
        bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [base](char c) {
            return base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                              : std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        unsigned long long value = 0;
        if (digits) {
            // strtoull reports overflow through errno and does not clear it on success, so an
            // older ERANGE would otherwise be taken for this number's. An overflow is then
            // reported like a malformed number.
            errno = 0;
            value = std::strtoull(std::string(text).c_str(), nullptr, base);
            if (errno == ERANGE) digits = false;
        }
        // The value is held in at least 64 bits, so 4294967296 is still whole here and is refused;
        // the cast at the end would have cut it to 0.
        if (!digits || value > 0xFFFFFFFFull)
            fail(node, std::string("bad number \"") + attr.value() + "\" in attribute " + attr.name());
        if (value < low || value > high)
            fail(node, std::string("attribute ") + attr.name() + " is " + attr.value() + ", must be " +
                           std::to_string(low) + " to " + std::to_string(high));
        return static_cast<uint32_t>(value);
    }

    pugi::xml_attribute required(pugi::xml_node node, const char* name) const {
        // A missing attribute comes back as a null handle, which tests false. One that is present
        // but empty passes here and is left to the caller's own check of the value.
        pugi::xml_attribute attr = node.attribute(name);
        if (!attr) fail(node, std::string("missing attribute ") + name);
        return attr;
    }

    // Refuses any attribute written twice (the map keeps one of them).
    void checkNoDuplicates(pugi::xml_node node) const {
        // pugixml keeps both of two attributes with the same name and attribute() finds the first,
        // so a repeat would otherwise go unnoticed.
        std::set<std::string_view> seen;
        for (pugi::xml_attribute attr : node.attributes())
            if (!seen.insert(attr.name()).second) fail(node, std::string("attribute ") + attr.name() + " given twice");
    }

    // An empty `known` means the element takes no attributes, and the message then leaves out the
    // list. Repeats are refused here too; elements whose attributes are checked elsewhere call
    // checkNoDuplicates themselves.
    void checkAttributes(pugi::xml_node node, std::span<const std::string_view> known) const {
        for (pugi::xml_attribute attr : node.attributes()) {
            if (listed(known, attr.name())) continue;
            std::string what = std::string("unknown attribute ") + attr.name();
            if (!known.empty()) what += " (allowed: " + listKeys(known) + ")";
            fail(node, what);
        }
        checkNoDuplicates(node);
    }

    // `what` ("fault card-bus-error") names something that only some connections may have.
    void checkBelongs(pugi::xml_node node, std::string_view name, const std::string& what,
                      Connection connection) const {
        for (const Belonging& b : kOnlyOn) {
            if (b.name != name || (b.connections & bit(connection))) continue;
            // Gathers the connections that do have it, for the message: card-bus-error on an ISA
            // device ends in "(only on amcc-pci, second-pci)".
            std::string owners;
            for (const ConnectionEntry& e : kConnections) {
                if (!(b.connections & bit(e.connection))) continue;
                if (!owners.empty()) owners += ", ";
                owners += e.key;
            }
            fail(node, what + " is not for a device on " + connectionKey(connection) + " (only on " + owners + ")");
        }
    }

    // Text where only elements belong is a mistake in the description, not something to skip.
    void checkNoText(pugi::xml_node child) const {
        // pugixml's default parsing drops text that is only white space, so the line breaks
        // between elements do not end up here. The parent is reported because a text node has no
        // name to show.
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            fail(child.parent(), "unexpected text \"" + std::string(child.value()) + "\"");
    }

private:
    int lineAt(ptrdiff_t offset) const {
        if (offset < 0) return 0;
        size_t end = std::min(static_cast<size_t>(offset), m_xml.size());
        return 1 + static_cast<int>(std::count(m_xml.begin(), m_xml.begin() + static_cast<ptrdiff_t>(end), '\n'));
    }

    // References, not copies: both strings must outlive the reader. parseMachine keeps to this, as
    // its reader is a local and the strings are its parameters.
    const std::string& m_xml;
    const std::string& m_source;
};

// Only the exact lower-case words count. A missing attribute gives `fallback`, for which readCard
// passes the field's own default.
bool readYesNo(const Reader& reader, pugi::xml_node node, const char* name, bool fallback) {
    pugi::xml_attribute attr = node.attribute(name);
    if (!attr) return fallback;
    std::string_view text = attr.value();
    if (text == "yes") return true;
    if (text == "no") return false;
    reader.fail(node, std::string(name) + " is \"" + std::string(text) + "\", must be yes or no");
}

CardDesc readCard(const Reader& reader, pugi::xml_node node, Connection connection) {
    static constexpr std::array<std::string_view, 4> kCardAttributes = {"switches", "newer", "fast-back-to-back",
                                                                        "short-cycle"};
    reader.checkAttributes(node, kCardAttributes);
    // The check above refuses names no card has; this one refuses those that the device's kind of
    // card lacks. `newer` is a known attribute, yet on amcc-pci it is refused here.
    for (pugi::xml_attribute attr : node.attributes())
        reader.checkBelongs(node, attr.name(), std::string("attribute ") + attr.name(), connection);
    CardDesc card;
    if (pugi::xml_attribute switches = node.attribute("switches"))
        card.switches = static_cast<uint8_t>(reader.number(node, switches, 0, 255));
    card.newer = readYesNo(reader, node, "newer", card.newer);
    card.fastBackToBack = readYesNo(reader, node, "fast-back-to-back", card.fastBackToBack);
    card.shortCycle = readYesNo(reader, node, "short-cycle", card.shortCycle);
    return card;
}

// Values stay text, to be read by whoever checks them. emplace keeps the first of two equal names,
// so callers run checkNoDuplicates beforehand. `except` is the attribute the caller has read
// itself.
std::map<std::string, std::string> keptAttributes(pugi::xml_node node, std::string_view except) {
    std::map<std::string, std::string> out;
    for (pugi::xml_attribute attr : node.attributes())
        if (attr.name() != except) out.emplace(attr.name(), attr.value());
    return out;
}

// The fixture's own attributes, then each of its cables and switches.
void readPulseFixture(const Reader& reader, pugi::xml_node node, DeviceDesc& device) {
    int model = static_cast<int>(device.model);
    auto apply = [&](pugi::xml_node line) {
        reader.checkNoDuplicates(line);
        // The function called gets a name and attributes but no place in the source, so its
        // message is restated here with the line and element.
        try {
            applyPulseFixtureLine(device.pulseFixture, model, {line.name(), keptAttributes(line, {})});
        } catch (const std::invalid_argument& e) {
            reader.fail(line, e.what());
        }
    };
    apply(node);
    for (pugi::xml_node child : node.children()) {
        reader.checkNoText(child);
        if (child.type() == pugi::node_element) apply(child);
    }
}

// The connection must be settled before the children are read, since checkBelongs and the card
// test depend on it, and the model before the pulse fixture, which is given it. Any refusal
// throws, so no half-read device is returned.
DeviceDesc readDevice(const Reader& reader, pugi::xml_node node) {
    static constexpr std::array<std::string_view, 5> kDeviceAttributes = {"number", "connection", "model", "subtype",
                                                                          "usb-subclass"};
    static constexpr std::array<std::string_view, 2> kRegistryAttributes = {"name", "value"};
    reader.checkAttributes(node, kDeviceAttributes);

    DeviceDesc device;
    device.number = static_cast<int>(reader.number(node, reader.required(node, "number"), 1, 8));

    std::string_view connection = reader.required(node, "connection").value();
    auto conn = std::find_if(kConnections.begin(), kConnections.end(),
                             [&](const ConnectionEntry& e) { return e.key == connection; });
    if (conn == kConnections.end())
        reader.fail(node,
                    "unknown connection \"" + std::string(connection) + "\" (known: " + listKeys(kConnections) + ")");
    device.connection = conn->connection;

    std::string_view model = reader.required(node, "model").value();
    // Models are compared without case and connections with it: "brava3" is taken, "USB-High" is
    // not.
    auto entry =
        std::find_if(kModels.begin(), kModels.end(), [&](const ModelEntry& e) { return equalsNoCase(e.key, model); });
    if (entry == kModels.end())
        reader.fail(node, "unknown model \"" + std::string(model) + "\" (known: " + listKeys(kModels) + ")");
    device.model = entry->model;
    device.subType = entry->subType;
    // The key has set a sub-type already, and the attribute may replace it only where the key says
    // 0. BRAVA3 with subtype 1 is thus the same as BRAVA3A, while BRAVA3A with subtype 0 is
    // refused.
    if (pugi::xml_attribute sub = node.attribute("subtype")) {
        int subType = static_cast<int>(reader.number(node, sub, 0, 255));
        // BRAVA3A already says sub-type 1; a different one contradicts it.
        if (entry->subType != 0 && subType != entry->subType)
            reader.fail(node, "subtype " + std::to_string(subType) + " contradicts model " + std::string(model));
        device.subType = subType;
    }
    if (pugi::xml_attribute subclass = node.attribute("usb-subclass")) {
        if (device.connection != Connection::UsbFull && device.connection != Connection::UsbHigh)
            reader.fail(node, "usb-subclass on a device that is not on USB");
        device.usbSubclass = static_cast<int>(reader.number(node, subclass, 0, 2));
    }

    // What this device has been given so far, to refuse repeats. Registry values need no set here,
    // as their map serves for that.
    std::set<int> boxes;
    std::set<std::string> faults;
    bool hasCard = false, hasBench = false;
    bool hasPulseFixture = false;
    for (pugi::xml_node child : node.children()) {
        reader.checkNoText(child);
        if (child.type() != pugi::node_element) continue;
        std::string_view kind = child.name();
        if (kind == "registry") {
            reader.checkAttributes(child, kRegistryAttributes);
            std::string name = reader.required(child, "name").value();
            // Tested ahead of the list so that the message says where the value comes from instead
            // of calling the name unknown.
            if (name == "Number") reader.fail(child, "registry value Number comes from the device's number attribute");
            if (!listed(kRegistryNames, name))
                reader.fail(child, "unknown registry name \"" + name + "\" (known: " + listKeys(kRegistryNames) + ")");
            reader.checkBelongs(child, name, "registry value " + name, device.connection);
            uint32_t value = reader.number(child, reader.required(child, "value"), 0, 0xFFFFFFFFu);
            // emplace leaves an existing entry alone and answers false, which is how a repeated
            // name shows.
            if (!device.registry.emplace(name, value).second)
                reader.fail(child, "registry value " + name + " given twice");
        } else if (kind == "topbox") {
            reader.checkNoDuplicates(child);
            TopBoxDesc box;
            box.box = static_cast<int>(reader.number(child, reader.required(child, "box"), 1, 6));
            if (!boxes.insert(box.box).second)
                reader.fail(child, "top box " + std::to_string(box.box) + " given twice");
            // "box" is left out because topBoxIdentity takes only kind, revision and serial and
            // would refuse it.
            box.attributes = keptAttributes(child, "box");
            try {
                // Called for its checks alone: the result is dropped and the attributes stay text.
                // A bad value is thus refused while its line is still known.
                topBoxIdentity(box);
            } catch (const std::invalid_argument& e) {
                reader.fail(child, e.what());
            }
            device.topBoxes.push_back(std::move(box));
        } else if (kind == "fault") {
            reader.checkNoDuplicates(child);
            FaultDesc fault;
            fault.name = reader.required(child, "name").value();
            // parseFault would refuse the name too, but without listing the known ones.
            if (!faultKindByName(fault.name))
                reader.fail(child, "unknown fault \"" + fault.name + "\" (known: " + listKeys(faultNames()) + ")");
            reader.checkBelongs(child, fault.name, "fault " + fault.name, device.connection);
            // fault() finds one entry per name, so a second is refused, except for the self-test
            // faults: a scripted self test may report several.
            if (fault.name != "selftest-fault" && !faults.insert(fault.name).second)
                reader.fail(child, "fault " + fault.name + " given twice");
            // "name" is left out because it stands in no fault's list of attributes, so parseFault
            // would refuse it.
            fault.attributes = keptAttributes(child, "name");
            try {
                // The parsed fault is dropped and the description keeps the text; whoever needs
                // the Fault parses it again, and these attributes have then passed once already.
                parseFault(fault);
            } catch (const std::invalid_argument& e) {
                reader.fail(child, e.what());
            }
            device.faults.push_back(std::move(fault));
        } else if (kind == "card") {
            // checkBelongs looks at single attributes, so without this test a card element that
            // has none would pass on a USB device.
            if (device.connection != Connection::Isa && device.connection != Connection::AmccPci &&
                device.connection != Connection::SecondPci)
                reader.fail(child, "card on a device that is not on an interface card");
            if (hasCard) reader.fail(child, "card given twice");
            hasCard = true;
            device.card = readCard(reader, child, device.connection);
        } else if (kind == "pulse-fixture") {
            if (hasPulseFixture) reader.fail(child, "pulse-fixture given twice");
            hasPulseFixture = true;
            readPulseFixture(reader, child, device);
        } else if (kind == "bench") {
            if (hasBench) reader.fail(child, "bench given twice");
            hasBench = true;
            // The bench element has no attributes of its own; its settings are its child elements.
            reader.checkAttributes(child, {});
            for (pugi::xml_node line : child.children()) {
                reader.checkNoText(line);
                if (line.type() != pugi::node_element) continue;
                reader.checkNoDuplicates(line);
                try {
                    // Unlike faults and top boxes, bench lines are not checked here for repeats; a
                    // line is refused only if addBenchLine throws.
                    addBenchLine(device.bench, line.name(), keptAttributes(line, {}));
                } catch (const std::invalid_argument& e) {
                    reader.fail(line, e.what());
                }
            }
        } else {
            reader.fail(child,
                        "unknown element (a device holds registry, topbox, fault, card, pulse-fixture and bench)");
        }
    }
    // Puts the boxes in order of number, however they were written. The numbers are unique by now,
    // so an unstable sort has no ties to disturb.
    std::sort(device.topBoxes.begin(), device.topBoxes.end(),
              [](const TopBoxDesc& a, const TopBoxDesc& b) { return a.box < b.box; });
    return device;
}

}  // namespace

// Number is answered from the device itself because the registry map does not hold it. A value
// that was not given is nullopt, so a caller can tell it from a written 0.
std::optional<uint32_t> DeviceDesc::registryValue(const std::string& name) const {
    if (name == "Number") return static_cast<uint32_t>(number);
    auto it = registry.find(name);
    if (it == registry.end()) return std::nullopt;
    return it->second;
}

// Gives the first entry of that name. selftest-fault may be listed several times, and the later
// ones are found only by walking `faults`. The pointer leads into that vector and is no longer
// valid once it is changed.
const FaultDesc* DeviceDesc::fault(const std::string& name) const {
    for (const FaultDesc& f : faults)
        if (f.name == name) return &f;
    return nullptr;
}

// Numbers are unique in a parsed machine, so the first match is the one. The pointer lasts only as
// long as `devices` is left unchanged.
const DeviceDesc* MachineDesc::device(int number) const {
    for (const DeviceDesc& d : devices)
        if (d.number == number) return &d;
    return nullptr;
}

// One line per device, such as "Kiv1: BravaZelk-3 on USB high speed"; a machine without devices
// gives an empty text.
std::string MachineDesc::describe() const {
    std::string out;
    for (const DeviceDesc& d : devices)
        out += "Kiv" + std::to_string(d.number) + ": " + modelName(d.model, d.subType) + " on " +
               connectionName(d.connection) + "\n";
    return out;
}

// A sub-type without a row shows the base model's name, so Brava3 with sub-type 7 reads
// "BravaZelk-3" like the plain one. Where sub-types must stay apart, use modelKey.
std::string modelName(Model model, int subType) {
    auto [entry, ownName] = modelEntry(model, subType);
    return entry ? std::string(entry->name) : "unknown model " + std::to_string(static_cast<int>(model));
}

std::string modelKey(Model model, int subType) {
    auto [entry, ownName] = modelEntry(model, subType);
    std::string key = entry ? std::string(entry->key) : "MODEL" + std::to_string(static_cast<int>(model));
    // Without a row of its own the sub-type is appended, so different ones do not share a key:
    // Brava3 gives "BRAVA3" for 0, "BRAVA3A" for 1 and "BRAVA3-7" for 7.
    return ownName ? key : key + "-" + std::to_string(subType);
}

TopBoxIdentity topBoxIdentity(const TopBoxDesc& box) {
    // The default is returned without a range check. The bounds passed below are not negative, so
    // casting them to unsigned for the comparison keeps their values.
    auto read = [&box](const char* key, int def, int min, int max) {
        auto it = box.attributes.find(key);
        if (it == box.attributes.end()) return def;
        std::optional<uint32_t> v = attributeNumber(it->second);
        if (!v || *v < static_cast<uint32_t>(min) || *v > static_cast<uint32_t>(max))
            throw std::invalid_argument("top box " + std::to_string(box.box) + ": attribute " + key + " is \"" +
                                        it->second + "\", must be " + std::to_string(min) + " to " +
                                        std::to_string(max));
        return static_cast<int>(*v);
    };
    // Names are checked before values, so an unknown attribute is reported even when a known one
    // also holds a bad value.
    for (const auto& [key, value] : box.attributes)
        if (key != "kind" && key != "revision" && key != "serial")
            throw std::invalid_argument("top box " + std::to_string(box.box) + ": unknown attribute " + key +
                                        " (allowed: box, kind, revision, serial)");
    TopBoxIdentity identity;
    identity.kind = read("kind", identity.kind, 1, 63);
    identity.revision = read("revision", identity.revision, 0, 25);
    // The default comes from the box number, 1003 for box 3, so boxes without a written serial
    // still differ from each other.
    identity.serial = read("serial", 1000 + box.box, 0, 999999);
    return identity;
}

std::string connectionName(Connection connection) {
    for (const ConnectionEntry& e : kConnections)
        if (e.connection == connection) return std::string(e.name);
    return "unknown connection";
}

// The device is DeviceDesc's own defaults, so changing a default there changes this machine as
// well.
MachineDesc defaultMachine() {
    MachineDesc machine;
    machine.source = "built-in default";
    machine.devices.push_back(DeviceDesc{});  // number 1, BravaZelk-3, USB high speed
    return machine;
}

MachineDesc parseMachine(const std::string& xml, const std::string& sourceName) {
    Reader reader(xml, sourceName);
    pugi::xml_document doc;
    // The encoding is fixed so that pugixml neither guesses nor converts it, which would move its
    // offsets away from those of `xml`. load_buffer works on a copy, so `xml` stays intact for
    // counting lines.
    pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) reader.failAt(parsed.offset, std::string("bad XML: ") + parsed.description());

    pugi::xml_node root;  // pugixml refuses a document without an element
    for (pugi::xml_node child : doc.children()) {
        if (child.type() != pugi::node_element) continue;
        // pugixml accepts several elements at the top level, so a second one has to be refused
        // here.
        if (root) reader.fail(child, "a second root element (the description has one <machine>)");
        root = child;
    }
    if (std::string_view(root.name()) != "machine") reader.fail(root, "the root element must be <machine>");
    reader.checkAttributes(root, {});

    MachineDesc machine;
    machine.source = sourceName;
    std::set<int> numbers;
    for (pugi::xml_node child : root.children()) {
        reader.checkNoText(child);
        if (child.type() != pugi::node_element) continue;
        if (std::string_view(child.name()) != "device")
            reader.fail(child, "unknown element (a machine holds device elements)");
        DeviceDesc device = readDevice(reader, child);
        // Comes after readDevice, so a mistake inside the device is reported ahead of its repeated
        // number.
        if (!numbers.insert(device.number).second)
            reader.fail(child, "device number " + std::to_string(device.number) + " given twice");
        machine.devices.push_back(std::move(device));
    }
    // Makes the order of `devices`, and with it the output of describe(), independent of the order
    // in the file.
    std::sort(machine.devices.begin(), machine.devices.end(),
              [](const DeviceDesc& a, const DeviceDesc& b) { return a.number < b.number; });
    return machine;
}

MachineDesc loadMachine(const std::filesystem::path& file) {
    std::string xml;
    detail::ReadFailure failure = detail::readWholeFile(file, kMaxMachineFile, xml);
    // An empty reason means the file was read. The message names no line, since nothing has been
    // parsed yet; later ones open with the same path, which is handed on as the source name.
    if (!failure.reason.empty())
        throw MachineError(file.string() + ": cannot read the machine description: " + failure.reason);
    return parseMachine(xml, file.string());
}

// The language runs the initializer of a local static once and makes other threads wait for it, so
// simultaneous first calls share one load. Changing ZELK_MACHINE after that has no effect.
const MachineDesc& currentMachine() {
    // Read once; a bad description stays bad, so every call reports it again.
    static const std::variant<MachineDesc, std::string> loaded = []() -> std::variant<MachineDesc, std::string> {
        // An empty variable counts as unset, and both give the built-in machine.
        const char* file = std::getenv("ZELK_MACHINE");
        if (!file || !*file) return defaultMachine();
        // The error is kept as text because an exception leaving the initializer would leave the
        // static unset, and the next call would read the file again. That still happens for
        // exceptions other than MachineError.
        try {
            return loadMachine(file);
        } catch (const MachineError& e) {
            return std::string(e.what());
        }
    }();
    // get_if gives null when a machine was stored. Otherwise each call throws a new MachineError
    // with the same text.
    if (const std::string* error = std::get_if<std::string>(&loaded)) throw MachineError(*error);
    return std::get<MachineDesc>(loaded);
}

}  // namespace zsim
