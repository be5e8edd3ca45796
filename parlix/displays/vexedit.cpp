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

// ---- CVexEdit --------------------------------------------------------------------------------

bool CVexEdit::AttachToItem(int id, ui::Dialog* parent, double min, double max) {
    QLineEdit* edit = parent != nullptr ? parent->ItemAs<QLineEdit>(id) : nullptr;
    if (edit == nullptr) return false;
    if (m_pEdit != nullptr) m_pEdit->removeEventFilter(this);
    m_pParent = parent;
    m_pEdit = edit;
    m_nID = id;
    m_dMin = min;
    m_dMax = max;
    m_dValue = min;
    m_bInteger = 0;
    edit->installEventFilter(this);
    edit->clear();
    m_strShown.clear();
    return true;
}

bool CVexEdit::SetValue(double value) {
    m_dValue = VexClamp(value, m_dMin, m_dMax);
    ShowValue();
    return m_dValue == value;
}

bool CVexEdit::SetRangeAndValue(double min, double max) {
    m_dMin = min;
    m_dMax = max;
    if (!SetValue(m_dValue)) Notify(VEXN_CHANGED, true);
    return true;
}

double CVexEdit::GetValue() {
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
    case VexCheck::Accepted:
        break;
    }
    if (verdict.adopt) {
        m_dValue = verdict.number;
        Notify(VEXN_CHANGED, true);
        ShowValue();
    }
    return true;
}

void CVexEdit::ShowValue() {
    const QString text = VexFormat(m_dValue, m_bInteger != 0, m_nPrecision);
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
    const bool whole = start == 0 && end == m_pEdit->text().size();
    m_pEdit->setText(text);
    if (whole) {
        m_pEdit->selectAll();
    } else if (selected) {
        const int from = std::min<int>(start, text.size());
        m_pEdit->setSelection(from, std::min<int>(end, text.size()) - from);
    } else {
        m_pEdit->setCursorPosition(std::min<int>(start, text.size()));
    }
}

void CVexEdit::Notify(uint16_t code, bool post) {
    if (m_pParent == nullptr) return;
    const intptr_t from = reinterpret_cast<intptr_t>(m_pEdit);
    if (post) ui::PostMessage(m_pParent, WM_COMMAND, MakeWParam(m_nID, code), from);
    else ui::SendMessage(m_pParent, WM_COMMAND, MakeWParam(m_nID, code), from);
}

void CVexEdit::OnBadKey() {
    if (m_pParent == nullptr) return;
    const intptr_t answer = ui::SendMessage(m_pParent, WM_COMMAND, MakeWParam(m_nID, VEXN_BADKEY),
                                            reinterpret_cast<intptr_t>(m_pEdit));
    if (answer != -1) ui::MessageBeep(ui::MB_SIMPLEBEEP);
}

// The focus went elsewhere. Only a move to another control of the dialog checks the text: not
// one to Cancel (so that Cancel always closes), nor to no window of the program (another
// application in front) or to a window outside the dialog (a popup, the dialog closing), and
// not one the dialog itself makes while it is busy.
void CVexEdit::OnKillFocus() {
    QWidget* to = QApplication::focusWidget();
    if (to == nullptr || to->window() != m_pParent || to == m_pParent->Item(ui::IDCANCEL)) return;
    auto* dialog = dynamic_cast<CVexDlg*>(m_pParent);
    if (dialog != nullptr && dialog->IsBusy()) return;
    // The dialog's count of OK checks goes with the rejection: one that OK overtook is not shown
    // again.
    const intptr_t round = dialog != nullptr ? dialog->Rounds() : 0;
    if (!Validate(false)) ui::PostMessage(m_pParent, WM_VEXEDIT_REJECTED, static_cast<uintptr_t>(m_nID), round);
}

bool CVexEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_pEdit) return false;
    if (event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        if (typed.isEmpty()) return false;  // not a character: arrows, Delete, Home
        QString rest = m_pEdit->text();
        if (m_pEdit->hasSelectedText()) rest.remove(m_pEdit->selectionStart(), m_pEdit->selectedText().size());
        if (VexKeyPasses(rest, typed[0], m_bInteger != 0)) return false;
        OnBadKey();
        return true;
    }
    if (event->type() == QEvent::FocusOut) {
        OnKillFocus();
        return false;
    }
    if (event->type() == ui::MessageEvent::EventType()) {
        auto* message = static_cast<ui::MessageEvent*>(event);
        if (message->message != WM_VEXEDIT_VALIDATE) return false;
        message->result = Validate(message->wParam != 0) ? 1 : WM_VEXEDIT_REJECTED;
        return true;
    }
    return false;
}

// ---- CVexDlg ---------------------------------------------------------------------------------

CVexDlg::CVexDlg(const ui::DialogTemplate& t, QWidget* parent, const ui::CustomFactory& custom)
    : ui::Dialog(t, parent, custom) {
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { OnActivateApp(state == Qt::ApplicationActive); });
}

void CVexDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const QRect area = owner != nullptr ? owner->geometry() : screen()->availableGeometry();
    move(area.center() - rect().center());
    if (QWidget* cancel = Item(ui::IDCANCEL)) cancel->installEventFilter(this);
}

bool CVexDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched == Item(ui::IDCANCEL) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        m_bBusy = 1;
    }
    return ui::Dialog::eventFilter(watched, event);
}

bool CVexDlg::event(QEvent* event) {
    if (event->type() == ui::MessageEvent::EventType()) {
        auto* message = static_cast<ui::MessageEvent*>(event);
        if (message->message == WM_VEXEDIT_REJECTED) {
            message->result = OnRejected(static_cast<int>(message->wParam), message->lParam);
            return true;
        }
    }
    return ui::Dialog::event(event);
}

intptr_t CVexDlg::OnRejected(int id, intptr_t round) {
    QWidget* item = Item(id);
    // A check by OK since the rejection was posted has shown the first bad entry already.
    if (m_bBusy || item == nullptr || !isVisible() || round != m_nRounds) return 0;
    m_bBusy = 1;
    ui::SendMessage(item, WM_VEXEDIT_VALIDATE, 1);
    Focus(item);
    m_bBusy = 0;
    return 1;
}

void CVexDlg::FocusItem(int id) {
    if (QWidget* item = Item(id)) Focus(item);
}

void CVexDlg::Focus(QWidget* item) {
    const int32_t busy = m_bBusy;
    m_bBusy = 1;
    item->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(item)) edit->selectAll();
    m_bBusy = busy;
}

bool CVexDlg::ValidateAll() {
    if (m_bBusy) return true;
    std::vector<QWidget*> items;
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
            items.push_back(w);
        }
    }
    ++m_nRounds;
    m_bBusy = 1;
    for (QWidget* w : items) {
        if (ui::SendMessage(w, WM_VEXEDIT_VALIDATE, 1) == WM_VEXEDIT_REJECTED) {
            Focus(w);
            m_bBusy = 0;
            return false;
        }
    }
    m_bBusy = 0;
    return true;
}

void CVexDlg::OnOK() {
    if (ValidateAll()) OnValidOK();
}
