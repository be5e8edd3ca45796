#include "platform/nt/memory.h"

#include "platform/nt/internal.h"

#include <sanitizer/asan_interface.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nt {

namespace {

// New pool memory holds this byte, so code that counts on zeroed pool shows itself.
constexpr uint8_t kFreshPoolByte = 0xA7;

struct PoolBlock {
    uint32_t tag;
    size_t bytes;
};

struct Pool {
    WordLock mutex;
    std::unordered_map<void*, PoolBlock> blocks;
};

Pool& ThePool() { return detail::KernelState<Pool>(); }

// Whether every byte of [begin, end) lies in mappings with the access asked for.
bool RangeAccessible(uintptr_t begin, uintptr_t end, bool needWrite) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    uintptr_t covered = begin;
    char line[512];
    while (covered < end && std::fgets(line, sizeof line, maps)) {
        uintptr_t lo, hi;
        char perms[5] = {};
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &lo, &hi, perms) != 3) continue;
        if (hi <= covered) continue;
        if (lo > covered) break;  // a hole: the lines come in address order
        if (perms[0] != 'r' || (needWrite && perms[1] != 'w')) break;
        covered = hi;
    }
    std::fclose(maps);
    return covered >= end;
}

// The kernel's page tables as far as locking goes: the page ranges locked by the user side
// and by memory descriptor lists, each with the access it was found to have. A range inside
// one of them needs no look at the process's mappings: locked pages stay where they are. The
// ledger of descriptor lists is kept under the same lock, so that a list's check and its
// pages' change take the lock once.
struct LockedRange {
    uintptr_t begin, end;  // page-aligned
    bool writable;
    size_t locks;
};

struct PageTables {
    WordLock mutex;
    std::vector<LockedRange> user, descriptors;
    std::unordered_set<MDL*> liveMdls;  // allocated and not yet freed
    // Freed lists and the ledger's nodes, kept for the next allocation so that the common
    // request allocates nothing. A kept list is poisoned and, under the address sanitizer,
    // unaddressable: a use after its free is still caught, and it is out of the ledger, so the
    // checks that look for it there fail as before.
    std::vector<MDL*> keptMdls;
    std::vector<std::unordered_set<MDL*>::node_type> keptNodes;
    size_t userBytes = 0;
    // The process's lock limit as last read. Reading it takes system calls, which cost more than
    // the rest of a short lock, so it is read again only when a lock would pass it: a limit
    // raised meanwhile counts at once, one lowered from the next lock past the old one.
    size_t userLimit = 0;
};

// Never destroyed: descriptor lists are unlocked until the kernel's shutdown at exit.
PageTables& ThePageTables() {
    static PageTables* t = new PageTables;
    return *t;
}

// The page tables' lock is held.
void CheckMdlLocked(const PageTables& t, MDL* mdl, const char* what) {
    if (!t.liveMdls.count(mdl))
        KernelCheckFailed(std::string(what) + " on a memory descriptor list that was not allocated");
}

uintptr_t PageDown(uintptr_t a) { return a & ~uintptr_t{PAGE_SIZE - 1}; }
uintptr_t PageUp(uintptr_t a) { return (a + PAGE_SIZE - 1) & ~uintptr_t{PAGE_SIZE - 1}; }

// The access the locked pages give [begin, end): nothing when none covers it.
std::optional<bool> CoveredLocked(const PageTables& t, uintptr_t begin, uintptr_t end) {
    std::optional<bool> access;
    for (const auto* ranges : {&t.user, &t.descriptors})
        for (const LockedRange& r : *ranges)
            if (r.begin <= begin && end <= r.end) access = access.value_or(false) || r.writable;
    return access;
}

void AddLocked(std::vector<LockedRange>& ranges, uintptr_t begin, uintptr_t end, bool writable) {
    for (LockedRange& r : ranges)
        if (r.begin == begin && r.end == end && r.writable == writable) {
            ++r.locks;
            return;
        }
    ranges.push_back({begin, end, writable, 1});
}

bool RemoveLocked(std::vector<LockedRange>& ranges, uintptr_t begin, uintptr_t end) {
    for (auto it = ranges.begin(); it != ranges.end(); ++it)
        if (it->begin == begin && it->end == end) {
            if (--it->locks == 0) ranges.erase(it);
            return true;
        }
    return false;
}

// The mapping around an address, asked of this process's maps file by ioctl (Linux 6.11 and
// later): one question a mapping, where populating walks every page of the range.
struct MappingQuery {
    uint64_t size;
    uint64_t queryFlags;
    uint64_t queryAddress;
    uint64_t start, end;  // of the mapping that covers the address
    uint64_t flags;
    uint64_t pageSize, offset, inode;
    uint32_t deviceMajor, deviceMinor;
    uint32_t nameSize, buildIdSize;
    uint64_t nameAddress, buildIdAddress;
};
constexpr unsigned long kQueryMapping = _IOWR('f', 17, MappingQuery);
constexpr uint64_t kMappingReadable = 0x1, kMappingWritable = 0x2;
// Below this many pages populating them costs less than a question.
constexpr uintptr_t kPagesWorthAQuestion = 32;

// Forks so far, counted in each child: a system call for the process id on every question
// would cost as much as the question.
std::atomic<uint32_t> g_forks{0};

uint32_t Forks() {
    static const bool counting = [] {
        pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)counting;
    return g_forks.load(std::memory_order_relaxed);
}

// Each thread keeps the maps file open; a child of fork() opens its own, since the one it
// inherited shows its parent's mappings.
class MapsFile {
public:
    MapsFile() = default;
    MapsFile(const MapsFile&) = delete;
    MapsFile& operator=(const MapsFile&) = delete;
    ~MapsFile() {
        if (m_fd >= 0) close(m_fd);
    }
    int fd() {
        const uint32_t forks = Forks();
        if (m_fd < 0 || forks != m_forks) {
            if (m_fd >= 0) close(m_fd);
            m_fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
            m_forks = forks;
        }
        return m_fd;
    }

private:
    int m_fd = -1;
    uint32_t m_forks = 0;
};
thread_local MapsFile t_mapsFile;

// The access of [begin, end) by the mappings over it, as ProbeAccess gives it; false when the
// kernel cannot be asked.
bool AskMappings(uintptr_t begin, uintptr_t end, std::optional<bool>& access) {
    const int fd = t_mapsFile.fd();
    if (fd < 0) return false;
    bool writable = true;
    for (uintptr_t at = begin; at < end;) {
        MappingQuery q{};
        q.size = sizeof q;
        q.queryAddress = at;
        if (ioctl(fd, kQueryMapping, &q) != 0) {
            if (errno != ENOENT) return false;
            access.reset();  // a hole
            return true;
        }
        if (q.start > at || q.end <= at || !(q.flags & kMappingReadable)) {
            access.reset();
            return true;
        }
        writable = writable && (q.flags & kMappingWritable) != 0;
        at = q.end;
    }
    access = writable;
    return true;
}

// The access of the pages: writable, read-only, or not mapped (nothing). A short range is
// faulted in as a lock does, a long one asked of the mappings; the look at the process's
// mappings is for systems with neither.
std::optional<bool> ProbeAccess(uintptr_t begin, uintptr_t end) {
    std::optional<bool> access;
    if ((end - begin) / PAGE_SIZE >= kPagesWorthAQuestion && AskMappings(begin, end, access)) return access;
#if defined(MADV_POPULATE_WRITE) && defined(MADV_POPULATE_READ)
    auto* start = reinterpret_cast<void*>(begin);
    if (madvise(start, end - begin, MADV_POPULATE_WRITE) == 0) return true;
    if (errno != EINVAL && madvise(start, end - begin, MADV_POPULATE_READ) == 0) return false;
    if (errno != EINVAL) return std::nullopt;
#endif
    if (RangeAccessible(begin, end, true)) return true;
    if (RangeAccessible(begin, end, false)) return false;
    return std::nullopt;
}

// Bytes the user side may lock, as the process's lock limit says (no limit for a process that
// may lock without one).
size_t UserLockLimit() {
    if (geteuid() == 0) return SIZE_MAX;
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

// ---- Pool -----------------------------------------------------------------------------------

std::string PoolTagText(uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

void* ExAllocatePoolWithTag(POOL_TYPE type, size_t bytes, uint32_t tag) {
    if (type == PagedPool && KeGetCurrentIrql() >= DISPATCH_LEVEL)
        KernelCheckFailed("paged pool allocated at DISPATCH_LEVEL or above (tag " + PoolTagText(tag) + ")");
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) return nullptr;
    std::memset(p, kFreshPoolByte, bytes);
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    pool.blocks[p] = PoolBlock{tag, bytes};
    return p;
}

void ExFreePoolWithTag(void* p, uint32_t tag) {
    if (p == nullptr) KernelCheckFailed("ExFreePool of a null pointer");
    {
        Pool& pool = ThePool();
        std::lock_guard lock(pool.mutex);
        auto it = pool.blocks.find(p);
        if (it == pool.blocks.end()) KernelCheckFailed("ExFreePool of memory that is not pool (or freed twice)");
        if (tag != 0 && it->second.tag != tag)
            KernelCheckFailed("ExFreePoolWithTag with tag " + PoolTagText(tag) + " of memory tagged " +
                              PoolTagText(it->second.tag));
        pool.blocks.erase(it);
    }
    std::free(p);
}

void ExFreePool(void* p) { ExFreePoolWithTag(p, 0); }

std::map<uint32_t, PoolUse> PoolLedger() {
    std::map<uint32_t, PoolUse> ledger;
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    for (auto& [p, block] : pool.blocks) {
        PoolUse& use = ledger[block.tag];
        ++use.allocations;
        use.bytes += block.bytes;
    }
    return ledger;
}

std::string PoolLedgerText() {
    auto ledger = PoolLedger();
    if (ledger.empty()) return "empty";
    std::string text;
    for (auto& [tag, use] : ledger) {
        if (!text.empty()) text += "; ";
        text += PoolTagText(tag) + ": " + std::to_string(use.allocations) +
                (use.allocations == 1 ? " allocation, " : " allocations, ") + std::to_string(use.bytes) + " bytes";
    }
    return text;
}

// ---- Memory descriptor lists ----------------------------------------------------------------

// The byte a freed descriptor list holds while it is kept.
constexpr uint8_t kFreedMdlByte = 0xCD;

MDL* IoAllocateMdl(void* virtualAddress, uint32_t length, bool, bool, IRP*) {
    uintptr_t va = reinterpret_cast<uintptr_t>(virtualAddress);
    if (length == 0 || va + length < va) return nullptr;
    MDL* mdl = nullptr;
    PageTables& t = ThePageTables();
    {
        std::lock_guard lock(t.mutex);
        if (!t.keptMdls.empty()) {
            mdl = t.keptMdls.back();
            t.keptMdls.pop_back();
            ASAN_UNPOISON_MEMORY_REGION(mdl, sizeof *mdl);
        } else {
            mdl = new MDL;
        }
        *mdl = MDL{};
        mdl->StartVa = reinterpret_cast<void*>(va & ~uintptr_t{PAGE_SIZE - 1});
        mdl->ByteOffset = static_cast<uint32_t>(va & (PAGE_SIZE - 1));
        mdl->ByteCount = length;
        if (t.keptNodes.empty()) {
            t.liveMdls.insert(mdl);
        } else {
            auto node = std::move(t.keptNodes.back());
            t.keptNodes.pop_back();
            node.value() = mdl;
            t.liveMdls.insert(std::move(node));
        }
    }
    return mdl;
}

void IoFreeMdl(MDL* mdl) {
    PageTables& t = ThePageTables();
    std::lock_guard lock(t.mutex);
    CheckMdlLocked(t, mdl, "IoFreeMdl");
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) KernelCheckFailed("IoFreeMdl of a list whose pages are still locked");
    t.keptNodes.push_back(t.liveMdls.extract(mdl));
    std::memset(static_cast<void*>(mdl), kFreedMdlByte, sizeof *mdl);
    ASAN_POISON_MEMORY_REGION(mdl, sizeof *mdl);
    t.keptMdls.push_back(mdl);
}

void MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE, LOCK_OPERATION operation) {
    PageTables& t = ThePageTables();
    std::unique_lock lock(t.mutex);
    CheckMdlLocked(t, mdl, "MmProbeAndLockPages");
    if (KeGetCurrentIrql() > APC_LEVEL) KernelCheckFailed("MmProbeAndLockPages above APC_LEVEL");
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) KernelCheckFailed("MmProbeAndLockPages of a list already locked");
    uintptr_t begin = reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(mdl));
    bool needWrite = operation != IoReadAccess;
    uintptr_t first = PageDown(begin), last = PageUp(begin + mdl->ByteCount);
    std::optional<bool> access = CoveredLocked(t, first, last);
    if (!access || (needWrite && !*access)) {
        // Pages nobody holds locked: the process's mappings tell.
        lock.unlock();
        access =
            RangeAccessible(begin, begin + mdl->ByteCount, needWrite) ? std::optional<bool>(needWrite) : std::nullopt;
        lock.lock();
    }
    if (!access) {
        char text[96];
        std::snprintf(text, sizeof text, "access fault probing %u bytes at 0x%" PRIxPTR " for %s", mdl->ByteCount,
                      begin, needWrite ? "writing" : "reading");
        throw AccessFault(text);
    }
    AddLocked(t.descriptors, first, last, *access);
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(MDL* mdl) {
    PageTables& t = ThePageTables();
    std::lock_guard lock(t.mutex);
    CheckMdlLocked(t, mdl, "MmUnlockPages");
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) KernelCheckFailed("MmUnlockPages of a list that is not locked");
    uintptr_t begin = reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(mdl));
    RemoveLocked(t.descriptors, PageDown(begin), PageUp(begin + mdl->ByteCount));
    mdl->MdlFlags &= static_cast<uint16_t>(~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA));
    mdl->MappedSystemVa = nullptr;
}

void* MmGetSystemAddressForMdlSafe(MDL* mdl, uint32_t) {
    PageTables& t = ThePageTables();
    std::lock_guard lock(t.mutex);
    CheckMdlLocked(t, mdl, "MmGetSystemAddressForMdlSafe");
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) return nullptr;
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

// ---- User page locks ------------------------------------------------------------------------

namespace {
// The pages of a user range; false for an empty or wrapping one.
bool UserPages(void* address, size_t length, uintptr_t& first, uintptr_t& last) {
    auto a = reinterpret_cast<uintptr_t>(address);
    if (address == nullptr || length == 0 || a + length < a) return false;
    first = PageDown(a);
    last = PageUp(a + length);
    return true;
}
}  // namespace

NTSTATUS MmLockUserRange(void* address, size_t length) {
    uintptr_t first, last;
    if (!UserPages(address, length, first, last)) return STATUS_INVALID_PARAMETER;
    PageTables& t = ThePageTables();
    std::unique_lock lock(t.mutex);
    const size_t wanted = t.userBytes + (last - first);
    if (wanted > t.userLimit && wanted > (t.userLimit = UserLockLimit())) return STATUS_WORKING_SET_QUOTA;
    std::optional<bool> access = CoveredLocked(t, first, last);
    if (!access) {
        lock.unlock();
        access = ProbeAccess(first, last);
        lock.lock();
        if (!access) return STATUS_ACCESS_VIOLATION;
    }
    AddLocked(t.user, first, last, *access);
    t.userBytes += last - first;
    return STATUS_SUCCESS;
}

NTSTATUS MmUnlockUserRange(void* address, size_t length) {
    uintptr_t first, last;
    if (!UserPages(address, length, first, last)) return STATUS_INVALID_PARAMETER;
    PageTables& t = ThePageTables();
    std::lock_guard lock(t.mutex);
    if (!RemoveLocked(t.user, first, last)) return STATUS_NOT_LOCKED;
    t.userBytes -= last - first;
    return STATUS_SUCCESS;
}

size_t MdlsOutstanding() {
    PageTables& t = ThePageTables();
    std::lock_guard lock(t.mutex);
    return t.liveMdls.size();
}

size_t MdlsLocked() {
    PageTables& t = ThePageTables();
    std::lock_guard lock(t.mutex);
    size_t n = 0;
    for (MDL* mdl : t.liveMdls) n += (mdl->MdlFlags & MDL_PAGES_LOCKED) ? 1 : 0;
    return n;
}

}  // namespace nt
