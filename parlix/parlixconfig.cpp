/*
 * Turns revision numbers into display text and wraps single library calls on the device handle
 * m_hand. The revision texts are built from members inherited from CConfigZelk. Results that can
 * be missing or fail are folded into the return value as -1, a negative status or the word
 * UNKNOWN, so callers must test before they use a number.
 */
#include "parlix/parlixconfig.h"

#include "library/include/zkapi.h"

#include <cwchar>
#include <limits>

std::wstring CParlixConfig::DriverRevisionText() const {
    std::wstring text = L"Driver revision: ";
    // A major number of -1 marks an unknown revision, and the bus type is then left out as well.
    if (m_nDriverMajor == -1) return text + L"UNKNOWN";
    wchar_t number[32];
    std::swprintf(number, 32, L"%i.%i", m_nDriverMajor, m_nDriverMinor);
    text += number;
    switch (m_nDriverType) {
    case 0: return text + L", ISA bus build";
    case 1: return text + L", PCI bus build";
    case 2: return text + L", USB build";
    default: return text + L", UNKNOWN";
    }
}

std::wstring CParlixConfig::MonitorRevisionText() const {
    // From the second Brava on the library gives model x 10000 + the number the monitor
    // reports: the model is the major version the device's command list shows.
    int32_t major = m_nMonitorMajor, minor = m_nMonitorMinor;
    if (GetModelCode() >= ZK_TYPE_BRAVA2) {
        // Major 30 with minor 5 gives 30005, which splits into 3 and 5 and is shown as 3.05.
        const int32_t revision = m_nMonitorMajor * 1000 + m_nMonitorMinor;
        major = revision / 10000;
        minor = revision % 10000;
    }
    wchar_t text[32];
    std::swprintf(text, 32, L"%d.%02d", major, minor);
    return text;
}

int32_t CParlixConfig::GetSwitchAndRotary(int32_t* pRotary) {
    const int32_t value = InfoQuery(40);
    const bool valid = (value & 0x8000) != 0;
    // For example 0x8312 has bit 15 set, so the rotary is 3 and the switch is 0x12, or 18.
    if (pRotary != nullptr) *pRotary = valid ? (value >> 8) & 0x0F : -1;
    return valid ? value & 0xFF : -1;
}

int32_t CParlixConfig::UserMemorySize() {
    uint32_t size = 0;
    const ZkStatus status = ZkGetUserMemorySize(m_hand, &size);
    if (status < 0) return status;
    // Capped because a larger size would turn negative in the cast and read as an error status.
    if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(size);
}

bool CParlixConfig::CharsWaiting() { return ZkCharCount(m_hand) > 0; }

ZkStatus CParlixConfig::ResetWithStatus(bool bForce) {
    if (bForce) ZkForceReset(m_hand);
    // The forced reset comes first and its own status is dropped; the caller gets the one of this
    // call.
    return ZkResetZelk(m_hand);
}

std::wstring CParlixConfig::ZkErrorText(int32_t code, uint16_t maxChars) {
    std::wstring message(maxChars, L'\0');
    ZkGetErrorString(static_cast<ZkStatus>(code), message.data(), maxChars);
    // Cuts the zero padding, so that the length is that of the text.
    message.resize(std::wcslen(message.c_str()));
    return message;
}
