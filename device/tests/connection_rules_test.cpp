// What the connection decides without a device: the ERR reply judgement, the standard models'
// analogue-board rows, the model tests and the DAC register arithmetic.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "device/tests/connection_fixture.h"

namespace {

// Checks the connection's decisions against tables of literal cases, with no device opened. The
// reply and board rules are free functions fed plain values. The model and DAC rules run on a
// TestConnection whose constructor plants the type word an open would otherwise have to learn.
// Only the DAC test touches state outside its own objects: it replaces the global g_regD0LOW and
// puts it back.
TEST(ErrReply, JudgesTheValueCount) {
    const struct {
        // The count is judged before the values, so three zeros still fail. Only exactly two
        // values, both 0, succeed; a negative count is a read status and is reported as it stands.
        int count;
        int32_t values[4];
        const wchar_t* problem;  // nullptr: success
    } cases[] = {
        {2, {0, 0}, nullptr},
        {2, {0, 5}, L"Sent: ;ERR;. ERR: 0,5"},
        {2, {255, 0}, L"Sent: ;ERR;. ERR: 255,0"},
        {3, {0, 0, 0}, L"Sent: ;ERR;. Got 3 values."},
        {1, {0}, L"Sent: ;ERR;. Got 1 values."},
        {0, {}, L"Sent: ;ERR;. Got 0 values."},
        {-590, {}, L"Sent: ;ERR;. Got -590 values."},  // the read timed out
    };
    for (const auto& c : cases) {
        auto problem = ErrReplyProblem(L"Sent: ;ERR;", c.count, c.values);
        if (!c.problem) {
            EXPECT_FALSE(problem) << c.count;
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the result and must
            // not run on an empty one.
            ASSERT_TRUE(problem) << c.count;
            EXPECT_EQ(*problem, c.problem);
        }
    }
}

TEST(StandardBoards, RowCodeAndClassOfEachIdanaByte) {
    const struct {
        // From 255 down to 250 the row is 255 minus the byte, so 252 gives 3. Byte 235 still gives
        // row 5, then 234 and 233 give 6 and 7.
        uint32_t idana;
        StdBoard board;
    } cases[] = {
        {255, {0, 0, 0, true}},
        {254, {1, 0, 0, true}},
        {253, {2, 0, 1, true}},
        {252, {3, 0, 1, true}},
        {251, {4, 0, 1, true}},
        {250, {5, 2, 1, true}},
        {235, {5, 2, 1, true}},
        {234, {6, 3, 2, true}},
        {233, {7, 4, 2, true}},
        // No board of the table: the default row stands in, and the caller says so.
        {232, {4, 0, 1, false}},
        {100, {4, 0, 1, false}},
        {0, {4, 0, 1, false}},
    };
    for (const auto& c : cases) {
        const StdBoard b = StdBoardFromIdana(c.idana);
        EXPECT_EQ(b.row, c.board.row) << c.idana;
        EXPECT_EQ(b.adcCode, c.board.adcCode) << c.idana;
        EXPECT_EQ(b.dacClass, c.board.dacClass) << c.idana;
        // Byte 251 and an unlisted byte yield the same row, code and class; this flag alone tells
        // them apart.
        EXPECT_EQ(b.known, c.board.known) << c.idana;
    }
}

TEST(ModelTests, TruthTableOfEveryTypeWord) {
    using Test = bool (CConfigZelk::*)() const;
    const std::pair<const char*, Test> tests[] = {
        {"Lumo1", &CConfigZelk::IsLumo1},
        {"Lumo2", &CConfigZelk::IsLumo2},
        {"Lumo3", &CConfigZelk::IsLumo3},
        {"Lumo4", &CConfigZelk::IsLumo4},
        {"Brava1", &CConfigZelk::IsBrava1},
        {"Brava2", &CConfigZelk::IsBrava2},
        {"Brava3", &CConfigZelk::IsBrava3},
        {"Brava3A", &CConfigZelk::IsBrava3A},
        {"Lumo", &CConfigZelk::IsLumo},
        {"Brava", &CConfigZelk::IsBrava},
        {"2+", &CConfigZelk::ModelAtLeast2},
        {"3+", &CConfigZelk::ModelAtLeast3},
        {"4+", &CConfigZelk::ModelAtLeast4},
        {"5+", &CConfigZelk::ModelAtLeast5},
        {"Lumo3or4", &CConfigZelk::IsLumo3or4},
        {"6to8", &CConfigZelk::IsModel6to8},
        {"TopBoxes", &CConfigZelk::SupportsTopBoxes},
    };
    const struct {
        // Type -1 passes the at-least tests because 255 exceeds their limits, but fails the exact
        // and 6-to-8 ones. Type 3 lacks TopBoxes here because its answer also depends on the
        // monitor minor, left at its default.
        int32_t type;
        // A test not named here is expected to be false, so each row checks the whole list. Names
        // must match the labels in tests exactly.
        std::set<std::string> trueTests;
    } cases[] = {
        {0, {}},
        {1, {}},
        {2, {"Lumo1", "Lumo", "2+"}},
        {3, {"Brava1", "Brava", "2+", "3+"}},
        {4, {"Lumo2", "Lumo", "2+", "3+", "4+", "TopBoxes"}},
        {5, {"Brava2", "Brava", "2+", "3+", "4+", "5+", "TopBoxes"}},
        {6, {"Lumo3", "Lumo", "2+", "3+", "4+", "5+", "Lumo3or4", "6to8", "TopBoxes"}},
        {7, {"Brava3", "Brava", "2+", "3+", "4+", "5+", "6to8", "TopBoxes"}},
        {TYPEWORD_BRAVA3A, {"Brava3", "Brava3A", "Brava", "2+", "3+", "4+", "5+", "6to8", "TopBoxes"}},
        {8, {"Lumo4", "Lumo", "2+", "3+", "4+", "5+", "Lumo3or4", "6to8", "TopBoxes"}},
        // No device: the model byte is 255.
        {-1, {"2+", "3+", "4+", "5+", "TopBoxes"}},
    };
    RecordingNotifier notifier;
    for (const auto& c : cases) {
        TestConnection conn(notifier, c.type);
        for (const auto& [name, test] : tests)
            EXPECT_EQ((conn.*test)(), c.trueTests.count(name) == 1) << "type word " << c.type << ": " << name;
    }
}

// The model code is 7 but the whole type word is not, so code that must include this model
// compares GetModelCode() with 7, as RunExtConvert does.
TEST(ModelTests, IdentityOfTheBrava3A) {
    RecordingNotifier notifier;
    TestConnection conn(notifier, TYPEWORD_BRAVA3A);
    EXPECT_EQ(conn.GetModelCode(), 7u);
    EXPECT_EQ(conn.GetSubType(), 1);
    EXPECT_NE(conn.GetType(), 7);
}

TEST(ModelTests, BravaZelkTakesTopBoxesFromMonitorMinor15) {
    RecordingNotifier notifier;
    TestConnection conn(notifier, 3);
    conn.m_nMonitorMinor = 14;
    EXPECT_FALSE(conn.SupportsTopBoxes());
    conn.m_nMonitorMinor = 15;
    EXPECT_TRUE(conn.SupportsTopBoxes());
}

TEST(DacRegisters, StepByModel) {
    RecordingNotifier notifier;
    // The step is 2 bytes for models 0 and 1, 8 for type 5 and 4 otherwise: type 5, DAC 3 gives
    // 0x81000100 + 8 * 3 = 0x81000118. A zero base stays 0 whatever the DAC number.
    const struct {
        int32_t type;
        uint32_t d0low;
        int dac;
        uint32_t address;
    } cases[] = {
        {0, 0xEE30, 1, 0xEE32},
        {1, 0xFE700130, 3, 0xFE700136},
        {5, 0x81000100, 3, 0x81000118},
        {4, 0x31000100, 2, 0x31000108},
        {TYPEWORD_BRAVA3A, 0xE0000100, 15, 0xE000013C},
        {-1, 0, 1, 0},  // no DAC registers at all
    };
    const uint32_t saved = g_regD0LOW;
    for (const auto& c : cases) {
        g_regD0LOW = c.d0low;
        TestConnection conn(notifier, c.type);
        // EXPECT lets the loop carry on after a mismatch, so the restore below is still reached.
        EXPECT_EQ(conn.DacRegister(c.dac), c.address) << c.type;
    }
    g_regD0LOW = saved;
}

TEST(Connection, StartsClosedWithItsDefaults) {
    RecordingNotifier notifier;
    CConfigZelk conn(notifier);
    EXPECT_FALSE(conn.IsOpen());
    EXPECT_EQ(conn.GetHand(), -1);
    EXPECT_EQ(conn.GetType(), -1);
    EXPECT_EQ(conn.GetMaxAdcChan(), 15);
    EXPECT_EQ(conn.GetMaxDacChan(), 0);
    EXPECT_EQ(conn.GetAnalogBoard(), 4);
    EXPECT_EQ(conn.GetAdcType(), 4);
    EXPECT_FALSE(conn.HasGainMode());
    for (int b = 0; b < kMaxBoxes; ++b) EXPECT_EQ(conn.GetTopBox(b).nType, -1);
    // The outer parentheses keep the macro from splitting the initializer at its commas.
    EXPECT_EQ(conn.GetDacTrim(7).w, (std::array<uint16_t, 4>{0x8000, 0x8000, 0x8000, 0x8000}));
    // Closing a connection that never opened calls nothing; error texts without a code stay bare.
    conn.Close();
    EXPECT_EQ(conn.ErrorText(L"Failure sending text to Zelk.", 0), L"Failure sending text to Zelk.");
    // Checked last so that it also covers the Close and ErrorText calls above.
    EXPECT_TRUE(notifier.boxes.empty());
}

}  // namespace
