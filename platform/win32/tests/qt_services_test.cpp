// The services on Qt: the per-user profile, shared with another process through its file, and
// the sleep inhibitor where no system bus is there.
#include "platform/win32/power.h"
#include "platform/win32/profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace win32;
namespace fs = std::filesystem;

namespace {

// What the peer prints (its stdout), or "" when it failed.
std::string Peer(const std::string& args) {
    // popen hands the line to a shell, so a caller quotes a name with spaces to keep it one
    // argument.
    std::string command = std::string(ZELK_WIN32_PEER) + " " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // pclose gives the peer's wait status, which is 0 only after a normal exit with status 0.
    return pclose(pipe) == 0 ? out : "";
}

class Profile : public ::testing::Test {
protected:
    // Before the first settings object: Qt reads the folder once per process.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zelk-profile-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_config = pattern;
        setenv("XDG_CONFIG_HOME", s_config.c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(s_config); }
    // A null entry removes the whole section, so that a test does not see values another left in
    // the shared folder.
    void SetUp() override { WriteProfileString(L"Settings", nullptr, nullptr); }
    static fs::path s_config;
};
fs::path Profile::s_config;

TEST_F(Profile, ValuesReadBackAndMissingOnesGiveTheDefault) {
    EXPECT_EQ(GetProfileInt(L"Settings", L"Voltmeter Port", 0), 0u);
    EXPECT_EQ(GetProfileString(L"Settings", L"Voltmeter Port", L"none"), L"none");
    EXPECT_TRUE(WriteProfileInt(L"Settings", L"Voltmeter Port", 3));
    EXPECT_EQ(GetProfileInt(L"Settings", L"Voltmeter Port", 0), 3u);
    EXPECT_TRUE(WriteProfileInt(L"Settings", L"Offset", -4000));
    // The value comes back unsigned, 4294963296 for -4000, and the cast restores the sign.
    EXPECT_EQ(static_cast<int>(GetProfileInt(L"Settings", L"Offset", 0)), -4000);
    EXPECT_TRUE(WriteProfileString(L"Settings", L"Name", L"Zelk µ 1"));
    EXPECT_EQ(GetProfileString(L"Settings", L"Name"), L"Zelk µ 1");
    EXPECT_EQ(GetProfileInt(L"Settings", L"Name", 7), 7u) << "not a number";
    EXPECT_TRUE(WriteProfileString(L"Settings", L"Name", nullptr));
    EXPECT_EQ(GetProfileString(L"Settings", L"Name", L"gone"), L"gone");
    EXPECT_TRUE(WriteProfileString(L"Settings", nullptr, nullptr));
    EXPECT_EQ(GetProfileInt(L"Settings", L"Voltmeter Port", 0), 0u) << "the section went";
}

TEST_F(Profile, AnotherProcessReadsAndWritesTheSameFile) {
    EXPECT_TRUE(WriteProfileInt(L"Settings", L"Voltmeter Port", 12));
    EXPECT_TRUE(fs::exists(s_config / "Kiv" / "ZelkProbe32.conf"));
    EXPECT_EQ(Peer("profile-read Settings 'Voltmeter Port'"), "12 12\n");
    // The peer's own defaults, -1 and (none), show through for an entry that is not there.
    EXPECT_EQ(Peer("profile-read Settings 'Can erase protected images'"), "-1 (none)\n");
    EXPECT_EQ(Peer("profile-write Settings 'Can erase protected images' 1"), "");  // prints nothing
    // An empty answer also stands for a failed peer, so this read is what shows that the write
    // arrived; it also shows this process picking up a change made by another.
    EXPECT_EQ(GetProfileInt(L"Settings", L"Can erase protected images", 0), 1u);
    // The file is text a person can read and mend.
    std::ifstream file(s_config / "Kiv" / "ZelkProbe32.conf");
    // The extra parentheses keep this from being parsed as the declaration of a function.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Settings]"), std::string::npos) << text;
    EXPECT_NE(text.find("=12"), std::string::npos) << text;
}

// Each call returns the state before it. A call without ES_CONTINUOUS leaves the kept state alone,
// which is why the third call still returns ES_CONTINUOUS with ES_SYSTEM_REQUIRED; that call drops
// the request, so the fourth returns just ES_CONTINUOUS.
TEST(ExecutionState, WithoutASystemBusTheCallsSucceedAndKeepTheirState) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zelk-test-bus", 1);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
    EXPECT_EQ(SetThreadExecutionState(ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED) << "no change";
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
