// The bench's control link: where a device's bench takes a technician's requests and the line
// protocol they speak. The bench serves it (`control.h`); a technician away from the bench (the
// OutvoltW plug-in walking its wizard on the simulated machine) needs only this, not the bench.
//
// Each request is one line ended by a line feed (a carriage return before it is allowed), its
// words separated by one space; each reply one line: "ok", "ok <number>" or "error <text>".
//
//   connect <dac> <channel>   a cable from the DAC to the input (one DAC on two: the T-piece)
//   disconnect <channel>      the input's cable off
//   disconnect all            every cable off
//   plug in | plug out        the shorting plug
//   probe <dac>               the voltmeter's probe on the DAC's output
//   pot <name>                "ok <position>", -1 to 1
//   pot <name> <position>     the pot turned to the position, -1 to 1
//   volts <dac>               "ok <volts>" at the DAC's output
//   wire <source> <input>     a pulse cable from the source to the input (the pulse fixture's names)
//   unwire <input>            the pulse cables to the input off
//   unwire all                every pulse cable off
//   switch <n> open|closed    switch n of the event polarity switch pack
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zsim {

// <state folder>/bench/kiv<number>-technician: the socket of device `number`'s bench. Throws
// StateError when no variable names a state folder.
std::filesystem::path benchControlPath(int number);

// A longer request or reply is refused whole.
inline constexpr size_t kMaxBenchLine = 200;

struct BenchCommand {
    enum class Action {
        Connect, Disconnect, DisconnectAll, ShortingPlug, Probe, ReadPot, SetPot, ReadVolts, Wire, Unwire, UnwireAll,
        Switch
    };
    Action action = Action::DisconnectAll;
    int dac = 0;          // Connect, Probe, ReadVolts
    int channel = 0;      // Connect, Disconnect
    bool plugIn = false;  // ShortingPlug
    std::string pot;      // ReadPot, SetPot
    double position = 0;  // SetPot
    std::string source, input;  // Wire (both), Unwire (the input)
    int switchNumber = 0;       // Switch
    bool switchClosed = false;  // Switch

    std::string line() const;  // the request, without its line end
};

// One request line, without its line feed: the command, or what is wrong with it.
std::variant<BenchCommand, std::string> parseBenchCommand(std::string_view line);

struct BenchReply {
    bool ok = false;
    std::optional<double> value;  // ok with a number
    std::string error;            // not ok: the bench's text
};

std::string okReply(std::optional<double> value = std::nullopt);
std::string errorReply(std::string_view text);
// One reply line, without its line feed; none for a line that is not a reply.
std::optional<BenchReply> parseBenchReply(std::string_view line);

}  // namespace zsim
