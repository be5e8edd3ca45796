/*
 * Runs the display settings dialogs. Each constructor wires the control handlers, and OnInitDialog
 * later fills the controls from the dialog's state. In the settings and axis dialogs, handlers
 * pass what the user enters to m_logic and refresh the controls that depend on it; on OK the
 * remaining texts go to m_logic too, and its record is copied to the caller's before the dialog
 * ends. The colour dialog has no such working copy: it writes to the caller's array and keeps a
 * snapshot for Cancel.
 */
#include "parlix/displays/display_dialogs.h"

#include "parlix/displays/display_resources.h"
#include "parlix/displays/graphdraw.h"
#include "parlix/displays/vex_text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/docview.h"
#include "platform/ui/notifier.h"

#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

using namespace display_res;

namespace {

// The framework's help command goes to the frame the dialog's owner belongs to.
void WireHelp(ui::Dialog& dialog) {
    if (dialog.Item(ID_HELP) == nullptr) return;
    dialog.On(ID_HELP, ui::Notify::Clicked, [&dialog] {
        // The search starts at the owner, and the first frame met on the way up gets the command;
        // frames further out do not. With no frame above the dialog, the click does nothing.
        for (QWidget* w = dialog.parentWidget(); w != nullptr; w = w->parentWidget()) {
            if (auto* frame = dynamic_cast<ui::FrameWindow*>(w)) {
                frame->Router().Execute(ID_HELP);
                return;
            }
        }
    });
}

// The settings dialogs show the program's icon.
QWidget* ProgramIcon(const ui::Control& c, QWidget* parent) {
    if (c.id != IDC_PROGRAM_ICON) return nullptr;
    auto* icon = new QLabel(parent);
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    return icon;
}

// A type that is neither long nor word falls to the byte button, so there is a button to check
// whatever the record holds.
int RadioOfType(int32_t type) {
    if (type == DISPTYPE_LONG) return IDC_LONG_DATA;
    if (type == DISPTYPE_WORD) return IDC_WORD_DATA;
    return IDC_BYTE_DATA;
}

// Runs `chosen` with the element type of a type radio button the user clicks and so selects.
void OnTypeChosen(ui::Dialog& dialog, std::function<void(int32_t type)> chosen) {
    // Indexed by the distance from IDC_BYTE_DATA, so the order here must follow the radio ids, and
    // those must stay consecutive: 108 - 107 = 1 picks DISPTYPE_WORD.
    constexpr int32_t kTypeOfRadio[] = {DISPTYPE_BYTE, DISPTYPE_WORD, DISPTYPE_LONG};
    for (int id = IDC_BYTE_DATA; id <= IDC_LONG_DATA; ++id) {
        // The handler outlives this call, so it holds its own copies of `chosen`, `id` and the
        // type; the dialog alone is held by reference.
        dialog.On(id, ui::Notify::Clicked, [&dialog, chosen, id, type = kTypeOfRadio[id - IDC_BYTE_DATA]] {
            if (dialog.Check(id)) chosen(type);
        });
    }
}

// The whole number an integer-mode edit shows.
double Whole(CVexEdit& edit) { return std::trunc(edit.GetValue()); }

void AttachInteger(CVexEdit& edit, int id, ui::Dialog* dialog, const EditRange& range, double value) {
    edit.AttachToItem(id, dialog, range.min, range.max);
    edit.SetIntegerMode();
    edit.SetValue(value);
}

void SetRange(CVexEdit& edit, const EditRange& range) { edit.SetRangeAndValue(range.min, range.max); }

}  // namespace

// ---- Colours ---------------------------------------------------------------------------------

CColourSwatch::CColourSwatch(const ui::COLORREF& colour, QWidget* parent) : QWidget(parent), m_colour(colour) {}

// m_colour refers to an element of the dialog's colour array and is not a copy, so a repaint is
// enough to show a new value. The array must outlive the widget.
void CColourSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::PainterCanvas canvas(painter);
    const ui::Rect r = ui::FromQt(rect());
    canvas.FillRect(r, m_colour);
    canvas.FrameRect(r, ui::RGB(0, 0, 0));
}

void CColourSwatch::mouseDoubleClickEvent(QMouseEvent* event) {
    // Calling an empty std::function throws, so a swatch with no handler ignores the double-click.
    if (event->button() == Qt::LeftButton && onDoubleClick) onDoubleClick();
}

CLoadColDlg::CLoadColDlg(DisplayColours& colours, QWidget* parent)
    : ui::Dialog(DisplayDialog(IDD_COLOURS), parent,
                 [&colours](const ui::Control& c, QWidget* p) -> QWidget* {
                     // m_colours is not yet bound while the base is being built, so the factory
                     // uses the constructor's parameter. Swatch ids run from 130 to 135: 135 gives
                     // index 5, the last colour, and 136 would give 6, past the array.
                     const int index = c.id - IDC_FIRST_SWATCH;
                     if (index < 0 || index >= kDisplayColours) return nullptr;
                     return new CColourSwatch(colours[index], p);
                 }),
      m_colours(colours) {
    m_chooseColour = [](ui::COLORREF initial, QWidget* parent) -> std::optional<ui::COLORREF> {
        const QColor chosen = QColorDialog::getColor(ui::ToQColor(initial), parent);
        if (!chosen.isValid()) return std::nullopt;
        return ui::FromQColor(chosen);
    };
    for (int i = 0; i < kDisplayColours; ++i) {
        if (auto* swatch = dynamic_cast<CColourSwatch*>(Item(IDC_FIRST_SWATCH + i))) {
            swatch->onDoubleClick = [this, i] { OnSwatch(i); };
        }
    }
    WireHelp(*this);
}

// The snapshot has to be taken before any swatch is edited. Until then m_saved is all zeros, and
// OnCancel would copy those over the colours.
void CLoadColDlg::OnInitDialog() { std::copy(std::begin(m_colours), std::end(m_colours), m_saved); }

void CLoadColDlg::OnSwatch(int index) {
    const std::optional<ui::COLORREF> chosen = m_chooseColour(m_saved[index], this);
    if (!chosen) return;
    m_colours[index] = *chosen;
    // The new colour is already in the caller's array, which the swatches read when they paint, so
    // they only need repainting.
    update();
    for (int i = 0; i < kDisplayColours; ++i) {
        if (QWidget* swatch = Item(IDC_FIRST_SWATCH + i)) swatch->update();
    }
}

void CLoadColDlg::OnCancel() {
    std::copy(std::begin(m_saved), std::end(m_saved), m_colours);
    EndDialog(ui::IDCANCEL);
}

// ---- Graphical display configuration ---------------------------------------------------------

CLoadGraphDlg::CLoadGraphDlg(TGraphInfo* dest, QWidget* parent)
    : CVexDlg(DisplayDialog(IDD_GRAPH_SETTINGS), parent, ProgramIcon), m_pDest(dest), m_logic(*dest) {
    // `gi` names the record inside m_logic, which lives as long as the dialog, so the handlers may
    // keep the reference. `dest` was read to build m_logic and is written on OK: it must not be
    // null and must outlive the dialog.
    TGraphInfo& gi = m_logic.m_gi;
    On(IDC_X_AXIS, ui::Notify::Clicked, [this, &gi] { gi.bXAxis = Check(IDC_X_AXIS) ? 1 : 0; });
    On(IDC_Y_AXIS, ui::Notify::Clicked, [this, &gi] { gi.bYAxis = Check(IDC_Y_AXIS) ? 1 : 0; });
    On(IDC_SIGNED, ui::Notify::Clicked, [this] {
        m_logic.OnSigned(Check(IDC_SIGNED) != 0);
        ShowValueRange();
    });
    OnTypeChosen(*this, [this](int32_t type) {
        m_logic.OnDataType(type);
        ShowValueRange();
    });
    On(IDC_START, ui::Notify::KillFocus, [this] {
        // Start and End limit each other, as do Y Max and Y Min: leaving one box updates m_logic
        // first, and only then is the partner's range read back. Whole cuts toward zero, so 12.9
        // is passed on as 12 and -12.9 as -12.
        m_logic.OnStartLeft(Whole(m_start));
        SetRange(m_end, m_logic.m_end);
    });
    On(IDC_END, ui::Notify::KillFocus, [this] {
        m_logic.OnEndLeft(Whole(m_end));
        SetRange(m_start, m_logic.m_start);
    });
    On(IDC_Y_MAX, ui::Notify::KillFocus, [this] {
        m_logic.OnYMaxLeft(Whole(m_yMax));
        SetRange(m_yMin, m_logic.m_yMin);
    });
    On(IDC_Y_MIN, ui::Notify::KillFocus, [this] {
        m_logic.OnYMinLeft(Whole(m_yMin));
        SetRange(m_yMax, m_logic.m_yMax);
    });
    WireHelp(*this);
}

void CLoadGraphDlg::OnInitDialog() {
    const TGraphInfo& gi = m_logic.m_gi;
    SetCheck(IDC_X_AXIS, gi.bXAxis);
    SetCheck(IDC_Y_AXIS, gi.bYAxis);
    SetCheck(IDC_SIGNED, gi.bSigned);
    CheckRadioButton(IDC_BYTE_DATA, IDC_LONG_DATA, RadioOfType(gi.eDispType));
    AttachInteger(m_start, IDC_START, this, m_logic.m_start, gi.lStAddr);
    AttachInteger(m_end, IDC_END, this, m_logic.m_end, gi.lFnAddr);
    AttachInteger(m_yMax, IDC_Y_MAX, this, m_logic.m_yMax, gi.dYTop);
    AttachInteger(m_yMin, IDC_Y_MIN, this, m_logic.m_yMin, gi.dYBot);
}

// Follows a change of sign or data type. Both Y boxes are refilled from m_logic, which replaces
// whatever had been typed in them.
void CLoadGraphDlg::ShowValueRange() {
    SetRange(m_yMin, m_logic.m_yMin);
    SetRange(m_yMax, m_logic.m_yMax);
    m_yMin.SetValue(m_logic.m_gi.dYBot);
    m_yMax.SetValue(m_logic.m_gi.dYTop);
}

void CLoadGraphDlg::OnValidOK() {
    // The four boxes are read again here, so the result does not rest on a focus change having
    // reported the last edit. The check boxes and the type are already in m_logic through their
    // handlers.
    m_logic.OnOK(Whole(m_start), Whole(m_end), Whole(m_yMax), Whole(m_yMin));
    *m_pDest = m_logic.m_gi;
    EndDialog(ui::IDOK);
}

// ---- Numeric display configuration -----------------------------------------------------------

CLoadNumDlg::CLoadNumDlg(TGraphInfo* dest, int32_t lineHeight, QWidget* parent)
    : CVexDlg(DisplayDialog(IDD_NUM_SETTINGS), parent, ProgramIcon), m_pDest(dest), m_logic(*dest, lineHeight) {
    On(IDC_SIGNED, ui::Notify::Clicked, [this] { m_logic.OnSigned(Check(IDC_SIGNED) != 0); });
    OnTypeChosen(*this, [this](int32_t type) {
        // The type goes to m_logic first, because the width's range and value are both read back
        // from it.
        m_logic.OnDataType(type);
        SetRange(m_width, m_logic.m_width);
        m_width.SetValue(m_logic.Width());
    });
    On(IDC_START, ui::Notify::KillFocus, [this] { m_logic.OnStartLeft(Whole(m_start), Whole(m_width)); });
    // IDC_END is the width box in this dialog. The start's range is fetched again after the width
    // has been taken in.
    On(IDC_END, ui::Notify::KillFocus, [this] {
        m_logic.OnWidthLeft(Whole(m_width));
        SetRange(m_start, m_logic.m_start);
    });
    WireHelp(*this);
}

void CLoadNumDlg::OnInitDialog() {
    const TGraphInfo& gi = m_logic.m_gi;
    CheckRadioButton(IDC_HEXADECIMAL, IDC_DECIMAL, gi.bDecDisp ? IDC_DECIMAL : IDC_HEXADECIMAL);
    SetCheck(IDC_SIGNED, gi.bSigned);
    CheckRadioButton(IDC_BYTE_DATA, IDC_LONG_DATA, RadioOfType(gi.eDispType));
    AttachInteger(m_start, IDC_START, this, m_logic.m_start, gi.lStAddr);
    AttachInteger(m_width, IDC_END, this, m_logic.m_width, m_logic.Width());
}

void CLoadNumDlg::OnValidOK() {
    // The hexadecimal and decimal buttons have no click handler, so their state is read only here.
    m_logic.OnOK(Whole(m_start), Whole(m_width), Check(IDC_DECIMAL) != 0);
    *m_pDest = m_logic.m_gi;
    EndDialog(ui::IDOK);
}

// ---- X axis range ----------------------------------------------------------------------------

CXAxisDlg::CXAxisDlg(TGraphInfo* dest, QWidget* parent)
    : ui::Dialog(DisplayDialog(IDD_X_AXIS), parent), m_pDest(dest), m_logic(*dest) {
    On(IDC_BY_WIDTH, ui::Notify::Clicked, [this] {
        // The flag is flipped without asking the check box, so the two agree only because
        // OnInitDialog sets the box from the flag. A caller may set m_bWidth before the dialog
        // opens.
        m_bWidth = m_bWidth ? 0 : 1;
        EnableWidth();
    });
    On(IDC_SHOW_ALL, ui::Notify::Clicked, [this] {
        // Show All accepts at once: the texts in the boxes are not read.
        m_logic.ShowAll();
        *m_pDest = m_logic.m_gi;
        EndDialog(ui::IDOK);
    });
}

// One of the two boxes is enabled at a time, and OnOK reads that same one.
void CXAxisDlg::EnableWidth() {
    Enable(IDC_WIDTH, m_bWidth != 0);
    Enable(IDC_RIGHT, m_bWidth == 0);
}

void CXAxisDlg::OnInitDialog() {
    SetCheck(IDC_BY_WIDTH, m_bWidth);
    EnableWidth();
    const auto fill = [this](int id, const std::vector<int32_t>& choices, int32_t shown) {
        // The old entries are cleared so that filling twice does not double the list. The text is
        // set last and separately, since the current value need not be among the choices.
        ResetContent(id);
        for (int32_t choice : choices) AddString(id, QString::number(choice));
        SetText(id, QString::number(shown));
    };
    fill(IDC_LEFT, m_logic.LeftChoices(), m_logic.m_gi.lStAddr);
    fill(IDC_RIGHT, m_logic.RightChoices(), m_logic.m_gi.lFnAddr);
    SetInt(IDC_WIDTH, m_logic.Width());
}

void CXAxisDlg::OnOK() {
    const int64_t second = DecimalInteger(Text(m_bWidth ? IDC_WIDTH : IDC_RIGHT));
    // A refusal carries the message to show. The dialog then stays open for another try, and the
    // caller's record is unchanged.
    if (const auto refused = m_logic.OnOK(DecimalInteger(Text(IDC_LEFT)), second, m_bWidth != 0)) {
        ui::MessageBox(this, *refused, kVexRangeCaption, ui::MB_OK);
        return;
    }
    *m_pDest = m_logic.m_gi;
    EndDialog(ui::IDOK);
}

// ---- Y axis range ----------------------------------------------------------------------------

CYAxisDlg::CYAxisDlg(TGraphInfo* dest, CGraphDrawer& drawer, QWidget* view)
    : ui::Dialog(DisplayDialog(IDD_Y_AXIS), view), m_pDest(dest), m_drawer(drawer), m_logic(*dest) {
    On(IDC_FULL_RANGE, ui::Notify::Clicked, [this] {
        m_logic.FullRange();
        Apply();
    });
    On(IDC_OPTIMISE, ui::Notify::Clicked, [this] {
        double smallest = 0.0;
        double largest = 0.0;
        // When the drawer finds no range, the two zeros must not be used as limits, so the dialog
        // stays open with nothing changed.
        if (!m_drawer.FindDataRange(m_logic.m_gi, smallest, largest)) return;
        m_logic.Optimise(smallest, largest);
        Apply();
    });
}

// The common exit of Full Range, Optimise and an accepted OK. The first two come here without
// reading the Top and Bottom boxes.
void CYAxisDlg::Apply() {
    *m_pDest = m_logic.m_gi;
    EndDialog(ui::IDOK);
}

void CYAxisDlg::OnInitDialog() {
    SetInt(IDC_TOP, m_logic.Top());
    SetInt(IDC_BOTTOM, m_logic.Bottom());
}

void CYAxisDlg::OnOK() {
    if (const auto refused = m_logic.OnOK(DecimalInteger(Text(IDC_TOP)), DecimalInteger(Text(IDC_BOTTOM)))) {
        ui::MessageBox(this, *refused, kVexRangeCaption, ui::MB_OK);
        return;
    }
    Apply();
}
