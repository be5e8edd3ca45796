// The device options dialog (112) over a device's options read by DeviceOptions, and the
// command that opens the device for it.
#pragma once

#include "probe/options.h"

#include "device/notifier.h"
#include "platform/ui/dialog.h"

#include <cstdint>

// The device library's message boxes as the program shows them.
class DesktopBoxes : public INotifier {
public:
    void ShowMessage(const std::wstring& text, BoxIcon icon) override;
};

// Shows the range and, on the model that has it, the tri-state control; OK writes both records
// and verifies them, and closes whatever the write gave (its failures were shown).
class COptsDlg : public ui::Dialog {
public:
    COptsDlg(probe::DeviceOptions& options, QWidget* parent);

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    probe::DeviceOptions& m_options;
};

// "Zelk Options...": device `unit` (0 the first free), the dialog over `parent`.
void RunOptionsCommand(int16_t unit, QWidget* parent);
