// The client against a bench the test plays on device 5's socket: each request the plug-ins
// build arrives as one line that the bench's side parses back to the same request, a number in
// a reply comes back exactly, the bench's refusal is the caller's, and a request that would not
// read back as itself never leaves.
#include <gtest/gtest.h>

#include "platform/win32/serial.h"
#include "plugins/benchlink/client.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace benchlink {
namespace {

using Action = Request::Action;

// One thread plays both sides: the fixture listens before the client opens, and a test writes the
// reply into the socket before it sends the request, so that Ask finds its answer waiting.
class PlayedBench : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-benchlink-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        win32::SetStateFolderSource([dir = m_dir] { return dir; });
        const std::filesystem::path path = zhw::bench::SocketPath(m_dir, 5);
        std::filesystem::create_directories(path.parent_path());
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy writes no terminator; the zeroed address and the one byte held back supply it.
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(m_listen, 1), 0);
        // The socket must be listening by now. A connection to a Unix stream socket completes in
        // the backlog, so Open can return before accept runs below on the same thread.
        m_client = Client::Open(5);
        ASSERT_NE(m_client, nullptr);
        m_bench = ::accept(m_listen, nullptr, nullptr);
        ASSERT_GE(m_bench, 0);
    }
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so descriptors still at -1 are
    // passed over.
    void TearDown() override {
        m_client.reset();
        if (m_bench >= 0) ::close(m_bench);
        if (m_listen >= 0) ::close(m_listen);
        win32::SetStateFolderSource({});
        std::filesystem::remove_all(m_dir);
    }

    // The bench's reply, written before the request so that one thread plays both sides.
    void Reply(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_bench, text.data(), text.size()), ssize_t(text.size()));
    }
    // The next request line as the bench receives it, within 10 s.
    std::string Received() {
        // The deadline is set once, so a line that trickles in piece by piece can't stretch the
        // wait past 10 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // A stream keeps no line borders: one read may bring half a line or two lines. What
            // follows the newline stays in m_got for the next call.
            if (const size_t end = m_got.find('\n'); end != std::string::npos) {
                std::string line = m_got.substr(0, end);
                m_got.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_bench, POLLIN, 0};
            char buffer[256];
            ssize_t n = 0;
            // The time left is tested first because a negative timeout would make poll wait
            // without end. A read of 0 means that the client closed its end.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                (n = ::read(m_bench, buffer, sizeof buffer)) <= 0) {
                ADD_FAILURE() << "no request line within 10 s; got \"" << m_got << "\"";
                return m_got;
            }
            m_got.append(buffer, static_cast<size_t>(n));
        }
    }

    std::filesystem::path m_dir;
    int m_listen = -1, m_bench = -1;
    std::unique_ptr<Client> m_client;
    std::string m_got;
};

Request Make(Action action) {
    Request r;
    r.action = action;
    return r;
}

TEST_F(PlayedBench, EveryRequestArrivesAsItselfAndNumbersComeBackExactly) {
    std::vector<Request> requests;
    for (Action action : {Action::Connect, Action::Disconnect, Action::DisconnectAll, Action::ShortingPlug,
                          Action::Probe, Action::ReadPot, Action::SetPot, Action::ReadVolts, Action::Wire,
                          Action::Unwire, Action::UnwireAll, Action::Switch}) {
        // The same fields are filled whatever the action. The check below compares lines, so a
        // field that an action leaves out of its line doesn't count.
        Request r = Make(action);
        r.dac = 3;
        r.channel = 14;
        r.plugIn = true;
        r.pot = "dac3-gain";
        r.position = -1.0 / 3;
        r.source = "clock-out";
        r.input = "clock-f4";
        r.switchNumber = 5;
        r.switchClosed = true;
        requests.push_back(r);
    }
    // The sum differs from 2/3 in the twelfth decimal, so a reply written with six digits,
    // 0.666667, would fail the exact comparison below.
    const double volts = 2.0 / 3 + 1e-12;
    for (const Request& sent : requests) {
        const bool number = sent.action == Action::ReadPot || sent.action == Action::ReadVolts;
        Reply(number ? zhw::bench::OkReply(volts) : zhw::bench::OkReply());
        const std::optional<double> value = m_client->Ask(sent);
        const std::string line = Received();
        auto parsed = zhw::bench::ParseRequest(line);
        // The std::get<std::string> is evaluated only when the assertion fails, which is when the
        // variant holds no Request.
        ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << line << ": " << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<Request>(parsed).Line(), sent.Line()) << "one request, one line";
        if (number) {
            ASSERT_TRUE(value) << line;
            EXPECT_EQ(*value, volts) << line;
        } else {
            EXPECT_FALSE(value) << line;
        }
    }
}

TEST_F(PlayedBench, TheBenchsRefusalIsTheCallersAndTheLinkGoesOn) {
    Reply(zhw::bench::ErrorReply("dac 9: the device has DACs 0 to 3"));
    Request probe = Make(Action::Probe);
    probe.dac = 9;
    try {
        m_client->Ask(probe);
        ADD_FAILURE() << "a refusal that was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "dac 9: the device has DACs 0 to 3");
    }
    // The refused request did go out: the client leaves the range of the DAC number to the bench.
    EXPECT_EQ(Received(), "probe 9");
    Reply(zhw::bench::OkReply());
    EXPECT_NO_THROW(m_client->Ask(Make(Action::DisconnectAll)));
    EXPECT_EQ(Received(), "disconnect all");
}

// No reply is queued for the bad pot names, so they must be refused before anything is sent. A
// line that did leave would be received ahead of "unwire all" and fail the last check.
TEST_F(PlayedBench, ARequestThatWouldNotReadBackNeverLeaves) {
    for (const char* pot : {"dac0-gain\nplug in", "dac0 gain", "", "DAC0-gain"}) {
        Request turn = Make(Action::SetPot);
        turn.pot = pot;
        EXPECT_THROW(m_client->Ask(turn), std::invalid_argument) << pot;
    }
    Reply(zhw::bench::OkReply());
    EXPECT_NO_THROW(m_client->Ask(Make(Action::UnwireAll)));
    EXPECT_EQ(Received(), "unwire all") << "the first line the bench got";
}

}  // namespace
}  // namespace benchlink
