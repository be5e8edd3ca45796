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

// Shows the range and, on the model that has it, the tri-state control; OK keeps the values
// chosen (with nothing chosen in a list, the stored value), which the command then writes.
class COptsDlg : public ui::Dialog {
public:
    COptsDlg(probe::DeviceOptions& options, QWidget* parent);
    int32_t m_nRange = 0;
    int32_t m_nTriState = 0;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    probe::DeviceOptions& m_options;
};

// "Zelk Options...": device `unit` (0 the first free), the dialog over `parent`; run on the
// device thread, the dialog and the boxes show on the window's, and the write and its check
// follow OK on the device thread.
void RunOptionsCommand(int16_t unit, QWidget* parent);
