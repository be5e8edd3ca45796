// The device's resident command interpreter: characters in, commands split at ";" and
// dispatched by name, reply lines and the ERR numbers out, and the table of loaded commands.
// The faults that spoil the text on its way (lost characters, missing, numberless or short
// replies, a command refused) act here. Guarded by the device's lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/device/fault_lines.h"
#include "sim/device/profile.h"

namespace zsim {

// ERR numbers the interpreter reports (first number; the second refines it).
namespace err {
constexpr int kUnknownCommand = 255;  // second: 0
constexpr int kBadParameter = 254;    // second: the parameter's position from 1; 0 for a text too long
constexpr int kFailed = 253;          // second: one of the kFailed* reasons below
constexpr int kTransfer = 252;        // second: 1 the block was cut short, 2 it was aborted
constexpr int kFailedCodeFormat = 1, kFailedTableFull = 2, kFailedNoPacket = 3, kFailedNoBox = 4, kFailedStorage = 5;
}  // namespace err

struct Command {
    std::string name;  // upper case
    std::vector<std::string> params;
};

class Interpreter {
public:
    using Handler = std::function<void(const Command&)>;

    // While `held` is true the interpreter takes nothing more: a block runs, the flash works or
    // the device is not there.
    Interpreter(const Profile& profile, const FaultLines& faults, std::function<bool()> held);

    // A built-in command, and what a loaded command of that behaviour runs (a behaviour without
    // a handler runs quietly).
    void define(const std::string& name, Handler handler);
    void defineBehaviour(const std::string& behaviour, Handler handler);

    // Characters from the host (7-bit), as many as the input buffer takes; then interprets.
    size_t write(const uint8_t* data, size_t count) {
        return count == 1 && !m_faults.has(FaultKind::LostCharacters) && !m_held() && extend(*data)
                   ? 1
                   : writeText(data, count);
    }
    // A lone character that only extends the command being collected (every character a card
    // hands over but a command's last) is noted where it stands, for a caller that knows that
    // nothing outside the interpreter holds it and that no characters are lost; false when the
    // character needs write().
    bool extend(uint8_t c) {
        c &= 0x7F;
        if (c == ';' || !m_in.empty() || m_out.size() >= kOutputCap) return false;
        collect(static_cast<char>(c));
        return true;
    }
    size_t inputSpace() const;
    size_t read(uint8_t* out, size_t max);  // reply characters; then interprets
    size_t charsWaiting() const { return m_out.size(); }
    // Interprets what waits, as far as it may.
    void process();
    // Drops unread input and output, the command being collected and the pending error.
    void reset();
    // Lost characters count from the moment the fault comes.
    void restartLostCount() { m_inCount = m_outCount = 0; }

    // For the commands' handlers.
    bool numberParam(const Command& c, size_t index, int64_t min, int64_t max, int64_t& out) {
        // A number of the kept command that was parsed before (a stream's every block) is looked
        // at in place.
        if (&c == &m_split.command && index < m_split.numbers.size()) {
            const Split::Number& n = m_split.numbers[index];
            if (n.parsed && n.value && *n.value >= min && *n.value <= max) {
                out = *n.value;
                return true;
            }
        }
        return parseParam(c, index, min, max, out);
    }
    bool paramIs(const Command& c, size_t index, const char* word) const;
    void reply(const std::string& command, const std::string& line);  // one line, ended by CR
    void setError(int first, int second);                             // ERR reports the first since the last ERR
    // A command's code that CLOAD brought: a good one makes the command known.
    void load(const std::vector<uint8_t>& code);
    void unloadAll();  // KILL, and a restart

private:
    struct Loaded {
        std::string revision, behaviour;
    };
    static constexpr size_t kCommandCap = 255;   // characters of one command
    static constexpr size_t kOutputCap = 4096;  // the interpreter waits while this much is unread

    // Interprets the text (7-bit once masked) as far as it may; returns how many of its
    // characters were used.
    size_t interpret(const uint8_t* text, size_t size);
    void keep(const uint8_t* data, size_t count);  // into the input, masked
    size_t writeText(const uint8_t* data, size_t count);
    bool held() const { return m_out.size() >= kOutputCap || m_held(); }
    // Line ends, tabs and other control characters are ignored and do not count.
    void collect(char c) {
        if (c < ' ' || c > '~') return;
        if (m_cmdLength < kCommandCap)
            m_cmd[m_cmdLength++] = c;
        else
            m_cmdTooLong = true;
    }
    void endCommand();  // at its ";"
    void execute(std::string_view text);
    static void split(std::string_view text, Command& c);
    void dispatch(const Command& c, const Handler* handler);  // null: not a built-in command
    const Handler* builtIn(const std::string& name) const;
    std::optional<int64_t> number(const Command& c, size_t index);
    bool parseParam(const Command& c, size_t index, int64_t min, int64_t max, int64_t& out);
    void emit(const std::string& chars);
    std::string shortenedReply(const std::string& command, const std::string& line) const;

    const Profile& m_profile;
    const FaultLines& m_faults;
    const std::function<bool()> m_held;
    std::unordered_map<std::string, Handler> m_builtIn;  // looked up by every command
    std::map<std::string, Handler> m_behaviours;
    std::map<std::string, Loaded> m_loaded;

    std::string m_in;   // characters not yet interpreted
    std::array<char, kCommandCap> m_cmd;  // the command being collected
    size_t m_cmdLength = 0;
    // The last command split, with its built-in handler and its parameters' numbers as the
    // handler asks for them: a run of the same text (a stream's every block) is split, looked
    // up and parsed once. Busy while its handler runs.
    struct Split {
        struct Number {
            bool parsed = false;
            std::optional<int64_t> value;
        };
        std::string text;
        Command command;
        std::vector<Number> numbers;  // one a parameter
        const Handler* builtIn = nullptr;
        bool busy = false;
    } m_split;
    bool m_cmdTooLong = false;
    std::string m_out;  // reply characters not yet read
    int m_errFirst = 0, m_errSecond = 0;
    uint64_t m_inCount = 0, m_outCount = 0;  // for lost characters
    uint64_t m_resets = 0;
};

// The base of a group of commands: what their handlers reach of the interpreter.
class CommandSet {
protected:
    explicit CommandSet(Interpreter& io) : m_io(io) {}
    bool numberParam(const Command& c, size_t index, int64_t min, int64_t max, int64_t& out) {
        return m_io.numberParam(c, index, min, max, out);
    }
    bool paramIs(const Command& c, size_t index, const char* word) const { return m_io.paramIs(c, index, word); }
    void reply(const std::string& command, const std::string& line) { m_io.reply(command, line); }
    void setError(int first, int second) { m_io.setError(first, second); }

    Interpreter& m_io;
};

}  // namespace zsim
