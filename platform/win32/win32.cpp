/*
 * User-mode calls in the Win32 manner are carried out here on the kernel's object manager, on
 * shared named events, on the platform clock and on the Linux loader. A handle passed to an event
 * call or to device control is first turned into a referenced object, used, and then released, so
 * the object outlives the operation even if its handle is closed meanwhile. Failures end in a
 * per-thread error number, with kernel statuses translated on the way. The loader functions also
 * keep a per-thread text. Success does not reset the number everywhere, so it is meaningful only
 * after a failure or where a call documents it.
 */
#include "platform/win32/win32.h"

#include "platform/clock/clock.h"
#include "platform/nt/io.h"
#include "platform/nt/kernel.h"
#include "platform/nt/memory.h"
#include "platform/nt/pnp.h"
#include "platform/win32/named_event.h"
#include "platform/win32/serial.h"
#include "platform/win32/textconv.h"

#include <dlfcn.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwctype>
#include <string>
#include <thread>

namespace win32 {

namespace {

// Per thread, so a failure on one thread cannot overwrite the number another is about to read.
// SetEvent, DeviceIoControl and CloseHandle leave it untouched when they succeed.
thread_local DWORD t_lastError = ERROR_SUCCESS;
// Process-wide, unlike the last error, and atomic because one thread may set it while another
// opens a device.
std::atomic<bool> g_process32Bit{false};

// Returns FALSE so that a BOOL function can record the error and leave in one statement; functions
// that return a handle or a count ignore the result and return their own failure value.
BOOL FailWith(DWORD error) {
    t_lastError = error;
    return FALSE;
}

BOOL FailWithStatus(nt::NTSTATUS status) { return FailWith(RtlNtStatusToDosError(status)); }

// Named events: the kernel object holds this process's mapping of the shared event; the
// last reference unmaps it (and the last mapping anywhere removes it).
void DeleteNamedEvent(void* body) { named_event::Close(*static_cast<named_event::Mapping*>(body)); }
// The address of this object is the type's identity: ReferenceEvent compares against it to tell a
// shared event from a kernel one.
const nt::OBJECT_TYPE kNamedEventType{"NamedEvent", nullptr, DeleteNamedEvent};

// A referenced event (a kernel event or a named one) of a handle, or null with the last error
// set. Asked by type, so that the event's kind comes with the reference; the caller lets its
// own reference go (ObDereferenceOwnReference).
void* ReferenceEvent(HANDLE handle, nt::ACCESS_MASK access, bool& named) {
    void* object = nullptr;
    // A type mismatch only means that the other kind must be tried. A different failure status is
    // final and is reported at once.
    for (nt::POBJECT_TYPE type : {nt::ExEventObjectType, &kNamedEventType}) {
        nt::NTSTATUS status = nt::ObReferenceObjectByHandle(handle, access, type, nt::UserMode, &object, nullptr);
        if (status == nt::STATUS_OBJECT_TYPE_MISMATCH) continue;
        if (!nt::NT_SUCCESS(status)) {
            FailWithStatus(status);
            return nullptr;
        }
        named = type == &kNamedEventType;
        return object;
    }
    // No event: refused as the access check refuses first.
    nt::NTSTATUS status = nt::ObReferenceObjectByHandle(handle, access, nullptr, nt::UserMode, &object, nullptr);
    // The handle is good and grants the access but refers to something else, such as a device
    // file. The reference just gained must be dropped before reporting the mismatch, which reaches
    // the caller as ERROR_INVALID_HANDLE.
    if (nt::NT_SUCCESS(status)) {
        nt::ObDereferenceObject(object);
        status = nt::STATUS_OBJECT_TYPE_MISMATCH;
    }
    FailWithStatus(status);
    return nullptr;
}

// Valid only for an object that ReferenceEvent returned with `named` true; the cast itself checks
// nothing.
const named_event::Mapping& MappingOf(void* event) { return *static_cast<named_event::Mapping*>(event); }

// Reads the link that Linux keeps to the running program. readlink writes no terminating zero, so
// the buffer is cut to the returned length. Failure gives an empty string, which
// GetModuleFileNameW reports as file not found.
std::string ExecutablePathBytes() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return {};
    path.resize(static_cast<size_t>(n));
    return path;
}

}  // namespace

// ---- Errors ---------------------------------------------------------------------------------

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

// Several statuses share one error, so the number cannot be turned back into its status. For
// example, STATUS_DELETE_PENDING and STATUS_ACCESS_DENIED both become ERROR_ACCESS_DENIED. A
// status without a case gives ERROR_MR_MID_NOT_FOUND, so a newly used status needs a case here to
// be told apart.
DWORD RtlNtStatusToDosError(nt::NTSTATUS status) {
    using namespace nt;
    switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_NO_SUCH_DEVICE: return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_PATH_NOT_FOUND: return ERROR_PATH_NOT_FOUND;
    case STATUS_ACCESS_DENIED:
    case STATUS_DELETE_PENDING: return ERROR_ACCESS_DENIED;
    case STATUS_INVALID_HANDLE:
    case STATUS_OBJECT_TYPE_MISMATCH: return ERROR_INVALID_HANDLE;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_INVALID_DEVICE_STATE: return ERROR_BAD_COMMAND;
    case STATUS_DATA_ERROR: return ERROR_CRC;
    case STATUS_UNSUCCESSFUL: return ERROR_GEN_FAILURE;
    case STATUS_SHARING_VIOLATION: return ERROR_SHARING_VIOLATION;
    case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    case STATUS_ADAPTER_HARDWARE_ERROR: return ERROR_ADAP_HDW_ERR;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_OBJECT_NAME_INVALID: return ERROR_INVALID_NAME;
    case STATUS_OBJECT_NAME_COLLISION: return ERROR_ALREADY_EXISTS;
    case STATUS_BUFFER_OVERFLOW: return ERROR_MORE_DATA;
    case STATUS_CANCELLED: return ERROR_OPERATION_ABORTED;
    case STATUS_ACCESS_VIOLATION: return ERROR_NOACCESS;
    case STATUS_WORKING_SET_QUOTA: return ERROR_WORKING_SET_QUOTA;
    case STATUS_NOT_LOCKED: return ERROR_NOT_LOCKED;
    case STATUS_INVALID_DEVICE_REQUEST:
    case STATUS_NOT_IMPLEMENTED: return ERROR_INVALID_FUNCTION;
    case STATUS_IO_DEVICE_ERROR: return ERROR_IO_DEVICE;
    case STATUS_DEVICE_NOT_CONNECTED: return ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_DEVICE_REMOVED: return ERROR_DEVICE_REMOVED;
    default: return ERROR_MR_MID_NOT_FOUND;
    }
}

// ---- Devices --------------------------------------------------------------------------------

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPVOID, DWORD creationDisposition, DWORD, HANDLE) {
    static const std::wstring devicePrefix = L"\\\\.\\";
    std::wstring name = fileName ? fileName : L"";
    // Serial names are tested first because they may come without the device prefix, and with it
    // they would otherwise be looked up as kernel devices.
    if (int port = SerialPortNameNumber(name); port > 0) {
        if (creationDisposition != OPEN_EXISTING) {
            FailWith(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        return OpenSerialPort(port);
    }
    // The prefix alone, with no device name after it, counts as not found. This test precedes the
    // disposition check, so an unknown name gives ERROR_FILE_NOT_FOUND whatever the disposition.
    if (name.rfind(devicePrefix, 0) != 0 || name.size() == devicePrefix.size()) {
        FailWith(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition != OPEN_EXISTING) {
        FailWith(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The prefix is four characters long, so "\\.\Kiv1" leaves "Kiv1", which is looked up under
    // "\DosDevices\". The 32-bit setting is read at this moment and handed over with the open.
    nt::FILE_OBJECT* file = nullptr;
    nt::NTSTATUS status = nt::IoOpenDevice(L"\\DosDevices\\" + name.substr(devicePrefix.size()), desiredAccess,
                                           g_process32Bit.load(), &file);
    if (!nt::NT_SUCCESS(status)) {
        FailWithStatus(status);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = nullptr;
    nt::ObInsertObject(file, nt::FILE_ALL_ACCESS, &handle);
    nt::ObDereferenceObject(file);  // the handle holds the file now
    t_lastError = ERROR_SUCCESS;
    return handle;
}

// The first matching entry of the log wins. Both the source and the code must match, so other
// kernel events are passed over.
std::wstring MachineRefusal() {
    for (const nt::EventLogEntry& entry : nt::EventLogEntries())
        if (entry.source == nt::kKernelEventSource && entry.errorCode == nt::EVENT_MACHINE_REFUSED)
            return Utf8ToWide(entry.text.c_str());
    return {};
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, LPVOID overlapped) {
    // Cleared before the first check, so that the early failures below also leave a defined count.
    if (bytesReturned) *bytesReturned = 0;
    if (overlapped != nullptr) return FailWith(ERROR_NOT_SUPPORTED);
    void* object = nullptr;
    // Asking for the file type refuses an event handle here, before its body could be cast to a
    // FILE_OBJECT. No access right is demanded at this point.
    nt::NTSTATUS status =
        nt::ObReferenceObjectByHandle(device, 0, nt::IoFileObjectType, nt::UserMode, &object, nullptr);
    if (!nt::NT_SUCCESS(status)) return FailWithStatus(status);
    uint32_t returned = 0;
    status = nt::IoDeviceControl(static_cast<nt::FILE_OBJECT*>(object), ioControlCode, inBuffer, inBufferSize,
                                 outBuffer, outBufferSize, &returned);
    // The reference is held until the request has returned; without it, a CloseHandle on another
    // thread could take the file away during the call.
    nt::ObDereferenceOwnReference(object);
    if (bytesReturned) *bytesReturned = returned;
    if (!nt::NT_SUCCESS(status)) return FailWithStatus(status);
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    nt::NTSTATUS status = nt::ObCloseHandle(object, nt::UserMode);
    if (!nt::NT_SUCCESS(status)) return FailWithStatus(status);
    return TRUE;
}

void SetProcess32Bit(bool is32Bit) { g_process32Bit.store(is32Bit); }

bool IsProcess32Bit() { return g_process32Bit.load(); }

// ---- Events and waits -----------------------------------------------------------------------

HANDLE CreateEventW(LPVOID, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    HANDLE handle = nullptr;
    if (name == nullptr || name[0] == L'\0') {
        // Creation gives this function a reference and insertion gives the handle one. Dropping
        // the first leaves the handle as the owner, so closing it can release the event.
        auto* event = static_cast<nt::KEVENT*>(nt::ObCreateObject(nt::ExEventObjectType, sizeof(nt::KEVENT)));
        nt::KeInitializeEvent(event, manualReset ? nt::NotificationEvent : nt::SynchronizationEvent, initialState != 0);
        nt::ObInsertObject(event, nt::EVENT_ALL_ACCESS, &handle);
        nt::ObDereferenceObject(event);
        t_lastError = ERROR_SUCCESS;
        return handle;
    }
    auto* mapping =
        static_cast<named_event::Mapping*>(nt::ObCreateObject(&kNamedEventType, sizeof(named_event::Mapping)));
    bool existed = false;
    // Opened before a handle is made, so a failure has only the object to release and no handle to
    // withdraw.
    DWORD error = named_event::Open(name, manualReset != 0, initialState != 0, *mapping, existed);
    if (error != ERROR_SUCCESS) {
        nt::ObDereferenceObject(mapping);
        FailWith(error);
        return nullptr;
    }
    nt::ObInsertObject(mapping, nt::EVENT_ALL_ACCESS, &handle);
    nt::ObDereferenceObject(mapping);
    // Set last, since the caller learns from it whether the event was already there; the returned
    // handle looks the same in both cases.
    t_lastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return handle;
}

// Needs a handle with the modify right. The event's kind decides whether the shared mapping or the
// kernel event is signalled.
BOOL SetEvent(HANDLE event) {
    bool named = false;
    void* e = ReferenceEvent(event, nt::EVENT_MODIFY_STATE, named);
    if (e == nullptr) return FALSE;
    if (named)
        named_event::Set(MappingOf(e));
    else
        nt::KeSetEvent(static_cast<nt::KEVENT*>(e), 0, false);
    nt::ObDereferenceOwnReference(e);
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    bool named = false;
    void* e = ReferenceEvent(event, nt::EVENT_MODIFY_STATE, named);
    if (e == nullptr) return FALSE;
    if (named)
        named_event::Reset(MappingOf(e));
    else
        nt::KeClearEvent(static_cast<nt::KEVENT*>(e));
    nt::ObDereferenceOwnReference(e);
    return TRUE;
}

// A handle that is no event, or one without the synchronize right, gives WAIT_FAILED with the last
// error set, never a time-out.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    bool named = false;
    void* e = ReferenceEvent(handle, nt::SYNCHRONIZE, named);
    if (e == nullptr) return WAIT_FAILED;
    bool signalled = false;
    if (named) {
        signalled = named_event::Wait(MappingOf(e), milliseconds);
    } else {
        // Negative means relative to now, in units of 100 ns: 250 ms becomes -2,500,000. The cast
        // to 64 bits comes before the negation, which would wrap in a DWORD. For INFINITE the
        // value is computed but not used, as a null pointer is passed instead.
        int64_t timeout = -static_cast<int64_t>(milliseconds) * 10000;
        signalled = nt::KeWaitForSingleObject(static_cast<nt::KEVENT*>(e), nt::UserRequest, nt::UserMode, false,
                                              milliseconds == INFINITE ? nullptr : &timeout) != nt::STATUS_TIMEOUT;
    }
    nt::ObDereferenceOwnReference(e);
    return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// ---- Time -----------------------------------------------------------------------------------

DWORD GetTickCount() { return zclock::Clock::instance().tickCount(); }

// The clock takes microseconds. The product is formed in 64 bits because it can exceed a DWORD:
// 5,000,000 ms are 5,000,000,000 µs.
void Sleep(DWORD milliseconds) {
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        zclock::Clock::instance().sleepFor(uint64_t{milliseconds} * 1000);
}

// ---- Memory ---------------------------------------------------------------------------------

BOOL VirtualLock(LPVOID address, SIZE_T size) {
    nt::NTSTATUS status = nt::MmLockUserRange(address, size);
    return nt::NT_SUCCESS(status) ? TRUE : FailWithStatus(status);
}

BOOL VirtualUnlock(LPVOID address, SIZE_T size) {
    nt::NTSTATUS status = nt::MmUnlockUserRange(address, size);
    return nt::NT_SUCCESS(status) ? TRUE : FailWithStatus(status);
}

// ---- Modules --------------------------------------------------------------------------------

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (module != nullptr) {
        FailWith(ERROR_NOT_SUPPORTED);
        return 0;
    }
    std::wstring path = BytesToWide(ExecutablePathBytes().c_str());
    if (path.empty()) {
        FailWith(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // Must come before the copying below, where `size - 1` would wrap to a huge count.
    if (size == 0) {
        FailWith(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equality is already too small, because the terminating zero needs a place. A path of 20
    // characters with `size` 20 is cut to 19 and returns 20; with `size` 21 it fits and also
    // returns 20. A result equal to `size` therefore means a cut path, and a smaller nonzero one a
    // whole path.
    if (path.size() >= size) {
        std::wmemcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = L'\0';
        FailWith(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::wmemcpy(fileName, path.c_str(), path.size() + 1);
    t_lastError = ERROR_SUCCESS;
    return static_cast<DWORD>(path.size());
}

// Built from the raw bytes without a detour through wide text, so a folder name that is not UTF-8
// still leads to the real folder.
std::filesystem::path ExecutableFolder() { return std::filesystem::path(ExecutablePathBytes()).parent_path(); }

namespace {
// A copy of its own, because reading dlerror() clears the loader's message. Success does not clear
// it, so it is to be read only after a failure.
thread_local std::string t_loaderError;

BOOL LoaderFailure(DWORD error, std::string text) {
    t_loaderError = std::move(text);
    return FailWith(error);
}
}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
    std::string path = WideToUtf8(fileName ? fileName : L"");
    if (path.empty() || path[0] != '/') {
        LoaderFailure(ERROR_INVALID_PARAMETER, "\"" + path + "\" is not an absolute path");
        return nullptr;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // The error-code form of exists() keeps a failed lookup from throwing; it then counts as a
        // missing file.
        std::error_code error;
        LoaderFailure(std::filesystem::exists(path, error) ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND, dlerror());
        return nullptr;
    }
    t_lastError = ERROR_SUCCESS;
    return module;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (module == nullptr || procName == nullptr) {
        LoaderFailure(ERROR_INVALID_HANDLE, "no module or no name");
        return nullptr;
    }
    // Discards an older message, so that the text read after dlsym belongs to this lookup.
    dlerror();
    void* symbol = dlsym(module, procName);
    if (symbol == nullptr) {
        // A symbol may exist with the value null, in which case dlsym reports no error and there
        // is no text; a message is made up from the name instead.
        const char* text = dlerror();
        LoaderFailure(ERROR_PROC_NOT_FOUND, text ? text : std::string(procName) + " is null");
        return nullptr;
    }
    t_lastError = ERROR_SUCCESS;
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr) return LoaderFailure(ERROR_INVALID_HANDLE, "no module");
    if (dlclose(module) != 0) return LoaderFailure(ERROR_INVALID_HANDLE, dlerror());
    return TRUE;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
    // RTLD_NOLOAD makes dlopen find only a library that is already loaded, and RTLD_NODELETE marks
    // it to stay mapped. On a failed lookup `*module` has been overwritten with null.
    if (flags != GET_MODULE_HANDLE_EX_FLAG_PIN || moduleName == nullptr || module == nullptr)
        return LoaderFailure(ERROR_INVALID_PARAMETER, "only pinning a module by its path is offered");
    *module = dlopen(WideToUtf8(moduleName).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
    if (*module == nullptr) return LoaderFailure(ERROR_MOD_NOT_FOUND, "no library of that path is loaded");
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

std::string LoaderErrorText() { return t_loaderError; }

// ---- Files ----------------------------------------------------------------------------------

namespace {

// Matches the whole name, not a part of it. Without a star, pattern and name advance together, and
// both must end at the same point.
bool MatchesNoCase(const wchar_t* name, const wchar_t* pattern) {
    for (; *pattern != L'\0'; ++pattern, ++name) {
        if (*pattern == L'*') {
            while (pattern[1] == L'*') ++pattern;
            // Tries the rest of the pattern at each remaining position, the end of the name
            // included, so a star can stand for nothing. For "*.ini" and "a.b.ini", the first dot
            // fails at "b" against "i" and the second one matches.
            for (const wchar_t* rest = name;; ++rest) {
                if (MatchesNoCase(rest, pattern + 1)) return true;
                if (*rest == L'\0') return false;
            }
        }
        if (*name == L'\0') return false;
        if (*pattern != L'?' && std::towlower(*pattern) != std::towlower(*name)) return false;
    }
    return *name == L'\0';
}

// Compares letter by letter in lower case, then puts the shorter name first: "ab" before "abc".
// Names that differ only in case fall back to the exact comparison, so "A" precedes "a" and the
// sorted order does not depend on the order in which the folder was read.
bool LessNoCase(const std::wstring& a, const std::wstring& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const wint_t x = std::towlower(a[i]), y = std::towlower(b[i]);
        if (x != y) return x < y;
    }
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

std::vector<std::wstring> FindFiles(const std::filesystem::path& folder, const std::wstring& pattern) {
    std::vector<std::wstring> names;
    std::error_code error;
    // An error while stepping ends the loop, and the names gathered so far are still returned.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from the loop's own error, so that an entry whose kind cannot be read is
        // skipped without ending the listing. Links are followed, so a link to a regular file
        // counts.
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        std::wstring name = BytesToWide(it->path().filename().c_str());
        if (MatchesNoCase(name.c_str(), pattern.c_str())) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), LessNoCase);
    return names;
}

}  // namespace win32
