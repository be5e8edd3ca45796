// The bench's control link: its request lines and replies as a table (good and bad), and the
// socket that serves them.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <fstream>
#include <tuple>
#include <vector>

#include "hardware/bench/control_link.h"
#include "sim/bench/control.h"
#include "sim/bench/tests/link.h"

namespace zsim {
namespace {

// One request without its line feed, and the whole reply expected for it, also without one.
struct Exchange {
    const char* request;
    const char* reply;
};

// Run in order on one bench (four DACs, sixteen inputs) with DAC 0 at a quarter of full scale.
const Exchange kExchanges[] = {
    {"connect 1 3", "ok"},
    {"connect 1 4", "ok"},  // the T-piece
    {"connect 2 15\r", "ok"},
    {"disconnect 4", "ok"},
    {"disconnect 9", "ok"},  // nothing there
    {"plug in", "ok"},
    {"probe 2", "ok"},
    {"pot dac0-offset 0.5", "ok"},
    {"pot dac0-offset", "ok 0.5"},
    {"pot adc-gain -1", "ok"},
    {"pot adc-gain 1e-3", "ok"},
    {"pot adc-gain", "ok 0.001"},
    {"volts 0", "ok 2.525"},
    {"volts 1", "ok 0"},
    // What the bench lacks: its own words.
    {"connect 4 0", "error dac 4: the device has DACs 0 to 3"},
    {"connect 0 16", "error channel 16: the device has ADC channels 0 to 15"},
    {"probe 9", "error dac 9: the device has DACs 0 to 3"},
    {"volts 4", "error dac 4: the device has DACs 0 to 3"},
    {"pot volume 0", "error unknown pot \"volume\""},
    {"pot dac7-gain", "error dac 7: the device has DACs 0 to 3"},
    // Lines that are no request.
    {"", "error empty request"},
    {"\r", "error empty request"},
    {"jump 1",
     "error unknown request \"jump\" (known: connect, disconnect, plug, probe, pot, volts, wire, unwire, switch)"},
    {"CONNECT 1 3",
     "error unknown request \"CONNECT\" (known: connect, disconnect, plug, probe, pot, volts, wire, unwire, switch)"},
    {"connect 1", "error connect takes a DAC and an input"},
    {"connect 1 3 4", "error connect takes a DAC and an input"},
    {"connect  1 3", "error words must be separated by one space"},
    {" connect 1 3", "error words must be separated by one space"},
    {"connect 1 3 ", "error words must be separated by one space"},
    {"connect\t1 3", "error request holds a character that is not printable"},
    {"connect 1 3\r\r", "error request holds a character that is not printable"},
    {"connect -1 3", "error connect: a DAC and an input are numbers 0 to 999"},
    {"connect 1 1000", "error connect: a DAC and an input are numbers 0 to 999"},
    {"connect 1 +3", "error connect: a DAC and an input are numbers 0 to 999"},
    {"connect 0x1 3", "error connect: a DAC and an input are numbers 0 to 999"},
    {"disconnect", "error disconnect takes an input or \"all\""},
    {"disconnect any", "error disconnect: an input is a number 0 to 999 or \"all\""},
    {"plug", "error plug takes \"in\" or \"out\""},
    {"plug sideways", "error plug takes \"in\" or \"out\""},
    {"probe", "error probe takes a DAC, a number 0 to 999"},
    {"volts 1 2", "error volts takes a DAC, a number 0 to 999"},
    {"pot", "error pot takes a name and, to turn it, a position"},
    {"pot dac0-offset 0 1", "error pot takes a name and, to turn it, a position"},
    {"pot DAC0-offset 0", "error pot: a name is 1 to 32 of a-z, 0-9 and -"},
    {"pot dac0-offset 1.5", "error pot: a position is a number -1 to 1"},
    {"pot dac0-offset nan", "error pot: a position is a number -1 to 1"},
    {"pot dac0-offset inf", "error pot: a position is a number -1 to 1"},
    {"pot dac0-offset +0.5", "error pot: a position is a number -1 to 1"},
    {"pot dac0-offset 0.5v", "error pot: a position is a number -1 to 1"},
    {"pot dac0-offset 0,5", "error pot: a position is a number -1 to 1"},
};

TEST(BenchControlProtocol, RequestsAndTheirReplies) {
    AnalogBench bench(AnalogHardware{}, BenchDesc{});
    // Code 16384 is 2.5 V in the 5 V range. The table's half turn of the offset pot adds 25 mV,
    // which is why "volts 0" answers 2.525 later on.
    bench.setDacCode(0, 16384);
    // The rows share one bench, so their order matters: "pot adc-gain" reads what the row before
    // it set, and the state checked below is what the accepted rows left.
    for (const Exchange& e : kExchanges) EXPECT_EQ(BenchControl::answer(bench, e.request), e.reply) << e.request;
    EXPECT_EQ(bench.cableOn(3), 1);
    EXPECT_EQ(bench.cableOn(4), std::nullopt);
    // This cable came from the request that ended in a carriage return: one at the end is dropped,
    // and a second one makes the line unprintable.
    EXPECT_EQ(bench.cableOn(15), 2);
    EXPECT_EQ(bench.voltmeterProbe(), 2) << "a probe the bench lacks leaves it where it was";
    EXPECT_DOUBLE_EQ(bench.pot("dac0-offset"), 0.5) << "refused turns leave the pot alone";
    EXPECT_DOUBLE_EQ(bench.dacVolts(0), 2.525);
    // This line is two characters under the limit, so it is still split into words and refused for
    // its first one. Only the 23 characters of the reply's start are compared.
    EXPECT_EQ(BenchControl::answer(bench, std::string(zhw::bench::kMaxLine - 6, 'x') + " 1 3").substr(0, 23),
              "error unknown request \"");
    // Past the limit the length is reported first, before the words are looked at.
    EXPECT_EQ(BenchControl::answer(bench, "connect 1 " + std::string(zhw::bench::kMaxLine, '0')),
              "error request too long");

    // The table left the shorting plug in. While it is there an input reads 0 V, so it has to come
    // out before the floating level can show.
    EXPECT_EQ(BenchControl::answer(bench, "plug out"), "ok");
    EXPECT_EQ(BenchControl::answer(bench, "disconnect all"), "ok");
    EXPECT_EQ(bench.cableOn(3), std::nullopt);
    EXPECT_EQ(bench.inputVolts(3), kFloatingVolts) << "no plug, no cable";
}

// The pulse requests rewire the fixture of the model they are given, in order; without a
// fixture they are refused.
TEST(BenchControlProtocol, PulseRequestsRewireTheFixture) {
    AnalogBench bench(AnalogHardware{}, BenchDesc{});
    // Without the third argument there is no fixture to change, and even a well-formed request is
    // refused.
    EXPECT_EQ(BenchControl::answer(bench, "unwire all"), "error the bench has no pulse fixture");
    struct Case {
        // The model decides which sources exist: with 0 they are bri, clock-out and ph2, with 7
        // they are do0 to do7 and clock-output.
        int model;
        // Whether the fixture has polarity switches. It is also the state expected of switch 6 at
        // the end, because a request closes that switch in the one case that has them.
        bool switches;
        std::vector<Exchange> exchanges;
        // Compared in order, so a repeated wire request must not add a second entry, and a refused
        // one must leave the list alone.
        std::vector<std::pair<std::string, std::string>> wires;  // what stays cabled
    };
    const Case cases[] = {
        {0,
         true,
         {{"wire bri clock-f2", "ok"},
          {"wire clock-out clock-f3", "ok"},
          {"wire clock-out clock-f3", "ok"},  // already there
          {"wire bri ext-conv", "ok"},
          {"unwire ext-conv", "ok"},
          {"switch 6 closed", "ok"},
          {"wire do0 box-adc", "error unknown source \"do0\" for a standard model (known: bri, clock-out, ph2)"},
          {"wire ph2 clock-f0", "error the 4 MHz clock ph2 needs four-mhz-clock=\"yes\" on the fixture"},
          {"unwire box-adc", "error unknown input \"box-adc\""},
          {"switch 7 open", "error attribute number is \"7\", must be 2 to 6"},
          {"wire bri", "error wire takes a source and an input"},
          {"wire BRI ext-conv", "error wire: a source or input is 1 to 32 of a-z, 0-9 and -"},
          {"unwire", "error unwire takes an input or \"all\""},
          {"switch 3", "error switch takes a number 0 to 999 and \"open\" or \"closed\""},
          {"switch x open", "error switch takes a number 0 to 999 and \"open\" or \"closed\""}},
         {{"bri", "clock-f2"}, {"clock-out", "clock-f3"}}},
        {7,
         false,
         {{"wire do1 box-clkf", "ok"},
          {"wire do1 box-adc", "ok"},  // the T-piece
          {"unwire all", "ok"},
          {"wire clock-output box-adc", "ok"},
          {"switch 2 closed", "error a polarity switch needs polarity-switches=\"yes\" on the fixture"},
          {"wire bri clock-f2",
           "error unknown source \"bri\" for an event box model (known: do0, do1, do2, do3, do4, "
           "do5, do6, do7, clock-output)"}},
         {{"clock-output", "box-adc"}}},
    };
    for (const Case& c : cases) {
        // A new fixture for each model, so no wire or switch carries over between the cases.
        PulseFixture fixture;
        fixture.polaritySwitches = c.switches;
        // Requests reach the fixture only through this callback, which applies the change at once.
        // It refers to the local fixture, so it must not be kept beyond this pass of the loop.
        const PulseFixtureAccess pulse{c.model, [&](const auto& change) { change(fixture); }};
        for (const Exchange& e : c.exchanges)
            EXPECT_EQ(BenchControl::answer(bench, e.request, pulse), e.reply) << c.model << ": " << e.request;
        std::vector<std::pair<std::string, std::string>> wires;
        for (const PulseWire& w : fixture.wires) wires.emplace_back(w.from, w.to);
        EXPECT_EQ(wires, c.wires) << c.model;
        EXPECT_EQ(fixture.switchClosed[6], c.switches) << c.model;
        EXPECT_TRUE(fixture.polaritySwitches == c.switches) << "the board's options stay";
    }
}

// Gives each test a bench and a socket path in a folder of its own. The bench is a member, so it
// outlives the BenchControl objects that the tests create as locals and that refer to it.
class BenchControlSocket : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test programs running side by side apart. A folder left by an
        // earlier process of the same number is cleared first.
        m_folder = std::filesystem::temp_directory_path() / ("bench-control-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_folder);
        // The folder "bench" is not made here: BenchControl has to create it, and the first test
        // checks the mode it gives it.
        m_path = m_folder / "bench" / "kiv3-technician";
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    AnalogBench m_bench{AnalogHardware{}, BenchDesc{}};
    std::filesystem::path m_folder, m_path;
};

TEST_F(BenchControlSocket, ServesItsOwnerAndGoesWithTheBench) {
    {
        BenchControl control(m_bench, m_path);
        struct stat folder {
        }, socket{};
        ASSERT_EQ(::stat(m_path.parent_path().c_str(), &folder), 0);
        // lstat looks at the entry itself, so a symbolic link to a socket would not pass for one.
        ASSERT_EQ(::lstat(m_path.c_str(), &socket), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        EXPECT_TRUE(S_ISSOCK(socket.st_mode));
        EXPECT_EQ(socket.st_mode & 0777, 0600u);

        // Both clients stay connected while their requests alternate, so one with a half-sent
        // request must not hold up the other.
        Link a(m_path), b(m_path);
        ASSERT_TRUE(a.connected && b.connected);
        a.send("connect 0 5\nplug ");  // two requests in one write, the second in two
        EXPECT_EQ(a.line(), "ok");
        b.send("volts 0\n");
        EXPECT_EQ(b.line(), "ok 0");
        // The first bytes complete the "plug " sent above. The overlong line is three times the
        // limit and gets a single reply, after which "probe 3" must be read as a new request.
        a.send("in\n" + std::string(3 * zhw::bench::kMaxLine, 'x') + "\nprobe 3\n");
        EXPECT_EQ(a.line(), "ok");
        EXPECT_EQ(a.line(), "error request too long") << "an overlong line is refused whole";
        EXPECT_EQ(a.line(), "ok") << "and the link goes on";
        // The bench is read only after the replies have arrived, so the requests are known to have
        // been carried out by then.
        EXPECT_EQ(m_bench.cableOn(5), 0);
        EXPECT_EQ(m_bench.inputVolts(5), 0) << "the shorting plug is in";
        EXPECT_EQ(m_bench.voltmeterProbe(), 3);
    }
    // symlink_status does not follow a link, so an entry of any kind left at the path would be
    // noticed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_path))) << "the socket goes with the bench";
    EXPECT_FALSE(Link(m_path).connected);
}

TEST_F(BenchControlSocket, ReplacesALeftSocketAndLeavesOneThatReplacedIt) {
    std::filesystem::create_directories(m_path.parent_path());
    // The folder starts open to everyone, so that the check below shows the control tightening one
    // that already exists.
    std::filesystem::permissions(m_path.parent_path(), std::filesystem::perms::all);
    // A socket left by a machine that crashed: bound, never removed.
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, and the structure was zeroed, so the path stays
    // terminated.
    m_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    // bind creates the entry in the file system and closing the descriptor does not remove it.
    // With no one listening, the path exists but cannot be connected to.
    ASSERT_EQ(::bind(left, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(left);
    // Held by pointer so that the first control can be ended while the second one runs.
    auto first = std::make_unique<BenchControl>(m_bench, m_path);
    // The mask drops the set-ID and sticky bits, which a folder can take over from its parent.
    EXPECT_EQ(std::filesystem::status(m_path.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << "a folder left open is made owner-only";
    BenchControl second(m_bench, m_path);  // another machine on the same state folder
    // By now the path belongs to the second control's socket. The first one must notice that and
    // not remove it on its way out.
    first.reset();
    Link link(m_path);
    ASSERT_TRUE(link.connected) << "the first one's end leaves the second's socket";
    link.send("plug in\n");
    EXPECT_EQ(link.line(), "ok");
}

// A file or a folder in the socket's place is someone's: the link does not start, says why,
// and the file stays as it was.
TEST_F(BenchControlSocket, KeepsAndReportsWhatIsNoSocket) {
    std::filesystem::create_directories(m_path.parent_path());
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "an empty folder" : "a regular file");
        if (folder) {
            // An empty folder is the case to watch, because std::filesystem::remove deletes one as
            // readily as a file.
            std::filesystem::create_directory(m_path);
        } else {
            std::ofstream(m_path) << "notes\n";
        }
        try {
            BenchControl control(m_bench, m_path);
            // Reached only when the constructor did not throw. The control must fail on
            // construction, not start without a socket.
            ADD_FAILURE() << "served in the place of a file";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(m_path.string() + ": something other than a socket is there"),
                      std::string::npos)
                << e.what();
        }
        if (folder) {
            EXPECT_TRUE(std::filesystem::is_directory(m_path));
        } else {
            std::ifstream in(m_path);
            std::string line;
            EXPECT_TRUE(std::getline(in, line) && line == "notes") << "the file is kept whole";
        }
        // Clears the place for the next pass, which puts a folder where the file was; remove works
        // on both since the folder is empty.
        std::filesystem::remove(m_path);
    }
}

TEST_F(BenchControlSocket, ClientsBeyondTheLimitAreClosed) {
    BenchControl control(m_bench, m_path);
    // Held by pointer because Link closes its descriptor in its destructor: a copy made while the
    // vector grows would close the connection of the original.
    std::vector<std::unique_ptr<Link>> links;
    for (size_t i = 0; i < BenchControl::kMaxClients; ++i) {
        links.push_back(std::make_unique<Link>(m_path));
        links.back()->send("plug out\n");
        EXPECT_EQ(links.back()->line(), "ok");  // each one taken before the next comes
    }
    Link extra(m_path);
    // The connection itself may succeed, since the system queues it before the server takes it.
    // What counts is that the server then ends it, which closed() waits for up to 10 s.
    EXPECT_TRUE(extra.closed());
    links.pop_back();
    Link next(m_path);
    next.send("plug in\n");
    EXPECT_EQ(next.line(), "ok") << "a place freed is taken again";
}

TEST_F(BenchControlSocket, RefusesAPathTooLongForASocket) {
    try {
        // The name alone has 120 characters and a socket address on Linux holds 108, so this fails
        // wherever the temporary folder is. The path must be refused, not cut short.
        BenchControl control(m_bench, m_folder / std::string(120, 'p'));
        ADD_FAILURE() << "made";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("path too long for a socket"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace zsim
