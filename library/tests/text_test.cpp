// Text I/O against the scripted test driver: limits, waits and their time-outs on the platform
// clock, line reads and the number scan.
#include "library/include/zkapi.h"
#include "library/tests/scripted_driver.h"
#include "library/zk_internal.h"
#include "platform/clock/clock.h"

#include <string>
#include <vector>

namespace libtest {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// Each test starts with device 1 freshly booted and opened, changes the fields of that scripted
// device, calls the public functions with the hand and then checks two things: the returned status
// or text, and the control codes the driver recorded. Many tests compare the full list of codes
// without clearing it first, so they depend on opening to leave that list empty. Waits run on the
// platform clock, which the tests speed up to keep real time short.
class TextTest : public LibraryTest {
protected:
    void SetUp() override { m_hand = BootAndOpen(1); }
    ScriptedDevice& dev() { return Device(1); }
    // Until the boot succeeds the hand is -1, a number the library refuses, so it cannot reach a
    // real slot by accident.
    int16_t m_hand = -1;
};

// ---- Sending --------------------------------------------------------------------------------

TEST_F(TextTest, TextOfAtMost255CharactersIsSent) {
    const std::string longest(255, 'A');
    EXPECT_EQ(ZkSendString(m_hand, longest.c_str()), ZK_OK);
    EXPECT_THAT(dev().sent(), ElementsAre(longest));
    EXPECT_THAT(dev().codes(), ElementsAre(CTL_OUTPUT_SPACE, CTL_SEND_STRING));

    // With the list emptied here, the check below proves that the length is tested before the
    // first request, so a text of 256 characters costs no space query and no reset.
    dev().requests.clear();
    EXPECT_EQ(ZkSendString(m_hand, std::string(256, 'A').c_str()), ZK_ERR_TOO_LONG);
    EXPECT_TRUE(dev().requests.empty());
}

// The library has no lower length limit: an empty text passes its check, the space query is made,
// and it is the send request that fails.
TEST_F(TextTest, EmptyTextIsRefusedByTheDriverAndForcesAReset) {
    EXPECT_EQ(ZkSendString(m_hand, ""), ZK_ERR_DRIVER_IO);
    EXPECT_THAT(dev().codes(), ElementsAre(CTL_OUTPUT_SPACE, CTL_SEND_STRING, CTL_FORCE_RESET));
}

TEST_F(TextTest, SendFailureForcesAReset) {
    // The request itself completes and only its status word holds an error, so the caller gets
    // that very error. A request that fails outright would come back as ZK_ERR_DRIVER_IO.
    dev().answers[CTL_SEND_STRING].status = ZK_ERR_OUT_FULL;
    EXPECT_EQ(ZkSendString(m_hand, "HELLO;"), ZK_ERR_OUT_FULL);
    EXPECT_EQ(dev().count(CTL_FORCE_RESET), 1u);
}

TEST_F(TextTest, SendWaitsForRoomAndTimesOut) {
    // Platform time runs 200 times as fast, so the default time-out of 3000 ms passes in about 15
    // ms of real time.
    zclock::Clock::instance().setScale(200);
    // The text has six characters, one more than the room that is ever reported, so the wait can
    // end only by timing out.
    dev().outputSpace = 5;
    EXPECT_EQ(ZkSendString(m_hand, "HELLO;"), ZK_ERR_TIMEOUT);
    EXPECT_EQ(dev().count(CTL_SEND_STRING), 0u);
    EXPECT_EQ(dev().codes().back(), CTL_FORCE_RESET);
    EXPECT_EQ(dev().count(CTL_FORCE_RESET), 1u);
}

TEST_F(TextTest, SendChar) {
    EXPECT_EQ(ZkSendChar(m_hand, 0x141), ZK_OK);
    ASSERT_EQ(dev().requests.size(), 1u);
    EXPECT_EQ(dev().requests[0].input.size(), 24u);
    // 0x141 is 0x100 + 0x41, and 0x41 is 'A': the high byte must not reach the device.
    EXPECT_EQ(dev().requests[0].input[2], 'A');  // the low byte, in byte 2
    // The one request counted above shows that no space query precedes a character, so a full ring
    // is reported by the send request itself.
    dev().outputSpace = 0;
    EXPECT_EQ(ZkSendChar(m_hand, 'B'), ZK_ERR_OUT_FULL);
}

// ---- Reading lines --------------------------------------------------------------------------

TEST_F(TextTest, WaitingLineCostsOneCountAndOneLineRequest) {
    dev().input = "12 34\r";
    char line[64];
    EXPECT_EQ(ZkGetString(m_hand, line, sizeof line), ZK_OK);
    EXPECT_STREQ(line, "12 34");
    EXPECT_THAT(dev().codes(), ElementsAre(CTL_LINE_COUNT, CTL_GET_LINE));
}

TEST_F(TextTest, CommasBecomeBlanksAndOneFinalLineFeedGoes) {
    struct Case {
        const char* input;
        const char* line;
    };
    // Commas are replaced one for one, so two in a row leave two blanks. Of several line feeds
    // before the carriage return only the last goes, and one at the start stays. An empty line is
    // a successful read, not a time-out.
    const Case cases[] = {
        {"1,2,,3\r", "1 2  3"}, {"OK\n\r", "OK"}, {"OK\n\n\r", "OK\n"}, {"\nOK\r", "\nOK"}, {"\r", ""}};
    for (const Case& c : cases) {
        dev().input = c.input;
        char line[64];
        EXPECT_EQ(ZkGetString(m_hand, line, sizeof line), ZK_OK);
        EXPECT_STREQ(line, c.line);
    }
}

TEST_F(TextTest, ShortBufferTakesThePartThatFitsAndTheRestStays) {
    dev().input = "ABCDEFGHIJKLMNOPQRST\r";
    char line[10];
    EXPECT_EQ(ZkGetString(m_hand, line, sizeof line), ZK_OK);
    EXPECT_STREQ(line, "ABCDEFGHI");
    char rest[64];
    EXPECT_EQ(ZkGetString(m_hand, rest, sizeof rest), ZK_OK);
    EXPECT_STREQ(rest, "JKLMNOPQRST");
}

TEST_F(TextTest, BufferOfFewerThanTwoBytesIsRefusedWithoutARequest) {
    dev().input = "OK\r";
    char line[2];
    EXPECT_EQ(ZkGetString(m_hand, line, 1), ZK_ERR_BUFFER_SMALL);
    EXPECT_EQ(ZkGetString(m_hand, line, 0), ZK_ERR_BUFFER_SMALL);
    EXPECT_TRUE(dev().requests.empty());
    // Two bytes are the least that can hold a character and the zero. The refused calls took
    // nothing from the input, so this read still starts at the O.
    EXPECT_EQ(ZkGetString(m_hand, line, 2), ZK_OK);
    EXPECT_STREQ(line, "O");
}

TEST_F(TextTest, TimeOutWithoutAReply) {
    struct Case {
        int32_t timeOut;
        double scale;
    };
    // A time-out of 0 leaves only the grace polls; the default one runs on a fast clock.
    for (const Case c : {Case{0, 1}, Case{3000, 200}}) {
        SCOPED_TRACE(c.timeOut);
        zclock::Clock::instance().setScale(c.scale);
        ZkSetTimeout(m_hand, c.timeOut);
        // The first pass ends with a forced reset of its own, which would spoil the count of one
        // in the second.
        dev().requests.clear();
        char line[64];
        EXPECT_EQ(ZkGetString(m_hand, line, sizeof line), ZK_ERR_TIMEOUT);
        EXPECT_EQ(dev().count(CTL_GET_LINE), 0u);
        EXPECT_EQ(dev().count(CTL_FORCE_RESET), 1u);
        EXPECT_EQ(dev().codes().back(), CTL_FORCE_RESET);
        // At least the first ask and the four grace polls.
        EXPECT_GE(dev().count(CTL_LINE_COUNT), 5u);
    }
}

TEST_F(TextTest, ReplyThatArrivesBeforeTheTimeOutIsRead) {
    zclock::Clock::instance().setScale(20);
    // The arrival time is in platform milliseconds: 1000 lies well inside the default 3000, and at
    // this scale it takes about 50 ms of real time.
    dev().later.push_back({zclock::Clock::instance().nowMillis() + 1000, "LATE\r"});
    char line[64];
    EXPECT_EQ(ZkGetString(m_hand, line, sizeof line), ZK_OK);
    EXPECT_STREQ(line, "LATE");
    EXPECT_EQ(dev().count(CTL_FORCE_RESET), 0u);
}

TEST_F(TextTest, WaitRunsItsFullTimeAcrossTheTickCounterWrap) {
    zclock::Clock::instance().setScale(20);
    // The 32-bit counter wraps 201 ticks from here, in the middle of the wait. A deadline computed
    // as start plus 3000 would wrap to 2799, far below the current count, and a plain comparison
    // would time out at once; elapsed time has to come from an unsigned difference.
    zclock::Clock::instance().setTickCount(0xFFFFFFFFu - 200);
    dev().later.push_back({zclock::Clock::instance().nowMillis() + 1000, "WRAPPED\r"});
    char line[64];
    EXPECT_EQ(ZkGetString(m_hand, line, sizeof line), ZK_OK);
    EXPECT_STREQ(line, "WRAPPED");
}

TEST_F(TextTest, LineRequestFailureForcesAReset) {
    struct Case {
        Answer answer;
        ZkStatus expected;
    };
    // An error in the status word is passed on unchanged, while a failed request and a reply of
    // the wrong length both become ZK_ERR_DRIVER_IO. All three must end in a reset.
    const Case cases[] = {
        {Status(ZK_ERR_IN_EMPTY), ZK_ERR_IN_EMPTY},
        {Fail(nt::STATUS_BUFFER_TOO_SMALL), ZK_ERR_DRIVER_IO},
        {Bytes(9), ZK_ERR_DRIVER_IO},  // fewer bytes than the caller's buffer
    };
    for (const Case& c : cases) {
        dev().input = "OK\r";
        dev().answers[CTL_GET_LINE] = c.answer;
        dev().requests.clear();
        char line[10];
        EXPECT_EQ(ZkGetString(m_hand, line, sizeof line), c.expected);
        EXPECT_THAT(dev().codes(), ElementsAre(CTL_LINE_COUNT, CTL_GET_LINE, CTL_FORCE_RESET));
    }
}

TEST_F(TextTest, UnterminatedReplyStaysInsideTheCallersBuffer) {
    // A driver that forgets the terminating zero.
    dev().input = std::string(40, 'X') + "\r";
    dev().terminateLines = false;
    char line[12];
    // The call is told of 11 bytes, so index 11 lies just outside and its mark must survive.
    // Inside, ten characters remain and index 10 has to become the zero, although the driver
    // filled it with a character.
    line[11] = '#';
    EXPECT_EQ(ZkGetString(m_hand, line, 11), ZK_OK);
    EXPECT_STREQ(line, "XXXXXXXXXX");
    EXPECT_EQ(line[11], '#');
}

// ---- Numbers --------------------------------------------------------------------------------

TEST_F(TextTest, LongsFromZelk) {
    struct Case {
        const char* line;
        // The most values the caller accepts; the scan stops there even if the line holds more.
        int16_t n;
        std::vector<int32_t> values;
    };
    // The line read has already turned commas into blanks when the scan starts. In "12-3" the
    // digits gather to 123 and the minus on the way only sets the sign, giving -123; a lone minus
    // counts as a number with no digits, hence 0. 4294967297 is 2^32 + 1, which leaves 1. The
    // smallest value is written as a subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {"3,-12,7x", 5, {3, -12, 7}},
        {"3,-12,7x", 2, {3, -12}},
        {"12-3", 5, {-123}},  // a minus anywhere in a number makes it negative
        {" - ", 5, {0}},
        {"OK", 5, {}},
        {"", 5, {}},
        {"0 0", 3, {0, 0}},
        {"1 2 3 4", 0, {}},
        {"2147483647 -2147483648", 2, {2147483647, -2147483647 - 1}},
        {"4294967297", 1, {1}},  // wraps at 32 bits
        {"7x8", 5, {7, 8}},      // the character after a number is consumed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        dev().input = std::string(c.line) + "\r";
        // 99 marks elements the scan has not written; the one just after the last result must
        // still hold it.
        int32_t values[5] = {99, 99, 99, 99, 99};
        EXPECT_EQ(ZkLongsFromZelk(m_hand, values, c.n), static_cast<ZkStatus>(c.values.size()));
        EXPECT_THAT(std::vector<int32_t>(values, values + c.values.size()), ElementsAreArray(c.values));
        if (c.values.size() < 5) {
            EXPECT_EQ(values[c.values.size()], 99);
        }
    }
}

TEST_F(TextTest, LongsFromZelkReturnsTheReadError) {
    ZkSetTimeout(m_hand, 0);
    int32_t value = 99;
    EXPECT_EQ(ZkLongsFromZelk(m_hand, &value, 1), ZK_ERR_TIMEOUT);
    EXPECT_EQ(value, 99);
}

// ---- Counts, resets and hands ---------------------------------------------------------------

TEST_F(TextTest, Counts) {
    // Two carriage returns make two lines. The unfinished E adds no line but does count as a
    // character, as do the returns: 3 + 3 + 1 = 7.
    dev().input = "AB\rCD\rE";
    dev().outputSpace = 200;
    EXPECT_EQ(ZkLineCount(m_hand), 2);
    EXPECT_GT(ZkStatZelk(m_hand), 0);
    EXPECT_EQ(ZkCharCount(m_hand), 7);
    EXPECT_EQ(ZkOutBufSpace(m_hand), 200);
    dev().input.clear();
    EXPECT_EQ(ZkStatZelk(m_hand), 0);
}

TEST_F(TextTest, ShortReplyOrErrorStatusHidesTheValue) {
    using Function = ZkStatus (*)(int16_t);
    // ZkStatZelk is paired with the line count code because it gets its answer from that same
    // request.
    const std::pair<uint32_t, Function> functions[] = {
        {CTL_LINE_COUNT, ZkLineCount},     {CTL_LINE_COUNT, ZkStatZelk}, {CTL_INPUT_COUNT, ZkCharCount},
        {CTL_OUTPUT_SPACE, ZkOutBufSpace}, {CTL_KILL_IO, ZkKillIOZelk},  {CTL_RESET, ZkResetZelk},
    };
    dev().input = "AB\r";
    for (auto [code, function] : functions) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        // One byte less than the 24 of a parameter block, so even a nearly complete reply must
        // give an error and not a count.
        dev().answers[code] = Bytes(23);
        EXPECT_EQ(function(m_hand), ZK_ERR_DRIVER_IO);
        dev().answers[code] = Status(ZK_ERR_NOT_CONNECTED);
        EXPECT_EQ(function(m_hand), ZK_ERR_NOT_CONNECTED);
        dev().answers[code] = Fail(nt::STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_EQ(function(m_hand), ZK_ERR_DRIVER_IO);
        dev().answers.erase(code);
    }
    // Tested apart from the table because ZkSendChar also takes a character and does not fit the
    // function type.
    dev().answers[CTL_SEND_CHAR] = Bytes(23);
    EXPECT_EQ(ZkSendChar(m_hand, 'A'), ZK_ERR_DRIVER_IO);
}

TEST_F(TextTest, ResetsEmptyTheInputAndForceResetHasNoReply) {
    dev().input = "AB\r";
    EXPECT_EQ(ZkKillIOZelk(m_hand), ZK_OK);
    EXPECT_EQ(ZkCharCount(m_hand), 0);
    dev().input = "AB\r";
    EXPECT_EQ(ZkResetZelk(m_hand), ZK_OK);
    EXPECT_EQ(ZkCharCount(m_hand), 0);
    // The drivers answer the forced reset without reply bytes.
    EXPECT_EQ(ZkForceReset(m_hand), ZK_ERR_DRIVER_IO);
    // Every kind of reset passes a full parameter block in, including the forced one that gets
    // nothing back.
    for (const Request& r : dev().requests) {
        if (r.code == CTL_KILL_IO || r.code == CTL_RESET || r.code == CTL_FORCE_RESET) {
            EXPECT_EQ(r.input.size(), sizeof(ZkIoParams));
        }
    }
}

TEST_F(TextTest, BadAndClosedHands) {
    using Function = ZkStatus (*)(int16_t);
    const Function queries[] = {ZkLineCount,  ZkStatZelk,  ZkCharCount, ZkOutBufSpace,
                                ZkKillIOZelk, ZkResetZelk, ZkForceReset};
    char line[8];
    // Valid hands run from 0 to 7, so these are the first number above, the first below and the
    // largest an int16_t holds.
    for (int16_t bad : {int16_t{8}, int16_t{-1}, int16_t{32767}}) {
        for (Function f : queries) EXPECT_EQ(f(bad), ZK_ERR_BAD_HANDLE);
        EXPECT_EQ(ZkSendChar(bad, 'A'), ZK_ERR_BAD_HANDLE);
        EXPECT_EQ(ZkSendString(bad, "A;"), ZK_ERR_BAD_HANDLE);
        EXPECT_EQ(ZkGetString(bad, line, sizeof line), ZK_ERR_BAD_HANDLE);
    }
    // A closed slot: the text functions refuse the hand, the short queries fail their request.
    ZkCloseZelk(m_hand);
    EXPECT_EQ(ZkSendString(m_hand, "A;"), ZK_ERR_BAD_HANDLE);
    EXPECT_EQ(ZkGetString(m_hand, line, sizeof line), ZK_ERR_BAD_HANDLE);
    for (Function f : queries) EXPECT_EQ(f(m_hand), ZK_ERR_DRIVER_IO);
    EXPECT_EQ(ZkSendChar(m_hand, 'A'), ZK_ERR_DRIVER_IO);
}

TEST_F(TextTest, SetTimeoutTakesHandsZeroToSevenOnly) {
    ZkSetTimeout(9, 1);
    ZkSetTimeout(-1, 1);
    // The function reports no result here, so the slots themselves are searched for the value 1.
    for (const zk::Slot& slot : zk::g_slots) EXPECT_NE(slot.alTimeOut, 1);
    ZkSetTimeout(5, 1);  // closed: the value is kept for the slot all the same
    EXPECT_EQ(zk::g_slots[5].alTimeOut, 1);
    // The slot table is global, so the default is put back for whatever runs later in this
    // process.
    zk::g_slots[5].alTimeOut = 3000;
}

}  // namespace
}  // namespace libtest
