// The About box and the test settings dialog.
#pragma once

#include "probe/settings.h"

#include "platform/ui/dialog.h"

#include <QString>

// "ZelkProbe version 3.61" and the build line: the word size and the compiler's date and time.
QString VersionText();
QString BuildText();
// Opens the help beside the program; a missing help file is reported as the help viewer would.
void ShowProgramHelp();

class CAboutDlg : public ui::Dialog {
public:
    explicit CAboutDlg(QWidget* parent);
};

// Edits a copy of the settings (all but the device, which the test bar chooses) and the
// voltmeter port; OK checks the ranges, then copies them back and stores the port.
class CDMADlg : public ui::Dialog {
public:
    CDMADlg(ProbeSettings* settings, QWidget* parent);
    const ProbeSettings& Edited() const { return m_edit; }

protected:
    void OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    void ApplyVisibility();

    ProbeSettings* m_pSettings;
    ProbeSettings m_edit;
};
