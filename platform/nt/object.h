// Object manager: reference-counted objects and the one handle table that the kernel and the
// user side (platform/win32) share. A handle holds one reference; a driver that references an
// object by handle holds another, so closing the handle keeps the object alive.
#pragma once

#include "platform/nt/kernel.h"
#include "platform/nt/status.h"

#include <cstddef>
#include <cstdint>

namespace nt {

using HANDLE = void*;
using ACCESS_MASK = uint32_t;

constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK EVENT_QUERY_STATE = 0x0001;
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK EVENT_ALL_ACCESS = 0x001F0003;
constexpr ACCESS_MASK FILE_ALL_ACCESS = 0x001F01FF;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;

struct OBJECT_TYPE;
using POBJECT_TYPE = const OBJECT_TYPE*;

struct OBJECT_TYPE {
    const char* Name;
    // Called when the last handle to an object of this type is closed (may be null).
    void (*CloseLastHandle)(void* body);
    // Called when the last reference goes, before the memory is freed (may be null).
    void (*Delete)(void* body);
};

// Event objects: the body is a KEVENT.
extern const POBJECT_TYPE ExEventObjectType;
// File objects: the body is a FILE_OBJECT (platform/nt/io.h).
extern const POBJECT_TYPE IoFileObjectType;

// Creates an object of `bodySize` zeroed bytes with one reference (the caller's).
void* ObCreateObject(POBJECT_TYPE type, size_t bodySize);
void ObReferenceObject(void* object);
// Drops one reference; the last one deletes the object. An object that is not alive fails the run.
void ObDereferenceObject(void* object);
// Drops a reference that the caller took and holds, as ObDereferenceObject does, without
// looking up whether the object is alive: the reference keeps it so (a request's reference by
// handle, let go when the request is done).
void ObDereferenceOwnReference(void* object);
POBJECT_TYPE ObGetObjectType(void* object);

// Enters the object in the handle table with the access granted; the handle takes its own
// reference. Handle values are small multiples of 4 (they fit a 32-bit caller's field).
NTSTATUS ObInsertObject(void* object, ACCESS_MASK grantedAccess, HANDLE* handle);
// STATUS_INVALID_HANDLE for a handle not in the table, STATUS_OBJECT_TYPE_MISMATCH for an
// object of another type (type null: any), STATUS_ACCESS_DENIED when a user-mode caller asks for
// access the handle was not granted. On success the object carries a reference for the caller.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE type,
                                   KPROCESSOR_MODE accessMode, void** object, void* handleInformation);
// Removes the handle and drops its reference. STATUS_INVALID_HANDLE when there is no such handle.
NTSTATUS ObCloseHandle(HANDLE handle, KPROCESSOR_MODE mode);

// For tests: objects alive and handles open.
size_t ObLiveObjectCount();
size_t ObOpenHandleCount();

}  // namespace nt
