// What the end-to-end tests share: a state folder of their own, machines booted straight into
// the kernel (a machine file is read once per process), and the kernel and the platform clock
// put back after each test.
#pragma once

#include "library/include/zkapi.h"
#include "machine/boot/machine_boot.h"
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/nt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
    }
    void TearDown() override {
        shutDown();
        zclock::Clock::instance().reset();
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }
    // Boots a machine of these <device> elements.
    static void boot(const std::string& devices) {
        zmachine::BootMachine(zsim::parseMachine("<machine>\n  " + devices + "\n</machine>\n", "e2e machine"));
    }
    // Closes the device and shuts the kernel down.
    void shutDown() {
        if (m_hand >= 0) ZkCloseZelk(m_hand);
        m_hand = -1;
        nt::ShutdownKernel();
    }
    void reboot(const std::string& devices) {
        shutDown();
        boot(devices);
    }
    // Sends a command and reads its reply line ("error N" when the read fails).
    std::string reply(const char* command) {
        EXPECT_EQ(ZkSendString(m_hand, command), ZK_OK);
        char line[256] = {};
        ZkStatus status = ZkGetString(m_hand, line, sizeof line);
        return status == ZK_OK ? std::string(line) : "error " + std::to_string(status);
    }

    std::filesystem::path m_dir;
    int16_t m_hand = -1;
};

// Drives devices 1 to `devices` side by side, each by a thread of its own, through `rounds`
// rounds of a ";ERR;" reply and a block of `block` bytes each way checked byte for byte, with a
// reset every tenth round; no round starts after `deadline`. Returns the rounds, opens and
// closes that failed.
inline int DriveDevicesSideBySide(int devices, int rounds, uint32_t block,
                                  std::chrono::steady_clock::time_point deadline) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int d = 0; d < devices; ++d)
        threads.emplace_back([&, d] {
            const int16_t hand = ZkOpenZelk(static_cast<int16_t>(d + 1));
            if (hand < 0) {
                ++failures;
                return;
            }
            ZkSetTimeout(hand, 5000);
            std::vector<uint8_t> out(block), in(block);
            for (int round = 0; round < rounds && std::chrono::steady_clock::now() < deadline; ++round) {
                for (uint32_t i = 0; i < block; ++i) out[i] = static_cast<uint8_t>(i * 13 + round * 7 + d);
                std::fill(in.begin(), in.end(), 0);
                char line[32] = {};
                bool ok = ZkSendString(hand, ";ERR;") == ZK_OK && ZkGetString(hand, line, sizeof line) == ZK_OK &&
                          std::string(line) == "0 0" && ZkToZelk(hand, out.data(), block, 0x1000, 0) == ZK_OK &&
                          ZkToHost(hand, in.data(), block, 0x1000, 0) == ZK_OK && in == out;
                if (round % 10 == 9) ok = ok && ZkResetZelk(hand) == ZK_OK;
                if (!ok) ++failures;
            }
            if (ZkCloseZelk(hand) != ZK_OK) ++failures;
        });
    for (std::thread& t : threads) t.join();
    return failures.load();
}
