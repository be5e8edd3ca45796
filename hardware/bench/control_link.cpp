/*
 * Turns the bench's technician requests and replies into single lines of text and back.
 * Request::Line and ParseRequest are the two directions for a request; OkReply, ErrorReply and
 * ParseReply do the same for the answer. The parsers check form only, such as word count, digit
 * count and the characters of a name, so whether the bench has a given DAC or pot is decided
 * elsewhere. Everything here works on its arguments alone, with no shared state and no order of
 * calls to keep.
 */
#include "hardware/bench/control_link.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace zhw::bench {

namespace {

// Numbers go as the shortest text that reads back as the same double, so a pot set over the
// link stands exactly where the technician turned it.
std::string formatNumber(double value) {
    char text[32];
    // The shortest form of a double is at most 24 characters, so 32 are enough; were the
    // conversion to fail, the result would be an empty string.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, ec == std::errc() ? end : text);
}

std::optional<double> number(std::string_view word) {
    double value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be consumed, so "0.5x" is refused. from_chars also reads "inf" and
    // "nan", which is why the finite check is needed.
    if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A DAC or input: 1 to 3 decimal digits (the bench says whether it has that one).
std::optional<int> index(std::string_view word) {
    // Three digits keep the value at 999 or less, so the sum below cannot overflow. Leading zeros
    // are accepted: "007" gives 7.
    if (word.empty() || word.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A pot, or a pulse source or input: 1 to 32 of a-z, 0-9 and "-".
bool isName(std::string_view word) {
    if (word.empty() || word.size() > 32) return false;
    for (char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// The words of a line, split at single spaces; none when a word is empty.
std::optional<std::vector<std::string_view>> words(std::string_view line) {
    // The views point into the caller's text and are valid only as long as it is.
    std::vector<std::string_view> out;
    for (;;) {
        size_t space = line.find(' ');
        std::string_view word = line.substr(0, space);
        if (word.empty()) return std::nullopt;
        out.push_back(word);
        if (space == std::string_view::npos) return out;
        // A trailing space leaves an empty rest, which the next round refuses: "plug " gives
        // "plug", then an empty word, so no result.
        line.remove_prefix(space + 1);
    }
}

}  // namespace

std::filesystem::path SocketPath(const std::filesystem::path& stateFolder, int number) {
    return stateFolder / "bench" / ("kiv" + std::to_string(number) + "-technician");
}

// Writes the fields as they stand, without checking them. Only numbers 0 to 999, names that pass
// isName and positions from -1 to 1 read back through ParseRequest.
std::string Request::Line() const {
    switch (action) {
    case Action::Connect: return "connect " + std::to_string(dac) + " " + std::to_string(channel);
    case Action::Disconnect: return "disconnect " + std::to_string(channel);
    case Action::DisconnectAll: return "disconnect all";
    case Action::ShortingPlug: return plugIn ? "plug in" : "plug out";
    case Action::Probe: return "probe " + std::to_string(dac);
    case Action::ReadPot: return "pot " + pot;
    case Action::SetPot: return "pot " + pot + " " + formatNumber(position);
    case Action::ReadVolts: return "volts " + std::to_string(dac);
    case Action::Wire: return "wire " + source + " " + input;
    case Action::Unwire: return "unwire " + input;
    case Action::UnwireAll: return "unwire all";
    case Action::Switch: return "switch " + std::to_string(switchNumber) + (switchClosed ? " closed" : " open");
    }
    return {};
}

// Yields the request, or a text saying why the line was refused. One trailing carriage return is
// dropped before the length is measured, so it does not count against kMaxLine.
std::variant<Request, std::string> ParseRequest(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) return std::string("request too long");
    for (char c : line)
        if (c < ' ' || c > '~') return std::string("request holds a character that is not printable");
    if (line.empty()) return std::string("empty request");
    const auto w = words(line);
    if (!w) return std::string("words must be separated by one space");
    const std::string_view verb = (*w)[0];
    const size_t args = w->size() - 1;
    // Word 0 is the verb, so arguments count from 1. There is no bounds check: each branch must
    // test args before calling this.
    auto arg = [&](size_t n) { return (*w)[n]; };

    Request command;
    using Action = Request::Action;
    if (verb == "connect") {
        if (args != 2) return std::string("connect takes a DAC and an input");
        auto dac = index(arg(1)), channel = index(arg(2));
        if (!dac || !channel) return std::string("connect: a DAC and an input are numbers 0 to 999");
        command.action = Action::Connect;
        command.dac = *dac;
        command.channel = *channel;
    } else if (verb == "disconnect") {
        if (args != 1) return std::string("disconnect takes an input or \"all\"");
        // Must be tested before index, which would refuse "all" as not being digits.
        if (arg(1) == "all") {
            command.action = Action::DisconnectAll;
        } else {
            auto channel = index(arg(1));
            if (!channel) return std::string("disconnect: an input is a number 0 to 999 or \"all\"");
            command.action = Action::Disconnect;
            command.channel = *channel;
        }
    } else if (verb == "plug") {
        if (args != 1 || (arg(1) != "in" && arg(1) != "out")) return std::string("plug takes \"in\" or \"out\"");
        command.action = Action::ShortingPlug;
        command.plugIn = arg(1) == "in";
    } else if (verb == "probe" || verb == "volts") {
        // The count is tested first so that arg(1) is not read when the verb stands alone; a wrong
        // count and a bad number then share one message.
        auto dac = args == 1 ? index(arg(1)) : std::nullopt;
        if (!dac) return std::string(verb) + " takes a DAC, a number 0 to 999";
        command.action = verb == "probe" ? Action::Probe : Action::ReadVolts;
        command.dac = *dac;
    } else if (verb == "pot") {
        if (args < 1 || args > 2) return std::string("pot takes a name and, to turn it, a position");
        if (!isName(arg(1))) return std::string("pot: a name is 1 to 32 of a-z, 0-9 and -");
        command.pot = std::string(arg(1));
        command.action = Action::ReadPot;
        if (args == 2) {
            auto position = number(arg(2));
            // Both ends are allowed: "pot gain -1" is a valid request, "pot gain 1.01" is not.
            if (!position || *position < -1 || *position > 1) return std::string("pot: a position is a number -1 to 1");
            command.action = Action::SetPot;
            command.position = *position;
        }
    } else if (verb == "wire") {
        if (args != 2) return std::string("wire takes a source and an input");
        if (!isName(arg(1)) || !isName(arg(2)))
            return std::string("wire: a source or input is 1 to 32 of a-z, 0-9 and -");
        command.action = Action::Wire;
        command.source = std::string(arg(1));
        command.input = std::string(arg(2));
    } else if (verb == "unwire") {
        if (args != 1) return std::string("unwire takes an input or \"all\"");
        // The word "all" passes isName too, so one check covers both forms.
        if (!isName(arg(1))) return std::string("unwire: an input is 1 to 32 of a-z, 0-9 and -, or \"all\"");
        command.action = arg(1) == "all" ? Action::UnwireAll : Action::Unwire;
        if (command.action == Action::Unwire) command.input = std::string(arg(1));
    } else if (verb == "switch") {
        auto n = args == 2 ? index(arg(1)) : std::nullopt;
        if (!n || (arg(2) != "open" && arg(2) != "closed"))
            return std::string("switch takes a number 0 to 999 and \"open\" or \"closed\"");
        command.action = Action::Switch;
        command.switchNumber = *n;
        command.switchClosed = arg(2) == "closed";
    } else {
        // The echoed verb is cut to 32 characters, so a long unknown word cannot swell the
        // message.
        return "unknown request \"" + std::string(verb.substr(0, 32)) +
               "\" (known: connect, disconnect, plug, probe, pot, volts, wire, unwire, switch)";
    }
    return command;
}

// Gives "ok 0.5" for 0.5 and a bare "ok" without a value. The value must be finite, since
// ParseReply refuses any other.
std::string OkReply(std::optional<double> value) { return value ? "ok " + formatNumber(*value) : "ok"; }

// The bench's own texts are single printable lines; anything else is kept from breaking the reply.
std::string ErrorReply(std::string_view text) {
    std::string reply = "error ";
    // The cut leaves room for the prefix, so the whole reply stays within the kMaxLine that
    // ParseReply accepts. Bytes outside ASCII become "?" whether char is signed or not.
    for (char c : text.substr(0, kMaxLine - reply.size())) reply.push_back(c < ' ' || c > '~' ? '?' : c);
    return reply;
}

// No result means the line is not a reply at all, which differs from a well-formed "error" reply.
// Unlike ParseRequest, it does not strip a carriage return, so "ok" followed by one is refused.
std::optional<Reply> ParseReply(std::string_view line) {
    if (line.size() > kMaxLine) return std::nullopt;
    Reply reply;
    if (line == "ok") {
        reply.ok = true;
    } else if (line.starts_with("ok ")) {
        reply.value = number(line.substr(3));
        // "ok " with nothing after it ends here, since an empty word is not a number.
        if (!reply.value) return std::nullopt;
        reply.ok = true;
    } else if (line.starts_with("error ")) {
        reply.error = std::string(line.substr(6));
    } else {
        return std::nullopt;
    }
    return reply;
}

}  // namespace zhw::bench
