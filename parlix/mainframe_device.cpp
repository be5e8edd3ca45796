// The frame's device commands: the three device dialogs and the automatic load of the commands
// that the string store's lines use.
#include "parlix/dialogs.h"
#include "parlix/mainframe.h"
#include "parlix/resources.h"
#include "platform/ui/notifier.h"

using namespace parlix;

// The lambdas capture this, so the handlers may run only while the frame lives; each dialog is
// built when its command arrives and is gone once DoModal returns.
void CMainFrame::AddDeviceCommands() {
    OnCommand(ID_LOAD_COMMAND, [this] { CLoadCmdDlg(this).DoModal(); });
    OnCommand(ID_DEVICE_INFO, [this] { CInfoDlg(m_session.Config(), this).DoModal(); });
    OnCommand(ID_REVISION_LEVEL, [this] { CLevelDlg(this).DoModal(); });
}

void CMainFrame::CollectStoreCommands(CommandNameSet& names) const {
    // Without a string store nothing is added, and AutoLoadCommands goes on as for a store that
    // names no commands.
    if (m_pStoreDoc == nullptr) return;
    for (int i = 0; i < m_pStoreDoc->GetSize(); ++i) ScanCommandNames(names, m_pStoreDoc->GetString(i));
}

void CMainFrame::LoadCommands(CommandNameSet& names) {
    // The leading :: picks the free function; without it the name would find this member.
    const std::wstring failures = ::LoadCommands(names, m_session.Config().GetHand());
    if (failures.empty()) return;
    ui::MessageBox(this, QStringLiteral("Could not load:\n%1").arg(QString::fromStdWString(failures)),
                   QStringLiteral("Loading configuration commands"), ui::MB_OK | ui::MB_ICONWARNING);
}

bool CMainFrame::AutoLoadCommands() {
    CommandNameSet names;
    CollectStoreCommands(names);
    RemoveBuiltInCommands(names);
    LoadCommands(names);
    // Tested after loading, so what LoadCommands leaves in names decides the result, and the
    // report gets the same set.
    if (names.empty()) return false;
    if (m_pChatDoc != nullptr) ReportLoadedCommands(names, *m_pChatDoc);
    return true;
}
