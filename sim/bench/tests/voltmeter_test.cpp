// The bench voltmeter over its pseudo-terminal: identity of each model, readings of its probe,
// its faults, and its link in the ports folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <chrono>

#include "platform/clock/clock.h"
#include "sim/bench/voltmeter.h"

namespace zsim {
namespace {

// The far end of the line, as any serial client opens it.
class Client {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    explicit Client(const std::filesystem::path& port) : m_fd(::open(port.c_str(), O_RDWR | O_NOCTTY)) {
        EXPECT_GE(m_fd, 0) << port;
        termios tio{};
        ::tcgetattr(m_fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_fd, TCSANOW, &tio);
    }
    ~Client() { ::close(m_fd); }

    void send(const std::string& text) { ASSERT_EQ(::write(m_fd, text.data(), text.size()), ssize_t(text.size())); }

    // One reply line with its CR LF, or what came before the deadline.
    std::string line() {
        std::string got;
        // The deadline covers the whole line, not each byte, so a reply that trickles in cannot
        // extend it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < 2 || got.compare(got.size() - 2, 2, "\r\n") != 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "no reply line within 10 s; got \"" << got << "\"";
                return got;
            }
            // Bytes are taken one at a time so that nothing after the CR LF is consumed: when two
            // replies are queued, the second stays for the next call.
            char c;
            if (::read(m_fd, &c, 1) == 1) got.push_back(c);
        }
        return got;
    }

    bool waiting() {
        pollfd p{m_fd, POLLIN, 0};
        // A timeout of 0 makes this a look at the present moment that does not wait.
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int m_fd;
};

class Voltmeter : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder =
            std::filesystem::temp_directory_path() / ("voltmeter-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        // The clock is shared by the whole process and one test advances it by a minute, so it is
        // reset for the tests that follow.
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_folder);
    }
    std::unique_ptr<BenchVoltmeter> start(MeterModel model, MeterFault fault = MeterFault::None) {
        VoltmeterDesc desc;
        desc.model = model;
        desc.fault = fault;
        // The meter gets its reading through this callback, so a change of m_volts shows in the
        // next reading without a restart.
        return std::make_unique<BenchVoltmeter>(
            desc, [this] { return m_volts.load(); }, m_folder, "kiv1-voltmeter");
    }
    // For requests that bring no reply to wait for. The count includes those the meter leaves
    // unanswered.
    static void waitForRequests(const BenchVoltmeter& meter, int count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (meter.requests() < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the meter never took request " << count;
            std::this_thread::yield();
        }
    }
    std::filesystem::path m_folder;
    // Atomic because the test changes it while the meter may be reading it from another thread.
    std::atomic<double> m_volts{4.99987};
};

// Five commands on one line of which only READ? is a query, so each send brings exactly one reply
// line.
constexpr const char* kRead = ":SYST:REM;:CONF:VOLT:DC 10,0.00001;:SAMP:COUN 1;:READ?;:SYST:LOC\n";

TEST_F(Voltmeter, IdentifiesAsItsModel) {
    struct Case {
        MeterModel model;
        MeterFault fault;
        const char* identity;
    };
    for (Case c :
         {Case{MeterModel::M34401, MeterFault::None, "34401"}, Case{MeterModel::M2700, MeterFault::None, "2700"},
          Case{MeterModel::M34401, MeterFault::WrongIdentity, "CALIBRATOR"}}) {
        SCOPED_TRACE(c.identity);
        // The meter ends with each pass, which frees the link's name for the next model.
        auto meter = start(c.model, c.fault);
        EXPECT_TRUE(std::filesystem::is_symlink(meter->link()));
        EXPECT_EQ(std::filesystem::read_symlink(meter->link()), meter->terminal());
        Client client(meter->link());
        client.send("*IDN?\n");
        std::string reply = client.line();
        EXPECT_NE(reply.find(c.identity), std::string::npos) << reply;
        if (c.fault == MeterFault::WrongIdentity) {
            EXPECT_EQ(reply.find("34401"), std::string::npos);
            EXPECT_EQ(reply.find("2700"), std::string::npos);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(m_folder / "kiv1-voltmeter")) << "the link goes with the meter";
}

TEST_F(Voltmeter, ReadsItsProbe) {
    auto meter = start(MeterModel::M34401);
    Client client(meter->link());
    client.send(kRead);
    EXPECT_EQ(client.line(), "+4.99987E+00\r\n");
    m_volts = -0.00002;
    client.send(kRead);
    client.send(kRead);  // two replies in a row, each a line of its own
    EXPECT_EQ(client.line(), "-2.00000E-05\r\n");
    EXPECT_EQ(client.line(), "-2.00000E-05\r\n");
    client.send(":SYST:REM\n");  // no query, no reply: the next line answers the next request
    client.send("*IDN?\n");
    EXPECT_NE(client.line().find("34401"), std::string::npos);
}

TEST_F(Voltmeter, FaultsNoAnswerNonNumericAndSlow) {
    auto meter = start(MeterModel::M2700, MeterFault::NoAnswer);
    Client client(meter->link());
    client.send(kRead);
    // Without this wait the fault could change before the first request is taken, and that request
    // would then get an answer.
    waitForRequests(*meter, 1);
    meter->setFault(MeterFault::NonNumeric);
    client.send(kRead);
    EXPECT_EQ(client.line(), std::string(BenchVoltmeter::kNonNumeric) + "\r\n")
        << "the unanswered request gave nothing";
    meter->setFault(MeterFault::Slow, 60000);
    client.send(kRead);
    // The third request, as the unanswered one counts too. Only once it has been taken does the
    // silence checked next mean a delay.
    waitForRequests(*meter, 3);
    EXPECT_FALSE(client.waiting()) << "a slow meter answers after its delay of platform time";
    // The delay of 60000 ms is 60,000,000 µs on this clock. In real time it would outlast the 10 s
    // that line() waits.
    zclock::Clock::instance().advance(60'000'000);
    EXPECT_EQ(client.line(), "+4.99987E+00\r\n");
}

TEST(VoltmeterReading, FormatsAsTheMeterShowsIt) {
    // The sign is written for positive values and zero as well, with five decimals and a two-digit
    // exponent.
    EXPECT_EQ(BenchVoltmeter::formatReading(4.99987), "+4.99987E+00");
    EXPECT_EQ(BenchVoltmeter::formatReading(-10.0), "-1.00000E+01");
    EXPECT_EQ(BenchVoltmeter::formatReading(0), "+0.00000E+00");
}

}  // namespace
}  // namespace zsim
