// Command-file loading against the scripted test driver: the list walk, the file search and
// the file reader.
#include "library/include/zkapi.h"
#include "library/tests/scripted_driver.h"
#include "platform/clock/clock.h"
#include "platform/win32/win32.h"
#include "sim/device/command_file.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace libtest {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// Writes small command files into a temporary folder, loads them through ZkLd or ZkLdCmd, and
// checks which code arrived at the scripted device. Each file is made from a name that also marks
// its code, so comparing dev().loaded with Code tells which of several candidates was taken. ZkLd
// first asks the device about each name and loads only those listed in dev().unknown, while
// ZkLdCmd loads without asking. The wire type has to be set before the device is opened, as the
// file extension depends on it.
std::vector<uint8_t> CommandFile(const std::string& name) { return zsim::makeCommandFile({name, "1.00", "MEMDAC"}); }
// The part after the header, which is what the device receives. The file is held in a variable
// because both iterators must come from the same vector.
std::string Code(const std::string& name) {
    const std::vector<uint8_t> file = CommandFile(name);
    return std::string(file.begin() + zsim::kCommandHeaderSize, file.end());
}

// The stream is a temporary and closes at the end of the statement, so the file is complete before
// a load reads it. Empty input gives a file of length zero.
void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::wstring ErrorText(ZkStatus code) {
    wchar_t text[200];
    ZkGetErrorString(code, text, 200);
    return text;
}

// Position in the upper 16 bits, status in the lower. For position 2 and -540 this is 0x0002FDE4;
// without the cast to uint16_t the sign bits of the status would cover the position.
int32_t LdResult(int position, ZkStatus status) { return (position << 16) | static_cast<uint16_t>(status); }

class LoadTest : public LibraryTest {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char pattern[] = "/tmp/zelk-load-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("ZelkDIR", (dir / "cmds").c_str(), 1);
    }
    void TearDown() override {
        LibraryTest::TearDown();
        // The variable belongs to the whole process and would otherwise point later tests at a
        // removed folder.
        unsetenv("ZelkDIR");
        fs::remove_all(dir);
    }
    int16_t Open(int16_t wireType = 4) {
        Device(1).wireType = wireType;
        return BootAndOpen(1);
    }
    ScriptedDevice& dev() { return Device(1); }
    fs::path dir;
};

TEST_F(LoadTest, LoadsOnlyWhatTheDeviceLacks) {
    Write(dir / "cmds" / "ADCBST.CMD", CommandFile("ADCBST"));
    const int16_t hand = Open();
    dev().unknown = {"ADCBST"};
    EXPECT_EQ(ZkLd(hand, L"", "KILL,ADCBST"), 0);
    // The length is sent as uppercase hexadecimal after a dollar sign: 26 bytes of code would be
    // "$1A".
    const std::string load = "CLOAD,0,$" + [] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%zX", Code("ADCBST").size());
        return std::string(hex);
    }() + ";";
    // Each name is sent as a command and followed by an error query. KILL is known; ADCBST is not,
    // so its code is loaded and the error is queried once more.
    EXPECT_THAT(dev().sent(), ElementsAre("KILL", ";ERR;", "ADCBST", ";ERR;", load, ";ERR;"));
    EXPECT_THAT(dev().loaded, ElementsAre(Code("ADCBST")));
    EXPECT_FALSE(dev().areas[0]);
    EXPECT_EQ(ErrorText(ZK_ERR_CMD_OPEN), L" could not be opened or is missing");

    dev().requests.clear();
    // The first load made ADCBST known to the device, so the same list now loads nothing and never
    // sets up an area. A null folder is accepted like an empty one.
    EXPECT_EQ(ZkLd(hand, nullptr, "KILL,ADCBST"), 0);
    EXPECT_EQ(dev().loaded.size(), 1u);
    EXPECT_EQ(dev().count(CTL_SET_AREA), 0u);
    EXPECT_EQ(ZkLd(hand, L"", ""), 0);
}

TEST_F(LoadTest, TheFailingNameIsReportedWithItsPosition) {
    const int16_t hand = Open();
    dev().unknown = {"MISSING"};
    // Positions count from 1, so the second name gives 2.
    EXPECT_EQ(ZkLd(hand, L"", "KILL,MISSING,ADCBST"), LdResult(2, ZK_ERR_CMD_OPEN));
    EXPECT_EQ(ErrorText(ZK_ERR_CMD_OPEN), L"MISSING.CMD could not be opened or is missing");
    // Names after the failing one are not asked about.
    EXPECT_EQ(dev().sent().size(), 4u);

    // A reply that is not a pair of numbers counts as no answer, which ends in a timeout for the
    // first name.
    dev().replies[";ERR;"] = "OK\r";
    EXPECT_EQ(ZkLd(hand, L"", "KILL"), LdResult(1, ZK_ERR_TIMEOUT));
    // A bad handle comes back as the plain status, with no position in it.
    EXPECT_EQ(ZkLd(8, L"", "KILL"), ZK_ERR_BAD_HANDLE);
}

// No file is written here: the error text names the file that was looked for and so reveals the
// extension. The last letter rises with the wire type, 7 giving N, 11 giving R and 12 giving S;
// type 20 lies eight past S, which is one past Z and so A. Type 99 is outside that series and gets
// J.
TEST_F(LoadTest, ExtensionsFollowTheModel) {
    struct Case {
        int16_t wireType;
        std::wstring text;
    };
    const Case cases[] = {
        {4, L"X.CMD"},  {6, L"X.GXC"},  {5, L"X.ARM"},  {7, L"X.ARN"},
        {11, L"X.ARR"}, {12, L"X.ARS"}, {99, L"X.ARJ"}, {20, L"X.ARA"},  // model 16 wraps past Z
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wireType);
        const int16_t hand = Open(c.wireType);
        dev().unknown = {"X"};
        EXPECT_EQ(ZkLd(hand, L"", "X"), LdResult(1, ZK_ERR_CMD_OPEN));
        EXPECT_EQ(ErrorText(ZK_ERR_CMD_OPEN), c.text + L" could not be opened or is missing");
        // Each pass boots again, so the machine has to go first. Naming the base class keeps the
        // temporary folder and ZelkDIR for the next pass.
        LibraryTest::TearDown();
    }
}

TEST_F(LoadTest, TheLastNameIsCutToNineteenCharacters) {
    const int16_t hand = Open();
    dev().unknown = {"ABCDEFGHIJKLMNOPQRSTUVW"};
    EXPECT_EQ(ZkLd(hand, L"", "ABCDEFGHIJKLMNOPQRSTUVW"), LdResult(1, ZK_ERR_CMD_OPEN));
    // The name has 23 characters, so the cut to 19 takes the whole extension as well.
    EXPECT_EQ(ErrorText(ZK_ERR_CMD_OPEN), L"ABCDEFGHIJKLMNOPQRS could not be opened or is missing");
}

TEST_F(LoadTest, SearchPlaces) {
    // ZelkDIR with and without its final separator; the folder of ZkLd with either separator.
    Write(dir / "cmds" / "MEMDAC.ARQ", CommandFile("MEMDAC"));
    // Same file name as the one above but other code, so the code that arrives shows which folder
    // was used.
    Write(dir / "own" / "MEMDAC.ARQ", CommandFile("OWN"));
    const int16_t hand = Open(10);
    for (const std::string& zelkDir : {(dir / "cmds").string(), (dir / "cmds").string() + "/"}) {
        SCOPED_TRACE(zelkDir);
        setenv("ZelkDIR", zelkDir.c_str(), 1);
        EXPECT_EQ(ZkLdCmd(hand, L"MEMDAC"), ZK_OK);
        EXPECT_EQ(dev().loaded.back(), Code("MEMDAC"));
    }
    const std::wstring own = (dir / "own").wstring();
    for (const std::wstring& folder : {own, own + L"/", own + L"\\"}) {
        // Set again in each pass, because a successful load makes the name known and ZkLd would
        // then skip the file.
        dev().unknown = {"MEMDAC"};
        EXPECT_EQ(ZkLd(hand, folder.c_str(), "MEMDAC"), 0);
        EXPECT_EQ(dev().loaded.back(), Code("OWN"));
    }
    unsetenv("ZelkDIR");
    // The folder given to ZkLd is not remembered: without ZelkDIR the file in it is no longer
    // found.
    EXPECT_EQ(ZkLdCmd(hand, L"MEMDAC"), ZK_ERR_CMD_OPEN);
}

TEST_F(LoadTest, ByPath) {
    Write(dir / "cmds" / "MEMDAC.ARQ", CommandFile("MEMDAC"));
    Write(dir / "elsewhere" / "MEMDAC.ARQ", CommandFile("OTHER"));
    const int16_t hand = Open(10);
    // A path that exists is taken as it is; one that does not gives its file name to the search.
    EXPECT_EQ(ZkLdCmd(hand, (dir / "elsewhere" / "MEMDAC.ARQ").wstring().c_str()), ZK_OK);
    EXPECT_EQ(dev().loaded.back(), Code("OTHER"));
    // Backslashes separate folders too, so only MEMDAC.ARQ is left for the search through ZelkDIR.
    EXPECT_EQ(ZkLdCmd(hand, L"C:\\Zelk\\nowhere\\MEMDAC.ARQ"), ZK_OK);
    EXPECT_EQ(dev().loaded.back(), Code("MEMDAC"));
    EXPECT_EQ(ZkLdCmd(hand, (dir / "nowhere" / "MEMDAC.ARQ").wstring().c_str()), ZK_OK);
    EXPECT_EQ(dev().loaded.size(), 3u);
}

TEST_F(LoadTest, FileNamesMatchInAnyCase) {
    Write(dir / "cmds" / "memdac.arq", CommandFile("MEMDAC"));
    Write(dir / "cmds" / "AdcMem.ARQ", CommandFile("ADCMEM"));
    const int16_t hand = Open(10);
    // The library builds MEMDAC.ARQ from the name and must still find memdac.arq on a file system
    // that tells case apart.
    EXPECT_EQ(ZkLdCmd(hand, L"MEMDAC"), ZK_OK);
    EXPECT_EQ(ZkLdCmd(hand, L"adcmem"), ZK_OK);
    EXPECT_EQ(ZkLdCmd(hand, (dir / "cmds" / "ADCMEM.arq").wstring().c_str()), ZK_OK);
    EXPECT_THAT(dev().loaded, ElementsAre(Code("MEMDAC"), Code("ADCMEM"), Code("ADCMEM")));
}

TEST_F(LoadTest, TheProgramFolderComesFirst) {
    // The program's folder is shared by every run of this test: the name is this process's own.
    const std::string name = "ZKLD" + std::to_string(getpid());
    const fs::path program = win32::ExecutableFolder() / "Zelk" / (name + ".CMD");
    Write(program, CommandFile("FIRST"));
    Write(dir / "cmds" / (name + ".CMD"), CommandFile("SECOND"));
    const int16_t hand = Open();
    const ZkStatus status = ZkLdCmd(hand, std::wstring(name.begin(), name.end()).c_str());
    std::error_code error;
    // Removed before the checks, because TearDown clears only the temporary folder. The error code
    // keeps a failed removal from throwing.
    fs::remove(program, error);  // the folder stays: another run may be writing into it
    EXPECT_EQ(status, ZK_OK);
    EXPECT_THAT(dev().loaded, ElementsAre(Code("FIRST")));
}

TEST_F(LoadTest, BadFiles) {
    std::vector<uint8_t> truncated = CommandFile("TRUNC");
    // One byte less than the header announces.
    truncated.resize(truncated.size() - 1);
    std::vector<uint8_t> empty = CommandFile("EMPTY");
    empty.resize(zsim::kCommandHeaderSize);
    // Bytes 7 and 8 of the header hold the code length.
    empty[7] = empty[8] = 0;
    Write(dir / "cmds" / "SHORT.CMD", std::vector<uint8_t>(8, 'S'));
    Write(dir / "cmds" / "TRUNC.CMD", truncated);
    Write(dir / "cmds" / "EMPTY.CMD", empty);
    const std::string longName(28, 'L');  // 32 characters with the extension
    Write(dir / "cmds" / (longName + ".CMD"), CommandFile("LONG"));
    fs::create_directories(dir / "cmds" / "DIR.CMD");
    Write(dir / "cmds" / "ZERO.CMD", {});
    // Opening a pipe for reading normally blocks until a writer appears, so a load that simply
    // opened it would hang the test.
    ASSERT_EQ(mkfifo((dir / "cmds" / "FIFO.CMD").c_str(), 0600), 0);
    const int16_t hand = Open();

    struct Case {
        std::wstring name;
        ZkStatus expected;
    };
    const Case cases[] = {
        {L"SHORT", ZK_ERR_CMD_READ},
        {L"TRUNC", ZK_ERR_CMD_READ},
        {L"EMPTY", ZK_ERR_CMD_FORMAT},  // a header that announces no code
        {L"ZERO", ZK_ERR_CMD_FORMAT},
        {L"FIFO", ZK_ERR_CMD_OPEN},  // refused at once, never waited on
        {L"NONE", ZK_ERR_CMD_OPEN},
        {L"DIR", ZK_ERR_CMD_OPEN},
        {std::wstring(longName.begin(), longName.end()), ZK_ERR_CMD_OPEN},  // never cut
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZkLdCmd(hand, c.name.c_str()), c.expected);
    }
    // Every one of these files is refused before an area is set or a command sent.
    EXPECT_EQ(dev().count(CTL_SEND_STRING), 0u);
    EXPECT_EQ(dev().count(CTL_SET_AREA), 0u);
    ZkCloseZelk(hand);
    // SHORT would give a read error on an open handle, so the handle is checked before the file.
    EXPECT_EQ(ZkLdCmd(hand, L"SHORT"), ZK_ERR_BAD_HANDLE);
}

TEST_F(LoadTest, TheDevicesVerdictOnTheCode) {
    Write(dir / "cmds" / "ADCBST.CMD", CommandFile("ADCBST"));
    const int16_t hand = Open();
    struct Case {
        std::string reply;
        ZkStatus expected;
    };
    // The first number of the reply decides: a positive error means a bad command format, a
    // negative one is returned as it is, and zero is success. A reply without numbers ends as a
    // timeout.
    const Case cases[] = {{"3 0\r", ZK_ERR_CMD_FORMAT}, {"-7 0\r", -7}, {"OK\r", ZK_ERR_TIMEOUT}, {"0 0\r", ZK_OK}};
    for (const Case& c : cases) {
        dev().cloadErr = c.reply;
        EXPECT_EQ(ZkLdCmd(hand, L"ADCBST"), c.expected);
        // Area 0 is released whatever the verdict was.
        EXPECT_FALSE(dev().areas[0]);
    }
    // Area 0 held by the caller: nothing is sent.
    std::vector<uint8_t> held(4);
    // The load needs area 0 for itself and does not take it from the caller.
    ASSERT_EQ(ZkSetTransArea(hand, 0, held.data(), 4, 0), ZK_OK);
    dev().requests.clear();
    EXPECT_EQ(ZkLdCmd(hand, L"ADCBST"), ZK_ERR_AREA_SET);
    EXPECT_EQ(dev().count(CTL_SEND_STRING), 0u);
}

TEST_F(LoadTest, ALoadThatTimesOutEndsItsTransferBeforeTheCodeGoes) {
    Write(dir / "cmds" / "ADCBST.CMD", CommandFile("ADCBST"));
    const int16_t hand = Open();
    zclock::Clock::instance().setScale(50);
    // The transfer is set to last 600,000 ms and the error query gets no reply, so with a timeout
    // of 0 the load gives up while the driver still holds the area.
    dev().transferMillis = 600'000;
    dev().replies[";ERR;"] = "";
    ZkSetTimeout(hand, 0);
    EXPECT_EQ(ZkLdCmd(hand, L"ADCBST"), ZK_ERR_TIMEOUT);
    // The driver refused the release while the code was being read; the reset ended that.
    const std::vector<uint32_t> codes = dev().codes();
    const std::vector<uint32_t> tail(codes.end() - 3, codes.end());
    EXPECT_THAT(tail, ElementsAre(CTL_UNSET_AREA, CTL_RESET, CTL_UNSET_AREA));
    // When the call returns the area is free and the transfer has stopped, and the interrupted
    // code does not count as loaded.
    EXPECT_FALSE(dev().areas[0]);
    EXPECT_FALSE(dev().running);
    EXPECT_TRUE(dev().loaded.empty());
}

}  // namespace
}  // namespace libtest
