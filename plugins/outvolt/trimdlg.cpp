/*
 * Passes the dialog's buttons, typed text and timer ticks to the wizard's handlers and copies the
 * resulting panel state back to the controls. Each handler run through CB3ATrmDlg ends in
 * ShowPanel, so the controls follow the wizard and hold no state of their own. The wizard in turn
 * calls back through Beep, AskYesNo and EndDialog. The timer starts only after the wizard is
 * initialised.
 */
#include "plugins/outvolt/trimdlg.h"

#include "plugins/outvolt/resources.h"

#include "platform/ui/notifier.h"
#include "platform/win32/profile.h"

#include <QLineEdit>

namespace outvolt {

// ---- The window ---------------------------------------------------------------------------

CTrmBaseDlg::CTrmBaseDlg(QWidget* parent) : ui::Dialog(B3ATrimDialog(), parent), m_timers([this](int) { OnTimer(); }) {
    On(IDC_TRIM_BACK, ui::Notify::Clicked, [this] { OnBack(); });
    On(IDC_DVM, ui::Notify::Clicked, [this] { OnDvm(); });
    On(IDC_TRIM_VALUE, ui::Notify::Changed, [this] {
        // Without this test, text set by ShowPanel would re-enter the wizard as if the user had
        // typed it.
        if (!m_bShowing) OnValueChange(Text(IDC_TRIM_VALUE).toStdString());
    });
}

void CTrmBaseDlg::Beep() { ui::MessageBeep(ui::MB_OK); }

bool CTrmBaseDlg::AskYesNo(const std::string& text) {
    return ui::MessageBox(this, QString::fromStdString(text), windowTitle(), ui::MB_YESNO | ui::MB_ICONQUESTION) ==
           ui::IDYES;
}

void CTrmBaseDlg::EndDialog(int result) {
    // Stops the ticks first, so that no OnTimer reaches the wizard once the dialog has ended.
    m_timers.KillTimer(IDT_TRIM);
    ui::Dialog::EndDialog(result);
}

void CTrmBaseDlg::StartTimer() { m_timers.SetTimer(IDT_TRIM, 50); }

void CTrmBaseDlg::ShowPanel(const TrimPanel& panel) {
    m_bShowing = true;
    auto show = [this](int id, const std::string& text) {
        const QString value = QString::fromStdString(text);
        // ShowPanel runs on each tick; rewriting equal text would move the cursor while the user
        // edits.
        if (Text(id) != value) SetText(id, value);
    };
    show(IDC_TRIM_ENTRY_PROMPT, panel.entryPrompt);
    show(IDC_TRIM_VALUE, panel.entryText);
    show(IDC_TRIM_MESSAGE, panel.message);
    show(IDC_TRIM_STATE_PROMPT, panel.statePrompt);
    show(IDC_TRIM_CHANNEL, panel.channel);
    Enable(IDC_TRIM_VALUE, panel.entryEnabled);
    Enable(ui::IDOK, panel.nextEnabled);
    Enable(IDC_TRIM_BACK, panel.backEnabled);
    Enable(ui::IDCANCEL, panel.exitEnabled);
    Show(IDC_DVM, panel.dvmShown);
    Show(IDC_TRIM_CHANNEL_LABEL, panel.channelShown);
    Show(IDC_TRIM_CHANNEL, panel.channelShown);
    // A changed count, not a flag, asks for focus: going from 2 to 3 moves it once, and later
    // ticks that still show 3 leave it alone.
    if (panel.focusRequests != m_nFocusRequests) {
        m_nFocusRequests = panel.focusRequests;
        if (auto* edit = ItemAs<QLineEdit>(IDC_TRIM_VALUE)) {
            edit->setFocus();
            edit->end(false);
        }
    }
    m_bShowing = false;
}

// ---- The BravaZelk-3A's wizard ------------------------------------------------------------

CB3ATrmDlg::CB3ATrmDlg(TConfigZelk& config, QWidget* parent, Technician* technician)
    : CTrmBaseDlg(parent), m_wizard(config, *this, technician) {}

void CB3ATrmDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    m_wizard.OnInitDialog(static_cast<int>(win32::GetProfileInt(L"Settings", L"Voltmeter Port", 0)));
    ShowPanel(m_wizard.Panel());
    StartTimer();
}

}  // namespace outvolt
