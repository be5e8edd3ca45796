// The File menu's three device dialogs: loading commands by name (or the automatic load of the
// string store's commands), the device's information, and the revision of a loaded command.
#pragma once

#include "platform/ui/dialog.h"

#include <QString>

class CMainFrame;
class CParlixConfig;

class CLoadCmdDlg : public ui::Dialog {
public:
    static constexpr int kEditId = 101;
    static constexpr int kAutoLoadId = 167;

    explicit CLoadCmdDlg(CMainFrame* parent);

protected:
    void DoDataExchange(ui::DataExchange& dx) override;
    // Loads the typed names; a failure is said and ends the dialog with Cancel.
    void OnOK() override;

private:
    // Loads the commands the string store uses; with none loaded the dialog ends with Cancel.
    void OnAutoLoad();

    CMainFrame* m_pParent;
    QString m_commands;
};

class CInfoDlg : public ui::Dialog {
public:
    static constexpr int kDriverId = 211;
    static constexpr int kTypeId = 212;
    static constexpr int kMonitorId = 223;
    static constexpr int kMemoryId = 214;

    CInfoDlg(CParlixConfig& config, CMainFrame* parent);

protected:
    void OnInitDialog() override;

private:
    CParlixConfig* m_pConfig;
};

class CLevelDlg : public ui::Dialog {
public:
    static constexpr int kLabelId = 156;
    static constexpr int kEditId = 101;
    static constexpr int kFindId = 3;

    explicit CLevelDlg(CMainFrame* parent);
    // Looks the typed name up in the device's command list; its revision goes into the label.
    void OnFind();

protected:
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    QString m_name;
    CMainFrame* m_pParent;
};
