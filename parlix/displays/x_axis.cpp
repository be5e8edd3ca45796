/*
 * Lays out, draws and drags a horizontal scale held in m_axis. SetRange gives the scale its
 * values; SetMargins, SetPartialSpan and ApplyScrollZoom give it its pixels. While a scroll width
 * is set the scale may be wider than the window, and window x plus m_nScrollPos is the scale
 * pixel, a conversion that drawing, tick fitting and dragging share. Draw leaves behind the label
 * and title sizes that HitTest reads, so a hit test reflects the last drawing. TrackDrag works
 * from values saved at the press and changes either the range or the scroll state.
 */
#include "parlix/displays/x_axis.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

void CXAxis::OnCreate(const ui::Rect& rect) { m_axis.Setup(rect.left, rect.left + rect.Width(), 5, -1.0, 1.0); }

// The rectangle is read only after the base class has accepted it; Setup answers 0 for success.
bool CXAxis::SetAxisRect(const ui::Rect* rect) {
    if (!CAxisWindow::SetAxisRect(rect)) return false;
    return m_axis.Setup(rect->left, rect->right, 5, -1.0, 1.0) == 0;
}

void CXAxis::SetRange(double start, double end, bool fix) {
    // Only plain values need mending, as a logarithm has none at or below 0; scale units pass
    // unchanged. With a floor of 0.1, the range -5..0 becomes 0.1..1.
    if (fix && m_axis.GetScale() == SCALE_LOG) {
        if (start <= 0) start = m_dLogFloor;
        if (end <= 0) end = 10 * m_dLogFloor;
    }
    m_axis.SetRange(start, end, fix);
    // Stays set until FitTicks has sent the cursor notification.
    m_bRangeChangedX = 1;
    m_bNeedFit = 1;
}

void CXAxis::SetMargins(int32_t a, int32_t b, int32_t offset) {
    m_rcAxis = GetAreaRect();
    // With a scroll width the axis fills the whole area: the margins passed in are neither applied
    // nor stored, and the scale keeps the pixels it has.
    if (m_nScrollWidth != 0) return;
    m_rcAxis.left += b;
    m_rcAxis.right -= a;
    m_nMargin1 = a;
    m_nMargin2 = b;
    m_nMarginOffset = offset;
    // Both pixel ends are inclusive, hence the -1: offset 0 and width 200 give 0..199.
    m_axis.SetPixels(offset, offset + m_rcAxis.Width() - 1, false);
    m_bNeedFit = 1;
}

void CXAxis::SetPartialSpan(int32_t offset, double fraction) {
    // Written as a negated comparison so that a NaN fraction is turned away too.
    if (!m_bPartial || !(fraction > 0)) return;
    const int64_t start = m_nPartialBase + offset;
    // The fraction is capped at the full width and the span is at least one pixel. With base 0,
    // offset 10, width 200 and fraction 0.25 the scale covers pixels 10..59.
    const auto span = static_cast<int64_t>(std::min(fraction, 1.0) * m_rcPartial.Width());
    m_axis.SetPixels(start, start + std::max<int64_t>(span, 1) - 1, true);
    update();
}

void CXAxis::resizeEvent(QResizeEvent* event) {
    // m_rcAxis is derived from the area, so the stored margins are applied again for the new size.
    SetMargins(m_nMargin1, m_nMargin2, m_nMarginOffset);
    CAxisWindow::resizeEvent(event);
}

void CXAxis::FitTicks(ui::Canvas& canvas) {
    HorizontalFit fit;
    fit.fixedMinor = FixedMinorArgument();
    fit.fixedStep = m_bFixedStep;
    fit.fixedStepValue = m_dFixedStep;
    fit.scaleBar = m_bScaleBar;
    // Labels are spread over the full scroll width, while the two pixel limits below give the part
    // now in the window, in scale pixels.
    fit.labelSpan = m_nScrollWidth != 0 ? m_nScrollWidth : GetAreaRect().Width();
    fit.leftPixel = m_nScrollPos + m_rcAxis.left;
    fit.rightPixel = m_nScrollPos + m_rcAxis.right;
    FitHorizontalTicks(m_axis, canvas, fit);
    if (m_bClientRect && m_bRangeChangedX) {
        // Cleared before the notification, so a range set in answer to it raises the flag again
        // instead of being lost.
        m_bRangeChangedX = 0;
        Notify(GetAxisMessages().cursor, 0, 0);
    }
}

int CXAxis::HitTest(const ui::Point& point) const {
    return HitTestHorizontal(point, m_rcAxis, m_nLabelTop, m_nTitleSize, m_nTitleSize != 0);
}

void CXAxis::SetZoneCursor(uint32_t, int32_t zone) {
    if (zone == AXIS_ZONE_TICKS) setCursor(AxisCursor(IDC_XAXIS_HOVER0));
    if (zone == AXIS_ZONE_LABELS) setCursor(AxisCursor(IDC_XAXIS_HOVER1));
}

void CXAxis::Draw(ui::Canvas& canvas, const ui::Rect& update) {
    const int level = canvas.SaveDC();
    PrepareDraw(canvas);
    const ui::Rect area = GetAreaRect();
    const ui::Rect axis = m_rcAxis;
    const ui::Rect clip = IntersectRects(update, axis);
    canvas.SetTextColor(m_crText);
    canvas.SetBkMode(ui::TRANSPARENT);
    const int h = m_nLineWidth;
    const int half = h / 2;
    // Minor ticks are about half the line's width but never vanish: a line width of 1 gives 1, a
    // width of 5 gives 2.
    const int mw = std::max(half, 1);
    FillMoved(canvas, IntersectRects(area, update), m_crBack);

    const ui::TextMetrics tm = canvas.GetTextMetrics();
    m_nLabelHeight = tm.height;
    m_nLabelTop = tm.externalLeading + tm.height / 2;
    const int majorLength = tm.height / 2 + mw;
    const int minorLength = tm.height / 4 + mw;
    const int labelY = axis.top + majorLength + tm.externalLeading;
    canvas.SetTextAlign(ui::TA_CENTER | ui::TA_TOP);

    // A square scale keeps its ticks even when the scale bar is switched on.
    if (m_bScaleBar && m_bShowAxis && m_axis.GetScale() != SCALE_SQUARE) {
        DrawScaleBar(canvas, area, axis, clip, labelY, majorLength);
    } else if (m_bShowAxis && !clip.IsEmpty()) {
        int right = clip.right;
        if (m_nEdgeFlags & AXIS_EDGE_END) right = std::min(right, update.right);
        FillMoved(canvas, {clip.left, axis.top, right, axis.top + h}, m_crText);
        const int64_t shift = m_nScrollPos;  // window x to scale pixel
        int64_t first = 0;
        int64_t last = 0;
        // The limits are inclusive scale pixels, so the exclusive right edge of the clip loses
        // one.
        m_axis.GetVisibleTicks(shift + clip.left, shift + clip.right - 1, first, last);
        // A logarithmic scale has no zero, so a first tick of 0 there must not be labelled "0".
        const bool zeroFirst = m_axis.GetFirstTick() == 0 && m_axis.GetScale() != SCALE_LOG;
        for (int64_t i = first; i <= last; ++i) {
            int64_t pixel = 0;
            std::wstring label;
            if (m_axis.GetTick(i, &pixel, &label) == AXIS_ERR_TICK_INDEX) continue;
            const int x = static_cast<int>(pixel - shift);
            // A tick is dropped only on a side whose edge flag is set. The right edge is
            // exclusive: for an update of 0..100 with both flags, x = 0 is drawn and x = 100 is
            // not.
            const bool visible = !((m_nEdgeFlags & AXIS_EDGE_START) && x < update.left) &&
                                 !((m_nEdgeFlags & AXIS_EDGE_END) && x >= update.right);
            if (visible) {
                if (m_bShowLabels) {
                    if (i == 1 && zeroFirst) {
                        // Starts at the tick, so it is not cut at the window's edge.
                        canvas.SetTextAlign(ui::TA_LEFT | ui::TA_TOP);
                        TextMoved(canvas, x, labelY, QStringLiteral("0"));
                        canvas.SetTextAlign(ui::TA_CENTER | ui::TA_TOP);
                    } else {
                        DrawLabel(canvas, LabelCentreInside(canvas, label, x, area), labelY, label, true);
                    }
                }
                FillMoved(canvas, IntersectRects({x - half, axis.top, x - half + h, axis.top + majorLength}, axis),
                          m_crText);
            }
            // Reached for hidden major ticks as well, because their minor ticks may still fall
            // inside the update.
            if (!m_bShowMinor) continue;
            for (const int64_t minor : MinorTickPixels(i, i == first)) {
                const int mx = static_cast<int>(minor - shift);
                if (mx >= update.left && mx < update.right)
                    FillMoved(canvas, {mx - mw / 2, axis.top, mx - mw / 2 + mw, axis.top + minorLength}, m_crText);
            }
        }
    }

    const std::wstring unit = UnitText();
    const bool showUnit = m_bShowUnit && !unit.empty();
    const bool showTitle = m_bShowTitle && !m_strTitle.empty();
    if (m_bShowAxis && update.bottom > area.bottom - m_nLabelHeight) {
        if (showUnit) {
            canvas.SetTextAlign(ui::TA_BOTTOM | ui::TA_RIGHT);
            DrawLabel(canvas, area.right, area.bottom, unit, false);
        }
        if (showTitle) {
            canvas.SetTextAlign(ui::TA_BOTTOM | ui::TA_LEFT);
            TextMoved(canvas, area.left + 2 * tm.aveCharWidth, area.bottom, QString::fromStdWString(m_strTitle));
        }
    }
    // Set whichever part was redrawn, since HitTest relies on it after a partial repaint too.
    m_nTitleSize = showUnit || showTitle ? m_nLabelHeight : 0;
    canvas.RestoreDC(level);
}

void CXAxis::ApplyScrollZoom(uint32_t flags, bool end, const ScrollZoom& zoom) {
    // The range stays; the scale spreads it over the new width.
    ApplyDragChange(flags, end, [&] {
        // The new width is stored before the scale's pixels and the scroll position follow it; a
        // width of 1000 from pixel 0 gives 0..999.
        m_nScrollWidth = zoom.width;
        m_axis.SetPixels(m_axis.GetPixStart(), m_axis.GetPixStart() + zoom.width - 1, false);
        SetScrollPos(zoom.pos);
        m_bNeedFit = 1;
    });
    update();
}

int CXAxis::LabelCentreInside(ui::Canvas& canvas, const std::wstring& label, int x, const ui::Rect& area) {
    // A label centred on a tick at the window's edge would be cut in half: it is moved in.
    const int width = canvas.GetTextExtent(QString::fromStdWString(label)).cx;
    // A label wider than the area cannot be saved by moving it. Otherwise odd widths round down on
    // the left and up on the right: in an area 0..200 a label 41 wide is centred at 20 for a tick
    // at 5, and at 179 for a tick at 195.
    if (width >= area.Width()) return x;
    if (x - width / 2 < area.left) return area.left + width / 2;
    if (x + (width + 1) / 2 > area.right) return area.right - (width + 1) / 2;
    return x;
}

void CXAxis::DrawScaleBar(ui::Canvas& canvas, const ui::Rect& area, const ui::Rect& axis, const ui::Rect& clip,
                          int labelY, int majorLength) {
    const int64_t shift = m_nScrollPos;
    int64_t first = 0;
    int64_t last = 0;
    m_axis.GetVisibleTicks(shift + clip.left, shift + clip.right - 1, first, last);
    int64_t steps = 1;
    int64_t from = first;
    // When the fixed step is really in force the bar stands for exactly one step; otherwise
    // ScaleBarSteps chooses a count from the visible ticks.
    if (m_bFixedStep && std::fabs(m_axis.GetStep()) == m_dFixedStep) {
        from = (first + last) / 2;
    } else {
        const bool time = m_axis.GetKind() == AXIS_HMS || m_axis.GetKind() == AXIS_TOD;
        steps = ScaleBarSteps(last - first, time);
    }
    int64_t pixel = 0;
    // The lookup only makes sure that the tick exists; its pixel plays no part in placing the bar.
    if (m_axis.GetTick(from, &pixel, nullptr) == AXIS_ERR_TICK_INDEX) return;
    // The absolute value covers scales that run backwards. At 12.4 pixels a step and 5 steps the
    // bar is 62 long; in an area 0..300 it runs from 119 to 181.
    const int length = static_cast<int>(std::lround(std::fabs(m_axis.GetPixPerStep()) * static_cast<double>(steps)));
    const int left = (area.left + area.right) / 2 - length / 2;  // the bar sits in the middle
    const int h = m_nLineWidth;
    FillMoved(canvas, {left, axis.top, left + length, axis.top + h}, m_crText);
    if (m_bShowMinor) {
        FillMoved(canvas, {left, axis.top, left + h, axis.top + majorLength}, m_crText);
        FillMoved(canvas, {left + length - h, axis.top, left + length, axis.top + majorLength}, m_crText);
    }
    if (m_bShowLabels)
        DrawLabel(canvas, left + length / 2, labelY,
                  StepLabel(m_axis, std::fabs(m_axis.GetStep()) * static_cast<double>(steps)), true);
}

void CXAxis::TrackDrag(uint32_t flags, int32_t x, int32_t y, bool end) {
    const int64_t length = std::llabs(m_axis.GetPixEnd() - m_axis.GetPixStart());
    // A scale of fewer than two pixels of length gives a drag nothing to measure by.
    if (length < 2) return;
    if (m_nDragState == 0 && !StartDrag(flags, m_ptPress.x + m_nScrollPos, m_axis.GetOrigin())) return;
    // The flag sticks, so moving back to the press point still applies a change and undoes the
    // drag.
    if (x != m_ptPress.x) m_nDragState |= AXIS_DRAG_MOVED;
    const bool moved = m_nDragState & AXIS_DRAG_MOVED;
    // The low byte holds the kind of drag; the moved and direction flags are kept apart from it.
    if ((m_nDragState & 0xFF) == AXIS_DRAG_PAN) {
        setCursor(AxisCursor(IDC_XAXIS_PAN));
        if (m_nScrollWidth != 0) {
            // Scrolling stops where the scale's end meets the window's: width 1000 and axis 300
            // allow 0..700. Dragging right by 50 from position 200 gives 150, so the scale follows
            // the pointer.
            const int64_t most = std::max<int64_t>(m_nScrollWidth - m_rcAxis.Width(), 0);
            if (SetScrollPos(std::clamp<int64_t>(m_nSavedScrollPos - (x - m_ptPress.x), 0, most))) update();
        } else if (moved) {
            // Counted from the range at the press, not the current one, so steps of the drag do
            // not add up.
            if (auto range = PanRange(m_axis, m_dPressStart, m_dPressEnd, x - m_ptPress.x))
                ApplyDragRange(flags, end, range->first, range->second);
        }
    } else {
        setCursor(AxisCursor(IDC_XAXIS_ZOOM));
        if (moved && m_nScrollWidth != 0) {
            if (auto zoom = ZoomScrollWidth(m_nSavedScrollWidth, m_nSavedScrollPos, m_axis.GetPixStart(), m_nAnchorPix,
                                            m_ptPress.x, x, m_rcAxis.Width()))
                ApplyScrollZoom(flags, end, *zoom);
        } else if (moved) {
            // The anchor is a scale pixel, so the pointer is converted to one as well.
            if (auto range = ZoomRange(m_axis, m_dAnchorValue, m_nAnchorPix, m_dPressValue, x + m_nScrollPos,
                                       m_dPressStart, m_dPressEnd, m_nDragState & AXIS_DRAG_KEEP_DIRECTION))
                ApplyDragRange(flags, end, range->first, range->second);
        }
    }
    CAxisWindow::TrackDrag(flags, x, y, end);
}
