/*
 * Opens help pages and addresses on the desktop, checking local files first so that failures get
 * distinct codes.
 */
#include "platform/ui/help.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace ui {

int ShellOpen(const QUrl& url) {
    if (url.isLocalFile()) {
        QFileInfo file(url.toLocalFile());
        // The folder comes first, since a missing folder would also make the file look missing.
        if (!file.dir().exists()) return SE_ERR_PNF;
        if (!file.exists()) return SE_ERR_FNF;
        if (!file.isReadable()) return SE_ERR_ACCESSDENIED;
    }
    return QDesktopServices::openUrl(url) ? kShellOpened : SE_ERR_NOASSOC;
}

int OpenHelp(const std::filesystem::path& folder, const QString& name) {
    QString wanted = name;
    if (wanted.endsWith(QStringLiteral(".chm"), Qt::CaseInsensitive)) {
        // Drops the four characters of the extension: "Guide.chm" becomes "Guide.html".
        wanted.chop(4);
        wanted += QStringLiteral(".html");
    }
    QDir dir(QString::fromStdString(folder.string()));
    if (!dir.exists()) return SE_ERR_PNF;
    // Without a match the wanted name stands, and ShellOpen reports SE_ERR_FNF.
    QString found = wanted;
    for (const QString& entry : dir.entryList(QDir::Files)) {
        if (entry.compare(wanted, Qt::CaseInsensitive) == 0) found = entry;
    }
    return ShellOpen(QUrl::fromLocalFile(dir.filePath(found)));
}

}  // namespace ui
