// Input files: a regular file is read whole; a FIFO, a folder, a device, a missing or an
// oversized file is refused at once with its name and the reason.
#include "platform/win32/regular_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using win32::FileProblem;

// Checks a bounded whole-file read in a fresh temporary folder for each test. One test reads files
// and a link and compares the bytes; the other runs a table of paths that have to be refused, each
// with its problem, its reason, a message of path and reason, and no bytes.
class RegularFile : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-regular-file-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(RegularFile, ReadsARegularFileWholeAndThroughALink) {
    // The explicit length keeps the zero byte inside; without it the string would end after ab.
    std::ofstream(m_dir / "image", std::ios::binary) << std::string("ab\0cd", 5);
    fs::create_symlink(m_dir / "image", m_dir / "link");
    for (const char* name : {"image", "link"}) {
        // The limit is inclusive: five bytes pass with a limit of 5, and the six of big are
        // refused below.
        const win32::FileContents read = win32::ReadRegularFile(m_dir / name, 5);
        ASSERT_TRUE(read) << read.message;
        EXPECT_EQ(read.bytes, (std::vector<uint8_t>{'a', 'b', 0, 'c', 'd'}));
        EXPECT_EQ(read.message, "");
    }
    std::ofstream(m_dir / "empty");
    // An empty file fits even a limit of 0 and counts as read, not as failed.
    const win32::FileContents empty = win32::ReadRegularFile(m_dir / "empty", 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty.bytes.empty());
}

TEST_F(RegularFile, RefusesWhatIsNotARegularFileOfBoundedSize) {
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(m_dir / "folder");
    std::ofstream(m_dir / "big", std::ios::binary) << std::string(6, 'x');
    fs::create_symlink(m_dir / "fifo", m_dir / "fifo-link");
    struct Case {
        fs::path path;
        FileProblem problem;
        std::string reason;
    };
    // A link is judged by its target, and big/below treats a file as a folder, which gives a
    // different system error from a missing name.
    const Case cases[] = {
        {m_dir / "fifo", FileProblem::NotRegular, "is a FIFO"},
        {m_dir / "fifo-link", FileProblem::NotRegular, "is a FIFO"},
        {m_dir / "folder", FileProblem::NotRegular, "is a folder"},
        {"/dev/null", FileProblem::NotRegular, "is a device"},
        {m_dir / "big", FileProblem::TooLarge, "is 6 bytes long, more than 5"},
        {m_dir / "missing", FileProblem::CannotOpen, "No such file or directory"},
        {m_dir / "big" / "below", FileProblem::CannotOpen, "Not a directory"},
    };
    for (const Case& c : cases) {
        // A FIFO without a writer would block an ordinary open: this returns at once.
        const win32::FileContents read = win32::ReadRegularFile(c.path, 5);
        EXPECT_FALSE(read) << c.path;
        EXPECT_EQ(read.problem, c.problem) << c.path;
        EXPECT_EQ(read.reason, c.reason);
        EXPECT_EQ(read.message, c.path.string() + ": " + c.reason);
        EXPECT_TRUE(read.bytes.empty());
    }
}

}  // namespace
