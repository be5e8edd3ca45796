// The library's thread contract on the real stack: calls that zkapi.h lets run at once do so
// without a data race (the tsan preset checks) and leave the hand's table as one call at a time
// would.
#include "library/include/zkapi.h"
#include "library/tests/e2e_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

class ThreadContract : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>
                <device number="2" connection="usb-full" model="LUMO3" usb-subclass="1"/>)");
    }
};

// Each thread owns areas of its own on the one hand; a further thread attaches and drops the
// hand's event and another reads what the hand tells. Afterwards every area is free.
TEST_F(ThreadContract, AreasAndTheEventOfOneHandChangeFromSeveralThreads) {
    m_hand = ZkOpenZelk(1);
    ASSERT_GE(m_hand, 0);
    constexpr int kOwners = 3, kRounds = 200;
    std::atomic<int> bad{0};
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int owner = 0; owner < kOwners; ++owner)
        threads.emplace_back([&, owner] {
            std::vector<uint8_t> buffer(4096);
            const auto area = static_cast<uint16_t>(1 + owner);
            for (int round = 0; round < kRounds; ++round) {
                const ZkStatus set = round % 2 == 0 ? ZkSetTransArea(m_hand, area, buffer.data(), 4096, 0)
                                                    : ZkSetCircular(m_hand, area, 1, buffer.data(), 4096);
                if (set != ZK_OK || ZkSetTransArea(m_hand, area, buffer.data(), 4096, 0) != ZK_ERR_AREA_SET ||
                    ZkUnSetTransfer(m_hand, area) != ZK_OK)
                    ++bad;
            }
        });
    threads.emplace_back([&] {
        std::vector<uint8_t> buffer(1024);
        if (ZkSetTransArea(m_hand, 5, buffer.data(), 1024, 0) != ZK_OK) ++bad;
        for (int round = 0; round < kRounds; ++round) {
            const int32_t attach = round % 2 == 0 ? 1 : 0;
            if (ZkSetTransferEvent(m_hand, 5, attach, 1, 0, 1024) != attach) ++bad;
            if (ZkTestTransferEvent(m_hand, 5) != 0) ++bad;
        }
        if (ZkUnSetTransfer(m_hand, 5) != ZK_OK) ++bad;
        running = false;
    });
    threads.emplace_back([&] {
        while (running)
            if (ZkTypeOfZelk(m_hand) != ZK_TYPE_BRAVA3 || ZkDriverType(m_hand) != ZK_DRIVER_USB ||
                ZkGetTransferState(m_hand) != 0 || ZkTestTransferEvent(m_hand, 5) != 0)
                ++bad;
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    for (uint16_t area = 0; area < ZK_MAX_AREAS; ++area) EXPECT_EQ(ZkUnSetTransfer(m_hand, area), ZK_ERR_AREA_NOT_SET);
    EXPECT_EQ(reply("ERR;"), "0 0");
}

// A reader waits on its time-out while another thread changes it; the wait that started ends
// with ZK_ERR_TIMEOUT and the next one uses the new value.
TEST_F(ThreadContract, TimeOutChangesBesideAWaitingReader) {
    m_hand = ZkOpenZelk(1);
    ASSERT_GE(m_hand, 0);
    ZkSetTimeout(m_hand, 100);
    std::atomic<ZkStatus> result{1};
    std::thread reader([&] {
        char line[32];
        result = ZkGetString(m_hand, line, sizeof line);  // nothing was asked: it times out
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int round = 0; result.load() == 1 && std::chrono::steady_clock::now() < deadline; ++round)
        ZkSetTimeout(m_hand, round % 2 == 0 ? 100 : 150);
    reader.join();
    EXPECT_EQ(result.load(), ZK_ERR_TIMEOUT);
    EXPECT_EQ(reply("ERR;"), "0 0");
}

// Two devices opened and closed by threads of their own, while a third asks both hands and
// the closed-hand answers (the last open's driver) the whole time.
TEST_F(ThreadContract, OpensAndClosesOfTwoUnitsBesideQueries) {
    constexpr int kRounds = 10;
    std::atomic<int> bad{0};
    std::atomic<int> openers{2};
    std::vector<std::thread> threads;
    for (int16_t unit = 1; unit <= 2; ++unit)
        threads.emplace_back([&, unit] {
            for (int round = 0; round < kRounds; ++round) {
                const int16_t hand = ZkOpenZelk(unit);
                if (hand != unit - 1 || ZkCloseZelk(hand) != ZK_OK) ++bad;
            }
            --openers;
        });
    threads.emplace_back([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (openers > 0 && std::chrono::steady_clock::now() < deadline) {
            for (int16_t hand = 0; hand < 2; ++hand) {
                const ZkStatus type = ZkTypeOfZelk(hand);
                if (type != ZK_TYPE_NONE && type != (hand == 0 ? ZK_TYPE_BRAVA3 : ZK_TYPE_LUMO3)) ++bad;
                const ZkStatus driver = ZkDriverType(hand);
                if (driver != -1 && driver != ZK_DRIVER_USB) ++bad;
            }
        }
        if (openers > 0) ADD_FAILURE() << "the opens and closes did not end within 60 s";
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
