// Answering a file dialog in a test.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace probe_test {

// Picks `path` in `dialog` and accepts it, again every 10 ms until the dialog closes. The
// dialog leaves its name field alone while that field has the focus, which it gets as soon as
// the window is active (on a busy machine often before the answer comes), so the focus is taken
// off it first; and a dialog still reading its folder may put the field back meanwhile.
inline void AcceptWith(QFileDialog* dialog, const QString& path) {
    if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();
    if (dialog->isVisible()) QTimer::singleShot(10, dialog, [dialog, path] { AcceptWith(dialog, path); });
}

}  // namespace probe_test
