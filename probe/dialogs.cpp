/*
 * Fills and reads the About box and the settings dialog, and opens the help. The settings dialog
 * works on m_edit, a copy: DoDataExchange moves values between it and the controls,
 * ApplyVisibility shows the fields that the current list choices use, and OnOK writes the copy
 * back through m_pSettings. The voltmeter port is not part of the copy; it is read when the dialog
 * opens and stored on OK.
 */
#include "probe/dialogs.h"

#include "probe/resources.h"

#include "platform/ui/help.h"
#include "platform/ui/notifier.h"
#include "platform/win32/win32.h"

using namespace probe;

QString VersionText() { return QStringLiteral("ZelkProbe version %1").arg(3.61, 0, 'f', 2); }

QString BuildText() {
    return QStringLiteral("%1-bit application built %2 at %3")
        .arg(sizeof(void*) * 8)
        .arg(QStringLiteral(__DATE__), QStringLiteral(__TIME__));
}

void ShowProgramHelp() {
    const std::filesystem::path folder = win32::ExecutableFolder();
    int result = ui::OpenHelp(folder, QStringLiteral("ZELKPROBE32.CHM"));
    if (result == ui::SE_ERR_FNF || result == ui::SE_ERR_PNF)
        ui::AfxMessageBox(QStringLiteral("Cannot open the file: %1")
                              .arg(QString::fromStdString((folder / "ZelkProbe32.html").string())),
                          ui::MB_ICONWARNING);
    else if (result <= 32)
        ui::AfxMessageBox(QStringLiteral("Cannot open the help: the desktop has no program for HTML pages."),
                          ui::MB_ICONWARNING);
}

CAboutDlg::CAboutDlg(QWidget* parent) : ui::Dialog(aboutDialog, parent) {
    SetText(IDC_VERSION, VersionText());
    SetText(IDC_BUILT, BuildText());
}

CDMADlg::CDMADlg(ProbeSettings* settings, QWidget* parent)
    : ui::Dialog(settingsDialog, parent), m_pSettings(settings), m_edit(*settings) {
    // Any nonzero flag becomes 1, the plain checked state.
    m_edit.bDumpAreas = m_edit.bDumpAreas != 0;
    m_edit.bShowSpeeds = m_edit.bShowSpeeds != 0;
    m_edit.bStopAfterError = m_edit.bStopAfterError != 0;
    auto fill = [this](int id, const auto& names) {
        for (const char* name : names) AddString(id, QString::fromUtf8(name));
    };
    fill(176, kHostAlignNames);
    fill(184, kZelkAlignNames);
    fill(178, kDataValueNames);
    fill(174, kSizeModeNames);
    for (int list : {174, 176, 178, 184}) On(list, ui::Notify::SelChange, [this] { ApplyVisibility(); });
    On(ID_HELP_INDEX, ui::Notify::Clicked, [] { ShowProgramHelp(); });
}

void CDMADlg::DoDataExchange(ui::DataExchange& dx) {
    // Looks the control up in kSettingRanges; a control without an entry there is not checked.
    auto range = [&dx](int control, int32_t value) {
        for (const SettingRange& r : kSettingRanges)
            if (r.control == control) dx.MinMaxInt(control, value, r.min, r.max);
    };
    dx.CBIndex(176, m_edit.nHostAlign);
    dx.CBIndex(174, m_edit.nSizeMode);
    dx.CBIndex(178, m_edit.nDataValues);
    dx.Text(175, m_edit.nBoundaryOffset);
    // Follows the Text call for the same control, so that when reading the dialog the value
    // checked is the one just typed.
    range(175, m_edit.nBoundaryOffset);
    dx.Text(179, m_edit.nDataValue);
    dx.Text(177, m_edit.nSize);
    range(177, m_edit.nSize);
    dx.Check(182, m_edit.bDumpAreas);
    dx.Check(183, m_edit.bShowSpeeds);
    dx.CBIndex(184, m_edit.nZelkAlign);
    dx.Text(186, m_edit.nAlignOffset);
    range(186, m_edit.nAlignOffset);
    dx.Check(187, m_edit.bStopAfterError);
}

// Reads the lists themselves, not m_edit, which still holds the old choice when a selection
// changes.
void CDMADlg::ApplyVisibility() {
    Show(177, ShowsSize(CurSel(174)));
    Show(180, ShowsSize(CurSel(174)));
    Show(175, ShowsBoundaryOffset(CurSel(176)));
    Show(181, ShowsBoundaryOffset(CurSel(176)));
    Show(186, ShowsAlignOffset(CurSel(184)));
    Show(185, ShowsAlignOffset(CurSel(184)));
    Show(179, ShowsDataValue(CurSel(178)));
}

void CDMADlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    ApplyVisibility();
    ResetContent(190);
    PortList ports = PresentPortList(ReadVoltmeterPort());
    for (const PortChoice& port : ports.entries) {
        int index = AddString(190, QString::fromStdWString(port.text));
        // The port number travels as item data, since a port's place in the list need not equal
        // its number.
        SetItemData(190, index, port.number);
    }
    SetCurSel(190, static_cast<int>(ports.selected));
}

void CDMADlg::OnOK() {
    if (!UpdateData(true)) return;  // the refused value's message was shown; the dialog stays
    // The copy holds the device as it was when the dialog was built; keeping the current one stops
    // OK from undoing a later choice.
    int32_t device = m_pSettings->nDevice;
    *m_pSettings = m_edit;
    m_pSettings->nDevice = device;
    int port = CurSel(190);
    // With nothing selected the index is negative and the stored port stays as it is.
    if (port >= 0) WriteVoltmeterPort(static_cast<int32_t>(ItemData(190, port)));
    EndDialog(ui::IDOK);
}
