// The shared library exports the Zk functions and nothing else.
#include "library/include/zkapi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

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

TEST_F(SharedLibraryTest, OpenWithoutADriverFindsNone) {
    auto open = reinterpret_cast<ZkStatus (*)(int16_t)>(dlsym(m_library, "ZkOpenZelk"));
    auto text = reinterpret_cast<void (*)(ZkStatus, wchar_t*, uint16_t)>(dlsym(m_library, "ZkGetErrorString"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(open(0), ZK_ERR_NO_DRIVER);
    wchar_t buffer[9];
    text(ZK_ERR_NO_DRIVER, buffer, 9);
    EXPECT_STREQ(buffer, L"The Zelk");
}

}  // namespace
