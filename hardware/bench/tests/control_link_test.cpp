// The bench's control link's lines: every request reads back as written, and the replies.
#include <gtest/gtest.h>

#include "hardware/bench/control_link.h"

#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace zhw::bench {
namespace {

// Every request reads back as itself; a position goes over exactly.
TEST(ControlLink, RequestsReadBackAsWritten) {
    using Action = Request::Action;
    // The sum, about 0.333334287, has no short decimal form. A position printed with six digits
    // would come back as 0.333334 and fail the exact comparison below.
    const double fine = 1.0 / 3 + 1.0 / (1 << 20);
    // Parameters an action does not use must be passed as the field's default. The line does not
    // carry them, yet every field is compared after the trip, so `disconnect 7` with a nonzero DAC
    // would come back different.
    auto command = [](Action action, int dac, int channel, bool plugIn, std::string pot, double position) {
        Request c;
        c.action = action;
        c.dac = dac;
        c.channel = channel;
        c.plugIn = plugIn;
        c.pot = std::move(pot);
        c.position = position;
        return c;
    };
    const Request commands[] = {
        command(Action::Connect, 3, 12, false, "", 0),
        command(Action::Disconnect, 0, 7, false, "", 0),
        command(Action::DisconnectAll, 0, 0, false, "", 0),
        command(Action::ShortingPlug, 0, 0, true, "", 0),
        command(Action::ShortingPlug, 0, 0, false, "", 0),
        command(Action::Probe, 1, 0, false, "", 0),
        command(Action::ReadPot, 0, 0, false, "adc-offset", 0),
        command(Action::SetPot, 0, 0, false, "dac2-gain", -fine),
        command(Action::SetPot, 0, 0, false, "dac2-gain", -1),
        command(Action::ReadVolts, 2, 0, false, "", 0),
    };
    std::vector<Request> all(std::begin(commands), std::end(commands));
    // The first entry names the tuple type, with its names as `const char*`; the braced entries
    // after it are converted to that type.
    for (auto [action, source, input, number, closed] : {std::tuple{Action::Wire, "clock-out", "clock-f3", 0, false},
                                                         {Action::Unwire, "", "ext-conv", 0, false},
                                                         {Action::UnwireAll, "", "", 0, false},
                                                         {Action::Switch, "", "", 6, true},
                                                         {Action::Switch, "", "", 2, false}}) {
        Request c;
        c.action = action;
        c.source = source;
        c.input = input;
        c.switchNumber = number;
        c.switchClosed = closed;
        all.push_back(c);
    }
    for (const Request& c : all) {
        auto parsed = ParseRequest(c.Line());
        // The failure text is built only when the assertion fails. The variant then holds the
        // error string, so `std::get<std::string>` does not throw on a good parse.
        ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << c.Line() << ": " << std::get<std::string>(parsed);
        const Request& back = std::get<Request>(parsed);
        EXPECT_EQ(back.action, c.action) << c.Line();
        EXPECT_EQ(back.dac, c.dac) << c.Line();
        EXPECT_EQ(back.channel, c.channel) << c.Line();
        EXPECT_EQ(back.plugIn, c.plugIn) << c.Line();
        EXPECT_EQ(back.pot, c.pot) << c.Line();
        EXPECT_EQ(back.position, c.position) << c.Line();
        EXPECT_EQ(back.source, c.source) << c.Line();
        EXPECT_EQ(back.input, c.input) << c.Line();
        EXPECT_EQ(back.switchNumber, c.switchNumber) << c.Line();
        EXPECT_EQ(back.switchClosed, c.switchClosed) << c.Line();
    }
}

TEST(ControlLink, Replies) {
    EXPECT_EQ(OkReply(), "ok");
    EXPECT_EQ(OkReply(-4.8096), "ok -4.8096");
    // A line feed inside the text would end the reply early, so it goes out as a question mark.
    EXPECT_EQ(ErrorReply("dac 9\n: bad"), "error dac 9?: bad") << "a reply is one line";
    // The limit counts the whole line: with the six characters of "error " in front, 194 of the
    // 300 letters remain.
    EXPECT_EQ(ErrorReply(std::string(300, 'e')).size(), kMaxLine);

    auto ok = ParseReply("ok");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->ok);
    EXPECT_FALSE(ok->value);
    auto value = ParseReply("ok -2.5e-3");
    ASSERT_TRUE(value && value->value);
    EXPECT_EQ(*value->value, -0.0025);
    auto error = ParseReply("error unknown pot \"x\"");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->ok);
    EXPECT_EQ(error->error, "unknown pot \"x\"");
    // The number must be finite and end the line, the words are lower case, and "error" needs a
    // text after it.
    for (const char* junk : {"", "okay", "ok ", "ok x", "ok 1 2", "ok nan", "ok inf", "error", "OK", "+1.0E+00"})
        EXPECT_FALSE(ParseReply(junk)) << junk;
    // These 206 characters are refused, not cut: `ErrorReply` shortens what it writes,
    // `ParseReply` does not shorten what it reads.
    EXPECT_FALSE(ParseReply("error " + std::string(kMaxLine, 'e')));
}

}  // namespace
}  // namespace zhw::bench
