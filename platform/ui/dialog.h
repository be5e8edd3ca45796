// Dialogs and form views built from tables: each control has an id, a kind, a text, a
// rectangle in dialog units and style bits. A dialog unit is a quarter of the dialog font's
// average character width across and an eighth of its height down, so a window laid out here
// has its template's geometry in any font. Controls are reached by id, and data exchange with
// range checks runs when OK is pressed.
#pragma once

#include "platform/ui/notifier.h"

#include <QDialog>
#include <QFont>
#include <QHash>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QButtonGroup;

namespace ui {

enum class Kind {
    Static,       // text; kCentre or kRight aligns it
    GroupBox,     // frame with a title around other controls
    Frame,        // black rectangle (an area the owner draws in)
    Button,       // push button; kDefault makes it the default button
    CheckBox,     // automatic check box
    RadioButton,  // automatic radio button; consecutive ones form a group, kGroup starts a new one
    Edit,         // one line, or several with kMultiline
    ComboBox,     // drop-down with an edit field, or a list only with kDropDownList
    ListBox,
    Custom,  // a widget the owner makes (owner-drawn buttons, pictures)
};

// Style bits.
constexpr uint32_t kCentre = 1u << 0;
constexpr uint32_t kRight = 1u << 1;
constexpr uint32_t kDefault = 1u << 2;
constexpr uint32_t kGroup = 1u << 3;
constexpr uint32_t kMultiline = 1u << 4;
constexpr uint32_t kReadOnly = 1u << 5;
constexpr uint32_t kNumber = 1u << 6;
constexpr uint32_t kDropDownList = 1u << 7;
constexpr uint32_t kSort = 1u << 8;
constexpr uint32_t kVScroll = 1u << 9;
constexpr uint32_t kHScroll = 1u << 10;
constexpr uint32_t kHidden = 1u << 11;
constexpr uint32_t kDisabled = 1u << 12;
constexpr uint32_t kNoPrefix = 1u << 13;  // "&" is shown, not a mnemonic

constexpr int IDC_STATIC = -1;

struct Control {
    int id;
    Kind kind;
    const char* text;  // UTF-8
    int x, y, cx, cy;  // dialog units
    uint32_t style = 0;
};

struct DialogTemplate {
    const char* caption = "";
    int cx = 0, cy = 0;  // dialog units
    std::vector<Control> controls;
    // Position relative to the owner's top-left, used when not centred.
    int x = 0, y = 0;
    bool centred = true;
    const char* face = "MS Shell Dlg";
    int points = 8;
};

struct BaseUnits {
    int cx;  // average character width in pixels
    int cy;  // character height in pixels
};

// The font of a template: its face through ResolveFamily, at its point size.
QFont DialogFont(const DialogTemplate& t);
// Base units as the dialog manager counts them: (width of "A".."Z" "a".."z" / 26 + 1) / 2 and
// the font's height.
BaseUnits DialogBaseUnits(const QFont& font);
// The pixel rectangle of a rectangle in dialog units.
QRect MapDialogRect(const BaseUnits& units, int x, int y, int cx, int cy);

enum class Notify {
    Clicked,        // buttons
    DoubleClicked,  // list entries
    Changed,        // edit text, by the user or by SetText
    SelChange,      // combo and list selection, by the user only
    KillFocus,      // the control lost the focus
};

class DataExchange;

using CustomFactory = std::function<QWidget*(const Control&, QWidget* parent)>;

// The controls of one window, by id.
class Controls {
public:
    Controls() = default;
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;

    // Creates the template's controls in `parent` (in table order, which is the tab order) and
    // returns the client size.
    QSize Build(QWidget* parent, const DialogTemplate& t, const BaseUnits& units, const CustomFactory& custom = {});

    QWidget* Item(int id) const { return items_.value(id); }
    template <class W>
    W* ItemAs(int id) const {
        return qobject_cast<W*>(Item(id));
    }
    // The rectangle a template gave a control, in pixels of the parent.
    QRect ItemRect(int id) const { return rects_.value(id); }

    void SetText(int id, const QString& text);
    QString Text(int id) const;
    void SetInt(int id, int64_t value);
    // The text read as a decimal number (blanks around it allowed); 0 and *ok false when it is
    // not one or does not fit (signed or unsigned 32 bits).
    int64_t Int(int id, bool* ok = nullptr, bool isSigned = true) const;
    void SetCheck(int id, int state);  // 0 off, 1 on
    int Check(int id) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);
    // The checked radio button of first..last, 0 when none is.
    int CheckedRadioButton(int firstId, int lastId) const;
    void Enable(int id, bool on = true);
    bool IsEnabled(int id) const;
    void Show(int id, bool on = true);
    bool IsShown(int id) const;
    void SetFocus(int id);

    // Combo and list boxes. Indices are 0-based; -1 is none.
    int AddString(int id, const QString& text);  // sorted when the control has kSort
    int InsertString(int id, int index, const QString& text);
    void DeleteString(int id, int index);
    void ResetContent(int id);
    int Count(int id) const;
    QString ItemText(int id, int index) const;
    int FindStringExact(int id, const QString& text) const;  // case ignored
    void SetItemData(int id, int index, int64_t data);
    int64_t ItemData(int id, int index) const;
    void SetCurSel(int id, int index);
    int CurSel(int id) const;

    void On(int id, Notify code, std::function<void()> handler);

    // Runs the data exchange; false when a value was refused.
    bool UpdateData(bool saveAndValidate = true);

protected:
    virtual void DoDataExchange(DataExchange&) {}

private:
    void Fire(int id, Notify code);
    void Wire(int id, QWidget* widget);

    QWidget* owner_ = nullptr;
    QHash<int, QWidget*> items_;
    QHash<int, QRect> rects_;
    QHash<int, uint32_t> styles_;
    std::vector<std::tuple<int, Notify, std::function<void()>>> handlers_;
    // The context of every connection and filter: they end with this object, before the
    // window deletes the controls.
    QObject guard_;
    bool quiet_ = false;  // set while the program changes a selection
};

// Moves values between controls and members, in both directions; on the way out a value that
// does not parse or is out of range shows the standard message, puts the focus on its control,
// and ends the exchange as failed.
class DataExchange {
public:
    DataExchange(Controls& controls, QWidget* owner, bool saveAndValidate)
        : controls_(controls), owner_(owner), saving_(saveAndValidate) {}
    bool Saving() const { return saving_; }
    bool Failed() const { return failed_; }

    void Text(int id, QString& value);
    void Text(int id, int32_t& value);
    void Text(int id, uint32_t& value);
    void Text(int id, double& value);
    void Check(int id, int32_t& value);
    void Radio(int firstId, int lastId, int32_t& index);  // index of the checked button, -1 none
    void CBIndex(int id, int32_t& index);
    void LBIndex(int id, int32_t& index);
    void CBString(int id, QString& value);

    // After the exchange of `value` with the control `id`.
    void MinMaxInt(int id, int64_t value, int64_t min, int64_t max);
    void MinMaxDouble(int id, double value, double min, double max);
    void MaxChars(int id, const QString& value, int count);

private:
    void Fail(int id, const QString& message);
    bool Skip() const { return failed_; }
    template <class Int>
    void Integer(int id, Int& value);

    Controls& controls_;
    QWidget* owner_;
    bool saving_;
    bool failed_ = false;
};

// A modal or modeless dialog from a template. OnInitDialog runs once, before it first shows.
class Dialog : public QDialog, public Controls {
public:
    Dialog(const DialogTemplate& t, QWidget* parent, const CustomFactory& custom = {});

    int DoModal();
    void EndDialog(int result);
    const BaseUnits& Units() const { return units_; }

protected:
    virtual void OnInitDialog() { UpdateData(false); }
    virtual void OnOK();
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    void showEvent(QShowEvent* event) override;
    void reject() override { OnCancel(); }

private:
    BaseUnits units_;
    QPoint templatePos_;
    bool centred_;
    bool initialised_ = false;
};

// A child window from a template: dialog bars, wizard pages and form views.
class FormView : public QWidget, public Controls {
public:
    FormView(const DialogTemplate& t, QWidget* parent, const CustomFactory& custom = {});
    const BaseUnits& Units() const { return units_; }

private:
    BaseUnits units_;
};

}  // namespace ui
