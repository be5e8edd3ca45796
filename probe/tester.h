// The program's one device object: the open hand, what the tests learn about the device, the
// last stored ";ERR;" reply, and the log and error counter through which every test reports.
// Every failure of a device call made here becomes one log line and one counted error; nothing
// here shows a message box.
#pragma once

#include "probe/flash_directory.h"
#include "probe/log.h"
#include "probe/monitor_tests.h"
#include "probe/settings.h"

#include "library/include/zkapi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

class CZelkTester {
public:
    explicit CZelkTester(const ProbeSettings& settings) : m_settings(settings) {}

    // Opens the device the settings name, checks and resets it and learns what it is; the
    // hand, or -1 after a reported failure (the hand is then closed and -1 as well).
    int16_t OpenDevice(ProbeLog* log, int32_t* errorCount);
    // Closes the hand when one is open ("Failure closing Zelk" when that fails) and detaches
    // the log and the counter.
    void Close();

    // One counted error line: "Pass %5d: " [time] [context ": "] message [", " text suffix].
    // Code 0 adds no text, -1 the stored ";ERR;" reply's description, any other its table text.
    // Nothing at all while no log is attached.
    void ReportError(const std::wstring& message, int32_t code, const std::wstring& context = L"");

    // Sends a command and reads `n` numbers of its reply (none when n is 0 or less).
    bool SendAndRead(const char* command, int32_t* values, int n, const wchar_t* readFailure = nullptr,
                     const wchar_t* sendFailure = nullptr);
    // Sends the command whole, or one time in five character by character.
    ZkStatus SendRandomly(int16_t hand, const char* command);
    // Makes sure the reply channel is clean and the device answers ";;ERR;" with "0 0"; resets
    // the device when it is not, or always when `first` is set. True when no reset was needed
    // or the reset succeeded.
    bool CheckBeforeReset(bool first, const std::wstring& context);
    // The stored ";ERR;" reply in words.
    std::wstring DescribeStoredError() const;
    // After a failed query: asks ";ERR;" to learn whether the device or the link is at fault.
    void DiagnoseWithErr(bool informationQuery);

    // What a new device has before anything is learnt about it.
    void ResetFacts();
    const ProbeSettings& Settings() const { return m_settings; }

    int16_t m_hDevice = -1;
    ProbeLog* m_pLog = nullptr;
    int32_t* m_pErrorCount = nullptr;
    int32_t m_nType = -1;
    int32_t m_nFirmware = -1;
    int32_t m_nDriverMajor = 0;
    int32_t m_nDriverMinor = 0;
    int32_t m_nDriverType = 0;
    uint32_t m_nUserMemory = 0;
    int16_t m_nTransferFlags = -1;
    int32_t m_nNumber = 0;
    wchar_t m_szName[30] = {};
    // "%d.%02d" of the monitor revision; what the Monitor test learnt; the flash directory.
    std::wstring m_strMonitorRev;
    MonitorFacts m_monitor;
    FlashDirectory m_flashSlots = {};
    std::array<int32_t, 5> m_errValues = {};
    int16_t m_nErrCount = 0;
    // The window toggles it while a run's lines are written on the device thread.
    std::atomic<bool> m_bShowTime = false;
    // The time of the stamps (tests set a fixed one).
    std::function<std::time_t()> m_clock = [] { return std::time(nullptr); };
    int32_t m_nMonitorRev = 0;

    // Shown after the error line of ZK_ERR_CMD_LOCK.
    static const wchar_t* const kLockNote;

private:
    bool Send(const char* command, const wchar_t* failure);
    // The count of numbers read, or a negative status (ERR_NO_NUMBERS when none came).
    int ReadNumbers(const char* command, int32_t* values, int n, const wchar_t* failure);
    std::wstring TimeStamp() const;
    void Write(const std::wstring& line);

    const ProbeSettings& m_settings;
    bool m_bRefusalShown = false;  // the kernel's reason for refusing the machine is in the log
};

// The context of a command's failure: "Command send: " and the command.
std::wstring CommandContext(const char* command);

// A ";;ERR;" reply that says all is well: 3 to 5 characters beginning with "0 0" or "0,0".
bool IsCleanErrReply(const char* reply);

// "%H:%M:%S %d/%b/%y " of a local time, in the C locale whatever the user's.
std::wstring FormatTimeStamp(std::time_t when);
