// User-side system services the library and the programs call, with names and error numbers
// as the Win32 API has them: device open by name, synchronous device control, close, the
// thread's last error, events (named ones shared between processes) and waits, tick counts and
// sleeps on the platform clock, page locking, the executable's path, loading libraries and
// finding files by pattern.
// Serial ports, the profile, the sleep inhibitor and the system's description have headers of
// their own beside this one.
#pragma once

#include "platform/nt/object.h"
#include "platform/nt/status.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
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

// Device names: "\\.\Kiv1" opens what "\DosDevices\Kiv1" links to; "COMn" and "\\.\COMn" open
// serial port n (platform/win32/serial.h). Other names: file not found; a disposition other
// than OPEN_EXISTING: invalid parameter. The first open boots the
// kernel. Failure gives INVALID_HANDLE_VALUE with the last error set: ERROR_FILE_NOT_FOUND when
// no such device exists, ERROR_ACCESS_DENIED when it is open (in this or another process).
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPVOID securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Why the kernel refused this process's machine description and so has no device to open (the
// line the boot printed on standard error, from the kernel's event log); empty unless refused.
std::wstring MachineRefusal();
// Synchronous only (`overlapped` must be null). Fails (FALSE, last error from the status) for
// an error status; `*bytesReturned` is then 0.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, LPVOID overlapped);
// Device handles: cleanup, then close when the kernel holds no more references. Event handles:
// the event lives on while the kernel holds it; a named event goes with its last handle in any
// process. Serial port handles: the port is closed.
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

// Without a name (null or empty): an event of this process, which a driver can reference by
// handle. With a name: an event shared between processes ("Global\" names are the machine's,
// others the user's; platform/win32/named_event.h); the one that exists is opened (its reset
// mode and state kept) and the last error is then ERROR_ALREADY_EXISTS. Null on failure.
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

using FARPROC = void (*)();
// Loads a shared library by its absolute path, with every symbol bound now and none made
// visible to later loads (a bare or relative name is refused: ERROR_INVALID_PARAMETER, as the
// system's search would not look beside the program). Null on failure: ERROR_MOD_NOT_FOUND
// when there is no such file, ERROR_BAD_EXE_FORMAT when it does not load.
HMODULE LoadLibraryW(LPCWSTR fileName);
// Null with ERROR_PROC_NOT_FOUND when the module has no such symbol.
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);
// With GET_MODULE_HANDLE_EX_FLAG_PIN: keeps the loaded library of that absolute path mapped until
// the process ends, however often it is freed, and stores it in `module` (its count raised, as
// a load does). Fails with ERROR_MOD_NOT_FOUND when no library of that path is loaded, with
// ERROR_INVALID_PARAMETER for other flags.
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);
// The loader's text for this thread's last failure of the four above.
std::string LoaderErrorText();

// ---- Files ----------------------------------------------------------------------------------

// The names of the regular files in `folder` that match `pattern` ("*" any run of characters,
// "?" one), letters in any case as the Windows file system matches them, sorted by name
// ignoring case. Empty when the folder cannot be read.
std::vector<std::wstring> FindFiles(const std::filesystem::path& folder, const std::wstring& pattern);

}  // namespace win32
