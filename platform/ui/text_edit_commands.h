// The Edit commands of a view that is a plain text editor: Undo, Cut, Copy, Clear and Paste,
// each enabled only when it can do something.
#pragma once

class QPlainTextEdit;

namespace ui {

class CommandTarget;

void BindTextEditCommands(CommandTarget& target, QPlainTextEdit& edit);

}  // namespace ui
