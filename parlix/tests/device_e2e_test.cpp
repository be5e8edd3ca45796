// Command loading, the command list's revisions and the device information end to end: the Zk
// library, a driver and the simulated device, on a machine description of each case's own and
// with command files of the test's own. Each case runs in a process of its own.
#include "commands/catalogue.h"
#include "library/include/zkapi.h"
#include "parlix/commandload.h"
#include "parlix/devicequeries.h"
#include "parlix/session.h"
#include "parlix/tests/machine_case.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class SilentNotifier : public INotifier {
public:
    void ShowMessage(const std::wstring&, BoxIcon) override {}
};

struct Machine {
    const char* name;
    const char* device;
    const wchar_t* memory;    // the information's memory line
    const wchar_t* switches;  // what its monitor line adds to the revision
    const wchar_t* listed;    // the monitor's revision in the command list
};
void PrintTo(const Machine& machine, std::ostream* os) { *os << machine.name; }

const Machine kMachines[] = {
    {"usb", R"(<device number="1" connection="usb-high" model="BRAVA3"/>)", L"32 megabytes base memory",
     L" Switch: 0x02 Rotary: 1", L"7.31"},
    {"isa", R"(<device number="1" connection="isa" model="STD"/>)", L"Standard Zelk with 64K memory", L"", L"2.25"},
};

class DeviceEndToEnd : public ::testing::TestWithParam<Machine> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_machine.Boot("parlix-device", GetParam().device, "commands"));
        const fs::path commands = m_machine.Dir() / "commands";
        // MYCMD, sampling as ADCMEM does, and BADCMD, whose routine the device does not have.
        for (const char* extension : zcommands::kExtensions) {
            const std::vector<uint8_t> good = zsim::makeCommandFile({"MYCMD", "1.42", "ADCMEM"});
            std::ofstream(commands / (std::string("MYCMD") + extension), std::ios::binary)
                .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
            const std::string code = "ZKCMD BADCMD 1.00 NOSUCH";
            std::ofstream(commands / (std::string("BADCMD") + extension), std::ios::binary)
                << "BADCMD " << char(code.size()) << char(0) << code;
        }
        ASSERT_TRUE(m_session.OpenDevice(false));
        const std::string extension = zcommands::kExtensions.at(m_session.Config().GetModelCode());
        m_extension.assign(extension.begin(), extension.end());
    }
    void TearDown() override {
        m_session.Config().Close();
        m_machine.End();
    }
    int16_t Hand() { return m_session.Config().GetHand(); }
    // The reply line of a command.
    std::string Ask(const char* command) {
        EXPECT_EQ(ZkSendString(Hand(), command), ZK_OK);
        char line[255] = {};
        EXPECT_EQ(ZkGetString(Hand(), line, sizeof line), ZK_OK) << command;
        return line;
    }

    SilentNotifier notifier;
    CParlixSession m_session{notifier, [](const std::wstring&, int32_t) {}};
    MachineCase m_machine;
    std::wstring m_extension;
};

// A command the device lacks is loaded and then answers; a name without a file, a file the
// device refuses and a name too long for a file each fail with their reason and leave the set.
TEST_P(DeviceEndToEnd, LoadedCommandsAnswer) {
    EXPECT_EQ(Ask("MYCMD,P;ERR;"), "255 0") << "not known before the load";
    CommandNameSet names{L"MYCMD", L"NOFILE", L"BADCMD", L"TOOLONGX"};
    const std::wstring failures = LoadCommands(names, Hand());
    EXPECT_EQ(names, CommandNameSet{L"MYCMD"});
    EXPECT_EQ(failures, L"\nBADCMD (BADCMD" + m_extension + L" loading: bad command format)\nNOFILE (NOFILE" +
                            m_extension + L" could not be opened or is missing)\nTOOLONGX (longer than 7 characters)");
    EXPECT_EQ(Ask("MYCMD,P;"), "0");
    EXPECT_EQ(Ask("ERR;"), "0 0");

    // Loaded once, a name is only asked for again.
    EXPECT_EQ(LoadCommands(names, Hand()), L"");
    EXPECT_EQ(names, CommandNameSet{L"MYCMD"});
}

TEST_P(DeviceEndToEnd, TypedListsOfNames) {
    EXPECT_EQ(LoadCommandList(Hand(), L"  "), ZK_OK);
    EXPECT_EQ(LoadCommandList(Hand(), L" ADCMEM,MYCMD "), ZK_ERR_CMD_OPEN) << "ADCMEM has no file of the test's";
    EXPECT_EQ(LoadCommandList(Hand(), L"MYCMD,KILL"), ZK_OK);
    EXPECT_EQ(Ask("MYCMD,P;ERR;"), "255 0") << "KILL ran when it was asked for, after MYCMD loaded";
    EXPECT_EQ(LoadCommandList(Hand(), L"MYCMD"), ZK_OK);
    EXPECT_EQ(Ask("MYCMD,P;"), "0");
}

TEST_P(DeviceEndToEnd, RevisionOfALoadedCommand) {
    CConnectionLines device(Hand());
    EXPECT_EQ(FindCommandRevision(device, L"MYCMD").outcome, RevisionSearch::Outcome::NotFound);
    CommandNameSet names{L"MYCMD"};
    ASSERT_EQ(LoadCommands(names, Hand()), L"");

    const RevisionSearch found = FindCommandRevision(device, L"MYCMD");
    EXPECT_EQ(found.outcome, RevisionSearch::Outcome::Found);
    EXPECT_EQ(found.revision, L"1.42");
    const RevisionSearch monitor = FindCommandRevision(device, L"RESET");  // the list's last line
    EXPECT_EQ(monitor.outcome, RevisionSearch::Outcome::Found);
    EXPECT_EQ(monitor.revision, GetParam().listed);
    EXPECT_EQ(FindCommandRevision(device, L"MYCM").outcome, RevisionSearch::Outcome::NotFound);
    EXPECT_EQ(FindCommandRevision(device, L"mycmd").outcome, RevisionSearch::Outcome::NotFound);
    EXPECT_EQ(Ask("ERR;"), "0 0") << "each search read the whole list";
}

TEST_P(DeviceEndToEnd, InformationLines) {
    const DeviceInfoLines lines = ComposeInfoLines(ReadDeviceFacts(m_session.Config()));
    EXPECT_EQ(lines.driver, m_session.Config().DriverRevisionText());
    EXPECT_NE(lines.driver.find(L"Driver revision: "), std::wstring::npos);
    EXPECT_EQ(lines.type, L"Zelk type      : " + m_session.Config().GetDeviceName());
    // The version the device's own command list shows.
    EXPECT_EQ(lines.monitor, L"Monitor version: " + std::wstring(GetParam().listed) + GetParam().switches);
    EXPECT_EQ(lines.memory, GetParam().memory);
}

INSTANTIATE_TEST_SUITE_P(Machines, DeviceEndToEnd, ::testing::ValuesIn(kMachines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
