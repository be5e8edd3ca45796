// Self test and debug access against the scripted test driver.
#include "library/include/zkapi.h"
#include "library/tests/scripted_driver.h"

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace libtest {
namespace {

using testing::ElementsAre;

// Opens device 1 before each test and checks the library from both ends: the status a call returns
// and the request that reached the scripted device. A test calls through hand, then reads the code
// and input bytes from dev().requests, while dev().answers sets how the device replies to a given
// code. The debug calls work only after ZkGrabZelk has succeeded on the handle, so these tests
// either grab first or check the refusal. The self test calls need no grab.
class DebugTest : public LibraryTest {
protected:
    void SetUp() override { hand = BootAndOpen(1); }
    ScriptedDevice& dev() { return Device(1); }
    template <class Record>
    Record Last(uint32_t code) {
        Record record{};
        EXPECT_EQ(dev().requests.back().code, code);
        // Needs a request already sent whose input holds at least a whole Record, and a Record
        // that can be copied as plain bytes.
        std::memcpy(&record, dev().requests.back().input.data(), sizeof record);
        return record;
    }
    int16_t hand = -1;
};

// One debug call with its other arguments already bound, so that a single loop can run them all
// with an open handle or a bad one. The code is the request the call must send.
struct Call {
    const char* name;
    std::function<ZkStatus(int16_t)> call;
    uint32_t code;
};

std::vector<Call> GrabbedCalls() {
    // The "data" lambda uses this without capturing it, which works because it is static. A plain
    // local would be gone by the time the returned calls run.
    static int32_t value;
    return {
        {"peek", [](int16_t h) { return ZkPeekZelk(h, 0x100, 1, 1); }, CTL_DEBUG_PEEK},
        {"poke", [](int16_t h) { return ZkPokeZelk(h, 0x100, 5, 1, 1); }, CTL_DEBUG_POKE},
        {"ramp", [](int16_t h) { return ZkRampZelk(h, 0x100, 0, 0xFF, 1, 0); }, CTL_DEBUG_RAMP_DATA},
        {"address ramp", [](int16_t h) { return ZkRampAddress(h, 0, 0xFF, 1, 0); }, CTL_DEBUG_RAMP_ADDRESS},
        {"data", [](int16_t h) { return ZkGetDebugData(h, &value); }, CTL_DEBUG_DATA},
        {"stop", [](int16_t h) { return ZkStopDebugLoop(h); }, CTL_DEBUG_STOP_LOOP},
    };
}

TEST_F(DebugTest, AccessNeedsTheGrab) {
    for (const Call& c : GrabbedCalls()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(hand), ZK_ERR_AREA_NOT_SET);
        // Handle 8 has no grab either, yet the bad handle is what gets reported: the handle is
        // checked before the grab.
        EXPECT_EQ(c.call(8), ZK_ERR_BAD_HANDLE);
    }
    // Both refusals are decided in the library, so the device sees no request at all.
    EXPECT_TRUE(dev().requests.empty());

    ASSERT_EQ(ZkGrabZelk(hand), ZK_OK);
    for (const Call& c : GrabbedCalls()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(hand), ZK_OK);
        EXPECT_EQ(dev().requests.back().code, c.code);
        // A status reported by the device comes back unchanged, while a request that fails with an
        // NT status turns into ZK_ERR_DRIVER_IO.
        dev().answers[c.code] = Status(ZK_ERR_NOT_WORKING);
        EXPECT_EQ(c.call(hand), ZK_ERR_NOT_WORKING);
        dev().answers[c.code] = Fail(nt::STATUS_INVALID_PARAMETER);
        EXPECT_EQ(c.call(hand), ZK_ERR_DRIVER_IO);
    }
}

TEST_F(DebugTest, GrabRules) {
    EXPECT_EQ(ZkFreeZelk(hand), ZK_ERR_AREA_NOT_SET);
    EXPECT_EQ(ZkGrabZelk(hand), ZK_OK);
    EXPECT_EQ(ZkGrabZelk(hand), ZK_ERR_AREA_SET);
    // The second grab was refused without asking the device, so only the first one counts here.
    EXPECT_EQ(dev().count(CTL_DEBUG_ENTER), 1u);

    // A failed free keeps the grab.
    dev().answers[CTL_DEBUG_LEAVE] = Status(ZK_ERR_NOT_WORKING);
    EXPECT_EQ(ZkFreeZelk(hand), ZK_ERR_NOT_WORKING);
    EXPECT_EQ(ZkPeekZelk(hand, 1, 1, 1), ZK_OK);
    dev().answers.clear();
    EXPECT_EQ(ZkFreeZelk(hand), ZK_OK);
    EXPECT_EQ(ZkFreeZelk(hand), ZK_ERR_AREA_NOT_SET);
    // One request for the failed free and one for the successful free. The frees without a grab
    // sent none.
    EXPECT_EQ(dev().count(CTL_DEBUG_LEAVE), 2u);

    // A failed grab holds nothing.
    dev().answers[CTL_DEBUG_ENTER] = Status(ZK_ERR_IN_USE);
    EXPECT_EQ(ZkGrabZelk(hand), ZK_ERR_IN_USE);
    EXPECT_EQ(ZkPeekZelk(hand, 1, 1, 1), ZK_ERR_AREA_NOT_SET);
    dev().answers.clear();

    // Closing and opening again clears the grab.
    ASSERT_EQ(ZkGrabZelk(hand), ZK_OK);
    ZkCloseZelk(hand);
    EXPECT_EQ(ZkGrabZelk(hand), ZK_ERR_BAD_HANDLE);
    EXPECT_EQ(ZkFreeZelk(hand), ZK_ERR_BAD_HANDLE);
    // The same handle number has to come back, otherwise the next check would not show that
    // closing cleared the grab of this slot.
    ASSERT_EQ(ZkOpenZelk(1), hand);
    EXPECT_EQ(ZkPeekZelk(hand, 1, 1, 1), ZK_ERR_AREA_NOT_SET);
    EXPECT_EQ(ZkGrabZelk(hand), ZK_OK);
}

// Within each call the arguments all differ, so two fields swapped in a record would show up.
TEST_F(DebugTest, RecordsCarryTheArgumentsInTheirFieldOrder) {
    ASSERT_EQ(ZkGrabZelk(hand), ZK_OK);
    ASSERT_EQ(ZkPeekZelk(hand, static_cast<int32_t>(0xE0000022), 2, 3), ZK_OK);
    const auto peek = Last<ZkDebugPeek>(CTL_DEBUG_PEEK);
    // Building the array without naming its type compiles only while the fields share one type.
    EXPECT_THAT((std::array{peek.address, peek.size, peek.repeats}),
                ElementsAre(static_cast<int32_t>(0xE0000022), 2, 3));

    // The value comes before the size in the call and last in the record.
    ASSERT_EQ(ZkPokeZelk(hand, 0x31000003, 0xBF, 1, 4), ZK_OK);
    const auto poke = Last<ZkDebugPoke>(CTL_DEBUG_POKE);
    EXPECT_THAT((std::array{poke.address, poke.size, poke.repeats, poke.value}), ElementsAre(0x31000003, 1, 4, 0xBF));

    ASSERT_EQ(ZkRampZelk(hand, 0x2000, 0x55, 0x0F, 4, 0), ZK_OK);
    const auto ramp = Last<ZkDebugRampData>(CTL_DEBUG_RAMP_DATA);
    EXPECT_THAT((std::array{ramp.address, ramp.defaultValue, ramp.enableMask, ramp.size, ramp.repeats}),
                ElementsAre(0x2000, 0x55, 0x0F, 4, 0));

    // This call takes no address, so its record starts with the default value.
    ASSERT_EQ(ZkRampAddress(hand, 0x66, 0xF0, 3, 9), ZK_OK);
    const auto address = Last<ZkDebugRampAddress>(CTL_DEBUG_RAMP_ADDRESS);
    EXPECT_THAT((std::array{address.defaultValue, address.enableMask, address.size, address.repeats}),
                ElementsAre(0x66, 0xF0, 3, 9));
}

TEST_F(DebugTest, DebugDataIsStoredOnlyOnSuccess) {
    ASSERT_EQ(ZkGrabZelk(hand), ZK_OK);
    // The 11 is a marker: it must be replaced by -2 on success, sign included, and must survive
    // the failed call further down.
    int32_t value = 11;
    dev().debugData = -2;
    EXPECT_EQ(ZkGetDebugData(hand, &value), ZK_OK);
    EXPECT_EQ(value, -2);
    dev().answers[CTL_DEBUG_DATA] = Status(ZK_ERR_NOT_WORKING);
    value = 11;
    EXPECT_EQ(ZkGetDebugData(hand, &value), ZK_ERR_NOT_WORKING);
    EXPECT_EQ(value, 11);
}

TEST_F(DebugTest, SelfTestStates) {
    EXPECT_EQ(ZkStartSelfTest(hand), ZK_OK);
    EXPECT_EQ(dev().requests.back().code, CTL_SELFTEST_START);
    EXPECT_EQ(dev().requests.back().input.size(), sizeof(ZkIoParams));

    // The outcome of the self test is in result[0], not in the returned status: even a timed-out
    // test gives ZK_OK. The zeros must overwrite the 9s, and the last row has three different
    // values to show their order.
    const std::array<int32_t, 3> states[] = {
        {ZK_SELFTEST_RUNNING, 0, 0}, {ZK_SELFTEST_PASSED, 0, 0}, {ZK_SELFTEST_TIMED_OUT, 0, 0}, {5, 0x1234, -7}};
    for (const auto& state : states) {
        dev().selfTest = state;
        int32_t result[3] = {9, 9, 9};
        EXPECT_EQ(ZkCheckSelfTest(hand, result), ZK_OK);
        EXPECT_THAT(result, ElementsAre(state[0], state[1], state[2]));
    }
    const std::pair<Answer, ZkStatus> failures[] = {{Status(ZK_ERR_NOT_CONNECTED), ZK_ERR_NOT_CONNECTED},
                                                    {Bytes(23), ZK_ERR_DRIVER_IO}};
    for (const auto& [answer, expected] : failures) {
        dev().answers[CTL_SELFTEST_RESULT] = answer;
        int32_t result[3] = {9, 8, 7};
        EXPECT_EQ(ZkCheckSelfTest(hand, result), expected);
        // A failed check leaves all three values of the caller as they were.
        EXPECT_THAT(result, ElementsAre(9, 8, 7));
    }
    dev().answers[CTL_SELFTEST_START] = Status(ZK_ERR_NOT_WORKING);
    EXPECT_EQ(ZkStartSelfTest(hand), ZK_ERR_NOT_WORKING);
    EXPECT_EQ(ZkStartSelfTest(8), ZK_ERR_BAD_HANDLE);
    int32_t result[3];
    EXPECT_EQ(ZkCheckSelfTest(-1, result), ZK_ERR_BAD_HANDLE);
}

}  // namespace
}  // namespace libtest
