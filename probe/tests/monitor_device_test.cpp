// The Monitor test and the information report on simulated machines of their own: the whole
// query sequence per model with the report compared to a reviewed file, and the failures the
// device can give with the line each one writes.
#include "probe/info_report.h"
#include "probe/monitor_tests.h"

#include "probe/tests/machine_fixture.h"

#include "library/include/zkapi.h"
#include "machine/boot/card_bus.h"
#include "machine/boot/usb_bus.h"
#include "platform/nt/usb.h"
#include "sim/card/card.h"
#include "sim/device/device.h"
#include "sim/usb/function.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The host as the reviewed reports show it.
OsFacts FixedHost() {
    OsFacts os;
    os.distribution = L"Debian GNU/Linux 12 (bookworm)";
    os.release = L"6.1.0-18-amd64";
    // 8 * 1024 * 1024 is 8388608 bytes. Both limits and the two texts above are fixed, so the
    // report comes out the same on whatever host runs the tests.
    os.workingSetMinimum = 8 * 1024 * 1024;
    os.workingSetMaximum = 8 * 1024 * 1024;
    return os;
}

// Either lookup is dereferenced at once, so `usb` has to match the connection device 1 was booted
// with. The overload without an argument finds that out by asking for the USB function first.
zsim::Device& SimDevice(bool usb) {
    return usb ? zmachine::UsbFunctionOf(1)->device() : zmachine::CardOfDevice(1)->device();
}
// Device 1, on whatever connection it has.
zsim::Device& SimDevice() { return SimDevice(zmachine::UsbFunctionOf(1) != nullptr); }

// A new row also needs its golden file, info_<key>.txt. `usb` repeats what the connection
// attribute in `device` says: true for usb-full and usb-high, false for isa, amcc-pci and
// second-pci. The test passes it to SimDevice, which does not check it.
struct ModelCase {
    const char* key;  // the golden file's name
    const char* device;
    bool usb;
};

// The keys double as test names, so they have to be unique and made of letters, digits and
// underscores.
const ModelCase kModels[] = {
    {"STD", R"(<device number="1" connection="isa" model="STD"/>)", false},
    {"PLUS", R"(<device number="1" connection="isa" model="PLUS"/>)", false},
    {"LUMO1", R"(<device number="1" connection="amcc-pci" model="LUMO1"/>)", false},
    {"BRAVA1",
     R"(<device number="1" connection="amcc-pci" model="BRAVA1"><topbox box="1" kind="1" revision="2" serial="1234"/><topbox box="4" kind="4"/></device>)",
     false},
    {"LUMO2",
     R"(<device number="1" connection="usb-full" model="LUMO2"><topbox box="2" kind="2" revision="2"/><topbox box="3" kind="2" revision="1"/></device>)",
     true},
    {"BRAVA2", R"(<device number="1" connection="usb-high" model="BRAVA2"><topbox box="1" kind="6"/></device>)", true},
    {"LUMO3",
     R"(<device number="1" connection="second-pci" model="LUMO3"><topbox box="6" kind="3" serial="66"/></device>)",
     false},
    {"BRAVA3",
     R"(<device number="1" connection="usb-high" model="BRAVA3"><topbox box="1" kind="2"/><topbox box="2" kind="40"/></device>)",
     true},
    {"BRAVA3A", R"(<device number="1" connection="usb-high" model="BRAVA3A"/>)", true},
    {"LUMO4", R"(<device number="1" connection="usb-high" model="LUMO4"><topbox box="1" kind="3"/></device>)", true},
};

// Each line ends in a bare newline, the last one too, so a golden file ends with a line end. The
// \r\n of the log does not come into it.
std::string Golden(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) text += WideToUtf8(line) + "\n";
    return text;
}

class MonitorOnMachine : public TesterOnMachine {
protected:
    // A failed ASSERT in here returns from this helper alone; the calling test goes on. The log is
    // emptied last, so that what a test finds in it was written after the opening.
    void OpenFast() {
        ASSERT_GE(Open(), 0) << Joined();
        // Queries that get no answer fail in a tenth of a second.
        ZkSetTimeout(m_tester.m_hDevice, 100);
        m_edit.RemoveAll();
    }
    // The tester belongs to the base class, so it is constructed before this member and outlives
    // it.
    CMonitorTests m_monitor{m_tester};
};

class MonitorPerModel : public MonitorOnMachine, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(MonitorPerModel, QueriesPassAndReportIsTheReviewedOne) {
    const ModelCase& model = GetParam();
    // The Monitor test looks for its command file through this variable. Without it the STD model
    // logs code -540, which would break the empty-log check below.
    setenv("ZelkDIR", ZELK_COMMANDS_DIR, 1);
    Boot(model.device);
    // The keys are wrapped in std::string because comparing the bare pointers would compare
    // addresses. The other models get two filled flash slots, 0 and 3, written before the opening
    // so that the contents are there when the device is queried.
    if (std::string(model.key) != "STD" && std::string(model.key) != "PLUS" && std::string(model.key) != "LUMO1") {
        std::vector<uint8_t> image(4096, 0x5A);
        ASSERT_TRUE(SimDevice(model.usb).writeFlashSlot(0, {"MONITOR", image}));
        ASSERT_TRUE(SimDevice(model.usb).writeFlashSlot(3, {"USER CODE", std::vector<uint8_t>(100, 1)}));
    }
    ASSERT_GE(Open(), 0) << Joined();
    // Whatever the opening logged is dropped here, so the empty log expected below speaks for
    // RunMonitorTest alone.
    m_edit.RemoveAll();
    EXPECT_TRUE(m_monitor.RunMonitorTest()) << Joined();
    EXPECT_EQ(m_errors, 0) << Joined();
    EXPECT_EQ(Joined(), "") << "a passing device logs nothing";
    // The report is put together after the device is closed and the variable is gone, so it cannot
    // lean on either of them.
    m_tester.Close();
    unsetenv("ZelkDIR");

    std::string report = Golden(ReportLines(FactsOf(m_tester, ZkInitLib(), 0), FixedHost()));
    const std::string path = std::string(PROBE_GOLDEN_DIR) + "/info_" + model.key + ".txt";
    // With the variable set, to whatever value, the file is rewritten first and the comparison
    // below then passes by construction, so a rewritten file has to be read by a person. The
    // temporary stream closes at the end of this statement, which is why the read that follows
    // gets the whole text.
    if (std::getenv("ZELK_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << report;
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ(report, golden.str()) << path;
}

// The key becomes the end of the test's name, as in
// EveryModel/MonitorPerModel.QueriesPassAndReportIsTheReviewedOne/LUMO2.
INSTANTIATE_TEST_SUITE_P(EveryModel, MonitorPerModel, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.key); });

// TestGrabFree is called directly, without the queries RunMonitorTest puts before it. The result
// is then read on the simulated device itself: peek fetches a value and debugValue() hands it out,
// so each peek has to succeed before its value means anything.
TEST_F(MonitorOnMachine, DebugAccessReachesTheRegisterAndMemoryAddresses) {
    Boot(R"(<device number="1" connection="usb-high" model="LUMO4"/>)");
    OpenFast();
    m_monitor.TestGrabFree();
    EXPECT_EQ(m_errors, 0) << Joined();
    // What the last pokes left: 0 in the register and in memory.
    zsim::Device& device = SimDevice(true);
    ASSERT_TRUE(device.peek(DebugRegisterAddress(8), 1, 1));
    EXPECT_EQ(device.debugValue(), 0u);
    ASSERT_TRUE(device.peek(0x70040000, 4, 1));
    EXPECT_EQ(device.debugValue(), 0u);
}

TEST_F(MonitorOnMachine, SwitchesComeFromTheMonitorTestOrTheDevice) {
    Boot(R"(<device number="1" connection="usb-high" model="LUMO4"/>)");
    OpenFast();
    // Starting from -1 makes sure that the 2 and 1 expected below were really stored by the call.
    int32_t switches = -1, rotary = -1;
    m_tester.m_monitor.nSwitches = 0;
    ASSERT_TRUE(m_monitor.ReadSwitches(switches, rotary)) << "nothing valid known: the device is asked";
    EXPECT_EQ(switches, 2);
    EXPECT_EQ(rotary, 1);
    // From here on INFO gets no answer. The next read can only succeed from the word that the
    // first one left in m_monitor.
    SimDevice().setFault({"no-reply", {{"command", "INFO"}}});
    EXPECT_TRUE(m_monitor.ReadSwitches(switches, rotary)) << "a valid word is not asked again";
    // A word that is not zero can be invalid too. This one sends ReadSwitches back to the device,
    // where the fault set above makes it fail and log the INFO,S,40 line.
    m_tester.m_monitor.nSwitches = 0x0102;
    EXPECT_FALSE(m_monitor.ReadSwitches(switches, rotary));
    EXPECT_NE(Joined().find("Command send: INFO,S,40;: Failure getting text from Zelk"), std::string::npos) << Joined();
}

// One fault and its effect. `faultName` and `attributes` go to setFault as they are: the "command"
// attribute picks the query that fails, and "code", "detail" or "text" shape the answer it gets.
struct FailureCase {
    const char* name;
    const char* device;
    const char* faultName;
    std::map<std::string, std::string> attributes;
    std::vector<std::string> lines;  // what the log must hold, each within one line
    // True does not mean that nothing went wrong. The Information, Memory and Sequencer cases log
    // their failure and count an error, yet the run goes on and returns true.
    bool passes;                     // RunMonitorTest's result
};

class MonitorFailures : public MonitorOnMachine, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MonitorFailures, EachFailedQueryWritesItsLine) {
    const FailureCase& c = GetParam();
    Boot(c.device);
    OpenFast();
    zsim::Device& device = SimDevice();
    // The fault comes after OpenFast, so the opening itself is not disturbed by it.
    device.setFault({c.faultName, c.attributes});
    // A mark in the debug register: only the debug-access checks change it.
    const uint32_t reg = DebugRegisterAddress(m_tester.m_nType);
    ASSERT_TRUE(device.poke(reg, 1, 1, 0x5A));
    EXPECT_EQ(m_monitor.RunMonitorTest(), c.passes) << Joined();
    ASSERT_TRUE(device.peek(reg, 1, 1));
    // A failing run, such as Revision, stops early and leaves 0x5A in place. A run that passes,
    // such as Memory, reaches the debug-access checks, and these overwrite the mark.
    EXPECT_EQ(device.debugValue() == 0x5A, !c.passes) << "debug access runs when the queries before it pass";
    std::vector<std::wstring> logged = Logged();
    // Each wanted text may stand anywhere within a line, and extra lines or another order do no
    // harm.
    for (const std::string& wanted : c.lines) {
        bool found = false;
        for (const std::wstring& line : logged) found = found || WideToUtf8(line).find(wanted) != std::string::npos;
        EXPECT_TRUE(found) << "no line with: " << wanted << "\n" << Joined();
    }
    EXPECT_GT(m_errors, 0);
}

const char kBrava1[] = R"(<device number="1" connection="usb-high" model="BRAVA1"><topbox box="1" kind="1"/></device>)";
const char kLumo2[] = R"(<device number="1" connection="usb-high" model="LUMO2"/>)";
const char kPlus[] = R"(<device number="1" connection="isa" model="PLUS"/>)";

// Each case breaks one command, so the queries before it still work and the log shows how far the
// run came. The kind of fault decides the code in the line: silence gives -590, a reply without
// numbers gives -3600. An error reply shows the case's own code and detail, 253 and 4 for
// TopBoxEeprom; the Information case names no code and still gets 253.
INSTANTIATE_TEST_SUITE_P(
    Queries, MonitorFailures,
    ::testing::Values(
        FailureCase{"Revision",
                    kLumo2,
                    "no-reply",
                    {{"command", "CLIST"}},
                    {"Pass     0: Failure sending text to Zelk, timeout (code -590) "},
                    false},
        FailureCase{"Information",
                    kBrava1,
                    "err-on-command",
                    {{"command", "INFO"}},
                    {"Pass     0: Command send: INFO,S,32;: Failure getting text from Zelk, timeout (code -590) ",
                     "INFO gave error 253 in Zelkplus - communications problem"},
                    true},
        FailureCase{"Memory",
                    kPlus,
                    "no-reply",
                    {{"command", "MEMTOP"}},
                    {"Pass     0: Command send: MEMTOP,D;: Failure getting text from Zelk, timeout (code -590) "},
                    true},
        FailureCase{"TopBoxEeprom",
                    kBrava1,
                    "err-on-command",
                    {{"command", "CONFIG"}, {"code", "253"}, {"detail", "4"}},
                    {"Pass     0: Error reading topbox EEPROM for check., 'ERR;' returned 253, 4: Runtime error - see "
                     "command documentantion",
                     "Pass     0: Command send: CONFIG,T,1;: Corrupt or short string received, timeout (code -590) "},
                    false},
        FailureCase{"TopBoxes",
                    kLumo2,
                    "reply-without-numbers",
                    {{"command", "CONFIG"}, {"text", "?"}},
                    {"Pass     0: Command send: CONFIG,T,1;: Corrupt or short string received, couldn't read numbers "
                     "(code -3600) "},
                    false},
        FailureCase{
            "Versions",
            kLumo2,
            "reply-without-numbers",
            {{"command", "ROM"}, {"text", "?"}},
            {"Pass     0: Command send: ROM,F,V;: Corrupt or short string received, couldn't read numbers (code "
             "-3600) "},
            false},
        FailureCase{"Sequencer",
                    kPlus,
                    "no-reply",
                    {{"command", "INFO"}},
                    {"Pass     0: Command send: INFO,S,19;: Failure getting text from Zelk, timeout (code -590) "},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorOnMachine, StandardModelWithoutTheCommandFileSaysSo) {
    // A value left in the environment would let the command file be found and the expected message
    // would not appear.
    unsetenv("ZelkDIR");
    Boot(R"(<device number="1" connection="isa" model="STD"/>)");
    OpenFast();
    EXPECT_TRUE(m_monitor.RunMonitorTest());
    EXPECT_NE(
        Joined().find("Error loading ADCBST.CMD or the Zelk has no Z8 fitted, command file not found (code -540)"),
        std::string::npos)
        << Joined();
    // Without the command file the run still returns true, but no sequencer channels are recorded.
    EXPECT_EQ(m_tester.m_monitor.nSeqChannels, 0);
}

TEST_F(MonitorOnMachine, ReportPrintsOnlyTheOpenFailureWhenTheDeviceIsOff) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="switched-off"/></device>)");
    // ShowDeviceInfo opens the device by itself, so the test makes no call to Open before it.
    ShowDeviceInfo(m_tester, m_log, ZkInitLib(), 0, FixedHost());
    ASSERT_EQ(Logged().size(), 1u) << Joined();
    // rfind with position 0 is a test for the beginning of the line; the reason that follows the
    // comma is left open.
    EXPECT_EQ(Logged()[0].rfind(L"Pass     0: Failure opening Zelk, ", 0), 0u) << Joined();
}

TEST_F(MonitorOnMachine, ReportDetachesAndTheNextOpenForgetsTheDevice) {
    setenv("ZelkDIR", ZELK_COMMANDS_DIR, 1);
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"><topbox box="1" kind="2"/></device>)");
    ShowDeviceInfo(m_tester, m_log, ZkInitLib(), 0, FixedHost());
    unsetenv("ZelkDIR");
    EXPECT_NE(Joined().find("Top box 1 : ADC 16 expansion"), std::string::npos) << Joined();
    EXPECT_EQ(m_tester.m_pLog, nullptr) << "detached after the report";
    EXPECT_EQ(m_tester.m_hDevice, -1);
    // The same tester is opened again. The top box, the switches and the revision that the report
    // collected must not show up as facts about the newly opened device.
    ASSERT_GE(Open(), 0);
    EXPECT_EQ(m_tester.m_monitor.boxes[1].type, -1);
    EXPECT_EQ(m_tester.m_monitor.nSwitches, 0);
    EXPECT_TRUE(m_tester.m_strMonitorRev.empty());
}

}  // namespace
