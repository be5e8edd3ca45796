// The graph view's arithmetic, apart from any window: where the trace, the two axes, the
// scroll bars and the expand buttons go, the scroll bars' page and position, what each scroll
// code does to the address window and the value range, and the zoom of a rubber band.
#pragma once

#include "parlix/displays/graphinfo.h"
#include "platform/ui/geometry.h"

#include <cstdint>
#include <optional>

// Scroll codes.
constexpr int SB_LINEUP = 0, SB_LINELEFT = 0;
constexpr int SB_LINEDOWN = 1, SB_LINERIGHT = 1;
constexpr int SB_PAGEUP = 2, SB_PAGELEFT = 2;
constexpr int SB_PAGEDOWN = 3, SB_PAGERIGHT = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6, SB_LEFT = 6;
constexpr int SB_BOTTOM = 7, SB_RIGHT = 7;
constexpr int SB_ENDSCROLL = 8;

// Both scroll bars run over 0..32767.
constexpr int kScrollRange = 32767;

struct GraphLayout {
    ui::Rect rTrace;
    ui::Rect rXAxis;
    ui::Rect rYAxis;
    ui::Rect rHScrl;
    ui::Rect rVScrl;
    ui::Rect rLSpace;  // the X axis row left of the axis
    ui::Rect rRSpace;  // the X axis row from the axis's left edge to the right edge
    ui::Rect rExpBut;
    ui::Rect rConBut;
    bool bDrawXAxis = false;
    bool bDrawYAxis = false;
};

// The text metrics and scroll bar sizes the layout is made of.
struct LayoutMetrics {
    int32_t charWidth = 0;
    int32_t lineHeight = 0;
    int32_t hScrollHeight = 0;  // of a horizontal scroll bar
    int32_t vScrollWidth = 0;   // of a vertical one
};

// The Y label width: 15, 9 or 7 characters for long, word and byte values; 0 without a Y axis.
int32_t YLabelWidth(const TGraphInfo& gi, int32_t charWidth);
GraphLayout ComputeLayout(const ui::Rect& r, const TGraphInfo& gi, const LayoutMetrics& m);

struct ScrollBarState {
    uint32_t page = 0;
    int32_t pos = 0;
    friend bool operator==(const ScrollBarState&, const ScrollBarState&) = default;
};
// The positions 0 up to the travel that the thumb of a bar with this page can take.
int64_t ThumbTravel(uint32_t page);
// The address window within the memory (a memory size below 1 counts as 1): the page its
// share of the memory, the position its start's share of the starts possible, over the
// thumb's travel, so that the last window puts the thumb at the bar's end.
ScrollBarState HScrollState(const TGraphInfo& gi);
// The value range within the type's values.
ScrollBarState VScrollState(const TGraphInfo& gi);

// The address window after a horizontal scroll code on memory of `memory` bytes; true when it
// moved (the window is then clamped, the memory size asked again). The line step is a tenth
// of the window, in whole elements, at least one; a thumb at the end of its travel shows the
// last window.
bool HScroll(TGraphInfo& gi, int32_t memory, int code, int32_t position);
// The value range after a vertical scroll code; true when it moved. Codes above SB_BOTTOM do
// nothing.
bool VScroll(TGraphInfo& gi, int code, int32_t position);

// The address under pixel column x of the trace, in whole elements from the window's start.
int32_t XToAddr(const TGraphInfo& gi, const ui::Rect& trace, int32_t x);
// The value under pixel row y of the trace, rounded half away from zero.
double YToValue(const TGraphInfo& gi, const ui::Rect& trace, int32_t y);

// The rectangle spanned by two points.
ui::Rect SpannedRect(const ui::Point& a, const ui::Point& b);
// A selection at least 8 pixels wide and 8 high.
bool IsSelValid(const ui::Rect& sel);
// The settings a valid rubber band selects: the addresses under its left and right edges and
// the values under its top and bottom; none when it is too small, spans one element or less,
// or has no height of value.
std::optional<TGraphInfo> RubberBandZoom(const TGraphInfo& gi, const ui::Rect& trace, const ui::Rect& sel);

// What to repaint after new settings: the trace and both axes (full), the trace and the Y
// axis (Y only) or the trace and the X axis.
ui::Rect ChangedArea(const GraphLayout& layout, const ui::Rect& client, bool bYOnly, bool bFull);

// The page area of a printout for a printable area of horzRes x vertRes pixels.
ui::Rect PrintArea(int32_t horzRes, int32_t vertRes, int32_t charWidth, int32_t lineHeight);
