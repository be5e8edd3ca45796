/*
 * Checks where device state is kept, how state files are replaced as a whole, and how a claim
 * shuts out other users of a device. The fixture points ZELK_STATE_DIR at a new temporary folder,
 * so the tests work on real files and real locks without touching the user's own state. Tests that
 * need a second process fork one: pipes tell the parent when the child has reached the wanted
 * point, and exit codes or SIGKILL end it. The environment is shared by the whole process, which
 * is why it is saved before a test and put back after it.
 */
#include "platform/sim/machine/state.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets its own state root, and the environment it found is restored afterwards.
class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The value is copied into a string because the pointer from getenv may not outlive a
            // later setenv. An unset variable is kept as nullopt, apart from an empty one, so that
            // TearDown can unset it again.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::string pattern = ::testing::TempDir() + "zelk-state-XXXXXX";
        // mkdtemp writes the chosen name over the X's in `pattern`, so the string holds the real
        // folder only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        ::setenv("ZELK_STATE_DIR", m_root.c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
        fs::remove_all(m_root);
    }

    static constexpr const char* kVariables[] = {"ZELK_STATE_DIR", "XDG_STATE_HOME", "HOME"};
    // The names are kept as bare pointers; they come from the literals in kVariables, which live
    // as long as the program.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
    fs::path m_root;
};

TEST_F(StateTest, RootComesFromTheEnvironmentInOrder) {
    struct Case {
        const char* label;
        const char* stateDir;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"ZELK_STATE_DIR first", "/srv/zelk", "/x/state", "/home/u", "/srv/zelk"},
        {"then XDG_STATE_HOME", nullptr, "/x/state", "/home/u", "/x/state/zelk"},
        {"empty values count as unset", "", "", "/home/u", "/home/u/.local/state/zelk"},
        {"a relative XDG_STATE_HOME is ignored", nullptr, "state", "/home/u", "/home/u/.local/state/zelk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto set = [](const char* name, const char* value) {
            // A null value means the variable is unset, while "" sets it to an empty string; the
            // third case needs that difference.
            value ? ::setenv(name, value, 1) : ::unsetenv(name);
        };
        set("ZELK_STATE_DIR", c.stateDir);
        set("XDG_STATE_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(zsim::stateRoot(), fs::path(c.expected));
    }
    ::unsetenv("ZELK_STATE_DIR");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    EXPECT_THROW(zsim::stateRoot(), std::runtime_error);
}

TEST_F(StateTest, DeviceFolderIsCreatedOnFirstUse) {
    fs::path dir = zsim::deviceStateDir(3);
    EXPECT_EQ(dir, m_root / "device3");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(zsim::deviceStateDir(3), dir);
    // Device numbers run from 1 to 8, so 0 and 9 are the nearest values outside.
    EXPECT_THROW(zsim::deviceStateDir(0), std::out_of_range);
    EXPECT_THROW(zsim::deviceStateDir(9), std::out_of_range);
}

TEST_F(StateTest, FilesAreWrittenAndReadBack) {
    // A missing file is an empty optional, not an error.
    EXPECT_EQ(zsim::readStateFile(1, "eeprom.bin"), std::nullopt);

    std::vector<uint8_t> image(256);
    // Holds each byte value from 0 to 255 once, so a change made to particular bytes on the way
    // would show.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    zsim::writeStateFile(1, "eeprom.bin", image);
    EXPECT_EQ(zsim::readStateFile(1, "eeprom.bin"), image);

    // More than one read buffer of 8192 bytes: twelve full ones make 98304, and the last 1696
    // bytes need a thirteenth read.
    std::vector<uint8_t> bigger(100'000, 0x5A);
    zsim::writeStateFile(1, "eeprom.bin", bigger);
    EXPECT_EQ(zsim::readStateFile(1, "eeprom.bin"), bigger);
    // An empty image replaces the bigger one and reads back as an empty vector, which is not the
    // same as the nullopt of a missing file.
    zsim::writeStateFile(1, "eeprom.bin", {});
    EXPECT_EQ(zsim::readStateFile(1, "eeprom.bin"), std::vector<uint8_t>{});

    // Devices keep their own files, and a finished write leaves no temporary behind.
    EXPECT_EQ(zsim::readStateFile(2, "eeprom.bin"), std::nullopt);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(m_root / "device1")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"eeprom.bin"});
}

TEST_F(StateTest, NamesThatLeaveTheDeviceFolderAreRefused) {
    // A slash anywhere is enough for a refusal, so "sub/file" is refused although it would stay
    // below the device folder.
    for (const char* name : {"", ".", "..", "../device2/eeprom.bin", "sub/file", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(zsim::writeStateFile(1, name, {1}), std::invalid_argument);
        EXPECT_THROW(zsim::readStateFile(1, name), std::invalid_argument);
    }
}

TEST_F(StateTest, AFailedWriteIsReportedAndLeavesNoTemporary) {
    fs::path dir = zsim::deviceStateDir(4);
    fs::create_directory(dir / "flash0.bin");  // nothing can be renamed over a folder
    // Writing and syncing the temporary succeed here and only the rename fails, so the check below
    // shows that the late failure path removes it too.
    EXPECT_THROW(zsim::writeStateFile(4, "flash0.bin", {1, 2, 3}), std::system_error);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"flash0.bin"});


    // A state root that cannot be made (a plain file stands in its way).
    std::ofstream(m_root / "blocker") << "not a folder";
    ::setenv("ZELK_STATE_DIR", (m_root / "blocker" / "zelk").c_str(), 1);
    // The error comes from creating the folders; std::filesystem::filesystem_error derives from
    // std::system_error.
    EXPECT_THROW(zsim::writeStateFile(1, "eeprom.bin", {1}), std::system_error);
}

TEST_F(StateTest, ATemporaryLeftByACrashedWriterNeverReplacesTheImage) {
    std::vector<uint8_t> image(256, 0x11);
    zsim::writeStateFile(1, "eeprom.bin", image);
    // What a writer that died before its rename leaves: half an image under a temporary name.
    std::ofstream(m_root / "device1" / ".eeprom.bin.tmp.Ab12Cd") << std::string(100, '\x22');

    // Readers open the exact name only, so the stray temporary is not picked up.
    EXPECT_EQ(zsim::readStateFile(1, "eeprom.bin"), image);
    std::vector<uint8_t> next(256, 0x33);
    zsim::writeStateFile(1, "eeprom.bin", next);
    EXPECT_EQ(zsim::readStateFile(1, "eeprom.bin"), next);
}

TEST_F(StateTest, AWriterKilledMidWayLeavesAWholeImage) {
    const size_t size = 64 * 1024;
    zsim::writeStateFile(1, "flash.bin", std::vector<uint8_t>(size, 0));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        for (uint8_t round = 1;; ++round) {
            zsim::writeStateFile(1, "flash.bin", std::vector<uint8_t>(size, round));
            // Sent only after the third write has returned, so from then on the image holds round
            // 3 or a later one.
            if (round == 3) {
                char c = 'r';
                if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            }
        }
    }
    ::close(ready[1]);
    char c;
    // Blocks until the child reports. The parent has closed its own write end, so a child that
    // dies early gives end of file and a failed assertion, not a hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is writing round after round
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);

    std::optional<std::vector<uint8_t>> image = zsim::readStateFile(1, "flash.bin");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), size);
    EXPECT_GE((*image)[0], 3);
    // Each round fills the file with one value, so a single differing byte would mean a mix of two
    // rounds.
    EXPECT_EQ(std::count(image->begin(), image->end(), (*image)[0]), static_cast<long>(size));
}

// Runs `body` in a child process and returns its exit code.
template <class Body>
int inChild(Body body) {
    pid_t pid = ::fork();
    // _exit leaves without running destructors or exit handlers, so the child does not remove the
    // state folder that the parent still uses.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, which matches neither result of
    // claimInChild.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives 0 when the child got the claim and 1 when the device was held. The child opens the lock
// file anew, so it conflicts with the parent's lock although it was forked from it.
int claimInChild(int number) {
    return inChild([number] { return zsim::DeviceClaim::tryClaim(number) ? 0 : 1; });
}

TEST_F(StateTest, AClaimShutsOutOtherProcessesUntilReleased) {
    {
        std::optional<zsim::DeviceClaim> claim = zsim::DeviceClaim::tryClaim(1);
        ASSERT_TRUE(claim);
        EXPECT_EQ(claimInChild(1), 1);
        EXPECT_EQ(claimInChild(2), 0);  // another device is free
        // Within the process a second claim conflicts too.
        EXPECT_FALSE(zsim::DeviceClaim::tryClaim(1));

        // Moving the claim keeps it held.
        zsim::DeviceClaim moved = std::move(*claim);
        // Destroys the moved-from claim, whose descriptor is already -1, so nothing is closed and
        // `moved` still holds the lock.
        claim.reset();
        EXPECT_EQ(claimInChild(1), 1);
    }
    EXPECT_EQ(claimInChild(1), 0);

    // Move-assigning over a claim releases the one it held.
    std::optional<zsim::DeviceClaim> one = zsim::DeviceClaim::tryClaim(1);
    std::optional<zsim::DeviceClaim> two = zsim::DeviceClaim::tryClaim(2);
    ASSERT_TRUE(one && two);
    *one = std::move(*two);
    // Device 1 was let go by the assignment; device 2 is still locked, now through `one`.
    EXPECT_EQ(claimInChild(1), 0);
    EXPECT_EQ(claimInChild(2), 1);
}

TEST_F(StateTest, AClaimEndsWhenItsProcessDies) {
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(held[0]);
        std::optional<zsim::DeviceClaim> claim = zsim::DeviceClaim::tryClaim(1);
        char c = claim ? 'y' : 'n';
        if (::write(held[1], &c, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(held[1]);
    char c = 0;
    // Waits until the child has tried its claim; without this the parent could claim first.
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    ::close(held[0]);
    EXPECT_EQ(c, 'y');
    EXPECT_FALSE(zsim::DeviceClaim::tryClaim(1));

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Succeeds at once because waitpid has returned: the dead child's descriptors are closed by
    // then, and the lock with them.
    EXPECT_TRUE(zsim::DeviceClaim::tryClaim(1));
}

TEST_F(StateTest, AClaimIsNotHandedToExecutedPrograms) {
    std::optional<zsim::DeviceClaim> claim = zsim::DeviceClaim::tryClaim(1);
    ASSERT_TRUE(claim);
    // The pipe closes on exec, so end of file means the child runs the new program.
    int execd[2];
    // A forked child shares the parent's open lock file until exec closes its copy, so the test
    // must wait for the exec before it releases the claim.
    ASSERT_EQ(::pipe2(execd, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(execd[1]);
    char c;
    EXPECT_EQ(::read(execd[0], &c, 1), 0);
    ::close(execd[0]);

    claim.reset();
    // The child is still sleeping here, so this succeeds only if its copy of the lock descriptor
    // was closed on exec.
    EXPECT_TRUE(zsim::DeviceClaim::tryClaim(1));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
