// The host's side of the contract against the test plug-in: load by absolute path, the three
// exports and nothing more, the calls, and unloading that leaves nothing behind.
#include "plugins/contract.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <dlfcn.h>

using namespace win32;

namespace {

const std::filesystem::path kPlugin = ZELK_TEST_PLUGIN;

TEST(PluginContract, TheTestPluginSitsInTheTestsFolder) {
    EXPECT_EQ(kPlugin.parent_path(), ExecutableFolder());
    EXPECT_EQ(kPlugin.extension(), ".zkt");
}

TEST(PluginContract, OnlyTheContractIsExported) {
    HMODULE plugin = LoadLibraryW(kPlugin.wstring().c_str());
    ASSERT_NE(plugin, nullptr) << LoaderErrorText();
    for (const char* name : {"FTGetFilesCount", "FTGetTypeStrings", "FTDoTest"})
        EXPECT_NE(GetProcAddress(plugin, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(plugin, "_Z16TestPluginHelperv"), nullptr) << "the plug-in's own code is hidden";
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(plugin));
}

// The host's round, many times over: load, read the texts or run the test, unload. The
// sanitizer run reports anything a round leaks.
TEST(PluginContract, LoadCallAndUnloadManyTimes) {
    int window = 0;  // stands for the host's main window: the plug-in only passes it on
    auto* parent = reinterpret_cast<QWidget*>(&window);
    char expectedParent[32];
    std::snprintf(expectedParent, sizeof expectedParent, "%p", static_cast<void*>(parent));
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        HMODULE plugin = LoadLibraryW(kPlugin.wstring().c_str());
        ASSERT_NE(plugin, nullptr) << LoaderErrorText();
        auto getTypeStrings = reinterpret_cast<FTGetTypeStringsProc>(GetProcAddress(plugin, "FTGetTypeStrings"));
        auto doTest = reinterpret_cast<FTDoTestProc>(GetProcAddress(plugin, "FTDoTest"));
        auto getFilesCount = reinterpret_cast<FTGetFilesCountProc>(GetProcAddress(plugin, "FTGetFilesCount"));
        ASSERT_TRUE(getTypeStrings && doTest && getFilesCount);
        if (round % 2 == 0) {
            char name[FT_STRING_SIZE] = "", fileName[FT_STRING_SIZE] = "", caption[FT_STRING_SIZE] = "";
            getTypeStrings(0, name, fileName, caption);
            EXPECT_STREQ(name, "Contract Test");
            EXPECT_STREQ(fileName, "TestPlugin");
            EXPECT_STREQ(caption, "Contract && Test");
            EXPECT_EQ(getFilesCount(), 1);
        } else {
            unsetenv("ZELK_TEST_PLUGIN_PARENT");
            doTest(0, parent);
            const char* seen = std::getenv("ZELK_TEST_PLUGIN_PARENT");
            ASSERT_NE(seen, nullptr);
            EXPECT_STREQ(seen, expectedParent);
        }
        ASSERT_TRUE(FreeLibrary(plugin));
        EXPECT_EQ(dlopen(kPlugin.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded after the unload";
    }
}

// A pinned library stays mapped after its last free, and only a loaded one can be pinned.
TEST(PluginContract, APinnedPluginOutlivesItsLastFree) {
    char made[] = "/tmp/zelk-pinned-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::filesystem::path copy = std::filesystem::path(made) / "Pinned.zkt";
    std::filesystem::copy_file(kPlugin, copy);
    HMODULE pinned = nullptr;
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, copy.wstring().c_str(), &pinned));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    HMODULE plugin = LoadLibraryW(copy.wstring().c_str());
    ASSERT_NE(plugin, nullptr) << LoaderErrorText();
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, copy.wstring().c_str(), &pinned));
    EXPECT_EQ(pinned, plugin);
    EXPECT_TRUE(FreeLibrary(pinned));
    EXPECT_TRUE(FreeLibrary(plugin));
    EXPECT_NE(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped";
    EXPECT_FALSE(GetModuleHandleExW(0, copy.wstring().c_str(), &pinned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    std::filesystem::remove_all(made);
}

}  // namespace
