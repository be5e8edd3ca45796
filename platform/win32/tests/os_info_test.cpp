// The running system's description: uname and the os-release reader.
#include "platform/win32/os_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace win32;

namespace {

// Writes an os-release file with double, single, no and escaped quotes and reads values back, then
// checks that the running system's facts are filled in.
TEST(OsInfo, OsReleaseValuesAreUnquoted) {
    const auto file = std::filesystem::temp_directory_path() / ("zelk-os-release-" + std::to_string(getpid()));
    std::ofstream(file) << "NAME=\"Debian GNU/Linux\"\n"
                           "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                           "VERSION_ID='12'\n"
                           "ID=debian\n"
                           "HOME_URL=\"https://example.org/\\\"quoted\\\"\"\n";
    struct Case {
        const char* key;
        const char* value;
    };
    // VERSION and PRETTY are only beginnings of keys in the file, so their empty values show that
    // a key has to match whole.
    for (Case c : {Case{"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"}, Case{"NAME", "Debian GNU/Linux"},
                   Case{"VERSION_ID", "12"}, Case{"ID", "debian"}, Case{"HOME_URL", "https://example.org/\"quoted\""},
                   Case{"VERSION", ""}, Case{"PRETTY", ""}})
        EXPECT_EQ(OsReleaseValue(file, c.key), c.value) << c.key;
    std::filesystem::remove(file);
    // A file that is gone reads like a missing key.
    EXPECT_EQ(OsReleaseValue(file, "ID"), "");
}

TEST(OsInfo, FactsOfThisSystem) {
    OsFacts facts = GetOsFacts();
    EXPECT_EQ(facts.sysname, "Linux");
    EXPECT_FALSE(facts.release.empty());
    EXPECT_FALSE(facts.machine.empty());
}

}  // namespace
