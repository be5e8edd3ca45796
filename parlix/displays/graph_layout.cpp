/*
 * Splits a rectangle into the graph view's parts and converts between its pixels, scroll bar
 * positions and the address and value window of a TGraphInfo. HScroll and VScroll change that
 * window in place and keep its span before any clamping, while RubberBandZoom works on a copy.
 * HScrollState and HScroll both scale by ThumbTravel, so setting a thumb and reading it back
 * agree.
 */
#include "parlix/displays/graph_layout.h"

#include <algorithm>
#include <cmath>

int32_t YLabelWidth(const TGraphInfo& gi, int32_t charWidth) {
    if (!gi.bYAxis) return 0;
    const int32_t chars = gi.eDispType == DISPTYPE_LONG ? 15 : gi.eDispType == DISPTYPE_BYTE ? 7 : 9;
    return static_cast<uint16_t>(charWidth * chars);
}

// The trace is settled first, since the other parts take their edges from it. For 400 by 300
// pixels at the origin, 17-pixel scroll bars, 8 by 16 text and word values with both axes, the
// trace is 72 to 383 across and 0 to 235 down. An axis that does not fit is dropped and the trace
// keeps its room.
GraphLayout ComputeLayout(const ui::Rect& r, const TGraphInfo& gi, const LayoutMetrics& m) {
    const int32_t cyH = m.hScrollHeight;
    const int32_t cxV = m.vScrollWidth;
    const int32_t axisHeight = static_cast<uint16_t>(3 * m.lineHeight);
    const int32_t labelWidth = YLabelWidth(gi, m.charWidth);
    GraphLayout l;
    l.rTrace = {r.left, r.top, r.right - cxV, r.bottom - cyH};
    l.bDrawXAxis = gi.bXAxis && r.top + axisHeight + cyH < r.bottom;
    if (l.bDrawXAxis) l.rTrace.bottom = r.bottom - axisHeight - cyH;
    l.bDrawYAxis = gi.bYAxis && r.left + labelWidth < r.right - cxV;
    if (l.bDrawYAxis) l.rTrace.left = r.left + labelWidth;
    l.rXAxis = {l.rTrace.left, l.rTrace.bottom, l.rTrace.right, r.bottom - cyH + 1};
    l.rYAxis = {r.left, l.rTrace.top, l.rTrace.left, l.rTrace.bottom};
    l.rHScrl = {l.rTrace.left, r.bottom - cyH + 1, r.right - cxV + 1, r.bottom};
    // Without labels the expand buttons would have no width, so the bar gives up eight characters
    // before they are placed.
    if (!l.bDrawYAxis) l.rHScrl.left += 8 * m.charWidth;
    l.rVScrl = {r.right - cxV, l.rTrace.top, r.right, l.rTrace.bottom};
    l.rLSpace = {r.left, l.rXAxis.top, l.rXAxis.left, l.rXAxis.bottom};
    l.rRSpace = {l.rXAxis.left, l.rXAxis.top, r.right, l.rXAxis.bottom};
    const int32_t middle = (r.left + l.rHScrl.left) / 2;
    l.rExpBut = {r.left, l.rHScrl.top, middle, l.rHScrl.bottom};
    l.rConBut = {middle, l.rHScrl.top, l.rHScrl.left, l.rHScrl.bottom};
    return l;
}

namespace {

// A fraction of the bar, as a bar count; never negative, never beyond the bar.
double BarShare(double part, double whole) {
    if (!(whole > 0)) return 0;
    return std::clamp(part / whole * kScrollRange, 0.0, double{kScrollRange});
}

}  // namespace

// The cap on page keeps this at 1 or more, so HScroll can divide by it.
int64_t ThumbTravel(uint32_t page) { return int64_t{kScrollRange} + 1 - std::min<int64_t>(page, kScrollRange); }

ScrollBarState HScrollState(const TGraphInfo& gi) {
    const double max = std::max(gi.lMaxAddr, int32_t{1});
    const auto page = static_cast<uint32_t>(BarShare(static_cast<double>(gi.lFnAddr) - gi.lStAddr, max) + 0.5);
    // The thumb's travel stands for the starts 0 up to the last one, so a window that ends at
    // the end of memory puts the thumb at the bar's end.
    const double last = max - (static_cast<double>(gi.lFnAddr) - gi.lStAddr);
    // With 1000 bytes of memory and 250 to 500 shown, page is 8192, travel 24576 and the start a
    // third of 750, so the position is 8192. A window filling the memory stays at 0.
    const double share = last > 0 ? std::clamp(gi.lStAddr / last, 0.0, 1.0) : 0.0;
    return {page, static_cast<int32_t>(share * static_cast<double>(ThumbTravel(page)) + 0.5)};
}

// The bar's top is the largest value: with values 0 to 100 and 75 to 25 shown, page is 16383 and
// position 8191, both cut to whole numbers.
ScrollBarState VScrollState(const TGraphInfo& gi) {
    const double r = gi.MaxValue() - gi.MinValue();
    return {static_cast<uint32_t>(BarShare(gi.dYTop - gi.dYBot, r)),
            static_cast<int32_t>(BarShare(gi.MaxValue() - gi.dYTop, r))};
}

bool HScroll(TGraphInfo& gi, int32_t memory, int code, int32_t position) {
    if (memory < 0) return false;
    const int64_t e = gi.ElementSize();
    const int64_t start = gi.lStAddr;
    const int64_t span = int64_t{gi.lFnAddr} - start;
    const int64_t last = memory - span;
    // A tenth of the window rounded up to whole elements, and at least one element, so that
    // the smallest windows scroll too.
    const int64_t step = std::max(e, (span / 10 + e - 1) / e * e);
    int64_t next = start;
    switch (code) {
    case SB_LINELEFT: next = start - step; break;
    case SB_LINERIGHT: next = start + step; break;
    case SB_PAGELEFT: next = start - 5 * step; break;
    case SB_PAGERIGHT: next = start + 5 * step; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        next = std::llround(static_cast<double>(last) * position /
                            static_cast<double>(ThumbTravel(HScrollState(gi).page)));
        // The start keeps its offset within an element.
        if (e > 1 && next != start) next -= (next - start) % e;
        break;
    case SB_LEFT: next = 0; break;
    case SB_RIGHT: next = last; break;
    default: break;
    }
    // The mask keeps the start's offset within an element and needs a power of two as element
    // size: from 6, a 12-byte step left with 4-byte elements ends at 2.
    if (next < 0) next = start & (e - 1);
    // Applies to every code, so even one that asks for no move pulls back a window lying past the
    // end of memory.
    if (next > last) next = last;
    if (next == start) return false;
    gi.lStAddr = static_cast<int32_t>(next);
    gi.lFnAddr = static_cast<int32_t>(next + span);
    gi.ClampRange(true);
    return true;
}

bool VScroll(TGraphInfo& gi, int code, int32_t position) {
    if (code > SB_BOTTOM) return false;
    const double max = gi.MaxValue();
    const double min = gi.MinValue();
    const double top = gi.dYTop;
    const double span = gi.dYTop - gi.dYBot;
    double d = 0;
    switch (code) {
    case SB_LINEUP: d = span / 10; break;
    case SB_LINEDOWN: d = -span / 10; break;
    case SB_PAGEUP: d = span / 2; break;
    case SB_PAGEDOWN: d = -span / 2; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: d = (max - (max - min) * position / kScrollRange) - top; break;
    case SB_TOP: d = max - top; break;
    case SB_BOTTOM: d = (span + min) - top; break;
    default: break;
    }
    // The span is kept and the move cut short at the limits: with values 0 to 100 and 90 to 40
    // shown, a page up asks for 25 but moves 10.
    if (d != 0) {
        if (top + d > max)
            d = max - top;
        else if (top + d - span < min)
            d = span + min - top;
    }
    if (d == 0) return false;
    gi.dYTop = top + d;
    gi.dYBot = top - span + d;
    return true;
}

int32_t XToAddr(const TGraphInfo& gi, const ui::Rect& trace, int32_t x) {
    // The inner max keeps the bounds in order, which std::clamp requires, even for an inverted
    // trace.
    x = std::clamp(x, trace.left, std::max(trace.left, trace.right));
    const int32_t width = trace.right - trace.left;
    const double share = width > 0 ? static_cast<double>(x - trace.left) / width : 0.0;
    // Rounds to the nearest element boundary: 100 two-byte elements from 1000 over 400 pixels give
    // 1026 at offset 50, and the right edge gives the address after the last element.
    return gi.lStAddr + gi.ElementSize() * static_cast<int32_t>(gi.ElementCount() * share + 0.5);
}

double YToValue(const TGraphInfo& gi, const ui::Rect& trace, int32_t y) {
    y = std::clamp(y, trace.top, std::max(trace.top, trace.bottom));
    const int32_t h = trace.bottom - trace.top;
    const double v = gi.dYTop - (y - trace.top) * (gi.dYTop - gi.dYBot) / (h != 0 ? h : 1);
    return std::round(v);
}

ui::Rect SpannedRect(const ui::Point& a, const ui::Point& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

bool IsSelValid(const ui::Rect& sel) { return sel.Width() >= 8 && sel.Height() >= 8; }

std::optional<TGraphInfo> RubberBandZoom(const TGraphInfo& gi, const ui::Rect& trace, const ui::Rect& sel) {
    if (!IsSelValid(sel)) return std::nullopt;
    TGraphInfo zoomed = gi;
    zoomed.lStAddr = XToAddr(gi, trace, sel.left);
    zoomed.lFnAddr = XToAddr(gi, trace, sel.right);
    zoomed.dYTop = YToValue(gi, trace, sel.top);
    zoomed.dYBot = YToValue(gi, trace, sel.bottom);
    // Rounding can bring both edges of a band to the same value or element, however many pixels it
    // covers; the difference is taken in 64 bits so that it cannot overflow.
    if (int64_t{zoomed.lFnAddr} - zoomed.lStAddr <= gi.ElementSize() || !(zoomed.dYTop > zoomed.dYBot))
        return std::nullopt;
    return zoomed;
}

ui::Rect ChangedArea(const GraphLayout& layout, const ui::Rect& client, bool bYOnly, bool bFull) {
    ui::Rect area = layout.rTrace;
    // bFull wins over bYOnly; with neither set, the area is the trace and the X axis row below it.
    if (bFull || bYOnly) area.left = client.left;
    if (bFull || !bYOnly) area.bottom = layout.rHScrl.top;
    return area;
}

// Leaves one character at each side, one line above and four below: 800 by 600 with 8 by 16 text
// gives 8, 16, 791, 535.
ui::Rect PrintArea(int32_t horzRes, int32_t vertRes, int32_t charWidth, int32_t lineHeight) {
    return {charWidth, lineHeight, horzRes - charWidth - 1, vertRes - 4 * lineHeight - 1};
}
