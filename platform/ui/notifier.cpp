/*
 * Shows message boxes and beeps through a replaceable notifier, so code that asks questions can
 * also run on scripted answers. The free functions call whichever notifier the latest
 * ScopedNotifier installed, or a shared desktop one. One type word decides buttons, icon and
 * default answer, so an unscripted recorded box answers as its default button would.
 */
#include "platform/ui/notifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace ui {

namespace {

Notifier* g_notifier = nullptr;

QMessageBox::StandardButton StandardButtonOf(int result) {
    switch (result) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
    }
}

QMessageBox::Icon IconOf(uint32_t type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

// The order matters, as DefaultResult picks by position. An unknown type gives a lone OK.
std::vector<int> ButtonsOf(uint32_t type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

int DefaultResult(uint32_t type) {
    std::vector<int> buttons = ButtonsOf(type);
    // MB_YESNO with MB_DEFBUTTON2 gives IDNO; with MB_DEFBUTTON3 there is no third button, so the
    // first, IDYES, is used.
    size_t index = (type & MB_DEFMASK) == MB_DEFBUTTON2 ? 1 : (type & MB_DEFMASK) == MB_DEFBUTTON3 ? 2 : 0;
    return buttons[index < buttons.size() ? index : 0];
}

QMessageBox* BuildMessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t type) {
    // Starts without buttons, which are added in the order of ButtonsOf. The box is not shown
    // here; the caller runs and deletes it.
    auto* box = new QMessageBox(IconOf(type), caption, text, QMessageBox::NoButton, parent);
    int defaultResult = DefaultResult(type);
    for (int result : ButtonsOf(type)) {
        QPushButton* button = box->addButton(StandardButtonOf(result));
        if (result == defaultResult) box->setDefaultButton(button);
    }
    // The close button and Escape give Cancel where the set has one, else OK for a lone OK.
    auto buttons = ButtonsOf(type);
    // Sets with neither Cancel nor a lone OK, such as Yes and No, are left to Qt's own choice of
    // escape button.
    if (std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end()) {
        box->setEscapeButton(QMessageBox::Cancel);
    } else if (buttons.size() == 1) {
        box->setEscapeButton(QMessageBox::Ok);
    }
    return box;
}

int DesktopNotifier::MessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t type) {
    QMessageBox* box = BuildMessageBox(parent, text, caption, type);
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    // Stays IDCANCEL when no button of the set was clicked, even for a set without Cancel.
    int result = IDCANCEL;
    for (int candidate : ButtonsOf(type)) {
        if (clicked != nullptr && box->standardButton(clicked) == StandardButtonOf(candidate)) result = candidate;
    }
    // Only now, because the clicked button belongs to the box.
    delete box;
    return result;
}

void DesktopNotifier::MessageBeep(uint32_t) { QApplication::beep(); }

int RecordingNotifier::MessageBox(QWidget*, const QString& text, const QString& caption, uint32_t type) {
    // Recorded before the answer is chosen, so boxes without a scripted answer are on record too.
    // Answers are used up from the front of the queue.
    boxes.push_back({text, caption, type});
    if (answers_.empty()) return DefaultResult(type);
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

Notifier& CurrentNotifier() {
    static DesktopNotifier desktop;
    return g_notifier != nullptr ? *g_notifier : desktop;
}

// Only the address is kept, so the notifier must outlive the scope. Scopes nest and must end in
// reverse order, as each puts back the one it found.
ScopedNotifier::ScopedNotifier(Notifier& notifier) : previous_(g_notifier) { g_notifier = &notifier; }
ScopedNotifier::~ScopedNotifier() { g_notifier = previous_; }

int MessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t type) {
    return CurrentNotifier().MessageBox(parent, text, caption, type);
}

int AfxMessageBox(const QString& text, uint32_t type) {
    // The parent is null when none of the program's windows is active.
    return CurrentNotifier().MessageBox(QApplication::activeWindow(), text, QApplication::applicationName(), type);
}

void MessageBeep(uint32_t type) { CurrentNotifier().MessageBeep(type); }

// Override cursors stack, so each needs its own restore: with two nested WaitCursors, the wait
// shape lasts until the outer one goes.
WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace ui
