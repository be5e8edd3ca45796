// The shared library exports the Zk functions and nothing else.
#include "library/include/zkapi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The names of the symbols the library defines for others to use, from its dynamic symbol table.
std::vector<std::string> ExportedNames(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    std::vector<std::string> names;
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM) continue;
        const char* strings = image.data() + sections[sections[i].sh_link].sh_offset;
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.data() + sections[i].sh_offset);
        for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k) {
            const unsigned char binding = ELF64_ST_BIND(symbols[k].st_info);
            if (symbols[k].st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
                names.emplace_back(strings + symbols[k].st_name);
        }
    }
    return names;
}

class SharedLibraryTest : public testing::Test {
protected:
    void SetUp() override {
        m_library = dlopen(ZELKAPI32_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << dlerror();
    }
    // The library stays loaded: the kernel it carries keeps running until the process ends.
    void* m_library = nullptr;
};

TEST_F(SharedLibraryTest, ExportsTheZkFunctionsOnly) {
    for (const char* name : {"ZkOpenZelk", "ZkCloseZelk", "ZkGetErrorString", "ZkSendString", "ZkGetString",
                             "ZkLongsFromZelk", "ZkWorkingSet", "ZkInitLib", "ZkUnSetTransfer"})
        EXPECT_NE(dlsym(m_library, name), nullptr) << name;
    // The library's own helpers and the platform code it carries stay inside.
    const std::vector<std::string> names = ExportedNames(ZELKAPI32_PATH);
    EXPECT_GE(names.size(), 9u);
    for (const std::string& name : names) EXPECT_EQ(name.rfind("Zk", 0), 0u) << name;
}

// The boot code inside registers the USB driver: the default machine's device opens through it.
TEST_F(SharedLibraryTest, OpenFindsTheUsbDriver) {
    char folder[] = "/tmp/zelk-shared-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv("ZELK_STATE_DIR", folder, 1);
    auto open = reinterpret_cast<ZkStatus (*)(int16_t)>(dlsym(m_library, "ZkOpenZelk"));
    auto driverType = reinterpret_cast<ZkStatus (*)(int16_t)>(dlsym(m_library, "ZkDriverType"));
    auto close = reinterpret_cast<ZkStatus (*)(int16_t)>(dlsym(m_library, "ZkCloseZelk"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(driverType, nullptr);
    ASSERT_NE(close, nullptr);
    ZkStatus hand = open(1);
    ASSERT_GE(hand, 0);
    EXPECT_EQ(driverType(hand), 2);  // USB
    EXPECT_EQ(close(hand), ZK_OK);
    std::filesystem::remove_all(folder);
}

}  // namespace
