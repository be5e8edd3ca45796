// A host on the shared stack, the Zk library and a plug-in in one process hold one kernel and one
// clock: the machine the library's open made the kernel refuse, and the clock, are the plug-in's
// too.
#include "plugins/contract.h"

#include "library/include/zkapi.h"
#include "platform/clock/clock.h"
#include "platform/win32/textconv.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(PluginStack, TheHostTheLibraryAndAPluginShareTheKernelAndTheClock) {
    char folder[] = "/tmp/zelk-plugin-stack-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path machine = std::filesystem::path(folder) / "refused.xml";
    std::ofstream(machine)
        << "<machine>\n  <device number=\"1\" connection=\"usb-high\" model=\"Brava9\"/>\n</machine>\n";
    setenv("ZELK_MACHINE", machine.c_str(), 1);
    const ZkStatus opened = ZkOpenZelk(1);
    unsetenv("ZELK_MACHINE");
    std::filesystem::remove_all(folder);
    ASSERT_EQ(opened, ZK_ERR_NO_DRIVER) << "the library's kernel refused the machine";
    const std::string refusal = WideToUtf8(win32::MachineRefusal());
    ASSERT_EQ(refusal.rfind(machine.string() + ": line 2", 0), 0u) << "the host's kernel is the library's: " << refusal;

    win32::HMODULE plugin = win32::LoadLibraryW(std::filesystem::path(ZELK_STACK_PLUGIN).wstring().c_str());
    ASSERT_NE(plugin, nullptr) << win32::LoaderErrorText();
    auto strings = reinterpret_cast<FTGetTypeStringsProc>(win32::GetProcAddress(plugin, "FTGetTypeStrings"));
    ASSERT_NE(strings, nullptr);
    char clock[FT_STRING_SIZE] = {}, lastEvent[FT_STRING_SIZE] = {}, caption[FT_STRING_SIZE] = {};
    strings(0, clock, lastEvent, caption);
    char hostClock[FT_STRING_SIZE] = {};
    std::snprintf(hostClock, sizeof hostClock, "%p", static_cast<void*>(&zclock::Clock::instance()));
    EXPECT_STREQ(clock, hostClock) << "one clock";
    EXPECT_EQ(lastEvent, refusal) << "one kernel";
    EXPECT_TRUE(win32::FreeLibrary(plugin));
}

}  // namespace
