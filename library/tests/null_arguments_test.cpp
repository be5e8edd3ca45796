// Null pointers where the library reads or writes: each is refused with a status (or taken as
// the header says) before anything reaches the driver.
#include "library/include/zkapi.h"
#include "library/tests/scripted_driver.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace libtest {
namespace {

// Each test starts with unit 1 open and an empty request log, because BootAndOpen drops the
// requests of the open itself. That is what lets the tests read an empty log as proof that a call
// stopped inside the library.
class NullArgumentsTest : public LibraryTest {
protected:
    void SetUp() override { hand = BootAndOpen(1); }
    int16_t hand = -1;
};

struct NullCase {
    // Used as the trace text, so a failing row can be told from the others.
    const char* name;
    std::function<int32_t(int16_t)> call;
    int32_t expected;
};

TEST_F(NullArgumentsTest, EveryPointerArgument) {
    const std::vector<NullCase> cases = {
        {"name", [](int16_t h) { return ZkNameOfZelk(h, nullptr, 40); }, ZK_ERR_BUFFER_SMALL},
        {"name without room", [](int16_t h) { return ZkNameOfZelk(h, nullptr, 0); }, ZK_OK},
        {"memory size", [](int16_t h) { return ZkGetUserMemorySize(h, nullptr); }, ZK_ERR_BUFFER_SMALL},
        {"send", [](int16_t h) { return ZkSendString(h, nullptr); }, ZK_ERR_BUFFER_SMALL},
        {"line", [](int16_t h) { return ZkGetString(h, nullptr, 100); }, ZK_ERR_BUFFER_SMALL},
        {"numbers", [](int16_t h) { return ZkLongsFromZelk(h, nullptr, 3); }, ZK_ERR_BUFFER_SMALL},
        {"area", [](int16_t h) { return ZkSetTransArea(h, 1, nullptr, 64, 0); }, ZK_ERR_CMD_LOCK},
        {"to device", [](int16_t h) { return ZkToZelk(h, nullptr, 64, 0, 0); }, ZK_ERR_CMD_LOCK},
        {"to host", [](int16_t h) { return ZkToHost(h, nullptr, 64, 0, 0); }, ZK_ERR_CMD_LOCK},
        {"transfer record", [](int16_t h) { return ZkGetTransfer(h, nullptr); }, ZK_ERR_BUFFER_SMALL},
        {"circular area", [](int16_t h) { return ZkSetCircular(h, 1, 1, nullptr, 64); }, ZK_ERR_CMD_LOCK},
        {"circular block", [](int16_t h) { return ZkGetCircBlk(h, 1, nullptr); }, ZK_ERR_BUFFER_SMALL},
        {"circular free", [](int16_t h) { return ZkFreeCircBlk(h, 1, 0, 16, nullptr); }, ZK_ERR_BUFFER_SMALL},
        {"load list", [](int16_t h) { return ZkLd(h, nullptr, nullptr); }, 0},
        {"load file", [](int16_t h) { return ZkLdCmd(h, nullptr); }, ZK_ERR_CMD_OPEN},
        {"self test", [](int16_t h) { return ZkCheckSelfTest(h, nullptr); }, ZK_ERR_BUFFER_SMALL},
    };
    for (const NullCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(hand), c.expected);
        // The log is not cleared between cases, so a request sent by one case also fails the
        // checks of those after it.
        EXPECT_TRUE(Device(1).requests.empty());
    }
    // Nothing was left behind: area 0 and area 1 are free.
    uint8_t buffer[64] = {};
    // The refused calls aimed at area 0 (the block transfers) and area 1. The scripted driver
    // answers -527 for an area that is already set, so ZK_OK here means neither was kept.
    EXPECT_EQ(ZkSetTransArea(hand, 0, buffer, sizeof buffer, 0), ZK_OK);
    EXPECT_EQ(ZkSetTransArea(hand, 1, buffer, sizeof buffer, 0), ZK_OK);
}

TEST_F(NullArgumentsTest, DebugDataNeedsTheGrabFirst) {
    // The grab is checked before the pointer, so the same null call gives a different status once
    // ZkGrabZelk has succeeded.
    EXPECT_EQ(ZkGetDebugData(hand, nullptr), ZK_ERR_AREA_NOT_SET);
    ASSERT_EQ(ZkGrabZelk(hand), ZK_OK);
    Device(1).requests.clear();
    EXPECT_EQ(ZkGetDebugData(hand, nullptr), ZK_ERR_BUFFER_SMALL);
    EXPECT_TRUE(Device(1).requests.empty());
}

TEST_F(NullArgumentsTest, HandComesBeforeThePointer) {
    // Handles and areas both run from 0 to 7, so 8 is the first value past either range. With two
    // bad arguments the status names the handle or area, not the pointer.
    EXPECT_EQ(ZkGetUserMemorySize(8, nullptr), ZK_ERR_BAD_HANDLE);
    EXPECT_EQ(ZkGetCircBlk(hand, 8, nullptr), ZK_ERR_BAD_AREA);
    EXPECT_EQ(ZkSendString(-1, nullptr), ZK_ERR_BAD_HANDLE);
}

TEST_F(NullArgumentsTest, NumbersMayBeNullWhenNoneAreWanted) {
    // The text goes straight into the input ring, six characters with the carriage return; the
    // count of 0 below shows that all six were taken.
    Device(1).input = "1 2 3\r";
    EXPECT_EQ(ZkLongsFromZelk(hand, nullptr, 0), 0);
    // The line was read and dropped.
    EXPECT_EQ(ZkCharCount(hand), 0);
}

TEST_F(NullArgumentsTest, ErrorTextIntoNothing) {
    ZkGetErrorString(ZK_ERR_BAD_HANDLE, nullptr, 100);
    // No terminator is needed, as the text is only compared by element. With a size of 0 even an
    // ending zero would be one write too many, and it would replace the first mark.
    wchar_t text[4] = {L'#', L'#', L'#', L'#'};
    ZkGetErrorString(ZK_ERR_BAD_HANDLE, text, 0);
    EXPECT_EQ(text[0], L'#');
}

}  // namespace
}  // namespace libtest
