/*
 * Turns a line of text into a device command, sends it, and copies finished reply lines to the
 * terminal. SendString splits the line, runs any echo with its timing escapes, and only then
 * sends. A successful send stamps m_sendTime, against which ReplyWaitOver measures; m_timeBase
 * serves the displayed times and is moved by ZeroTime and the Z escape. The config is held by
 * reference and must outlive the pipeline.
 */
#include "parlix/sendpipeline.h"

#include "library/include/zkapi.h"
#include "parlix/parlixconfig.h"
#include "platform/win32/textconv.h"
#include "platform/win32/win32.h"

#include <cwchar>
#include <cwctype>

std::wstring Trimmed(const std::wstring& text) {
    size_t first = 0, last = text.size();
    while (first < last && std::iswspace(text[first])) ++first;
    while (last > first && std::iswspace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

CSendPipeline::CSendPipeline(CParlixConfig& config, Clock clock)
    : m_config(config),
      m_clock(clock ? std::move(clock) : Clock([] { return static_cast<uint32_t>(win32::GetTickCount()); })) {
    m_sendTime = m_clock();
    m_timeBase = m_sendTime;
}

// Only the last apostrophe splits the line, so earlier ones stay in the command: A 'b' c gives A
// 'b; with the semicolon added after trimming.
std::wstring CSendPipeline::CommandOf(const std::wstring& text, size_t& apostrophe) {
    apostrophe = text.rfind(L'\'');
    std::wstring command = Trimmed(apostrophe == std::wstring::npos ? text : text.substr(0, apostrophe));
    if (!command.empty() && command.back() != L';') command += L';';
    return command;
}

std::wstring CSendPipeline::BuildEcho(const std::wstring& text, size_t from, const std::wstring& command) {
    std::wstring echo;
    size_t i = from;
    while (i < text.size()) {
        const size_t slash = text.find(L'\\', i);
        if (slash == std::wstring::npos) {
            echo += text.substr(i);
            break;
        }
        echo += text.substr(i, slash - i);
        if (slash + 1 == text.size()) {  // a closing backslash stays
            echo += L'\\';
            break;
        }
        const wchar_t code = text[slash + 1];
        i = slash + 2;
        switch (code) {
        case L'+': m_bDisplayTime = true; break;
        case L'-': m_bDisplayTime = false; break;
        case L'C':
        case L'c': echo += command; break;
        case L'T': echo += std::to_wstring(static_cast<uint32_t>(m_clock() - m_timeBase)); break;
        case L'Z': m_timeBase = m_clock(); break;
        case L'n': echo += L"\r\n"; break;
        default:  // not an escape: the backslash stays and the character is read again
            echo += L'\\';
            // Only the backslash is consumed. Of two backslashes before an n, the first is kept
            // and the second starts the line-break escape.
            i = slash + 1;
            break;
        }
    }
    return echo;
}

ZkStatus CSendPipeline::SendString(const std::wstring& text, bool bFromTerminal) {
    if (m_config.GetHand() < 0) return ZK_ERR_NOT_CONNECTED;
    size_t apostrophe;
    const std::wstring command = CommandOf(text, apostrophe);

    bool bEcho = true;
    if (m_pTerminal != nullptr && apostrophe != std::wstring::npos) {
        const size_t arrow = text.find(L'>', apostrophe);
        if (arrow != std::wstring::npos) {
            bEcho = false;
            // The echo runs before the send, so a Z escape zeroes the time base ahead of the
            // command, and T shows the time before it left.
            m_pTerminal->AddText(BuildEcho(text, arrow + 1, command), false);
        }
    }

    // A line that holds only a comment returns this status too, but as nothing was tried, no
    // failure text is written for it.
    ZkStatus result = ZK_ERR_NOT_CONNECTED;
    if (!command.empty()) {
        result = ZkSendString(m_config.GetHand(), WideToUtf8(command).c_str());
        if (result == ZK_OK) {
            m_sendTime = m_clock();
            m_bAwaitReply = true;
        }
    }
    if (!bFromTerminal && bEcho && m_pTerminal != nullptr) m_pTerminal->AddText(text, true);
    // The user must see that a command never reached the device (too long, device gone).
    if (!command.empty() && result != ZK_OK && m_pTerminal != nullptr)
        m_pTerminal->AddText(m_config.ErrorText(L"Failure sending text to Zelk.", result), true);
    return result;
}

bool CSendPipeline::ReplyWaitOver() {
    if (!m_bAwaitReply) return true;
    // Unsigned subtraction survives the wrap of the tick count: sent at 0xFFFFFF00 and asked at
    // 0x000002E8, the difference is 1000, so the wait is over.
    if (static_cast<uint32_t>(m_clock() - m_sendTime) < m_replyTimeout) return false;
    m_bAwaitReply = false;
    return true;
}

bool CSendPipeline::GetElapsedTime(uint32_t& ms) const {
    if (!m_bDisplayTime) return false;
    ms = static_cast<uint32_t>(m_clock() - m_timeBase);
    return true;
}

void CSendPipeline::ReadDeviceLines() {
    if (m_pTerminal == nullptr) return;
    while (m_config.IsInputWaiting()) {
        uint32_t ms = 0;
        const bool bTime = GetElapsedTime(ms);
        char line[255] = {};
        const bool read = ZkGetString(m_config.GetHand(), line, sizeof line) == ZK_OK;
        // With the time shown, the new-line flag is held back here and passed with the suffix
        // instead.
        if (read) m_pTerminal->AddText(AnsiToWide(line), !bTime);
        if (bTime) {
            wchar_t suffix[32];
            std::swprintf(suffix, 32, L" (%u ms)", ms);
            m_pTerminal->AddText(suffix, true);
        }
        // A line that cannot be read now is asked for again on the next tick, so a read that
        // keeps failing never holds the window.
        if (!read) break;
    }
}
