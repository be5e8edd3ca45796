// User-side system services the library and the programs call, with names and error numbers
// as the Win32 API has them: device open by name, synchronous device control, close, the
// thread's last error, events and waits, tick counts and sleeps on the platform clock, page
// locking and the executable's path.
#pragma once

#include "platform/nt/object.h"
#include "platform/nt/status.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace win32 {

using BOOL = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using LONG = int32_t;
using ULONG = uint32_t;
using SIZE_T = size_t;
using WCHAR = wchar_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using LPVOID = void*;
using HANDLE = nt::HANDLE;
using HMODULE = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});
constexpr DWORD MAX_PATH = 260;

// ---- Errors ---------------------------------------------------------------------------------

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_COMMAND = 22;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_ADAP_HDW_ERR = 57;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NOT_LOCKED = 158;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;  // a status with no mapping of its own
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_WORKING_SET_QUOTA = 1453;
constexpr DWORD ERROR_DEVICE_REMOVED = 1617;

// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);
// The Win32 error number of a kernel status.
DWORD RtlNtStatusToDosError(nt::NTSTATUS status);

// ---- Devices --------------------------------------------------------------------------------

constexpr DWORD GENERIC_READ = nt::GENERIC_READ;
constexpr DWORD GENERIC_WRITE = nt::GENERIC_WRITE;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// Device names only: "\\.\Kiv1" opens what "\DosDevices\Kiv1" links to (other names: file not
// found; a disposition other than OPEN_EXISTING: invalid parameter). The first open boots the
// kernel. Failure gives INVALID_HANDLE_VALUE with the last error set: ERROR_FILE_NOT_FOUND when
// no such device exists, ERROR_ACCESS_DENIED when it is open (in this or another process).
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPVOID securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Synchronous only (`overlapped` must be null). Fails (FALSE, last error from the status) for
// an error status; `*bytesReturned` is then 0.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, LPVOID overlapped);
// Device handles: cleanup, then close when the kernel holds no more references. Event handles:
// the event lives on while the kernel holds it.
BOOL CloseHandle(HANDLE object);

// Whether this process's device opens count as a 32-bit program's (the drivers then use the
// 32-bit forms of their records). Off by default; applies to opens made afterwards.
void SetProcess32Bit(bool is32Bit);
bool IsProcess32Bit();

// ---- Events and waits -----------------------------------------------------------------------

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Unnamed events only for now (a name fails with ERROR_NOT_SUPPORTED). Null on failure.
HANDLE CreateEventW(LPVOID eventAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Time-outs in milliseconds of platform time.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// ---- Time -----------------------------------------------------------------------------------

// Platform milliseconds as a 32-bit count that wraps.
DWORD GetTickCount();
// Sleeps for platform milliseconds (0 yields).
void Sleep(DWORD milliseconds);

// ---- Memory ---------------------------------------------------------------------------------

// Locks the pages of a range in the kernel's page tables (nt::MmLockUserRange). A failure is
// reported: FALSE with ERROR_WORKING_SET_QUOTA when the lock limit is reached,
// ERROR_INVALID_PARAMETER or ERROR_NOACCESS for a bad range; an unlock of a range that is not
// locked fails with ERROR_NOT_LOCKED.
BOOL VirtualLock(LPVOID address, SIZE_T size);
BOOL VirtualUnlock(LPVOID address, SIZE_T size);

// ---- Modules --------------------------------------------------------------------------------

// With a null module: the running executable's full path. Returns its length in characters
// without the terminating zero; a buffer too small gets the cut path, terminated, the result
// `size` and ERROR_INSUFFICIENT_BUFFER. 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// The folder that holds the running executable.
std::filesystem::path ExecutableFolder();

}  // namespace win32
