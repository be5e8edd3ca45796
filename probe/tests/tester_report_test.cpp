// The tester's error lines, the error-text table and the stored-reply descriptions: no device
// is needed for these, only a log.
#include "probe/error_table.h"
#include "probe/random.h"
#include "probe/tester.h"

#include "library/include/zkapi.h"
#include "platform/win32/textconv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

namespace {

// The members are initialised in declaration order and destroyed in reverse, so settings, edit and
// log come before the objects built from them. Googletest makes a new fixture object for each
// test, so an error count or log text never carries over from one test to the next.
class Reports : public ::testing::Test {
protected:
    ProbeSettings settings{};
    StringLogEdit edit;
    ProbeLog log{&edit};
    int32_t errors = 0;
    CZelkTester tester{settings};
    void SetUp() override {
        // ReportError writes through these two pointers, so text lands in edit and the count in
        // errors, where a test can read both.
        tester.m_pLog = &log;
        tester.m_pErrorCount = &errors;
    }
};

// One call of ReportError and the line it must give. The line is held without its CR LF, which the
// comparison adds.
struct ReportCase {
    const wchar_t* message;
    int32_t code;
    const wchar_t* context;
    int32_t passes;
    const wchar_t* line;
};

TEST_F(Reports, LinesJoinPassContextMessageAndTheCodesText) {
    // The pass number is padded to five places after "Pass ", so 12 gets three extra spaces, while
    // 123456 runs over uncut. The context loses blanks and tabs at both ends, and one of blanks
    // alone drops out with its colon. Code 0 adds nothing after the message. Other codes add their
    // text, the code and a closing space; -530 has no row and gets the "Unknown error" words
    // instead. A %d in a table text is printed as it stands.
    const ReportCase cases[] = {
        {L"Failure opening Zelk", ZK_ERR_OFF, L"", 0,
         L"Pass     0: Failure opening Zelk, Zelk connected but switched off (code -500) "},
        {L"Failure resetting Zelk", ZK_ERR_TIMEOUT, L"Open Zelk", 12,
         L"Pass    12: Open Zelk: Failure resetting Zelk, timeout (code -590) "},
        {L"Zelk input buffer not empty before reset, holds: 1 2", 0, L"  Char send \t", 3,
         L"Pass     3: Char send: Zelk input buffer not empty before reset, holds: 1 2"},
        {L"Odd", -530, L"   ", 123456, L"Pass 123456: Odd,  Unknown error -530 "},
        {L"Bad numbers", ERR_NO_NUMBERS, L"Command send: MEMTOP,?;", 1,
         L"Pass     1: Command send: MEMTOP,?;: Bad numbers, couldn't read numbers (code -3600) "},
        {L"Slow ADC", 21, L"Self test", 2,
         L"Pass     2: Self test: Slow ADC, ADC took %d \u00B5s to convert (code 21) "},
        {L"No fault", 0, L"", -1, L"Pass    -1: No fault"},
    };
    // The count runs on across the cases, because only the log is emptied between them: errors
    // must reach 7 after the last one.
    int32_t counted = 0;
    for (const ReportCase& c : cases) {
        edit.RemoveAll();
        log.m_nPasses = c.passes;
        tester.ReportError(c.message, c.code, c.context);
        EXPECT_EQ(edit.Text(), std::wstring(c.line) + L"\r\n") << WideToUtf8(c.line);
        EXPECT_EQ(errors, ++counted) << "every report is counted";
    }
}

TEST_F(Reports, CodeMinusOneDescribesTheStoredErrReply) {
    // Code -1 takes its text from the stored reply instead of the table, and no code suffix
    // follows. The second value 0x35 is printed in decimal as 53, and its upper hex digit, 3, is
    // the argument number.
    tester.m_nErrCount = 2;
    tester.m_errValues = {254, 0x35, 0, 0, 0};
    tester.ReportError(L"Failure in transfer to Zelk", -1, L"DMA test");
    EXPECT_EQ(edit.Text(),
              L"Pass     0: DMA test: Failure in transfer to Zelk, 'ERR;' returned 254, 53: Argument 3 error\r\n");
}

TEST_F(Reports, TheLockStatusAddsItsNoteAfterTheLine) {
    tester.ReportError(L"Failure loading", ZK_ERR_CMD_LOCK, L"Monitor");
    // The note is a line of its own with its own CR LF, after the complete error line.
    EXPECT_EQ(
        edit.Text(),
        std::wstring(L"Pass     0: Monitor: Failure loading, couldn't lock resource or command (code -544) \r\n") +
            CZelkTester::kLockNote + L"\r\n");
    EXPECT_EQ(errors, 1) << "the note is not a second error";
}

TEST_F(Reports, WithoutALogNothingIsWrittenOrCounted) {
    // The count is tied to the log: with no log, ReportError must leave the counter alone even
    // though its pointer is still set.
    tester.m_pLog = nullptr;
    tester.ReportError(L"Failure closing Zelk", ZK_ERR_BAD_HANDLE, L"");
    EXPECT_EQ(edit.Text(), L"");
    EXPECT_EQ(errors, 0);
}

TEST_F(Reports, TimeStampsFollowThePassNumberInTheCLocale) {
    // The stamp shows local time, so the zone is fixed to make the expected text the same on every
    // machine. The setting stays in force for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    tester.m_bShowTime = true;
    tester.m_clock = [] { return std::time_t{1700000000}; };  // 22:13:20 on 14 Nov 2023, UTC
    log.m_nPasses = 7;
    tester.ReportError(L"Failure closing Zelk", ZK_ERR_BAD_HANDLE, L"Close Zelk");
    EXPECT_EQ(edit.Text(),
              L"Pass     7: 22:13:20 14/Nov/23 Close Zelk: Failure closing Zelk, invalid Zelk handle (code -510) \r\n");
    // Sixty days on from 14 November: 16 days reach the 30th, 31 more the end of December, and the
    // last 13 give 13 January, so month and year both roll over. The stamp ends in a space, ready
    // for the context to follow.
    EXPECT_EQ(FormatTimeStamp(1700000000 + 86400 * 60), L"22:13:20 13/Jan/24 ");
}

// ---- The table ----------------------------------------------------------------------------------

TEST(ErrorTable, EveryRowGivesItsTextWithTheCodeSuffix) {
    ProbeSettings settings{};
    StringLogEdit edit;
    ProbeLog log{&edit};
    CZelkTester tester{settings};
    tester.m_pLog = &log;
    std::set<int32_t> codes;
    for (const ErrorTextRow& row : kErrorTexts) {
        EXPECT_TRUE(codes.insert(row.code).second)
            << "code " << row.code << " twice: the first row would hide the second";
        if (row.code == 0 || row.code == -1) {
            EXPECT_STREQ(row.text, "no problems");
            continue;  // these codes never look the table up
        }
        edit.RemoveAll();
        tester.ReportError(L"m", row.code);
        // The expected line is built from the row itself, so this checks the layout and the
        // conversion to wide text for each row, not the wording.
        std::wstring line =
            L"Pass     0: m, " + AnsiToWide(row.text) + L" (code " + std::to_wstring(row.code) + L") \r\n";
        // This one code brings the extra note line, so the expected text must grow with it.
        if (row.code == ZK_ERR_CMD_LOCK) line += CZelkTester::kLockNote + std::wstring(L"\r\n");
        EXPECT_EQ(edit.Text(), line);
    }
    // Counts distinct codes, those for 0 and -1 included. Adding or removing a row means changing
    // this number.
    EXPECT_EQ(codes.size(), 263u);
}

TEST(ErrorTable, LibraryStatusesComeFirstInCodeOrderThenTheProgramsOwn) {
    // The 38 codes fill rows 0 to 37, which is why the program's own code is looked for at index
    // 38 below.
    const int32_t library[] = {-500, -501, -502, -503, -504, -505, -506, -507, -508, -509, -510, -511, -520,
                               -521, -522, -523, -524, -525, -526, -527, -528, -529, -540, -541, -542, -543,
                               -544, -545, -560, -580, -581, -582, -590, -600, -601, -602, -610, -611};
    for (size_t i = 0; i < std::size(library); ++i) EXPECT_EQ(kErrorTexts[i].code, library[i]) << "row " << i + 1;
    EXPECT_EQ(kErrorTexts[38].code, ERR_NO_NUMBERS);
    EXPECT_EQ(kErrorTexts[39].code, 1) << "the self-test templates follow";
    EXPECT_EQ(kErrorTexts.back().code, 0);
}

TEST(ErrorTable, TextsAsTheDeviceAndLibraryUsersKnowThem) {
    // Typos included: users search the help and their old logs for these texts.
    EXPECT_EQ(ErrorText(-520), L"function does not exists");
    // The closing space belongs to the text; trimming it in the table would change the logged
    // line.
    EXPECT_EQ(ErrorText(-511), L"invalid Zelk number ");
    EXPECT_EQ(ErrorText(257), L"Temperature %d exceeded limit; unit powered dowm");
    EXPECT_EQ(ErrorText(216), L"USB readback failed, r:e  0x%02X:0x%02X");
    EXPECT_EQ(ErrorText(23), L"ADC too fast. Took %d \u00B5s");
    EXPECT_EQ(ErrorText(389), L"ADC flag up before first clock tick");
    // ErrorText gives an empty string for a code without a row; the "Unknown error" words appear
    // only in ReportError's line.
    EXPECT_EQ(ErrorText(-530), L"") << "the library has statuses the table does not know";
    EXPECT_EQ(ErrorText(-603), L"");
    EXPECT_EQ(ErrorText(9999), L"");
}

// ---- Stored ERR replies -------------------------------------------------------------------------

struct StoredCase {
    // Negative is the status of a failed request, 0 means nothing is stored, and a positive count
    // is the number of values returned. Only a count of 2 is decoded into an error text; other
    // positive counts just list their values.
    int16_t count;
    std::array<int32_t, 5> values;
    const wchar_t* text;
};

TEST(StoredError, DescribesEachKindOfStoredReply) {
    // The last case claims 9 values but the array holds 5, so the listing must stop at 5 and not
    // read past the end. For 254 the argument number comes from the second value's upper hex
    // digit: 0x20 gives argument 2, and 0 leaves the number out.
    const StoredCase cases[] = {
        {0, {}, L"No stored error"},
        {-590, {}, L"'ERR;' failed -590: timeout"},
        {-3600, {}, L"'ERR;' failed -3600: couldn't read numbers"},
        {2, {31, 0}, L"'ERR;' returned 31, 0: Clock or ADC interrupt overrun"},
        {2, {247, 1}, L"'ERR;' returned 247, 1: Not in user memory - probably ST,SZ error"},
        {2, {248, 0}, L"'ERR;' returned 248, 0: End of line found in string passed to Zelk"},
        {2, {249, 0}, L"'ERR;' returned 249, 0: Command sent to Zelk was too long"},
        {2, {250, 0}, L"'ERR;' returned 250, 0: Unknown symbol in Zelk field expression"},
        {2, {251, 0}, L"'ERR;' returned 251, 0: Division by 0 in Zelk evaluation of numeric expression"},
        {2, {252, 0}, L"'ERR;' returned 252, 0: Zelk expression evaluator error in numeric field"},
        {2, {253, 16}, L"'ERR;' returned 253, 16: Runtime error - see command documentantion"},
        {2, {254, 0x20}, L"'ERR;' returned 254, 32: Argument 2 error"},
        {2, {254, 0}, L"'ERR;' returned 254, 0: Argument error"},
        {2, {255, 0}, L"'ERR;' returned 255, 0: Unknown command received"},
        {2, {7, 3}, L"'ERR;' returned 7, 3: Unexpected interrupt: code is vector+1"},
        {1, {5}, L"ERR; returned 1 values: 5"},
        {3, {1, 2, 3}, L"ERR; returned 3 values: 1 2 3"},
        {9, {1, 2, 3, 4, 5}, L"ERR; returned 9 values: 1 2 3 4 5"},
    };
    ProbeSettings settings{};
    CZelkTester tester{settings};
    for (const StoredCase& c : cases) {
        tester.m_nErrCount = c.count;
        tester.m_errValues = c.values;
        EXPECT_EQ(tester.DescribeStoredError(), c.text) << WideToUtf8(c.text);
    }
}

// ---- The pre-reset ERR reply ---------------------------------------------------------------------

TEST(CleanErrReply, OnlyShortRepliesBeginningWithTwoZeros) {
    // A zero, a separator and a zero must stand at the very start, so "10 0" and " 0 0" fail
    // although they contain "0 0". Five characters still pass and seven do not.
    for (const char* good : {"0 0", "0,0", "0 0 0", "0 0  "}) EXPECT_TRUE(IsCleanErrReply(good)) << good;
    for (const char* bad : {"10 0", "0 0 0 0", "0 1", "", "0 ", "00 0", " 0 0"})
        EXPECT_FALSE(IsCleanErrReply(bad)) << bad;
}

// ---- The program's generator -----------------------------------------------------------------------

TEST(Random, DrawsTheCRunTimeSequence) {
    ProbeRandom random;
    random.Seed(1);
    // These are the first numbers of the Microsoft C run-time's rand() after srand(1). The first
    // comes from 1 * 214013 + 2531011 = 2745024, whose bits from 16 upwards are 41.
    for (int expected : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(random.Next(), expected);
    random.Seed(12345);
    int first = random.Next();
    // Seeding again must reset the whole state, whatever was drawn before.
    random.Seed(12345);
    EXPECT_EQ(random.Next(), first) << "a run started with the same seed draws the same numbers";
}

}  // namespace
