// Numeric edits that hold a value within a range: CVexEdit filters keystrokes, shows its value
// compactly, checks the typed text when it loses the focus and tells its dialog of a change;
// CVexDlg makes such edits work together: OK checks every edit in tab order and puts the focus
// on the first bad one, and an entry refused when the focus left it is shown to the user
// without standing in the way of the Cancel button. CVexPage does the same on a property page,
// and CFStrEdit is an edit that takes only the characters of a name.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/wizard.h"

#include <QObject>
#include <QString>

#include <cstdint>

class QLineEdit;

// Sent by the dialog to an edit: validate now, wParam non-zero shows message boxes; the answer
// is 1 when the text is acceptable, else WM_VEXEDIT_REJECTED. Other controls answer 0.
constexpr uint32_t WM_VEXEDIT_VALIDATE = 5024;
// Posted by an edit to its dialog: wParam = the id of the edit whose text was refused when it
// lost the focus, lParam the dialog's count of OK checks at that time.
constexpr uint32_t WM_VEXEDIT_REJECTED = 5025;
// The notification an edit sends its dialog: wParam holds the edit's id in the low word and the
// code in the high word, lParam the edit's widget.
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint16_t VEXN_CHANGED = 0x13A2;  // posted: the value changed
constexpr uint16_t VEXN_BADKEY = 0x8000;   // sent: a key was refused; -1 keeps it quiet

constexpr uintptr_t MakeWParam(int id, uint16_t code) {
    return (uintptr_t{code} << 16) | (static_cast<uint32_t>(id) & 0xFFFF);
}

// What the two edits share: a one-line edit of a dialog or a property page taken over by its
// id, and the refused key, of which the parent is told and which beeps unless it answers -1.
class CHookedEdit : public QObject {
public:
    QLineEdit* Edit() const { return m_pEdit; }
    int GetDlgCtrlID() const { return m_nID; }

protected:
    // False when there is no such edit; the edit's text is emptied.
    bool Attach(int id, QWidget* parent, ui::Controls& controls);
    virtual void OnBadKey();
    void Notify(uint16_t code, bool post);

    QWidget* m_pParent = nullptr;
    ui::Controls* m_pControls = nullptr;
    QLineEdit* m_pEdit = nullptr;
    int m_nID = 0;
};

class CVexEdit : public CHookedEdit {
public:
    CVexEdit() = default;

    // Takes over the one-line edit `id` of `parent` with the range min..max, the value min and
    // integer mode off; empties its text. False when there is no such edit.
    bool AttachToItem(int id, ui::Dialog* parent, double min, double max);
    bool AttachToItem(int id, ui::WizardPage* parent, double min, double max);
    // Clamps the value into the range and shows it; false when it had to be clamped.
    bool SetValue(double value);
    // A new range, the value kept within it; a clamped value counts as a change.
    bool SetRangeAndValue(double min, double max);
    void SetIntegerMode() { m_bInteger = 1; }
    // The value, after a silent check of the text; in integer mode 0.1 away from zero, so
    // that truncating it gives the whole number shown.
    double GetValue();
    // Checks the text: an acceptable edit becomes the value; a refused one leaves the value as it
    // was and, with bShow, says why in a message box.
    bool Validate(bool bShow);
    void ShowValue();

    double m_dValue = 0.0;
    double m_dMax = 100000.0;
    double m_dMin = -100000.0;
    int32_t m_bInteger = 0;
    int32_t m_nPrecision = -1;
    QString m_strShown;  // the text this edit last put into the window

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool AttachRange(double min, double max);
    void OnKillFocus();
};

// A plain edit that takes only the characters of a name (FStrKeyPasses); any other key is
// refused as CVexEdit refuses one.
class CFStrEdit : public CHookedEdit {
public:
    bool AttachToItem(int id, ui::Dialog* parent) { return Attach(id, parent, *parent); }
    bool AttachToItem(int id, ui::WizardPage* parent) { return Attach(id, parent, *parent); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// What CVexDlg and CVexPage share: OK (or leaving the page) checks every edit in tab order and
// puts the focus on the first bad one, an entry refused when the focus left it is shown to the
// user, and nothing is shown while the window is busy.
class CVexHost {
public:
    virtual ~CVexHost() = default;

    // Sends WM_VEXEDIT_VALIDATE (showing messages) to each control in tab order; the first that
    // refuses gets the focus with its text selected. True at once while busy.
    bool ValidateAll();
    // Focuses the control and selects its whole text, busy meanwhile.
    void FocusItem(int id);
    bool IsBusy() const { return m_bBusy != 0; }
    // How often the edits have all been checked.
    intptr_t Rounds() const { return m_nRounds; }

    // While set, rejections are ignored and validation succeeds without looking.
    int32_t m_bBusy = 0;

protected:
    // Busy while another application is in front.
    CVexHost(QWidget& window, ui::Controls& controls);
    // Answers WM_VEXEDIT_REJECTED; false for any other event.
    bool HandleRejection(QEvent* event);

private:
    intptr_t OnRejected(int id, intptr_t round);
    void Focus(QWidget* item);

    QWidget& m_window;
    ui::Controls& m_controls;
    intptr_t m_nRounds = 0;
};

class CVexDlg : public ui::Dialog, public CVexHost {
public:
    CVexDlg(const ui::DialogTemplate& t, QWidget* parent, const ui::CustomFactory& custom = {});

protected:
    // The templates' data exchange, the dialog centred on its owner, and a press on Cancel
    // marks the dialog busy so that the rejection the focus change brings is not shown.
    void OnInitDialog() override;
    // The OK button: OnValidOK runs only when every edit is acceptable.
    void OnOK() final;
    virtual void OnValidOK() { ui::Dialog::OnOK(); }

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The same for a page of a property sheet: a page with a refused entry cannot be left. The
// sheet's buttons lie outside the page, so moving the focus to them checks nothing; leaving
// the page does.
class CVexPage : public ui::WizardPage, public CVexHost {
public:
    explicit CVexPage(const ui::DialogTemplate& t, QWidget* parent = nullptr);

    bool OnKillActive() override { return ValidateAll(); }

protected:
    bool event(QEvent* event) override;
};
