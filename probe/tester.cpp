/*
 * Takes a device from open through check and reset to close, and turns failed calls into log lines
 * and counted errors. OpenDevice attaches the log and the counter and Close detaches them, so
 * ReportError has an effect just between the two. The command helpers hand their status to
 * ReportError with the command as context, while SendRandomly leaves the reporting to its caller.
 * A code of -1 makes the report draw on the stored reply in m_errValues and m_nErrCount.
 */
#include "probe/tester.h"

#include "probe/error_table.h"
#include "probe/format_text.h"
#include "probe/random.h"

#include "platform/win32/textconv.h"
#include "platform/win32/win32.h"

#include <locale.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>

namespace {

constexpr auto& Format = FormatText;

std::wstring Trimmed(const std::wstring& text) {
    size_t first = text.find_first_not_of(L" \t");
    // Blank text must leave here, because substr throws when its start lies past the end.
    if (first == std::wstring::npos) return {};
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// The ERR first numbers the device gives, in words.
std::wstring ErrMeaning(int32_t first, int32_t second) {
    switch (first) {
    case 31: return L"Clock or ADC interrupt overrun";
    case 247: return L"Not in user memory - probably ST,SZ error";
    case 248: return L"End of line found in string passed to Zelk";
    case 249: return L"Command sent to Zelk was too long";
    case 250: return L"Unknown symbol in Zelk field expression";
    case 251: return L"Division by 0 in Zelk evaluation of numeric expression";
    case 252: return L"Zelk expression evaluator error in numeric field";
    case 253: return L"Runtime error - see command documentantion";
    // The argument's number sits above the low four bits: a second number of 32 gives "Argument 2
    // error".
    case 254: return second != 0 ? Format(L"Argument %d error", second >> 4) : L"Argument error";
    case 255: return L"Unknown command received";
    default: return L"Unexpected interrupt: code is vector+1";
    }
}

}  // namespace

std::wstring CommandContext(const char* command) { return L"Command send: " + AnsiToWide(command); }

const wchar_t* const CZelkTester::kLockNote =
    L"  NOTE: This error is usually encountered when ZelkProbe is run by users who do not have administrator (or "
    L"other\r\n"
    L"  high-level) privilege. This lack of privilege prevents ZelkProbe from increasing the amount of memory "
    L"available\r\n"
    L"  to the application, without which this error occurs. More information on this problem can be obtained from\r\n"
    L"  the Common questions section of the online help in the Corvane and Meriton applications.";

bool IsCleanErrReply(const char* reply) {
    // The upper limit leaves room for two characters after the pair; "0 0 17" has six and is
    // refused.
    size_t length = std::strlen(reply);
    // "10 0" holds "0 0" but does not begin with it: the reply must start so.
    return length >= 3 && length <= 5 && (std::strncmp(reply, "0 0", 3) == 0 || std::strncmp(reply, "0,0", 3) == 0);
}

std::wstring FormatTimeStamp(std::time_t when) {
    // Made at the first call and kept for the life of the process, so later stamps reuse it.
    static const locale_t c = newlocale(LC_TIME_MASK, "C", locale_t(nullptr));
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    size_t n = strftime_l(text, sizeof text, "%H:%M:%S %d/%b/%y ", &local, c);
    return Utf8ToWide(std::string(text, n).c_str());
}

void CZelkTester::ResetFacts() {
    m_nType = -1;
    m_nFirmware = -1;
    m_nDriverMajor = 0;
    m_nDriverMinor = 0;
    m_nDriverType = 0;
    m_nUserMemory = 0;
    m_nTransferFlags = -1;
    m_nNumber = 0;
    std::fill(std::begin(m_szName), std::end(m_szName), L'\0');
    m_errValues = {};
    // With the count at 0, a report with code -1 says "No stored error" instead of describing an
    // earlier device's reply.
    m_nErrCount = 0;
    m_strMonitorRev.clear();
    m_monitor = MonitorFacts{};
    m_flashSlots = {};
}

int16_t CZelkTester::OpenDevice(ProbeLog* log, int32_t* errorCount) {
    // Attached first, so that a failure of the open itself can be reported. They stay attached
    // after a failed open until Close is called. A hand still open must be closed before this
    // call, since m_hDevice is overwritten.
    m_pLog = log;
    m_pErrorCount = errorCount;
    // Nothing learnt about an earlier device may pass for this one's.
    ResetFacts();
    ZkStatus hand = ZkOpenZelk(static_cast<int16_t>(m_settings.nDevice));
    if (hand < 0) {
        m_hDevice = -1;
        ReportError(L"Failure opening Zelk", hand);
        // A refused machine description fails every open alike: its reason is said once.
        if (!m_bRefusalShown && m_pLog != nullptr) {
            const std::wstring why = win32::MachineRefusal();
            // An empty reason leaves the flag unset, so the next failed open asks again.
            m_bRefusalShown = !why.empty();
            if (m_bRefusalShown) Write(L"  " + why);
        }
        return -1;
    }
    m_hDevice = hand;
    // Hands count from 0 and device numbers from 1.
    m_nNumber = hand + 1;
    uint32_t version = static_cast<uint32_t>(ZkDriverVersion(hand));
    // The major number is the high word and the minor the low one: 0x00020005 is 2 and 5.
    m_nDriverMajor = static_cast<int32_t>(version >> 16);
    m_nDriverMinor = static_cast<int32_t>(version & 0xFFFF);
    m_nDriverType = ZkDriverType(hand);
    // The result is not used here: the reset further down is checked again and decides whether the
    // open fails.
    CheckBeforeReset(true, L"Open Zelk");

    // Every failure from here closes the hand again: nothing may go on with it.
    auto fail = [&](const wchar_t* message, int32_t code, const wchar_t* context) {
        // The member is cleared but the local hand keeps its old number, so each caller returns
        // this result at once.
        ZkCloseZelk(m_hDevice);
        m_hDevice = -1;
        ReportError(message, code, context);
        return int16_t{-1};
    };
    m_nType = ZkTypeOfZelk(hand);
    ZkNameOfZelk(hand, m_szName, static_cast<uint16_t>(std::size(m_szName)));
    if (m_nType < 0) return fail(L"Failure opening Zelk", ZK_ERR_NOT_WORKING, L"");
    ZkForceReset(hand);
    ZkStatus status = ZkResetZelk(hand);
    if (status < 0) return fail(L"Failure resetting Zelk", status, L"Open Zelk");
    status = ZkGetUserMemorySize(hand, &m_nUserMemory);
    if (status < 0) return fail(L"Reading memory size", status, L"Open Zelk");
    m_nFirmware = ZkFirmwareCode(hand);
    return hand;
}

void CZelkTester::Close() {
    if (m_hDevice >= 0) {
        ZkStatus status = ZkCloseZelk(m_hDevice);
        // Reported before the log is detached, as ReportError does nothing without one. The hand
        // is given up even when closing fails, so a second Close does not try it again.
        if (status < 0) ReportError(L"Failure closing Zelk", status);
    }
    m_hDevice = -1;
    m_pLog = nullptr;
    m_pErrorCount = nullptr;
}

std::wstring CZelkTester::TimeStamp() const { return m_bShowTime ? FormatTimeStamp(m_clock()) : std::wstring(); }

void CZelkTester::Write(const std::wstring& line) {
    if (m_pLog != nullptr) m_pLog->AddLine(line);
}

void CZelkTester::ReportError(const std::wstring& message, int32_t code, const std::wstring& context) {
    // Leaving before the count as well keeps the counter equal to the number of error lines.
    if (m_pLog == nullptr) return;
    std::wstring text, suffix;
    if (code == -1) {
        text = DescribeStoredError();
    } else if (code != 0) {
        text = ErrorText(code);
        // Code -590 with the table text "timeout" ends the line in ", timeout (code -590) "; a
        // code without table text ends it in " Unknown error" and the number.
        suffix = Format(text.empty() ? L" Unknown error %d " : L" (code %d) ", code);
    }
    // Trimmed before the colon is added, so a blank context leaves no stray ": " in the line.
    std::wstring place = Trimmed(context);
    if (!place.empty()) place += L": ";
    std::wstring line = Format(L"Pass %5d: ", m_pLog->m_nPasses) + TimeStamp() + place + message;
    if (!text.empty() || !suffix.empty()) line += L", " + text + suffix;
    m_pLog->AddLine(line);
    // The note is a further log line, but the error still counts once.
    if (code == ZK_ERR_CMD_LOCK) m_pLog->AddLine(kLockNote);
    if (m_pErrorCount != nullptr) ++*m_pErrorCount;
}

bool CZelkTester::Send(const char* command, const wchar_t* failure) {
    ZkStatus status = ZkSendString(m_hDevice, command);
    if (status >= 0) return true;
    ReportError(failure != nullptr ? failure : L"Failure sending text to Zelk", status, CommandContext(command));
    return false;
}

int CZelkTester::ReadNumbers(const char* command, int32_t* values, int n, const wchar_t* failure) {
    ZkStatus count = ZkLongsFromZelk(m_hDevice, values, static_cast<int16_t>(n));
    // A short reply fails like an empty one: one number where two were asked for gives
    // ERR_NO_NUMBERS. The request is narrowed to 16 bits, so n must not exceed 32767.
    if (count > 0 && count >= n) return count;
    int32_t code = count < 0 ? count : ERR_NO_NUMBERS;
    ReportError(failure != nullptr ? failure : L"Failure getting text from Zelk", code, CommandContext(command));
    return count < 0 ? count : ERR_NO_NUMBERS;
}

bool CZelkTester::SendAndRead(const char* command, int32_t* values, int n, const wchar_t* readFailure,
                              const wchar_t* sendFailure) {
    if (!Send(command, sendFailure)) return false;
    if (n <= 0) return true;
    return ReadNumbers(command, values, n, readFailure) >= 0;
}

ZkStatus CZelkTester::SendRandomly(int16_t hand, const char* command) {
    if (TheRandom().Next() % 5 != 1) return ZkSendString(hand, command);
    for (const char* c = command; *c != '\0'; ++c) {
        // The cast keeps characters above 127 from turning negative. A failure returns at once,
        // with the characters before it already sent.
        ZkStatus status = ZkSendChar(hand, static_cast<unsigned char>(*c));
        if (status < 0) return status;
    }
    return ZK_OK;
}

// True does not mean that nothing was wrong: when the check reports errors and the reset then
// succeeds, the result is still true. The error counter tells the difference.
bool CZelkTester::CheckBeforeReset(bool first, const std::wstring& context) {
    bool clean = true;
    // Waiting lines are dealt with before ";;ERR;" is sent; otherwise an old line could be taken
    // for its answer.
    ZkStatus lines = ZkLineCount(m_hDevice);
    if (lines < 0) {
        ReportError(L"ZkLineCount before reset returned error", lines, context);
        ZkKillIOZelk(m_hDevice);
        clean = false;
    } else if (lines > 0) {
        char line[121] = {};
        // When the line cannot be read, the error is still reported, with nothing after "holds: ".
        std::wstring held = ZkGetString(m_hDevice, line, sizeof line) == ZK_OK ? AnsiToWide(line) : std::wstring();
        ReportError(L"Zelk input buffer not empty before reset, holds: " + held, 0, context);
        ZkKillIOZelk(m_hDevice);
        clean = false;
    }

    char reply[101] = {};
    ZkStatus status = ZkSendString(m_hDevice, ";;ERR;");
    // The read is skipped when the send failed, and either failure is reported below with the same
    // message.
    if (status >= 0) status = ZkGetString(m_hDevice, reply, sizeof reply);
    if (status < 0) {
        ReportError(L"Failure sending 'ERR' to Zelk before reset", status, context);
        clean = false;
    } else {
        if (!IsCleanErrReply(reply)) {
            ReportError(L"ERR command before reset returned: " + AnsiToWide(reply), 0, context);
            clean = false;
        }
    }

    if (!first && clean) return true;
    status = ZkResetZelk(m_hDevice);
    if (status < 0) {
        ReportError(L"Failure resetting driver and hardware", status, context);
        return false;
    }
    return true;
}

std::wstring CZelkTester::DescribeStoredError() const {
    // The count doubles as a state: 0 is no reply stored, a negative one the status of the failed
    // query, and 2 the usual pair. A stored 254 and 32 reads "'ERR;' returned 254, 32: Argument 2
    // error".
    if (m_nErrCount == 0) return L"No stored error";
    if (m_nErrCount < 0) return Format(L"'ERR;' failed %d: ", m_nErrCount) + ErrorText(m_nErrCount);
    if (m_nErrCount == 2)
        return Format(L"'ERR;' returned %d, %d: ", m_errValues[0], m_errValues[1]) +
               ErrMeaning(m_errValues[0], m_errValues[1]);
    std::wstring text = Format(L"ERR; returned %d values:", m_nErrCount);
    // The array holds five values, so a larger count is named in the text but its further values
    // are not listed.
    for (int i = 0; i < m_nErrCount && i < static_cast<int>(m_errValues.size()); ++i)
        text += Format(L" %d", m_errValues[i]);
    return text;
}

void CZelkTester::DiagnoseWithErr(bool informationQuery) {
    static const char kErr[] = ";ERR;";
    if (!Send(kErr, nullptr)) return;
    int32_t values[2] = {0, 0};
    ZkStatus count = ZkLongsFromZelk(m_hDevice, values, 2);
    // One number is enough here, as the second keeps its 0. A failed query is a counted error,
    // while the conclusions go through Write and are not counted.
    if (count <= 0) {
        ReportError(L"Failure getting text from Zelk", count < 0 ? count : ERR_NO_NUMBERS, CommandContext(kErr));
        Write(L"Communications problem using ERR after problem");
    } else if (values[0] != 0) {
        // After an information query the second number is not looked at. Otherwise 253 with 16
        // blames the command file, and another pair, such as 253 with 7, the link.
        if (informationQuery)
            Write(Format(L"INFO gave error %d", values[0]) + L" in Zelkplus - communications problem");
        else
            Write(Format(L"ADCBST,Z gave error %d in Zelk", values[0]) +
                  (values[0] == 253 && values[1] == 16 ? L"  the command file ADCBST.CMD is out of date"
                                                       : L"  apparently communications problem"));
    } else {
        Write(L"Zelk gave no response and no error - communications problem");
    }
}
