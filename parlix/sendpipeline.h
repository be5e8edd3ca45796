// The road of a typed or stored command to the device and of the reply lines back: the comment
// after the last apostrophe is dropped, a ";" appended, an echo built from the escapes after a
// ">" in the comment, the text sent as UTF-8; reply lines are read as they complete, with the
// time since the time base when Display Time is on. The moment of the last send holds the data
// displays back for a second while its reply may still come.
#pragma once

#include "contract/zkdefs.h"

#include <cstdint>
#include <functional>
#include <string>

class CParlixConfig;

// Blanks, tabs and line ends off both ends.
std::wstring Trimmed(const std::wstring& text);

// Where the pipeline writes: the terminal's text.
class ITerminalText {
public:
    virtual ~ITerminalText() = default;
    virtual void AddText(const std::wstring& text, bool bNewLine) = 0;
};

class CSendPipeline {
public:
    using Clock = std::function<uint32_t()>;  // a 32-bit millisecond tick count that wraps
    static constexpr uint32_t kReplyTimeout = 1000;

    // The clock defaults to the platform's tick count.
    explicit CSendPipeline(CParlixConfig& config, Clock clock = {});

    // The terminal, or null while there is none.
    void SetTerminal(ITerminalText* terminal) { m_pTerminal = terminal; }

    // Sends one line; the result is ZK_OK or the status (ZK_ERR_NOT_CONNECTED when nothing was
    // sent). Terminal lines are on screen already and are never echoed; store lines are, unless
    // their comment holds a ">" echo. A failed send is written to the terminal.
    ZkStatus SendString(const std::wstring& text, bool bFromTerminal);
    // True once the reply timeout has passed since the last successful send.
    bool ReplyWaitOver();
    // The milliseconds since the time base, when Display Time is on.
    bool GetElapsedTime(uint32_t& ms) const;
    // Every reply line the device has completed, into the terminal.
    void ReadDeviceLines();

    bool DisplayTime() const { return m_bDisplayTime; }
    void SetDisplayTime(bool on) { m_bDisplayTime = on; }
    void ZeroTime() { m_timeBase = m_clock(); }

    // The command of a line: what stands before its last apostrophe (at `apostrophe`, npos when
    // none), trimmed, with ";" appended unless empty or already there.
    static std::wstring CommandOf(const std::wstring& text, size_t& apostrophe);

private:
    // The echo of the text after `from`, acting on the timing escapes as it goes.
    std::wstring BuildEcho(const std::wstring& text, size_t from, const std::wstring& command);

    CParlixConfig& m_config;
    Clock m_clock;
    ITerminalText* m_pTerminal = nullptr;
    bool m_bAwaitReply = false;
    uint32_t m_sendTime;
    uint32_t m_replyTimeout = kReplyTimeout;
    uint32_t m_timeBase;
    bool m_bDisplayTime = false;
};
