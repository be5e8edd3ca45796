/*
 * Paints a push button in palette colours copied when it is built. paintEvent wraps the painter in
 * a canvas and hands the pressed state to DrawItem, which lays down an outline, the 3-D frame and
 * then the chevrons, each over the one before. Both drawing methods put back the pen they found.
 */
#include "parlix/displays/expand_button.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

#include <algorithm>

ButtonColours ButtonColours::FromDesktop() {
    const QPalette palette = QApplication::palette();
    // The values fill the struct by position, so they must follow its field order: the palette's
    // Shadow becomes windowFrame and its Dark becomes shadow.
    return {ui::FromQColor(palette.color(QPalette::Shadow)), ui::FromQColor(palette.color(QPalette::ButtonText)),
            ui::FromQColor(palette.color(QPalette::Button)), ui::FromQColor(palette.color(QPalette::Base)),
            ui::FromQColor(palette.color(QPalette::Dark))};
}

CCXButton::CCXButton(int32_t direction, QWidget* parent)
    : QAbstractButton(parent), m_colours(ButtonColours::FromDesktop()), m_nDirection(direction) {}

void CCXButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ui::PainterCanvas canvas(painter);
    DrawItem(canvas, ui::FromQt(rect()), isDown());
}

void CCXButton::DrawItem(ui::Canvas& canvas, const ui::Rect& item, bool selected) const {
    const ui::Pen old = canvas.SelectPen({ui::PenStyle::Solid, 1, m_colours.windowFrame});
    canvas.Rectangle(item);
    ui::Rect r = item;
    r.Inflate(-1, -1);
    // This fills the whole inside of the outline, so the chevrons can only be drawn after it.
    Draw3DFrame(canvas, r, !selected, true, 0);

    canvas.SelectPen({ui::PenStyle::Solid, 1, m_colours.text});
    const int cx = (r.left + r.right - 1) / 2;
    const int cy = (r.top + r.bottom - 1) / 2;
    // Half the size left by 4-pixel margins, less 3 columns across for the gap at the centre: 28
    // by 20 pixels give min(6, 7) = 6.
    const int s = std::min((r.bottom - r.top - 8) / 2, (r.right - r.left - 8) / 2 - 3);
    // Open ends at x, tip at x + d.
    auto chevron = [&](int x, int d) {
        canvas.MoveTo(x, cy - s);
        canvas.LineTo(x + d, cy);
        canvas.MoveTo(x, cy + s);
        canvas.LineTo(x + d, cy);
        // LineTo leaves out its end pixel, so neither arm sets the tip they share.
        canvas.SetPixel(x + d, cy, m_colours.text);
    };
    // A button too small for an arm would draw its chevrons turned round.
    if (s > 0) {
        if (m_nDirection == CXBUTTON_EXPAND) {
            for (const int x : {cx - 3, cx - 4}) chevron(x, -s);
            for (const int x : {cx + 3, cx + 4}) chevron(x, s);
        } else {
            for (const int x : {cx - s - 3, cx - s - 4}) chevron(x, s);
            for (const int x : {cx + s + 3, cx + s + 4}) chevron(x, -s);
        }
    }
    canvas.SelectPen(old);
}

void CCXButton::Draw3DFrame(ui::Canvas& canvas, const ui::Rect& r, bool raised, bool thick, ui::COLORREF face) const {
    canvas.FillRect(r, face == 0 ? m_colours.face : face);
    const ui::COLORREF light = raised ? m_colours.window : m_colours.shadow;
    const ui::COLORREF dark = raised ? m_colours.shadow : m_colours.window;
    const ui::Pen old = canvas.SelectPen({ui::PenStyle::Solid, 1, light});
    canvas.MoveTo(r.left, r.bottom - 2);
    canvas.LineTo(r.left, r.top);
    canvas.LineTo(r.right - 1, r.top);
    if (thick) {
        canvas.MoveTo(r.left + 1, r.bottom - 3);
        canvas.LineTo(r.left + 1, r.top + 1);
        canvas.LineTo(r.right - 2, r.top + 1);
    }
    // The dark lines take the bottom left and top right corners; the light ones stop a pixel short
    // of both.
    canvas.SelectPen({ui::PenStyle::Solid, 1, dark});
    canvas.MoveTo(r.left, r.bottom - 1);
    canvas.LineTo(r.right - 1, r.bottom - 1);
    canvas.LineTo(r.right - 1, r.top - 1);
    if (thick) {
        canvas.MoveTo(r.left + 1, r.bottom - 2);
        canvas.LineTo(r.right - 2, r.bottom - 2);
        canvas.LineTo(r.right - 2, r.top);
    }
    canvas.SelectPen(old);
}
