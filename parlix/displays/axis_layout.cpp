/*
 * Turns the state of an axis and its window into layout and drag results, through free functions
 * that keep nothing between calls. The two fit functions alone change the CAxis they are given:
 * they set its minor count, then a step or tick hint, and read the resulting tick spacing back to
 * decide whether to try again. The pan and zoom functions leave their axis untouched and return a
 * proposed range or scroll width, or nullopt to refuse the move. They start from the values held
 * at the press, so repeated calls during one drag do not add up rounding errors.
 */
#include "parlix/displays/axis_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

constexpr double kLogLimit = 35;  // decades a logarithmic drag may reach either way
constexpr double kLeastZoomFactor = 1e-30;

// Guards divisors: a label width or tick count of 0 would otherwise divide by zero.
int64_t AtLeastOne(int64_t n) { return n < 1 ? 1 : n; }

bool WithinLogLimit(std::initializer_list<double> ends) {
    // Both comparisons are false for NaN, so a range that is not a number is refused as well.
    return std::all_of(ends.begin(), ends.end(), [](double v) { return v >= -kLogLimit && v <= kLogLimit; });
}

}  // namespace

ui::Rect IntersectRects(const ui::Rect& a, const ui::Rect& b) {
    const ui::Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                     std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet produce crossed edges; these are replaced by a default Rect so
    // that callers never see them.
    return r.IsEmpty() ? ui::Rect{} : r;
}

int WidestLabel(const CAxis& axis, ui::Canvas& canvas, int64_t span) {
    int64_t first = 0;
    int64_t last = 0;
    axis.GetVisibleTicks(0, span, first, last);
    int widest = 0;
    for (const int64_t i : {first, last, (first + last) / 2}) {
        std::wstring label;
        // Only a bad index is skipped. A label that became the error text is still measured, since
        // it has a width too. With no valid index the result stays 0.
        if (axis.GetTick(i, nullptr, &label) == AXIS_ERR_TICK_INDEX) continue;
        widest = std::max(widest, canvas.GetTextExtent(QString::fromStdWString(label)).cx);
    }
    return widest;
}

void FitHorizontalTicks(CAxis& axis, ui::Canvas& canvas, const HorizontalFit& fit) {
    axis.SetFixedMinorCount(fit.fixedMinor);
    const int64_t length = std::llabs(axis.GetPixEnd() - axis.GetPixStart());
    if (fit.fixedStep) {
        const double left = axis.PixelToScaleValue(fit.leftPixel);
        const double right = axis.PixelToScaleValue(fit.rightPixel);
        // The step takes the direction of the axis, so a reversed axis gets a negative step.
        axis.SetStep(right > left ? fit.fixedStepValue : -fit.fixedStepValue);
        const bool spanned = std::fabs(right - left) >= fit.fixedStepValue;
        if (fit.scaleBar && axis.GetScale() != SCALE_SQUARE) {
            // A scale bar needs no room for tick labels, so the fixed step stays as soon as the
            // range holds one whole step. If it does not, the automatic fit below takes over.
            if (spanned) return;
        } else {
            const int w = WidestLabel(axis, canvas, fit.labelSpan);
            if (length / AtLeastOne(axis.GetTickCount()) > w + 2 && spanned) return;
        }
    }
    axis.ClearDecimals();
    int w = WidestLabel(axis, canvas, fit.labelSpan);
    // The first guess comes from the labels as they stand: 600 pixels and a width of 40 give 600 /
    // 60 = 10 ticks.
    int64_t n = std::max<int64_t>(length / AtLeastOne(w + w / 2), 3);
    int64_t best = 0;
    do {
        axis.SetTickHint(n);
        // Measured again for each hint, because another step can bring longer labels.
        w = WidestLabel(axis, canvas, fit.labelSpan);
        const int64_t p = length / AtLeastOne(axis.GetTickCount());
        if (p >= w + w / 2) break;
        // best rises on every pass, even when the spacing did not improve, which tightens the
        // bound on the next hint.
        best = p > best ? p : best + 1;
        const int64_t d = n > 127 ? n / 128 : 1;
        // Falls by at least 1, so the loop ends. With length 600, n 10, spacing 75 and width 60,
        // 90 pixels are needed, and the hint jumps to min(9, 600 / 76) = 7. If nothing fits, the
        // last hint tried stays set.
        n = std::min(n - d, length / (best + 1));
    } while (n >= 3);
}

void FitVerticalTicks(CAxis& axis, const ui::TextMetrics& metrics, const VerticalFit& fit) {
    axis.SetFixedMinorCount(fit.fixedMinor);
    const int64_t height = std::abs(fit.height);
    const int64_t s = std::max(metrics.height - metrics.internalLeading, 1);
    int64_t n = height / (3 * s);
    if (fit.fixedStep) {
        axis.SetStep(axis.GetEnd() > axis.GetStart() ? fit.fixedStepValue : -fit.fixedStepValue);
        const double span = std::fabs(axis.GetEnd() - axis.GetStart());
        const int64_t rows = height / std::max(metrics.height - metrics.descent, 1);
        // The fixed step stays when the range holds at least one step and there is a text row for
        // each: 15 rows carry a range of 100 in steps of 10.
        if (span >= fit.fixedStepValue && static_cast<double>(rows) >= span / fit.fixedStepValue) return;
    }
    n = std::max<int64_t>(n, 3);
    do {
        axis.SetTickHint(n);
        // The magnitude is compared because the spacing may be negative.
        if (static_cast<double>(3 * s) <= std::fabs(axis.GetPixPerStep())) break;
        --n;
    } while (n >= 3);
}

int HitTestHorizontal(const ui::Point& point, const ui::Rect& axisRect, int32_t labelTop, int32_t titleSize,
                      bool titleOrUnitShown) {
    if (point.y < labelTop) return AXIS_ZONE_TICKS;
    if (point.y < axisRect.bottom - titleSize || !titleOrUnitShown) return AXIS_ZONE_LABELS;
    return AXIS_ZONE_TITLE;
}

int HitTestVertical(const ui::Point& point, const ui::Rect& axisRect, int32_t labelTop, int32_t titleSize,
                    bool titleShown, bool axisShown, bool leftEdge) {
    if (point.x < axisRect.left || point.x >= axisRect.right || point.y < axisRect.top || point.y >= axisRect.bottom)
        return AXIS_ZONE_NONE;
    if (titleShown && !axisShown) return AXIS_ZONE_TITLE;
    // Distance from the axis line inward. With right edge and width 60, labelTop 8 and titleSize
    // 15, x = 55 gives 5 (ticks), x = 30 gives 30 (labels) and x = 10 gives 50 (title).
    const int32_t d = leftEdge ? point.x : axisRect.right - point.x;
    if (d < labelTop) return AXIS_ZONE_TICKS;
    if (d < axisRect.Width() - titleSize) return AXIS_ZONE_LABELS;
    return AXIS_ZONE_TITLE;
}

std::wstring AxisUnitText(const CAxis& axis, const std::wstring& unit) {
    const bool log = axis.GetScale() == SCALE_LOG;
    if (!log) {
        switch (axis.GetKind()) {
        case AXIS_HMS: return L"hms";
        case AXIS_TOD: return L"tod";
        case AXIS_MS: return L"ms";
        default: break;
        }
    }
    const int32_t e = axis.GetSIExponent();
    if (e == 0 || log) return unit;
    if (axis.GetSIShown() && !unit.empty()) {
        static constexpr std::wstring_view kPrefixes = L"YZEPTGMk m\u03BCnpfazy";
        // Index of the blank, meaning no prefix. Each place to the left is a factor of 1000 more.
        constexpr std::size_t kNone = 8;
        const wchar_t first = unit.front();
        // Both other spellings of micro are mapped to the Greek letter's place in the table.
        std::size_t index = first == L'u' || first == L'\u00B5' ? 10 : kPrefixes.find(first);
        std::wstring rest = unit;
        if (index == std::wstring_view::npos)
            index = kNone;
        else
            rest.erase(0, 1);
        // Labels are multiplied by 1000^e, so the unit must move the opposite way: "V" with e = -1
        // goes from 8 to 7 and becomes "kV".
        const int64_t shifted = static_cast<int64_t>(index) + e;
        if (shifted >= 0 && shifted < static_cast<int64_t>(kPrefixes.size()))
            return kPrefixes[static_cast<std::size_t>(shifted)] + rest;
    }
    // Reached when prefixes are off, the unit is empty or the table runs out; e = -1 appends
    // "x10^3".
    return unit + L"x10^" + std::to_wstring(-3 * static_cast<int64_t>(e));
}

std::wstring StepLabel(const CAxis& axis, double value) {
    std::wstring label;
    if (axis.GetScale() == SCALE_LOG) {
        // A step on a log axis is a difference of exponents, hence a factor between plain values:
        // 1 stands for times 10.
        axis.FormatLabel(label, std::pow(10.0, value));
        if (label.size() < 30) label.insert(0, L"x");
        return label;
    }
    axis.FormatLabel(label, value);
    return label;
}

ui::COLORREF ContrastingText(ui::COLORREF text, ui::COLORREF back) {
    if (text != back) return text;
    const unsigned red = back & 0xFF;
    const unsigned green = (back >> 8) & 0xFF;
    const unsigned blue = (back >> 16) & 0xFF;
    // The weights add up to 15, so grey stays within 0..255. Pure green gives 136 and black text,
    // pure red 68 and white text.
    const unsigned grey = (4 * red + 8 * green + 3 * blue) / 15;
    return grey <= 128 ? ui::RGB(255, 255, 255) : ui::RGB(0, 0, 0);
}

std::pair<std::wstring, std::wstring> SplitExponent(const std::wstring& label) {
    const std::size_t caret = label.find(L'^');
    if (caret == std::wstring::npos) return {label, L""};
    std::wstring exponent = label.substr(caret + 1);
    // "10^3" gives "10" and " 3", while "10^-3" gives "10" and "-3".
    if (!exponent.empty() && exponent.front() >= L'0' && exponent.front() <= L'9') exponent.insert(0, L" ");
    return {label.substr(0, caret), exponent};
}

int64_t ScaleBarSteps(int64_t intervals, bool timeKind) {
    static constexpr int64_t kNumber[] = {200, 100, 50, 25, 20, 10, 5, 2, 1};
    static constexpr int64_t kTime[] = {240, 120, 60, 30, 15, 10, 5, 2, 1};
    for (const int64_t c : timeKind ? std::span<const int64_t>(kTime) : std::span<const int64_t>(kNumber))
        if (intervals / c >= 2) return c;
    return 1;
}

int64_t VerticalScaleBarSteps(int64_t tickCount) {
    if (tickCount < 1 || tickCount > 5) return 4;
    return tickCount >= 4 ? 2 : 1;
}

std::optional<std::pair<double, double>> PanRange(const CAxis& axis, double pressStart, double pressEnd,
                                                  int64_t moved) {
    // Counted in pixels, ends included, so the range moves exactly with the pointer.
    const int64_t pixels = std::llabs(axis.GetPixEnd() - axis.GetPixStart()) + 1;
    // Both ends on one pixel would make the divisor below zero.
    if (pixels < 2) return std::nullopt;
    // Values move against the pointer: 0..100 over 200 pixels, moved by 20, becomes -10..90.
    const double shift = (pressStart - pressEnd) / static_cast<double>(pixels - 1) * static_cast<double>(moved);
    const double start = pressStart + shift;
    const double end = pressEnd + shift;
    if (axis.GetScale() == SCALE_LOG && !WithinLogLimit({pressStart, pressEnd, start, end})) return std::nullopt;
    return std::make_pair(start, end);
}

std::optional<std::pair<double, double>> ZoomRange(const CAxis& axis, double anchorValue, int64_t anchorPixel,
                                                   double pressValue, int64_t pointer, double pressStart,
                                                   double pressEnd, bool keepDirection) {
    if (pointer == anchorPixel) return std::nullopt;
    // Scale units per pixel. With 0 anchored at pixel 0 and the value 50 dragged to pixel 200, d
    // is 0.25, and pixels 0..200 then show 0..50.
    double d = (pressValue - anchorValue) / static_cast<double>(pointer - anchorPixel);
    if (!std::isfinite(d)) return std::nullopt;
    // Keeps the factor away from zero without changing its sign, which decides the direction of
    // the axis.
    if (std::fabs(d) < kLeastZoomFactor) d = std::copysign(kLeastZoomFactor, d);
    const double start = static_cast<double>(axis.GetPixStart() - anchorPixel) * d + anchorValue;
    const double end = static_cast<double>(axis.GetPixEnd() - anchorPixel) * d + anchorValue;
    if (keepDirection && (end > start) != (pressEnd > pressStart)) return std::nullopt;
    switch (axis.GetScale()) {
    case SCALE_LOG:
        if (!WithinLogLimit({pressStart, pressEnd, start, end})) return std::nullopt;
        break;
    case SCALE_SQUARE:
        if (start < 0 || end < 0) return std::nullopt;
        break;
    default: break;
    }
    return std::make_pair(start, end);
}

std::optional<ScrollZoom> ZoomScrollWidth(int64_t pressWidth, int64_t pressPos, int64_t pixStart, int64_t anchorPixel,
                                          int64_t pressX, int64_t pointerX, int64_t axisWidth) {
    const int64_t anchorX = anchorPixel - pressPos;  // the anchor's place in the window
    if (pressX == anchorX) return std::nullopt;
    const double ratio = static_cast<double>(pointerX - anchorX) / static_cast<double>(pressX - anchorX);
    if (!(ratio > 0)) return std::nullopt;
    ScrollZoom zoom;
    zoom.width = std::max<int64_t>(axisWidth, std::llround(static_cast<double>(pressWidth) * ratio));
    // Taken from the final width, not from ratio, because rounding and the lower limit may have
    // changed it.
    const double scaled = static_cast<double>(zoom.width) / static_cast<double>(pressWidth);
    const int64_t anchor = pixStart + std::llround(static_cast<double>(anchorPixel - pixStart) * scaled);
    // With pressWidth 1000, pressPos 200, pixStart 0, anchorPixel 300, pressX 200, pointerX 300
    // and axisWidth 500, the ratio is 2, the width 2000, the anchor moves to 600 and pos becomes
    // 500.
    zoom.pos = std::clamp<int64_t>(anchor - anchorX, 0, std::max<int64_t>(zoom.width - axisWidth, 0));
    return zoom;
}
