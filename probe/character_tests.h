// The character-channel tests: Char send, Char read, Good data and Bad data, one tick at a
// time. Every tick first makes sure the reply channel is clean (resetting the device on a
// test's first tick), then does its work once; every failure is one counted line of the
// tester's log, and a tick that made one has failed.
#pragma once

#include "probe/test_rows.h"
#include "probe/tester.h"

#include <cstdint>

class CharacterTests {
public:
    // How long the sent characters may take to leave the driver.
    static constexpr uint32_t kDrainMilliseconds = 200;

    explicit CharacterTests(CZelkTester& tester) : m_tester(tester) {}

    // One tick of the test of that runner state; `step` is the tick's number in the test.
    bool Tick(int state, int32_t step);

    bool CharSend(int32_t step);
    bool CharRead(int32_t step);
    bool GoodData(int32_t step);
    bool BadData(int32_t step);

    // The texts the tests send.
    static const char kCharSendCommand[];
    static const char kCharReadCommand[];
    static const char kErrQuery[];
    static const char kGoodDataText[];
    static const char kBadDataText[];

private:
    void Prepare(int32_t step, const wchar_t* context);

    CZelkTester& m_tester;
    // The output space the driver reports for an empty ring, as it was just after the test's
    // first reset: the drivers differ in what that is.
    int32_t m_emptySpace = 0;
};
