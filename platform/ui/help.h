// Opening the program's HTML help and web addresses on the desktop, with the shell's result
// codes: above 32 is success, 32 and below an error the caller turns into its own message.
#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>

namespace ui {

constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_ASSOCINCOMPLETE = 27;
constexpr int SE_ERR_NOASSOC = 31;
constexpr int kShellOpened = 33;

// A local file that is missing gives SE_ERR_FNF (SE_ERR_PNF when its folder is missing); a
// desktop with nothing to open the address gives SE_ERR_NOASSOC.
int ShellOpen(const QUrl& url);

// The help file `name` in `folder` (the program's own): a ".chm" name stands for the page of
// the same name with ".html", and the name's case does not matter.
int OpenHelp(const std::filesystem::path& folder, const QString& name);

}  // namespace ui
