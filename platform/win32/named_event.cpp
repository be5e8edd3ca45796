/*
 * Implements named events shared between processes: a POSIX shared memory object holds a mutex, a
 * condition variable, the signal state and a table of holders. Open creates the object or joins a
 * live one; Set, Reset and Wait work on the mapped Segment under its mutex; Close takes the
 * process off the table and removes the name when no holder is left. The removed flag is set and
 * the name unlinked under that same mutex, so an opener that mapped a dying object notices and
 * starts again. Timeouts are measured on the platform clock.
 */
#include "platform/win32/named_event.h"

#include "platform/clock/clock.h"
#include "platform/win32/win32.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32::named_event {

namespace {
// The processes that hold the event open. A process that died without closing is dropped when
// another opens or closes, so the event goes with its last living holder.
constexpr size_t kHolders = 64;
// One entry serves a whole process: after two Opens mappings is 2, and the entry stays until the
// second Close.
struct Holder {
    pid_t pid;          // 0: a free entry
    uint32_t mappings;  // that process's open mappings
};
}  // namespace

// ftruncate fills the new object with zeros, so ready is unset and the holder entries are free
// until SetUp runs.
struct Segment {
    std::atomic<uint32_t> ready;  // kReady once the creator has set up the rest
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    uint32_t manualReset;
    uint32_t signalled;
    uint32_t removed;  // the name is gone: an opener that mapped it late starts again
    Holder holders[kHolders];
};

namespace {

constexpr uint32_t kReady = 0x5A454E31;
// How long an opener waits for a creator that is still setting the object up.
constexpr auto kCreatorGrace = std::chrono::seconds(2);

DWORD ErrorOf(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM:
    case ENOSPC: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
    }
}

// A process that died holding the mutex left plain counters behind: they are consistent as
// they stand.
void Lock(Segment* s) {
    // EOWNERDEAD still grants the lock, but unlocking without pthread_mutex_consistent would make
    // the mutex unusable for every process.
    if (pthread_mutex_lock(&s->mutex) == EOWNERDEAD) pthread_mutex_consistent(&s->mutex);
}
void Unlock(Segment* s) { pthread_mutex_unlock(&s->mutex); }

void SetUp(Segment* s, bool manualReset, bool initialState) {
    pthread_mutexattr_t mutexAttributes;
    pthread_mutexattr_init(&mutexAttributes);
    pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
    // Without the robust attribute, a process that died holding the mutex would block the others
    // for good.
    pthread_mutexattr_setrobust(&mutexAttributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->mutex, &mutexAttributes);
    pthread_mutexattr_destroy(&mutexAttributes);
    pthread_condattr_t condAttributes;
    pthread_condattr_init(&condAttributes);
    pthread_condattr_setpshared(&condAttributes, PTHREAD_PROCESS_SHARED);
    // Must be the clock Wait reads for its absolute timeouts; being monotonic, it ignores changes
    // to the system time.
    pthread_condattr_setclock(&condAttributes, CLOCK_MONOTONIC);
    pthread_cond_init(&s->changed, &condAttributes);
    pthread_condattr_destroy(&condAttributes);
    s->manualReset = manualReset;
    s->signalled = initialState;
    s->removed = 0;
    s->holders[0] = {getpid(), 1};
    // Stored last with release order, so an opener whose acquire load sees kReady also sees all
    // the writes above.
    s->ready.store(kReady, std::memory_order_release);
}

Segment* Map(int fd) {
    void* address = mmap(nullptr, sizeof(Segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<Segment*>(address);
}

// Waits for the creator to size the object and set it up.
bool AwaitCreator(int fd, Segment*& segment) {
    auto deadline = std::chrono::steady_clock::now() + kCreatorGrace;
    struct stat info {};
    // The object has size zero between the creator's shm_open and ftruncate, and touching a
    // mapping past its end raises SIGBUS, so the size is awaited before mapping.
    while (fstat(fd, &info) == 0 && static_cast<size_t>(info.st_size) < sizeof(Segment)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The caller gets the mapping even if the wait below times out, and must then unmap it.
    segment = Map(fd);
    if (segment == nullptr) return false;
    while (segment->ready.load(std::memory_order_acquire) != kReady) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Under the mutex.
void DropDeadHolders(Segment* s) {
    // Signal 0 only tests whether the process exists. EPERM means it is alive under another user,
    // so ESRCH alone frees the entry.
    for (Holder& h : s->holders)
        if (h.pid != 0 && kill(h.pid, 0) != 0 && errno == ESRCH) h = {};
}

// Under the mutex. The search goes on past a free entry, because this process may already have one
// further along. False means that other processes fill all 64 entries.
bool AddHolder(Segment* s, pid_t pid) {
    Holder* free = nullptr;
    for (Holder& h : s->holders) {
        if (h.pid == pid) {
            ++h.mappings;
            return true;
        }
        if (h.pid == 0 && free == nullptr) free = &h;
    }
    if (free == nullptr) return false;
    *free = {pid, 1};
    return true;
}

void RemoveHolder(Segment* s, pid_t pid) {
    for (Holder& h : s->holders)
        if (h.pid == pid && --h.mappings == 0) h = {};
}

bool Held(const Segment* s) {
    return std::any_of(std::begin(s->holders), std::end(s->holders), [](const Holder& h) { return h.pid != 0; });
}

// Under the mutex: no opener can join after this.
void Remove(Segment* s, const char* objectName) {
    // Unlinking takes away only the name; a process that already has the object mapped learns of
    // the removal from this flag.
    s->removed = 1;
    shm_unlink(objectName);
}

void AppendEncoded(std::string& out, wchar_t c) {
    static const char hex[] = "0123456789ABCDEF";
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' ||
        c == L'-') {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    // Six digits cover bits 23 down to 0: a space becomes %000020 and a slash %00002F. The fixed
    // width, with the percent sign itself encoded, keeps different names apart.
    for (int shift = 20; shift >= 0; shift -= 4) out += hex[(static_cast<uint32_t>(c) >> shift) & 0xF];
}

}  // namespace

std::string ObjectName(const std::wstring& name) {
    static const std::wstring global = L"Global\\";
    static const std::wstring local = L"Local\\";
    std::string object;
    std::wstring rest = name;
    if (name.rfind(global, 0) == 0) {
        object = "/zelk-event-global-";
        rest = name.substr(global.size());
    } else {
        object = "/zelk-event-" + std::to_string(getuid()) + "-";
        if (name.rfind(local, 0) == 0) rest = name.substr(local.size());
    }
    for (wchar_t c : rest) AppendEncoded(object, c);
    // An encoded character takes seven bytes, so 40 of them need 280, more than the 255 that Linux
    // allows.
    return object.size() > NAME_MAX ? std::string() : object;
}

uint32_t Open(const std::wstring& name, bool manualReset, bool initialState, Mapping& mapping, bool& existed) {
    std::string object = ObjectName(name);
    if (object.empty()) return ERROR_FILENAME_EXCED_RANGE;
    std::memcpy(mapping.objectName, object.c_str(), object.size() + 1);
    // Each pass either creates the object or joins one that is still live; a pass that meets
    // an object being removed starts again.
    for (int pass = 0; pass < 100; ++pass) {
        // O_EXCL makes creation atomic: of several processes racing for the name, one becomes the
        // creator and the rest get EEXIST and try to join.
        int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            Segment* segment = nullptr;
            if (ftruncate(fd, sizeof(Segment)) != 0 || (segment = Map(fd)) == nullptr) {
                // Saved first, because close and shm_unlink may overwrite errno.
                int error = errno;
                close(fd);
                shm_unlink(object.c_str());
                return ErrorOf(error);
            }
            close(fd);
            SetUp(segment, manualReset, initialState);
            mapping.segment = segment;
            existed = false;
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST) return ErrorOf(errno);
        fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // removed since
            return ErrorOf(errno);
        }
        Segment* segment = nullptr;
        bool ready = AwaitCreator(fd, segment);
        close(fd);
        if (!ready) {
            if (segment != nullptr) munmap(segment, sizeof(Segment));
            return ERROR_GEN_FAILURE;
        }
        Lock(segment);
        bool removed = segment->removed != 0;
        if (!removed) {
            DropDeadHolders(segment);
            // Held only by processes that died: it would be gone had they closed it.
            if (!Held(segment)) {
                // The next pass can then create a new object with this caller's manualReset and
                // initialState, not the state the dead processes left.
                Remove(segment, mapping.objectName);
                removed = true;
            }
        }
        bool joined = !removed && AddHolder(segment, getpid());
        Unlock(segment);
        // Comes after Unlock, as the mutex lies inside the mapping.
        if (!joined) munmap(segment, sizeof(Segment));
        if (removed) continue;
        if (!joined) return ERROR_NO_SYSTEM_RESOURCES;
        mapping.segment = segment;
        // manualReset and initialState are not applied when joining: the event keeps its creator's
        // kind and its present state.
        existed = true;
        return ERROR_SUCCESS;
    }
    return ERROR_GEN_FAILURE;
}

void Close(Mapping& mapping) {
    Segment* s = mapping.segment;
    // Close leaves segment null, so a second call does nothing.
    if (s == nullptr) return;
    Lock(s);
    RemoveHolder(s, getpid());
    // Cleared before the Held test, so a crashed process does not keep the name alive.
    DropDeadHolders(s);
    if (!Held(s)) Remove(s, mapping.objectName);
    Unlock(s);
    munmap(s, sizeof(Segment));
    mapping.segment = nullptr;
}

void Set(const Mapping& mapping) {
    Segment* s = mapping.segment;
    Lock(s);
    s->signalled = 1;
    // A manual-reset event lets every waiter through, so all are woken; an auto-reset signal can
    // be taken by only one. With nobody waiting the flag stays set for a later Wait, and two Sets
    // in a row count as one.
    if (s->manualReset)
        pthread_cond_broadcast(&s->changed);
    else
        pthread_cond_signal(&s->changed);
    Unlock(s);
}

void Reset(const Mapping& mapping) {
    Segment* s = mapping.segment;
    Lock(s);
    s->signalled = 0;
    Unlock(s);
}

// True if the event was signalled, false on a timeout. With 0 milliseconds the deadline is already
// reached, so an unsignalled event returns false without blocking.
bool Wait(const Mapping& mapping, uint32_t milliseconds) {
    Segment* s = mapping.segment;
    const zclock::Clock& clock = zclock::Clock::instance();
    const uint64_t deadline = clock.nowMicros() + uint64_t{milliseconds} * 1000;
    Lock(s);
    // Tested again after every wake-up: it may be spurious, the end of a slice, or a signal that
    // another waiter has already taken.
    while (s->signalled == 0) {
        int result = 0;
        if (milliseconds == INFINITE) {
            result = pthread_cond_wait(&s->changed, &s->mutex);
        } else {
            uint64_t now = clock.nowMicros();
            if (now >= deadline) break;
            // Platform time may run faster than real time or jump: wait in short real slices.
            auto slice = std::min<uint64_t>(
                static_cast<uint64_t>(static_cast<double>(deadline - now) / clock.scale()) + 1, 10000);
            // With 50 ms left, scale 1 gives 50,001 microseconds, capped to 10,000, and scale 10
            // gives 5,001. The added 1 keeps a remainder below one microsecond from becoming a
            // zero wait.
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            uint64_t nanos = static_cast<uint64_t>(until.tv_nsec) + slice * 1000;
            // pthread_cond_timedwait rejects a tv_nsec of a full second or more, so the excess is
            // carried: 995,000,000 plus a 10 ms slice gives one more second and 5,000,000.
            until.tv_sec += static_cast<time_t>(nanos / 1000000000);
            until.tv_nsec = static_cast<long>(nanos % 1000000000);
            result = pthread_cond_timedwait(&s->changed, &s->mutex, &until);
        }
        // The wait takes the mutex again before it returns, so it can meet a dead owner just as
        // Lock can.
        if (result == EOWNERDEAD) pthread_mutex_consistent(&s->mutex);
    }
    bool signalled = s->signalled != 0;
    // Cleared under the same lock that saw it set, so one Set releases at most one auto-reset
    // waiter.
    if (signalled && !s->manualReset) s->signalled = 0;
    Unlock(s);
    return signalled;
}

}  // namespace win32::named_event
