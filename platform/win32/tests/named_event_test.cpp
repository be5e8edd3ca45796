// Named events between processes: the peer program opens the same name in its own process.
#include "platform/win32/named_event.h"
#include "platform/win32/win32.h"

#include "platform/clock/clock.h"
#include "platform/nt/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Tests named events from two sides: the handles of this process, and a peer program started with
// posix_spawn that opens the same name. A test makes a fresh name, creates the event, lets the
// peer wait or set, and reads the outcome from the peer's exit status. The fixture counts live
// objects before and after, so a test has to close its handles. Probes of the shared-memory object
// show when the last holder's close removes it, also after a holder was killed.
extern char** environ;

using namespace win32;

namespace {

// Names unique to this run, so runs side by side on one machine never meet.
std::wstring UniqueName(const std::wstring& prefix = L"Local\\") {
    // With process 4242 the first default name is Local\zelk-test-4242-1 and the next ends in -2.
    static std::atomic<int> counter{0};
    return prefix + L"zelk-test-" + std::to_wstring(getpid()) + L"-" + std::to_wstring(++counter);
}

// Cuts each wide character to one byte, so it suits ASCII names only; the peer widens the bytes
// back one by one.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Starts the peer; Finish() returns its exit status.
class Peer {
public:
    explicit Peer(std::vector<std::string> args) {
        // The program path becomes argv[0]. It goes in before the pointers are taken, since an
        // insert may move the strings and leave earlier pointers dangling.
        args.insert(args.begin(), ZELK_WIN32_PEER);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_started = posix_spawn(&m_pid, ZELK_WIN32_PEER, nullptr, nullptr, argv.data(), environ) == 0;
    }
    // The peer waits with deadlines of its own, so this returns.
    int Finish() {
        if (!m_started) return -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
        // Clears the flag so that the destructor does not wait a second time for a process already
        // reaped.
        m_started = false;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Peer() { Finish(); }

private:
    pid_t m_pid = 0;
    bool m_started = false;
};

int RunPeer(std::vector<std::string> args) { return Peer(std::move(args)).Finish(); }

// The peer's exit statuses for event-wait; its 2 means a failure, such as a name that did not
// exist yet.
constexpr int kSignalled = 0, kTimedOut = 1;

bool SharedObjectExists(const std::wstring& name) {
    // Without O_CREAT the probe cannot bring into being the object that it looks for.
    int fd = shm_open(named_event::ObjectName(name).c_str(), O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

class NamedEvent : public ::testing::Test {
protected:
    void SetUp() override { m_objects = nt::ObLiveObjectCount(); }
    void TearDown() override {
        // Undoes the scale that TimeOutsAreInPlatformTime sets, so that it does not carry over to
        // the next test.
        zclock::Clock::instance().reset();
        EXPECT_EQ(nt::ObLiveObjectCount(), m_objects) << "a handle was left open";
    }
    size_t m_objects = 0;
};

TEST_F(NamedEvent, SecondOpenSharesTheStateAndSaysItExisted) {
    const std::wstring name = UniqueName();
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The reset mode and state of the one that exists hold.
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(first));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
    EXPECT_TRUE(ResetEvent(second));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
    CloseHandle(first);
    CloseHandle(second);
}

TEST_F(NamedEvent, SetInOneProcessIsSeenInTheOther) {
    for (const std::wstring& prefix : {std::wstring(), std::wstring(L"Local\\"), std::wstring(L"Global\\")}) {
        SCOPED_TRACE(Narrow(prefix));
        const std::wstring name = UniqueName(prefix);
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(event, nullptr);
        // The set may come before the peer has opened the event. A manual-reset event stays set,
        // so the peer sees it in either order.
        Peer waiter({"event-wait", Narrow(name), "60000"});
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(waiter.Finish(), kSignalled);
        // And the other way round: the peer sets, this process's wait ends.
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(RunPeer({"event-set", Narrow(name)}), 0);
        EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
        CloseHandle(event);
    }
}

TEST_F(NamedEvent, WaitsEndAtTheirTimeOut) {
    const std::wstring name = UniqueName();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(RunPeer({"event-wait", Narrow(name), "20"}), kTimedOut);
    EXPECT_EQ(RunPeer({"event-wait", Narrow(name), "0"}), kTimedOut);
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(NamedEvent, AutoResetReleasesOneWaitPerSet) {
    const std::wstring name = UniqueName();
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(event, nullptr);
    // The peer asks for manual reset when it opens the name, yet its wait has to use up the
    // signal, because the mode of the existing event holds.
    EXPECT_EQ(RunPeer({"event-wait", Narrow(name), "0"}), kSignalled) << "created set";
    EXPECT_EQ(RunPeer({"event-wait", Narrow(name), "0"}), kTimedOut) << "the first wait reset it";
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(SetEvent(event));  // a set event stays set once
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(NamedEvent, TimeOutsAreInPlatformTime) {
    zclock::Clock::instance().setScale(1000);
    const std::wstring name = UniqueName();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    DWORD before = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(event, 3000), WAIT_TIMEOUT);
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000B00
    // it gives 0xC00, which is 3072.
    EXPECT_GE(GetTickCount() - before, 3000u);
    CloseHandle(event);
}

TEST_F(NamedEvent, ASetWakesABlockedWaiter) {
    const std::wstring name = UniqueName();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    std::atomic<DWORD> result{WAIT_FAILED};
    // Whether the thread blocks first or the set comes first, the event stays set until one wait
    // takes it, so the test does not depend on timing.
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    EXPECT_TRUE(SetEvent(event));
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(NamedEvent, TheLastCloseAnywhereRemovesIt) {
    const std::wstring name = UniqueName();
    HANDLE first = CreateEventW(nullptr, TRUE, TRUE, name.c_str());
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(RunPeer({"event-wait", Narrow(name), "0"}), kSignalled);  // the peer's close leaves it
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(SharedObjectExists(name));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_FALSE(SharedObjectExists(name));
    // The name starts afresh: created, with the new state.
    HANDLE again = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
    CloseHandle(again);
    EXPECT_FALSE(SharedObjectExists(name));
}

// A peer that holds the event open until it is killed.
class Holder {
public:
    explicit Holder(const std::wstring& name) {
        // Close-on-exec keeps the pipe ends from the peer except the two copies made by dup2
        // below. If the peer inherited the write end of its own input, it would never see that
        // input end.
        if (pipe2(m_out, O_CLOEXEC) != 0 || pipe2(m_in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, m_in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, m_out[1], 1);
        std::string arg0 = ZELK_WIN32_PEER, arg1 = "event-hold", arg2 = Narrow(name);
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        m_started = posix_spawn(&m_pid, ZELK_WIN32_PEER, &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the peer's ends: with its own copy of the write end open, the read in
        // Holds() would block forever if the peer died without a word.
        close(m_out[1]);
        close(m_in[0]);
    }
    // Its word that it holds the event (the read ends when the peer writes or ends).
    bool Holds() {
        char text[8] = {};
        return m_started && read(m_out[0], text, 5) == 5 && std::string(text) == "held\n";
    }
    void Kill() {
        if (!m_started) return;
        // SIGKILL cannot be caught, so the peer never reaches its CloseHandle; the wait below
        // makes sure it is gone before the test goes on.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_started = false;
    }
    ~Holder() {
        Kill();
        close(m_out[0]);
        close(m_in[1]);
    }

private:
    int m_out[2] = {-1, -1}, m_in[2] = {-1, -1};
    pid_t m_pid = 0;
    bool m_started = false;
};

TEST_F(NamedEvent, AProcessThatDiedWithItOpenCountsAsClosed) {
    const std::wstring name = UniqueName();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    {
        // Here the peer opens an existing event, so its request for a set one has no effect.
        Holder holder(name);
        ASSERT_TRUE(holder.Holds());
        holder.Kill();
    }
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "still usable";
    CloseHandle(event);
    EXPECT_FALSE(SharedObjectExists(name)) << "this was the last living holder";

    // Created and held by a process that died: the next open starts afresh.
    {
        // This time no one else has the name open, so the peer creates the event, set, and its
        // death leaves the object behind.
        Holder holder(name);
        ASSERT_TRUE(holder.Holds());
        holder.Kill();
    }
    EXPECT_TRUE(SharedObjectExists(name));
    event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "the new event's state, not the dead one's";
    CloseHandle(event);
    EXPECT_FALSE(SharedObjectExists(name));
}

TEST_F(NamedEvent, NamesThatCannotBeMade) {
    // Linux limits a shared-memory name to 255 bytes, which the 300 added characters exceed on
    // their own.
    const std::wstring tooLong = UniqueName() + std::wstring(300, L'x');
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // Characters a shared-memory name cannot hold are spelled out, so names stay apart.
    EXPECT_NE(named_event::ObjectName(L"a/b"), named_event::ObjectName(L"a\\b"));
    // The search starts at 1 because a POSIX shared-memory name begins with a slash; a further one
    // is not portable.
    EXPECT_EQ(named_event::ObjectName(L"x").find('/', 1), std::string::npos);
    EXPECT_NE(named_event::ObjectName(L"Global\\x"), named_event::ObjectName(L"x"));
    EXPECT_EQ(named_event::ObjectName(L"Local\\x"), named_event::ObjectName(L"x"));
}

TEST_F(NamedEvent, HandlesOfOtherKindsAreRefused) {
    EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(uintptr_t{0x7FFC})));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

}  // namespace
