// The flash commands' windows: the slot list (dialog 176), the file dialogs, and the message
// and question boxes, as the frame shows them to the flash operations, which run on the device
// thread; the windows show on the window's thread.
#pragma once

#include "probe/flash.h"

#include "platform/ui/dialog.h"
#include "platform/ui/notifier.h"

#include <QFileDialog>

// The slots that hold an image, one line each; in clear mode without the slots that may not be
// cleared, and with OK renamed "&Clear". OK is enabled only when the list has entries.
class CReadFlashDlg : public ui::Dialog {
public:
    CReadFlashDlg(CZelkTester* tester, bool clearMode, QWidget* parent);

    CZelkTester* m_pTester;
    int m_nSlot = -1;  // the chosen slot, -1 when none
    bool m_bClear;

    // Pixels from the list's left edge to its entries' text, where the heading's text starts.
    int FlashListTextInset() const;

protected:
    void OnInitDialog() override;
    void OnOK() override;
};

// The extension a file name typed without one gets, as the filter spells it ("fli").
QString FlashDefaultSuffix();

// The file dialog of a flash command (not yet shown): an open dialog on which the file must
// exist, or a save dialog that asks before replacing a file, with the default file name.
QFileDialog* MakeFlashFileDialog(QWidget* parent, bool load, const QString& defaultName);

class DesktopFlashUi : public FlashUi {
public:
    explicit DesktopFlashUi(QWidget* parent) : m_parent(parent) {}
    void Message(const std::wstring& text, bool warning) override;
    int Ask(const std::wstring& text, bool withCancel) override;
    std::wstring ChooseFile(bool load, const std::wstring& defaultName) override;
    int ChooseSlot(CZelkTester& tester, bool clearMode) override;

private:
    QWidget* m_parent;
};
