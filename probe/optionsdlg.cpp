/*
 * Shows the options dialog and carries the choice back to the device options. RunOptionsCommand
 * hands RunDeviceOptions a callback that runs the dialog through DeviceThread::Ask, and message
 * boxes take the same route. The EEPROM write happens after that call, outside Ask.
 */
#include "probe/optionsdlg.h"

#include "probe/device_thread.h"
#include "probe/dialogs.h"
#include "probe/resources.h"

#include "platform/ui/notifier.h"

#include <optional>
#include <utility>

using namespace probe;

void DesktopBoxes::ShowMessage(const std::wstring& text, BoxIcon icon) {
    DeviceThread::Ask([&] {
        return ui::AfxMessageBox(QString::fromStdWString(text),
                                 icon == BoxIcon::Information ? ui::MB_ICONINFORMATION : ui::MB_OK);
    });
}

COptsDlg::COptsDlg(DeviceOptions& options, QWidget* parent) : ui::Dialog(optionsDialog, parent), m_options(options) {
    for (const char* name : kRangeNames) AddString(IDC_RANGE_LIST, QString::fromUtf8(name));
    for (const char* name : kTriStateNames) AddString(IDC_TRISTATE_LIST, QString::fromUtf8(name));
    On(ID_HELP_INDEX, ui::Notify::Clicked, [] { ShowProgramHelp(); });
}

void COptsDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    const OptionRecords& records = m_options.Records();
    // The list position is the stored value itself (0 for 5 volts, 1 for 10), so the names must
    // stay in that order.
    SetCurSel(IDC_RANGE_LIST, records.nRange);
    if (m_options.HasTriState()) {
        // A stored value the list does not offer selects nothing.
        SetCurSel(IDC_TRISTATE_LIST, records.nTriState < Count(IDC_TRISTATE_LIST) ? records.nTriState : -1);
    } else {
        // The disabled list still shows its first entry; OnOK passes on that 0, and Write ignores
        // it on these models.
        SetCurSel(IDC_TRISTATE_LIST, 0);
        for (int id : {IDC_TRISTATE_LIST, IDC_TRISTATE_TEXT, IDC_TRISTATE_NOTE}) Enable(id, false);
    }
}

void COptsDlg::OnOK() {
    const OptionRecords& records = m_options.Records();
    // With nothing chosen the stored value stays.
    const int range = CurSel(IDC_RANGE_LIST);
    const int triState = CurSel(IDC_TRISTATE_LIST);
    // A negative position means no selection, so a stored tri-state value outside the list
    // survives OK unchanged.
    m_nRange = range >= 0 ? range : records.nRange;
    m_nTriState = triState >= 0 ? triState : records.nTriState;
    EndDialog(ui::IDOK);
}

void RunOptionsCommand(int16_t unit, QWidget* parent) {
    DesktopBoxes boxes;
    RunDeviceOptions(unit, boxes, [parent](DeviceOptions& options) {
        // The choices are copied out before the dialog is destroyed. Leaving it without OK gives
        // an empty result, and nothing is written.
        std::optional<std::pair<int32_t, int32_t>> chosen = DeviceThread::Ask([&] {
            COptsDlg dialog(options, parent);
            return dialog.DoModal() == ui::IDOK ? std::optional(std::pair(dialog.m_nRange, dialog.m_nTriState))
                                                : std::nullopt;
        });
        if (chosen) options.Write(chosen->first, chosen->second);
    });
}
