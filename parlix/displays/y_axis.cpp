/*
 * Lays out, draws and drags a vertical scale held in m_axis, with its line on the left or right
 * side as m_bLeftEdge says. Draw works out one Layout from the font and hands it to the tick,
 * scale bar and title drawing, so that all three agree on positions. It also decides whether the
 * labels fit: if not, a scale bar replaces the ticks and the titles are written flat. HitTest
 * reads the label and title sizes left by the last Draw. TrackDrag changes the range only; unlike
 * the horizontal axis it has no scrolling branch.
 */
#include "parlix/displays/y_axis.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Measurements for a single Draw, in window pixels. h is the line's thickness, half and mw are
// derived from it for major and minor ticks, and major and minor are tick lengths. labelX is the
// labels' left or right end, depending on align.
struct CYAxis::Layout {
    ui::Rect axis;
    int h = 1;
    int half = 0;
    int mw = 1;
    int major = 0;
    int minor = 0;
    int labelX = 0;
    int baseline = 0;  // from a tick down to its label's baseline
    uint32_t align = 0;
    int lineLeft = 0;  // left edge of the line
    int ascent = 0;
    int descent = 0;
    ui::Rect area;
    // The baseline of the label of the tick at y: centred on the tick, but moved in where the
    // window's top or bottom edge would cut it.
    int BaselineInside(int y) const {
        // With area 0..100, ascent 12, descent 4 and baseline 4, a tick at 0 gets its baseline at
        // 12 and one at 99 gets 96. An area shorter than a text row leaves the limits crossed,
        // which std::clamp does not allow, so the label is then not moved.
        const int top = area.top + ascent, bottom = area.bottom - descent;
        return top <= bottom ? std::clamp(y + baseline, top, bottom) : y + baseline;
    }
    // Left edge of a tick of `length` pixels.
    int TickLeft(bool leftEdge, int length) const { return leftEdge ? axis.left : axis.right - length; }
};

void CYAxis::OnCreate(const ui::Rect& rect) { m_axis.Setup(rect.top, rect.top + rect.Height(), 3, 1.0, -1.0); }

bool CYAxis::SetAxisRect(const ui::Rect* rect) {
    if (!CAxisWindow::SetAxisRect(rect)) return false;
    return m_axis.Setup(rect->top, rect->bottom, 5, -1.0, 1.0) == 0;
}

void CYAxis::SetRange(double start, double end, bool fix) {
    if (fix && m_axis.GetScale() == SCALE_LOG) {
        // The direction is taken before either end is replaced, so that the mended range still
        // runs the same way. With a floor of 0.1, -5..0 becomes 0.1..1 and 0..-5 becomes 1..0.1.
        const bool down = start > end;
        if (start <= 0) start = down ? 10 * m_dLogFloor : m_dLogFloor;
        if (end <= 0) end = down ? m_dLogFloor : 10 * m_dLogFloor;
    } else if (fix && m_axis.GetScale() == SCALE_SQUARE) {
        const bool up = start <= end;
        if (end < 0) end = 0;
        if (start < 0) start = up ? end + 1 : 0;
    }
    m_axis.SetRange(start, end, fix);
    m_bRangeChangedY = 1;
    m_bNeedFit = 1;
}

void CYAxis::SetMargins(int32_t a, int32_t b, int32_t offset) {
    m_rcAxis = GetAreaRect();
    // While a scroll width is set, the margins are neither applied nor remembered.
    if (m_nScrollWidth != 0) return;
    m_rcAxis.top += a;
    m_rcAxis.bottom -= b;
    m_nMargin1 = a;
    m_nMargin2 = b;
    m_nMarginOffset = offset;
    // The last pixel is inclusive: offset 0 and height 150 give 0..149.
    m_axis.SetPixels(offset, offset + m_rcAxis.Height() - 1, false);
    m_bNeedFit = 1;
}

void CYAxis::SetPartialSpan(int32_t offset, double fraction) {
    if (!m_bPartial || !(fraction > 0)) return;
    const int64_t start = m_nPartialBase + offset;
    // Capped at the full height, and never less than one pixel in the next line: height 200 and
    // fraction 0.5 cover 100 pixels from start, ending at start + 99.
    const auto span = static_cast<int64_t>(std::min(fraction, 1.0) * m_rcPartial.Height());
    m_axis.SetPixels(start, start + std::max<int64_t>(span, 1) - 1, true);
    update();
}

void CYAxis::resizeEvent(QResizeEvent* event) {
    SetMargins(m_nMargin1, m_nMargin2, m_nMarginOffset);
    CAxisWindow::resizeEvent(event);
    // The range is the same, but its pixels have moved, so FitTicks must send its notifications
    // again.
    m_bRangeChangedY = 1;
}

void CYAxis::FitTicks(ui::Canvas& canvas) {
    VerticalFit fit;
    fit.fixedMinor = FixedMinorArgument();
    fit.fixedStep = m_bFixedStep;
    fit.fixedStepValue = m_dFixedStep;
    // The whole area's height is passed, without the margins taken off.
    fit.height = GetAreaRect().Height();
    FitVerticalTicks(m_axis, canvas.GetTextMetrics(), fit);
    if (m_bClientRect && m_bRangeChangedY) {
        // Lowered first, so that a new range set while the notifications are handled is announced
        // in its turn.
        m_bRangeChangedY = 0;
        Notify(GetAxisMessages().hcursor, 0, 0);
        Notify(GetAxisMessages().cursor, 0, 1);
    }
}

int CYAxis::HitTest(const ui::Point& point) const {
    const bool title = m_bShowTitle && !m_strTitle.empty();
    // A unit alone does not count as a title here, although it adds to m_nTitleSize.
    return HitTestVertical(point, m_rcAxis, m_nLabelTop, m_nTitleSize, title, m_bShowAxis, m_bLeftEdge);
}

void CYAxis::SetZoneCursor(uint32_t, int32_t zone) {
    if (zone == AXIS_ZONE_TICKS) setCursor(AxisCursor(IDC_YAXIS_HOVER0));
    if (zone == AXIS_ZONE_LABELS) setCursor(AxisCursor(IDC_YAXIS_HOVER1));
}

void CYAxis::Draw(ui::Canvas& canvas, const ui::Rect& update) {
    const int level = canvas.SaveDC();
    PrepareDraw(canvas);
    const ui::Rect area = GetAreaRect();
    canvas.SetTextColor(m_crText);
    canvas.SetBkMode(ui::TRANSPARENT);
    FillMoved(canvas, IntersectRects(area, update), m_crBack);

    const ui::TextMetrics tm = canvas.GetTextMetrics();
    Layout layout;
    layout.axis = m_rcAxis;
    layout.h = m_nLineWidth;
    layout.half = layout.h / 2;
    layout.mw = std::max(layout.half, 1);
    const int t = tm.height;
    layout.major = t / 2;
    layout.minor = t / 4;
    // A quarter of half the text height, rounded up: a height of 16 gives 2, a height of 18 gives
    // 3. It separates the ticks from the labels.
    const int gap = (t / 2 + 3) / 4;
    m_nLabelTop = t / 2 + gap;
    // Half the height of the characters without their internal leading, so that digits sit centred
    // on the tick: ascent 13 and leading 3 give 5.
    layout.baseline = (tm.ascent - tm.internalLeading) / 2;
    layout.ascent = tm.ascent;
    layout.descent = tm.descent;
    layout.area = area;
    layout.lineLeft = m_bLeftEdge ? layout.axis.left : layout.axis.right - layout.h;
    // Ticks and labels extend inwards from the line. With text height 16 the labels start 10
    // pixels from the axis rectangle's side, 8 for the tick and 2 for the gap.
    layout.labelX = m_bLeftEdge ? layout.axis.left + layout.major + gap : layout.axis.right - layout.major - gap;
    layout.align = ui::TA_BASELINE | (m_bLeftEdge ? ui::TA_LEFT : ui::TA_RIGHT);
    canvas.SetTextAlign(layout.align);

    // Labels closer than a text row apart would run into each other.
    m_bLabelsFitted = !(m_bShowLabels && m_axis.GetScale() != SCALE_SQUARE &&
                        layout.axis.Height() < m_axis.GetTickCount() * (tm.height - tm.descent));
    // Eight ticks at 13 pixels a row need 104, so an axis 100 high gets the scale bar even if
    // m_bScaleBar is off. With labels hidden or a square scale the ticks stay.
    if (m_bShowAxis) {
        if ((m_bScaleBar && m_axis.GetScale() != SCALE_SQUARE) || !m_bLabelsFitted)
            DrawScaleBar(canvas, layout);
        else
            DrawTicks(canvas, update, layout);
    }
    // Must follow the fitting test above, whose result decides how the titles are written.
    DrawTitles(canvas, area, layout);
    canvas.RestoreDC(level);
}

void CYAxis::DrawTicks(ui::Canvas& canvas, const ui::Rect& update, const Layout& layout) {
    const ui::Rect clip = IntersectRects(update, layout.axis);
    if (clip.IsEmpty()) return;
    FillMoved(canvas, {layout.lineLeft, clip.top, layout.lineLeft + layout.h, clip.bottom}, m_crText);
    int64_t first = 0;
    int64_t last = 0;
    m_axis.GetVisibleTicks(clip.top, clip.bottom - 1, first, last);
    for (int64_t i = first; i <= last; ++i) {
        int64_t pixel = 0;
        std::wstring label;
        const int result = m_axis.GetTick(i, &pixel, &label);
        if (result == AXIS_ERR_TICK_INDEX) continue;
        const int y = static_cast<int>(pixel);
        // The test allows for the label's reach, not just the tick: with the end flag, baseline 4
        // and an update ending at 100, a tick at 97 is left out together with its label.
        const bool visible = !((m_nEdgeFlags & AXIS_EDGE_END) && y + layout.baseline > update.bottom) &&
                             !((m_nEdgeFlags & AXIS_EDGE_START) && y - layout.baseline < update.top);
        if (visible) {
            const int left = layout.TickLeft(m_bLeftEdge, layout.major);
            FillMoved(
                canvas,
                IntersectRects({left, y - layout.half, left + layout.major, y - layout.half + layout.h}, layout.axis),
                m_crText);
            // A failed label still has its tick.
            if (m_bShowLabels && result == 0) DrawLabel(canvas, layout.labelX, layout.BaselineInside(y), label, false);
        }
        // Minor ticks are tested one by one below, so they appear even where their major tick was
        // left out.
        if (!m_bShowMinor) continue;
        const int left = layout.TickLeft(m_bLeftEdge, layout.minor);
        for (const int64_t minor : MinorTickPixels(i, i == first)) {
            const int my = static_cast<int>(minor);
            if (my >= update.top && my < update.bottom)
                FillMoved(canvas, {left, my - layout.mw / 2, left + layout.minor, my - layout.mw / 2 + layout.mw},
                          m_crText);
        }
    }
}

void CYAxis::DrawScaleBar(ui::Canvas& canvas, const Layout& layout) {
    // The comparison is exact: one step is shown only when the scale uses the fixed step itself,
    // in either direction.
    const bool oneStep = m_bFixedStep && std::fabs(m_axis.GetStep()) == m_dFixedStep;
    const int64_t steps = oneStep ? 1 : VerticalScaleBarSteps(m_axis.GetTickCount());
    const int length = static_cast<int>(std::lround(std::fabs(m_axis.GetPixPerStep()) * static_cast<double>(steps)));
    // Centred on the scale's own pixels rather than on the area, so margins shift the bar along
    // with the axis.
    const int middle = static_cast<int>((m_axis.GetPixStart() + m_axis.GetPixEnd()) / 2);
    const int top = middle - length / 2;
    const int h = layout.h;
    FillMoved(canvas, {layout.lineLeft, top, layout.lineLeft + h, top + length}, m_crText);
    const int left = layout.TickLeft(m_bLeftEdge, layout.major);
    // The end caps are drawn regardless of m_bShowMinor, which the horizontal bar does obey.
    FillMoved(canvas, {left, top, left + layout.major, top + h}, m_crText);
    FillMoved(canvas, {left, top + length - h, left + layout.major, top + length}, m_crText);
    if (m_bShowLabels)
        DrawLabel(canvas, layout.labelX, middle + layout.baseline,
                  StepLabel(m_axis, std::fabs(m_axis.GetStep()) * static_cast<double>(steps)), false);
}

void CYAxis::DrawTitles(ui::Canvas& canvas, const ui::Rect& area, const Layout& layout) {
    const std::wstring unit = UnitText();
    const bool showUnit = m_bShowUnit && !unit.empty();
    const bool showTitle = m_bShowTitle && !m_strTitle.empty();
    // Cleared before the early return, so that hidden titles leave no zone for HitTest.
    m_nTitleSize = 0;
    if (!showUnit && !showTitle) return;
    std::vector<QString> texts;
    if (showTitle) texts.push_back(QString::fromStdWString(m_strTitle));
    if (showUnit) texts.push_back(QString::fromStdWString(unit));
    const ui::Rect& axis = layout.axis;
    if (m_bFlatTitle || !m_bLabelsFitted) {
        const ui::TextMetrics tm = canvas.GetTextMetrics();
        // Two rows of 16 on an axis 0..200 start at 84 when centred and at 168 at the end; other
        // positions start at the top.
        const int rows = static_cast<int>(texts.size()) * tm.height;
        int y = axis.top;
        if (m_nTitlePos == AXIS_TITLE_CENTRE) y = (axis.top + axis.bottom - rows) / 2;
        if (m_nTitlePos == AXIS_TITLE_END) y = axis.bottom - rows;
        canvas.SetTextAlign(ui::TA_TOP | (m_bLeftEdge ? ui::TA_RIGHT : ui::TA_LEFT));
        const int x = m_bLeftEdge ? area.right - tm.aveCharWidth / 2 : area.left + tm.aveCharWidth / 2;
        int widest = 0;
        for (const QString& text : texts) {
            TextMoved(canvas, x, y, text);
            widest = std::max(widest, canvas.GetTextExtent(text).cx);
            y += tm.height;
        }
        // The text keeps half an average character from the outer side, and the other half is left
        // free beyond the widest row.
        m_nTitleSize = widest + tm.aveCharWidth;
        return;
    }
    // Written upwards: the text's top faces the outer side.
    ui::LogFont upright = LabelFont();
    // In tenths of a degree, hence a quarter turn.
    upright.escapement = 900;
    upright.orientation = 900;
    const ui::LogFont previous = canvas.SelectFont(upright);
    // Read again because the turned font is now selected; its row height becomes the width of a
    // column.
    const ui::TextMetrics tm = canvas.GetTextMetrics();
    const int column = tm.height + tm.externalLeading;
    canvas.SetTextAlign(ui::TA_TOP | ui::TA_CENTER);
    // Upright titles are centred on the axis whatever m_nTitlePos says.
    const int middle = (axis.top + axis.bottom) / 2;
    // The title takes the outermost column and the unit the next one inwards: with the line on the
    // left, area.right 80 and column 16, they start at 64 and 48.
    int x = m_bLeftEdge ? area.right - column : area.left;
    for (const QString& text : texts) {
        TextMoved(canvas, x, middle, text);
        x += m_bLeftEdge ? -column : column;
    }
    canvas.SelectFont(previous);
    m_nTitleSize = column * static_cast<int>(texts.size());
}

void CYAxis::TrackDrag(uint32_t flags, int32_t x, int32_t y, bool end) {
    const int64_t length = std::llabs(m_axis.GetPixEnd() - m_axis.GetPixStart());
    if (length < 2) return;
    if (m_nDragState == 0 && !StartDrag(flags, m_ptPress.y, 0)) return;
    if (y != m_ptPress.y) m_nDragState |= AXIS_DRAG_MOVED;
    // Until the pointer has left the press row neither cursor nor range changes; after that,
    // returning to it still counts as a move.
    if (m_nDragState & AXIS_DRAG_MOVED) {
        std::optional<std::pair<double, double>> range;
        if ((m_nDragState & 0xFF) == AXIS_DRAG_PAN) {
            setCursor(AxisCursor(IDC_YAXIS_PAN));
            range = PanRange(m_axis, m_dPressStart, m_dPressEnd, y - m_ptPress.y);
        } else {
            setCursor(AxisCursor(IDC_YAXIS_ZOOM));
            range = ZoomRange(m_axis, m_dAnchorValue, m_nAnchorPix, m_dPressValue, y, m_dPressStart, m_dPressEnd,
                              m_nDragState & AXIS_DRAG_KEEP_DIRECTION);
        }
        // Without a range from the pan or zoom calculation the scale stays as it is, yet the base
        // class still gets the event.
        if (range) ApplyDragRange(flags, end, range->first, range->second);
    }
    CAxisWindow::TrackDrag(flags, x, y, end);
}
