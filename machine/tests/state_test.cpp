/*
 * Checks where device state lives on disk, how images in it are read, replaced and set aside, and
 * how a claim keeps a device to one holder. The fixture points ZELK_STATE_DIR at a fresh temporary
 * root, and the folder and claim tests reach it through the small helpers that build a StateFolder
 * from a device number. Tests about crashes and competing processes fork children and use pipes,
 * so that the parent acts only once the child has reached a known point. Those children end by
 * _exit, exec or SIGKILL instead of returning into the test, whose teardown would delete the root
 * the parent still uses.
 */
#include "machine/state.h"

#include "machine/tests/broken_state_folders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using zsim::StateFolder;
using zsim::StoredFile;
using Bytes = std::vector<uint8_t>;

zsim::DeviceDesc deviceOf(int number, zsim::Model model = zsim::Model::Brava3, int subType = 0) {
    zsim::DeviceDesc d;
    d.number = number;
    d.model = model;
    d.subType = subType;
    return d;
}

StateFolder folder(int number) { return StateFolder(deviceOf(number)); }

// What a whole read found, or nothing for a missing file (an unusable one fails the test).
std::optional<Bytes> readBack(const StateFolder& f, const std::string& name, size_t limit = 1 << 20) {
    // An unusable file records a failure and then also yields nothing, because only a whole read
    // carries bytes. An empty file is whole, so it comes back as an empty vector and stays
    // distinct from a missing one.
    StoredFile stored = f.read(name, limit);
    EXPECT_NE(stored.kind, StoredFile::Kind::Unusable) << stored.problem;
    if (stored.kind != StoredFile::Kind::Whole) return std::nullopt;
    return stored.bytes;
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> names;
    // The iterator lists dot files too, so a leftover temporary would show up. Its order is
    // unspecified, hence the sort before callers compare with a fixed list.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets its own state root, and the environment it found is restored afterwards.
class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            // The value is copied into a string because a later setenv may invalidate the pointer
            // from getenv. An unset variable is kept as nullopt, so that teardown unsets it
            // instead of setting it to empty.
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::string pattern = ::testing::TempDir() + "zelk-state-XXXXXX";
        // mkdtemp writes the chosen name over the X characters in place, so the pattern must be
        // writable and m_root can only be taken afterwards.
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

    // Only these variables are saved and restored. A test that changes another one has to add it
    // here, or the change leaks into later tests.
    static constexpr const char* kVariables[] = {"ZELK_STATE_DIR", "XDG_STATE_HOME", "HOME"};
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
    // ZELK_STATE_DIR is used as it stands, while the other two get a suffix: /x/state becomes
    // /x/state/zelk, and /home/u becomes /home/u/.local/state/zelk.
    const Case cases[] = {
        {"ZELK_STATE_DIR first", "/srv/zelk", "/x/state", "/home/u", "/srv/zelk"},
        {"then XDG_STATE_HOME", nullptr, "/x/state", "/home/u", "/x/state/zelk"},
        {"empty values count as unset", "", "", "/home/u", "/home/u/.local/state/zelk"},
        {"a relative XDG_STATE_HOME is ignored", nullptr, "state", "/home/u", "/home/u/.local/state/zelk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A null pointer in the table unsets the variable, whereas "" sets it to empty; the third
        // row relies on that difference.
        auto set = [](const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); };
        set("ZELK_STATE_DIR", c.stateDir);
        set("XDG_STATE_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(zsim::stateRoot(), fs::path(c.expected));
    }
    ::unsetenv("ZELK_STATE_DIR");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    // With none of the three set there is nothing to fall back on, so the lookup throws.
    EXPECT_THROW(zsim::stateRoot(), zsim::StateError);
}

TEST_F(StateTest, TheFolderNamesTheDeviceNumberAndModelAndIsCreatedOnFirstUse) {
    struct Case {
        zsim::DeviceDesc device;
        const char* name;
    };
    // Sub-type 0 adds nothing to the name, sub-type 1 of Brava3 adds the letter A, and sub-type 5
    // of Lumo3 is written as a number.
    const Case cases[] = {
        {deviceOf(1), "device1-BRAVA3"},
        {deviceOf(1, zsim::Model::Brava3, 1), "device1-BRAVA3A"},
        {deviceOf(8, zsim::Model::Std), "device8-STD"},
        {deviceOf(2, zsim::Model::Lumo3, 5), "device2-LUMO3-5"},  // a sub-type without a name of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateFolder f(c.device);
        EXPECT_EQ(f.name(), c.name);
        // This must come before the call to path(), which creates the folder. Constructing the
        // object and asking for its name leave the disk untouched.
        EXPECT_FALSE(fs::exists(m_root / c.name));
        EXPECT_EQ(f.path(), m_root / c.name);
        EXPECT_TRUE(fs::is_directory(m_root / c.name));
    }
}

TEST_F(StateTest, AnotherModelAtTheSameNumberHasStateOfItsOwn) {
    StateFolder brava(deviceOf(1, zsim::Model::Brava3)), lumo(deviceOf(1, zsim::Model::Lumo3));
    brava.write("eeprom0.bin", Bytes(256, 0x11));
    // Read before lumo has written anything, so bytes found here could only have come from the
    // other model's folder.
    EXPECT_EQ(readBack(lumo, "eeprom0.bin"), std::nullopt);
    lumo.write("eeprom0.bin", Bytes(256, 0x22));
    EXPECT_EQ(readBack(brava, "eeprom0.bin"), Bytes(256, 0x11));
}

TEST_F(StateTest, FilesAreWrittenAndReadBack) {
    StateFolder one = folder(1);
    EXPECT_EQ(readBack(one, "eeprom.bin"), std::nullopt);

    Bytes image(256);
    // Holds each byte value from 0 to 255 once, so a read or write that stopped at a zero or
    // translated line ends would be noticed.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    one.write("eeprom.bin", image);
    EXPECT_EQ(readBack(one, "eeprom.bin"), image);

    Bytes bigger(100'000, 0x5A);
    one.write("eeprom.bin", bigger);
    EXPECT_EQ(readBack(one, "eeprom.bin"), bigger);
    // Going from 100,000 bytes to none shows that a shorter image leaves no tail of the longer
    // one, and that an empty file still counts as present.
    one.write("eeprom.bin", {});
    EXPECT_EQ(readBack(one, "eeprom.bin"), Bytes{});

    // Devices keep their own files, and a finished write leaves no temporary behind.
    EXPECT_EQ(readBack(folder(2), "eeprom.bin"), std::nullopt);
    EXPECT_EQ(filesIn(one.path()), std::vector<fs::path>{"eeprom.bin"});
}

TEST_F(StateTest, NamesThatLeaveTheDeviceFolderAreRefused) {
    // "sub/file" would stay below the device folder but is refused as well: a name has to be a
    // single plain component. All three operations apply the same rule.
    for (const char* name : {"", ".", "..", "../device2/eeprom.bin", "sub/file", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(folder(1).write(name, {1}), std::invalid_argument);
        EXPECT_THROW(folder(1).read(name, 10), std::invalid_argument);
        EXPECT_THROW(folder(1).keepAside(name, "bad"), std::invalid_argument);
    }
}

// A file that is not a regular file of at most the limit is refused, and a FIFO without a writer
// is not waited on.
TEST_F(StateTest, ReadsRefuseWhatIsNoRegularFileOrTooLarge) {
    StateFolder one = folder(1);
    fs::path dir = one.path();
    fs::create_directory(dir / "folder.bin");
    ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    std::ofstream(dir / "large.bin") << std::string(257, 'x');
    // Exactly at the limit of 256 bytes, so it must still be read whole, while the 257 bytes of
    // large.bin are one too many. Each temporary stream closes at the end of its statement, so the
    // contents are on file before the reads.
    std::ofstream(dir / "full.bin") << std::string(256, 'x');
    struct Case {
        const char* file;
        const char* problem;
    };
    for (Case c : {Case{"folder.bin", "a folder, not a file"}, Case{"fifo.bin", "not a regular file"},
                   Case{"large.bin", "larger than 256 bytes"}}) {
        SCOPED_TRACE(c.file);
        StoredFile stored = one.read(c.file, 256);
        EXPECT_EQ(stored.kind, StoredFile::Kind::Unusable);
        EXPECT_EQ(stored.problem, c.problem);
    }
    EXPECT_EQ(readBack(one, "full.bin", 256), Bytes(256, 'x'));
}

TEST_F(StateTest, AFailedWriteIsReportedAndLeavesNoTemporary) {
    StateFolder four = folder(4);
    fs::path dir = four.path();
    fs::create_directory(dir / "flash0.bin");  // nothing can be renamed over a folder
    try {
        four.write("flash0.bin", {1, 2, 3});
        ADD_FAILURE() << "written";
    } catch (const zsim::StateError& e) {
        // The message is the target's path, the step that failed and the system's text for the
        // error, here the one rename gives when the target is a directory.
        EXPECT_EQ(std::string(e.what()), (dir / "flash0.bin").string() + ": cannot replace: Is a directory");
    }
    EXPECT_EQ(filesIn(dir), std::vector<fs::path>{"flash0.bin"});
}

TEST_F(StateTest, AnImageKeptAsideIsRenamedNeverOverwrittenAndReported) {
    StateFolder one = folder(1);
    fs::path dir = one.path();
    for (char round : {'a', 'b', 'c'}) {
        // The previous round renamed the file away, so each round puts a new one in place, filled
        // with its own letter to tell the copies apart.
        std::ofstream(dir / "eeprom0.bin") << std::string(3, round);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(one.keepAside("eeprom0.bin", "3 bytes, an EEPROM image has 256"));
        std::string said = ::testing::internal::GetCapturedStderr();
        // The first copy takes the plain .bad suffix; later ones get the next free number before
        // it, so round b gives .1.bad and round c gives .2.bad.
        std::string aside = round == 'a' ? "eeprom0.bin.bad" : round == 'b' ? "eeprom0.bin.1.bad" : "eeprom0.bin.2.bad";
        EXPECT_EQ(said, (dir / "eeprom0.bin").string() + ": 3 bytes, an EEPROM image has 256; kept as " + aside +
                            ", a new one starts\n");
    }
    // Digits sort before letters, which puts the numbered copies ahead of the plain one.
    EXPECT_EQ(filesIn(dir), (std::vector<fs::path>{"eeprom0.bin.1.bad", "eeprom0.bin.2.bad", "eeprom0.bin.bad"}));
    std::string first;
    std::getline(std::ifstream(dir / "eeprom0.bin.bad"), first);
    EXPECT_EQ(first, "aaa");
}

TEST_F(StateTest, ATemporaryLeftByACrashedWriterNeverReplacesTheImage) {
    StateFolder one = folder(1);
    Bytes image(256, 0x11);
    one.write("eeprom.bin", image);
    // What a writer that died before its rename leaves: half an image under a temporary name.
    std::ofstream(one.path() / ".eeprom.bin.tmp.Ab12Cd") << std::string(100, '\x22');

    EXPECT_EQ(readBack(one, "eeprom.bin"), image);
    Bytes next(256, 0x33);
    // A leftover temporary must not block the next write either.
    one.write("eeprom.bin", next);
    EXPECT_EQ(readBack(one, "eeprom.bin"), next);
}

TEST_F(StateTest, AWriterKilledMidWayLeavesAWholeImage) {
    const size_t size = 64 * 1024;
    StateFolder one = folder(1);
    // A whole image exists before the fork. Each image consists of one repeated byte, so a mixture
    // of two rounds can be recognised.
    one.write("flash.bin", Bytes(size, 0));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        // The loop has no end of its own; the parent's SIGKILL stops it at an arbitrary point of a
        // write.
        for (uint8_t round = 1;; ++round) {
            one.write("flash.bin", Bytes(size, round));
            // Signalled only after the third write has returned, so the parent knows that
            // replacements have completed before it kills the child.
            if (round == 3) {
                char c = 'r';
                if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            }
        }
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its own write end, so if the child dies early this read returns 0 and
    // the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is writing round after round
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);

    std::optional<Bytes> image = readBack(one, "flash.bin");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), size);
    EXPECT_GE((*image)[0], 3);
    // All 65,536 bytes must equal the first one; a torn image would hold the values of two rounds
    // and count fewer.
    EXPECT_EQ(std::count(image->begin(), image->end(), (*image)[0]), static_cast<long>(size));
}

// A state folder that cannot be used refuses the claim, naming the path and why.
TEST_F(StateTest, BrokenStateFoldersRefuseTheClaimWithThePathAndWhy) {
    for (const zsim::test::BrokenStateFolder& c : zsim::test::brokenStateFolders()) {
        SCOPED_TRACE(c.label);
        // Root is not bound by permission bits, so these cases would not break anything for it.
        if (c.permissions && ::geteuid() == 0) continue;
        // The case before may have left folders that cannot be entered or emptied, so permissions
        // come back before the removal.
        zsim::test::repairPermissions(m_root);
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        ::setenv("ZELK_STATE_DIR", m_root.c_str(), 1);
        c.breakIt(m_root);
        try {
            zsim::DeviceClaim::tryClaim(folder(1));
            ADD_FAILURE() << "claimed";
        } catch (const zsim::StateError& e) {
            EXPECT_EQ(std::string(e.what()), c.message(m_root));
        }
    }
    // Needed after the last case too, or the fixture's teardown could not delete the root.
    zsim::test::repairPermissions(m_root);
}

TEST_F(StateTest, AReadOnlyLockFileStillServes) {
    fs::path lock = folder(1).path() / "claim.lock";
    std::ofstream(lock) << "";
    // The lock file already exists and can only be read, so taking the claim must not depend on
    // write access to it.
    fs::permissions(lock, fs::perms::owner_read);
    EXPECT_TRUE(zsim::DeviceClaim::tryClaim(folder(1)));
}

// Runs `body` in a child process and returns its exit code.
template <class Body>
int inChild(Body body) {
    pid_t pid = ::fork();
    // _exit skips the exit handlers and stream flushing that the child inherited from the test
    // process.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which matches neither result of claimInChild.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int claimInChild(int number) {
    // Exit code 0 means the claim was granted and 1 that it was refused. The child's claim ends
    // with the child, so probing a free device leaves it free.
    return inChild([number] { return zsim::DeviceClaim::tryClaim(folder(number)) ? 0 : 1; });
}

TEST_F(StateTest, AClaimShutsOutOtherProcessesUntilReleased) {
    {
        std::optional<zsim::DeviceClaim> claim = zsim::DeviceClaim::tryClaim(folder(1));
        ASSERT_TRUE(claim);
        EXPECT_EQ(claimInChild(1), 1);
        EXPECT_EQ(claimInChild(2), 0);  // another device is free
        // Within the process a second claim conflicts too.
        EXPECT_FALSE(zsim::DeviceClaim::tryClaim(folder(1)));

        // Moving the claim keeps it held.
        zsim::DeviceClaim moved = std::move(*claim);
        // Destroys the moved-from claim, which must not release the lock that now belongs to
        // moved.
        claim.reset();
        EXPECT_EQ(claimInChild(1), 1);
    }
    // Leaving the block destroyed moved, the last holder, so device 1 is free again.
    EXPECT_EQ(claimInChild(1), 0);

    // Move-assigning over a claim releases the one it held.
    std::optional<zsim::DeviceClaim> one = zsim::DeviceClaim::tryClaim(folder(1));
    std::optional<zsim::DeviceClaim> two = zsim::DeviceClaim::tryClaim(folder(2));
    ASSERT_TRUE(one && two);
    *one = std::move(*two);
    // one now holds device 2 and has dropped device 1, so the first probe succeeds and the second
    // is refused.
    EXPECT_EQ(claimInChild(1), 0);
    EXPECT_EQ(claimInChild(2), 1);
}

TEST_F(StateTest, AClaimEndsWhenItsProcessDies) {
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(held[0]);
        std::optional<zsim::DeviceClaim> claim = zsim::DeviceClaim::tryClaim(folder(1));
        // The answer is sent after the attempt, so once the parent has read it the claim is either
        // held or known to have failed.
        char c = claim ? 'y' : 'n';
        if (::write(held[1], &c, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(held[1]);
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    ::close(held[0]);
    EXPECT_EQ(c, 'y');
    EXPECT_FALSE(zsim::DeviceClaim::tryClaim(folder(1)));

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Checked only after waitpid, since kill returns before the process is gone and its claim
    // might still be held.
    EXPECT_TRUE(zsim::DeviceClaim::tryClaim(folder(1)));
}

TEST_F(StateTest, AClaimIsNotHandedToExecutedPrograms) {
    std::optional<zsim::DeviceClaim> claim = zsim::DeviceClaim::tryClaim(folder(1));
    ASSERT_TRUE(claim);
    // The pipe closes on exec, so end of file means the child runs the new program.
    int execd[2];
    ASSERT_EQ(::pipe2(execd, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(execd[1]);
    char c;
    // Waiting for the exec matters because until then the forked child still has copies of the
    // parent's descriptors, including those of the claim.
    EXPECT_EQ(::read(execd[0], &c, 1), 0);
    ::close(execd[0]);

    // The sleeping program is still running here and is killed only after the check, so a lock
    // that had survived the exec would make the new claim fail.
    claim.reset();
    EXPECT_TRUE(zsim::DeviceClaim::tryClaim(folder(1)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
