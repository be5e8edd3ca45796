// The settings record's ranges and display rules, the voltmeter port list, and the port kept in
// the per-user profile, which another process reads.
#include "probe/settings.h"

#include "platform/win32/textconv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// The base record sits on a limit in each field and passes. Each case then moves one field one
// step past a limit, and the control number tells which range refused it: 250000 is a valid size,
// 250001 is refused at control 177.
TEST(Settings, RangesRefuseTheFirstValueOutside) {
    ProbeSettings s{};
    EXPECT_EQ(FirstBrokenRange(s), nullptr) << "all zeros is the start";
    s.nBoundaryOffset = -4000;
    s.nSize = 250000;
    s.nAlignOffset = 15;
    EXPECT_EQ(FirstBrokenRange(s), nullptr);
    struct Case {
        int32_t ProbeSettings::*field;
        int32_t value;
        int control;
    } cases[] = {{&ProbeSettings::nSize, 250001, 177},         {&ProbeSettings::nSize, -1, 177},
                 {&ProbeSettings::nAlignOffset, 16, 186},      {&ProbeSettings::nAlignOffset, -1, 186},
                 {&ProbeSettings::nBoundaryOffset, 4001, 175}, {&ProbeSettings::nBoundaryOffset, -4001, 175}};
    for (const Case& c : cases) {
        // A fresh copy for each case, since a bad value left from the last one could be the range
        // that is found first.
        ProbeSettings broken = s;
        broken.*c.field = c.value;
        const SettingRange* range = FirstBrokenRange(broken);
        // An ASSERT, because the next line reads through the pointer.
        ASSERT_NE(range, nullptr) << c.value;
        EXPECT_EQ(range->control, c.control) << c.value;
    }
}

TEST(Settings, DependentFieldsShowForTheirChoices) {
    EXPECT_FALSE(ShowsSize(0));
    for (int mode : {1, 2, 3}) EXPECT_TRUE(ShowsSize(mode));
    EXPECT_FALSE(ShowsBoundaryOffset(0));
    EXPECT_TRUE(ShowsBoundaryOffset(4));
    EXPECT_FALSE(ShowsAlignOffset(0));
    EXPECT_TRUE(ShowsAlignOffset(1));
    // The rule is held against the name table: a pattern shows the data value exactly when its
    // name starts with "Constant". The loop reads entries 0 to 9, so the table must keep at least
    // ten.
    for (int pattern = 0; pattern < 10; ++pattern)
        EXPECT_EQ(ShowsDataValue(pattern), std::string(kDataValueNames[pattern]).starts_with("Constant")) << pattern;
}

std::vector<std::wstring> Texts(const PortList& list) {
    std::vector<std::wstring> texts;
    for (const PortChoice& c : list.entries) texts.push_back(c.text);
    return texts;
}

TEST(PortList, PortsFromTheDeviceNamesAndTheStoredOneEvenWhenGone) {
    // Case does not matter and reading stops after the digits, so com10 gives COM10 and Com3x
    // gives COM3. COMX, LPT1 and a bare COM give nothing, while COM0 gives a second "None". The
    // entries keep the order of the names behind the leading "None".
    const std::vector<std::wstring> names = {L"COM1", L"com10", L"COMX", L"LPT1", L"COM0", L"COM", L"Com3x"};
    PortList kept = BuildPortList(names, 10);
    EXPECT_EQ(Texts(kept), (std::vector<std::wstring>{L"None", L"COM1", L"COM10", L"None", L"COM3"}));
    EXPECT_EQ(kept.entries[kept.selected].number, 10);
    EXPECT_EQ(kept.entries[2].number, 10);

    // Port 7 is in none of the names, so it is added at the end in brackets and selected.
    PortList gone = BuildPortList(names, 7);
    EXPECT_EQ(gone.entries.back().text, L"(COM7)");
    EXPECT_EQ(gone.entries.back().number, 7);
    EXPECT_EQ(gone.selected, gone.entries.size() - 1) << "a port that went stays chosen, never moved to another";

    PortList none = BuildPortList(names, 0);
    EXPECT_EQ(none.entries[none.selected].number, 0) << "a COM0 name stands for no port";
    EXPECT_EQ(none.entries.size(), 5u);

    // The callback turns a port number into its path, here 2 into /dev/ttyS1, and the path follows
    // the name after two spaces.
    PortList paths = BuildPortList({L"COM2"}, 0, [](int32_t n) { return L"/dev/ttyS" + std::to_wstring(n - 1); });
    EXPECT_EQ(Texts(paths), (std::vector<std::wstring>{L"None", L"COM2  /dev/ttyS1"}));
}

class Profile : public ::testing::Test {
protected:
    // Before the first profile call: the folder is read once per process.
    static void SetUpTestSuite() {
        // A writable array, as mkdtemp puts the real name over the X's.
        char config[] = "/tmp/zelk-probe-config-XXXXXX";
        ASSERT_NE(mkdtemp(config), nullptr);
        s_config = config;
        setenv("XDG_CONFIG_HOME", config, 1);
    }
    static void TearDownTestSuite() { fs::remove_all(s_config); }
    static fs::path s_config;
};
fs::path Profile::s_config;

// What a second process reads as the voltmeter port.
int PortReadByAnotherProcess() {
    // The child hands the port back as its exit status, which holds only 0 to 255. It leaves by
    // _exit so that the test program's exit handlers and buffered output do not run twice. A child
    // that dies of a signal gives -1, which is no port.
    pid_t child = fork();
    if (child == 0) _exit(ReadVoltmeterPort());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Profile, TheVoltmeterPortIsSharedThroughTheProfile) {
    EXPECT_TRUE(WriteVoltmeterPort(0));
    EXPECT_EQ(PortReadByAnotherProcess(), 0);
    EXPECT_TRUE(WriteVoltmeterPort(12));
    EXPECT_EQ(ReadVoltmeterPort(), 12);
    EXPECT_EQ(PortReadByAnotherProcess(), 12);
    EXPECT_TRUE(fs::exists(s_config / "Kiv" / "ZelkProbe32.conf"));
}

TEST(PresentPorts, ABenchPortIsListedWithItsPath) {
    char state[] = "/tmp/zelk-probe-ports-XXXXXX";
    ASSERT_NE(mkdtemp(state), nullptr);
    setenv("ZELK_STATE_DIR", state, 1);
    // A pseudo-terminal stands in for the serial port. Its other end can be opened only after
    // grantpt and unlockpt, and O_NOCTTY keeps it from becoming the test's controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    fs::create_directories(fs::path(state) / "ports");
    fs::path link = fs::path(state) / "ports" / "voltmeter";
    fs::create_symlink(ptsname(master), link);
    PortList list = PresentPortList(0);
    // The port number is not known beforehand, so the expected text is built from each entry's own
    // number. The path in it is the link's, not that of the terminal it points to.
    bool found = false;
    for (const PortChoice& c : list.entries)
        if (c.text == L"COM" + std::to_wstring(c.number) + L"  " + link.wstring()) found = true;
    EXPECT_TRUE(found) << WideToUtf8(list.entries.back().text);
    // Closed only after the list is read: the terminal's other end goes away with the master and
    // would leave the link pointing at nothing.
    close(master);
    fs::remove_all(state);
}

}  // namespace
