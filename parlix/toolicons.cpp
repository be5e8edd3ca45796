/*
 * Turns a tool-bar command id into an icon. Pictures maps an id to a drawing function that works
 * in units of a 24 x 24 grid, so one drawing serves any pixel size; DrawnToolIcon scales a painter
 * to the wanted side and runs it. ToolIcon draws three sizes and uses them as they are, or as the
 * fallback when the id has a theme name. An id must be in Pictures to get an icon at all: a theme
 * name alone is not enough. The helpers leave their pen and brush set in the painter, so a drawing
 * that goes on after one must set its own.
 */
#include "parlix/toolicons.h"

#include "parlix/resources.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

using namespace parlix;

namespace {

// Each picture is drawn on a 24 x 24 grid.
using Draw = std::function<void(QPainter&)>;

const QColor kInk(0x30, 0x30, 0x30);
const QColor kPaper(0xFA, 0xFA, 0xFA);
const QColor kBlue(0x2A, 0x6F, 0xC9);

// The width is in grid units and scales with the picture: the default 1.5 is one pixel wide at
// side 16. Round caps and joins let separately drawn strokes, such as the three of an arrow, meet
// without notches.
QPen Pen(const QColor& colour, double width = 1.5) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The shaft is measured from the tip back to the tail, so turning it 35 degrees either way and
// cutting it to 5 units gives the two barbs, both starting at the tip. From (12, 12) to (22, 12)
// the barbs end near (17.9, 9.1) and (17.9, 14.9).
void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour) {
    p.setPen(Pen(colour, 2));
    p.drawLine(from, to);
    const QLineF shaft(to, from);
    QLineF a = shaft, b = shaft;
    a.setLength(5);
    b.setLength(5);
    a.setAngle(shaft.angle() + 35);
    b.setAngle(shaft.angle() - 35);
    p.drawLine(a);
    p.drawLine(b);
}

void Page(QPainter& p, const QRectF& r) {
    p.setPen(Pen(kInk, 1));
    p.setBrush(kPaper);
    p.drawRect(r);
    // Text lines every 3 units, stopping short of the bottom edge: a page from y = 7 to 21 gets
    // them at 10, 13, 16 and 19.
    for (double y = r.top() + 3; y < r.bottom() - 1; y += 3)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

// A refresh arrow: most of a circle and its head.
void RoundArrow(QPainter& p, const QPointF& centre, double radius, int startDegrees, const QColor& colour) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    p.setPen(Pen(colour, 2));
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock. A start of
    // 90 runs from the top over the left and the bottom to the right-hand side.
    p.drawArc(box, startDegrees * 16, 270 * 16);
    QLineF end = QLineF::fromPolar(radius, startDegrees + 270).translated(centre);
    // The arc arrives at its end heading in the direction startDegrees, so the short shaft starts
    // 4 units back, the opposite way. With centre (12, 12), radius 8 and start 90 it runs from
    // (20, 16) up to (20, 12).
    Arrow(p, end.p2() + QLineF::fromPolar(4, startDegrees + 180).p2(), end.p2(), colour);
}

// Built once, on the first call, and kept for the rest of the run, so iterators and references
// into it stay good. Within a drawing the order of the steps counts: later shapes cover earlier
// ones.
const std::map<int, Draw>& Pictures() {
    static const std::map<int, Draw> pictures{
        {ID_FILE_OPEN,
         [](QPainter& p) {
             p.setPen(Pen(QColor(0x8A, 0x6A, 0x10), 1));
             p.setBrush(QColor(0xE8, 0xB9, 0x3A));
             p.drawPolygon(QPolygonF({{2, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {2, 19}}));
             p.setBrush(QColor(0xF6, 0xD3, 0x6B));
             // The front flap comes second, to hide the lower part of the back.
             p.drawPolygon(QPolygonF({{5, 11}, {23, 11}, {20, 19}, {2, 19}}));
         }},
        {ID_SAVE_SETUP,
         [](QPainter& p) {
             p.setPen(Pen(kInk, 1));
             p.setBrush(kBlue);
             p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
             p.setBrush(kPaper);
             p.drawRect(QRectF(6, 3, 12, 7));
             p.setBrush(QColor(0x20, 0x20, 0x20));
             p.drawRect(QRectF(8, 14, 8, 7));
         }},
        {ID_EDIT_CUT,
         [](QPainter& p) {
             p.setPen(Pen(kInk, 1.8));
             p.drawLine(QPointF(7, 3), QPointF(15, 15));
             p.drawLine(QPointF(17, 3), QPointF(9, 15));
             p.setBrush(Qt::NoBrush);
             p.setPen(Pen(QColor(0xC0, 0x30, 0x30), 2));
             p.drawEllipse(QPointF(7, 18), 3.2, 3.2);
             p.drawEllipse(QPointF(17, 18), 3.2, 3.2);
         }},
        {ID_EDIT_PASTE,
         [](QPainter& p) {
             p.setPen(Pen(QColor(0x5A, 0x3A, 0x1A), 1));
             p.setBrush(QColor(0xB0, 0x7A, 0x40));
             p.drawRoundedRect(QRectF(3, 4, 15, 18), 2, 2);
             p.setBrush(QColor(0x90, 0x90, 0x90));
             p.drawRect(QRectF(7, 2, 7, 4));
             Page(p, QRectF(10, 9, 11, 13));
         }},
        {ID_EDIT_COPY,
         [](QPainter& p) {
             Page(p, QRectF(3, 3, 12, 14));
             Page(p, QRectF(9, 7, 12, 14));
         }},
        {ID_SET_COLOURS,
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             // The alpha of 210 lets the three discs mix where they overlap.
             p.setBrush(QColor(230, 40, 40, 210));
             p.drawEllipse(QPointF(9, 9), 6, 6);
             p.setBrush(QColor(40, 180, 60, 210));
             p.drawEllipse(QPointF(15, 9), 6, 6);
             p.setBrush(QColor(40, 90, 230, 210));
             p.drawEllipse(QPointF(12, 15), 6, 6);
         }},
        {ID_CHOOSE_FONT,
         [](QPainter& p) {
             p.setPen(Pen(kInk, 2.2));
             p.drawPolyline(QPolygonF({{3, 20}, {9, 4}, {15, 20}}));
             // The crossbar stays just inside the legs, which are at x = 5.25 and 12.75 at this
             // height.
             p.drawLine(QPointF(5.5, 14), QPointF(12.5, 14));
             p.setPen(Pen(kBlue, 1.8));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(18.5, 17), 2.8, 3);
             p.drawLine(QPointF(21.3, 13.5), QPointF(21.3, 20));
         }},
        {ID_X_AXIS_RANGE,
         [](QPainter& p) {
             p.setPen(Pen(kInk, 1));
             for (int x = 4; x <= 20; x += 4) p.drawLine(QPointF(x, 15), QPointF(x, 18));
             // Two arrows from the same centre make one double-headed arrow.
             Arrow(p, QPointF(12, 12), QPointF(22, 12), kBlue);
             Arrow(p, QPointF(12, 12), QPointF(2, 12), kBlue);
             // Arrow has left a blue pen of width 2; the letter needs ink again.
             p.setPen(Pen(kInk, 1.5));
             p.drawLine(QPointF(9, 3), QPointF(15, 9));
             p.drawLine(QPointF(15, 3), QPointF(9, 9));
         }},
        {ID_Y_AXIS_RANGE,
         [](QPainter& p) {
             p.setPen(Pen(kInk, 1));
             for (int y = 4; y <= 20; y += 4) p.drawLine(QPointF(6, y), QPointF(9, y));
             Arrow(p, QPointF(12, 12), QPointF(12, 2), kBlue);
             Arrow(p, QPointF(12, 12), QPointF(12, 22), kBlue);
             p.setPen(Pen(kInk, 1.5));
             p.drawLine(QPointF(15, 4), QPointF(18, 8));
             p.drawLine(QPointF(21, 4), QPointF(16, 12));
         }},
        {ID_UPDATE, [](QPainter& p) { RoundArrow(p, QPointF(12, 12), 8, 90, QColor(0x20, 0x90, 0x40)); }},
        {ID_CONTINUAL_UPDATE,
         [](QPainter& p) {
             RoundArrow(p, QPointF(12, 12), 8, 90, QColor(0x20, 0x90, 0x40));
             p.setPen(Pen(kInk, 1.5));
             p.drawLine(QPointF(12, 12), QPointF(12, 7));
             p.drawLine(QPointF(12, 12), QPointF(15, 14));
         }},
        {ID_SEND_STRING,
         [](QPainter& p) {
             p.setPen(Pen(kInk, 1));
             p.setBrush(QColor(0x3A, 0x3A, 0x3A));
             p.drawRect(QRectF(14, 5, 8, 14));
             p.setPen(Pen(QColor(0xC8, 0xC8, 0xC8), 1));
             // Four pins on each side, at y = 7, 10, 13 and 16. The left ones begin at x = 13, so
             // the arrow below stops at 12.
             for (double y = 7; y < 18; y += 3) {
                 p.drawLine(QPointF(13, y), QPointF(14, y));
                 p.drawLine(QPointF(22, y), QPointF(23, y));
             }
             Arrow(p, QPointF(2, 12), QPointF(12, 12), kBlue);
         }},
        {ID_STORE_STRING,
         [](QPainter& p) {
             p.setPen(Pen(kInk, 1));
             p.setBrush(kPaper);
             p.drawRect(QRectF(3, 12, 18, 10));
             for (double y = 15; y < 22; y += 3) p.drawLine(QPointF(5, y), QPointF(19, y));
             Arrow(p, QPointF(12, 1), QPointF(12, 10), kBlue);
         }},
        {ID_RESET_DEVICE,
         [](QPainter& p) {
             const QColor red(0xC8, 0x28, 0x28);
             p.setPen(Pen(red, 2.4));
             p.setBrush(Qt::NoBrush);
             // Starting at 120 and sweeping 300 degrees, the arc ends at 60, which leaves a gap of
             // 60 degrees around the top for the upright stroke.
             p.drawArc(QRectF(4, 4, 16, 16), 120 * 16, 300 * 16);
             p.drawLine(QPointF(12, 2.5), QPointF(12, 11));
         }},
        {ID_FILE_PRINT,
         [](QPainter& p) {
             // The sheet goes first so that the body, which starts at y = 9, covers its lower edge
             // at 10.
             Page(p, QRectF(7, 2, 10, 8));
             p.setPen(Pen(kInk, 1));
             p.setBrush(QColor(0x9A, 0x9A, 0x9A));
             p.drawRoundedRect(QRectF(2, 9, 20, 9), 2, 2);
             p.setBrush(kPaper);
             p.drawRect(QRectF(6, 15, 12, 7));
             p.setBrush(QColor(0x30, 0xC0, 0x30));
             p.drawEllipse(QPointF(18.5, 12), 1, 1);
         }},
        {ID_APP_ABOUT,
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(kBlue);
             p.drawEllipse(QPointF(12, 12), 10, 10);
             p.setBrush(Qt::white);
             p.drawEllipse(QPointF(12, 7), 1.7, 1.7);
             p.drawRoundedRect(QRectF(10.5, 10, 3, 9), 1, 1);
         }},
        {ID_APP_EXIT,
         [](QPainter& p) {
             p.setPen(Pen(kInk, 1));
             p.setBrush(QColor(0x9C, 0x6B, 0x3C));
             p.drawRect(QRectF(3, 2, 11, 20));
             p.setBrush(QColor(0xE0, 0xC0, 0x40));
             p.drawEllipse(QPointF(11.5, 12), 1, 1);
             // The arrow starts inside the door, whose right edge is at x = 14, and so must be
             // drawn after it.
             Arrow(p, QPointF(12, 12), QPointF(22, 12), QColor(0xC8, 0x28, 0x28));
         }},
    };
    return pictures;
}

}  // namespace

// An id without an entry gives an empty string, which ToolIcon takes as the sign to use the drawn
// picture alone.
QString ToolIconThemeName(int id) {
    static const std::map<int, const char*> names{
        {ID_FILE_OPEN, "document-open"},   {ID_SAVE_SETUP, "document-save"}, {ID_EDIT_CUT, "edit-cut"},
        {ID_EDIT_PASTE, "edit-paste"},     {ID_EDIT_COPY, "edit-copy"},      {ID_UPDATE, "view-refresh"},
        {ID_FILE_PRINT, "document-print"}, {ID_APP_ABOUT, "help-about"},     {ID_APP_EXIT, "application-exit"},
    };
    const auto found = names.find(id);
    return found != names.end() ? QString::fromLatin1(found->second) : QString();
}

QPixmap DrawnToolIcon(int id, int side) {
    const auto picture = Pictures().find(id);
    if (picture == Pictures().end()) return {};
    QPixmap pixmap(side, side);
    // A new pixmap has undefined contents; without this the parts not drawn on would show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The division must be in floating point: with integers a side of 16 would scale by 0 and 32
    // by 1. At 32 the factor is 1.33, so the grid point (12, 12) lands on (16, 16).
    painter.scale(side / 24.0, side / 24.0);
    picture->second(painter);
    return pixmap;
}

QIcon ToolIcon(int id) {
    if (Pictures().count(id) == 0) return {};
    QIcon drawn;
    // Each size is drawn afresh from the grid, which keeps the lines sharper than stretching one
    // pixmap would.
    for (int side : {16, 24, 32}) drawn.addPixmap(DrawnToolIcon(id, side));
    const QString name = ToolIconThemeName(id);
    // fromTheme returns the drawn icon when the current theme has none of that name.
    return name.isEmpty() ? drawn : QIcon::fromTheme(name, drawn);
}
