// Named events between processes: the peer program opens the same name in its own process.
#include "platform/win32/named_event.h"
#include "platform/win32/win32.h"

#include "platform/nt/object.h"
#include "platform/sim/clock/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace win32;

namespace {

// Names unique to this run, so runs side by side on one machine never meet.
std::wstring UniqueName(const std::wstring& prefix = L"Local\\") {
    static std::atomic<int> counter{0};
    return prefix + L"zelk-test-" + std::to_wstring(getpid()) + L"-" + std::to_wstring(++counter);
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Starts the peer; Finish() returns its exit status.
class Peer {
public:
    explicit Peer(std::vector<std::string> args) {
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
        m_started = false;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Peer() { Finish(); }

private:
    pid_t m_pid = 0;
    bool m_started = false;
};

int RunPeer(std::vector<std::string> args) { return Peer(std::move(args)).Finish(); }

constexpr int kSignalled = 0, kTimedOut = 1;

bool SharedObjectExists(const std::wstring& name) {
    int fd = shm_open(named_event::ObjectName(name).c_str(), O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

class NamedEvent : public ::testing::Test {
protected:
    void SetUp() override { m_objects = nt::ObLiveObjectCount(); }
    void TearDown() override {
        zsim::Clock::instance().reset();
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
    EXPECT_EQ(RunPeer({"event-wait", Narrow(name), "0"}), kSignalled) << "created set";
    EXPECT_EQ(RunPeer({"event-wait", Narrow(name), "0"}), kTimedOut) << "the first wait reset it";
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(SetEvent(event));  // a set event stays set once
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(NamedEvent, TimeOutsAreInPlatformTime) {
    zsim::Clock::instance().setScale(1000);
    const std::wstring name = UniqueName();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    DWORD before = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(event, 3000), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount() - before, 3000u);
    CloseHandle(event);
}

TEST_F(NamedEvent, ASetWakesABlockedWaiter) {
    const std::wstring name = UniqueName();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    std::atomic<DWORD> result{WAIT_FAILED};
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

TEST_F(NamedEvent, NamesThatCannotBeMade) {
    const std::wstring tooLong = UniqueName() + std::wstring(300, L'x');
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // Characters a shared-memory name cannot hold are spelled out, so names stay apart.
    EXPECT_NE(named_event::ObjectName(L"a/b"), named_event::ObjectName(L"a\\b"));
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
