// The send pipeline and the device session end to end: lines go through the Zk library, a
// driver and the simulated device, and the replies come back into a recorded terminal. Each
// case runs in a process of its own (CTest runs them so), on a machine description of its own:
// one device on USB high speed or behind an AMCC PCI card.
#include "parlix/session.h"
#include "parlix/tests/machine_case.h"

#include "library/include/zkapi.h"
#include "machine/boot/usb_bus.h"
#include "platform/nt/pnp.h"
#include "platform/nt/usb.h"
#include "sim/usb/function.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

class SilentNotifier : public INotifier {
public:
    void ShowMessage(const std::wstring& text, BoxIcon) override { boxes.push_back(text); }
    std::vector<std::wstring> boxes;
};

// The terminal as lines: a text without a line end stays open for the next one.
class RecordedTerminal : public ITerminalText {
public:
    void AddText(const std::wstring& text, bool bNewLine) override {
        size_t from = 0;
        for (;;) {
            if (lines.empty() || closed) lines.emplace_back();
            const size_t end = text.find(L"\r\n", from);
            lines.back() += text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from);
            if (end == std::wstring::npos) break;
            closed = true;
            from = end + 2;
            if (from == text.size()) break;
        }
        closed = bNewLine || (text.size() >= 2 && text.compare(text.size() - 2, 2, L"\r\n") == 0);
    }
    std::vector<std::wstring> lines;
    bool closed = true;
};

struct Machine {
    const char* name;
    const char* device;
};
void PrintTo(const Machine& machine, std::ostream* os) { *os << machine.name; }

const Machine kMachines[] = {
    {"usb", R"(<device number="1" connection="usb-high" model="BRAVA3"/>)"},
    {"card", R"(<device number="1" connection="amcc-pci" model="LUMO3"/>)"},
};

class PipelineEndToEnd : public ::testing::TestWithParam<Machine> {
protected:
    void SetUp() override { Boot(GetParam().device); }
    void Boot(const std::string& devices) {
        m_machine.Boot("parlix-pipeline", devices, ZELK_COMMANDS_DIR);
        m_session.SetTerminal(&terminal);
    }
    void TearDown() override {
        m_session.Config().Close();
        m_machine.End();
    }
    // Reads replies, as the terminal's timer does, until the terminal holds `count` lines.
    void AwaitLines(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (terminal.lines.size() < count || !terminal.closed) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "only " << terminal.lines.size() << " lines came";
            m_session.Pipeline().ReadDeviceLines();
            std::this_thread::yield();
        }
    }
    // Waits until `count` characters of reply have arrived, without reading them.
    void AwaitCharacters(int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ZkCharCount(m_session.Config().GetHand()) < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the reply never came";
            std::this_thread::yield();
        }
    }

    uint32_t now = 0xFFFFF000;  // near the wrap of the tick count
    SilentNotifier notifier;
    std::vector<std::pair<std::wstring, int32_t>> errors;
    CParlixSession m_session{notifier, [this](const std::wstring& t, int32_t c) { errors.emplace_back(t, c); },
                             [this] { return now; }};
    RecordedTerminal terminal;
    MachineCase m_machine;
};

struct Line {
    const wchar_t* text;
    bool fromTerminal;
    ZkStatus result;
    std::vector<std::wstring> shown;  // what the terminal gains: echo, then replies
};

// Every line is followed by what the device makes of it; "ERR;" answers "0 0" when all went
// well and "255 0" after a command it does not know, so the replies show what was sent.
TEST_P(PipelineEndToEnd, LinesAndWhatTheTerminalShows) {
    ASSERT_TRUE(m_session.OpenDevice(false));
    const Line lines[] = {
        {L"ERR", true, ZK_OK, {L"0 0"}},
        {L"  ERR  ;  ", true, ZK_OK, {L"0 0"}},
        {L"ERR 'read the error", true, ZK_OK, {L"0 0"}},
        {L"XYZ;ERR", true, ZK_OK, {L"255 0"}},
        // Only the last apostrophe starts the comment: "A'B;" reaches the device.
        {L"A'B'ERR", true, ZK_OK, {}},
        {L"ERR", true, ZK_OK, {L"255 0"}},
        // From the store a line is echoed; a ">" before the last apostrophe is no echo.
        {L"ERR;A>B'x", false, ZK_OK, {L"ERR;A>B'x", L"0 0"}},
        {L"ERR", true, ZK_OK, {L"255 0"}},
        // The echo replaces the plain one and comes before the reply.
        {L"ERR;'>Err: \\C at \\T ms\\n", false, ZK_OK, {L"Err: ERR; at 0 ms", L"0 0"}},
        {L"ERR;'>a\\qb\\\\nc\\", false, ZK_OK, {L"a\\qb\\", L"c\\0 0"}},
        // Nothing to send: the echo alone.
        {L"   '>\\C.", false, ZK_ERR_NOT_CONNECTED, {L"."}},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(std::string(line.text, line.text + std::wcslen(line.text)));
        const size_t before = terminal.lines.size();
        terminal.closed = true;
        EXPECT_EQ(m_session.Pipeline().SendString(line.text, line.fromTerminal), line.result);
        if (line.result != ZK_OK) {
            ASSERT_EQ(terminal.lines.size(), before + line.shown.size());
        } else {
            AwaitLines(before + line.shown.size());
        }
        std::vector<std::wstring> shown(terminal.lines.begin() + before, terminal.lines.end());
        EXPECT_EQ(shown, line.shown);
    }
}

// The time base, Display Time and the reply wait, on the program's clock (which wraps here).
TEST_P(PipelineEndToEnd, TimingEscapesAndTheReplyWait) {
    ASSERT_TRUE(m_session.OpenDevice(false));
    CSendPipeline& pipeline = m_session.Pipeline();
    EXPECT_TRUE(pipeline.ReplyWaitOver());
    now += 250;
    EXPECT_EQ(pipeline.SendString(L"'>\\Z\\+", false), ZK_ERR_NOT_CONNECTED);  // nothing sent
    EXPECT_TRUE(pipeline.DisplayTime());
    EXPECT_TRUE(pipeline.ReplyWaitOver()) << "no send, no wait";
    EXPECT_EQ(terminal.lines, std::vector<std::wstring>{L""}) << "an empty echo";
    terminal.lines.clear();

    now += 4096;  // past the wrap
    ASSERT_EQ(pipeline.SendString(L"ERR", true), ZK_OK);
    AwaitLines(1);
    EXPECT_EQ(terminal.lines.back(), L"0 0 (4096 ms)");
    EXPECT_FALSE(pipeline.ReplyWaitOver());
    now += CSendPipeline::kReplyTimeout - 1;
    EXPECT_FALSE(pipeline.ReplyWaitOver());
    now += 1;
    EXPECT_TRUE(pipeline.ReplyWaitOver());

    uint32_t ms = 0;
    EXPECT_TRUE(pipeline.GetElapsedTime(ms));
    EXPECT_EQ(ms, 4096u + CSendPipeline::kReplyTimeout);
    pipeline.ZeroTime();
    EXPECT_TRUE(pipeline.GetElapsedTime(ms));
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(pipeline.SendString(L"'>\\-", false), ZK_ERR_NOT_CONNECTED);
    EXPECT_FALSE(pipeline.GetElapsedTime(ms));
}

// Replies that wait are all read in one tick, each on its own line.
TEST_P(PipelineEndToEnd, QueuedRepliesComeInOneTick) {
    ASSERT_TRUE(m_session.OpenDevice(false));
    ASSERT_EQ(m_session.Pipeline().SendString(L"ERR;MEMTOP,?;ERR", true), ZK_OK);
    AwaitCharacters(8);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ZkStatZelk(m_session.Config().GetHand()) < 3) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    m_session.Pipeline().ReadDeviceLines();
    ASSERT_EQ(terminal.lines.size(), 3u);
    EXPECT_EQ(terminal.lines[0], L"0 0");
    EXPECT_EQ(terminal.lines[2], L"0 0");
    EXPECT_EQ(std::stoll(terminal.lines[1]), m_session.Config().UserMemorySize());
}

TEST_P(PipelineEndToEnd, SendsThatFailAreShown) {
    EXPECT_EQ(m_session.Pipeline().SendString(L"ERR", false), ZK_ERR_NOT_CONNECTED);
    EXPECT_TRUE(terminal.lines.empty()) << "no device open: nothing sent, nothing echoed";

    ASSERT_TRUE(m_session.OpenDevice(false));
    const std::wstring tooLong(300, L'A');
    EXPECT_LT(m_session.Pipeline().SendString(tooLong, true), 0);
    ASSERT_EQ(terminal.lines.size(), 1u);
    EXPECT_EQ(terminal.lines[0].rfind(L"Failure sending text to Zelk. ", 0), 0u) << terminal.lines[0].c_str();
    EXPECT_TRUE(m_session.Pipeline().ReplyWaitOver());
}

TEST_P(PipelineEndToEnd, ResetsSayHowTheyWent) {
    ASSERT_TRUE(m_session.OpenDevice(false));
    m_session.TerminalReset();
    m_session.FrameReset(false);
    m_session.FrameReset(true);
    EXPECT_EQ(terminal.lines, (std::vector<std::wstring>{L"Zelk Reset", L"Zelk Reset", L"Zelk force Reset"}));
    ASSERT_EQ(m_session.Pipeline().SendString(L"ERR", true), ZK_OK);
    AwaitLines(4);
    EXPECT_EQ(terminal.lines.back(), L"0 0") << "the device answers after the resets";
    EXPECT_TRUE(errors.empty());
}

TEST_P(PipelineEndToEnd, WhatTheConnectionAddsKnowsTheDevice) {
    ASSERT_TRUE(m_session.OpenDevice(false));
    CParlixConfig& config = m_session.Config();
    const std::wstring driver = config.DriverRevisionText();
    const std::wstring build = std::string(GetParam().name) == "usb" ? L", USB build" : L", PCI bus build";
    ASSERT_GE(driver.size(), build.size());
    EXPECT_EQ(driver.substr(driver.size() - build.size()), build) << driver.c_str();
    EXPECT_GT(config.UserMemorySize(), 0);
    EXPECT_FALSE(config.CharsWaiting());
    int32_t rotary = 0;
    EXPECT_EQ(config.GetSwitchAndRotary(&rotary), 0x02);
    EXPECT_EQ(rotary, 1);
    EXPECT_EQ(config.GetSwitchAndRotary(nullptr), 0x02);
    ASSERT_TRUE(config.SendString(";ERR;"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!config.CharsWaiting()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, PipelineEndToEnd, ::testing::ValuesIn(kMachines),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The device comes and goes -------------------------------------------------------------

class DeviceLost : public PipelineEndToEnd {};

TEST_P(DeviceLost, AVanishedDeviceIsReportedAndNothingStops) {
    ASSERT_TRUE(m_session.OpenDevice(false));
    ZkSetTimeout(m_session.Config().GetHand(), 100);
    zmachine::UsbFunctionOf(1)->unplug();
    ASSERT_EQ(nt::PnpSurpriseRemoveDevice(1), nt::STATUS_SUCCESS);

    EXPECT_LT(m_session.Pipeline().SendString(L"ERR", true), 0);
    m_session.Pipeline().ReadDeviceLines();  // the timer's read finds nothing and returns
    m_session.TerminalReset();
    ASSERT_EQ(terminal.lines.size(), 3u);
    EXPECT_EQ(terminal.lines[0].rfind(L"Failure sending text to Zelk. ", 0), 0u) << terminal.lines[0].c_str();
    EXPECT_FALSE(terminal.lines[1].empty()) << "the reason the reset failed";
    EXPECT_EQ(terminal.lines[2], L"Reconnect failed");
    EXPECT_FALSE(m_session.Config().IsOpen());
    EXPECT_EQ(m_session.Pipeline().SendString(L"ERR", true), ZK_ERR_NOT_CONNECTED);
    EXPECT_EQ(terminal.lines.size(), 3u);
    EXPECT_TRUE(errors.empty()) << "a quiet reconnect shows no box";
}

INSTANTIATE_TEST_SUITE_P(Usb, DeviceLost, ::testing::Values(kMachines[0]),
                         [](const auto& info) { return std::string(info.param.name); });

// A machine with no device: the open fails with its box, unless quiet.
class NoDevice : public PipelineEndToEnd {};

TEST_P(NoDevice, OpenFailsWithItsBox) {
    EXPECT_FALSE(m_session.OpenDevice(true));
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(m_session.OpenDevice(false));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, L"FATAL: Failed to open a Zelk");
    EXPECT_LT(errors[0].second, 0);
    EXPECT_EQ(DeviceErrorText(errors[0].first, errors[0].second), L"FATAL: Failed to open a Zelk " +
                                                                      std::to_wstring(errors[0].second) + L"\n" +
                                                                      CParlixConfig::ZkErrorText(errors[0].second));
    EXPECT_FALSE(m_session.Config().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Empty, NoDevice, ::testing::Values(Machine{"none", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
