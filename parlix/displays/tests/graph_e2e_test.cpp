// The graph drawing end to end: memory written with ZkToZelk through the library, zelkusb, the
// simulated USB host and the simulated device, read back and drawn by the drawing engine onto a
// recording canvas, on a machine description of this test's own.
#include "library/tests/e2e_fixture.h"

#include "library/include/zkapi.h"
#include "parlix/displays/displaylink.h"
#include "parlix/displays/graphdraw.h"
#include "parlix/displays/tests/recorded_trace.h"
#include "platform/clock/clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using testing::ElementsAre;

constexpr int32_t kMemory = 32 * 1024 * 1024;  // a BravaZelk-3's user memory

class GraphEndToEnd : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
        m_hand = ZkOpenZelk(1);
        ASSERT_GE(m_hand, 0);
    }
    template <class T>
    void Write(uint32_t address, const std::vector<T>& values) {
        std::vector<T> copy = values;
        ASSERT_EQ(ZkToZelk(m_hand, copy.data(), static_cast<uint32_t>(copy.size() * sizeof(T)), address, 0), ZK_OK);
    }
    // Waits until the device's reply characters have arrived.
    void AwaitCharacters() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ZkCharCount(m_hand) <= 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the device never answered";
            std::this_thread::yield();
        }
    }

    // Points two pixels apart, one pixel a unit of value: each recorded point is a written value.
    template <class T>
    void DrawnAsWritten(int32_t type, int64_t base) {
        constexpr int kCount = 300;
        constexpr uint32_t kAddress = 0x10001;  // odd: the window need not be aligned
        std::vector<T> values;
        for (int i = 0; i < kCount; ++i)
            values.push_back(static_cast<T>(base + std::lround(90 * std::sin(i / 7.0)) + (i % 5)));
        Write(kAddress, values);

        gi.eDispType = type;
        gi.lStAddr = kAddress;
        gi.lFnAddr = kAddress + kCount * sizeof(T);
        gi.dYBot = static_cast<double>(base - 100);
        gi.dYTop = static_cast<double>(base + 100);
        drawer.rTrace = {0, 0, 2 * (kCount - 1), 200};
        ASSERT_TRUE(drawer.DrawData(dc, gi));

        const std::vector<Points> lines = PolylinesOf(dc);
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(lines[0].size(), values.size());
        for (int i = 0; i < kCount; ++i) {
            EXPECT_EQ(lines[0][i].x, 2 * i);
            EXPECT_EQ(base + 100 - lines[0][i].y, values[i]) << "element " << i;
        }
    }

    CZkDisplayLink link{[this] { return m_hand; }};
    CGraphDrawer drawer{link};
    ui::RecordingCanvas dc;
    TGraphInfo gi;
};

TEST_F(GraphEndToEnd, BytesAreDrawnAsWritten) { DrawnAsWritten<int8_t>(DISPTYPE_BYTE, 0); }
TEST_F(GraphEndToEnd, WordsAreDrawnAsWritten) { DrawnAsWritten<int16_t>(DISPTYPE_WORD, -20000); }
TEST_F(GraphEndToEnd, LongsAreDrawnAsWritten) { DrawnAsWritten<int32_t>(DISPTYPE_LONG, 1000000000); }

// 120,000 words in three reads: a step from 1000 to -1000 drawn where it lies, every other column
// one pixel at its value, across the chunk boundaries.
TEST_F(GraphEndToEnd, AStepOverThreeChunksIsDrawnWhereItLies) {
    std::vector<int16_t> values(120000, 1000);
    std::fill(values.begin() + 60000, values.end(), int16_t{-1000});
    Write(0, values);
    gi.lStAddr = 0;
    gi.lFnAddr = 240000;
    gi.dYBot = -2000;
    gi.dYTop = 2000;
    drawer.rTrace = {0, 0, 500, 4000};
    ASSERT_TRUE(drawer.DrawData(dc, gi));

    // Value v at pixel 2000 - v; the step lies at element 60,000, pixel 250.
    for (const Column& c : ColumnsOf(dc)) {
        SCOPED_TRACE(c.x);
        if (c.x < 250)
            EXPECT_EQ(c, (Column{c.x, 1000, 1001}));
        else if (c.x > 250)
            EXPECT_EQ(c, (Column{c.x, 3000, 3001}));
        else
            EXPECT_EQ(c, (Column{250, 1000, 3000}));
    }
    EXPECT_EQ(ColumnsOf(dc).size(), 209u + 210u + 84u);
}

TEST_F(GraphEndToEnd, AWindowPastTheEndShowsTheDevicesRefusal) {
    zclock::Clock::instance().setScale(50);  // the library's 1000 ms transfer time-out
    Write(kMemory - 100000, std::vector<int16_t>(50000, 10));
    gi.lStAddr = kMemory - 100000;
    gi.lFnAddr = kMemory + 100000;  // not clamped, as a setup file may leave it
    gi.dYBot = 0;
    gi.dYTop = 100;
    drawer.rTrace = {0, 0, 100, 100};
    EXPECT_FALSE(drawer.DrawData(dc, gi));
    EXPECT_EQ(ColumnsOf(dc).size(), 51u);
    EXPECT_EQ(ColumnsOf(dc).front(), (Column{0, 90, 91}));
    EXPECT_TRUE(dc.Calls().end() !=
                std::find(dc.Calls().begin(), dc.Calls().end(), "TextOut(0,0,Could not transfer data! Error -560)"));

    // Clamped with the device's own size, the window ends on its last element and draws whole.
    CDisplayLink* previous = SetDisplayLink(&link);
    EXPECT_TRUE(gi.ClampRange(true));
    SetDisplayLink(previous);
    EXPECT_EQ(gi.lMaxAddr, kMemory);
    EXPECT_EQ(gi.lFnAddr, kMemory);
    EXPECT_EQ(gi.lStAddr, kMemory - 200002);
    dc.Clear();
    EXPECT_TRUE(drawer.DrawData(dc, gi));
    EXPECT_EQ(ColumnsOf(dc).size(), 51u + 52u);
}

// Nothing is read from the device, and its size is not asked, while the terminal's reply is
// still to be read: the reply stays the terminal's.
TEST_F(GraphEndToEnd, ATerminalReplyIsLeftToTheTerminal) {
    ASSERT_EQ(link.UserMemorySize(true), kMemory);
    Write(0, std::vector<int16_t>(1000, 50));
    gi.lFnAddr = 2000;
    gi.dYBot = 0;
    gi.dYTop = 100;
    drawer.rTrace = {0, 0, 100, 100};

    ASSERT_EQ(ZkSendString(m_hand, "INFO,S,21;"), ZK_OK);
    AwaitCharacters();
    EXPECT_TRUE(drawer.DrawData(dc, gi));
    EXPECT_TRUE(dc.Calls().empty());
    EXPECT_EQ(link.UserMemorySize(true), kMemory);
    char line[64] = {};
    ASSERT_EQ(ZkGetString(m_hand, line, sizeof line), ZK_OK);
    EXPECT_STREQ(line, "16") << "the terminal reads its own reply";

    EXPECT_TRUE(drawer.DrawData(dc, gi));
    EXPECT_EQ(ColumnsOf(dc).size(), 101u);
}

}  // namespace
