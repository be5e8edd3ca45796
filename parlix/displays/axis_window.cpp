/*
 * Turns Qt paint, resize and mouse events into drawing, tick fitting and drag steps for one graph
 * axis, leaving what depends on orientation to virtual methods such as Draw, FitTicks and HitTest.
 * A press asks the parent by message, saves the range and scroll values and makes the first
 * TrackDrag call. While m_nDragState is nonzero, mouse moves go to TrackDrag, and EndDrag clears
 * it on release, hiding or deactivation. Hit tests and drawing use client coordinates, which leave
 * out the border. SetFont and resizing only set m_bNeedFit; PrepareDraw does the fit once a canvas
 * is at hand.
 */
#include "parlix/displays/axis_window.h"

#include "platform/ui/messages.h"

#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Limits for starting a drag: both ends of the range below kHugeRange in size, and the span above
// kTinyRange both in itself and relative to the larger end.
constexpr double kHugeRange = 1e30;
constexpr double kTinyRange = 1e-30;

}  // namespace

const AxisMessages& GetAxisMessages() {
    // Registered once, on the first call. The initialisers are matched to the members of
    // AxisMessages by position, so both orders must stay the same.
    static const AxisMessages messages{
        ui::RegisterWindowMessage(QStringLiteral("MFCAXIS_DIALOG")),
        ui::RegisterWindowMessage(QStringLiteral("MFCAXIS_LBUTUP")),
        ui::RegisterWindowMessage(QStringLiteral("MFCAXIS_CURSOR")),
        ui::RegisterWindowMessage(QStringLiteral("MFCAXIS_HCURSOR")),
    };
    return messages;
}

QCursor AxisCursor(int id) {
    // Hover zone 0 shares its shape with pan and hover zone 1 with zoom, in both orientations. An
    // id not listed, such as the 0 from mouseMoveEvent, gives the arrow.
    switch (id) {
    case IDC_XAXIS_HOVER0: return QCursor(Qt::SizeHorCursor);
    case IDC_XAXIS_HOVER1: return QCursor(Qt::SplitHCursor);
    case IDC_XAXIS_PAN: return QCursor(Qt::SizeHorCursor);
    case IDC_XAXIS_ZOOM: return QCursor(Qt::SplitHCursor);
    case IDC_YAXIS_HOVER0: return QCursor(Qt::SizeVerCursor);
    case IDC_YAXIS_HOVER1: return QCursor(Qt::SplitVCursor);
    case IDC_YAXIS_PAN: return QCursor(Qt::SizeVerCursor);
    case IDC_YAXIS_ZOOM: return QCursor(Qt::SplitVCursor);
    case IDC_AXIS_WHOLE: return QCursor(Qt::PointingHandCursor);
    default: return QCursor(Qt::ArrowCursor);
    }
}

// In a release event Qt no longer counts the released button in buttons(), so the last step of a
// drag ended by the left button comes without MK_LBUTTON.
uint32_t MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    uint32_t flags = 0;
    if (buttons & Qt::LeftButton) flags |= MK_LBUTTON;
    if (modifiers & Qt::ShiftModifier) flags |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier) flags |= MK_CONTROL;
    return flags;
}

CAxisWindow::CAxisWindow(QWidget* parent) : QWidget(parent) {
    m_axis.SetTickHint(5);
    GetAxisMessages();
    // Without tracking, Qt sends moves only while a button is held, and the parent would get no
    // hover codes.
    setMouseTracking(true);
    // Qt then does not erase the background, so PaintBorder and Draw together must cover what is
    // repainted.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CAxisWindow::~CAxisWindow() = default;

bool CAxisWindow::Create(const ui::Rect& rect, QWidget* parent, int id) {
    setParent(parent);
    setGeometry(ui::ToQt(rect));
    m_nID = id;
    OnCreate(rect);
    // Set after OnCreate: until here GetAreaRect returns m_rcOuter and SetAxisRect still accepts a
    // rectangle; afterwards the area follows the window's size.
    m_bClientRect = 1;
    // setParent hides a widget, so it has to be shown again.
    show();
    return true;
}

bool CAxisWindow::SetAxisRect(const ui::Rect* rect) {
    if (m_bClientRect || rect == nullptr) return false;
    m_rcOuter = *rect;
    m_rcAxis = *rect;
    return true;
}

void CAxisWindow::GetAxisRect(ui::Rect* rect) const {
    *rect = m_rcAxis;
    // m_rcAxis itself is kept without the draw offset, which is added only to the copy handed out.
    rect->Offset(m_ptOffset.x, m_ptOffset.y);
}

void CAxisWindow::FillMoved(ui::Canvas& canvas, ui::Rect r, ui::COLORREF colour) const {
    r.Offset(m_ptOffset.x, m_ptOffset.y);
    canvas.FillRect(r, colour);
}

void CAxisWindow::TextMoved(ui::Canvas& canvas, int x, int y, const QString& text) const {
    canvas.TextOut(x + m_ptOffset.x, y + m_ptOffset.y, text);
}

void CAxisWindow::GetMargins(int32_t* a, int32_t* b, int32_t* offset) const {
    if (a) *a = m_nMargin1;
    if (b) *b = m_nMargin2;
    if (offset) *offset = m_nMarginOffset;
}

bool CAxisWindow::GetToolTipText(std::wstring& text) const {
    text = m_strToolTip;
    return !text.empty();
}

void CAxisWindow::SetColours(ui::COLORREF text, ui::COLORREF back) {
    m_crBack = back;
    // The stored text colour is what ContrastingText returns for the pair, not necessarily the one
    // passed. No repaint is requested here.
    m_crText = ContrastingText(text, back);
}

void CAxisWindow::SetFont(const ui::LogFont& font) {
    m_font = font;
    m_bNeedFit = 1;
}

ui::Rect CAxisWindow::GetAreaRect() const {
    if (!m_bClientRect) return m_rcOuter;
    const auto [left, top, right, bottom] = BorderWidths();
    return {0, 0, std::max(width() - left - right, 0), std::max(height() - top - bottom, 0)};
}

void CAxisWindow::SetPartialSpanArea(const ui::Rect& area, int64_t pixelBase) {
    m_rcPartial = area;
    m_nPartialBase = pixelBase;
    m_bPartial = 1;
}

std::array<int, 4> CAxisWindow::BorderWidths() const {
    constexpr int kBorder = 2;
    // With both opposite borders present, the smallest size that gets them still leaves 5 - 2 - 2
    // = 1 pixel of client area.
    const bool across = width() > 4, down = height() >= 5;
    return {across && (m_nBorder & AXIS_BORDER_LEFT) ? kBorder : 0, down && (m_nBorder & AXIS_BORDER_TOP) ? kBorder : 0,
            across && (m_nBorder & AXIS_BORDER_RIGHT) ? kBorder : 0,
            down && (m_nBorder & AXIS_BORDER_BOTTOM) ? kBorder : 0};
}

ui::Point CAxisWindow::ClientOrigin() const {
    const auto widths = BorderWidths();
    return {widths[0], widths[1]};
}

// Qt gives the position with the border included. With a left border of 2, a pointer at x = 1
// becomes -1, so a point on the border can be negative.
ui::Point CAxisWindow::ClientPoint(const QMouseEvent* event) const {
    const QPoint p = event->position().toPoint();
    const ui::Point origin = ClientOrigin();
    return {p.x() - origin.x, p.y() - origin.y};
}

QRect CAxisWindow::ToWindow(const ui::Rect& client) const {
    const ui::Point origin = ClientOrigin();
    return ui::ToQt(client).translated(origin.x, origin.y);
}

void CAxisWindow::SetBorder(int16_t bits) {
    if (bits == m_nBorder) return;
    m_nBorder = bits;
    // As a changed frame: the client area has a new size.
    QResizeEvent resized(size(), size());
    // Called directly because Qt sends no resize event while the window's own size stays the same.
    // The call is virtual, so an override runs too.
    resizeEvent(&resized);
    update();
}

void CAxisWindow::PaintBorder(QPainter& painter) const {
    if (m_nBorder == 0) return;
    const auto [left, top, right, bottom] = BorderWidths();
    const QRect all = rect();
    const QRect client = all.adjusted(left, top, -right, -bottom);
    const QColor back = ui::ToQColor(m_crBack);
    // The border in the background colour, its outer edge sunken: shadow above and left,
    // highlight below and right.
    for (const QRect& side :
         {QRect(0, 0, all.width(), top), QRect(0, all.height() - bottom, all.width(), bottom),
          QRect(0, top, left, client.height()), QRect(all.width() - right, top, right, client.height())})
        painter.fillRect(side, back);
    // A thin edge covers the outer of the 2 border pixels and leaves the inner one in the
    // background colour; otherwise the edge covers both.
    const int edge = (m_nBorder & AXIS_BORDER_THIN) ? 1 : 2;
    const QColor shadow = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
    if (top) painter.fillRect(QRect(0, 0, all.width(), std::min(edge, top)), shadow);
    if (left) painter.fillRect(QRect(0, 0, std::min(edge, left), all.height()), shadow);
    // Painted after top and left, so the highlight wins in the corners they share.
    if (bottom)
        painter.fillRect(QRect(0, all.height() - std::min(edge, bottom), all.width(), std::min(edge, bottom)), light);
    if (right)
        painter.fillRect(QRect(all.width() - std::min(edge, right), 0, std::min(edge, right), all.height()), light);
}

bool CAxisWindow::SetScrollPos(int64_t pos) {
    if (pos == m_nScrollPos) return false;
    m_nScrollPos = pos;
    return true;
}

ui::LogFont CAxisWindow::LabelFont() const { return m_font.value_or(ui::GetStockFont(ui::StockFont::DefaultGui)); }

void CAxisWindow::PrepareDraw(ui::Canvas& canvas) {
    // Selected before the fit, so that any text measured on this canvas has the size it will be
    // drawn in.
    canvas.SelectFont(LabelFont());
    if (m_bNeedFit) {
        FitTicks(canvas);
        m_bNeedFit = 0;
    }
}

void CAxisWindow::DrawLabel(ui::Canvas& canvas, int x, int y, const std::wstring& label, bool centred) {
    x += m_ptOffset.x;
    y += m_ptOffset.y;
    const bool exponents = m_axis.GetExpLabels() && m_axis.GetScale() != SCALE_LINEAR;
    // A centred label is split only when exponent labels are on and the scale is not linear; one
    // that is not centred is split at any "^". The plain path relies on the text alignment the
    // caller has set on the canvas.
    if ((centred && !exponents) || label.find(L'^') == std::wstring::npos) {
        canvas.TextOut(x, y, QString::fromStdWString(label));
        return;
    }
    const auto [base, exponent] = SplitExponent(label);
    const QString baseText = QString::fromStdWString(base);
    const QString exponentText = QString::fromStdWString(exponent);
    const ui::TextMetrics metrics = canvas.GetTextMetrics();
    const int baseWidth = canvas.GetTextExtent(baseText).cx;
    // The label font at seven tenths of its height, rounded away from zero.
    ui::LogFont super = LabelFont();
    // Works for negative heights as well: -13 gives -9.1, rounded to -9.
    super.height = static_cast<int32_t>(std::lround(super.height * 0.7));
    const ui::LogFont previous = canvas.SelectFont(super);
    const int exponentWidth = canvas.GetTextExtent(exponentText).cx;
    canvas.SelectFont(previous);
    // 35% of the ascent without its internal leading. Multiplying first matters in integer
    // arithmetic: ascent 13 and leading 3 give 70 / 20 = 3, whereas 7 / 20 alone would be 0.
    const int raise = 7 * (metrics.ascent - metrics.internalLeading) / 20;
    const int total = baseWidth + exponentWidth + 1;
    int left = x;
    uint32_t vertical = ui::TA_TOP;
    if (centred) {
        // With x = 100, a base 14 wide and an exponent 8 wide, total is 23 and the label starts at
        // 100 - 11 = 89.
        left = x - total / 2;
    } else {
        // Kept on the caller's baseline or bottom, at its side.
        const uint32_t align = canvas.SetTextAlign(ui::TA_LEFT);
        // Setting an alignment returns the old one; this pair of calls only reads it and puts it
        // back.
        canvas.SetTextAlign(align);
        vertical = align & ui::TA_BASELINE;
        if (align & ui::TA_RIGHT) left = x - total;
    }
    // Both parts are drawn left-aligned because the exponent's place is counted from the left edge
    // of the base. Font and alignment are restored at the end for the caller.
    const uint32_t saved = canvas.SetTextAlign(ui::TA_LEFT | vertical);
    canvas.TextOut(left, y, baseText);
    canvas.SelectFont(super);
    canvas.TextOut(left + baseWidth, y - raise, exponentText);
    canvas.SelectFont(previous);
    canvas.SetTextAlign(saved);
}

intptr_t CAxisWindow::Notify(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    QWidget* parent = parentWidget();
    // The 0 given without a parent reads as a refusal: hovering keeps the arrow and a press lacks
    // AXA_ALLOW, so no drag starts.
    return parent != nullptr ? ui::SendMessage(parent, message, wParam, lParam) : 0;
}

intptr_t CAxisWindow::NotifyMouse(uint32_t code) {
    // The window's address goes along, so a parent with several axes can tell which one is
    // speaking.
    return Notify(GetAxisMessages().mouse, code, reinterpret_cast<intptr_t>(this));
}

void CAxisWindow::ApplyDragChange(uint32_t flags, bool end, const std::function<void()>& change) {
    // Decided once, before the change, so that the two codes come as a pair even if the drag state
    // is altered in between.
    const bool report = !end && !(flags & MK_SHIFT) && !(m_nDragState & AXIS_DRAG_QUIET);
    if (report) NotifyMouse(AXN_RANGE_CHANGING);
    change();
    if (report) NotifyMouse(AXN_RANGE_CHANGED);
}

void CAxisWindow::ApplyDragRange(uint32_t flags, bool end, double start, double end_) {
    ApplyDragChange(flags, end, [&] { SetRange(start, end_, false); });
    update(ToWindow(m_rcAxis));
}

bool CAxisWindow::StartDrag(uint32_t flags, int64_t pressPixel, double zero) {
    const int zone = HitTest(m_ptPress);
    if (zone != AXIS_ZONE_TICKS && zone != AXIS_ZONE_LABELS) return false;
    const int32_t mode = zone == AXIS_ZONE_TICKS ? AXIS_DRAG_PAN : AXIS_DRAG_ZOOM;
    if (mode == AXIS_DRAG_ZOOM) {
        const int64_t low = std::min(m_axis.GetPixStart(), m_axis.GetPixEnd());
        const int64_t high = std::max(m_axis.GetPixStart(), m_axis.GetPixEnd());
        const int64_t pixel = m_axis.ValueToPixel(zero);
        // A logarithmic scale has no place for zero, so it takes the middle of the axis as its
        // anchor, as does a scale whose zero is out of sight.
        if (m_axis.GetScale() != SCALE_LOG && pixel >= low && pixel <= high) {
            m_nAnchorPix = pixel;
            m_dAnchorValue = m_axis.ToScale(zero);
        } else {
            m_nAnchorPix = (m_axis.GetPixStart() + m_axis.GetPixEnd()) / 2;
            m_dAnchorValue = m_axis.PixelToScaleValue(m_nAnchorPix);
        }
        m_dPressValue = m_axis.PixelToScaleValue(pressPixel);
        if (pressPixel == m_nAnchorPix) return false;  // no scale would keep both
    }
    // Only two flag bits are let through, because the mouse flags share the low bits with the
    // mode: MK_LBUTTON is 1, as is AXIS_DRAG_PAN. A quiet zoom gives 0x402. The moved and reported
    // bits start clear, and the nonzero result routes later moves to TrackDrag.
    m_nDragState = mode | static_cast<int32_t>(flags & (AXIS_DRAG_QUIET | AXIS_DRAG_KEEP_DIRECTION));
    return true;
}

std::vector<int64_t> CAxisWindow::MinorTickPixels(int64_t index, bool below) const {
    std::vector<int64_t> pixels;
    std::array<int64_t, AXIS_MINOR_SLOTS> found{};
    int16_t count = 0;
    m_axis.GetMinorTicksAbove(index, found, count);
    pixels.assign(found.begin(), found.begin() + count);
    if (below) {
        m_axis.GetMinorTicksBelow(index, found, count);
        // The buffer is reused, so only the first count entries are taken. The pixels above come
        // first, then those below; the list is not sorted.
        pixels.insert(pixels.end(), found.begin(), found.begin() + count);
    }
    return pixels;
}

void CAxisWindow::TrackDrag(uint32_t flags, int32_t, int32_t, bool end) {
    // These are the steps ApplyDragChange reports with codes 5 and 6, so no step code is sent for
    // them.
    if (!end && !(flags & MK_SHIFT) && !(m_nDragState & AXIS_DRAG_QUIET)) {
        m_bRangeChangedX = 0;
        m_bRangeChangedY = 0;
        return;
    }
    const uint32_t mode = static_cast<uint32_t>(m_nDragState & 0xFF);
    uint32_t w = mode;
    // Ending a pan that moved gives 512 + 1 = 513, a zoom 514, and a drag without movement plain
    // 512. A step before any movement is masked to 0 below and sends nothing.
    if (end) w = (m_nDragState & (AXIS_DRAG_MOVED | AXIS_DRAG_REPORTED)) ? AXN_DRAG_END + mode : AXN_DRAG_END;
    if (!(m_nDragState & AXIS_DRAG_REPORTED)) {
        if (m_nDragState & AXIS_DRAG_MOVED)
            m_nDragState |= AXIS_DRAG_REPORTED;
        else
            w &= AXN_DRAG_END;  // nothing to report before the pointer moved
    }
    if (w != 0) NotifyMouse(w);
}

void CAxisWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Painted before the translation and clipping, since the border lies outside the client area.
    PaintBorder(painter);
    // The client area's own coordinates, as the axis draws in them.
    const ui::Point origin = ClientOrigin();
    const ui::Rect area = GetAreaRect();
    painter.translate(origin.x, origin.y);
    painter.setClipRect(ui::ToQt(area));
    ui::PainterCanvas canvas(painter);
    const ui::Rect update = IntersectRects(ui::FromQt(event->rect().translated(-origin.x, -origin.y)), area);
    // Happens when only the border needed repainting.
    if (update.IsEmpty()) return;
    ui::BufferedPaint buffer(canvas, update);
    Draw(buffer.Target(), update);
}

void CAxisWindow::resizeEvent(QResizeEvent*) { m_bNeedFit = 1; }

void CAxisWindow::mouseMoveEvent(QMouseEvent* event) {
    const ui::Point point = ClientPoint(event);
    const uint32_t flags = MouseFlags(event->buttons(), event->modifiers());
    // No hit test during a drag, so it carries on when the pointer leaves the zone it was pressed
    // in.
    if (m_nDragState != 0) {
        TrackDrag(flags, point.x, point.y, false);
        return;
    }
    const int zone = HitTest(point);
    if (zone == AXIS_ZONE_TICKS || zone == AXIS_ZONE_LABELS) {
        // A press sends the same code. Here any nonzero answer will do, while a press needs the
        // AXA_ALLOW bit.
        if (NotifyMouse(AXN_ZONE0 + static_cast<uint32_t>(zone)) != 0) {
            SetZoneCursor(flags, zone);
            return;
        }
    } else if (zone == AXIS_ZONE_TITLE) {
        if (NotifyMouse(AXN_HOVER_TITLE) != 0) {
            setCursor(AxisCursor(IDC_AXIS_WHOLE));
            return;
        }
    }
    setCursor(AxisCursor(0));
}

void CAxisWindow::mousePressEvent(QMouseEvent* event) {
    const ui::Point point = ClientPoint(event);
    const int zone = HitTest(point);
    if (event->button() != Qt::LeftButton || (zone != AXIS_ZONE_TICKS && zone != AXIS_ZONE_LABELS))
        return QWidget::mousePressEvent(event);
    const intptr_t answer = NotifyMouse(AXN_ZONE0 + static_cast<uint32_t>(zone));
    if (!(answer & AXA_ALLOW)) return QWidget::mousePressEvent(event);
    // Stored before the first TrackDrag because StartDrag hit-tests this point; event() also ends
    // an interrupted drag here.
    m_ptPress = point;
    m_dPressStart = m_axis.GetStart();
    m_dPressEnd = m_axis.GetEnd();
    const double largest = std::max(std::fabs(m_dPressStart), std::fabs(m_dPressEnd));
    const double span = std::fabs(m_dPressStart - m_dPressEnd);
    // Written as a negated "and" so that NaN, which fails every comparison, is refused too. An
    // axis from 0 to 0 fails the span test before the division by zero is reached.
    if (!(largest < kHugeRange && span > kTinyRange && span / largest > kTinyRange)) return;
    NotifyMouse(AXN_DRAG_START);
    m_nSavedScrollPos = m_nScrollPos;
    m_nSavedScrollWidth = m_nScrollWidth;
    uint32_t flags = MouseFlags(event->buttons(), event->modifiers());
    if (answer & AXA_QUIET) flags |= AXIS_DRAG_QUIET;
    if (answer & AXA_KEEP_DIRECTION) flags |= AXIS_DRAG_KEEP_DIRECTION;
    // This first step carries the quiet and direction bits for StartDrag to copy into the drag
    // state; later steps bring only mouse flags.
    TrackDrag(flags, point.x, point.y, false);
}

void CAxisWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (m_nDragState == 0 || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    EndDrag(MouseFlags(event->buttons(), event->modifiers()), ClientPoint(event));
}

void CAxisWindow::EndDrag(uint32_t flags, const ui::Point& point) {
    // Must come before the state is cleared, as TrackDrag builds the end code from the mode and
    // moved bits.
    TrackDrag(flags, point.x, point.y, true);
    m_nDragState = 0;
    unsetCursor();
}

// QWidget's own handler is not called, since it would treat the double click as another press. The
// message is posted, so this handler returns before the parent acts on it.
void CAxisWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    const ui::Point point = ClientPoint(event);
    QWidget* parent = parentWidget();
    if (parent != nullptr)
        ui::PostMessage(parent, GetAxisMessages().dialog, static_cast<uintptr_t>(HitTest(point)),
                        reinterpret_cast<intptr_t>(this));
}

bool CAxisWindow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip: {
        std::wstring text;
        if (!GetToolTipText(text)) return true;
        auto* help = static_cast<QHelpEvent*>(event);
        // Longer texts are cut to 80 characters; substr returns a shorter one whole.
        QToolTip::showText(help->globalPos(), QString::fromStdWString(text.substr(0, 80)), this);
        return true;
    }
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        // The pointer is gone with the window: the drag ends where it was pressed.
        if (m_nDragState != 0) EndDrag(0, m_ptPress);
        break;
    default: break;
    }
    return QWidget::event(event);
}
