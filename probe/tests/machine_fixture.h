// A tester on a simulated machine of the test's own: a state folder of its own, the machine
// booted straight into the kernel from <device> lines, and the kernel and the platform clock
// put back after each test. The tester logs into a string-held log.
#pragma once

#include "probe/log.h"
#include "probe/settings.h"
#include "probe/tester.h"

#include "machine/boot/machine_boot.h"
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"
#include "platform/win32/textconv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class TesterOnMachine : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-probe-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
    }
    void TearDown() override {
        m_tester.Close();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    static void Boot(const std::string& devices) {
        zmachine::BootMachine(zsim::parseMachine("<machine>\n  " + devices + "\n</machine>\n", "probe test machine"));
    }
    // The log's lines, without their line ends.
    std::vector<std::wstring> Logged() const {
        std::vector<std::wstring> lines;
        const std::wstring& text = m_edit.Text();
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find(L"\r\n", at);
            if (end == std::wstring::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }
    std::string Joined() const { return WideToUtf8(m_edit.Text()); }
    int16_t Open() { return m_tester.OpenDevice(&m_log, &m_errors); }

    std::filesystem::path m_dir;
    StringLogEdit m_edit;
    ProbeLog m_log{&m_edit};
    int32_t m_errors = 0;
    ProbeSettings m_settings{};
    CZelkTester m_tester{m_settings};
};
