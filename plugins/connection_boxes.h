// The boxes a plug-in's device connection asks for, shown as the host's message boxes.
#pragma once

#include "device/notifier.h"
#include "platform/ui/notifier.h"

#include <QString>

#include <string>

class ConnectionBoxes : public INotifier {
public:
    void ShowMessage(const std::wstring& text, BoxIcon icon) override {
        ui::AfxMessageBox(QString::fromStdWString(text),
                          icon == BoxIcon::Information ? ui::MB_ICONINFORMATION : ui::MB_OK);
    }
};
