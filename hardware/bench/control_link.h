// The bench's control link: the lines a technician away from the bench sends and the lines the
// bench answers, defined once for both sides. The simulated bench serves it (`sim/bench/control.h`);
// the test plug-ins drive it (`plugins/benchlink/client.h`).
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

namespace zhw::bench {

// <state folder>/bench/kiv<number>-technician: where device `number`'s bench listens.
std::filesystem::path SocketPath(const std::filesystem::path& stateFolder, int number);

// A longer request or reply is refused whole.
inline constexpr size_t kMaxLine = 200;

struct Request {
    enum class Action {
        Connect,
        Disconnect,
        DisconnectAll,
        ShortingPlug,
        Probe,
        ReadPot,
        SetPot,
        ReadVolts,
        Wire,
        Unwire,
        UnwireAll,
        Switch
    };
    Action action = Action::DisconnectAll;
    int dac = 0;                // Connect, Probe, ReadVolts
    int channel = 0;            // Connect, Disconnect
    bool plugIn = false;        // ShortingPlug
    std::string pot;            // ReadPot, SetPot
    double position = 0;        // SetPot
    std::string source, input;  // Wire (both), Unwire (the input)
    int switchNumber = 0;       // Switch
    bool switchClosed = false;  // Switch

    std::string Line() const;  // the request, without its line end
};

// One request line, without its line feed: the request, or what is wrong with it.
std::variant<Request, std::string> ParseRequest(std::string_view line);

struct Reply {
    bool ok = false;
    std::optional<double> value;  // ok with a number
    std::string error;            // not ok: the bench's text
};

std::string OkReply(std::optional<double> value = std::nullopt);
std::string ErrorReply(std::string_view text);
// One reply line, without its line feed; none for a line that is not a reply.
std::optional<Reply> ParseReply(std::string_view line);

}  // namespace zhw::bench
