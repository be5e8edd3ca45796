// The arithmetic of the axis windows, apart from any window: tick fitting against a text
// measurer, hit zones, unit texts, the text colour rule, scale-bar lengths and the ranges of
// pan and zoom drags.
#pragma once

#include "parlix/displays/axis.h"
#include "platform/ui/canvas.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Hit zones of an axis window.
constexpr int AXIS_ZONE_NONE = -1;
constexpr int AXIS_ZONE_TICKS = 0;   // the line and its ticks: pans
constexpr int AXIS_ZONE_LABELS = 1;  // the labels: zooms
constexpr int AXIS_ZONE_TITLE = 2;   // title and unit: the whole axis

// What the horizontal fit needs besides the scale and the measurer.
struct HorizontalFit {
    int16_t fixedMinor = -1;  // -1: chosen from the spacing
    bool fixedStep = false;
    double fixedStepValue = 1.0;
    bool scaleBar = false;
    int64_t labelSpan = 0;  // pixels whose labels are measured (scroll width or client width)
    int64_t leftPixel = 0;  // axis rectangle ends, at the scroll position
    int64_t rightPixel = 0;
};

struct VerticalFit {
    int16_t fixedMinor = -1;
    bool fixedStep = false;
    double fixedStepValue = 1.0;
    int32_t height = 0;  // of the area
};

// The common part of two rectangles; empty when they do not meet.
ui::Rect IntersectRects(const ui::Rect& a, const ui::Rect& b);

// Width of the widest of the first, middle and last label over pixels 0..span.
int WidestLabel(const CAxis& axis, ui::Canvas& canvas, int64_t span);
// Picks a tick hint whose labels stand at least one and a half widths apart.
void FitHorizontalTicks(CAxis& axis, ui::Canvas& canvas, const HorizontalFit& fit);
// Picks a tick hint that leaves three text heights per step.
void FitVerticalTicks(CAxis& axis, const ui::TextMetrics& metrics, const VerticalFit& fit);

// Zones: y is measured from the top of the window, the axis line lying there.
int HitTestHorizontal(const ui::Point& point, const ui::Rect& axisRect, int32_t labelTop, int32_t titleSize,
                      bool titleOrUnitShown);
// The line at the right edge of axisRect, or at its left edge with leftEdge.
int HitTestVertical(const ui::Point& point, const ui::Rect& axisRect, int32_t labelTop, int32_t titleSize,
                    bool titleShown, bool axisShown, bool leftEdge);

// The unit as drawn: the time kinds' names, the SI exponent as a prefix letter or a factor.
std::wstring AxisUnitText(const CAxis& axis, const std::wstring& unit);
// The label of a step length (the scale bar's).
std::wstring StepLabel(const CAxis& axis, double value);
// Text colour for a background; equal colours give white on dark, black on light.
ui::COLORREF ContrastingText(ui::COLORREF text, ui::COLORREF back);
// A label split at its first "^"; the exponent gets a blank before a leading digit.
std::pair<std::wstring, std::wstring> SplitExponent(const std::wstring& label);

// Steps covered by the horizontal scale bar, for the visible tick intervals.
int64_t ScaleBarSteps(int64_t intervals, bool timeKind);
// Steps covered by the vertical scale bar, for the tick count.
int64_t VerticalScaleBarSteps(int64_t tickCount);

// The range after a pan by `moved` pixels from the range at the press; none on a logarithmic
// scale whose ends would leave -35..35.
std::optional<std::pair<double, double>> PanRange(const CAxis& axis, double pressStart, double pressEnd, int64_t moved);
// The range that keeps anchorValue at anchorPixel and puts pressValue under the pointer;
// none when the scale cannot show it or, with keepDirection, when it would turn the axis round.
std::optional<std::pair<double, double>> ZoomRange(const CAxis& axis, double anchorValue, int64_t anchorPixel,
                                                   double pressValue, int64_t pointer, double pressStart,
                                                   double pressEnd, bool keepDirection);

// A zoom drag on a scrolling axis scales the scroll width instead of the range.
struct ScrollZoom {
    int64_t width = 0;  // the new scroll width
    int64_t pos = 0;    // the scroll position that keeps the anchor where it was in the window
    friend bool operator==(const ScrollZoom&, const ScrollZoom&) = default;
};
// The scroll width that puts the pixel pressed on (window x) under the pointer while the
// anchor (a scale pixel, at the scroll position of the press) stays where it was in the
// window: never below the axis width, the position within the scrollable part. None when the
// pointer has crossed the anchor (the axis would turn round) or lies on it.
std::optional<ScrollZoom> ZoomScrollWidth(int64_t pressWidth, int64_t pressPos, int64_t pixStart, int64_t anchorPixel,
                                          int64_t pressX, int64_t pointerX, int64_t axisWidth);
