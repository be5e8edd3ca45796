/*
 * Sends command text to the device and judges the outcome by the free output space or by the first
 * number of the reply to an error query. Tick picks the test from the runner state, and each test
 * calls Prepare before it sends anything. Step 0 has to come first, because the output space
 * recorded there is what CharSend compares against on later ticks too.
 */
#include "probe/character_tests.h"

#include "probe/error_table.h"

#include "platform/win32/win32.h"

const char CharacterTests::kCharSendCommand[] = "DAC,0 1 0 1,0 0 0 0;";
const char CharacterTests::kCharReadCommand[] = "DAC,0,0;";
const char CharacterTests::kErrQuery[] = ";ERR;";
const char CharacterTests::kGoodDataText[] =
    "DAC,0 1 0 1,0 0 0 0;DAC,0 1 0 1,0 0 0 0;DAC,0 1 0 1,0 0 0 0;DAC,0 1 0 1,0 0 0 0;"
    "DAC,0 1 0 1,0 0 0 0;DAC,0 1 0 1,0 0 0 0;DAC,0 1 0 1,0 0 0 0;ERR;";
// Ends in the same query as kGoodDataText, so there is a reply to judge although the text before
// it is nonsense.
const char CharacterTests::kBadDataText[] = "sdjfhaskjdf,h4568475362;ERR;";

namespace {

constexpr int kCharReadRepeats = 16;
const wchar_t kGoodDataFailure[] = L"Good data to Zelk gave an error";

}  // namespace

// An unknown state gives false, the same result as a failed test.
bool CharacterTests::Tick(int state, int32_t step) {
    switch (state) {
    case probe::kCharSendState: return CharSend(step);
    case probe::kCharReadState: return CharRead(step);
    case probe::kGoodDataState: return GoodData(step);
    case probe::kBadDataState: return BadData(step);
    default: return false;
    }
}

void CharacterTests::Prepare(int32_t step, const wchar_t* context) {
    // Its result does not stop the tick: a failure is logged and the tick goes on.
    m_tester.CheckBeforeReset(step == 0, context);
    // The reset has just emptied the rings.
    if (step == 0) m_emptySpace = ZkOutBufSpace(m_tester.m_hDevice);
}

bool CharacterTests::CharSend(int32_t step) {
    Prepare(step, L"Char send");
    const int16_t hand = m_tester.m_hDevice;
    ZkStatus status = m_tester.SendRandomly(hand, kCharSendCommand);
    if (status != ZK_OK) {
        m_tester.ReportError(L"Failure sending text to Zelk", status, L"Char send");
        return false;
    }
    // The characters have left when the ring is as empty as after the reset, whatever space
    // the driver reports for an empty ring.
    const win32::DWORD start = win32::GetTickCount();
    // A negative space is an error code and counts as not drained, so a driver that keeps failing
    // ends in the timeout. With 1000 recorded after the reset, a reading of 990 keeps the loop
    // going and 1000 ends it.
    auto drained = [&] {
        ZkStatus space = ZkOutBufSpace(hand);
        return space >= 0 && space >= m_emptySpace;
    };
    bool done = drained();
    while (!done && win32::GetTickCount() - start < kDrainMilliseconds) done = drained();
    if (!done) {
        m_tester.ReportError(L"Timeout waiting for character transmitted to the Zelk", 0, L"Char send");
        return false;
    }
    return true;
}

bool CharacterTests::CharRead(int32_t step) {
    Prepare(step, L"Char read");
    const int16_t hand = m_tester.m_hDevice;
    bool passed = true;
    // A failed send ends this loop but not the tick: the queries below still run, so one tick can
    // log a failure from each loop.
    for (int i = 0; i < kCharReadRepeats; ++i) {
        ZkStatus status = ZkSendString(hand, kCharReadCommand);
        if (status < 0) {
            m_tester.ReportError(L"Failure sending text to Zelk", status, CommandContext(kCharReadCommand));
            passed = false;
            break;
        }
    }
    // The first query answers for the sixteen commands, the others for none.
    for (int i = 0; i < kCharReadRepeats; ++i) {
        int32_t values[2] = {0, 0};
        if (!m_tester.SendAndRead(kErrQuery, values, 2, kGoodDataFailure) || values[0] != 0) {
            m_tester.ReportError(kGoodDataFailure, 0, CommandContext(kErrQuery));
            passed = false;
            break;
        }
    }
    return passed;
}

bool CharacterTests::GoodData(int32_t step) {
    Prepare(step, L"Good data");
    int32_t values[2] = {0, 0};
    // Seven commands and the query go out as one text, so a single reply answers for all seven.
    if (!m_tester.SendAndRead(kGoodDataText, values, 2, kGoodDataFailure)) return false;
    if (values[0] != 0) {
        m_tester.ReportError(kGoodDataFailure, 0, CommandContext(kGoodDataText));
        return false;
    }
    return true;
}

bool CharacterTests::BadData(int32_t step) {
    Prepare(step, L"Bad data");
    const int16_t hand = m_tester.m_hDevice;
    ZkStatus status = m_tester.SendRandomly(hand, kBadDataText);
    if (status != ZK_OK) {
        m_tester.ReportError(L"Failure sending text to Zelk", status, CommandContext(kBadDataText));
        return false;
    }
    int32_t values[2] = {0, 0};
    ZkStatus count = ZkLongsFromZelk(hand, values, 2);
    if (count <= 0) {
        // A count of 0 is no error code, so ERR_NO_NUMBERS is logged in its place; a negative
        // count is logged as it is.
        m_tester.ReportError(L"Failure getting text from Zelk", count < 0 ? count : ERR_NO_NUMBERS);
        return false;
    }
    // Nonsense must be refused.
    if (values[0] == 0) {
        m_tester.ReportError(L"Bad data to Zelk didn't give an error", 0, CommandContext(kBadDataText));
        return false;
    }
    return true;
}
