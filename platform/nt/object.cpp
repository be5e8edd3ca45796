#include "platform/nt/object.h"

#include "platform/nt/internal.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace nt {

namespace {

constexpr std::align_val_t kBodyAlign{16};

struct ObjectRecord {
    POBJECT_TYPE type = nullptr;
    size_t references = 0;
    size_t handles = 0;
};

struct HandleEntry {
    void* object;
    ACCESS_MASK access;
};

struct ObjectManager {
    std::mutex mutex;
    std::unordered_map<void*, ObjectRecord> objects;
    std::map<uintptr_t, HandleEntry> handles;
    uintptr_t nextHandle = 4;
};

ObjectManager& Objects() {
    static ObjectManager m;
    return m;
}

void FreeBody(void* body) { ::operator delete(body, kBodyAlign); }

const OBJECT_TYPE kEventType{"Event", nullptr, nullptr};

}  // namespace

const POBJECT_TYPE ExEventObjectType = &kEventType;

void* ObCreateObject(POBJECT_TYPE type, size_t bodySize) {
    void* body = ::operator new(bodySize == 0 ? 1 : bodySize, kBodyAlign);
    std::memset(body, 0, bodySize);
    ObjectManager& m = Objects();
    std::lock_guard lock(m.mutex);
    m.objects[body] = ObjectRecord{type, 1, 0};
    return body;
}

void ObReferenceObject(void* object) {
    ObjectManager& m = Objects();
    std::lock_guard lock(m.mutex);
    auto it = m.objects.find(object);
    if (it == m.objects.end()) KernelCheckFailed("ObReferenceObject on an object that is not alive");
    ++it->second.references;
}

void ObDereferenceObject(void* object) {
    POBJECT_TYPE type;
    {
        ObjectManager& m = Objects();
        std::lock_guard lock(m.mutex);
        auto it = m.objects.find(object);
        if (it == m.objects.end()) KernelCheckFailed("ObDereferenceObject on an object that is not alive");
        if (--it->second.references > 0) return;
        type = it->second.type;
    }
    // The deletion runs outside the manager's lock: a file object's close request goes to its driver.
    if (type->Delete) type->Delete(object);
    {
        ObjectManager& m = Objects();
        std::lock_guard lock(m.mutex);
        m.objects.erase(object);
    }
    FreeBody(object);
}

POBJECT_TYPE ObGetObjectType(void* object) {
    ObjectManager& m = Objects();
    std::lock_guard lock(m.mutex);
    auto it = m.objects.find(object);
    if (it == m.objects.end()) KernelCheckFailed("ObGetObjectType on an object that is not alive");
    return it->second.type;
}

NTSTATUS ObInsertObject(void* object, ACCESS_MASK grantedAccess, HANDLE* handle) {
    ObjectManager& m = Objects();
    std::lock_guard lock(m.mutex);
    auto it = m.objects.find(object);
    if (it == m.objects.end()) KernelCheckFailed("ObInsertObject on an object that is not alive");
    ++it->second.references;
    ++it->second.handles;
    uintptr_t value = m.nextHandle;
    m.nextHandle += 4;
    m.handles[value] = HandleEntry{object, grantedAccess};
    *handle = reinterpret_cast<HANDLE>(value);
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE type,
                                   KPROCESSOR_MODE accessMode, void** object, void*) {
    ObjectManager& m = Objects();
    std::lock_guard lock(m.mutex);
    auto h = m.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (h == m.handles.end()) return STATUS_INVALID_HANDLE;
    ObjectRecord& record = m.objects.at(h->second.object);
    if (type != nullptr && record.type != type) return STATUS_OBJECT_TYPE_MISMATCH;
    if (accessMode == UserMode && (desiredAccess & ~h->second.access) != 0) return STATUS_ACCESS_DENIED;
    ++record.references;
    *object = h->second.object;
    return STATUS_SUCCESS;
}

NTSTATUS ObCloseHandle(HANDLE handle, KPROCESSOR_MODE) {
    void* object;
    bool lastHandle;
    POBJECT_TYPE type;
    {
        ObjectManager& m = Objects();
        std::lock_guard lock(m.mutex);
        auto h = m.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (h == m.handles.end()) return STATUS_INVALID_HANDLE;
        object = h->second.object;
        m.handles.erase(h);
        ObjectRecord& record = m.objects.at(object);
        lastHandle = --record.handles == 0;
        type = record.type;
    }
    if (lastHandle && type->CloseLastHandle) type->CloseLastHandle(object);
    ObDereferenceObject(object);
    return STATUS_SUCCESS;
}

size_t ObLiveObjectCount() {
    ObjectManager& m = Objects();
    std::lock_guard lock(m.mutex);
    return m.objects.size();
}

size_t ObOpenHandleCount() {
    ObjectManager& m = Objects();
    std::lock_guard lock(m.mutex);
    return m.handles.size();
}

void detail::CloseAllHandles() {
    std::vector<HANDLE> open;
    {
        ObjectManager& m = Objects();
        std::lock_guard lock(m.mutex);
        for (auto& [value, entry] : m.handles) open.push_back(reinterpret_cast<HANDLE>(value));
    }
    for (HANDLE h : open) ObCloseHandle(h, KernelMode);
}

}  // namespace nt
