// The trim dialog (dialog 145) over the wizard that does the work: CTrmBaseDlg is the window, its
// 50 ms timer, its buttons and what it shows; CB3ATrmDlg runs the BravaZelk-3A's ADC trim
// wizard in it.
#pragma once

#include "plugins/outvolt/adc_trim_wizard.h"

#include "platform/ui/dialog.h"
#include "platform/ui/timers.h"

namespace outvolt {

class CTrmBaseDlg : public ui::Dialog, public TrimWizardHost {
public:
    explicit CTrmBaseDlg(QWidget* parent);

    void Beep() override;
    bool AskYesNo(const std::string& text) override;
    void EndDialog(int result) override;

protected:
    // The wizard's handlers.
    virtual void OnNext() = 0;
    virtual void OnBack() = 0;
    virtual void OnDvm() = 0;
    virtual void OnValueChange(const std::string& text) = 0;
    virtual void OnTimer() = 0;

    void OnOK() override { OnNext(); }
    void StartTimer();
    // Shows the wizard's panel; the value entry's own change notice stays quiet meanwhile.
    void ShowPanel(const TrimPanel& panel);

private:
    ui::TimerHost m_timers;
    bool m_bShowing = false;
    int m_nFocusRequests = 0;
};

class CB3ATrmDlg : public CTrmBaseDlg {
public:
    CB3ATrmDlg(TConfigZelk& config, QWidget* parent, Technician* technician = nullptr);

    B3ATrimWizard& Wizard() { return m_wizard; }

protected:
    void OnInitDialog() override;
    void OnCancel() override { Run(&B3ATrimWizard::OnCancel); }
    void OnNext() override { Run(&B3ATrimWizard::OnNext); }
    void OnBack() override { Run(&B3ATrimWizard::OnBack); }
    void OnDvm() override { Run(&B3ATrimWizard::OnDvm); }
    void OnValueChange(const std::string& text) override { Run(&B3ATrimWizard::OnValueChange, text); }
    void OnTimer() override { Run(&B3ATrimWizard::OnTimer); }

private:
    // One of the wizard's handlers, then what it shows.
    template <class... Args>
    void Run(void (B3ATrimWizard::*handler)(Args...), const auto&... args) {
        (m_wizard.*handler)(args...);
        ShowPanel(m_wizard.Panel());
    }

    B3ATrimWizard m_wizard;
};

}  // namespace outvolt
