// The program's one device connection and its send pipeline, with the device operations of the
// frame and the terminal: the open with its reset, the resets and the reconnect after a failed
// one. What they have to say goes to the terminal or to the frame's error box.
#pragma once

#include "parlix/parlixconfig.h"
#include "parlix/sendpipeline.h"

#include <functional>
#include <string>

// "FATAL: Failed to open a Zelk -500\n<error text>": the text of the device error box.
std::wstring DeviceErrorText(const std::wstring& text, int32_t code);

class CParlixSession {
public:
    // showError shows a device error box (text, code); boxes of the connection go to notifier.
    CParlixSession(INotifier& notifier, std::function<void(const std::wstring&, int32_t)> showError,
                   CSendPipeline::Clock clock = {});

    CParlixConfig& Config() { return m_config; }
    CSendPipeline& Pipeline() { return m_pipeline; }
    void SetTerminal(ITerminalText* terminal) {
        m_pTerminal = terminal;
        m_pipeline.SetTerminal(terminal);
    }

    // Closes, opens and resets the device; false leaves it closed. A failed open is shown
    // unless bQuiet, a failed reset always.
    bool OpenDevice(bool bQuiet);
    // The frame's reset: forced when Ctrl is down; says in the terminal how it went.
    void FrameReset(bool bForce);
    // The terminal's reset: when it fails, its reason, then a reconnect and its outcome.
    void TerminalReset();

private:
    void Say(const std::wstring& line);

    CParlixConfig m_config;
    CSendPipeline m_pipeline;
    std::function<void(const std::wstring&, int32_t)> m_showError;
    ITerminalText* m_pTerminal = nullptr;
};
