// What the connection's tests share: a notifier that records the boxes, and a connection whose
// model and state a test sets without a device.
#pragma once

#include <string>
#include <vector>

#include "device/configzelk.h"

struct RecordedBox {
    std::wstring text;
    BoxIcon icon;
};

class RecordingNotifier : public INotifier {
public:
    void ShowMessage(const std::wstring& text, BoxIcon icon) override { boxes.push_back({text, icon}); }
    std::vector<std::wstring> Texts() const {
        std::vector<std::wstring> out;
        for (const RecordedBox& b : boxes) out.push_back(b.text);
        return out;
    }
    std::vector<RecordedBox> boxes;
};

// The connection with its state open to the tests.
class TestConnection : public CConfigZelk {
public:
    explicit TestConnection(INotifier& notifier, int32_t type = -1) : CConfigZelk(notifier) { m_nType = type; }
    using CConfigZelk::m_bFourMHzTest;
    using CConfigZelk::m_bRecord17;
    using CConfigZelk::m_infoTrim;
    using CConfigZelk::m_nFirmware;
    using CConfigZelk::m_nGainMode;
    using CConfigZelk::m_nInfo41;
    using CConfigZelk::m_nMonitorMinor;
    using CConfigZelk::m_nTopBoxCount;
    using CConfigZelk::m_nType;
    using CConfigZelk::m_topBox;
    using CConfigZelk::m_trim;
};
