// The voltmeter link over real pseudo-terminals: against the bench voltmeter (identity of both
// models and of an unknown one, readings, a missing answer sent again, a non-numeric reply,
// closing while a reading is asked), and against a plain terminal pair the test drives itself,
// as any serial meter would answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/win32/serial.h"
#include "plugins/outvolt/voltmeter_link.h"
#include "sim/bench/voltmeter.h"

namespace {

using zclock::Clock;
using zsim::BenchVoltmeter;
using zsim::MeterFault;
using zsim::MeterModel;

// Runs the link against a bench meter that answers on its own thread. The link moves only when the
// test polls it, so a case decides when a reply is taken or a request sent again.
class VoltmeterLink : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test processes that run side by side out of each
        // other's ports folder.
        m_dir =
            std::filesystem::temp_directory_path() / ("voltmeter-link-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        // Captures a copy of the path, so the source does not depend on the fixture staying alive.
        win32::SetStateFolderSource([dir = m_dir] { return dir; });
    }
    void TearDown() override {
        // The link closes before the meter behind its port goes, and the folder source is
        // withdrawn before the folder is deleted.
        m_link.CloseVoltmeter();
        m_meter.reset();
        Clock::instance().reset();
        win32::SetStateFolderSource({});
        std::filesystem::remove_all(m_dir);
    }

    // The bench meter, published in the ports folder; gives its port number.
    int startMeter(MeterModel model, MeterFault fault = MeterFault::None) {
        zsim::VoltmeterDesc desc;
        desc.model = model;
        desc.fault = fault;
        // The callback reads `m_volts` when the meter calls it, not now, so a case can change the
        // voltage between readings.
        m_meter = std::make_unique<BenchVoltmeter>(
            desc, [this] { return m_volts.load(); }, win32::BenchPortsFolder(), "kiv1-voltmeter");
        int port = win32::SerialPortNumber(m_meter->link());
        EXPECT_GT(port, 0) << "the meter is not among the serial ports";
        return port;
    }

    // Polls as the dialog's timer would until `done`, within a deadline of real time.
    template <class Done>
    void pollUntil(Done done, const char* what) {
        // Real time, not the platform clock that cases move by hand: a link that never gets there
        // fails after ten seconds instead of hanging.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Tested before polling, so a state already reached is not disturbed by one more poll.
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never " << what;
            m_link.PollVoltmeter();
            std::this_thread::yield();
        }
    }
    // Waits without polling, so the link cannot take a reply or repeat a request meanwhile.
    // `count` is the total since the meter started, not the number of new requests.
    void waitForRequests(int count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_meter->requests() < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the meter never took request " << count;
            std::this_thread::yield();
        }
    }

    std::filesystem::path m_dir;
    // Atomic because the test writes it while the meter's thread may read it.
    std::atomic<double> m_volts{4.99987};
    std::unique_ptr<BenchVoltmeter> m_meter;
    CVoltmeter m_link;
};

TEST_F(VoltmeterLink, IdentifiesBothModelsAndAnUnknownOne) {
    struct Case {
        MeterModel model;
        MeterFault fault;
        int expected;
    };
    // A foreign identity still brings the link to kReady; only Model() at -1 and IsIdentified()
    // tell it apart.
    for (Case c : {Case{MeterModel::M34401, MeterFault::None, 1}, Case{MeterModel::M2700, MeterFault::None, 0},
                   Case{MeterModel::M34401, MeterFault::WrongIdentity, -1}}) {
        SCOPED_TRACE(c.expected);
        int port = startMeter(c.model, c.fault);
        ASSERT_TRUE(m_link.OpenVoltmeter(port));
        EXPECT_EQ(m_link.State(), CVoltmeter::kIdentifying);
        pollUntil([&] { return m_link.State() == CVoltmeter::kReady; }, "identified");
        EXPECT_EQ(m_link.Model(), c.expected);
        EXPECT_EQ(m_link.IsIdentified(), c.expected != -1);
        m_link.CloseVoltmeter();
        EXPECT_EQ(m_link.State(), CVoltmeter::kClosed);
        // The next round publishes its meter under the same name, so this one must be gone first.
        m_meter.reset();
    }
}

TEST_F(VoltmeterLink, ReadsThePresentVoltage) {
    ASSERT_TRUE(m_link.OpenVoltmeter(startMeter(MeterModel::M34401)));
    EXPECT_FALSE(m_link.RequestReading()) << "not before the meter is identified";
    pollUntil([&] { return m_link.State() == CVoltmeter::kReady; }, "identified");
    for (double volts : {4.99987, -0.00002, -10.0}) {
        // Stored before the request, so the meter cannot answer with the previous voltage.
        m_volts = volts;
        ASSERT_TRUE(m_link.RequestReading());
        pollUntil([&] { return m_link.State() == CVoltmeter::kValueReady; }, "a value");
        EXPECT_DOUBLE_EQ(m_link.GetValue(), volts);
        // GetValue uses the reading up: the state falls from kValueReady to kReady, from which the
        // next round may ask again.
        EXPECT_EQ(m_link.State(), CVoltmeter::kReady);
    }
}

TEST_F(VoltmeterLink, NonNumericReplyGivesZero) {
    // Not zero, so that the 0 expected below cannot be the true voltage.
    m_volts = 3.0;
    ASSERT_TRUE(m_link.OpenVoltmeter(startMeter(MeterModel::M2700, MeterFault::NonNumeric)));
    pollUntil([&] { return m_link.State() == CVoltmeter::kReady; }, "identified");
    ASSERT_TRUE(m_link.RequestReading());
    pollUntil([&] { return m_link.State() == CVoltmeter::kValueReady; }, "a value");
    EXPECT_EQ(m_link.GetValue(), 0);
}

// Without an answer the request goes again once 1000 ms of platform time have passed since it
// was sent, and not before.
TEST_F(VoltmeterLink, MissingAnswerIsSentAgain) {
    ASSERT_TRUE(m_link.OpenVoltmeter(startMeter(MeterModel::M34401, MeterFault::NoAnswer)));
    // The meter must have swallowed the first request before the fault is lifted. Otherwise it
    // could still answer that one, and the count of 2 below would fail.
    waitForRequests(1);
    m_link.PollVoltmeter();
    // Platform time has not moved, so the poll above must neither give up nor send again.
    EXPECT_EQ(m_link.State(), CVoltmeter::kIdentifying);
    m_meter->setFault(MeterFault::None);
    // In microseconds: 1001 ms, just past the 1000 ms limit.
    Clock::instance().advance(1'001'000);
    m_link.PollVoltmeter();  // sends the identification again
    pollUntil([&] { return m_link.State() == CVoltmeter::kReady; }, "identified");
    // Exactly one repeat: the many polls while waiting for the answer must not add requests of
    // their own.
    EXPECT_EQ(m_meter->requests(), 2);
    EXPECT_EQ(m_link.Model(), 1);

    m_meter->setFault(MeterFault::NoAnswer);
    ASSERT_TRUE(m_link.RequestReading());
    // Two identification requests came before, so this reading is the third.
    waitForRequests(3);
    m_link.PollVoltmeter();
    EXPECT_EQ(m_link.State(), CVoltmeter::kReadingAsked);
    m_meter->setFault(MeterFault::None);
    Clock::instance().advance(1'001'000);
    // The first poll in here finds the time elapsed and sends the fourth request.
    pollUntil([&] { return m_link.State() == CVoltmeter::kValueReady; }, "a value after the second request");
    EXPECT_EQ(m_meter->requests(), 4);
    EXPECT_DOUBLE_EQ(m_link.GetValue(), 4.99987);
}

TEST_F(VoltmeterLink, ClosingWhileAReadingIsAskedReleasesThePort) {
    int port = startMeter(MeterModel::M34401);
    ASSERT_TRUE(m_link.OpenVoltmeter(port));
    pollUntil([&] { return m_link.State() == CVoltmeter::kReady; }, "identified");
    // Keeps the reading unanswered, so the close really happens in the middle of a request.
    m_meter->setFault(MeterFault::NoAnswer);
    ASSERT_TRUE(m_link.RequestReading());
    m_link.CloseVoltmeter();
    EXPECT_EQ(m_link.State(), CVoltmeter::kClosed);
    // Closing also forgets the model found before.
    EXPECT_EQ(m_link.Model(), -1);
    EXPECT_FALSE(m_link.PollVoltmeter());
    // The second opening needs an answer to its identification request.
    m_meter->setFault(MeterFault::None);
    ASSERT_TRUE(m_link.OpenVoltmeter(port)) << "the port was not released";
    pollUntil([&] { return m_link.State() == CVoltmeter::kReady; }, "identified again");
}

TEST_F(VoltmeterLink, MissingPortFailsToOpen) {
    EXPECT_FALSE(m_link.OpenVoltmeter(99));
    EXPECT_EQ(m_link.State(), CVoltmeter::kClosed);
}

// A terminal pair the test answers on itself: the exact request bytes, a reply line per
// request, two replies in one tick taken one per poll.
class PlainTerminal : public VoltmeterLink {
protected:
    void SetUp() override {
        VoltmeterLink::SetUp();
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        // The far end can be opened only after grantpt and unlockpt.
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        char name[128];
        ASSERT_EQ(::ptsname_r(m_master, name, sizeof name), 0);
        // The far end stays open in the test, so the link's close never hangs the line up.
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        // Raw mode is needed: by default the terminal would echo the test's answers back, where
        // receive() would take them for requests, and would turn each carriage return into a line
        // feed.
        termios tio{};
        ::tcgetattr(m_slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
        std::filesystem::create_directories(win32::BenchPortsFolder());
        // The symbolic link in the ports folder is what gives the terminal a port number, as the
        // bench meter's own link does.
        std::filesystem::create_symlink(name, win32::BenchPortsFolder() / "meter");
        m_port = win32::SerialPortNumber(win32::BenchPortsFolder() / "meter");
        ASSERT_GT(m_port, 0);
    }
    void TearDown() override {
        // The base closes the link first, while both ends of the terminal are still open.
        VoltmeterLink::TearDown();
        ::close(m_slave);
        ::close(m_master);
    }
    // Exactly `count` bytes from the link, within a deadline.
    std::string receive(size_t count) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < count) {
            // On a timeout the bytes received so far are returned, so the caller's comparison
            // shows them as well.
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "only \"" << got << "\" came";
                break;
            }
            pollfd p{m_master, POLLIN, 0};
            // Waits 10 ms at a time, so the deadline is checked even on a silent line.
            if (::poll(&p, 1, 10) <= 0) continue;
            char c;
            // One byte at a time, so nothing beyond `count` is taken from the line.
            if (::read(m_master, &c, 1) == 1) got.push_back(c);
        }
        return got;
    }
    // Looks only at this moment, without waiting: bytes that arrive later are not seen.
    bool nothingMore() {
        pollfd p{m_master, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    void answer(const std::string& text) {
        ASSERT_EQ(::write(m_master, text.data(), text.size()), ssize_t(text.size()));
    }
    int m_master = -1, m_slave = -1, m_port = 0;
};

TEST_F(PlainTerminal, SpeaksToAnySerialMeter) {
    ASSERT_TRUE(m_link.OpenVoltmeter(m_port));
    EXPECT_EQ(receive(6), "*IDN?\n");
    Clock::instance().advance(1'001'000);
    m_link.PollVoltmeter();
    EXPECT_EQ(receive(6), "*IDN?\n") << "sent again after 1000 ms";
    answer("LAB,34401A,0,1\r\n");
    pollUntil([&] { return m_link.State() == CVoltmeter::kReady; }, "identified");
    EXPECT_EQ(m_link.Model(), 1);
    // The identity is kept without the carriage return and line feed that ended it.
    EXPECT_EQ(m_link.Identity(), "LAB,34401A,0,1");

    ASSERT_TRUE(m_link.RequestReading());
    // 65 is the full length of the read command, as the comparison with kReadCommand confirms.
    std::string request = receive(65);
    EXPECT_EQ(request, CVoltmeter::kReadCommand);
    EXPECT_TRUE(nothingMore());
    // Two replies go out in one write. The first serves the present request, and the second must
    // stay held until the next one is made.
    answer("+1.25000E+00\r\n-2.00000E-05\r\n");
    pollUntil([&] { return m_link.State() == CVoltmeter::kValueReady; }, "a value");
    EXPECT_DOUBLE_EQ(m_link.GetValue(), 1.25);
    ASSERT_TRUE(m_link.RequestReading());
    EXPECT_EQ(receive(65), CVoltmeter::kReadCommand);
    // A single poll is enough, with no waiting, because no new answer was written for this
    // request.
    EXPECT_TRUE(m_link.PollVoltmeter()) << "the second reply was already held";
    EXPECT_DOUBLE_EQ(m_link.GetValue(), -0.00002);
}

TEST_F(PlainTerminal, AReplyCountsOnlyWhenItsLineIsWhole) {
    ASSERT_TRUE(m_link.OpenVoltmeter(m_port));
    receive(6);
    // No carriage return yet, though the model number is already there to be read.
    answer("LAB,2700");
    EXPECT_FALSE(m_link.PollVoltmeter());
    EXPECT_EQ(m_link.State(), CVoltmeter::kIdentifying);
    // Completes the line to "LAB,2700,0".
    answer(",0\r\n");
    pollUntil([&] { return m_link.State() == CVoltmeter::kReady; }, "identified");
    EXPECT_EQ(m_link.Model(), 0);
}

// Bytes without a carriage return that fill the receive buffer are dropped, so the next reply
// is still taken.
TEST_F(PlainTerminal, FullBufferWithoutALineIsDropped) {
    ASSERT_TRUE(m_link.OpenVoltmeter(m_port));
    receive(6);
    // The end of the junk runs into a proper line that still contains 2700, so model 0 proves that
    // reception recovered.
    answer(std::string(1100, 'x') + "X,2700\r\n");
    pollUntil([&] { return m_link.State() == CVoltmeter::kReady; }, "identified after the junk");
    EXPECT_EQ(m_link.Model(), 0);
}

// A write must be shorter than the ring's free space; the ring empties through the writer.
TEST_F(PlainTerminal, RingRefusesWhatDoesNotFit) {
    // Opens the port directly; `m_link` stays closed throughout, and pollUntil below serves only
    // as a wait with a deadline.
    CSerial serial;
    ASSERT_EQ(serial.OpenPort(m_port), 0);
    EXPECT_EQ(serial.FreeSpace(), CSerial::kRingSize);
    std::string block(CSerial::kRingSize, 'x');
    // Refused even though the ring is empty: a block as large as the free space does not count as
    // shorter. An empty write, next, is accepted.
    EXPECT_EQ(serial.QueueWrite(block.data(), CSerial::kRingSize), -1);
    EXPECT_EQ(serial.QueueWrite(block.data(), 0), 0);
    EXPECT_EQ(serial.QueueWrite(block.data(), 1500), 0);
    EXPECT_EQ(receive(1500), block.substr(0, 1500));
    // The bytes reach the line before the writer counts them out of the ring.
    pollUntil([&] { return serial.FreeSpace() == CSerial::kRingSize; }, "emptied the ring");
    // Starts where the first block ended, 1500 bytes into the ring, so it crosses the end if the
    // ring holds fewer than 3000.
    EXPECT_EQ(serial.QueueWrite(block.data(), 1500), 0) << "the ring wraps";
    EXPECT_EQ(receive(1500), block.substr(0, 1500));
    EXPECT_EQ(serial.LastWriteError(), 0);
    EXPECT_EQ(serial.ClosePort(), 0);
    EXPECT_FALSE(serial.PortOpen());
}

TEST(VoltmeterReply, ParsesAsTheMeterWritesIt) {
    struct Case {
        const char* reply;
        double volts;
    };
    // Leading line feeds, spaces and a doubled plus sign are skipped, and text after the number is
    // ignored, so "1e3x" gives 1000. Anything that yields no finite number gives 0: words, an
    // empty reply, INF, nan, and 1e999, which overflows a double.
    for (Case c : {Case{"+4.99987E+00", 4.99987}, Case{"-2.00000E-05", -0.00002}, Case{"\n+9.99969E+00", 9.99969},
                   Case{"++3.5", 3.5}, Case{"  -1.5 V", -1.5}, Case{"OVLD", 0}, Case{"", 0}, Case{"1e3x", 1000},
                   Case{"INF", 0}, Case{"-nan", 0}, Case{"1e999", 0}}) {
        SCOPED_TRACE(c.reply);
        EXPECT_DOUBLE_EQ(CVoltmeter::ParseVolts(c.reply), c.volts);
    }
    // The model number is found anywhere in the reply, with letters or words around it, and any
    // other identity gives -1.
    EXPECT_EQ(CVoltmeter::ModelOf("X,34401A,0"), 1);
    EXPECT_EQ(CVoltmeter::ModelOf("X,MODEL 2700,0"), 0);
    EXPECT_EQ(CVoltmeter::ModelOf("X,3458A"), -1);
}

}  // namespace
