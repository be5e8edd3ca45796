/*
 * Turns tables of controls into Qt widgets that are reached by integer id and behave like Win32
 * dialog controls. Dialog and FormView set the template's font, measure base units from it and
 * then call Build, which creates the widgets, records them by id and has Wire connect their
 * signals. A signal reaches Fire, which looks up the handlers registered with On at that moment,
 * so these may be added after Build. UpdateData makes a DataExchange for one direction and hands
 * it to the virtual DoDataExchange, whose calls move values between members and controls until one
 * is refused.
 */
#include "platform/ui/dialog.h"

#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace ui {

QFont DialogFont(const DialogTemplate& t) {
    QFont font(ResolveFamily(QString::fromUtf8(t.face)));
    font.setPointSize(t.points);
    return font;
}

// The sample has 52 letters, so width / 26 is twice the average width, and adding 1 before halving
// rounds to the nearest pixel. A width of 338 gives 13, then 14 / 2 = 7 for an average of 6.5; a
// width of 312 gives 12, then 13 / 2 = 6.
BaseUnits DialogBaseUnits(const QFont& font) {
    QFontMetrics m(font);
    int width = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width / 26 + 1) / 2, m.height()};
}

// Converts the right and bottom edges and subtracts, instead of converting cx and cy alone. Two
// controls that touch in dialog units then touch in pixels, at the cost that equal widths at
// different positions may differ by a pixel.
QRect MapDialogRect(const BaseUnits& u, int x, int y, int cx, int cy) {
    int left = MulDiv(x, u.cx, 4);
    int top = MulDiv(y, u.cy, 8);
    return QRect(left, top, MulDiv(x + cx, u.cx, 4) - left, MulDiv(y + cy, u.cy, 8) - top);
}

namespace {

// A group box as dialog tables lay it out: the frame's top line runs through the middle of the
// title (the title sits on it, over the dialog's background), so a control placed just under
// the title lies inside the frame, not across its top.
class TitledGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QFontMetrics m(font());
        // Etched: a dark line with a light one a pixel below and right of it.
        const QRect frame = rect().adjusted(0, m.height() / 2, -2, -2);
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and
        // height, and the light copy is shifted by another. Taking two off keeps both inside: in a
        // box 100 wide the dark line spans 0 to 98 and the light one 1 to 99.
        p.setPen(palette().color(QPalette::Dark));
        p.drawRect(frame);
        p.setPen(palette().color(QPalette::Light));
        p.drawRect(frame.translated(1, 1));
        if (title().isEmpty()) return;
        const int pad = m.averageCharWidth() / 2;
        const QRect label(m.averageCharWidth(), 0, m.horizontalAdvance(title()) + 2 * pad, m.height());
        // Clears the stretch of frame behind the title, so it must come after both rectangles and
        // before the text.
        p.fillRect(label, palette().window());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        p.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, title());
    }
};

// A static's text with Win32 mnemonics read the Qt way when it has no control to point at.
QString WithoutMnemonics(const QString& text) {
    // An ampersand is dropped and the character after it is copied unseen, so a doubled one leaves
    // a single one: "Save && E&xit" becomes "Save & Exit". An ampersand at the very end has
    // nothing to mark and stays.
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Decides both which controls lose their focus policy in Build and which ones a static's mnemonic
// may point at. Custom controls count as taking the focus.
bool TakesFocus(Kind k) { return k != Kind::Static && k != Kind::GroupBox && k != Kind::Frame; }

// When both bits are set, kCentre wins over kRight.
Qt::Alignment TextAlignment(uint32_t style) {
    Qt::Alignment h = (style & kCentre) ? Qt::AlignHCenter : (style & kRight) ? Qt::AlignRight : Qt::AlignLeft;
    return h | Qt::AlignTop;
}

}  // namespace

// Works in three passes: create and wire the controls, push the frames to the back, then attach
// mnemonics. The last two need widgets from the whole table, so they cannot be folded into the
// first. The widgets are children of parent, which deletes them.
QSize Controls::Build(QWidget* parent, const DialogTemplate& t, const BaseUnits& units, const CustomFactory& custom) {
    owner_ = parent;
    QButtonGroup* radios = nullptr;
    Kind previous = Kind::Static;
    // Each label is kept with its table index, because the control its mnemonic leads to comes
    // later in the table and does not exist yet.
    std::vector<std::pair<QLabel*, size_t>> mnemonicLabels;
    // Runs parallel to t.controls, including the entries with IDC_STATIC that no id reaches, so
    // made[n] is the widget of entry n.
    std::vector<QWidget*> made;
    for (size_t n = 0; n < t.controls.size(); ++n) {
        const Control& c = t.controls[n];
        const QString text = QString::fromUtf8(c.text != nullptr ? c.text : "");
        QRect rect = MapDialogRect(units, c.x, c.y, c.cx, c.cy);
        QWidget* w = nullptr;
        switch (c.kind) {
        case Kind::Static: {
            auto* label = new QLabel(parent);
            label->setAlignment(TextAlignment(c.style));
            label->setWordWrap(true);  // as a static's text wraps at its right edge
            label->setTextFormat(Qt::PlainText);
            if (!(c.style & kNoPrefix) && text.contains(u'&')) mnemonicLabels.emplace_back(label, n);
            label->setText((c.style & kNoPrefix) ? text : WithoutMnemonics(text));
            w = label;
            break;
        }
        case Kind::GroupBox: {
            auto* box = new TitledGroupBox(text, parent);
            // Mouse events pass through to what lies beneath, so the box does not swallow clicks
            // inside its area.
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            w = box;
            break;
        }
        case Kind::Frame: {
            auto* frame = new QFrame(parent);
            frame->setFrameStyle(QFrame::Box | QFrame::Plain);
            frame->setAttribute(Qt::WA_TransparentForMouseEvents);
            // A plain QFrame box is drawn in the WindowText colour; setting it here keeps the line
            // black under any colour scheme.
            QPalette p = frame->palette();
            p.setColor(QPalette::WindowText, Qt::black);
            frame->setPalette(p);
            w = frame;
            break;
        }
        case Kind::Button: {
            auto* button = new QPushButton(text, parent);
            if (c.style & kDefault) button->setDefault(true);
            w = button;
            break;
        }
        case Kind::CheckBox: w = new QCheckBox(text, parent); break;
        case Kind::RadioButton: {
            auto* radio = new QRadioButton(text, parent);
            // A run of radio buttons ends at any other kind of control, even a static, or at
            // kGroup. Three in a row with kGroup on the third give one group of two and one of
            // one. Without explicit groups, Qt would make all radio buttons of the same parent
            // exclude one another.
            if (radios == nullptr || previous != Kind::RadioButton || (c.style & kGroup)) {
                radios = new QButtonGroup(parent);
            }
            radios->addButton(radio);
            w = radio;
            break;
        }
        case Kind::Edit: {
            if (c.style & kMultiline) {
                auto* edit = new QPlainTextEdit(text, parent);
                edit->setReadOnly(c.style & kReadOnly);
                // A horizontal scroll bar and wrapping exclude each other: with kHScroll long
                // lines run on, without it they break at the edge.
                edit->setLineWrapMode((c.style & kHScroll) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
                edit->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
                edit->setHorizontalScrollBarPolicy((c.style & kHScroll) ? Qt::ScrollBarAsNeeded
                                                                        : Qt::ScrollBarAlwaysOff);
                w = edit;
            } else {
                auto* edit = new QLineEdit(text, parent);
                edit->setReadOnly(c.style & kReadOnly);
                // The pattern also matches the empty string, so the field can be cleared. It sets
                // no upper limit; that is left to the range checks when the text is read as a
                // number.
                if (c.style & kNumber) {
                    edit->setValidator(
                        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
                }
                if (c.style & kRight) edit->setAlignment(Qt::AlignRight);
                w = edit;
            }
            break;
        }
        case Kind::ComboBox: {
            auto* combo = new QComboBox(parent);
            combo->setEditable(!(c.style & kDropDownList));
            // Pressing Enter in the edit field must not add the typed text to the list.
            combo->setInsertPolicy(QComboBox::NoInsert);
            // What the user types stands as typed: the edit does not complete it from the list.
            if (combo->isEditable()) combo->setCompleter(nullptr);
            // The template's height includes the dropped list; the box itself is one line.
            rect.setHeight(combo->sizeHint().height());
            w = combo;
            break;
        }
        case Kind::ListBox: {
            auto* list = new QListWidget(parent);
            list->setVerticalScrollBarPolicy((c.style & kVScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            list->setHorizontalScrollBarPolicy((c.style & kHScroll) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            w = list;
            break;
        }
        // With no factory, or one that returns null, a plain widget stands in, since the code
        // below uses w without a check.
        case Kind::Custom:
            w = custom ? custom(c, parent) : nullptr;
            if (w == nullptr) w = new QWidget(parent);
            break;
        }
        previous = c.kind;
        w->setGeometry(rect);
        if (c.style & kDisabled) w->setEnabled(false);
        // An explicit hide lasts when the parent is shown; without it the control would appear
        // together with the window.
        if (c.style & kHidden) w->setVisible(false);
        if (!TakesFocus(c.kind)) w->setFocusPolicy(Qt::NoFocus);
        made.push_back(w);
        // Controls with IDC_STATIC share one id and so are neither stored nor wired. If another id
        // occurs twice, the later control replaces the earlier in the maps, though both stay wired
        // to that id. The stored rectangle of a combo box has the one-line height set above, not
        // the template's.
        if (c.id != IDC_STATIC) {
            items_.insert(c.id, w);
            rects_.insert(c.id, rect);
            styles_.insert(c.id, c.style);
            Wire(c.id, w);
        }
    }
    // Frames and group boxes lie under the controls they surround.
    for (size_t n = 0; n < t.controls.size(); ++n) {
        // Each lower() goes beneath everything else, so of two overlapping frames the one later in
        // the table ends up at the bottom.
        if (t.controls[n].kind == Kind::GroupBox || t.controls[n].kind == Kind::Frame) made[n]->lower();
    }
    // A static's mnemonic moves the focus to the next control that takes it.
    for (auto [label, n] : mnemonicLabels) {
        for (size_t m = n + 1; m < t.controls.size(); ++m) {
            if (TakesFocus(t.controls[m].kind)) {
                // QLabel treats an ampersand as a mnemonic only when it has a buddy, so the raw
                // text goes back in here. A label with no focusable control after it keeps the
                // stripped text. The text cannot be null, as only labels containing an ampersand
                // were collected.
                label->setText(QString::fromUtf8(t.controls[n].text));
                label->setBuddy(made[m]);
                break;
            }
        }
    }
    return MapDialogRect(units, 0, 0, t.cx, t.cy).size();
}

// Chooses the signals by the widget's real class and not by its Kind, so a custom widget derived
// from one of these classes is wired too. QAbstractButton covers push buttons, check boxes and
// radio buttons; its clicked signal is not sent by setChecked, so SetCheck runs no Clicked
// handler.
void Controls::Wire(int id, QWidget* w) {
    QObject* context = &guard_;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        QObject::connect(b, &QAbstractButton::clicked, context, [this, id] { Fire(id, Notify::Clicked); });
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        QObject::connect(e, &QLineEdit::textChanged, context, [this, id] { Fire(id, Notify::Changed); });
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
        QObject::connect(e, &QPlainTextEdit::textChanged, context, [this, id] { Fire(id, Notify::Changed); });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QObject::connect(combo, &QComboBox::currentIndexChanged, context, [this, id] {
            if (!quiet_) Fire(id, Notify::SelChange);
        });
        // Unlike the selection signal, this one does not look at quiet_: when the program selects
        // an entry and the edit text changes, Changed still fires while SelChange does not.
        if (combo->lineEdit() != nullptr) {
            QObject::connect(combo->lineEdit(), &QLineEdit::textChanged, context,
                             [this, id] { Fire(id, Notify::Changed); });
        }
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        QObject::connect(list, &QListWidget::currentRowChanged, context, [this, id] {
            if (!quiet_) Fire(id, Notify::SelChange);
        });
        QObject::connect(list, &QListWidget::itemDoubleClicked, context,
                         [this, id] { Fire(id, Notify::DoubleClicked); });
    }
}

// Runs the matching handlers in the order they were registered. One added during the walk is first
// called at the next notification.
void Controls::Fire(int id, Notify code) {
    // A handler may add handlers: walk by index over the ones there were.
    size_t count = handlers_.size();
    for (size_t n = 0; n < count; ++n) {
        auto& [hid, hcode, fn] = handlers_[n];
        if (hid == id && hcode == code) {
            // Calls a copy, because a handler that adds another may make the vector reallocate and
            // destroy the function while it is running.
            auto call = fn;
            call();
        }
    }
}

namespace {

class FocusWatch : public QObject {
public:
    FocusWatch(QObject* parent, std::function<void()> fire) : QObject(parent), fire_(std::move(fire)) {}
    // Returning false lets the event go on to the widget, which still does its own focus handling
    // after the handlers have run.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusOut) fire_();
        return false;
    }

private:
    std::function<void()> fire_;
};

}  // namespace

// Focus loss has no signal connected in Wire, so the first KillFocus handler of a control installs
// an event filter. The property marks the control as watched: a second filter would run each
// handler twice. The control must exist by then, or the handler is stored but no filter is
// installed.
void Controls::On(int id, Notify code, std::function<void()> handler) {
    if (code == Notify::KillFocus) {
        if (QWidget* w = Item(id); w != nullptr && w->property("ui.focusWatched").isNull()) {
            w->setProperty("ui.focusWatched", true);
            w->installEventFilter(new FocusWatch(&guard_, [this, id] { Fire(id, Notify::KillFocus); }));
        }
    }
    handlers_.emplace_back(id, code, std::move(handler));
}

// True stores control contents in members, false shows members in controls. Nothing can be refused
// when showing, so that direction returns true. When storing, values exchanged before the refused
// one have already reached their members.
bool Controls::UpdateData(bool saveAndValidate) {
    DataExchange dx(*this, owner_, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

// Sets whatever serves as the text for the widget's class. A label without a buddy loses its
// ampersands unless it has kNoPrefix, a combo box without an edit field is left as it is, and an
// unknown id does nothing.
void Controls::SetText(int id, const QString& text) {
    QWidget* w = Item(id);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        bool mnemonic = l->buddy() != nullptr;
        l->setText(mnemonic || (styles_.value(id) & kNoPrefix) ? text : WithoutMnemonics(text));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(text);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(text);
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
        e->setPlainText(text);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->isEditable()) combo->setEditText(text);
    } else if (w != nullptr) {
        w->setWindowTitle(text);
    }
}

// Returns what the widget holds, which can differ from the template: a label may have lost its
// ampersands, while a button keeps them. An unknown id gives an empty string.
QString Controls::Text(int id) const {
    QWidget* w = Item(id);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
    return w != nullptr ? w->windowTitle() : QString();
}

void Controls::SetInt(int id, int64_t value) { SetText(id, QString::number(value)); }

int64_t Controls::Int(int id, bool* ok, bool isSigned) const {
    QString text = Text(id).trimmed();
    bool parsed = false;
    int64_t value = text.toLongLong(&parsed, 10);
    if (parsed) {
        // Parsing in 64 bits first lets one comparison serve both ranges: 3000000000 passes as
        // unsigned but is refused as signed, and -1 the other way round.
        parsed = isSigned ? value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()
                          : value >= 0 && value <= std::numeric_limits<uint32_t>::max();
    }
    if (ok != nullptr) *ok = parsed;
    return parsed ? value : 0;
}

void Controls::SetCheck(int id, int state) {
    if (auto* b = qobject_cast<QAbstractButton*>(Item(id))) {
        // Qt ignores setChecked on a button that is not checkable, as a push button is by default.
        b->setCheckable(true);
        b->setChecked(state != 0);
    }
}

int Controls::Check(int id) const {
    auto* b = qobject_cast<QAbstractButton*>(Item(id));
    return b != nullptr && b->isChecked() ? 1 : 0;
}

// Checks checkId and clears the other buttons in the range; ids without a button are skipped. A
// checkId outside the range, such as 0, leaves none checked.
void Controls::CheckRadioButton(int firstId, int lastId, int checkId) {
    for (int id = firstId; id <= lastId; ++id) {
        auto* b = qobject_cast<QAbstractButton*>(Item(id));
        if (b == nullptr) continue;
        QButtonGroup* group = b->group();
        if (group != nullptr && id != checkId && b->isChecked()) {
            // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is
            // lifted for that one step.
            group->setExclusive(false);
            b->setChecked(false);
            group->setExclusive(true);
        } else {
            b->setChecked(id == checkId);
        }
    }
}

int Controls::CheckedRadioButton(int firstId, int lastId) const {
    for (int id = firstId; id <= lastId; ++id) {
        if (Check(id)) return id;
    }
    return 0;
}

void Controls::Enable(int id, bool on) {
    if (QWidget* w = Item(id)) w->setEnabled(on);
}
bool Controls::IsEnabled(int id) const {
    QWidget* w = Item(id);
    return w != nullptr && w->isEnabled();
}
void Controls::Show(int id, bool on) {
    if (QWidget* w = Item(id)) w->setVisible(on);
}
// Asks whether the control itself is hidden, not whether it is on screen, so the answer also holds
// before the window is shown.
bool Controls::IsShown(int id) const {
    QWidget* w = Item(id);
    return w != nullptr && !w->isHidden();
}
void Controls::SetFocus(int id) {
    if (QWidget* w = Item(id)) w->setFocus(Qt::OtherFocusReason);
}

namespace {

// Expects the entries to be in order already, as it stops at the first greater one. Equal text
// goes after what is there: adding "B" to "a", "b", "c" passes "a" and "b" and returns 2.
int SortedPosition(int count, const std::function<QString(int)>& textAt, const QString& text) {
    int pos = 0;
    while (pos < count && QString::compare(textAt(pos), text, Qt::CaseInsensitive) <= 0) ++pos;
    return pos;
}

}  // namespace

// Returns the new entry's index, or -1 when the id is neither a combo nor a list box. Inserting
// through InsertString keeps the selection and its notifications under control.
int Controls::AddString(int id, const QString& text) {
    bool sorted = styles_.value(id) & kSort;
    if (auto* combo = ItemAs<QComboBox>(id)) {
        int pos = sorted ? SortedPosition(
                               combo->count(), [&](int i) { return combo->itemText(i); }, text)
                         : combo->count();
        return InsertString(id, pos, text);
    }
    if (auto* list = ItemAs<QListWidget>(id)) {
        int pos = sorted ? SortedPosition(
                               list->count(), [&](int i) { return list->item(i)->text(); }, text)
                         : list->count();
        return InsertString(id, pos, text);
    }
    return -1;
}

int Controls::InsertString(int id, int index, const QString& text) {
    quiet_ = true;
    int result = -1;
    if (auto* combo = ItemAs<QComboBox>(id)) {
        // An index out of range, such as -1, appends.
        if (index < 0 || index > combo->count()) index = combo->count();
        // Qt selects the first entry put into an empty combo box, which also overwrites the edit
        // text. Both are saved here and put back below. An existing selection follows its entry:
        // with entry 2 selected, an insertion at 1 makes it 3.
        QString edit = combo->isEditable() ? combo->currentText() : QString();
        int current = combo->currentIndex();
        combo->insertItem(index, text);
        // A Win32 combo gains no selection from an insertion.
        combo->setCurrentIndex(current < 0 ? -1 : (current >= index ? current + 1 : current));
        if (combo->isEditable() && current < 0) combo->setEditText(edit);
        result = index;
    } else if (auto* list = ItemAs<QListWidget>(id)) {
        if (index < 0 || index > list->count()) index = list->count();
        list->insertItem(index, text);
        result = index;
    }
    quiet_ = false;
    return result;
}

void Controls::DeleteString(int id, int index) {
    quiet_ = true;
    if (auto* combo = ItemAs<QComboBox>(id)) combo->removeItem(index);
    // takeItem hands the entry over to the caller, so it has to be deleted here. For an index out
    // of range it returns null, and deleting null does nothing.
    if (auto* list = ItemAs<QListWidget>(id)) delete list->takeItem(index);
    quiet_ = false;
}

void Controls::ResetContent(int id) {
    quiet_ = true;
    if (auto* combo = ItemAs<QComboBox>(id)) combo->clear();
    if (auto* list = ItemAs<QListWidget>(id)) list->clear();
    quiet_ = false;
}

int Controls::Count(int id) const {
    if (auto* combo = ItemAs<QComboBox>(id)) return combo->count();
    if (auto* list = ItemAs<QListWidget>(id)) return list->count();
    return 0;
}

QString Controls::ItemText(int id, int index) const {
    if (auto* combo = ItemAs<QComboBox>(id)) return combo->itemText(index);
    if (auto* list = ItemAs<QListWidget>(id); list != nullptr && list->item(index) != nullptr) {
        return list->item(index)->text();
    }
    return {};
}

int Controls::FindStringExact(int id, const QString& text) const {
    for (int i = 0; i < Count(id); ++i) {
        if (QString::compare(ItemText(id, i), text, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

void Controls::SetItemData(int id, int index, int64_t data) {
    if (auto* combo = ItemAs<QComboBox>(id)) combo->setItemData(index, QVariant::fromValue<qint64>(data));
    if (auto* list = ItemAs<QListWidget>(id); list != nullptr && list->item(index) != nullptr) {
        list->item(index)->setData(Qt::UserRole, QVariant::fromValue<qint64>(data));
    }
}

// Gives 0 for an entry without data too, which cannot be told from a stored 0.
int64_t Controls::ItemData(int id, int index) const {
    if (auto* combo = ItemAs<QComboBox>(id)) return combo->itemData(index).toLongLong();
    if (auto* list = ItemAs<QListWidget>(id); list != nullptr && list->item(index) != nullptr) {
        return list->item(index)->data(Qt::UserRole).toLongLong();
    }
    return 0;
}

// An index past the end clears the selection, so a stored index that no longer fits a shorter list
// shows as none. quiet_ suppresses SelChange.
void Controls::SetCurSel(int id, int index) {
    quiet_ = true;
    if (auto* combo = ItemAs<QComboBox>(id)) combo->setCurrentIndex(index < combo->count() ? index : -1);
    if (auto* list = ItemAs<QListWidget>(id)) list->setCurrentRow(index < list->count() ? index : -1);
    quiet_ = false;
}

int Controls::CurSel(int id) const {
    if (auto* combo = ItemAs<QComboBox>(id)) return combo->currentIndex();
    if (auto* list = ItemAs<QListWidget>(id)) return list->currentRow();
    return -1;
}

// ---- Data exchange ---------------------------------------------------------------------------

void DataExchange::Fail(int id, const QString& message) {
    MessageBox(owner_, message, QApplication::applicationName(), MB_ICONWARNING);
    controls_.SetFocus(id);
    // Selects the refused text so that typing replaces it.
    if (auto* e = controls_.ItemAs<QLineEdit>(id)) e->selectAll();
    // From here Skip() makes the remaining exchanges and checks return at once, so one pass shows
    // at most one message and later members keep their values.
    failed_ = true;
}

void DataExchange::Text(int id, QString& value) {
    if (Skip()) return;
    if (saving_)
        value = controls_.Text(id);
    else
        controls_.SetText(id, value);
}

// Shared by the signed and unsigned 32-bit overloads of Text. When the text is refused, value
// keeps what it had; otherwise Int has already checked it against the type's range, so the cast
// loses nothing.
template <class Int>
void DataExchange::Integer(int id, Int& value) {
    if (Skip()) return;
    if (!saving_) return controls_.SetInt(id, value);
    constexpr bool isSigned = std::is_signed_v<Int>;
    bool ok = false;
    int64_t v = controls_.Int(id, &ok, isSigned);
    if (!ok)
        return Fail(id, isSigned ? QStringLiteral("Please enter an integer.")
                                 : QStringLiteral("Please enter a positive integer."));
    value = static_cast<Int>(v);
}

void DataExchange::Text(int id, int32_t& value) { Integer(id, value); }
void DataExchange::Text(int id, uint32_t& value) { Integer(id, value); }

void DataExchange::Text(int id, double& value) {
    if (Skip()) return;
    // Fifteen significant digits show 0.1 as "0.1" and not its binary expansion, but a value
    // needing more digits comes back rounded when it is saved.
    if (!saving_) return controls_.SetText(id, QString::number(value, 'g', 15));
    bool ok = false;
    double v = controls_.Text(id).trimmed().toDouble(&ok);  // the C locale: "." is the point
    if (!ok || !std::isfinite(v)) return Fail(id, QStringLiteral("Please enter a number."));
    value = v;
}

void DataExchange::Check(int id, int32_t& value) {
    if (Skip()) return;
    if (saving_)
        value = controls_.Check(id);
    else
        controls_.SetCheck(id, value);
}

// The index is the distance from firstId, so the ids must follow one another in button order. With
// firstId 1000, checked button 1002 is stored as 2. A negative index is passed on as id 0, which
// clears the buttons.
void DataExchange::Radio(int firstId, int lastId, int32_t& index) {
    if (Skip()) return;
    if (saving_) {
        int checked = controls_.CheckedRadioButton(firstId, lastId);
        index = checked == 0 ? -1 : checked - firstId;
    } else {
        controls_.CheckRadioButton(firstId, lastId, index < 0 ? 0 : firstId + index);
    }
}

void DataExchange::CBIndex(int id, int32_t& index) {
    if (Skip()) return;
    if (saving_)
        index = controls_.CurSel(id);
    else
        controls_.SetCurSel(id, index);
}

// CurSel and SetCurSel handle both kinds of control, so one implementation is enough.
void DataExchange::LBIndex(int id, int32_t& index) { CBIndex(id, index); }

// When showing, a matching entry is selected even if its case differs, and saving then stores the
// entry's spelling. Without a match the text goes into the edit field; a combo box without one
// keeps its selection.
void DataExchange::CBString(int id, QString& value) {
    if (Skip()) return;
    if (saving_) {
        value = controls_.Text(id);
    } else {
        int found = controls_.FindStringExact(id, value);
        if (found >= 0)
            controls_.SetCurSel(id, found);
        else
            controls_.SetText(id, value);
    }
}

// Both limits are allowed values. The check belongs after the matching Text call, so a refused
// value is already in its member when the message appears.
void DataExchange::MinMaxInt(int id, int64_t value, int64_t min, int64_t max) {
    if (Skip() || !saving_) return;
    if (value < min || value > max) {
        Fail(id, QStringLiteral("Please enter an integer between %1 and %2.").arg(min).arg(max));
    }
}

// NaN would pass both comparisons; the Text overload for doubles refuses it beforehand.
void DataExchange::MinMaxDouble(int id, double value, double min, double max) {
    if (Skip() || !saving_) return;
    if (value < min || value > max) {
        Fail(id, QStringLiteral("Please enter a number between %1 and %2.").arg(min).arg(max));
    }
}

void DataExchange::MaxChars(int id, const QString& value, int count) {
    if (Skip()) return;
    if (!saving_) {
        // setMaxLength also cuts text that is already in the field, so the limit applies to the
        // value just shown. The length check when saving covers controls that are not a QLineEdit.
        if (auto* e = controls_.ItemAs<QLineEdit>(id)) e->setMaxLength(count);
        return;
    }
    if (value.size() > count) Fail(id, QStringLiteral("Enter no more than %1 characters.").arg(count));
}

// ---- Dialog ----------------------------------------------------------------------------------

Dialog::Dialog(const DialogTemplate& t, QWidget* parent, const CustomFactory& custom)
    : QDialog(parent), centred_(t.centred) {
    // The font comes first: the controls inherit it, and the units that place them are measured
    // from it.
    setFont(DialogFont(t));
    units_ = DialogBaseUnits(font());
    setWindowTitle(QString::fromUtf8(t.caption));
    setFixedSize(Build(this, t, units_, custom));
    templatePos_ = MapDialogRect(units_, t.x, t.y, 0, 0).topLeft();
    // The lambdas call virtual methods at click time, so overrides in derived classes are used.
    // Being registered in the constructor, they run before handlers added later for the same
    // button.
    if (Item(IDOK) != nullptr) On(IDOK, Notify::Clicked, [this] { OnOK(); });
    if (Item(IDCANCEL) != nullptr) On(IDCANCEL, Notify::Clicked, [this] { OnCancel(); });
}

int Dialog::DoModal() { return exec(); }

// The result given here is what DoModal returns.
void Dialog::EndDialog(int result) { done(result); }

// A refused value leaves the dialog open with the focus on its control.
void Dialog::OnOK() {
    if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::showEvent(QShowEvent* event) {
    if (!initialised_) {
        initialised_ = true;
        // OnInitDialog may move the window itself; an unchanged position is taken to mean that it
        // did not, and the default placement follows.
        QPoint before = pos();
        OnInitDialog();
        if (pos() == before) {  // not placed by OnInitDialog
            QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
            if (centred_) {
                QRect area = owner != nullptr ? owner->geometry() : screen()->availableGeometry();
                // Puts the two centres on top of each other: in an area of 1000 by 800 at the
                // origin, with centre (499, 399), a dialog of 300 by 200, with centre (149, 99),
                // goes to (350, 300).
                move(area.center() - rect().center());
            } else if (owner != nullptr) {
                // The template's offset counts from the owner's client area, not from its title
                // bar. With neither an owner nor centring, the window is not moved.
                move(owner->mapToGlobal(QPoint(0, 0)) + templatePos_);
            }
        }
    }
    QDialog::showEvent(event);
}

// Set up like Dialog, but with no step that loads the data on first show: whoever creates the view
// calls UpdateData(false) when its members are ready.
FormView::FormView(const DialogTemplate& t, QWidget* parent, const CustomFactory& custom) : QWidget(parent) {
    setFont(DialogFont(t));
    units_ = DialogBaseUnits(font());
    setFixedSize(Build(this, t, units_, custom));
}

}  // namespace ui
