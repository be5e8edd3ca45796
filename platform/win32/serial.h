// Serial ports. Port n ("COMn") is the n-th entry of the sorted list of serial devices:
// /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* that answer a termios query (each kind in number
// order), then the pseudo-terminals of the simulated bench's instruments, which the simulated
// machine publishes as links in BenchPortsFolder() (in name order). CreateFileW opens "COMn"
// and "\\.\COMn"; the comm calls below work on such a handle, over termios.
#pragma once

#include "platform/win32/win32.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <termios.h>

namespace win32 {

struct SerialPortEntry {
    int number;  // n of "COMn", from 1
    std::filesystem::path path;
};

// The state folder, where the machine publishes its benches' instruments and control links,
// so that every test run has its own bench: what the source the machine's boot sets gives,
// asked at each call. Empty without a source or when it names none.
void SetStateFolderSource(std::function<std::filesystem::path()> source);
std::filesystem::path StateFolder();
// <state folder>/ports; empty when there is no state folder.
std::filesystem::path BenchPortsFolder();
std::vector<SerialPortEntry> ListSerialPorts();
// The same list over other folders (tests).
std::vector<SerialPortEntry> ListSerialPorts(const std::filesystem::path& devFolder,
                                             const std::filesystem::path& benchFolder);
// Empty when there is no port n.
std::filesystem::path SerialPortPath(int number);
// 0 when no port has that path.
int SerialPortNumber(const std::filesystem::path& path);

// With a null name: the names "COM1" to "COMn" of the present ports, each followed by a zero,
// and one more zero at the end; returns the characters stored, or 0 with
// ERROR_INSUFFICIENT_BUFFER when they do not fit. With a name "COMn": the port's device path.
// Other names: 0 with ERROR_FILE_NOT_FOUND.
DWORD QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD max);

// ---- Comm settings on a port's handle -------------------------------------------------------

constexpr DWORD MAXDWORD = 0xFFFFFFFF;

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;

// The line settings termios can give. DSR flow control, DSR sensitivity and null stripping
// have no termios counterpart: they are kept in the handle and change nothing.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;       // check parity on input
    DWORD fOutxCtsFlow : 1;  // with RTS_CONTROL_HANDSHAKE: hardware flow control
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fOutX : 1;  // XON/XOFF on output
    DWORD fInX : 1;   // XON/XOFF on input
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    BYTE ByteSize;  // 5 to 8
    BYTE Parity;
    BYTE StopBits;
};

// Milliseconds; 0 means no limit. A read interval of MAXDWORD with both read totals 0 returns
// at once with what has arrived; with the multiplier MAXDWORD as well and a constant in
// between, it waits up to the constant for the first byte.
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

struct COMSTAT {
    DWORD cbInQue;   // bytes received and not yet read
    DWORD cbOutQue;  // bytes written and not yet sent
};

constexpr DWORD PURGE_TXABORT = 0x1;
constexpr DWORD PURGE_RXABORT = 0x2;
constexpr DWORD PURGE_TXCLEAR = 0x4;
constexpr DWORD PURGE_RXCLEAR = 0x8;

// Queue sizes belong to the kernel here: accepted and ignored.
BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue);
BOOL GetCommState(HANDLE port, DCB* dcb);
// ERROR_INVALID_PARAMETER for a rate, size, parity or stop-bit choice termios does not have.
// DTR and RTS follow their controls where the line has them (a pseudo-terminal has not).
BOOL SetCommState(HANDLE port, const DCB* dcb);
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
// I/O is synchronous, so the aborts have nothing to abort; the clears flush the queues.
BOOL PurgeComm(HANDLE port, DWORD flags);
// Line errors are not reported by termios: `*errors` is 0.
BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status);
// Synchronous only (`overlapped` null), on port handles only; a time-out ends the call with
// TRUE and fewer bytes than asked.
BOOL ReadFile(HANDLE port, LPVOID buffer, DWORD size, DWORD* bytesRead, LPVOID overlapped);
BOOL WriteFile(HANDLE port, const void* buffer, DWORD size, DWORD* bytesWritten, LPVOID overlapped);

// The termios settings of a DCB, made from the port's `settings`; false for a choice termios
// does not have. (A pseudo-terminal keeps 8 data bits without parity whatever it is told.)
bool TermiosOf(const DCB& dcb, termios& settings);

// For CreateFileW: the port number of "COMn" or "\\.\COMn" (any case), else 0.
int SerialPortNameNumber(const std::wstring& name);
// Opens port n for exclusive use; INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when there
// is no such port, ERROR_ACCESS_DENIED when it is in use or not the user's to open.
HANDLE OpenSerialPort(int number);

}  // namespace win32
