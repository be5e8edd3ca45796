#include "platform/nt/object.h"

#include "platform/nt/internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace nt {

namespace {

// Bodies start on a cache line: the files of devices opened one after another are made one
// after another, and each device's request counts would otherwise share a line.
constexpr std::align_val_t kBodyAlign{64};

// References change under the shard's shared lock (the record stays where it is while the
// object lives); the record comes and goes, and handles change, under its exclusive lock. It
// sits on the cache line in front of its body, in one allocation with it, and the shard's table
// maps each live body to it: a body that is not alive is found out without touching it.
struct alignas(64) ObjectRecord {
    ObjectRecord(POBJECT_TYPE t, size_t r) : type(t), references(r) {}
    POBJECT_TYPE type;
    std::atomic<size_t> references;
    size_t handles = 0;
};
static_assert(sizeof(ObjectRecord) == static_cast<size_t>(kBodyAlign));

// The handle holds a reference, so its object's record stays where it is while the entry
// lives: a reference by handle needs only the handle's shard.
struct HandleEntry {
    void* object;
    ACCESS_MASK access;
    ObjectRecord* record;
};

// A reader-writer lock in one atomic word: a reader that meets no writer takes and gives it
// back with one atomic operation each (every request references its file by handle and lets
// it go); a writer sets its bit, which turns new readers away, and waits for the readers in.
class ShardLock {
public:
    void lock_shared() {
        if (m_state.fetch_add(1, std::memory_order_acquire) & kWriter) [[unlikely]]
            waitShared();
    }
    void unlock_shared() {
        if (m_state.fetch_sub(1, std::memory_order_release) == (kWriter | 1)) [[unlikely]]
            m_state.notify_all();
    }
    void lock() {
        uint32_t state = m_state.load(std::memory_order_relaxed);
        for (;;) {
            if (state & kWriter) {
                m_state.wait(state, std::memory_order_relaxed);
                state = m_state.load(std::memory_order_relaxed);
            } else if (m_state.compare_exchange_weak(state, state | kWriter, std::memory_order_acquire)) {
                break;
            }
        }
        while ((state = m_state.load(std::memory_order_acquire)) != kWriter) m_state.wait(state);
    }
    void unlock() {
        m_state.fetch_and(~kWriter, std::memory_order_release);
        m_state.notify_all();
    }

private:
    static constexpr uint32_t kWriter = 1u << 31;

    // A writer holds or waits for the lock: step back until it is done.
    void waitShared() {
        if (m_state.fetch_sub(1, std::memory_order_relaxed) == (kWriter | 1)) m_state.notify_all();
        uint32_t state = m_state.load(std::memory_order_relaxed);
        for (;;) {
            if (state & kWriter) {
                m_state.wait(state, std::memory_order_relaxed);
                state = m_state.load(std::memory_order_relaxed);
            } else if (m_state.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) {
                return;
            }
        }
    }

    std::atomic<uint32_t> m_state{0};  // the writer's bit and the count of readers
};

// Objects and handles live in shards, each with its own lock, so that callers using objects of
// their own (a device each) do not wait for one another, nor share a cache line. Looking up
// takes a shard's lock shared: callers whose objects meet in a shard only read it together.
// A handle's shard lock is taken before its object's.
constexpr size_t kShards = 64;

struct alignas(64) ObjectShard {
    ShardLock mutex;
    std::unordered_map<void*, ObjectRecord*> objects;
};

struct alignas(64) HandleShard {
    ShardLock mutex;
    std::map<uintptr_t, HandleEntry> handles;
};

struct ObjectManager {
    ObjectShard objects[kShards];
    HandleShard handles[kShards];
    std::atomic<uintptr_t> nextHandle{4};
};

[[gnu::always_inline]] inline ObjectManager& Objects() { return detail::KernelState<ObjectManager>(); }

[[gnu::always_inline]] inline ObjectShard& ObjectShardOf(void* object) {
    auto a = reinterpret_cast<uintptr_t>(object);
    return Objects().objects[(a >> 6 ^ a >> 12) % kShards];
}

[[gnu::always_inline]] inline HandleShard& HandleShardOf(HANDLE handle) {
    return Objects().handles[(reinterpret_cast<uintptr_t>(handle) >> 2) % kShards];
}

void FreeBody(void* body) {
    ObjectRecord* record = static_cast<ObjectRecord*>(body) - 1;
    record->~ObjectRecord();
    ::operator delete(record, kBodyAlign);
}

const OBJECT_TYPE kEventType{"Event", nullptr, nullptr};

}  // namespace

const POBJECT_TYPE ExEventObjectType = &kEventType;

void* ObCreateObject(POBJECT_TYPE type, size_t bodySize) {
    auto* record = new (::operator new(sizeof(ObjectRecord) + bodySize, kBodyAlign)) ObjectRecord(type, 1);
    void* body = record + 1;
    std::memset(body, 0, bodySize);
    ObjectShard& shard = ObjectShardOf(body);
    std::lock_guard lock(shard.mutex);
    shard.objects.try_emplace(body, record);
    return body;
}

void ObReferenceObject(void* object) {
    ObjectShard& shard = ObjectShardOf(object);
    std::shared_lock lock(shard.mutex);
    auto it = shard.objects.find(object);
    if (it == shard.objects.end()) KernelCheckFailed("ObReferenceObject on an object that is not alive");
    it->second->references.fetch_add(1, std::memory_order_relaxed);
}

namespace {
// The last reference has gone. The deletion runs outside the shard's lock: a file object's
// close request goes to its driver.
void DeleteObject(void* object, POBJECT_TYPE type) {
    if (type->Delete) type->Delete(object);
    ObjectShard& shard = ObjectShardOf(object);
    {
        std::lock_guard lock(shard.mutex);
        shard.objects.erase(object);
    }
    FreeBody(object);
}
}  // namespace

void ObDereferenceObject(void* object) {
    POBJECT_TYPE type;
    {
        ObjectShard& shard = ObjectShardOf(object);
        std::shared_lock lock(shard.mutex);
        auto it = shard.objects.find(object);
        if (it == shard.objects.end()) KernelCheckFailed("ObDereferenceObject on an object that is not alive");
        if (it->second->references.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
        type = it->second->type;
    }
    DeleteObject(object, type);
}

void ObDereferenceOwnReference(void* object) {
    ObjectRecord* record = static_cast<ObjectRecord*>(object) - 1;  // alive: the caller's reference holds it
    if (record->references.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
    DeleteObject(object, record->type);
}

POBJECT_TYPE ObGetObjectType(void* object) {
    ObjectShard& shard = ObjectShardOf(object);
    std::shared_lock lock(shard.mutex);
    auto it = shard.objects.find(object);
    if (it == shard.objects.end()) KernelCheckFailed("ObGetObjectType on an object that is not alive");
    return it->second->type;
}

NTSTATUS ObInsertObject(void* object, ACCESS_MASK grantedAccess, HANDLE* handle) {
    auto value = Objects().nextHandle.fetch_add(4);
    *handle = reinterpret_cast<HANDLE>(value);
    HandleShard& handles = HandleShardOf(*handle);
    std::lock_guard handleLock(handles.mutex);
    ObjectShard& shard = ObjectShardOf(object);
    std::lock_guard lock(shard.mutex);
    auto it = shard.objects.find(object);
    if (it == shard.objects.end()) KernelCheckFailed("ObInsertObject on an object that is not alive");
    it->second->references.fetch_add(1, std::memory_order_relaxed);
    ++it->second->handles;
    handles.handles[value] = HandleEntry{object, grantedAccess, it->second};
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE type,
                                   KPROCESSOR_MODE accessMode, void** object, void*) {
    HandleShard& handles = HandleShardOf(handle);
    std::shared_lock handleLock(handles.mutex);
    auto h = handles.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (h == handles.handles.end()) return STATUS_INVALID_HANDLE;
    ObjectRecord& record = *h->second.record;
    if (type != nullptr && record.type != type) return STATUS_OBJECT_TYPE_MISMATCH;
    if (accessMode == UserMode && (desiredAccess & ~h->second.access) != 0) return STATUS_ACCESS_DENIED;
    record.references.fetch_add(1, std::memory_order_relaxed);
    *object = h->second.object;
    return STATUS_SUCCESS;
}

NTSTATUS ObCloseHandle(HANDLE handle, KPROCESSOR_MODE) {
    void* object;
    bool lastHandle;
    POBJECT_TYPE type;
    {
        HandleShard& handles = HandleShardOf(handle);
        std::lock_guard handleLock(handles.mutex);
        auto h = handles.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (h == handles.handles.end()) return STATUS_INVALID_HANDLE;
        object = h->second.object;
        ObjectRecord& record = *h->second.record;
        handles.handles.erase(h);
        ObjectShard& shard = ObjectShardOf(object);
        std::lock_guard lock(shard.mutex);
        lastHandle = --record.handles == 0;
        type = record.type;
    }
    if (lastHandle && type->CloseLastHandle) type->CloseLastHandle(object);
    ObDereferenceObject(object);
    return STATUS_SUCCESS;
}

size_t ObLiveObjectCount() {
    size_t n = 0;
    for (ObjectShard& shard : Objects().objects) {
        std::shared_lock lock(shard.mutex);
        n += shard.objects.size();
    }
    return n;
}

size_t ObOpenHandleCount() {
    size_t n = 0;
    for (HandleShard& shard : Objects().handles) {
        std::shared_lock lock(shard.mutex);
        n += shard.handles.size();
    }
    return n;
}

void detail::CloseAllHandles() {
    std::vector<HANDLE> open;
    for (HandleShard& shard : Objects().handles) {
        std::shared_lock lock(shard.mutex);
        for (auto& [value, entry] : shard.handles) open.push_back(reinterpret_cast<HANDLE>(value));
    }
    std::sort(open.begin(), open.end());
    for (HANDLE h : open) ObCloseHandle(h, KernelMode);
}

}  // namespace nt
