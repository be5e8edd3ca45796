// How the device connection shows its message boxes: the programs give it a GUI message box,
// tests a recorder. Every box has an OK button; some carry the information icon.
#pragma once

#include <string>

enum class BoxIcon { None, Information };

class INotifier {
public:
    virtual ~INotifier() = default;
    // Shows the text and returns when the user has dismissed it.
    virtual void ShowMessage(const std::wstring& text, BoxIcon icon) = 0;
};
