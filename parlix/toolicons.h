// The tool bar's pictures: the desktop's icon theme for the standard actions it names, and a
// picture drawn here for the others and wherever the theme has none.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The icon of a tool-bar command; a null icon for a command that is not on the tool bar.
QIcon ToolIcon(int id);
// The freedesktop name of the command's standard action, or empty when it has none.
QString ToolIconThemeName(int id);
// The program's own picture of the command, `side` pixels square; null for an unknown id.
QPixmap DrawnToolIcon(int id, int side = 24);
