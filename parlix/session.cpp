/*
 * Runs the open, reset and reconnect sequences on the one device connection. OpenDevice reports
 * through the error box callback, while the two resets report through Say, which drops its line
 * when no terminal is set. TerminalReset falls back on OpenDevice, which itself ends with another
 * reset.
 */
#include "parlix/session.h"

#include "library/include/zkapi.h"

std::wstring DeviceErrorText(const std::wstring& text, int32_t code) {
    return text + L" " + std::to_wstring(code) + L"\n" + CParlixConfig::ZkErrorText(code);
}

CParlixSession::CParlixSession(INotifier& notifier, std::function<void(const std::wstring&, int32_t)> showError,
                               CSendPipeline::Clock clock)
    : m_config(notifier), m_pipeline(m_config, std::move(clock)), m_showError(std::move(showError)) {}

bool CParlixSession::OpenDevice(bool bQuiet) {
    // An earlier connection is given up first, even if the new open then fails.
    m_config.Close();
    const int32_t status = m_config.Open();
    if (status >= 0) {
        const ZkStatus reset = ZkResetZelk(m_config.GetHand());
        if (reset == ZK_OK) return true;
        m_showError(L"Failure sending text to Zelk.", reset);
    } else if (!bQuiet) {
        m_showError(L"FATAL: Failed to open a Zelk", status);
    }
    // Both failures end here, so a device that opened but would not reset is not left open.
    m_config.Close();
    return false;
}

void CParlixSession::FrameReset(bool bForce) {
    const ZkStatus status = m_config.ResetWithStatus(bForce);
    if (status == ZK_OK)
        Say(bForce ? L"Zelk force Reset" : L"Zelk Reset");
    else
        Say(CParlixConfig::ZkErrorText(status));  // a failed reset is never reported as done
}

void CParlixSession::TerminalReset() {
    const ZkStatus status = m_config.ResetWithStatus(false);
    if (status == ZK_OK) {
        Say(L"Zelk Reset");
        return;
    }
    Say(CParlixConfig::ZkErrorText(status));
    Say(OpenDevice(true) ? L"OK" : L"Reconnect failed");
}

void CParlixSession::Say(const std::wstring& line) {
    if (m_pTerminal != nullptr) m_pTerminal->AddText(line, true);
}
