/*
 * Ties line edits to checked values and brings the user back to an entry that is refused. An event
 * filter on the line edit drops unsuitable keys, checks the text when the focus leaves and answers
 * the validation message. A failed check on leaving is silent and posts a rejection; the host then
 * has the edit check again with a box and returns the focus to it. OK asks the controls in tab
 * order and stops at the first refusal. Two members of the host keep these paths apart: m_bBusy
 * mutes checks during its own focus moves, and m_nRounds marks posted rejections that a later
 * check has overtaken.
 */
#include "parlix/displays/vexedit.h"

#include "parlix/displays/vex_text.h"
#include "platform/ui/messages.h"
#include "platform/ui/notifier.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>

#include <vector>

// ---- CHookedEdit -----------------------------------------------------------------------------

bool CHookedEdit::Attach(int id, QWidget* parent, ui::Controls& controls) {
    QLineEdit* edit = parent != nullptr ? controls.ItemAs<QLineEdit>(id) : nullptr;
    // A failed attempt changes nothing: an edit attached earlier stays attached with its filter.
    if (edit == nullptr) return false;
    if (m_pEdit != nullptr) m_pEdit->removeEventFilter(this);
    m_pParent = parent;
    m_pControls = &controls;
    m_pEdit = edit;
    m_nID = id;
    edit->installEventFilter(this);
    edit->clear();
    return true;
}

// A posted notice reaches the parent after the current event is finished, a sent one before this
// returns. The id travels in the low word of wParam, the code in the high word.
void CHookedEdit::Notify(uint16_t code, bool post) {
    if (m_pParent == nullptr) return;
    const intptr_t from = reinterpret_cast<intptr_t>(m_pEdit);
    if (post)
        ui::PostMessage(m_pParent, WM_COMMAND, MakeWParam(m_nID, code), from);
    else
        ui::SendMessage(m_pParent, WM_COMMAND, MakeWParam(m_nID, code), from);
}

void CHookedEdit::OnBadKey() {
    if (m_pParent == nullptr) return;
    const intptr_t answer =
        ui::SendMessage(m_pParent, WM_COMMAND, MakeWParam(m_nID, VEXN_BADKEY), reinterpret_cast<intptr_t>(m_pEdit));
    // An answer of -1 means the parent has dealt with the key; a parent that does not handle the
    // notice answers otherwise and the beep sounds.
    if (answer != -1) ui::MessageBeep(ui::MB_SIMPLEBEEP);
}

// ---- CVexEdit --------------------------------------------------------------------------------

bool CVexEdit::AttachToItem(int id, ui::Dialog* parent, double min, double max) {
    // The range is set only after the attaching succeeded, so a failure keeps the former range and
    // value.
    return parent != nullptr && Attach(id, parent, *parent) && AttachRange(min, max);
}

bool CVexEdit::AttachToItem(int id, ui::WizardPage* parent, double min, double max) {
    return parent != nullptr && Attach(id, parent, *parent) && AttachRange(min, max);
}

bool CVexEdit::AttachRange(double min, double max) {
    m_dMin = min;
    m_dMax = max;
    m_dValue = min;
    m_bInteger = 0;
    // Matches the edit that Attach has just cleared: an untouched blank equals the shown text and
    // is not adopted as 0.
    m_strShown.clear();
    return true;
}

bool CVexEdit::SetValue(double value) {
    m_dValue = VexClamp(value, m_dMin, m_dMax);
    ShowValue();
    // False when the bounds changed the value, which SetRangeAndValue uses to decide on its
    // notice.
    return m_dValue == value;
}

bool CVexEdit::SetRangeAndValue(double min, double max) {
    m_dMin = min;
    m_dMax = max;
    // The old value goes through the new bounds: 7 under -5..5 becomes 5 and the parent hears of
    // it, while 3 would stay and send nothing.
    if (!SetValue(m_dValue)) Notify(VEXN_CHANGED, true);
    return true;
}

double CVexEdit::GetValue() {
    // Takes in what has been typed but not yet left. A text that is refused shows no box here, and
    // the last good value is returned.
    Validate(false);
    return VexReadBack(m_dValue, m_bInteger != 0);
}

bool CVexEdit::Validate(bool bShow) {
    const QString text = m_pEdit != nullptr ? m_pEdit->text() : QString();
    const VexVerdict verdict = VexValidate(text, m_strShown, m_dValue, m_dMin, m_dMax, m_bInteger != 0);
    switch (verdict.check) {
    case VexCheck::BadData:
        if (bShow) ui::MessageBox(m_pParent, kVexParseMessage, kVexParseCaption, ui::MB_OK);
        return false;
    case VexCheck::OutOfRange:
        if (bShow) ui::MessageBox(m_pParent, VexRangeMessage(m_dMin, m_dMax), kVexRangeCaption, ui::MB_OK);
        return false;
    case VexCheck::Accepted: break;
    }
    if (verdict.adopt) {
        m_dValue = verdict.number;
        // Posted, so the parent's handler runs after ShowValue has put the new text in place.
        Notify(VEXN_CHANGED, true);
        ShowValue();
    }
    return true;
}

void CVexEdit::ShowValue() {
    const QString text = VexFormat(m_dValue, m_bInteger != 0, m_nPrecision);
    // VexValidate compares the edit's text with this to tell the user's typing from the edit's own
    // output.
    m_strShown = text;
    if (m_pEdit == nullptr) return;
    if (!m_pEdit->hasFocus()) {
        m_pEdit->setText(text);
        return;
    }
    // The user's selection survives the new text; a whole selection stays whole.
    const bool selected = m_pEdit->hasSelectedText();
    const int start = selected ? m_pEdit->selectionStart() : m_pEdit->cursorPosition();
    const int end = selected ? m_pEdit->selectionEnd() : start;
    // An empty field with the cursor at 0 counts as wholly selected too, so the text that replaces
    // it is selected.
    const bool whole = start == 0 && end == m_pEdit->text().size();
    m_pEdit->setText(text);
    if (whole) {
        m_pEdit->selectAll();
    } else if (selected) {
        // The new text may be shorter: a selection from 1 to 5 in "10.001" becomes 1 to 2 in "10".
        const int from = std::min<int>(start, text.size());
        m_pEdit->setSelection(from, std::min<int>(end, text.size()) - from);
    } else {
        m_pEdit->setCursorPosition(std::min<int>(start, text.size()));
    }
}

// The focus went elsewhere. Only a move to another control of the dialog or page checks the
// text: not one to Cancel (so that Cancel always closes), nor to no window of the program
// (another application in front) or to a window outside the dialog or page (a popup, the
// sheet's buttons, the dialog closing), and not one the host itself makes while it is busy.
void CVexEdit::OnKillFocus() {
    // Qt has already switched to the new focus widget when it delivers FocusOut, so this is where
    // the focus is going.
    QWidget* to = QApplication::focusWidget();
    if (to == nullptr || !m_pParent->isAncestorOf(to) || to == m_pControls->Item(ui::IDCANCEL)) return;
    // A parent that is no CVexHost gives null here; it then counts as not busy and its rejections
    // carry 0.
    auto* host = dynamic_cast<CVexHost*>(m_pParent);
    if (host != nullptr && host->IsBusy()) return;
    // The host's count of checks goes with the rejection: one that a check by OK overtook is
    // not shown again.
    const intptr_t round = host != nullptr ? host->Rounds() : 0;
    // The check is silent and the rest is posted, because a box or a focus change from within the
    // focus change would disturb the move still under way.
    if (!Validate(false)) ui::PostMessage(m_pParent, WM_VEXEDIT_REJECTED, static_cast<uintptr_t>(m_nID), round);
}

bool CVexEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_pEdit) return false;
    if (event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        if (typed.isEmpty()) return false;  // not a character: arrows, Delete, Home
        QString rest = m_pEdit->text();
        // Typing replaces the selection, so its characters must not count against the key: over a
        // selected "1.5" a new "." is allowed.
        if (m_pEdit->hasSelectedText()) rest.remove(m_pEdit->selectionStart(), m_pEdit->selectedText().size());
        if (VexKeyPasses(rest, typed[0], m_bInteger != 0)) return false;
        OnBadKey();
        // Swallows the key, so the line edit does not insert it.
        return true;
    }
    if (event->type() == QEvent::FocusOut) {
        OnKillFocus();
        // The line edit still needs the event for its own handling of the lost focus.
        return false;
    }
    if (event->type() == ui::MessageEvent::EventType()) {
        auto* message = static_cast<ui::MessageEvent*>(event);
        if (message->message != WM_VEXEDIT_VALIDATE) return false;
        // The host compares with WM_VEXEDIT_REJECTED, so an accepted text answers with a different
        // number.
        message->result = Validate(message->wParam != 0) ? 1 : WM_VEXEDIT_REJECTED;
        return true;
    }
    return false;
}

// ---- CFStrEdit -------------------------------------------------------------------------------

bool CFStrEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_pEdit || event->type() != QEvent::KeyPress) return false;
    const QString typed = static_cast<QKeyEvent*>(event)->text();
    if (typed.isEmpty()) return false;  // not a character: arrows, Delete, Home
    if (FStrKeyPasses(typed[0])) return false;
    OnBadKey();
    return true;
}

// ---- CVexHost --------------------------------------------------------------------------------

CVexHost::CVexHost(QWidget& window, ui::Controls& controls) : m_window(window), m_controls(controls) {
    // The window is the context of the connection, which therefore ends with it and does not leave
    // the handler with a dangling host.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &window,
                     [this](Qt::ApplicationState state) { m_bBusy = state == Qt::ApplicationActive ? 0 : 1; });
}

bool CVexHost::HandleRejection(QEvent* event) {
    if (event->type() != ui::MessageEvent::EventType()) return false;
    auto* message = static_cast<ui::MessageEvent*>(event);
    // Other messages are left to the base class's event handling.
    if (message->message != WM_VEXEDIT_REJECTED) return false;
    message->result = OnRejected(static_cast<int>(message->wParam), message->lParam);
    return true;
}

intptr_t CVexHost::OnRejected(int id, intptr_t round) {
    QWidget* item = m_controls.Item(id);
    // A check since the rejection was posted has shown the first bad entry already.
    if (m_bBusy || item == nullptr || !m_window.isVisible() || round != m_nRounds) return 0;
    // Set before the box opens, since the box takes the focus away; the edit losing it must not
    // start another check.
    m_bBusy = 1;
    // The edit checks its present text again. If that has become good since the rejection was
    // posted, no box appears, but the focus still returns.
    ui::SendMessage(item, WM_VEXEDIT_VALIDATE, 1);
    Focus(item);
    m_bBusy = 0;
    return 1;
}

void CVexHost::FocusItem(int id) {
    if (QWidget* item = m_controls.Item(id)) Focus(item);
}

void CVexHost::Focus(QWidget* item) {
    // Callers may be busy already, as OnRejected and ValidateAll are, so the former state is put
    // back and not simply cleared.
    const int32_t busy = m_bBusy;
    m_bBusy = 1;
    item->setFocus(Qt::OtherFocusReason);
    // With the text selected, the next key typed replaces the refused entry.
    if (auto* edit = qobject_cast<QLineEdit*>(item)) edit->selectAll();
    m_bBusy = busy;
}

bool CVexHost::ValidateAll() {
    if (m_bBusy) return true;
    std::vector<QWidget*> items;
    // The focus chain is a ring through the whole top-level window, so for a page it also passes
    // the sheet's buttons; isAncestorOf leaves those out. Hidden and disabled controls are
    // skipped, since the user could not correct them.
    for (QWidget* w = m_window.nextInFocusChain(); w != nullptr && w != &m_window; w = w->nextInFocusChain()) {
        if (m_window.isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(&m_window))
            items.push_back(w);
    }
    // Raised before the first box: a rejection posted with count 0 no longer matches 1 when it
    // arrives, and OnRejected drops it.
    ++m_nRounds;
    m_bBusy = 1;
    for (QWidget* w : items) {
        // Controls that do not answer give 0 and pass. Returning at the first refusal keeps it to
        // one box, however many entries are bad.
        if (ui::SendMessage(w, WM_VEXEDIT_VALIDATE, 1) == WM_VEXEDIT_REJECTED) {
            Focus(w);
            m_bBusy = 0;
            return false;
        }
    }
    m_bBusy = 0;
    return true;
}

// ---- CVexDlg ---------------------------------------------------------------------------------

CVexDlg::CVexDlg(const ui::DialogTemplate& t, QWidget* parent, const ui::CustomFactory& custom)
    : ui::Dialog(t, parent, custom), CVexHost(*this, *this) {}

void CVexDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    // Centres the dialog on its owner's window, or on the usable part of the screen when it has no
    // owner.
    const QRect area = owner != nullptr ? owner->geometry() : screen()->availableGeometry();
    move(area.center() - rect().center());
    if (QWidget* cancel = Item(ui::IDCANCEL)) cancel->installEventFilter(this);
}

bool CVexDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched == Item(ui::IDCANCEL) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // From the press on, an edit losing the focus skips its check, and OnRejected drops a
        // rejection that is already queued, so no box comes between the press and the closing.
        m_bBusy = 1;
    }
    // The press goes on to the button, which needs it to become a click.
    return ui::Dialog::eventFilter(watched, event);
}

// Rejections are consumed here first; what HandleRejection declines takes the normal way.
bool CVexDlg::event(QEvent* event) { return HandleRejection(event) || ui::Dialog::event(event); }

void CVexDlg::OnOK() {
    // A refusal ends the matter with the dialog open, so OnValidOK can count on checked entries
    // whose values have been adopted.
    if (ValidateAll()) OnValidOK();
}

// ---- CVexPage --------------------------------------------------------------------------------

CVexPage::CVexPage(const ui::DialogTemplate& t, QWidget* parent) : ui::WizardPage(t, parent), CVexHost(*this, *this) {}

bool CVexPage::event(QEvent* event) { return HandleRejection(event) || ui::WizardPage::event(event); }
