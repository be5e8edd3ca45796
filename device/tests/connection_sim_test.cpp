// The connection end to end: the Zk library, the USB driver and the simulated device, each
// case on a machine description of its own. The machine is read once per process, so every
// case must run in a process of its own, as CTest runs them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device/tests/connection_fixture.h"
#include "library/include/zkapi.h"
#include "machine/boot/card_bus.h"
#include "machine/boot/usb_bus.h"
#include "machine/machine.h"
#include "machine/state.h"
#include "platform/clock/clock.h"
#include "platform/nt/usb.h"
#include "platform/win32/win32.h"
#include "sim/device/device.h"
#include "sim/usb/function.h"

namespace {

namespace fs = std::filesystem;

class OnSimMachine : public ::testing::Test {
protected:
    // Writes the machine of one <device> line (and its children) and points the process at it.
    void Start(const std::string& device) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        m_dir = fs::temp_directory_path() / ("config-sim-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "state");
        const fs::path machine = m_dir / "machine.xml";
        std::ofstream(machine) << "<?xml version=\"1.0\"?>\n<machine>\n" << device << "\n</machine>\n";
        ::setenv("ZELK_MACHINE", machine.c_str(), 1);
        ::setenv("ZELK_STATE_DIR", (m_dir / "state").c_str(), 1);
        ::setenv("ZelkDIR", ZELK_COMMANDS_DIR, 1);
        ASSERT_EQ(zsim::currentMachine().source, machine.string()) << "run each case in a process of its own";
        conn.emplace(notifier);
    }
    // Opens and expects no message box on the way.
    void OpenQuietly() {
        ASSERT_EQ(conn->Open(), 0);
        EXPECT_TRUE(notifier.Texts().empty()) << Joined();
    }
    std::string Joined() const {
        std::string all;
        for (const auto& t : notifier.Texts()) all += std::string(t.begin(), t.end()) + " | ";
        return all;
    }
    void TearDown() override {
        conn.reset();  // closes the device
        zclock::Clock::instance().reset();
        ::unsetenv("ZELK_MACHINE");
        ::unsetenv("ZELK_STATE_DIR");
        ::unsetenv("ZelkDIR");
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    RecordingNotifier notifier;
    std::optional<TestConnection> conn;
    fs::path m_dir;
};

// ---- Open of every model --------------------------------------------------------------------

struct OpenCase {
    const char* model;  // as the machine description names it
    const char* connection;
    int32_t type;
    const wchar_t* name;
    int32_t maxAdc, maxDac, adcType, dacClass, board;
    bool cpver1, cpver2;
    int32_t monitorMajor;
    bool gainMode2;
};

std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << c.model; }

class OpenModel : public OnSimMachine, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenModel, LearnsWhatTheDeviceIs) {
    const OpenCase& c = GetParam();
    Start(std::string("<device number=\"1\" connection=\"") + c.connection + "\" model=\"" + c.model + "\"/>");
    OpenQuietly();
    EXPECT_TRUE(conn->IsOpen());
    EXPECT_EQ(conn->GetType(), c.type);
    EXPECT_EQ(conn->GetDeviceName(), c.name);
    EXPECT_EQ(conn->GetMaxAdcChan(), c.maxAdc);
    EXPECT_EQ(conn->GetMaxDacChan(), c.maxDac);
    EXPECT_EQ(conn->GetAdcType(), c.adcType);
    EXPECT_EQ(conn->GetDacClass(), c.dacClass);
    EXPECT_EQ(conn->GetAnalogBoard(), c.board);
    EXPECT_EQ(conn->GetCpver1(), c.cpver1);
    EXPECT_EQ(conn->GetCpver2(), c.cpver2);
    EXPECT_EQ(conn->ReadMonitorRev(), c.monitorMajor);
    EXPECT_EQ(conn->IsGainMode2(), c.gainMode2);
    EXPECT_EQ(conn->IsUsb(), std::string(c.connection).starts_with("usb"));
    EXPECT_EQ(conn->m_nTopBoxCount, 0);
    // Addresses resolved from the catalogue: D0DAT and D1DAT are the high bytes.
    EXPECT_EQ(g_regD0DAT, g_regD0LOW + 1);
    EXPECT_NE(g_regD1DAT, 0u);
    EXPECT_NE(g_regADCSR, 0u);
    if (c.type <= 1) {
        EXPECT_TRUE(conn->GetIdanaHigh() == false);  // IDANA 251: board row 4
        EXPECT_EQ(conn->m_bFourMHzTest, 0);          // the byte at address 7 reads 0xFF
        EXPECT_EQ(g_regADDAT, c.type == 0 ? 0xEE43u : 0xFE700143u);
    } else if (c.type == 2) {
        EXPECT_EQ(g_regADDAT, 0xC10006A0u);   // ADLOW stands in
        EXPECT_EQ(g_regSIPTRA, 0xC1000610u);  // SICTR
        EXPECT_EQ(g_regSIPTRB, 0xC1000610u);
    } else {
        EXPECT_EQ(g_regIDANA, 0u);
    }
    conn->Close();
    EXPECT_FALSE(conn->IsOpen());
    EXPECT_EQ(conn->GetType(), -1);
    conn->Close();  // a second close does nothing
}

INSTANTIATE_TEST_SUITE_P(
    EveryModel, OpenModel,
    ::testing::Values(OpenCase{"STD", "isa", 0, L"Std Zelk", 15, 3, 0, 1, 4, false, false, 2, false},
                      OpenCase{"PLUS", "amcc-pci", 1, L"Zelkplus", 15, 3, 0, 1, 4, false, false, 3, false},
                      OpenCase{"LUMO1", "usb-high", 2, L"lumoZelk", 39, 1, 1, 1, 1, false, false, 3, false},
                      OpenCase{"BRAVA1", "usb-high", 3, L"BravaZelk", 15, 3, 2, 2, 8, true, true, 4, false},
                      OpenCase{"LUMO2", "usb-high", 4, L"LumoZelk mk II", 15, 3, 5, 3, 8, false, false, 3, true},
                      OpenCase{"BRAVA2", "usb-high", 5, L"BravaZelk mk II", 15, 3, 2, 3, 9, false, true, 50, false},
                      OpenCase{"LUMO3", "usb-full", 6, L"LumoZelk-3", 15, 1, 5, 3, 8, false, false, 60, false},
                      OpenCase{"BRAVA3", "usb-high", 7, L"BravaZelk-3", 15, 3, 2, 3, 9, false, true, 70, false},
                      OpenCase{"BRAVA3A", "usb-high", TYPEWORD_BRAVA3A, L"BravaZelk-3A", 15, 3, 2, 3, 9, false, true,
                               70, false},
                      OpenCase{"LUMO4", "usb-high", 8, L"LumoZelk-4", 15, 7, 9, 3, 8, false, false, 80, false}),
    [](const auto& info) { return std::string(info.param.model); });

TEST_F(OnSimMachine, MainUnitRecordsAreAppliedAndTheGainQueryComesLast) {
    Start(R"(<device number="1" connection="usb-high" model="LUMO2"/>)");
    // The main unit's kept image: records 1 (gain mode 1), 17 and 19 behind the header.
    std::vector<uint8_t> image(kEepromSize, 0xFF);
    const uint8_t records[] = {1,  8,  0, 0, 0, 0, 0, 0, 7, 0, 0,                          // 6..16
                               17, 0,  0,                                                  // 17..19
                               19, 16, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 0,  // 20..38
                               0};
    std::copy(std::begin(records), std::end(records), image.begin() + 6);
    image[16] = EepromChecksum(image.data(), 6, 10);
    image[19] = EepromChecksum(image.data(), 17, 2);
    image[38] = EepromChecksum(image.data(), 20, 18);
    zsim::StateFolder(*zsim::currentMachine().device(1)).write("eeprom0.bin", image);
    OpenQuietly();
    EXPECT_EQ(conn->m_bRecord17, 1);
    EXPECT_EQ(conn->GetTopBox(0).bRecord1, 1);
    EXPECT_EQ(conn->m_nGainMode, 2);  // the LumoZelk mk II's query answers 2048 after the record said 1
    EXPECT_EQ(conn->GetDacTrim(0).w, (std::array<uint16_t, 4>{1, 2, 5, 6}));
    EXPECT_EQ(conn->GetDacTrim(1).w, (std::array<uint16_t, 4>{3, 4, 7, 8}));
}

// ---- Failures during the open -----------------------------------------------------------------

TEST_F(OnSimMachine, OpenOfASwitchedOffDeviceFailsAndKeepsTheStatus) {
    Start(R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="switched-off"/></device>)");
    const int32_t status = conn->Open();
    EXPECT_LT(status, 0);
    EXPECT_EQ(conn->GetHand(), status);
    EXPECT_FALSE(conn->IsOpen());
    EXPECT_TRUE(notifier.boxes.empty());  // the callers show their own message
}

TEST_F(OnSimMachine, TopBoxRepliesWithoutNumbersRaiseOneBoxPerBox) {
    Start(R"(<device number="1" connection="usb-high" model="BRAVA2">)"
          R"(<fault name="reply-without-numbers" command="CONFIG"/></device>)");
    ASSERT_EQ(conn->Open(), 0);
    EXPECT_EQ(notifier.Texts(), std::vector<std::wstring>(6, L"Error reading topbox info"));
    EXPECT_EQ(conn->GetTopBox(3).nType, -1);
    EXPECT_EQ(conn->m_nTopBoxCount, 0);
}

TEST_F(OnSimMachine, RefusedConfigCommandsAreReportedAndTheOpenGoesOn) {
    Start(R"(<device number="1" connection="usb-high" model="LUMO3">)"
          R"(<fault name="err-on-command" command="CONFIG" code="253" detail="4"/></device>)");
    zclock::Clock::instance().setScale(50);  // six top-box queries wait out the reply time-out
    ASSERT_EQ(conn->Open(), 0);
    zclock::Clock::instance().reset();
    const std::vector<std::wstring> texts = notifier.Texts();
    ASSERT_GE(texts.size(), 7u) << Joined();
    // The main unit's image read fails first, with the information icon of a reported error.
    EXPECT_EQ(texts[0], L"Sent: CONFIG,RT,0,0,0,256;ERR;. ERR: 253,4");
    EXPECT_EQ(notifier.boxes[0].icon, BoxIcon::Information);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L"Error reading topbox info"), 6);
    EXPECT_EQ(conn->m_nTopBoxCount, 0);
    EXPECT_EQ(conn->GetMaxDacChan(), 1);
    EXPECT_EQ(conn->GetAdcType(), 5);  // the set-up after the scan still ran
}

// ---- Commands, replies and debug access ---------------------------------------------------------

TEST_F(OnSimMachine, ErrChecksAndUnreadInput) {
    Start(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    OpenQuietly();
    EXPECT_FALSE(conn->SendAndCheck("CONFIG,T,7;ERR;"));
    EXPECT_EQ(notifier.Texts(), std::vector<std::wstring>{L"Sent: CONFIG,T,7;ERR;. ERR: 254,2"});
    notifier.boxes.clear();

    // Two lines left unread come out in one box, run together, before the command.
    ASSERT_TRUE(conn->SendString(";INFO,S,21;;INFO,S,22;"));
    const uint32_t start = win32::GetTickCount();
    while (ZkLineCount(conn->GetHand()) < 2 && win32::GetTickCount() - start < 30000) win32::Sleep(1);
    ASSERT_EQ(ZkLineCount(conn->GetHand()), 2) << "the two replies did not arrive within 30 s";
    int32_t value = 0;
    ASSERT_TRUE(conn->SendRdNums(";INFO,S,41;", &value, 1));
    EXPECT_EQ(value, 4);
    EXPECT_EQ(notifier.Texts(), std::vector<std::wstring>{L"SendRdNums begin: unread Zelk input:\n164"});
}

TEST_F(OnSimMachine, NestedGrabAndCheckedPeek) {
    Start(R"(<device number="1" connection="usb-high" model="BRAVA1"/>)");
    OpenQuietly();
    EXPECT_FALSE(conn->Free());  // not grabbed: nothing is called
    ASSERT_TRUE(conn->Grab());
    ASSERT_TRUE(conn->Grab());
    EXPECT_TRUE(conn->Free());  // still grabbed once
    uint32_t value = 0;
    EXPECT_TRUE(conn->PeekChecked(g_regCPVER, 2, 1, value));
    EXPECT_EQ(value, 0x0201u);
    EXPECT_FALSE(conn->PeekChecked(0, 1, 1, value));  // a register the model lacks
    EXPECT_FALSE(conn->Poke(0, 1, 1));
    EXPECT_FALSE(conn->Free());
    // Freed: the library refuses the read, which the checked form tells from a 0.
    EXPECT_FALSE(conn->PeekChecked(g_regCPVER, 2, 1, value));
    EXPECT_EQ(conn->Peek(g_regCPVER, 2), 0u);
    ASSERT_TRUE(conn->Grab());
    ASSERT_TRUE(conn->Grab());
    EXPECT_FALSE(conn->Free(true));  // the force frees at once
}

// ---- Top boxes and their EEPROMs ----------------------------------------------------------------

class TopBoxScan : public OnSimMachine, public ::testing::WithParamInterface<int> {};

TEST_P(TopBoxScan, CountsThePresentBoxes) {
    const int present = GetParam();
    std::string device = R"(<device number="1" connection="usb-high" model="LUMO3">)";
    for (int box = 1; box <= present; ++box)
        device += "<topbox box=\"" + std::to_string(box) + "\" kind=\"" + std::to_string(16 + box) + "\" revision=\"" +
                  std::to_string(box) + "\" serial=\"" + std::to_string(500 + box) + "\"/>";
    Start(device + "</device>");
    OpenQuietly();
    EXPECT_EQ(conn->m_nTopBoxCount, present);
    for (int box = 1; box <= 6; ++box) {
        const TopBoxInfo& info = conn->GetTopBox(box);
        if (box <= present) {
            EXPECT_EQ(info.nType, 16 + box) << box;
            EXPECT_EQ(info.nInfo1, box);
            EXPECT_EQ(info.nInfo2, 500 + box);
        } else {
            EXPECT_EQ(info.nType, -64) << box;  // a Lumo model's absent box
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, TopBoxScan, ::testing::Range(0, 7));

TEST_F(OnSimMachine, TopBoxEepromRecordsReadBackAfterARestart) {
    const std::string device =
        R"(<device number="1" connection="usb-high" model="BRAVA2"><topbox box="2" kind="20"/></device>)";
    Start(device);
    OpenQuietly();
    std::array<uint8_t, kEepromSize> image{};
    ASSERT_TRUE(conn->ReadTopBoxEeprom(image.data(), 2));
    EXPECT_EQ(image[0], 'Z');
    // Records 21 and 16 behind the header.
    const uint8_t records[] = {21, 2, 42, 0, 0, 16, 6, 0, 0, 0, 0, 0x10, 0, 0};
    std::copy(std::begin(records), std::end(records), image.begin() + 6);
    image[6 + 4] = EepromChecksum(image.data(), 6, 4);
    image[11 + 8] = EepromChecksum(image.data(), 11, 8);
    image[20] = 0;
    ASSERT_TRUE(conn->WriteTopBoxEeprom(image.data(), 2)) << Joined();

    conn->Close();
    ASSERT_EQ(conn->Open(), 0);
    EXPECT_EQ(conn->m_nTopBoxCount, 1);
    EXPECT_EQ(conn->GetTopBox(2).nRecord21, 42);
    EXPECT_EQ(conn->GetTopBox(2).nRegAddr, 0x81000000u + 0x10 + 2 * 512);
    conn->Close();

    // A device built anew from the state folder holds the same image.
    zsim::Device restarted(*zsim::currentMachine().device(1));
    EXPECT_EQ(restarted.eeprom(2), image);
}

TEST_F(OnSimMachine, LumoZelkPacketsWriteAndReadBack) {
    Start(R"(<device number="1" connection="usb-high" model="LUMO1"/>)");
    OpenQuietly();
    uint8_t read[4] = {};
    EXPECT_EQ(conn->ReadEepromPacket(read), 1) << "made with packet 2";
    EXPECT_EQ(std::vector<uint8_t>(read, read + 4), (std::vector<uint8_t>{4, 2, 128, 128}));
    uint8_t packet[4] = {4, 2, 0x12, 0x34};
    EXPECT_EQ(conn->WriteEepromPacket(packet), 1);
    EXPECT_EQ(conn->ReadEepromPacket(read), 1);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 4), std::vector<uint8_t>(packet, packet + 4));
    EXPECT_TRUE(notifier.boxes.empty()) << Joined();
}

TEST_F(OnSimMachine, LumoZelkThatLostItsPacketsHasNoPacketTwo) {
    Start(R"(<device number="1" connection="usb-high" model="LUMO1"/>)");
    fs::create_directories(m_dir / "state" / "device1-LUMO1");
    std::ofstream(m_dir / "state" / "device1-LUMO1" / "packets.bin", std::ios::binary).flush();
    OpenQuietly();
    uint8_t read[4] = {};
    EXPECT_EQ(conn->ReadEepromPacket(read), 0);
}

TEST_F(OnSimMachine, BlockTransfersThroughAreaZero) {
    Start(R"(<device number="1" connection="usb-high" model="LUMO3"/>)");
    OpenQuietly();
    std::vector<uint8_t> out(1000), in(1000, 0);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(conn->ToZelk(out.data(), 1000));
    ASSERT_TRUE(conn->ToHost(in.data(), 1000));
    EXPECT_EQ(in, out);
}

// ---- Test operations of the plug-ins --------------------------------------------------------------

struct BenchCase {
    const char* model;
    const char* wiring;  // the cable, or "" for none
    bool clock;          // by clock 2 rather than the digital outputs
};

std::ostream& operator<<(std::ostream& os, const BenchCase& c) {
    return os << c.model << " " << (c.clock ? "clock" : "outputs") << " " << (*c.wiring ? c.wiring : "unwired");
}

class Bench : public OnSimMachine, public ::testing::WithParamInterface<BenchCase> {};

TEST_P(Bench, ExternalConvertPassesOnlyWithTheCable) {
    const BenchCase& c = GetParam();
    Start(std::string("<device number=\"1\" connection=\"usb-high\" model=\"") + c.model + "\"/>");
    OpenQuietly();
    // The technician's cable, through the simulated device's test API.
    if (*c.wiring) {
        zsim::usb::UsbFunction* usb = zmachine::UsbFunctionOf(1);
        ASSERT_NE(usb, nullptr);
        usb->device().setFault({"ext-convert-wired", {{"source", c.wiring}}});
    }
    const bool wiredRight = *c.wiring && std::string(c.wiring) == (c.clock ? "clock2" : "digital-out");
    // The LumoZelk-4 counts clock-2 conversions in a 10 ms window; slowed platform time keeps the
    // host's own command time, on a loaded machine, from widening that window.
    if (c.clock && std::string(c.model) == "LUMO4") zclock::Clock::instance().setScale(0.2);
    EXPECT_EQ(conn->ExtConvertTest(c.clock), wiredRight) << Joined();
    EXPECT_TRUE(notifier.boxes.empty()) << Joined();
}

INSTANTIATE_TEST_SUITE_P(Cables, Bench,
                         ::testing::Values(BenchCase{"BRAVA2", "digital-out", false}, BenchCase{"BRAVA2", "", false},
                                           BenchCase{"LUMO2", "clock2", true}, BenchCase{"LUMO2", "digital-out", true},
                                           BenchCase{"BRAVA3A", "clock2", true},
                                           BenchCase{"LUMO1", "digital-out", false},
                                           BenchCase{"LUMO4", "digital-out", false}, BenchCase{"LUMO4", "", false},
                                           BenchCase{"LUMO4", "clock2", true}, BenchCase{"LUMO4", "", true}));

struct StdBenchCase {
    const char* model;
    const char* connection;
    bool wired;  // BRI reaches the external-convert input
};

std::ostream& operator<<(std::ostream& os, const StdBenchCase& c) {
    return os << c.model << (c.wired ? " wired" : " unwired");
}

class StdBench : public OnSimMachine, public ::testing::WithParamInterface<StdBenchCase> {};

// The plug-ins run the standard models' check twice: expecting the done bit with the BRI cable
// in, and expecting it clear without.
TEST_P(StdBench, BriConvertsOnlyWithTheCable) {
    const StdBenchCase& c = GetParam();
    Start(std::string("<device number=\"1\" connection=\"") + c.connection + "\" model=\"" + c.model + "\"/>");
    OpenQuietly();
    if (c.wired) {
        zsim::Card* card = zmachine::CardOfDevice(1);
        ASSERT_NE(card, nullptr);
        card->device().setFault({"ext-convert-wired", {{"source", "bri"}}});
    }
    EXPECT_EQ(conn->ExtConvertTestStd(true), c.wired);
    EXPECT_EQ(conn->ExtConvertTestStd(false), !c.wired);
    // The DAC is written a byte at a time, low byte first.
    conn->WriteDac(1, -2);
    ASSERT_TRUE(conn->Grab());
    EXPECT_EQ(conn->Peek(g_regD0LOW + 2, 1), 0xFEu);
    EXPECT_EQ(conn->Peek(g_regD0LOW + 3, 1), 0xFFu);
    conn->Free();
    EXPECT_TRUE(notifier.boxes.empty()) << Joined();
}

INSTANTIATE_TEST_SUITE_P(Cables, StdBench,
                         ::testing::Values(StdBenchCase{"STD", "isa", true}, StdBenchCase{"STD", "isa", false},
                                           StdBenchCase{"PLUS", "amcc-pci", true},
                                           StdBenchCase{"PLUS", "amcc-pci", false}));

TEST_F(OnSimMachine, DoneBitAlreadySetBeforeTheTriggerFailsTheCheck) {
    Start(R"(<device number="1" connection="usb-high" model="LUMO2"/>)");
    OpenQuietly();
    zsim::Device& device = zmachine::UsbFunctionOf(1)->device();
    device.setFault({"ext-convert-wired", {{"source", "digital-out"}}});
    device.setFault({"ext-convert-wired", {{"source", "clock2"}}});
    // Clock 2 left running converts as soon as the ADC is armed, before any output pulse: its
    // 8 us period passes (in platform time) between the requests that arm the ADC and look at it,
    // however quickly the simulated device answers them.
    ASSERT_TRUE(conn->Grab());
    conn->StartClock2();
    zclock::Clock::instance().setScale(1000);
    EXPECT_FALSE(conn->RunExtConvert(false));
    zclock::Clock::instance().setScale(1);
    conn->Free();
    // ExtConvertTest stops the clock first (clock flag) or leaves it (outputs).
    EXPECT_TRUE(conn->ExtConvertTest(true));
    EXPECT_TRUE(conn->ExtConvertTest(false));
}

struct LedCase {
    const char* model;
    int dac;    // -1: no DAC's LED
    int width;  // of the LED register write
    uint32_t word;
};

std::ostream& operator<<(std::ostream& os, const LedCase& c) { return os << c.model << " DAC " << c.dac; }

class Leds : public OnSimMachine, public ::testing::WithParamInterface<LedCase> {
protected:
    uint32_t ReadRegister(uint32_t address, int width) {
        EXPECT_TRUE(conn->Grab());
        const uint32_t value = conn->Peek(address, width);
        conn->Free();
        return value;
    }
};

// Only the chosen DAC's bit is clear: bit 8 + dac of the word, or bit 4 + dac of the byte.
TEST_P(Leds, WriteTheWordOfTheChosenDac) {
    const LedCase& c = GetParam();
    Start(std::string("<device number=\"1\" connection=\"usb-high\" model=\"") + c.model + "\"/>");
    OpenQuietly();
    ASSERT_TRUE(conn->SetLeds(c.dac, 3));
    EXPECT_EQ(ReadRegister(g_regLEDREG, c.width), c.word);
}

INSTANTIATE_TEST_SUITE_P(Models, Leds,
                         ::testing::Values(LedCase{"LUMO1", 0, 1, 0xEF}, LedCase{"LUMO2", 2, 1, 0xBF},
                                           LedCase{"LUMO2", -1, 1, 0xFF}, LedCase{"BRAVA1", 1, 2, 0xFDFF},
                                           LedCase{"BRAVA2", 2, 2, 0xFBFF}, LedCase{"BRAVA3", -1, 2, 0xFFFF}));

TEST_F(OnSimMachine, DacPulsesAndClockOnAWordWideModel) {
    Start(R"(<device number="1" connection="usb-high" model="BRAVA2"/>)");
    OpenQuietly();
    conn->WriteDac(3, -2);
    ASSERT_TRUE(conn->Grab());
    EXPECT_EQ(conn->Peek(g_regD0LOW + 24, 2), 0xFFFEu);
    EXPECT_EQ(conn->Peek(g_regLEDREG, 2), 0xF7FFu);  // DAC 3's LED
    EXPECT_TRUE(conn->PulseDigitalOut(5));
    EXPECT_EQ(conn->Peek(g_regDODAT, 1), 0u);
    conn->StartClock2();
    EXPECT_EQ(conn->Peek(g_regC2CSR, 1), 6u);
    EXPECT_TRUE(conn->StopLumoClock2());
    EXPECT_EQ(conn->Peek(g_regC2CSR, 1), 0u);
    conn->Free();
}

TEST_F(OnSimMachine, LumoZelk4LedsAndDacByCommand) {
    Start(R"(<device number="1" connection="usb-high" model="LUMO4"/>)");
    OpenQuietly();
    EXPECT_TRUE(conn->SetLeds(1, 5));
    EXPECT_FALSE(conn->SetLeds(-1, 16));  // no ADC channel 16: the device refuses
    notifier.boxes.clear();
    conn->WriteDac(2, -32768);
    EXPECT_TRUE(conn->SendAndCheck(";ERR;"));
    EXPECT_TRUE(notifier.boxes.empty()) << Joined();
}

}  // namespace
