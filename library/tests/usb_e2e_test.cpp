// The whole road over USB: the library, the I/O manager, zelkusb, the simulated host and the
// simulated device, on machine descriptions of the tests' own.
#include "library/include/zkapi.h"
#include "library/tests/e2e_fixture.h"
#include "machine/boot/usb_bus.h"
#include "platform/clock/clock.h"
#include "platform/nt/nt.h"
#include "platform/nt/usb.h"
#include "sim/usb/function.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

class UsbEndToEnd : public EndToEndTest {
protected:
    void SetUp() override {
        // A child started by OpenFromAnotherProcessIsRefused shares its parent's folders.
        if (std::getenv("ZELK_E2E_CHILD") != nullptr) return;
        EndToEndTest::SetUp();
        boot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>)");
    }
};

TEST_F(UsbEndToEnd, EveryUsbModelTellsWhoItIs) {
    struct Case {
        const char* device;
        int16_t type;
        const wchar_t* name;
        bool highSpeed;
    };
    const Case cases[] = {
        {R"(connection="usb-high" model="BRAVA3")", ZK_TYPE_BRAVA3, L"BravaZelk-3", true},
        {R"(connection="usb-full" model="BRAVA3A" usb-subclass="1")", ZK_TYPE_BRAVA3, L"BravaZelk-3A", false},
        {R"(connection="usb-full" model="LUMO1")", ZK_TYPE_LUMO1, L"lumoZelk", false},
        {R"(connection="usb-high" model="BRAVA1" usb-subclass="1")", ZK_TYPE_BRAVA1, L"BravaZelk", true},
        {R"(connection="usb-full" model="LUMO2" usb-subclass="2")", ZK_TYPE_LUMO2, L"LumoZelk mk II", false},
        {R"(connection="usb-high" model="BRAVA2")", ZK_TYPE_BRAVA2, L"BravaZelk mk II", true},
        {R"(connection="usb-high" model="LUMO3" usb-subclass="1")", ZK_TYPE_LUMO3, L"LumoZelk-3", true},
        {R"(connection="usb-full" model="LUMO4")", ZK_TYPE_LUMO4, L"LumoZelk-4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        reboot(std::string(R"(<device number="1" )") + c.device + "/>");
        m_hand = ZkOpenZelk(1);
        ASSERT_GE(m_hand, 0);
        EXPECT_EQ(ZkTypeOfZelk(m_hand), c.type);
        wchar_t name[64];
        EXPECT_EQ(ZkNameOfZelk(m_hand, name, 64), ZK_OK);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(ZkDriverType(m_hand), 2);
        EXPECT_EQ((ZkTransferFlags(m_hand) & ZK_TF_USB2) != 0, c.highSpeed);
        EXPECT_EQ(reply("ERR;"), "0 0");
    }
}

TEST_F(UsbEndToEnd, LongBurstOfRepliesArrivesWhole) {
    m_hand = ZkOpenZelk(1);
    ASSERT_GE(m_hand, 0);
    // 252 characters out, 252 back: more than half the input ring, so the reads pause and
    // resume, and no character is lost or overwritten.
    std::string commands;
    for (int i = 0; i < 63; ++i) commands += "ERR;";
    ASSERT_EQ(ZkSendString(m_hand, commands.c_str()), ZK_OK);
    for (int i = 0; i < 63; ++i) {
        char line[16] = {};
        ASSERT_EQ(ZkGetString(m_hand, line, sizeof line), ZK_OK) << i;
        ASSERT_STREQ(line, "0 0") << i;
    }
    EXPECT_EQ(ZkCharCount(m_hand), 0);
}

TEST_F(UsbEndToEnd, BlocksMoveBothWaysInPiecesOfTheDataPipes) {
    for (const char* device : {R"(<device number="1" connection="usb-high" model="BRAVA3"/>)",
                               R"(<device number="1" connection="usb-full" model="LUMO3" usb-subclass="1"/>)"}) {
        SCOPED_TRACE(device);
        reboot(device);
        m_hand = ZkOpenZelk(1);
        ASSERT_GE(m_hand, 0);
        // 40000 bytes: three pieces of at most 16384 each way.
        std::vector<uint8_t> out(40000), in(40000, 0);
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
        ASSERT_EQ(ZkToZelk(m_hand, out.data(), 40000, 0x1000, 0), ZK_OK);
        ASSERT_EQ(ZkToHost(m_hand, in.data(), 40000, 0x1000, 0), ZK_OK);
        EXPECT_EQ(in, out);
        EXPECT_EQ(reply("ERR;"), "0 0");
    }
}

TEST_F(UsbEndToEnd, SecondOpenInThisProcessIsRefused) {
    m_hand = ZkOpenZelk(1);
    ASSERT_GE(m_hand, 0);
    EXPECT_EQ(ZkOpenZelk(1), ZK_ERR_IN_USE);
    EXPECT_EQ(reply("ERR;"), "0 0");
}

TEST_F(UsbEndToEnd, DISABLED_ChildOpens) { EXPECT_EQ(ZkOpenZelk(1), ZK_ERR_IN_USE); }

TEST_F(UsbEndToEnd, OpenFromAnotherProcessIsRefused) {
    m_hand = ZkOpenZelk(1);
    ASSERT_GE(m_hand, 0);
    setenv("ZELK_E2E_CHILD", "1", 1);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=UsbEndToEnd.DISABLED_ChildOpens";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
    unsetenv("ZELK_E2E_CHILD");
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(UsbEndToEnd, UnpluggingDuringAReadEndsItWithAnError) {
    m_hand = ZkOpenZelk(1);
    ASSERT_GE(m_hand, 0);
    // Only the unplug ends the read (its time-out is far away); an unplug that comes before the
    // reader's first request ends it the same way.
    ZkSetTimeout(m_hand, 60000);
    std::atomic<bool> reading{false};
    std::atomic<ZkStatus> result{1};
    std::thread reader([&] {
        char line[64];
        reading = true;
        result = ZkGetString(m_hand, line, sizeof line);  // nothing was asked: it waits
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!reading && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(reading) << "the reader did not start within 30 s";
    zmachine::UsbFunctionOf(1)->unplug();
    reader.join();
    EXPECT_LT(result.load(), 0);
    EXPECT_NE(result.load(), ZK_ERR_TIMEOUT);
}

TEST_F(UsbEndToEnd, VendorRequestThatNeverCompletesFailsTheOpen) {
    m_hand = ZkOpenZelk(1);
    ASSERT_GE(m_hand, 0);
    ZkCloseZelk(m_hand);
    m_hand = -1;
    zmachine::UsbFunctionOf(1)->faultVendorRequests(zsim::usb::UsbFunction::RequestFault::Hang, 0x00);
    zclock::Clock::instance().setScale(100);  // every 2 s wait passes in 20 ms
    EXPECT_EQ(ZkOpenZelk(1), ZK_ERR_NOT_READY);
    zmachine::UsbFunctionOf(1)->releaseVendorRequests();
}

// The USB faults a machine description names, as the library sees them: a status request that
// hangs or stalls fails the open; a wedged pipe fails it, or the first reply that needs it.
TEST_F(UsbEndToEnd, UsbFaultsOfTheDescriptionReachTheDriver) {
    struct Case {
        const char* fault;
        ZkStatus open;
        ZkStatus reply;  // of ERR on an open device
    };
    const Case cases[] = {
        {R"(<fault name="usb-request-hang" request="0"/>)", ZK_ERR_NOT_READY, 0},
        {R"(<fault name="usb-request-stall" request="0"/>)", ZK_ERR_NOT_READY, 0},
        {R"(<fault name="usb-endpoint-stall" endpoint="0x81" wedged="yes"/>)", ZK_ERR_DRIVER_IO, 0},
        {R"(<fault name="usb-endpoint-stall" endpoint="0x01" wedged="yes"/>)", ZK_OK, ZK_ERR_IN_EMPTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        reboot(std::string(R"(<device number="1" connection="usb-high" model="BRAVA3">)") + c.fault + "</device>");
        zclock::Clock::instance().setScale(100);  // every 2 s wait passes in 20 ms
        m_hand = ZkOpenZelk(1);
        if (c.open != ZK_OK) {
            EXPECT_EQ(m_hand, c.open);
            m_hand = -1;
            continue;
        }
        ASSERT_GE(m_hand, 0);
        ZkSetTimeout(m_hand, 1000);
        EXPECT_EQ(reply("ERR;"), "error " + std::to_string(c.reply));
    }
}

// Its status request is refused, so no reset waits for it to become ready: the open ends after
// the one reply it waits for and reports the device as not ready.
TEST_F(UsbEndToEnd, DeviceThatIsNotReadyFailsTheOpen) {
    reboot(R"(<device number="1" connection="usb-high" model="BRAVA3"><fault name="not-ready"/></device>)");
    zclock::Clock::instance().setScale(10);  // the 3 s reply time-out passes in 0.3 s
    EXPECT_EQ(ZkOpenZelk(1), ZK_ERR_NOT_READY);
    zmachine::UsbFunctionOf(1)->device().clearFault("not-ready");
    zclock::Clock::instance().setScale(1);
    m_hand = ZkOpenZelk(1);
    EXPECT_GE(m_hand, 0);
}

TEST_F(UsbEndToEnd, RemovalWhileOpenLeavesNothingBehind) {
    m_hand = ZkOpenZelk(1);
    ASSERT_GE(m_hand, 0);
    EXPECT_EQ(reply("ERR;"), "0 0");
    ZkSetTimeout(m_hand, 100);
    zmachine::UsbFunctionOf(1)->unplug();
    EXPECT_EQ(nt::PnpSurpriseRemoveDevice(1), nt::STATUS_SUCCESS);
    EXPECT_LT(ZkSendString(m_hand, "ERR;"), 0);
    EXPECT_EQ(ZkCloseZelk(m_hand), ZK_OK);
    m_hand = -1;
    EXPECT_EQ(nt::UsbRequestsQueued(1), 0u);
    EXPECT_EQ(nt::PoolLedgerText(), "empty");
    EXPECT_EQ(nt::IrpsOutstanding(), 0u);
}

// The close waits for a call still running on the hand and releases the device before it
// returns: an open at once succeeds, however the call and the close meet.
TEST_F(UsbEndToEnd, OpenRightAfterACloseThatRacedACallSucceeds) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        m_hand = ZkOpenZelk(1);
        ASSERT_GE(m_hand, 0);
        std::atomic<bool> calling{false};
        // A full reset: the device's port stays busy for a while after it.
        std::thread caller([&, hand = m_hand] {
            ZkForceReset(hand);
            calling = true;
            ZkResetZelk(hand);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!calling && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_TRUE(calling) << "the caller did not reach its reset within 30 s";
        ASSERT_EQ(ZkCloseZelk(m_hand), ZK_OK);
        const int16_t again = ZkOpenZelk(1);
        caller.join();
        ASSERT_EQ(again, m_hand);
        ASSERT_EQ(ZkCloseZelk(again), ZK_OK);
    }
    m_hand = -1;
}

// Devices side by side, each driven by a thread of its own through replies, blocks both ways
// (checked byte for byte) and resets, on both pipe layouts. Bounded: a fixed number of rounds,
// every wait with its time-out, and a deadline for the whole run.
TEST_F(UsbEndToEnd, DevicesDrivenSideBySideKeepTheirDataApart) {
    constexpr int kDevices = 4, kRounds = 500;
    constexpr uint32_t kBlock = 40000;  // three pieces, the last one short
    reboot(R"(<device number="1" connection="usb-high" model="BRAVA3"/>
              <device number="2" connection="usb-high" model="LUMO3" usb-subclass="1"/>
              <device number="3" connection="usb-full" model="BRAVA3"/>
              <device number="4" connection="usb-high" model="BRAVA2"/>)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    EXPECT_EQ(DriveDevicesSideBySide(kDevices, kRounds, kBlock, deadline), 0);
    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the rounds did not end in time";
}

TEST_F(UsbEndToEnd, ThreadsSendReadAndAskWhileRepliesStream) {
    m_hand = ZkOpenZelk(1);
    ASSERT_GE(m_hand, 0);
    ZkSetTimeout(m_hand, 5000);
    // Several senders on one hand, with strings long enough to fill the output ring: each must
    // find the room it waited for.
    constexpr int kSenders = 3, kRounds = 40, kPerString = 25;
    std::string commands;
    for (int i = 0; i < kPerString; ++i) commands += "ERR;";
    std::atomic<int> bad{0};
    std::atomic<bool> reading{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSenders; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
                if (ZkSendString(m_hand, commands.c_str()) != ZK_OK) ++bad;
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kSenders * kRounds * kPerString; ++i) {
            char line[16] = {};
            if (ZkGetString(m_hand, line, sizeof line) != ZK_OK || std::string(line) != "0 0") {
                ++bad;
                break;
            }
        }
        reading = false;
    });
    // Status queries beside them.
    threads.emplace_back([&] {
        while (reading) {
            if (ZkCharCount(m_hand) < 0 || ZkOutBufSpace(m_hand) < 0) ++bad;
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(ZkCharCount(m_hand), 0);
}

}  // namespace
