// The program's help page, opened beside the program from the frame's Help commands and the
// device dialogs' Help buttons.
#pragma once

#include <QString>

class QWidget;

// What went wrong opening the help page, from the shell's result (32 or below).
QString HelpFailureText(int result, const QString& page);
// Opens the help page; a failure is said with its reason in a box over owner.
void ShowProgramHelp(QWidget* owner);
