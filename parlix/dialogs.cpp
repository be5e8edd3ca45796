/*
 * Connects the device dialogs to the command loading and device query functions, passing on typed
 * text and showing the outcome in labels, message boxes or the terminal. The connection handle is
 * fetched from the configuration for each request and not kept in the dialogs. The automatic load
 * is a free function that the load dialog calls after ending itself.
 */
#include "parlix/dialogs.h"

#include "parlix/devicequeries.h"
#include "parlix/documents.h"
#include "parlix/parlixconfig.h"
#include "parlix/programhelp.h"
#include "parlix/resources.h"
#include "platform/ui/notifier.h"

using namespace parlix;

namespace {

// Limits the whole entry: in the load dialog the commas and blanks of a list count towards the 20
// as well.
constexpr int kNameChars = 20;
const QString kNoLevel = QStringLiteral("Zelk Command Level");

}  // namespace

// ---- Command loads ---------------------------------------------------------------------------

void LoadCommandsOrSay(QWidget* owner, CParlixConfig& config, CommandNameSet& names) {
    const std::wstring failures = LoadCommands(names, config.GetHand());
    if (failures.empty()) return;
    // Each failure starts with its own line end, so an empty line stands between the heading and
    // the first name.
    ui::MessageBox(owner, QStringLiteral("Could not load:\n%1").arg(QString::fromStdWString(failures)),
                   QStringLiteral("Loading configuration commands"), ui::MB_OK | ui::MB_ICONWARNING);
}

bool AutoLoadCommands(QWidget* owner, CParlixConfig& config, const CStoreDoc& store, ITerminalText& terminal) {
    CommandNameSet names;
    store.CollectCommands(names);
    // Comes before the load, so that built-in names are neither sent to ZkLd nor counted in the
    // report.
    RemoveBuiltInCommands(names);
    LoadCommandsOrSay(owner, config, names);
    // Failed names have left the set by now, so an empty set means nothing to load or nothing
    // loaded.
    if (names.empty()) return false;
    ReportLoadedCommands(names, terminal);
    return true;
}

// ---- Load command ----------------------------------------------------------------------------

namespace {

// The Help button of a device dialog opens the program's help, as F1 does.
void BindHelp(ui::Dialog& dialog) {
    dialog.On(ID_HELP, ui::Notify::Clicked, [&dialog] { ShowProgramHelp(&dialog); });
}

}  // namespace

// Config, store and terminal are kept as references, so they must outlive the dialog.
CLoadCmdDlg::CLoadCmdDlg(CParlixConfig& config, const CStoreDoc& store, ITerminalText& terminal, QWidget* parent)
    : ui::Dialog(LoadCommandDialog(), parent), m_config(config), m_store(store), m_terminal(terminal) {
    On(kAutoLoadId, ui::Notify::Clicked, [this] { OnAutoLoad(); });
    BindHelp(*this);
}

void CLoadCmdDlg::DoDataExchange(ui::DataExchange& dx) {
    dx.Text(kEditId, m_commands);
    dx.MaxChars(kEditId, m_commands, kNameChars);
}

void CLoadCmdDlg::OnOK() {
    ui::Dialog::OnOK();
    if (result() != ui::IDOK) return;  // a refused entry keeps the dialog open
    const ZkStatus status = LoadCommandList(m_config.GetHand(), m_commands.toStdWString());
    if (status == ZK_OK) return;
    // The base class has already accepted the dialog at this point; the EndDialog call after the
    // box replaces that result with Cancel.
    ui::MessageBox(this,
                   QStringLiteral("Load of command failed!\n %1")
                       .arg(QString::fromStdWString(CParlixConfig::ZkErrorText(status, 200))),
                   QStringLiteral("Error"), ui::MB_OK | ui::MB_ICONWARNING);
    EndDialog(ui::IDCANCEL);
}

void CLoadCmdDlg::OnAutoLoad() {
    // The dialog ends before the load starts, and the load's message box gets the parent as its
    // owner.
    EndDialog(ui::IDOK);  // the typed text is not loaded
    if (!AutoLoadCommands(parentWidget(), m_config, m_store, m_terminal)) EndDialog(ui::IDCANCEL);
}

// ---- Information -----------------------------------------------------------------------------

CInfoDlg::CInfoDlg(CParlixConfig& config, QWidget* parent) : ui::Dialog(InfoDialog(), parent), m_pConfig(&config) {
    BindHelp(*this);
}

void CInfoDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    // The device is asked once, as the dialog opens, and the labels are not refreshed later. After
    // a failed memory query the memory label gets an empty text.
    const DeviceInfoLines lines = ComposeInfoLines(ReadDeviceFacts(*m_pConfig));
    SetText(kDriverId, QString::fromStdWString(lines.driver));
    SetText(kTypeId, QString::fromStdWString(lines.type));
    SetText(kMonitorId, QString::fromStdWString(lines.monitor));
    SetText(kMemoryId, QString::fromStdWString(lines.memory));
}

// ---- Revision level --------------------------------------------------------------------------

CLevelDlg::CLevelDlg(CParlixConfig& config, QWidget* parent) : ui::Dialog(LevelDialog(), parent), m_config(config) {
    On(kFindId, ui::Notify::Clicked, [this] { OnFind(); });
    BindHelp(*this);
}

void CLevelDlg::DoDataExchange(ui::DataExchange& dx) {
    dx.Text(kEditId, m_name);
    dx.MaxChars(kEditId, m_name, kNameChars);
}

void CLevelDlg::OnFind() {
    // Taken from the control on each press, since m_name may still hold the name of an earlier
    // search.
    m_name = Text(kEditId);
    if (m_name.isEmpty()) {
        SetText(kLabelId, kNoLevel);
        return;
    }
    CConnectionLines device(m_config.GetHand());
    const RevisionSearch search = FindCommandRevision(device, m_name.toStdWString());
    switch (search.outcome) {
    case RevisionSearch::Outcome::Found: SetText(kLabelId, QString::fromStdWString(search.revision)); return;
    // A failed send returns with the label as it was. A failed read and a missing name go on to
    // the shared ending, which puts the label back to kNoLevel so that no revision from an earlier
    // search stays beside the new name.
    case RevisionSearch::Outcome::SendFailed:
        ui::MessageBox(this, QStringLiteral("Failure sending text to Zelk. %1\nCannot proceed").arg(search.status),
                       QStringLiteral("Zelk State"), ui::MB_OK | ui::MB_ICONERROR);
        return;
    case RevisionSearch::Outcome::ReadFailed:
        ui::MessageBox(this, QStringLiteral("Failure reading results from CLIST %1\nCannot proceed").arg(search.status),
                       QStringLiteral("Zelk State"), ui::MB_OK | ui::MB_ICONERROR);
        break;
    case RevisionSearch::Outcome::NotFound: break;
    }
    SetText(kLabelId, kNoLevel);
    ui::MessageBox(this, m_name + QStringLiteral(" was not found in Zelk!\n"), QStringLiteral("No Revision"),
                   ui::MB_OK | ui::MB_ICONWARNING);
}
