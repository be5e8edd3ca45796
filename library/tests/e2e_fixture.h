// What the end-to-end tests share: a state folder of their own, machines booted straight into
// the kernel (a machine file is read once per process), and the kernel and the platform clock
// put back after each test.
#pragma once

#include "library/include/zkapi.h"
#include "platform/nt/nt.h"
#include "platform/sim/clock/clock.h"
#include "platform/sim/machine/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
        zsim::Clock::instance().reset();
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }
    // Boots a machine of these <device> elements.
    static void boot(const std::string& devices) {
        nt::BootKernel(zsim::parseMachine("<machine>\n  " + devices + "\n</machine>\n", "e2e machine"));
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
