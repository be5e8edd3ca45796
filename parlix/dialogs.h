// The File menu's three device dialogs: loading commands by name (or the automatic load of the
// string store's commands), the device's information, and the revision of a loaded command;
// and the command loads that the terminal and the frame share with them.
#pragma once

#include "parlix/commandload.h"
#include "platform/ui/dialog.h"

#include <QString>

class CParlixConfig;
class CStoreDoc;
class ITerminalText;

// Loads the names; those that failed leave the set and are listed in one box over owner.
void LoadCommandsOrSay(QWidget* owner, CParlixConfig& config, CommandNameSet& names);
// Loads the commands of the string store's lines that are not built in and reports them in
// the terminal; false when none loaded (nothing is reported then).
bool AutoLoadCommands(QWidget* owner, CParlixConfig& config, const CStoreDoc& store, ITerminalText& terminal);

class CLoadCmdDlg : public ui::Dialog {
public:
    static constexpr int kEditId = 101;
    static constexpr int kAutoLoadId = 167;

    // The automatic load takes the store's commands and reports them in the terminal.
    CLoadCmdDlg(CParlixConfig& config, const CStoreDoc& store, ITerminalText& terminal, QWidget* parent);

protected:
    void DoDataExchange(ui::DataExchange& dx) override;
    // Loads the typed names; a failure is said and ends the dialog with Cancel.
    void OnOK() override;

private:
    // Loads the commands the string store uses; with none loaded the dialog ends with Cancel.
    void OnAutoLoad();

    CParlixConfig& m_config;
    const CStoreDoc& m_store;
    ITerminalText& m_terminal;
    QString m_commands;
};

class CInfoDlg : public ui::Dialog {
public:
    static constexpr int kDriverId = 211;
    static constexpr int kTypeId = 212;
    static constexpr int kMonitorId = 223;
    static constexpr int kMemoryId = 214;

    CInfoDlg(CParlixConfig& config, QWidget* parent);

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

    CLevelDlg(CParlixConfig& config, QWidget* parent);
    // Looks the typed name up in the device's command list; its revision goes into the label.
    void OnFind();

protected:
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    CParlixConfig& m_config;
    QString m_name;
};
