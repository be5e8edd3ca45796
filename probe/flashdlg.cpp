/*
 * Shows the slot list, file dialogs and message boxes that the flash operations ask for. Each
 * DesktopFlashUi method passes a lambda to DeviceThread::Ask and returns what the lambda returned.
 * The lambdas capture the caller's arguments by reference, so the caller has to stay in the call
 * until the window has been answered. A refused choice comes back as an empty path or as slot -1.
 */
#include "probe/flashdlg.h"

#include "probe/device_thread.h"
#include "probe/resources.h"
#include "probe/tester.h"

#include <QFontDatabase>
#include <QListWidget>
#include <QStringList>
#include <QStyle>

#include <memory>

using namespace probe;

int CReadFlashDlg::FlashListTextInset() const {
    // The list's frame, then the margin an item view keeps left of an item's text.
    auto* list = ItemAs<QListWidget>(IDC_FLASH_LIST);
    return list->frameWidth() + list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
}

CReadFlashDlg::CReadFlashDlg(CZelkTester* tester, bool clearMode, QWidget* parent)
    : ui::Dialog(readFlashDialog, parent), m_pTester(tester), m_bClear(clearMode) {
    // The columns of the heading and of the entries line up only in a fixed font.
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    Item(IDC_FLASH_HEADING)->setFont(fixed);
    Item(IDC_FLASH_LIST)->setFont(fixed);
    Item(IDC_FLASH_HEADING)->setContentsMargins(FlashListTextInset(), 0, 0, 0);
    // A double click counts as OK, but goes through the same enabled state as the button, so an
    // empty list cannot be accepted this way.
    On(IDC_FLASH_LIST, ui::Notify::DoubleClicked, [this] {
        if (IsEnabled(ui::IDOK)) OnOK();
    });
}

void CReadFlashDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    ResetContent(IDC_FLASH_LIST);
    for (const FlashSlotEntry& entry : FlashSlotEntries(*m_pTester, m_bClear, CanEraseProtectedImages())) {
        int index = AddString(IDC_FLASH_LIST, QString::fromStdWString(entry.text));
        // Rows are not slot numbers, because slots left out of the list shift the rows after them;
        // the item data keeps the real slot for OnOK.
        SetItemData(IDC_FLASH_LIST, index, entry.slot);
    }
    if (m_bClear) SetText(ui::IDOK, QStringLiteral("&Clear"));
    SetCurSel(IDC_FLASH_LIST, 0);
    Enable(ui::IDOK, Count(IDC_FLASH_LIST) > 0);
}

void CReadFlashDlg::OnOK() {
    const int selected = CurSel(IDC_FLASH_LIST);
    // With no row selected the slot stays -1, which ChooseSlot's caller sees just like a cancel.
    m_nSlot = selected >= 0 ? static_cast<int>(ItemData(IDC_FLASH_LIST, selected)) : -1;
    EndDialog(ui::IDOK);
}

QString FlashDefaultSuffix() {
    // The first filter's patterns ("*.fli") spell the extension as the files have it.
    const QString extension = QString::fromUtf8(kFlashFileDialog.defaultExtension).mid(1);
    // Section 1 is the text between the first and second bar, the patterns of the first filter. If
    // none of them matches the default extension in any case, that extension is returned as it is
    // spelled there.
    const QString patterns = QString::fromUtf8(kFlashFileDialog.filter).section(u'|', 1, 1);
    for (const QString& pattern : patterns.split(u';')) {
        if (pattern.startsWith(QStringLiteral("*.")) && pattern.mid(2).compare(extension, Qt::CaseInsensitive) == 0)
            return pattern.mid(2);
    }
    return extension;
}

QFileDialog* MakeFlashFileDialog(QWidget* parent, bool load, const QString& defaultName) {
    auto* dialog =
        new QFileDialog(parent, QString::fromUtf8(load ? kFlashFileDialog.loadTitle : kFlashFileDialog.saveTitle));
    // "name|patterns|name|patterns||": each name already shows its patterns.
    QStringList filters;
    // "A|*.a|B|*.b||" splits into six parts, the last two empty. The loop takes parts 0 and 2 as
    // names, and the empty part 4 is skipped, so the closing bars add no blank filter.
    const QStringList parts = QString::fromUtf8(kFlashFileDialog.filter).split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].isEmpty()) filters << parts[i];
    dialog->setNameFilters(filters);
    dialog->setDefaultSuffix(FlashDefaultSuffix());
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setSizeGripEnabled(true);
    if (load) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    }
    if (!defaultName.isEmpty()) dialog->selectFile(defaultName);
    return dialog;
}

void DesktopFlashUi::Message(const std::wstring& text, bool warning) {
    DeviceThread::Ask(
        [&] { return ui::AfxMessageBox(QString::fromStdWString(text), warning ? ui::MB_ICONWARNING : ui::MB_OK); });
}

int DesktopFlashUi::Ask(const std::wstring& text, bool withCancel) {
    return DeviceThread::Ask([&] {
        return ui::AfxMessageBox(QString::fromStdWString(text),
                                 (withCancel ? ui::MB_YESNOCANCEL : ui::MB_YESNO) | ui::MB_ICONQUESTION);
    });
}

std::wstring DesktopFlashUi::ChooseFile(bool load, const std::wstring& defaultName) {
    return DeviceThread::Ask([&] {
        // The dialog also has a parent, which would keep it until the parent itself goes; the
        // unique_ptr deletes it as soon as the path has been copied out.
        std::unique_ptr<QFileDialog> dialog(MakeFlashFileDialog(m_parent, load, QString::fromStdWString(defaultName)));
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::wstring();
        return dialog->selectedFiles().front().toStdWString();
    });
}

int DesktopFlashUi::ChooseSlot(CZelkTester& tester, bool clearMode) {
    return DeviceThread::Ask([&] {
        CReadFlashDlg dialog(&tester, clearMode, m_parent);
        // The slot is read while the dialog object still exists, and only after OK.
        return dialog.DoModal() == ui::IDOK ? dialog.m_nSlot : -1;
    });
}
