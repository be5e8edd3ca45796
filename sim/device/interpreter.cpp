#include "sim/device/interpreter.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "sim/device/command_file.h"

namespace zsim {

namespace {

constexpr size_t kInputCap = 1024;
constexpr size_t kMaxLoaded = 32;

// Behaviours that a loaded command can enable. Each runs quietly unless a handler is defined
// for it: the presence check of a load executes a bare command and must not print.
const std::set<std::string>& behaviours() {
    // Never destroyed: devices interpret until the kernel's shutdown at exit removes them.
    static const std::set<std::string>& table = *new std::set<std::string>{"ADCBST", "ADCMEM", "MEMDAC"};
    return table;
}

// The interpreter's text is 7-bit: ASCII letters are all there is to change, without a call
// into the C library for every character.
char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string s) {
    for (char& c : s) c = upperChar(c);
    return s;
}

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

// Decimal with an optional sign, or "$" and hex digits; 32-bit values only.
std::optional<int64_t> parseNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    size_t i = 0;
    const bool hex = s[0] == '$';
    const bool negative = s[0] == '-';
    if (hex || negative || s[0] == '+') i = 1;
    if (i == s.size() || s.size() - i > 10) return std::nullopt;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = upperChar(s[i]);
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        v = hex ? v * 16 + d : v * 10 + d;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > UINT32_MAX) return std::nullopt;
    return v;
}

}  // namespace

Interpreter::Interpreter(const Profile& profile, const FaultLines& faults, std::function<bool()> held)
    : m_profile(profile), m_faults(faults), m_held(std::move(held)) {
    define("ERR", [this](const Command& c) {
        reply(c.name, std::to_string(m_errFirst) + " " + std::to_string(m_errSecond));
        m_errFirst = m_errSecond = 0;
    });
    // The loaded commands with their revisions, the monitor's own "RESET" line and the end line.
    define("CLIST", [this](const Command& c) {
        for (const auto& [name, loaded] : m_loaded) reply(c.name, name + " " + loaded.revision);
        reply(c.name, "RESET " + std::to_string(m_profile.monitorMajor) + "." + std::to_string(m_profile.monitorMinor));
        reply(c.name, " ");
    });
    define("KILL", [this](const Command&) { unloadAll(); });
}

void Interpreter::define(const std::string& name, Handler handler) { m_builtIn[name] = std::move(handler); }

void Interpreter::defineBehaviour(const std::string& behaviour, Handler handler) {
    m_behaviours[behaviour] = std::move(handler);
}

size_t Interpreter::writeText(const uint8_t* data, size_t count) {
    const Fault* lost = m_faults.active(FaultKind::LostCharacters);
    if (lost && lost->direction != CharDirection::Out) {
        size_t taken = 0;
        for (; taken < count && m_in.size() < kInputCap; ++taken) {
            if (++m_inCount % lost->count == 0) continue;
            m_in.push_back(static_cast<char>(data[taken] & 0x7F));
        }
        process();
        return taken;
    }
    // Nothing is lost: the characters that fit go in at once.
    const size_t taken = std::min(count, inputSpace());
    if (!m_in.empty()) {
        keep(data, taken);
        process();
        return taken;
    }
    // Nothing waits before them (the usual case, and every character a card hands over on its
    // own): they are interpreted where they stand, and only what is left is kept.
    const size_t used = interpret(data, taken);
    if (used < taken) keep(data + used, taken - used);
    return taken;
}

void Interpreter::keep(const uint8_t* data, size_t count) {
    const size_t at = m_in.size();
    m_in.resize(at + count);
    for (size_t i = 0; i < count; ++i) m_in[at + i] = static_cast<char>(data[i] & 0x7F);
}

size_t Interpreter::inputSpace() const { return kInputCap - std::min(kInputCap, m_in.size()); }

size_t Interpreter::read(uint8_t* out, size_t max) {
    // Nothing to read and nothing waiting to be interpreted: the look changes nothing.
    if (m_out.empty() && m_in.empty()) return 0;
    size_t n = std::min(max, m_out.size());
    std::memcpy(out, m_out.data(), n);
    m_out.erase(0, n);
    process();  // replies may have held the interpreter
    return n;
}

void Interpreter::reset() {
    ++m_resets;
    m_in.clear();
    m_cmdLength = 0;
    m_cmdTooLong = false;
    m_out.clear();
    m_errFirst = m_errSecond = 0;
}

void Interpreter::emit(const std::string& chars) {
    const Fault* lost = m_faults.active(FaultKind::LostCharacters);
    bool loseOut = lost && lost->direction != CharDirection::In;
    for (char c : chars) {
        if (loseOut && ++m_outCount % lost->count == 0) continue;
        m_out.push_back(c);
    }
}

void Interpreter::reply(const std::string& command, const std::string& line) {
    if (m_faults.active(FaultKind::NoReply, command)) return;
    for (const Fault& f : m_faults.all())
        if (f.kind == FaultKind::ReplyWithoutNumbers && f.command == command) return emit(f.text + "\r");
    emit(shortenedReply(command, line) + "\r");
}

// A short-reply line keeps only the first numbers of the command's reply lines.
std::string Interpreter::shortenedReply(const std::string& command, const std::string& line) const {
    const Fault* f = m_faults.active(FaultKind::ShortReply, command);
    if (!f || f->command != command) return line;
    size_t end = 0;
    for (uint32_t kept = 0; kept < f->count && end != std::string::npos; ++kept) {
        size_t start = line.find_first_not_of(' ', end);
        end = start == std::string::npos ? std::string::npos : line.find(' ', start);
    }
    return f->count == 0 ? std::string() : line.substr(0, end);
}

void Interpreter::setError(int first, int second) {
    if (m_errFirst != 0) return;
    m_errFirst = first;
    m_errSecond = second;
}

void Interpreter::process() {
    m_in.erase(0, interpret(reinterpret_cast<const uint8_t*>(m_in.data()), m_in.size()));
}

size_t Interpreter::interpret(const uint8_t* text, size_t size) {
    // Only a command changes the output or holds the interpreter (the device's lock is held
    // meanwhile): asked before the first character and after each command, not at every
    // character, which only extends the command being collected.
    if (size == 0 || held()) return 0;
    for (size_t used = 0; used < size;) {
        const char c = static_cast<char>(text[used++] & 0x7F);
        if (c != ';') {
            collect(c);
            continue;
        }
        const uint64_t resets = m_resets;
        endCommand();
        // A reset the command made dropped the input that waited, the rest of this text with it.
        if (m_resets != resets) return size;
        if (held()) return used;
    }
    return size;
}

void Interpreter::endCommand() {
    const size_t length = std::exchange(m_cmdLength, 0);
    if (std::exchange(m_cmdTooLong, false))
        setError(err::kBadParameter, 0);
    else
        execute(std::string_view(m_cmd.data(), length));
}

void Interpreter::execute(std::string_view text) {
    // ";;" and blank commands leave the kept one as it is (a round trip's ";ERR;" has one).
    if (text.find_first_not_of(' ') == std::string_view::npos) return;
    if (m_split.busy) {
        // A command run from another's handler is split on its own.
        Command c;
        split(text, c);
        return dispatch(c, builtIn(c.name));
    }
    if (!m_split.builtIn || text != m_split.text) {
        m_split.text.assign(text);
        split(text, m_split.command);
        m_split.numbers.assign(m_split.command.params.size(), {});
        m_split.builtIn = builtIn(m_split.command.name);
    }
    m_split.busy = true;
    struct Done {
        bool& busy;
        ~Done() { busy = false; }
    } done{m_split.busy};
    dispatch(m_split.command, m_split.builtIn);
}

// The name is the text up to the first comma, in upper case; each field is copied once, from
// the text, without its blanks.
void Interpreter::split(std::string_view text, Command& c) {
    const size_t nameEnd = std::min(text.find(','), text.size());
    c.name.assign(trim(text.substr(0, nameEnd)));
    for (char& ch : c.name) ch = upperChar(ch);
    c.params.clear();
    for (size_t start = nameEnd + 1, i = start; start <= text.size(); ++i) {
        if (i < text.size() && text[i] != ',') continue;
        c.params.emplace_back(trim(text.substr(start, i - start)));
        start = i + 1;
    }
}

void Interpreter::dispatch(const Command& c, const Handler* handler) {
    static const Handler& quiet = *new Handler([](const Command&) {});  // never destroyed, as behaviours()
    if (!handler) {
        if (auto loaded = m_loaded.find(c.name); loaded != m_loaded.end()) {
            auto behaviour = m_behaviours.find(loaded->second.behaviour);
            handler = behaviour != m_behaviours.end() ? &behaviour->second : &quiet;
        }
    }
    if (!handler) return setError(err::kUnknownCommand, 0);
    if (const Fault* f = m_faults.active(FaultKind::ErrOnCommand, c.name)) return setError(f->code, f->detail);
    (*handler)(c);
}

// The table's entries stay where they are for the device's life, so a handler found is kept.
const Interpreter::Handler* Interpreter::builtIn(const std::string& name) const {
    const auto it = m_builtIn.find(name);
    return it == m_builtIn.end() ? nullptr : &it->second;
}

std::optional<int64_t> Interpreter::number(const Command& c, size_t index) {
    if (index >= c.params.size()) return std::nullopt;
    if (&c != &m_split.command) return parseNumber(c.params[index]);
    // The kept command's numbers are parsed once for its run.
    Split::Number& n = m_split.numbers[index];
    if (!n.parsed) n = {true, parseNumber(c.params[index])};
    return n.value;
}

bool Interpreter::parseParam(const Command& c, size_t index, int64_t min, int64_t max, int64_t& out) {
    const std::optional<int64_t> v = number(c, index);
    if (!v || *v < min || *v > max) {
        setError(err::kBadParameter, static_cast<int>(index + 1));
        return false;
    }
    out = *v;
    return true;
}

bool Interpreter::paramIs(const Command& c, size_t index, const char* word) const {
    return index < c.params.size() && upper(c.params[index]) == word;
}

void Interpreter::load(const std::vector<uint8_t>& bytes) {
    auto code = parseCommandCode(bytes);
    if (!code || !behaviours().count(code->behaviour)) return setError(err::kFailed, err::kFailedCodeFormat);
    if (!m_loaded.count(code->name) && m_loaded.size() >= kMaxLoaded)
        return setError(err::kFailed, err::kFailedTableFull);
    m_loaded[code->name] = {code->revision, code->behaviour};
}

void Interpreter::unloadAll() { m_loaded.clear(); }

}  // namespace zsim
