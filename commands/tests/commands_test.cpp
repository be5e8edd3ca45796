// Every generated command file has the header the library reads, and loads into every model
// with that file's extension: after CLOAD the command is known and listed with its revision.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands/catalogue.h"
#include "sim/device/device.h"

namespace {

using zsim::Device;

// A file that cannot be opened gives an empty vector, not an error, so callers check the size
// before they index into the bytes.
std::vector<uint8_t> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads the code as the library does: area 0 over the code, CLOAD, the one to-device block.
std::string load(Device& d, const std::vector<uint8_t>& code) {
    char cmd[32];
    // The size is sent in hexadecimal after the dollar sign: 300 bytes are announced as $12C.
    std::snprintf(cmd, sizeof cmd, "CLOAD,0,$%zX;", code.size());
    d.write(cmd);
    auto r = d.takeRequest();
    EXPECT_TRUE(r && r->toDevice() && r->area == 0 && r->offset == 0 && r->length == code.size());
    // A failed EXPECT_TRUE does not end the function, so without this test a missing request would
    // still lead to a block write.
    if (r) {
        EXPECT_EQ(d.blockWrite(code.data(), code.size()), code.size());
    }
    d.write(";ERR;");
    return d.readAll();
}

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test programs that run at the same time from sharing,
        // or removing, each other's folder.
        m_state = std::filesystem::temp_directory_path() / ("commands-test-" + std::to_string(::getpid()));
        ::setenv("ZELK_STATE_DIR", m_state.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ZELK_STATE_DIR");
        std::filesystem::remove_all(m_state);
    }
    std::filesystem::path m_state;
};

TEST_F(Commands, EveryFileHasTheHeaderTheLibraryReads) {
    for (const auto& code : zcommands::commands())
        for (const char* ext : zcommands::kExtensions) {
            auto file = std::filesystem::path(ZELK_COMMANDS_DIR) / (code.name + ext);
            SCOPED_TRACE(file.string());
            std::vector<uint8_t> bytes = readFile(file);
            ASSERT_GE(bytes.size(), zsim::kCommandHeaderSize);
            std::string name(bytes.begin(), bytes.begin() + zsim::kCommandNameSize);
            // Names shorter than the field are padded with spaces on the right, not with zeros.
            EXPECT_EQ(name, code.name + std::string(zsim::kCommandNameSize - code.name.size(), ' '));
            // The length is little endian and counts only the code after the header: bytes 0x2C,
            // 0x01 mean 300.
            size_t length = bytes[7] | (bytes[8] << 8);
            EXPECT_EQ(length, bytes.size() - zsim::kCommandHeaderSize);
        }
}

TEST_F(Commands, EveryFileLoadsIntoItsModelsAndIsThenPresent) {
    for (const zsim::Profile& p : zsim::allProfiles()) {
        zsim::DeviceDesc desc;
        desc.model = p.model;
        desc.subType = p.subType;
        Device d(desc);
        // The model's number is the index, 0 for ".CMD" up to 8 for ".ARS", so the order of
        // kExtensions must follow the model enumeration.
        const char* ext = zcommands::kExtensions[static_cast<int>(p.model)];
        std::string listing;
        for (const auto& code : zcommands::commands()) {
            SCOPED_TRACE(p.name + " " + code.name + ext);
            // The command must be unknown before the load; otherwise the "0 0" reply afterwards
            // would prove nothing about the loading.
            d.write(code.name + ";ERR;");
            EXPECT_EQ(d.readAll(), "255 0\r");
            auto file = readFile(std::filesystem::path(ZELK_COMMANDS_DIR) / (code.name + ext));
            ASSERT_GT(file.size(), zsim::kCommandHeaderSize);
            // The header stays behind: only the bytes after it go to the device.
            EXPECT_EQ(load(d, {file.begin() + zsim::kCommandHeaderSize, file.end()}), "0 0\r");
            d.write(code.name + ";ERR;");
            EXPECT_EQ(d.readAll(), "0 0\r");
            listing += code.name + " " + code.revision + "\r";
        }
        d.write(";CLIST;");
        // CLIST is expected to name the commands in the order they were loaded, with the monitor's
        // own entry last.
        std::string monitor =
            "RESET " + std::to_string(p.monitorMajor) + "." + std::to_string(p.monitorMinor) + "\r \r";
        EXPECT_EQ(d.readAll(), listing + monitor) << p.name;
    }
}

}  // namespace
