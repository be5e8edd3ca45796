// The tester against the whole stack: the library, the drivers and the simulated devices, on
// machines of the tests' own.
#include "probe/tests/machine_fixture.h"

#include "probe/error_table.h"
#include "probe/random.h"

#include "library/include/zkapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::wstring>;

// ---- Opening ---------------------------------------------------------------------------------------

struct ModelCase {
    const char* label;
    const char* device;  // the <device> line
    // The library's hand is the device number less one: number 3 opens as hand 2.
    int16_t hand;
    int32_t type;
    const wchar_t* name;
    // The two rows without a firmware number, STD and PLUS, expect -1.
    int32_t firmware;
    int32_t driverType;
};

// Lets googletest print the label when a case fails instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ModelCase& c) { return os << c.label; }

class OpenModel : public TesterOnMachine, public ::testing::WithParamInterface<ModelCase> {};

// Opens the only device on the machine and compares what the tester learned with the row, then
// closes it and checks that both the tester and the library have let go.
TEST_P(OpenModel, LearnsWhatTheDeviceIsWithoutAnError) {
    const ModelCase& c = GetParam();
    Boot(c.device);
    // Nothing below means anything without a hand, so a wrong one ends the test here and prints
    // the log that explains it.
    ASSERT_EQ(Open(), c.hand) << Joined();
    EXPECT_EQ(Logged(), Lines{}) << "a healthy device logs nothing";
    EXPECT_EQ(m_errors, 0);
    EXPECT_EQ(m_tester.m_hDevice, c.hand);
    EXPECT_EQ(m_tester.m_nNumber, c.hand + 1);
    EXPECT_EQ(m_tester.m_nType, c.type);
    EXPECT_EQ(std::wstring(m_tester.m_szName), c.name);
    EXPECT_EQ(m_tester.m_nFirmware, c.firmware);
    EXPECT_EQ(m_tester.m_nDriverType, c.driverType);
    EXPECT_GT(m_tester.m_nDriverMajor, 0);
    EXPECT_GT(m_tester.m_nUserMemory, 0u);
    // The memory size is not in the table. The library is asked directly, and the tester must have
    // stored the same figure.
    uint32_t memory = 0;
    ASSERT_EQ(ZkGetUserMemorySize(c.hand, &memory), ZK_OK);
    EXPECT_EQ(m_tester.m_nUserMemory, memory);
    // The open reset the device: it answers at once.
    EXPECT_TRUE(m_tester.CheckBeforeReset(false, L"Char send"));
    m_tester.Close();
    EXPECT_EQ(m_tester.m_hDevice, -1);
    EXPECT_EQ(m_tester.m_pLog, nullptr);
    // Asked of the library, because the tester's own -1 would not show that the hand was really
    // given back.
    EXPECT_EQ(ZkTypeOfZelk(c.hand), ZK_TYPE_NONE) << "closed";
}

// Two rows use numbers above 1, so that a hand of 0 cannot pass by chance. The labels become part
// of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Models, OpenModel,
    ::testing::Values(ModelCase{"UsbBrava3", R"(<device number="1" connection="usb-high" model="BRAVA3"/>)", 0, 7,
                                L"BravaZelk-3", 4, ZK_DRIVER_USB},
                      ModelCase{"UsbBrava3A", R"(<device number="1" connection="usb-high" model="BRAVA3A"/>)", 0, 7,
                                L"BravaZelk-3A", 5, ZK_DRIVER_USB},
                      ModelCase{"UsbFullLumo4", R"(<device number="3" connection="usb-full" model="LUMO4"/>)", 2, 8,
                                L"LumoZelk-4", 6, ZK_DRIVER_USB},
                      ModelCase{"IsaStd", R"(<device number="2" connection="isa" model="STD"/>)", 1, 0, L"Std Zelk", -1,
                                ZK_DRIVER_ISA},
                      ModelCase{"IsaPlus", R"(<device number="1" connection="isa" model="PLUS"/>)", 0, 1, L"Zelkplus",
                                -1, ZK_DRIVER_ISA},
                      ModelCase{"PciLumo3", R"(<device number="1" connection="amcc-pci" model="LUMO3"/>)", 0, 6,
                                L"LumoZelk-3", 3, ZK_DRIVER_PCI}),
    [](const auto& info) { return std::string(info.param.label); });

// Numbers 1 to 3 are empty, so the first open must pass over them and take number 4, which is hand
// 3. Naming number 6 in the settings then gives hand 5.
TEST_F(TesterOnMachine, FirstFreeOpensTheLowestNumberThatIsThere) {
    Boot(R"(<device number="4" connection="usb-high" model="LUMO2"/>
  <device number="6" connection="isa" model="BRAVA1"/>)");
    EXPECT_EQ(Open(), 3);
    EXPECT_EQ(m_tester.m_nNumber, 4);
    m_tester.Close();
    m_settings.nDevice = 6;
    EXPECT_EQ(Open(), 5);
    EXPECT_EQ(std::wstring(m_tester.m_szName), L"BravaZelk");
    EXPECT_EQ(Logged(), Lines{});
}

// ---- Failures the machine can give -------------------------------------------------------------

struct OpenFailure {
    const char* label;
    const char* device;
    // The number put into the settings before the open. Two rows give 0, which is the number of no
    // device on their machine.
    int32_t nDevice;
    // The expected log. Its length is also the expected error count, so each failure must be
    // counted once for each line it writes.
    Lines lines;
};

std::ostream& operator<<(std::ostream& os, const OpenFailure& c) { return os << c.label; }

class FailedOpen : public TesterOnMachine, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(FailedOpen, LogsTheFailureCountsItAndLeavesNoHand) {
    const OpenFailure& c = GetParam();
    Boot(c.device);
    m_settings.nDevice = c.nDevice;
    EXPECT_EQ(Open(), -1);
    EXPECT_EQ(Logged(), c.lines);
    EXPECT_EQ(m_errors, static_cast<int32_t>(c.lines.size()));
    EXPECT_EQ(m_tester.m_hDevice, -1) << "no closed hand is kept for a later close to report";
    // The count is set back to zero so that only the close can raise it. With the hand at -1 the
    // close has nothing to do and reports nothing; a stale hand would add an error here.
    m_errors = 0;
    m_tester.Close();
    EXPECT_EQ(m_errors, 0);
}

// The same fault gives a different code by connection. Switched off is -581 on USB but -500 on an
// ISA card, whose driver is still loaded and can tell; not connected is likewise -581 and -501.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedOpen,
    ::testing::Values(
        // A USB device that is off or unplugged is not on the bus: it has no driver.
        OpenFailure{"UsbSwitchedOff",
                    R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="switched-off"/></device>)",
                    1,
                    {L"Pass     0: Failure opening Zelk, device driver not installed or not loaded (code -581) "}},
        OpenFailure{"IsaSwitchedOff",
                    R"(<device number="1" connection="isa" model="STD"><fault name="switched-off"/></device>)",
                    1,
                    {L"Pass     0: Failure opening Zelk, Zelk connected but switched off (code -500) "}},
        OpenFailure{"UsbNotConnected",
                    R"(<device number="1" connection="usb-full" model="LUMO4"><fault name="not-connected"/></device>)",
                    0,
                    {L"Pass     0: Failure opening Zelk, device driver not installed or not loaded (code -581) "}},
        OpenFailure{"IsaNotConnected",
                    R"(<device number="1" connection="isa" model="LUMO3"><fault name="not-connected"/></device>)",
                    0,
                    {L"Pass     0: Failure opening Zelk, Zelk not connected (code -501) "}},
        OpenFailure{"IsaNeverReady",
                    R"(<device number="1" connection="isa" model="LUMO3"><fault name="not-ready"/></device>)",
                    1,
                    {L"Pass     0: Failure opening Zelk, Zelk failed to come ready (code -504) "}},
        // A card the driver could not start has no device to open.
        OpenFailure{"InterruptUnavailable",
                    R"(<device number="1" connection="isa" model="STD"><fault name="interrupt-unavailable"/></device>)",
                    1,
                    {L"Pass     0: Failure opening Zelk, device driver not installed or not loaded (code -581) "}},
        OpenFailure{
            "CardNeverAnswers",
            R"(<device number="1" connection="amcc-pci" model="BRAVA2"><fault name="card-never-answers"/></device>)",
            1,
            {L"Pass     0: Failure opening Zelk, device driver not installed or not loaded (code -581) "}},
        OpenFailure{"NumberNotThere",
                    R"(<device number="1" connection="usb-high" model="BRAVA3"/>)",
                    2,
                    {L"Pass     0: Failure opening Zelk, device driver not installed or not loaded (code -581) "}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TesterOnMachine, ADeviceOpenElsewhereIsInUse) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    // The test takes the device through the library itself, behind the tester's back, so the
    // tester meets a hand that it does not own.
    ZkStatus other = ZkOpenZelk(1);
    ASSERT_EQ(other, 0);
    // The number is named so that the tester must try this device and report why it cannot have
    // it.
    m_settings.nDevice = 1;
    EXPECT_EQ(Open(), -1);
    EXPECT_EQ(Logged(), Lines{L"Pass     0: Failure opening Zelk, Zelk already in use (code -508) "});
    // The tester's open failed, so this hand is still the test's own to close.
    ZkCloseZelk(other);
}

struct SilentLink {
    const char* label;
    const char* device;
};

std::ostream& operator<<(std::ostream& os, const SilentLink& c) { return os << c.label; }

class BrokenLink : public TesterOnMachine, public ::testing::WithParamInterface<SilentLink> {};

// A device whose replies never arrive whole fails the pre-test check and then the memory query,
// and the open gives up with the hand closed.
TEST_P(BrokenLink, FailsTheChecksAndTheMemoryQuery) {
    Boot(GetParam().device);
    EXPECT_EQ(Open(), -1);
    EXPECT_EQ(Logged(),
              (Lines{L"Pass     0: Open Zelk: Failure sending 'ERR' to Zelk before reset, timeout (code -590) ",
                     L"Pass     0: Open Zelk: Reading memory size, timeout (code -590) "}));
    // Two errors, because the failed check alone does not stop the open. It goes on to the memory
    // query, and it is the failure there that makes it give up.
    EXPECT_EQ(m_errors, 2);
    EXPECT_EQ(m_tester.m_hDevice, -1);
}

// Four ways to lose a reply, in whole or in part, across USB and ISA. All must give the same two
// lines, so the tester's report does not depend on how the link is broken.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenLink,
    ::testing::Values(
        SilentLink{"NoReply",
                   R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="no-reply"/></device>)"},
        SilentLink{
            "LostCharactersIn",
            R"(<device number="1" connection="isa" model="BRAVA2"><fault name="lost-characters" every="3" direction="in"/></device>)"},
        SilentLink{
            "LostCharactersOut",
            R"(<device number="1" connection="isa" model="BRAVA2"><fault name="lost-characters" every="4"/></device>)"},
        SilentLink{
            "LostUsbPackets",
            R"(<device number="1" connection="usb-full" model="BRAVA2"><fault name="lost-usb-packets" every="2"/></device>)"}),
    [](const auto& info) { return std::string(info.param.label); });

// Unlike a broken link, a whole reply arrives here, only not as numbers. The check logs its text
// and counts one error, and the open still succeeds with hand 0.
TEST_F(TesterOnMachine, AnErrReplyWithoutNumbersIsLoggedAsTheDeviceGaveIt) {
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="reply-without-numbers" command="ERR" text="OK"/></device>)");
    EXPECT_EQ(Open(), 0) << "the reset that follows the check clears the way";
    EXPECT_EQ(Logged(), Lines{L"Pass     0: Open Zelk: ERR command before reset returned: OK"});
    EXPECT_EQ(m_errors, 1);
}

// ---- Checks before a test ------------------------------------------------------------------------

TEST_F(TesterOnMachine, WaitingRepliesAndErrorsAreFoundAndTheDeviceReset) {
    // With this fault a DAC command leaves error 10 in the device, which the second check below
    // must find.
    Boot(
        R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="err-on-command" command="DAC" code="10"/></device>)");
    ASSERT_EQ(Open(), 0);
    // Two commands are sent and neither reply is read, so two lines are waiting when the check
    // starts.
    ASSERT_EQ(ZkSendString(0, "MEMTOP,?;"), ZK_OK);
    ASSERT_EQ(ZkSendString(0, "ERR;"), ZK_OK);
    // Both replies wait: the first is shown, both are thrown away.
    EXPECT_TRUE(m_tester.CheckBeforeReset(false, L"Char read"));
    Lines lines = Logged();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, because the rest of the line is the waiting reply itself.
    EXPECT_TRUE(lines[0].starts_with(L"Pass     0: Char read: Zelk input buffer not empty before reset, holds: "))
        << Joined();
    // The log showed one reply only; a count of zero proves that the second was dropped as well.
    EXPECT_EQ(ZkLineCount(0), 0);

    // DAC sends no reply, so this time the input is empty and the check gets as far as its ERR
    // query, which reads back "10 0". The check still returns true: a fault it finds is logged and
    // counted but does not make it fail.
    ASSERT_EQ(ZkSendString(0, "DAC,0,0;"), ZK_OK);
    EXPECT_TRUE(m_tester.CheckBeforeReset(false, L"Good data"));
    // The log keeps growing through the test, so the second check's line is at index 1.
    EXPECT_EQ(Logged().at(1), L"Pass     0: Good data: ERR command before reset returned: 10 0");
    EXPECT_EQ(m_errors, 2);
    // The reset cleared the error.
    EXPECT_TRUE(m_tester.CheckBeforeReset(false, L"Bad data"));
    // Still 2: the third check found neither a waiting reply nor an error.
    EXPECT_EQ(m_errors, 2);
}

// ---- Commands ------------------------------------------------------------------------------------

TEST_F(TesterOnMachine, SendAndReadGetsNumbersOrSaysWhatFailed) {
    // One command that answers without numbers and one that does not answer at all, to tell the
    // two kinds of read failure apart. The other commands work as usual.
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3">
    <fault name="reply-without-numbers" command="INFO" text="?"/>
    <fault name="no-reply" command="CONFIG"/>
  </device>)");
    ASSERT_EQ(Open(), 0);
    int32_t values[4] = {};
    EXPECT_TRUE(m_tester.SendAndRead("MEMTOP,?;", values, 1));
    // The values are read as signed, while the tester keeps the memory size unsigned.
    EXPECT_EQ(static_cast<uint32_t>(values[0]), m_tester.m_nUserMemory);
    // With a count of 0 no reply is waited for. DAC gives none, so a read here would end in a
    // time-out.
    EXPECT_TRUE(m_tester.SendAndRead("DAC,0,0;", values, 0)) << "nothing to read";
    EXPECT_EQ(Logged(), Lines{});

    EXPECT_FALSE(m_tester.SendAndRead("INFO,S,36;", values, 1));
    // ERR answers with two numbers, such as "0 0", so asking for three fails with -3600 just as
    // text without numbers does. The caller's own words replace the usual "Failure getting text
    // from Zelk".
    EXPECT_FALSE(m_tester.SendAndRead("ERR;", values, 3, L"Good data to Zelk gave an error"));
    EXPECT_FALSE(m_tester.SendAndRead("CONFIG,T,1;", values, 2));
    m_tester.m_hDevice = 5;  // a hand that is not open
    // The send itself fails here, so the last argument gives the words and the read is never
    // reached. The fourth argument, for a failed read, can stay null.
    EXPECT_FALSE(m_tester.SendAndRead("ERR;", values, 2, nullptr, L"Bad data not sent"));
    EXPECT_EQ(
        Logged(),
        (Lines{
            L"Pass     0: Command send: INFO,S,36;: Failure getting text from Zelk, couldn't read numbers (code "
            L"-3600) ",
            L"Pass     0: Command send: ERR;: Good data to Zelk gave an error, couldn't read numbers (code -3600) ",
            L"Pass     0: Command send: CONFIG,T,1;: Failure getting text from Zelk, timeout (code -590) ",
            L"Pass     0: Command send: ERR;: Bad data not sent, invalid Zelk handle (code -510) ",
        }));
    EXPECT_EQ(m_errors, 4);
    // Gives the tester back the hand that is really open, so that it is not left holding number 5.
    m_tester.m_hDevice = 0;
}

TEST_F(TesterOnMachine, SendRandomlyDeliversTheCommandEitherWay) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    ASSERT_EQ(Open(), 0);
    // One round of 20 sends from a fixed seed. It returns a letter for each draw, so that two
    // rounds can be compared.
    auto choices = [&] {
        TheRandom().Seed(12345);
        std::string picked;
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(m_tester.SendRandomly(0, "ERR;"), ZK_OK);
            char line[32] = {};
            // Each reply is read before the next send. "0 0" shows that the command arrived whole
            // and left no error, whichever way it was sent.
            EXPECT_EQ(ZkGetString(0, line, sizeof line), ZK_OK);
            EXPECT_STREQ(line, "0 0") << "sent " << i;
        }
        // The same seed replays the same draws, and each becomes a letter: c when the remainder by
        // 5 is 1, so 11 gives c and 10 gives s. The letters come from the generator alone, as the
        // device's reply is the same for both ways. This rule has to match the one in
        // SendRandomly, or the letters say nothing about the sends.
        TheRandom().Seed(12345);
        for (int i = 0; i < 20; ++i) picked += TheRandom().Next() % 5 == 1 ? 'c' : 's';
        return picked;
    };
    std::string first = choices();
    EXPECT_NE(first.find('c'), std::string::npos) << "some sends go character by character";
    EXPECT_NE(first.find('s'), std::string::npos);
    EXPECT_EQ(choices(), first);
    // A bad hand comes back as the library's status for the caller to deal with.
    EXPECT_EQ(m_tester.SendRandomly(6, "ERR;"), ZK_ERR_BAD_HANDLE);
}

// ---- After a failed query ------------------------------------------------------------------------

TEST_F(TesterOnMachine, DiagnoseWithErrTellsTheDeviceFromTheLink) {
    // The four calls below meet four states: no error, error 253, then error 255 twice. Each gives
    // its own line, so their order must match the expected log.
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3">
    <fault name="err-on-command" command="DAC" code="253" detail="16"/>
  </device>)");
    ASSERT_EQ(Open(), 0);
    // Nothing has gone wrong yet, so ERR answers without an error, and the missing reply is put
    // down to the link.
    m_tester.DiagnoseWithErr(false);
    ASSERT_EQ(ZkSendString(0, "DAC,0,0;"), ZK_OK);  // the pair an old ADCBST.CMD gives
    m_tester.DiagnoseWithErr(false);
    ASSERT_EQ(ZkSendString(0, "NOSUCH;"), ZK_OK);
    m_tester.DiagnoseWithErr(false);
    ASSERT_EQ(ZkSendString(0, "NOSUCH;"), ZK_OK);
    // The same error 255 as before, but the flag changes the wording: the line names INFO on a
    // Zelkplus instead of ADCBST,Z.
    m_tester.DiagnoseWithErr(true);
    EXPECT_EQ(Logged(), (Lines{L"Zelk gave no response and no error - communications problem",
                               L"ADCBST,Z gave error 253 in Zelk  the command file ADCBST.CMD is out of date",
                               L"ADCBST,Z gave error 255 in Zelk  apparently communications problem",
                               L"INFO gave error 255 in Zelkplus - communications problem"}));
    EXPECT_EQ(m_errors, 0) << "these lines are not errors";
}

TEST_F(TesterOnMachine, DiagnoseWithErrWithoutAnAnswer) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="no-reply" command="ERR"/></device>)");
    // The tester is set up by hand because Open makes its own ERR check, which would fail on this
    // device and add a line and an error of its own.
    m_tester.m_pLog = &m_log;
    m_tester.m_pErrorCount = &m_errors;
    m_tester.m_hDevice = ZkOpenZelk(1);
    ASSERT_EQ(m_tester.m_hDevice, 0);
    m_tester.DiagnoseWithErr(true);
    EXPECT_EQ(Logged(), (Lines{L"Pass     0: Command send: ;ERR;: Failure getting text from Zelk, timeout (code -590) ",
                               L"Communications problem using ERR after problem"}));
    // Two lines but one error: the failed read is counted, while the diagnosis after it is only
    // advice.
    EXPECT_EQ(m_errors, 1);
}

// A close that fails still clears the hand, the log and the count pointer. A second close then has
// no hand to report again.
TEST_F(TesterOnMachine, AFailedCloseIsReportedAndTheHandForgotten) {
    Boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    // There is no Open in this test, so the log and the counter are attached by hand. Without them
    // the failure would have nowhere to go.
    m_tester.m_pLog = &m_log;
    m_tester.m_pErrorCount = &m_errors;
    m_tester.m_hDevice = 2;  // never opened
    m_tester.Close();
    EXPECT_EQ(Logged(), Lines{L"Pass     0: Failure closing Zelk, invalid Zelk handle (code -510) "});
    EXPECT_EQ(m_tester.m_hDevice, -1);
    EXPECT_EQ(m_tester.m_pLog, nullptr);
    EXPECT_EQ(m_tester.m_pErrorCount, nullptr);
}

}  // namespace
