/*
 * Turns a fault as written, a name with text attributes, into a checked Fault. One constant table
 * holds each kind's name and the attributes it may carry, and names are looked up in it in both
 * directions. parseFault finds the kind, refuses attributes outside its row, and then a switch
 * reads and range-checks the values that kind uses. A refused fault leaves as
 * std::invalid_argument with the fault's name in the message, so a caller can catch it and add the
 * place in its source.
 */
#include "machine/faults.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <set>
#include <stdexcept>

namespace zsim {

namespace {

// A key that parseFault's switch reads must also stand in `attributes`, or it is refused before
// the switch is reached.
struct KindInfo {
    FaultKind kind;
    const char* name;
    std::set<std::string> attributes;  // the attributes this fault reads
};

const std::array<KindInfo, 24>& kinds() {
    // Change the size together with the rows: with fewer rows than the size, the rest would be
    // value-initialized with a null name, which faultNames and faultKindByName would then read as
    // a string.
    static const std::array<KindInfo, 24> table{{
        {FaultKind::SwitchedOff, "switched-off", {}},
        {FaultKind::NotConnected, "not-connected", {}},
        {FaultKind::NotReady, "not-ready", {}},
        {FaultKind::NoReply, "no-reply", {"command"}},
        {FaultKind::ErrOnCommand, "err-on-command", {"command", "code", "detail"}},
        {FaultKind::ReplyWithoutNumbers, "reply-without-numbers", {"command", "text"}},
        {FaultKind::SelftestFault, "selftest-fault", {"code", "p1", "p2", "at", "duration"}},
        {FaultKind::TransferStall, "transfer-stall", {"command", "after"}},
        {FaultKind::TransferShort, "transfer-short", {"command", "bytes"}},
        {FaultKind::LostCharacters, "lost-characters", {"every", "direction"}},
        {FaultKind::ExtConvertWired, "ext-convert-wired", {"source"}},
        {FaultKind::LostUsbPackets, "lost-usb-packets", {"every", "direction"}},
        {FaultKind::InterruptUnavailable, "interrupt-unavailable", {}},
        {FaultKind::CardNeverAnswers, "card-never-answers", {}},
        {FaultKind::CardBusError, "card-bus-error", {}},
        {FaultKind::FlashError, "flash-error", {"code"}},
        {FaultKind::TransferCorrupt, "transfer-corrupt", {"command", "at", "mask"}},
        {FaultKind::TransferExtra, "transfer-extra", {"command", "bytes"}},
        {FaultKind::ShortReply, "short-reply", {"command", "numbers"}},
        {FaultKind::FlashBusy, "flash-busy", {"duration"}},
        {FaultKind::RestartLost, "restart-lost", {}},
        {FaultKind::UsbRequestHang, "usb-request-hang", {"request", "after"}},
        {FaultKind::UsbRequestStall, "usb-request-stall", {"request", "after"}},
        {FaultKind::UsbEndpointStall, "usb-endpoint-stall", {"endpoint", "after", "wedged"}},
    }};
    return table;
}

const KindInfo& info(FaultKind kind) {
    for (const auto& k : kinds())
        if (k.kind == kind) return k;
    // A kind without a row is a mistake in the program, so this is a plain logic_error, which
    // handlers for the std::invalid_argument of bad input do not catch.
    throw std::logic_error("fault kind without a table row");
}

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Being noreturn lets a function such as direction() end in this call without a return after it.
[[noreturn]] void bad(const FaultDesc& d, const std::string& attr, const std::string& why) {
    throw std::invalid_argument("fault \"" + d.name + "\": attribute \"" + attr + "\" " + why);
}

// The pointer leads into the description's own map, so it holds only while that map is left
// unchanged.
const std::string* find(const FaultDesc& d, const char* key) {
    auto it = d.attributes.find(key);
    return it == d.attributes.end() ? nullptr : &it->second;
}

// A missing attribute gives `def` without the range check, so a default may lie outside the range:
// the self-test `code` falls back to 0 for none, while a written code must be 1 to 254.
uint32_t number(const FaultDesc& d, const char* key, uint32_t def, uint32_t min, uint32_t max) {
    const std::string* s = find(d, key);
    if (!s) return def;
    auto out = attributeNumber(*s);
    if (!out) bad(d, key, "is not a number: \"" + *s + "\"");
    if (*out < min || *out > max) bad(d, key, "must lie from " + std::to_string(min) + " to " + std::to_string(max));
    return *out;
}

// A missing attribute gives an empty name, which the caller keeps or replaces; one that is present
// but empty is refused. The name comes back in upper case, so later comparisons need just one
// spelling.
std::string commandName(const FaultDesc& d, bool required) {
    const std::string* s = find(d, "command");
    if (!s) {
        if (required) bad(d, "command", "is required");
        return {};
    }
    std::string name = upper(*s);
    // all_of is true for an empty string, so emptiness needs a test of its own.
    bool ok = !name.empty() && name.size() <= 16 &&
              std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    if (!ok) bad(d, "command", "is not a command name: \"" + *s + "\"");
    return name;
}

CharDirection direction(const FaultDesc& d, CharDirection def) {
    const std::string* dir = find(d, "direction");
    if (!dir) return def;
    if (*dir == "in") return CharDirection::In;
    if (*dir == "out") return CharDirection::Out;
    if (*dir == "both") return CharDirection::Both;
    bad(d, "direction", "must be \"in\", \"out\" or \"both\"");
}

}  // namespace

std::vector<std::string_view> faultNames() {
    std::vector<std::string_view> names;
    for (const auto& k : kinds()) names.push_back(k.name);
    return names;
}

// The whole text must be digits: from_chars skips no blanks, takes no minus for an unsigned type,
// and `end` must reach the end of the text. "0x1F" gives 31; "12a" stops at the "a" and gives
// nothing; "4294967296" overflows and gives nothing.
std::optional<uint32_t> attributeNumber(const std::string& text) {
    std::string_view v = text;
    int base = 10;
    // A bare "0x" fails the size test and stays decimal, where parsing stops at the "x" and it is
    // refused. A leading zero does not mean octal: "010" is 10.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        v.remove_prefix(2);
        base = 16;
    }
    uint32_t out = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out, base);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return out;
}

std::optional<FaultKind> faultKindByName(std::string_view name) {
    for (const auto& k : kinds())
        if (name == k.name) return k.kind;
    return std::nullopt;
}

const char* faultName(FaultKind kind) { return info(kind).name; }

Fault parseFault(const FaultDesc& desc) {
    auto kind = faultKindByName(desc.name);
    if (!kind) throw std::invalid_argument("unknown fault \"" + desc.name + "\"");
    Fault f;
    f.kind = *kind;
    f.attributes = desc.attributes;
    // Runs before the switch, so a misspelt required attribute is reported as unknown under the
    // name written, not as missing.
    for (const auto& [key, value] : desc.attributes)
        if (!info(f.kind).attributes.count(key)) bad(desc, key, "is not known for this fault");
    switch (f.kind) {
    case FaultKind::NoReply: f.command = commandName(desc, false); break;
    case FaultKind::ErrOnCommand:
        f.command = commandName(desc, true);
        // The name is in upper case by now, so "err" is caught as well.
        if (f.command == "ERR") bad(desc, "command", "cannot be ERR itself");
        f.code = static_cast<int>(number(desc, "code", 253, 1, 255));
        f.detail = static_cast<int>(number(desc, "detail", 0, 0, 255));
        break;
    case FaultKind::ReplyWithoutNumbers: {
        f.command = commandName(desc, false);
        // Here a missing command means ERR, not every command; short-reply does the same.
        if (f.command.empty()) f.command = "ERR";
        const std::string* t = find(desc, "text");
        f.text = t ? *t : "?";
        // True for more than digits: minus signs, control characters and bytes outside printable
        // ASCII count too. A byte of 0x80 or above is caught by c < ' ' where char is signed and
        // by c > '~' where it is not.
        bool numeric = std::any_of(f.text.begin(), f.text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '\r' || c < ' ' || c > '~';
        });
        if (numeric) bad(desc, "text", "must be printable and hold no digit or \"-\"");
        break;
    }
    case FaultKind::SelftestFault: {
        f.code = static_cast<int>(number(desc, "code", 0, 1, 254));
        f.p1 = number(desc, "p1", 0, 0, 0xFFFF);
        f.p2 = number(desc, "p2", 0, 0, 0xFFFF);
        f.atMs = number(desc, "at", 0, 0, 3600000);
        const std::string* dur = find(desc, "duration");
        // "never" leaves durationMs empty and sets neverEnds; with no attribute both keep their
        // defaults, so the three cases stay distinct.
        if (dur && *dur == "never")
            f.neverEnds = true;
        else if (dur)
            f.durationMs = number(desc, "duration", 0, 0, 3600000);
        // p1, p2 and at are not enough alone; a code or a duration must come with them.
        if (!find(desc, "code") && !dur) bad(desc, "code", "or \"duration\" is required");
        break;
    }
    case FaultKind::TransferStall:
        f.command = commandName(desc, false);
        f.count = number(desc, "after", 0, 0, 0x3FFFFF);
        break;
    case FaultKind::TransferShort:
        f.command = commandName(desc, false);
        f.count = number(desc, "bytes", 0, 0, 0x3FFFFF);
        break;
    case FaultKind::TransferCorrupt:
        f.command = commandName(desc, false);
        f.count = number(desc, "at", 0, 0, 0x3FFFFF);
        // The mask holds the bits that flip, so 0 is refused: the byte would arrive unchanged.
        f.mask = static_cast<uint8_t>(number(desc, "mask", 0x01, 1, 0xFF));
        break;
    case FaultKind::TransferExtra:
        f.command = commandName(desc, false);
        f.count = number(desc, "bytes", 1, 1, 16);
        break;
    case FaultKind::ShortReply:
        f.command = commandName(desc, false);
        if (f.command.empty()) f.command = "ERR";
        f.count = number(desc, "numbers", 1, 0, 15);
        break;
    case FaultKind::LostCharacters:
        f.count = number(desc, "every", 8, 1, 1000000);
        f.direction = direction(desc, CharDirection::Out);
        break;
    case FaultKind::LostUsbPackets:
        f.count = number(desc, "every", 1, 1, 1000000);
        f.direction = direction(desc, CharDirection::Both);
        break;
    case FaultKind::UsbRequestHang:
    case FaultKind::UsbRequestStall:
        // Presence is tested apart from the value because 0 is a request that can be asked for; -1
        // lies outside the written range and so can mark every request.
        f.code = find(desc, "request") ? static_cast<int>(number(desc, "request", 0, 0, 255)) : -1;
        f.count = number(desc, "after", 0, 0, 1000000);
        break;
    case FaultKind::UsbEndpointStall: {
        if (!find(desc, "endpoint")) bad(desc, "endpoint", "is required");
        f.code = static_cast<int>(number(desc, "endpoint", 0, 0, 0xFF));
        f.count = number(desc, "after", 0, 0, UINT32_MAX);
        const std::string* wedged = find(desc, "wedged");
        if (wedged && *wedged != "yes" && *wedged != "no") bad(desc, "wedged", "must be \"yes\" or \"no\"");
        f.wedged = wedged && *wedged == "yes";
        break;
    }
    case FaultKind::ExtConvertWired: {
        const std::string* src = find(desc, "source");
        if (!src) bad(desc, "source", "is required");
        if (*src != "bri" && *src != "digital-out" && *src != "clock2")
            bad(desc, "source", "must be \"bri\", \"digital-out\" or \"clock2\"");
        f.text = *src;
        break;
    }
    case FaultKind::FlashBusy: {
        const std::string* dur = find(desc, "duration");
        if (!dur) bad(desc, "duration", "is required");
        if (*dur == "never")
            f.neverEnds = true;
        else
            f.durationMs = number(desc, "duration", 0, 0, 3600000);
        break;
    }
    case FaultKind::FlashError: {
        // A result code as the device answers it: "-8".
        const std::string* code = find(desc, "code");
        if (!code) bad(desc, "code", "is required");
        // attributeNumber takes no sign, so the minus is cut off and the rest read: "-8" gives 8,
        // stored as -8. "8" and "-" give no magnitude and are refused; "-0x8" passes as -8.
        auto magnitude = code->size() > 1 && (*code)[0] == '-' ? attributeNumber(code->substr(1)) : std::nullopt;
        if (!magnitude || *magnitude < 1 || *magnitude > 10) bad(desc, "code", "must lie from -10 to -1");
        f.code = -static_cast<int>(*magnitude);
        break;
    }
    // The kinds left over have no attributes, and the check above has already refused any written
    // for them.
    default: break;
    }
    return f;
}

}  // namespace zsim
