/*
 * Asks the platform layer to open the help page and, when that fails, turns its result code into a
 * sentence for a warning box.
 */
#include "parlix/programhelp.h"

#include "platform/ui/help.h"
#include "platform/ui/notifier.h"
#include "platform/win32/win32.h"

#include <filesystem>

QString HelpFailureText(int result, const QString& page) {
    switch (result) {
    case ui::SE_ERR_FNF:
    case ui::SE_ERR_PNF: return QStringLiteral("The help file %1 is not there.").arg(page);
    case ui::SE_ERR_ACCESSDENIED: return QStringLiteral("The help file %1 may not be read.").arg(page);
    case ui::SE_ERR_ASSOCINCOMPLETE:
    case ui::SE_ERR_NOASSOC:
        return QStringLiteral(
                   "The help file %1 is there, but the desktop has no program that opens web pages "
                   "(a web browser, or a URL launcher such as xdg-open).")
            .arg(page);
    // Only this text shows the code, since no reason is known for it.
    default: return QStringLiteral("The help file %1 could not be opened (error %2).").arg(page).arg(result);
    }
}

void ShowProgramHelp(QWidget* owner) {
    const std::filesystem::path folder = win32::ExecutableFolder();
    const int result = ui::OpenHelp(folder, QStringLiteral("Parlix32.chm"));
    // The limit is that of ShellExecute: 33 returns without a box, 32 goes on to the message.
    if (result > 32) return;
    ui::MessageBox(owner, HelpFailureText(result, QString::fromStdString((folder / "Parlix32.html").string())),
                   QStringLiteral("Parlix"), ui::MB_OK | ui::MB_ICONWARNING);
}
