// A case's own machine for the end-to-end tests: a folder named after the case with the machine
// description and the device state in it, and the environment that points the stack at them.
// The machine is read once per process, so each case runs in a process of its own.
#pragma once

#include "machine/machine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class MachineCase {
public:
    // The machine of these devices; command files are searched in `commands`, a folder of the
    // case's own (made here) when the path is relative.
    void Boot(const char* prefix, const std::string& devices, const std::filesystem::path& commands) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        m_dir = std::filesystem::temp_directory_path() /
                (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "state");
        const std::filesystem::path folder = commands.is_relative() ? m_dir / commands : commands;
        std::filesystem::create_directories(folder);
        const std::filesystem::path machine = m_dir / "machine.xml";
        std::ofstream(machine) << "<?xml version=\"1.0\"?>\n<machine>\n" << devices << "\n</machine>\n";
        ::setenv("ZELK_MACHINE", machine.c_str(), 1);
        ::setenv("ZELK_STATE_DIR", (m_dir / "state").c_str(), 1);
        ::setenv("ZelkDIR", folder.c_str(), 1);
        ASSERT_EQ(zsim::currentMachine().source, machine.string()) << "run each case in a process of its own";
    }
    void End() {
        ::unsetenv("ZELK_MACHINE");
        ::unsetenv("ZELK_STATE_DIR");
        ::unsetenv("ZelkDIR");
        std::filesystem::remove_all(m_dir);
    }
    const std::filesystem::path& Dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};
