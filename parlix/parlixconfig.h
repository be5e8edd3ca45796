// The terminal program's device connection: the shared connection with what this program adds
// (revision texts, the front-panel switch, memory size, waiting characters, reset statuses).
#pragma once

#include "contract/zkdefs.h"
#include "device/configzelk.h"

#include <cstdint>
#include <string>

class CParlixConfig : public CConfigZelk {
public:
    explicit CParlixConfig(INotifier& notifier) : CConfigZelk(notifier) {}

    int32_t GetDriverMajor() const { return m_nDriverMajor; }
    int32_t GetDriverMinor() const { return m_nDriverMinor; }
    int32_t GetDriverType() const { return m_nDriverType; }
    // "Driver revision: 2.1, USB build", or "Driver revision: UNKNOWN".
    std::wstring DriverRevisionText() const;
    // "3.05" of the monitor revision, as the device's command list shows it.
    std::wstring MonitorRevisionText() const;
    // The switch setting (bits 0-7 of information item 40) and, through pRotary, the rotary
    // (bits 8-11); both -1 unless bit 15 says the reading is valid. pRotary may be null.
    int32_t GetSwitchAndRotary(int32_t* pRotary);
    // Bytes of user memory, a negative status, or 2147483647 for a size beyond 31 bits.
    int32_t UserMemorySize();
    bool CharsWaiting();

    // As Reset, but with the status of the reset itself, so that a failure can be shown.
    ZkStatus ResetWithStatus(bool bForce);
    // The Zk error text of a status, cut to maxChars - 1 characters.
    static std::wstring ZkErrorText(int32_t code, uint16_t maxChars = 100);
};
