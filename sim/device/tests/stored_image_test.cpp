// What the device keeps in its state folder: each device's own folder, and stored images that
// are not what they must be kept aside, reported and replaced by new ones, never overwritten.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Tests plant files where a device will look, through folderOf and put, then build the Device and
// read the folder back with contents.
class StoredImages : public StateDirTest {
protected:
    fs::path folderOf(const DeviceDesc& device) { return m_dir / StateFolder(device).name(); }

    // The parent folder is made first because an ofstream does not create folders. The stream is a
    // temporary that closes at the end of the statement, so the bytes are in the file before a
    // Device is built.
    static void put(const fs::path& file, const Bytes& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened reads as empty, so a missing file shows up as a mismatch
    // against non-empty bytes.
    static Bytes contents(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(StoredImages, EachDeviceNumberAndModelKeepsItsOwnState) {
    Host host;
    // 0x42 differs from the 'Z' (0x5A) that begins a new image, so the first byte tells a stored
    // image from a fresh one.
    host.areas[0] = Bytes(256, 0x42);
    {
        Device brava(desc(Model::Brava3));
        EXPECT_EQ(host.send(brava, "CONFIG,WT,0,0,0,256;ERR;"), "0 0\r");
    }
    EXPECT_EQ(contents(m_dir / "device1-BRAVA3" / "eeprom0.bin"), Bytes(256, 0x42));

    // The description now puts a LumoZelk-3 at number 1: a new device with a new image.
    Device lumo(desc(Model::Lumo3));
    EXPECT_EQ(lumo.eeprom(0)[0], 'Z');
    EXPECT_EQ(lumo.eeprom(0)[2], static_cast<uint8_t>(Model::Lumo3));
    EXPECT_EQ(Device(desc(Model::Brava3, 1)).eeprom(0)[0], 'Z');  // the BravaZelk-3A is another device too
    EXPECT_EQ(Device(desc(Model::Brava3)).eeprom(0)[5], 0x42);    // and the first one is still there
}

TEST_F(StoredImages, AnImageThatIsNotWhatItMustBeIsKeptAsideReportedAndStartedAnew) {
    // Twenty letters fill the name field to its end and one byte follows, 21 in all, so the length
    // is acceptable and the missing NUL is what gets the file refused.
    Bytes slotWithoutNul(20, 'A');
    slotWithoutNul.push_back(1);
    struct Case {
        const char* label;
        Model model;
        const char* file;
        Bytes bytes;
        const char* problem;
        std::function<bool(const Device&)> startedAnew;
    };
    // A packet begins with its own length, then its number: {4, 2, 16, 128} is whole, but the next
    // one claims 6 bytes and has 3 left, and {2, 7, 2, 7} holds packet 7 twice. The largest flash
    // slot file is 4,000,020 bytes, so 4,000,021 is one too many.
    const Case cases[] = {
        {"truncated EEPROM image", Model::Brava3, "eeprom0.bin", Bytes(100, 0x11), "100 bytes, an EEPROM image has 256",
         [](const Device& d) { return d.eeprom(0)[0] == 'Z' && d.eeprom(0)[6] == 0; }},
        {"oversized EEPROM image", Model::Brava3, "eeprom0.bin", Bytes(257, 0x11), "larger than 256 bytes",
         [](const Device& d) { return d.eeprom(0)[0] == 'Z'; }},
        {"empty EEPROM image", Model::Brava3, "eeprom0.bin", Bytes{}, "0 bytes, an EEPROM image has 256",
         [](const Device& d) { return d.eeprom(0)[0] == 'Z'; }},
        {"top box image", Model::Brava3, "eeprom4.bin", Bytes(255, 0x11), "255 bytes, an EEPROM image has 256",
         [](const Device& d) { return d.eeprom(4)[0] == 'Z'; }},
        {"packet list cut short", Model::Lumo1, "packets.bin", Bytes{4, 2, 16, 128, 6, 3, 1},
         "not a list of EEPROM packets", [](const Device&) { return true; }},
        {"packet given twice", Model::Lumo1, "packets.bin", Bytes{2, 7, 2, 7}, "not a list of EEPROM packets",
         [](const Device&) { return true; }},
        {"flash slot shorter than its name", Model::Brava3, "flash-slot3.bin", Bytes(10, 'A'),
         "10 bytes, the name field of a flash slot has 20",
         [](const Device& d) { return d.flashSlot(3).name.empty() && d.flashSlot(3).image.empty(); }},
        {"flash slot name without its NUL", Model::Brava3, "flash-slot3.bin", slotWithoutNul,
         "the name field is not a NUL-padded name", [](const Device& d) { return d.flashSlot(3).name.empty(); }},
        {"oversized flash slot", Model::Brava3, "flash-slot13.bin", Bytes(4'000'021, 0), "larger than 4000020 bytes",
         [](const Device& d) { return d.flashSlot(13).image.empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeviceDesc device = desc(c.model);
        fs::path file = folderOf(device) / c.file;
        // Several cases share one folder and file name, and a .bad file left from the case before
        // would push this one to a numbered name.
        fs::remove_all(folderOf(device));
        put(file, c.bytes);
        ::testing::internal::CaptureStderr();
        Device d(device);
        // Run before the capture ends, so that a report made while the device is read is caught
        // too.
        bool anew = c.startedAnew(d);
        std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(anew);
        // Comparing the whole text also shows that there is one report and nothing else on stderr.
        EXPECT_EQ(said, file.string() + ": " + c.problem + "; kept as " + c.file + ".bad, a new one starts\n");
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(contents(file.string() + ".bad"), c.bytes);
    }
}

TEST_F(StoredImages, ANewImageNeverOverwritesOneKeptAside) {
    DeviceDesc device = desc(Model::Brava3);
    fs::path folder = folderOf(device);
    // The two files differ in length and fill, so each can be recognised wherever it ends up.
    put(folder / "eeprom0.bin.bad", Bytes(3, 0x01));  // kept aside before
    put(folder / "eeprom0.bin", Bytes(5, 0x02));
    ::testing::internal::CaptureStderr();
    Device d(device);
    ::testing::internal::GetCapturedStderr();
    Host host;
    host.areas[0] = Bytes(256, 0x03);
    EXPECT_EQ(host.send(d, "CONFIG,WT,0,0,0,256;ERR;"), "0 0\r");

    EXPECT_EQ(contents(folder / "eeprom0.bin.bad"), Bytes(3, 0x01));
    EXPECT_EQ(contents(folder / "eeprom0.bin.1.bad"), Bytes(5, 0x02));
    EXPECT_EQ(contents(folder / "eeprom0.bin"), Bytes(256, 0x03));
}

TEST_F(StoredImages, AStoredFileThatIsAFolderIsKeptAsideToo) {
    DeviceDesc device = desc(Model::Brava3);
    fs::path folder = folderOf(device);
    // The inner folder makes this one non-empty, so the check below shows that it was moved with
    // its contents.
    fs::create_directories(folder / "eeprom0.bin" / "inside");
    ::testing::internal::CaptureStderr();
    Device d(device);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, (folder / "eeprom0.bin").string() +
                        ": a folder, not a file; kept as eeprom0.bin.bad, a new one starts\n");
    EXPECT_TRUE(fs::is_directory(folder / "eeprom0.bin.bad" / "inside"));
    EXPECT_EQ(d.eeprom(0)[0], 'Z');
}

}  // namespace
}  // namespace zsim::test
