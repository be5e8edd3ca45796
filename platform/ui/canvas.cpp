/*
 * Draws in the manner of the Windows GDI on top of QPainter, and can also note drawing calls as
 * text and play them back. PainterCanvas keeps the selected pen, brush, font, colours and origin
 * in one state, saved and restored in step with the painter's own stack. RecordingCanvas stores
 * each drawing or state call twice, as a line of text and as a function that repeats it on another
 * canvas; its measurements come from fixed metrics. BufferedPaint puts a PainterCanvas on a pixmap
 * and copies the result to its target when destroyed. Shapes follow the GDI rule that the right
 * and bottom edges, and the end point of a line, are left out.
 */
#include "platform/ui/canvas.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPaintEngine>
#include <QPainter>

#include <cstdlib>

namespace ui {

namespace {

// The pixels of a line from `from` towards `to`, `to` left out.
template <class Plot>
void LinePixels(Point from, Point to, Plot plot) {
    // Bresenham's algorithm, with `dy` kept negative so that one error term serves both
    // directions. From (0,0) to (3,1): `err` starts at 2, and the pixels are (0,0), (1,0) and
    // (2,1).
    int dx = std::abs(to.x - from.x), sx = from.x < to.x ? 1 : -1;
    int dy = -std::abs(to.y - from.y), sy = from.y < to.y ? 1 : -1;
    int err = dx + dy;
    Point p = from;
    while (p != to) {
        plot(p);
        int e2 = 2 * err;
        // Both tests use the `e2` taken before either step; when both hold, the move is diagonal.
        if (e2 >= dy) {
            err += dy;
            p.x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            p.y += sy;
        }
    }
}

// Six hex digits padded with zeros, so 255 becomes "#0000ff" and recorded calls compare as plain
// text.
QString Hex(COLORREF c) { return QStringLiteral("#%1").arg(c, 6, 16, QLatin1Char('0')); }
QString RectText(const Rect& r) {
    return QStringLiteral("%1,%2,%3,%4").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom);
}

Qt::PenStyle QtStyle(PenStyle s) {
    switch (s) {
    case PenStyle::Dash: return Qt::DashLine;
    case PenStyle::Dot: return Qt::DotLine;
    case PenStyle::Null: return Qt::NoPen;
    // Styles without a case of their own are drawn solid.
    default: return Qt::SolidLine;
    }
}

int QtTextFlags(uint32_t format) {
    // Centre wins when both DT_CENTER and DT_RIGHT are set.
    int flags = (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    if (format & DT_SINGLELINE) {
        // Vertical alignment counts for single lines only; other text starts at the top of its
        // box.
        flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
    }
    // Unbroken lines keep their blanks when they are centred or right-aligned, as the window
    // system measures them: text pictures padded with blanks stay in their columns.
    flags |= (format & DT_WORDBREAK) ? Qt::TextWordWrap : Qt::TextIncludeTrailingSpaces;
    // Unless DT_NOPREFIX is set, an ampersand is not drawn but underlines the character after it.
    flags |= (format & DT_NOPREFIX) ? 0 : Qt::TextShowMnemonic;
    return flags;
}

}  // namespace

// ---- PainterCanvas ---------------------------------------------------------------------------

PainterCanvas::PainterCanvas(QPainter& painter, bool printing) : painter_(painter), printing_(printing) {
    // Paired with the restore in the destructor, so the caller gets the painter back with the
    // settings it had.
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    ApplyPen();
}

// Looking the stock font up costs more than most drawings without text, so it is done when text
// first needs it.
void PainterCanvas::TakeFont() {
    if (state_.fontTaken) return;
    state_.logFont = GetStockFont(StockFont::DefaultGui);
    // `logFont` and `font` describe the same font and must change together: metrics use one, while
    // escapement and the value SelectFont returns use the other.
    state_.font = ToQFont(state_.logFont);
    painter_.setFont(state_.font);
    state_.fontTaken = true;
}

// Levels still open are undone first, because the painter's saves are nested: the last restore
// must meet the save made in the constructor.
PainterCanvas::~PainterCanvas() {
    while (!saved_.empty()) RestoreDC(-1);
    painter_.restore();
}

void PainterCanvas::ApplyPen() {
    QPen pen(ToQColor(state_.pen.colour));
    pen.setStyle(QtStyle(state_.pen.style));
    pen.setWidth(state_.pen.width <= 1 ? 1 : state_.pen.width);
    // Widths of 0 and 1 give a cosmetic pen, which stays one pixel wide under any scaling; wider
    // pens scale with the painter.
    pen.setCosmetic(state_.pen.width <= 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter_.setPen(pen);
}

Pen PainterCanvas::SelectPen(const Pen& pen) {
    Pen old = state_.pen;
    state_.pen = pen;
    ApplyPen();
    return old;
}

// Only remembered here; Rectangle and Ellipse read it when they draw, so the painter's own brush
// is not touched.
Brush PainterCanvas::SelectBrush(const Brush& brush) {
    Brush old = state_.brush;
    state_.brush = brush;
    return old;
}

LogFont PainterCanvas::SelectFont(const LogFont& font) {
    // Before any font was taken the previous one is the stock font, which is returned without
    // being turned into a QFont.
    LogFont old = state_.fontTaken ? state_.logFont : GetStockFont(StockFont::DefaultGui);
    state_.logFont = font;
    state_.font = ToQFont(font);
    painter_.setFont(state_.font);
    state_.fontTaken = true;
    return old;
}

COLORREF PainterCanvas::SetTextColor(COLORREF c) { return std::exchange(state_.textColour, c); }
COLORREF PainterCanvas::SetBkColor(COLORREF c) { return std::exchange(state_.bkColour, c); }
int PainterCanvas::SetBkMode(int mode) { return std::exchange(state_.bkMode, mode); }
uint32_t PainterCanvas::SetTextAlign(uint32_t align) { return std::exchange(state_.align, align); }

// The position is kept outside `state_`, so SaveDC and RestoreDC leave it alone.
void PainterCanvas::MoveTo(int x, int y) { position_ = {x, y}; }

// The pixel at `to` is left out in each branch, so a line to its own start draws nothing.
void PainterCanvas::Line(Point from, Point to) {
    if (state_.pen.style == PenStyle::Null || from == to) return;
    if (state_.pen.style == PenStyle::Solid && state_.pen.width <= 1) {
        if (from.x == to.x || from.y == to.y) {
            // A straight run is one rectangle of the same pixels: one call, not a point each, on a
            // screen and on a printer alike.
            const int left = from.x < to.x ? from.x : from.x > to.x ? to.x + 1 : from.x;
            // Going up or left, the pixel left out is the one with the lowest coordinate, so the
            // run starts one past it. From y 10 to y 4, `top` is 5 and `height` is 6, which covers
            // 10 down to 5.
            const int top = from.y < to.y ? from.y : from.y > to.y ? to.y + 1 : from.y;
            const int width = from.x == to.x ? 1 : std::abs(to.x - from.x);
            const int height = from.y == to.y ? 1 : std::abs(to.y - from.y);
            painter_.fillRect(QRect(left, top, width, height), ToQColor(state_.pen.colour));
            return;
        }
        if (!printing_) {
            std::vector<QPoint> pixels;
            LinePixels(from, to, [&](Point p) { pixels.emplace_back(p.x, p.y); });
            painter_.drawPoints(pixels.data(), static_cast<int>(pixels.size()));
            return;
        }
        // On paper a sloping line is one stroke, not a point for each of the printer's pixels.
    }
    // Dashed, dotted and wide lines, and sloping ones on paper, are one stroke. It has to end at
    // the last pixel before `to`, so the steps are walked once just to find it: (2,1) for a line
    // from (0,0) to (3,1).
    Point last = from;
    LinePixels(from, to, [&](Point p) { last = p; });
    painter_.drawLine(ToQt(from), ToQt(last));
}

void PainterCanvas::LineTo(int x, int y) {
    Line(position_, {x, y});
    // Moves even when the pen is Null and Line drew nothing.
    position_ = {x, y};
}

void PainterCanvas::Polyline(const std::vector<Point>& points) {
    // Each segment leaves out its end, which the next one draws as its start, so joints of thin
    // solid lines are drawn once and the very last point is not drawn.
    for (size_t i = 1; i < points.size(); ++i) Line(points[i - 1], points[i]);
}

void PainterCanvas::Rectangle(const Rect& r) {
    bool pen = state_.pen.style != PenStyle::Null;
    Rect inside = r;
    if (!pen) {  // without a pen the filled area is a pixel smaller across and down
        inside.right -= 1;
        inside.bottom -= 1;
    }
    // The fill comes first and covers the whole rectangle; the outline is then drawn over its
    // edge.
    if (!state_.brush.hollow) FillRect(inside, state_.brush.colour);
    if (pen) {
        painter_.setBrush(Qt::NoBrush);
        // With a one-pixel pen Qt's outline covers one pixel more than the width given: for a
        // rectangle 10 wide, 9 is passed and 10 columns are drawn, the last at `right` - 1.
        painter_.drawRect(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
    }
}

void PainterCanvas::Ellipse(const Rect& r) {
    painter_.setBrush(state_.brush.hollow ? QBrush(Qt::NoBrush) : QBrush(ToQColor(state_.brush.colour)));
    painter_.drawEllipse(QRect(r.left, r.top, r.Width() - 1, r.Height() - 1));
    // The brush is cleared again, so that later shapes drawn by this painter are not filled by
    // accident.
    painter_.setBrush(Qt::NoBrush);
}

void PainterCanvas::FillRect(const Rect& r, COLORREF colour) {
    if (!r.IsEmpty()) painter_.fillRect(ToQt(r), ToQColor(colour));
}

void PainterCanvas::FrameRect(const Rect& r, COLORREF colour) {
    if (r.IsEmpty()) return;
    // Four strips one pixel thick, all inside `r`; the selected pen and brush play no part.
    FillRect({r.left, r.top, r.right, r.top + 1}, colour);
    FillRect({r.left, r.bottom - 1, r.right, r.bottom}, colour);
    FillRect({r.left, r.top, r.left + 1, r.bottom}, colour);
    FillRect({r.right - 1, r.top, r.right, r.bottom}, colour);
}

// Goes through FillRect and not through a point, so the pen's width and style do not matter.
void PainterCanvas::SetPixel(int x, int y, COLORREF colour) { FillRect({x, y, x + 1, y + 1}, colour); }

void PainterCanvas::TextOut(int x, int y, const QString& text) {
    TakeFont();
    QFontMetrics m(state_.font, painter_.device());
    int width = m.horizontalAdvance(text);
    int left = 0;
    // In the Windows values TA_CENTER contains the bit of TA_RIGHT, and TA_BASELINE that of
    // TA_BOTTOM. The combined value is therefore compared as a whole and tested first.
    if ((state_.align & TA_CENTER) == TA_CENTER)
        left = -width / 2;
    else if (state_.align & TA_RIGHT)
        left = -width;
    // Distance from `y` down to the baseline. By default `y` is the top of the text, so it is the
    // ascent; for TA_BASELINE it is 0, and for TA_BOTTOM it is negative.
    int baseline = m.ascent();
    if ((state_.align & TA_BASELINE) == TA_BASELINE)
        baseline = 0;
    else if (state_.align & TA_BOTTOM)
        baseline = -m.descent();
    painter_.save();
    // The origin moves to the reference point first, so that the rotation turns the text about (x,
    // y) and not about the canvas corner.
    painter_.translate(x, y);
    // Escapement is in tenths of a degree counterclockwise while Qt turns clockwise, hence the
    // minus: 900 becomes -90 degrees.
    if (state_.logFont.escapement != 0) painter_.rotate(-state_.logFont.escapement / 10.0);
    if (state_.bkMode == OPAQUE) {
        painter_.fillRect(QRect(left, baseline - m.ascent(), width, m.height()), ToQColor(state_.bkColour));
    }
    painter_.setPen(ToQColor(state_.textColour));
    painter_.drawText(QPoint(left, baseline), text);
    painter_.restore();
}

int PainterCanvas::DrawText(const QString& text, const Rect& r, uint32_t format) {
    TakeFont();
    // Text with line breaks goes to DrawLines, which calls back with DT_SINGLELINE set, so this
    // branch is not taken a second time.
    if (!(format & (DT_SINGLELINE | DT_WORDBREAK)) && text.contains(u'\n')) return DrawLines(text, r, format);
    QString shown = (format & DT_SINGLELINE) ? QString(text).replace(u'\n', u' ') : text;
    int flags = QtTextFlags(format);
    QRect box = ToQt(r);
    // Measured on the whole text before the clip is set, so the height returned can be larger than
    // the box.
    QRect bounds = painter_.boundingRect(box, flags, shown);
    painter_.save();
    if (!(format & DT_NOCLIP)) painter_.setClipRect(box, Qt::IntersectClip);
    if (state_.bkMode == OPAQUE) painter_.fillRect(bounds, ToQColor(state_.bkColour));
    painter_.setPen(ToQColor(state_.textColour));
    painter_.drawText(box, flags, shown);
    painter_.restore();
    return bounds.height();
}

// Qt drops the blanks that end a line before a line break, which moves a centred or
// right-aligned line: the lines are drawn one by one, each a font height below the last.
int PainterCanvas::DrawLines(const QString& text, const Rect& r, uint32_t format) {
    painter_.save();
    if (!(format & DT_NOCLIP)) painter_.setClipRect(ToQt(r), Qt::IntersectClip);
    // The painter already carries the selected font, because DrawText calls TakeFont before it
    // comes here.
    const int lineHeight = QFontMetrics(painter_.font()).height();
    // Each line gets a box of its own at the top, so vertical alignment is dropped. DT_NOCLIP is
    // added because the clip to the full rectangle is already set above.
    const uint32_t lineFormat = (format & ~(DT_VCENTER | DT_BOTTOM)) | DT_SINGLELINE | DT_NOCLIP;
    Rect line{r.left, r.top, r.right, r.top + lineHeight};
    for (const QString& part : text.split(u'\n')) {
        DrawText(part, line, lineFormat);
        line.top += lineHeight;
        line.bottom += lineHeight;
    }
    painter_.restore();
    // Number of lines times the line height, even past the bottom of `r`: three lines of 15 give
    // 45.
    return line.top - r.top;
}

void PainterCanvas::DrawFocusRect(const Rect& r) {
    if (r.IsEmpty()) return;
    std::vector<QPoint> dots;
    int n = 0;
    auto dot = [&](int x, int y) {
        // The count runs on from side to side, so the dots keep alternating round the corners. For
        // a 3 by 3 rectangle the walk has 8 pixels and draws 4, which are the corners.
        if (n++ % 2 == 0) dots.emplace_back(x, y);
    };
    for (int x = r.left; x < r.right; ++x) dot(x, r.top);
    for (int y = r.top + 1; y < r.bottom; ++y) dot(r.right - 1, y);
    for (int x = r.right - 2; x >= r.left; --x) dot(x, r.bottom - 1);
    for (int y = r.bottom - 2; y > r.top; --y) dot(r.left, y);
    painter_.save();
    // Plain black dots, not an exclusive-or, so a second call does not take the first one away.
    painter_.setPen(QPen(Qt::black, 1));
    painter_.drawPoints(dots.data(), static_cast<int>(dots.size()));
    painter_.restore();
}

void PainterCanvas::DrawBitmap(int x, int y, const QImage& image, Rop rop) {
    if (rop == Rop::Copy) return painter_.drawImage(QPoint(x, y), image);
    QPaintEngine* engine = painter_.paintEngine();
    if (engine != nullptr && engine->hasFeature(QPaintEngine::RasterOpModes)) {
        painter_.save();
        // AND with the page: white in the picture keeps what is there, black turns it black.
        painter_.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        painter_.drawImage(QPoint(x, y), image.convertToFormat(QImage::Format_RGB32));
        painter_.restore();
        return;
    }
    // Devices without raster operations (printers, PDF): white leaves the page as it is, which
    // is what AND does for the black-and-white pictures this is used for.
    QImage masked = image.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < masked.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(masked.scanLine(row));
        for (int col = 0; col < masked.width(); ++col) {
            // Only exact white becomes transparent; a near white such as 0xFEFEFE stays opaque and
            // covers the page.
            if ((line[col] & 0xFFFFFF) == 0xFFFFFF) line[col] = 0;
        }
    }
    painter_.drawImage(QPoint(x, y), masked);
}

// Can only make the clip smaller; to widen it again, call SaveDC before and RestoreDC after.
void PainterCanvas::IntersectClipRect(const Rect& r) { painter_.setClipRect(ToQt(r), Qt::IntersectClip); }

void PainterCanvas::SetWindowOrg(int x, int y) {
    // The origin is absolute, so the painter moves only by the difference from the last one. From
    // (0,0) to (10,20) it moves by (-10,-20), and then to (15,20) by (-5,0).
    painter_.translate(state_.origin.x - x, state_.origin.y - y);
    state_.origin = {x, y};
}

int PainterCanvas::SaveDC() {
    // The painter's stack and `saved_` must grow and shrink together, or RestoreDC would pair a
    // state with the wrong painter settings.
    painter_.save();
    saved_.push_back(state_);
    // The depth after the push is the level to hand to RestoreDC; the first save gives 1.
    return static_cast<int>(saved_.size());
}

void PainterCanvas::RestoreDC(int level) {
    // A negative level counts back from the newest save. With three saved, -1 gives 3 and undoes
    // one, -2 gives 2 and undoes two; a plain 1 undoes all three.
    int target = level < 0 ? static_cast<int>(saved_.size()) + level + 1 : level;
    // Zero and levels that do not exist are ignored.
    if (target < 1 || target > static_cast<int>(saved_.size())) return;
    while (static_cast<int>(saved_.size()) >= target) {
        state_ = saved_.back();
        saved_.pop_back();
        painter_.restore();
    }
}

Size PainterCanvas::GetTextExtent(const QString& text) {
    TakeFont();
    // Measured for the device being painted on, so sizes fit its resolution and agree with
    // TextOut.
    QFontMetrics m(state_.font, painter_.device());
    return {m.horizontalAdvance(text), m.height()};
}

TextMetrics PainterCanvas::GetTextMetrics() {
    TakeFont();
    QFontMetrics m(state_.font, painter_.device());
    TextMetrics t;
    t.height = m.height();
    t.ascent = m.ascent();
    t.descent = m.descent();
    // The part of the height that exceeds the font's pixel size, held at zero for fonts where the
    // difference would be negative.
    t.internalLeading = std::max(0, m.height() - QFontInfo(state_.font).pixelSize());
    t.externalLeading = std::max(0, m.leading());
    t.aveCharWidth = m.averageCharWidth();
    t.maxCharWidth = m.maxWidth();
    return t;
}

// ---- RecordingCanvas -------------------------------------------------------------------------

void RecordingCanvas::Record(QString call, std::function<void(Canvas&)> replay) {
    // Both lists grow by one in each call, so entry i of the text belongs to entry i of the
    // functions.
    calls_.push_back(std::move(call));
    replays_.push_back(std::move(replay));
}

void RecordingCanvas::Clear() {
    calls_.clear();
    replays_.clear();
}

void RecordingCanvas::Replay(Canvas& target) const {
    // Runs in the order recorded and keeps the recording, so it can be played again on another
    // canvas.
    for (const auto& replay : replays_) replay(target);
}

Pen RecordingCanvas::SelectPen(const Pen& pen) {
    // The function holds its own copy of the arguments, as do the others below, since it runs
    // after the caller's values may be gone.
    Record(QStringLiteral("SelectPen(%1,%2,%3)").arg(int(pen.style)).arg(pen.width).arg(Hex(pen.colour)),
           [pen](Canvas& c) { c.SelectPen(pen); });
    // The recorder tracks the current pen itself, so callers that save the old one and select it
    // back work without a real canvas.
    return std::exchange(pen_, pen);
}

Brush RecordingCanvas::SelectBrush(const Brush& brush) {
    Record(
        brush.hollow ? QStringLiteral("SelectBrush(hollow)") : QStringLiteral("SelectBrush(%1)").arg(Hex(brush.colour)),
        [brush](Canvas& c) { c.SelectBrush(brush); });
    return std::exchange(brush_, brush);
}

LogFont RecordingCanvas::SelectFont(const LogFont& font) {
    Record(QStringLiteral("SelectFont(%1,%2)").arg(QString::fromStdWString(font.faceName)).arg(font.height),
           [font](Canvas& c) { c.SelectFont(font); });
    return std::exchange(font_, font);
}

COLORREF RecordingCanvas::SetTextColor(COLORREF colour) {
    Record(QStringLiteral("SetTextColor(%1)").arg(Hex(colour)), [colour](Canvas& c) { c.SetTextColor(colour); });
    return std::exchange(textColour_, colour);
}

COLORREF RecordingCanvas::SetBkColor(COLORREF colour) {
    Record(QStringLiteral("SetBkColor(%1)").arg(Hex(colour)), [colour](Canvas& c) { c.SetBkColor(colour); });
    return std::exchange(bkColour_, colour);
}

int RecordingCanvas::SetBkMode(int mode) {
    Record(QStringLiteral("SetBkMode(%1)").arg(mode), [mode](Canvas& c) { c.SetBkMode(mode); });
    return std::exchange(bkMode_, mode);
}

uint32_t RecordingCanvas::SetTextAlign(uint32_t align) {
    Record(QStringLiteral("SetTextAlign(%1)").arg(align), [align](Canvas& c) { c.SetTextAlign(align); });
    return std::exchange(align_, align);
}

void RecordingCanvas::MoveTo(int x, int y) {
    Record(QStringLiteral("MoveTo(%1,%2)").arg(x).arg(y), [x, y](Canvas& c) { c.MoveTo(x, y); });
}

void RecordingCanvas::LineTo(int x, int y) {
    Record(QStringLiteral("LineTo(%1,%2)").arg(x).arg(y), [x, y](Canvas& c) { c.LineTo(x, y); });
}

void RecordingCanvas::Polyline(const std::vector<Point>& points) {
    QStringList text;
    for (Point p : points) text << QStringLiteral("%1,%2").arg(p.x).arg(p.y);
    Record(QStringLiteral("Polyline(%1)").arg(text.join(u' ')), [points](Canvas& c) { c.Polyline(points); });
}

void RecordingCanvas::Rectangle(const Rect& r) {
    Record(QStringLiteral("Rectangle(%1)").arg(RectText(r)), [r](Canvas& c) { c.Rectangle(r); });
}

void RecordingCanvas::Ellipse(const Rect& r) {
    Record(QStringLiteral("Ellipse(%1)").arg(RectText(r)), [r](Canvas& c) { c.Ellipse(r); });
}

void RecordingCanvas::FillRect(const Rect& r, COLORREF colour) {
    Record(QStringLiteral("FillRect(%1,%2)").arg(RectText(r), Hex(colour)),
           [r, colour](Canvas& c) { c.FillRect(r, colour); });
}

void RecordingCanvas::FrameRect(const Rect& r, COLORREF colour) {
    Record(QStringLiteral("FrameRect(%1,%2)").arg(RectText(r), Hex(colour)),
           [r, colour](Canvas& c) { c.FrameRect(r, colour); });
}

void RecordingCanvas::SetPixel(int x, int y, COLORREF colour) {
    Record(QStringLiteral("SetPixel(%1,%2,%3)").arg(x).arg(y).arg(Hex(colour)),
           [x, y, colour](Canvas& c) { c.SetPixel(x, y, colour); });
}

void RecordingCanvas::TextOut(int x, int y, const QString& text) {
    Record(QStringLiteral("TextOut(%1,%2,%3)").arg(x).arg(y).arg(text),
           [x, y, text](Canvas& c) { c.TextOut(x, y, text); });
}

int RecordingCanvas::DrawText(const QString& text, const Rect& r, uint32_t format) {
    Record(QStringLiteral("DrawText(%1,%2,%3)").arg(text, RectText(r)).arg(format),
           [text, r, format](Canvas& c) { c.DrawText(text, r, format); });
    // An estimate from the fixed metrics that counts only line breaks, whatever the format: "a\nb"
    // gives two heights.
    return metrics_.height * static_cast<int>(text.count(u'\n') + 1);
}

void RecordingCanvas::DrawFocusRect(const Rect& r) {
    Record(QStringLiteral("DrawFocusRect(%1)").arg(RectText(r)), [r](Canvas& c) { c.DrawFocusRect(r); });
}

void RecordingCanvas::DrawBitmap(int x, int y, const QImage& image, Rop rop) {
    // The text shows the picture's size but not its pixels; the replay function holds the image
    // itself.
    Record(
        QStringLiteral("DrawBitmap(%1,%2,%3x%4,%5)").arg(x).arg(y).arg(image.width()).arg(image.height()).arg(int(rop)),
        [x, y, image, rop](Canvas& c) { c.DrawBitmap(x, y, image, rop); });
}

void RecordingCanvas::IntersectClipRect(const Rect& r) {
    Record(QStringLiteral("IntersectClipRect(%1)").arg(RectText(r)), [r](Canvas& c) { c.IntersectClipRect(r); });
}

void RecordingCanvas::SetWindowOrg(int x, int y) {
    Record(QStringLiteral("SetWindowOrg(%1,%2)").arg(x).arg(y), [x, y](Canvas& c) { c.SetWindowOrg(x, y); });
}

int RecordingCanvas::SaveDC() {
    Record(QStringLiteral("SaveDC()"), [](Canvas& c) { c.SaveDC(); });
    // Counts levels from 1 as PainterCanvas does, so the number returned can be passed to
    // RestoreDC.
    return ++level_;
}

void RecordingCanvas::RestoreDC(int level) {
    Record(QStringLiteral("RestoreDC(%1)").arg(level), [level](Canvas& c) { c.RestoreDC(level); });
    int target = level < 0 ? level_ + level + 1 : level;
    // Same rule as in PainterCanvas: with three levels, -2 gives target 2 and leaves one. A level
    // out of range is still recorded but leaves the count alone.
    if (target >= 1 && target <= level_) level_ = target - 1;
}

Size RecordingCanvas::GetTextExtent(const QString& text) {
    // Every character counts as one average width, so results do not depend on the fonts
    // installed.
    return {metrics_.aveCharWidth * static_cast<int>(text.size()), metrics_.height};
}

// ---- BufferedPaint ---------------------------------------------------------------------------

BufferedPaint::BufferedPaint(PainterCanvas& target, const Rect& area) : target_(target), area_(area) {
    // A printer gets the drawing calls directly, since a pixmap would turn text and lines into
    // pixels.
    if (target.IsPrinting() || area.IsEmpty()) return;
    pixmap_ = QPixmap(area.Width(), area.Height());
    if (pixmap_.isNull()) return;  // drawn directly, unbuffered
    // A new pixmap has undefined contents. Since all of it is copied back, parts of the area that
    // nobody draws on come out white.
    pixmap_.fill(Qt::white);
    painter_ = std::make_unique<QPainter>(&pixmap_);
    canvas_ = std::make_unique<PainterCanvas>(*painter_);
    // Lets callers keep the target's coordinates: with `area.left` at 100, drawing at x 105 lands
    // on pixmap column 5.
    canvas_->SetWindowOrg(area.left, area.top);
}

BufferedPaint::~BufferedPaint() {
    if (canvas_ == nullptr) return;
    // The order matters: the canvas restores the painter in its destructor, so it goes first, and
    // the painter must end before the pixmap is drawn.
    canvas_.reset();
    painter_->end();
    target_.Painter().drawPixmap(area_.left, area_.top, pixmap_);
}

// Without a buffer the caller draws straight on the target, so the same painting code serves both
// cases.
Canvas& BufferedPaint::Target() { return canvas_ != nullptr ? static_cast<Canvas&>(*canvas_) : target_; }

}  // namespace ui
