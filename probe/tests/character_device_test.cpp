// The character tests under the runner, on the whole stack (library, drivers, simulated
// devices) on machines of the tests' own: a healthy device on USB and on each card passes the
// battery; each fault the machine can give is logged as one line per counted error; two
// processes stop each other through the shared event; long runs keep their counts.
#include "probe/character_tests.h"
#include "probe/device_tests.h"
#include "probe/random.h"
#include "probe/runner.h"
#include "probe/tests/machine_fixture.h"
#include "probe/tests/recording_view.h"

#include "machine/boot/card_bus.h"
#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"
#include "platform/nt/usb.h"
#include "platform/win32/power.h"
#include "sim/card/card.h"
#include "sim/usb/function.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Lines = std::vector<std::wstring>;

std::wstring UniqueEvent(const char* what) {
    // The process id keeps test programs running side by side apart. The bytes are widened one by
    // one, which holds for ASCII names.
    return L"ZelkProbeCharTest-" + std::to_wstring(getpid()) + L"-" + std::wstring(what, what + std::strlen(what));
}

class CharactersOnMachine : public TesterOnMachine {
protected:
    void SetUp() override {
        TesterOnMachine::SetUp();
        // A fixed seed makes the random choices, such as the one in SendRandomly, the same in each
        // run.
        TheRandom().Seed(12345);
    }
    void TearDown() override {
        // A test that left early may leave the runner going, so it is stopped before the base
        // class takes its own part down.
        m_runner.StopTests();
        TesterOnMachine::TearDown();
    }
    // Only the tests named, with Open and Close.
    void Enable(std::initializer_list<int> states) {
        m_runner.SetAll(false);
        for (int state : states) m_runner.SetEnabled(state, true);
    }
    int RunOnce(int limit = 10000) {
        m_runner.RunOnce();
        return TickUntilIdle(limit);
    }
    int TickUntilIdle(int limit) {
        int ticks = 0;
        // Ticks are given by hand, without a real timer. The limit ends the loop for a runner that
        // does not come to rest; reaching it is no failure in itself, so tests that care check the
        // count or IsRunning.
        while (m_runner.IsRunning() && ticks < limit) {
            m_runner.OnTimer(TestRunner::kTimerId);
            ++ticks;
        }
        return ticks;
    }
    // Every error line was counted once, and nothing else was.
    void ExpectEveryLineCounted() {
        int32_t lines = 0;
        // Notes such as the reason for a refused machine lack the "Pass " prefix and are not
        // counted here either.
        for (const std::wstring& line : Logged())
            if (line.starts_with(L"Pass ")) ++lines;
        EXPECT_EQ(m_runner.TotalErrors(), lines) << Joined();
    }

    // The order of these members matters: the runner takes references to the tests and the view,
    // so they must be constructed before it and destroyed after it. The event carries the test's
    // name, so that an event set in one test cannot stop the runner of another.
    DeviceTests m_tests{m_tester};
    RecordingView m_view;
    TestRunner m_runner{m_tests, m_view, m_log, m_settings,
                        UniqueEvent(::testing::UnitTest::GetInstance()->current_test_info()->name()).c_str()};
};

// ---- A healthy device ------------------------------------------------------------------------------

struct Link {
    const char* label;
    const char* device;
};

// Lets a failure message show the label of the connection.
std::ostream& operator<<(std::ostream& os, const Link& c) { return os << c.label; }

class HealthyLink : public CharactersOnMachine, public ::testing::WithParamInterface<Link> {};

TEST_P(HealthyLink, PassesTheBatteryWithoutALine) {
    Boot(GetParam().device);
    Enable({2, 3, 4, 5});
    // One tick opens the device, each of the four tests takes 20 and one tick closes it: 82 in
    // all.
    EXPECT_EQ(RunOnce(), 1 + 4 * 20 + 1) << Joined();
    EXPECT_EQ(Logged(), Lines{});
    EXPECT_EQ(m_runner.TotalErrors(), 0);
    EXPECT_EQ(m_log.m_nPasses, 1);
    EXPECT_EQ(m_view.panes[1], L"Passes 1");
    // The status panes must agree with the runner's own counts read above.
    EXPECT_EQ(m_view.panes[2], L"Errors 0");
    EXPECT_EQ(m_tester.m_hDevice, -1) << "closed after the pass";
}

// The labels become part of the test names, which may hold letters and digits but no hyphens;
// hence "AmccPci" beside the connection "amcc-pci".
INSTANTIATE_TEST_SUITE_P(
    Connections, HealthyLink,
    ::testing::Values(Link{"Usb", R"(<device number="1" connection="usb-high" model="BRAVA3"/>)"},
                      Link{"UsbFull", R"(<device number="1" connection="usb-full" model="LUMO4"/>)"},
                      Link{"Isa", R"(<device number="1" connection="isa" model="STD"/>)"},
                      Link{"AmccPci", R"(<device number="1" connection="amcc-pci" model="LUMO3"/>)"},
                      Link{"SecondPci", R"(<device number="1" connection="second-pci" model="BRAVA2"/>)"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Faults ----------------------------------------------------------------------------------------

TEST_F(CharactersOnMachine, AnErrOnTheDacCommandFailsEveryTestThatAsksAndIsCounted) {
    Boot(
        R"(<device number="1" connection="isa" model="BRAVA2"><fault name="err-on-command" command="DAC" code="253" detail="7"/></device>)");
    Enable({3, 4, 5});
    RunOnce();
    // Each test leaves one line although a healthy run gives it 20 ticks, so it ends at its first
    // error. Char read names ";ERR;" as the command and Good data its own text. Neither line has a
    // code, because the device did answer.
    EXPECT_EQ(Logged(), (Lines{
                            L"Pass     0: Command send: ;ERR;: Good data to Zelk gave an error",
                            L"Pass     0: Command send: " + AnsiToWide(CharacterTests::kGoodDataText) +
                                L": Good data to Zelk gave an error",
                        }));
    EXPECT_EQ(m_runner.Errors(3), 1);
    EXPECT_EQ(m_runner.Errors(4), 1);
    EXPECT_EQ(m_runner.Errors(5), 0) << "nonsense is refused as it should be";
    // In kTestRows, 124 and 114 are the label and the count of Char read, the test with state 3.
    EXPECT_EQ(m_view.Text(124), L"Errors");
    EXPECT_EQ(m_view.Text(114), L"1");
    ExpectEveryLineCounted();
}

TEST_F(CharactersOnMachine, BadDataThatTheDeviceTakesIsReported) {
    // A device that knows the nonsense name and takes it without an error.
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    Enable({5});
    m_runner.RunOnce();
    m_runner.OnTimer(TestRunner::kTimerId);  // opened
    // Sent past the runner on the hand that the first tick opened; before that tick m_hDevice is
    // still -1.
    ASSERT_EQ(ZkSendString(m_tester.m_hDevice, "KILL;"), ZK_OK);
    TickUntilIdle(100);
    EXPECT_EQ(Logged(), Lines{}) << "an unknown name gives 255";
    EXPECT_EQ(m_runner.Errors(5), 0);
}

TEST_F(CharactersOnMachine, NoReplyEndsEachTestAtItsFirstTick) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    zclock::Clock::instance().setScale(20);  // the reply time-outs, in platform time
    Enable({3, 5});
    m_runner.RunOnce();
    m_runner.OnTimer(TestRunner::kTimerId);  // opened
    // Set after the opening tick, because OpenDevice asks ";;ERR;" too and would add errors of its
    // own.
    zmachine::UsbFunctionOf(1)->device().setFault({"no-reply", {{"command", "ERR"}}});
    TickUntilIdle(100);
    // The first and fourth lines come from CheckBeforeReset, which uses the same "Failure sending"
    // words when the reply is what fails. The third has no code, so it ends without a comma or a
    // number. Three lines belong to Char read and two to Bad data, which makes the counts below.
    EXPECT_EQ(Logged(), (Lines{
                            L"Pass     0: Char read: Failure sending 'ERR' to Zelk before reset, timeout (code -590) ",
                            L"Pass     0: Command send: ;ERR;: Good data to Zelk gave an error, timeout (code -590) ",
                            L"Pass     0: Command send: ;ERR;: Good data to Zelk gave an error",
                            L"Pass     0: Bad data: Failure sending 'ERR' to Zelk before reset, timeout (code -590) ",
                            L"Pass     0: Failure getting text from Zelk, timeout (code -590) ",
                        }));
    EXPECT_EQ(m_runner.Errors(3), 3) << "a failed read is reported twice";
    EXPECT_EQ(m_runner.Errors(5), 2);
    // A pass with errors in it still counts as a pass.
    EXPECT_EQ(m_log.m_nPasses, 1);
    ExpectEveryLineCounted();
}

TEST_F(CharactersOnMachine, LostCharactersAreFoundAndCounted) {
    Boot(R"(<device number="1" connection="amcc-pci" model="LUMO3"/>)");
    zclock::Clock::instance().setScale(20);
    Enable({2, 3, 4, 5});
    m_runner.RunOnce();
    m_runner.OnTimer(TestRunner::kTimerId);  // opened
    zmachine::CardOfDevice(1)->device().setFault({"lost-characters", {{"every", "97"}}});
    TickUntilIdle(1000);
    EXPECT_FALSE(m_runner.IsRunning());
    EXPECT_GT(m_runner.TotalErrors(), 0);
    // Which character is lost depends on the traffic so far, so no exact lines are expected, just
    // at least one error for each of the states 3 to 5. Char send, state 2, is run as well, but
    // nothing is asked of its count.
    for (int state = 3; state <= 5; ++state) EXPECT_GT(m_runner.Errors(state), 0) << state << "\n" << Joined();
    ExpectEveryLineCounted();
}

TEST_F(CharactersOnMachine, ADeviceSwitchedOffMidRunFailsItsTestsAndTheNextOpen) {
    Boot(R"(<device number="1" connection="isa" model="LUMO3"/>)");
    zclock::Clock::instance().setScale(20);
    Enable({4});
    m_runner.RunContinuous();
    for (int i = 0; i < 5; ++i) m_runner.OnTimer(TestRunner::kTimerId);  // open and four good ticks
    ASSERT_EQ(Logged(), Lines{});
    // The fault falls within the first pass, so Good data fails first. That pass is then counted
    // and the next open meets the fault, which is why its line says "Pass     1" and m_nPasses
    // stays at 1.
    zmachine::CardOfDevice(1)->device().setFault({"switched-off", {}});
    TickUntilIdle(100);
    EXPECT_FALSE(m_runner.IsRunning()) << "the open of the next pass fails";
    Lines lines = Logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), L"Pass     1: Failure opening Zelk, Zelk connected but switched off (code -500) ");
    EXPECT_GT(m_runner.Errors(4), 0) << Joined();
    // State 0 is Open: the failed open is counted on its own row, beside the errors of Good data.
    EXPECT_EQ(m_runner.Errors(0), 1);
    EXPECT_EQ(m_log.m_nPasses, 1);
    ExpectEveryLineCounted();
}

TEST_F(CharactersOnMachine, ACardThatTakesNoCharactersTimesOutCharSend) {
    Boot(R"(<device number="1" connection="isa" model="BRAVA2"/>)");
    Enable({2});
    m_runner.RunOnce();
    m_runner.OnTimer(TestRunner::kTimerId);  // opened
    m_runner.OnTimer(TestRunner::kTimerId);  // one good tick: the empty ring is known
    // The fault covers a single tick and is lifted before the checks, so that the runner, stopped
    // in TearDown, finds a card that answers.
    zmachine::CardOfDevice(1)->setFault(zsim::CardFault::NeverAnswers, true);
    zclock::Clock::instance().setScale(20);
    m_runner.OnTimer(TestRunner::kTimerId);
    zmachine::CardOfDevice(1)->setFault(zsim::CardFault::NeverAnswers, false);
    Lines lines = Logged();
    ASSERT_FALSE(lines.empty());
    // Just the last line is compared, so that other lines logged before it do not matter.
    EXPECT_EQ(lines.back(), L"Pass     0: Char send: Timeout waiting for character transmitted to the Zelk")
        << Joined();
    EXPECT_NE(m_runner.State(), 2) << "the test ended";
}

// ---- Long runs ---------------------------------------------------------------------------------------

TEST_F(CharactersOnMachine, AThousandContinuousPassesKeepTheirCounts) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    zclock::Clock::instance().setScale(20);  // the open's settling waits, in platform time
    Enable({});
    m_runner.RunContinuous();
    // During a continuous run the system is asked to stay awake. The bare ES_CONTINUOUS at the end
    // withdraws that request.
    EXPECT_EQ(m_view.executionStates.back(), win32::ES_CONTINUOUS | win32::ES_SYSTEM_REQUIRED);
    // With no test enabled a pass takes two ticks, one to open and one to close, so 2000 ticks
    // make 1000 passes.
    for (int i = 0; i < 2000; ++i) m_runner.OnTimer(TestRunner::kTimerId);
    EXPECT_EQ(m_log.m_nPasses, 1000);
    EXPECT_EQ(m_view.panes[1], L"Passes 1000");
    EXPECT_EQ(m_runner.TotalErrors(), 0) << Joined();
    m_runner.StopTests();
    EXPECT_EQ(m_view.executionStates.back(), win32::ES_CONTINUOUS);
}

// ---- Two processes ---------------------------------------------------------------------------------

// A copy of the program in a process of its own: this test binary again, running only the
// child case below, with its machine and settings in the environment. It prints what it saw.
struct ChildCopy {
    // Until Start succeeds, -1 marks the process and the pipe as absent, and Finish then neither
    // closes nor waits.
    pid_t pid = -1;
    int out = -1;
    std::string text;

    void Start(const std::string& machine, const std::string& states, const std::wstring& event,
               const std::string& stateDir) {
        int fds[2];
        // ASSERT leaves the method with a plain return, so Start must be void and its caller goes
        // on. A copy that did not start is noticed at the first ReadUntil, which finds no marker.
        ASSERT_EQ(pipe(fds), 0);
        std::vector<std::string> env;
        // Older values are left out, since getenv in the copy could find them before the new ones.
        // The first prefix covers the machine, the states and the event.
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "ZELK_PROBE_CHILD", 16) != 0 && std::strncmp(*e, "ZELK_STATE_DIR=", 15) != 0)
                env.push_back(*e);
        env.push_back("ZELK_PROBE_CHILD_MACHINE=" + machine);
        env.push_back("ZELK_PROBE_CHILD_STATES=" + states);
        env.push_back("ZELK_PROBE_CHILD_EVENT=" + WideToUtf8(event));
        env.push_back("ZELK_STATE_DIR=" + stateDir);
        std::vector<char*> envp;
        // The pointers are taken once the vector is complete; adding a string later could move the
        // others and leave these dangling.
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=RunnerChild.DISABLED_RunsUntilStopped";
        // The child case is disabled so that an ordinary run skips it, and this flag lets the copy
        // run it.
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its writing end, or read would not see the end of the output
        // when the copy exits.
        close(fds[1]);
        out = fds[0];
    }
    // Reads until the text holds `marker` or the output ends, waiting at most until `deadline`.
    bool ReadUntil(const char* marker, std::chrono::steady_clock::time_point deadline) {
        // The text is kept between calls, so a marker that came along with an earlier one is found
        // without reading again.
        while (text.find(marker) == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return false;
            pollfd p{out, POLLIN, 0};
            // A time-out or an interrupted wait goes round again, and the deadline at the top
            // decides whether to give up.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[512];
            ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return text.find(marker) != std::string::npos;
            text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // The number after `key` in the child's result line, -1 when it is not there.
    long Result(const char* key) const {
        // The search starts at "RESULT ", so the same words in earlier output are not taken. The
        // key includes its trailing blank: "RESULT ticks-after-event 1 errors 0 passes 12" gives
        // 12 for "passes ". A printed -1 looks the same as a missing value.
        size_t at = text.find("RESULT ");
        if (at == std::string::npos) return -1;
        size_t k = text.find(key, at);
        return k == std::string::npos ? -1 : std::strtol(text.c_str() + k + std::strlen(key), nullptr, 10);
    }
    // Reads the rest of the output, so that the copy never writes into a closed pipe, and
    // waits for its end.
    int Finish(std::chrono::steady_clock::time_point deadline) {
        ReadUntil("\n[  PASSED  ]", deadline);
        // The copy does not print this text, so the call reads on to the end of the output or the
        // deadline.
        ReadUntil("<end of output>", deadline);
        if (out >= 0) close(out);
        int status = -1;
        // This wait has no deadline of its own. A status of 0 means that the copy exited normally
        // with its case passed.
        if (pid > 0) waitpid(pid, &status, 0);
        return status;
    }
};

// Runs only in the copies the two-process test starts.
TEST(RunnerChild, DISABLED_RunsUntilStopped) {
    const char* machine = std::getenv("ZELK_PROBE_CHILD_MACHINE");
    ASSERT_NE(machine, nullptr) << "runs as a copy of the program for the two-process test";
    const std::wstring event = Utf8ToWide(std::getenv("ZELK_PROBE_CHILD_EVENT"));
    zmachine::BootMachine(zsim::parseMachine(machine, "probe child machine"));
    ProbeSettings settings{};
    // The two-process test relies on an error ending the run: it waits for the failing copy's
    // result line.
    settings.bStopAfterError = 1;
    CZelkTester tester(settings);
    DeviceTests tests(tester);
    RecordingView view;
    StringLogEdit edit;
    ProbeLog log(&edit);
    TestRunner runner(tests, view, log, settings, event.c_str());
    runner.SetAll(false);
    // Each character is one state, which is enough for the ten states 0 to 9. "3" enables Char
    // read; an empty text leaves Open and Close.
    for (const char* s = std::getenv("ZELK_PROBE_CHILD_STATES"); s != nullptr && *s != '\0'; ++s)
        runner.SetEnabled(*s - '0', true);
    TheRandom().Seed(12345);
    runner.RunContinuous();
    std::printf("RUNNING\n");
    // Output to a pipe is held back in a buffer, so without the flush the parent would wait for
    // "RUNNING" in vain.
    std::fflush(stdout);
    long ticksAfterEvent = -1, ticks = 0;
    while (runner.IsRunning() && ticks < 1000000) {
        // The event is looked at before each tick. If it is found set, the count starts at 0 and
        // that tick makes it 1; a result of 2 would mean that the runner went on for another tick.
        // If the event arrives during the last tick, the count stays at -1.
        if (ticksAfterEvent < 0 && runner.ErrorEventSet()) ticksAfterEvent = 0;
        runner.OnTimer(TestRunner::kTimerId);
        ++ticks;
        if (ticksAfterEvent >= 0) ++ticksAfterEvent;
    }
    std::printf("RESULT ticks-after-event %ld errors %d passes %d\n", ticksAfterEvent, runner.TotalErrors(),
                log.m_nPasses);
    std::fflush(stdout);
    // From the outside in: the runner stops, the tester closes its hand, and the kernel under both
    // goes last.
    runner.StopTests();
    tester.Close();
    nt::ShutdownKernel();
}

TEST_F(TesterOnMachine, AnErrorInOneProcessStopsTheOtherWithinATick) {
    const std::wstring event = UniqueEvent("processes");
    // Made before either copy starts, and as a manual-reset event: the wait below does not clear
    // it, so the healthy copy can still see it set.
    win32::HANDLE watch = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, event.c_str());
    ASSERT_NE(watch, nullptr);
    // One deadline is shared by the reads from both copies, so their waits do not add up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The healthy copy opens and closes device 2, pass after pass: every test is one tick long.
    ChildCopy healthy, failing;
    // Each copy gets a state directory of its own, so that the two simulated machines do not share
    // one.
    std::filesystem::create_directories(m_dir / "healthy");
    std::filesystem::create_directories(m_dir / "failing");
    healthy.Start(R"(<machine><device number="2" connection="usb-high" model="BRAVA3"/></machine>)", "", event,
                  (m_dir / "healthy").string());
    // The healthy copy must be running before the failing one starts; otherwise the error could
    // come before there is a run to stop.
    ASSERT_TRUE(healthy.ReadUntil("RUNNING", deadline)) << healthy.text;
    // The failing copy's device refuses the DAC commands of Char read.
    failing.Start(
        R"(<machine><device number="1" connection="isa" model="BRAVA2"><fault name="err-on-command" command="DAC"/></device></machine>)",
        "3", event, (m_dir / "failing").string());
    EXPECT_EQ(win32::WaitForSingleObject(watch, 60000), win32::WAIT_OBJECT_0) << "the failing copy sets the event";
    ASSERT_TRUE(failing.ReadUntil("RESULT", deadline)) << failing.text;
    ASSERT_TRUE(healthy.ReadUntil("RESULT", deadline)) << healthy.text;
    EXPECT_GT(failing.Result("errors "), 0) << failing.text;
    // No error of its own may explain why the healthy copy stopped; that leaves the shared event.
    EXPECT_EQ(healthy.Result("errors "), 0) << healthy.text;
    // -1: the event came during the tick that then stopped it.
    EXPECT_LE(healthy.Result("ticks-after-event "), 1) << healthy.text;
    // At least one finished pass shows that the healthy copy was really at work before it was
    // stopped.
    EXPECT_GT(healthy.Result("passes "), 0) << healthy.text;
    EXPECT_EQ(failing.Finish(deadline), 0) << failing.text;
    EXPECT_EQ(healthy.Finish(deadline), 0) << healthy.text;
    win32::CloseHandle(watch);
}

}  // namespace
