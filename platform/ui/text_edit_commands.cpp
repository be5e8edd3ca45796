/*
 * Gives each Edit command id a handler that acts on the editor and an update handler that reads
 * the document, cursor or clipboard when asked, so no state is cached here.
 */
#include "platform/ui/text_edit_commands.h"

#include "platform/ui/commands.h"
#include "platform/ui/standard_commands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace ui {

void BindTextEditCommands(CommandTarget& target, QPlainTextEdit& edit) {
    // The handlers keep this pointer, so the editor must live as long as the target can call them.
    QPlainTextEdit* e = &edit;
    target.OnCommand(ID_EDIT_UNDO, [e] { e->undo(); });
    target.OnUpdateCommandUI(ID_EDIT_UNDO, [e](CmdUI& cmd) { cmd.Enable(e->document()->isUndoAvailable()); });
    target.OnCommand(ID_EDIT_CUT, [e] { e->cut(); });
    target.OnCommand(ID_EDIT_COPY, [e] { e->copy(); });
    // textCursor() returns a copy, but removing its selection still edits the shared document.
    target.OnCommand(ID_EDIT_CLEAR, [e] { e->textCursor().removeSelectedText(); });
    for (int id : {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_CLEAR})
        target.OnUpdateCommandUI(id, [e](CmdUI& cmd) { cmd.Enable(e->textCursor().hasSelection()); });
    target.OnCommand(ID_EDIT_PASTE, [e] { e->paste(); });
    target.OnUpdateCommandUI(ID_EDIT_PASTE,
                             [](CmdUI& cmd) { cmd.Enable(!QGuiApplication::clipboard()->text().isEmpty()); });
}

}  // namespace ui
