// Status texts, their cutting to the caller's buffer and the last command-file name.
#include "library/include/zkapi.h"
#include "library/tests/scripted_driver.h"
#include "library/zk_internal.h"

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>

namespace libtest {
namespace {

// Turns a status into its text and compares that with the expected wording. Text looks each code
// up in a buffer filled with '#' and one longer than the limit it passes, so a missing terminator
// or a write that never happened shows as '#' in the result. The command-file statuses differ from
// the rest: their text begins with zk::szLastName, a global that the tests set directly before
// they read a text. ZkOpenZelk changes that global too, which the last test follows.
std::wstring Text(ZkStatus code, uint16_t maxChars = 200) {
    std::wstring buffer(size_t{maxChars} + 1, L'#');
    ZkGetErrorString(code, buffer.data(), maxChars);
    return buffer.c_str();
}

// One text with two line breaks in it, compared whole, breaks and padding included.
const wchar_t* const kNoDriver =
    L"The Zelk device driver cannot be found\nUSB:   check plugged in and powered\nOther: not installed?";

// The codes without a text include -539 and -546, the neighbours of the command-file range -540 to
// -545, which has a test of its own, and both ends of the signed 16-bit range.
TEST(ErrorStringTest, EveryCodeHasItsText) {
    const std::pair<ZkStatus, const wchar_t*> cases[] = {
        {0, L"No Zelk error"},
        {-500, L"The Zelk is apparently switched off"},
        {-501, L"The Zelk is switched off (USB) or is not connected"},
        {-502, L"The Zelk is not working correctly"},
        {-503, L"The Zelk interface card was not detected"},
        {-504, L"The Zelk fails to become ready for use"},
        {-505, L"The Zelk interface card jumpers are incorrect"},
        {-507, L"The Zelk interrupt is not available for use"},
        {-508, L"The Zelk is already in use by another program"},
        {-509, L"The Zelk DMA channel is not available for use"},
        {-510, L"The application supplied an incorrect Zelk handle"},
        {-511, L"The application used an incorrect Zelk number"},
        {-520, L"The code passed to the Zelk driver is invalid"},
        {-521, L"The sub-code passed to the Zelk driver is invalid"},
        {-522, L"No room in buffer for characters for the Zelk"},
        {-523, L"No characters from the Zelk are available"},
        {-524, L"A string sent to or read from the Zelk was too long"},
        {-525, L"Failed to lock host memory for data transfer"},
        {-526, L"Failed to unlock host memory after data transfer"},
        {-527, L"The transfer area used is already set up"},
        {-528, L"The transfer area used has not been set up"},
        {-529, L"The transfer area number is incorrect"},
        {-560, L"Error detected after data transfer to or from the Zelk"},
        {-580, L"Windows 3.1 is not running in 386 enhanced mode"},
        {-581, kNoDriver},
        {-582, L"The Zelk device driver is too old for use"},
        {-590, L"Character transmissions to the Zelk timed-out"},
        {-600, L"Buffer for text from the Zelk was too small"},
        {-601, L"Zelk monitor callback already set up"},
        {-602, L"Zelk monitor callback deregister invalid"},
        {-610, L"Zelk device driver communications failed"},
        {-611, L"Failed to allocate or lock memory for text from the Zelk"},
        {-506, L"The Zelk Plus fails to become ready for use"},
        {-530, L"The operation is not possible with these arguments or in this state"},
        {-603, L"The circular block freed is not the first block, or is longer than it"},
        // Codes without a text of their own.
        {-612, L"Unknown Zelk error code"},
        {-539, L"Unknown Zelk error code"},
        {-546, L"Unknown Zelk error code"},
        {1, L"Unknown Zelk error code"},
        {32767, L"Unknown Zelk error code"},
        {-32768, L"Unknown Zelk error code"},
    };
    for (auto [code, text] : cases) EXPECT_EQ(Text(code), text) << code;
}

// Every status the header defines, read from the header itself, so that a new one cannot go
// without a text.
TEST(ErrorStringTest, EveryDefinedStatusHasItsOwnText) {
    std::ifstream header(ZELK_STATUS_HEADER);
    // Stops here if the header cannot be opened, since the loop below would then read no lines and
    // check nothing.
    ASSERT_TRUE(header) << ZELK_STATUS_HEADER;
    // Matches only the exact form "#define ZK_ERR_X ((ZkStatus)-540)", giving the name as the
    // first group and "-540" as the second. Definitions written in another way are passed over.
    const std::regex define(R"(#define (ZK_ERR_\w+) \(\(ZkStatus\)(-\d+)\))");
    std::set<std::string> found;
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, define)) continue;
        found.insert(match[1]);
        EXPECT_NE(Text(static_cast<ZkStatus>(std::stoi(match[2]))), L"Unknown Zelk error code") << match[1];
    }
    // Guards the pattern itself: if the header changed its layout and nothing matched, the loop
    // would pass without checking a single status.
    for (const char* name : {"ZK_ERR_OFF", "ZK_ERR_NOT_POSSIBLE", "ZK_ERR_CIRC_MISMATCH", "ZK_ERR_TEXT_MEMORY"})
        EXPECT_EQ(found.count(name), 1u) << name << " is read from the header";
}

TEST(ErrorStringTest, TextIsCutToMaxCharsLessOne) {
    // The limit counts the terminator: 20 leaves 19 characters of text, and 1 leaves an empty
    // string.
    EXPECT_EQ(Text(ZK_ERR_NO_DRIVER, 20), L"The Zelk device dri");
    EXPECT_EQ(Text(ZK_ERR_NO_DRIVER, 1), L"");
    // The text has 13 characters, so 14 is the smallest limit that keeps it whole.
    EXPECT_EQ(Text(ZK_OK, 14), L"No Zelk error");  // exactly fits
    EXPECT_EQ(Text(ZK_OK, 13), L"No Zelk erro");
    // With no room at all nothing is written.
    wchar_t untouched[2] = {L'#', L'\0'};
    ZkGetErrorString(ZK_OK, untouched, 0);
    EXPECT_EQ(untouched[0], L'#');
}

TEST(ErrorStringTest, CommandFileTextsBeginWithTheLastName) {
    const std::pair<ZkStatus, const wchar_t*> suffixes[] = {
        {-540, L" could not be opened or is missing"},   {-541, L" could not be read"},
        {-542, L" command resource could not be found"}, {-543, L" loading: unable to allocate memory"},
        {-544, L" loading: unable to lock memory"},      {-545, L" loading: bad command format"},
    };
    // No name, a usual one, and one of 19 characters, the length to which a load cuts the last
    // name.
    for (const char* name : {"", "ADCBST.CMD", "ABCDEFGHIJKLMNO.ARS"}) {
        std::strcpy(zk::szLastName, name);
        const std::wstring wide(name, name + std::strlen(name));
        for (auto [code, suffix] : suffixes) EXPECT_EQ(Text(code), wide + suffix) << code;
    }
    std::strcpy(zk::szLastName, "MEMDAC.ARQ");
    // The limit applies to name and text together: ten characters of name, one space and the
    // terminator make 12.
    EXPECT_EQ(Text(ZK_ERR_CMD_OPEN, 12), L"MEMDAC.ARQ ");
    // The global outlives this test, and a name left in it would begin the command-file texts read
    // later in the same process.
    zk::szLastName[0] = '\0';
}

// Adds nothing to LibraryTest; it gives the test below a suite name of its own.
class LastNameTest : public LibraryTest {};

TEST_F(LastNameTest, OpenEmptiesTheLastName) {
    Boot({});
    std::strcpy(zk::szLastName, "KILL.CMD");
    // The number is checked before the name is emptied, so KILL.CMD is still there afterwards.
    EXPECT_EQ(ZkOpenZelk(9), ZK_ERR_BAD_NUMBER);  // refused before anything else
    EXPECT_EQ(Text(ZK_ERR_CMD_OPEN), L"KILL.CMD could not be opened or is missing");
    // This open fails as well, but it gets past the number check, and that is enough to empty the
    // name.
    EXPECT_EQ(ZkOpenZelk(1), ZK_ERR_NO_DRIVER);
    EXPECT_EQ(Text(ZK_ERR_CMD_OPEN), L" could not be opened or is missing");
}

}  // namespace
}  // namespace libtest
