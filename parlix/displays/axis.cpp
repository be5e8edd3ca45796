#include "parlix/displays/axis.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t kMaxDecimals = 15;
// A label is at most 30 characters: sign, digits and point leave room for 28 digits.
constexpr int kMaxLabelDigits = 28;
constexpr std::size_t kMaxLabelLength = 30;
constexpr int kMaxMinorCount = 25;
constexpr double kMaxLogStep = 25;  // label decades per step
const char kErrLabel[] = "**ERR**";

// Double to integer, truncating toward zero; out-of-range values stick at the limits and
// NaN gives 0, since the plain conversion is undefined for both.
template <class T>
T Saturate(long double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<long double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v >= static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// a - b without the int64 overflow of extreme pixel values.
double PixelDistance(int64_t a, int64_t b) {
    return static_cast<double>(static_cast<long double>(a) - static_cast<long double>(b));
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

void TrimTrailing(std::string& text, char c) {
    while (!text.empty() && text.back() == c) text.pop_back();
}

// Decimals needed to show v: its 14 significant digits without trailing zeros, less the
// position of the decimal point.
int32_t SignificantDecimals(double v) {
    if (v == 0 || !std::isfinite(v)) return 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.13e", std::fabs(v));  // d.ddddddddddddde±x
    std::string digits(1, buf[0]);
    digits.append(buf + 2, 13);
    const int point = std::atoi(std::strchr(buf, 'e') + 1) + 1;
    if (point >= 30) return 0;
    TrimTrailing(digits, '0');
    return std::clamp(static_cast<int32_t>(digits.size()) - point, -kMaxDecimals, kMaxDecimals);
}

// Fixed-point label of v with d decimals; false when it needs more than 30 characters.
bool FixedLabel(double v, int d, std::string& text) {
    // Every decimal down to the d-th counts as a digit, so more than 28 can never fit.
    if (d > kMaxLabelDigits) return false;
    char buf[400];  // the largest double with 28 decimals
    std::snprintf(buf, sizeof buf, "%.*f", d, std::fabs(v));
    std::string all(buf);
    const std::size_t dot = all.find('.');
    const int intLength = static_cast<int>(dot == std::string::npos ? all.size() : dot);
    if (dot != std::string::npos) all.erase(dot, 1);
    // Leading zeros go: a value that rounds to zero has no digits and its point at -d.
    const std::size_t lead = std::min(all.find_first_not_of('0'), all.size());
    const std::string digits = all.substr(lead);
    const int point = intLength - static_cast<int>(lead);
    const int n = static_cast<int>(digits.size());
    if (n > kMaxLabelDigits) return false;

    text = std::signbit(v) && n > 0 ? "-" : "";
    // The digits run down to the d-th decimal, so the point never lies beyond them.
    if (point <= 0) {
        if (d < 4) text += '0';  // from 4 decimals up 0.0001 reads .0001
        text += '.';
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else if (point < n) {
        text +=
            digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else {
        text += digits;
    }
    return true;
}

// Logarithmic labels without exponent form: 3 to 6 significant digits, exponents without
// leading zeros (1e+005 and 1e+05 both read 1e+5).
std::string GeneralLabel(double v) {
    int precision = 3;
    if (v >= 1) {
        const double c = std::ceil(std::log10(v));
        if (c >= 3 && c <= 5) precision = static_cast<int>(c) + 1;
    }
    std::string text = Format("%.*g", precision, v);
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    TrimTrailing(text, ' ');
    const std::size_t e = text.find_first_of("eE");
    if (e != std::string::npos) {
        std::size_t digits = e + 1;
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
        const std::size_t zeros = text.find_first_not_of('0', digits);
        text.erase(digits, (zeros == std::string::npos ? text.size() : zeros) - digits);
        if (digits == text.size()) text += '0';
    }
    return text;
}

// The base of base^exponent labels: whole when 10^B is within 0.01 of a whole number.
std::string BaseText(double logBase) {
    const double base = std::pow(10.0, logBase);
    const double whole = std::floor(base + 0.5);
    if (std::fabs(base - whole) <= 0.01) return Format("%.0f", whole);
    std::string text = Format("%.3f", base);
    TrimTrailing(text, '0');
    TrimTrailing(text, '.');
    return text;
}

// Clock label of v seconds with d decimals.
std::string TimeLabel(double v, int d, bool alwaysHours) {
    d = std::min(d, kMaxDecimals);  // a double holds no digits beyond these
    const bool negative = v < 0;
    v = std::fabs(v);
    double whole = std::floor(v);
    const double scale = std::pow(10.0, d);
    double fraction = d > 0 ? std::floor(scale * (v - whole) + 0.5) / scale : 0;
    // A fraction that rounds up carries into the seconds: 59.96 s reads 1:00, not 0:59.
    if (fraction >= 1) {
        whole += 1;
        fraction = 0;
    }
    const int64_t s = Saturate<int64_t>(whole);
    const long long days = s / 86400;
    const long long hours = s / 3600 - 24 * days;
    const long long minutes = s / 60 - 60 * (s / 3600);
    const long long seconds = s % 60;
    std::string text;
    if (days != 0)
        text = Format("%lld:%02lld:%02lld:%02lld", days, hours, minutes, seconds);
    else if (hours != 0 || alwaysHours)
        text = Format("%lld:%02lld:%02lld", hours, minutes, seconds);
    else
        text = Format("%2lld:%02lld", minutes, seconds);
    if (fraction > 0) {
        // Fixed decimals: %g would turn 0.00001 into 1e-05 and drop digits beyond six.
        std::string decimals = Format("%.*f", d, fraction);
        TrimTrailing(decimals, '0');
        text += decimals.substr(1);
    }
    // The sign goes in front of the magnitude, in the blank of " 1:05" when there is one.
    if (negative) {
        if (text.front() == ' ')
            text.front() = '-';
        else
            text.insert(0, 1, '-');
    }
    return text;
}

// Whole up to the rounding of the step, which was made as a multiple of the base.
bool IsWhole(double r) { return std::fabs(r - std::nearbyint(r)) < 1e-9; }

}  // namespace

CAxis::CAxis() { Setup(0, 100, 4, 0.0, 1.0); }

int CAxis::Setup(int64_t pixStart, int64_t pixEnd, int64_t tickHint, double start, double end) {
    m_dStart = start;
    m_dEnd = end;
    m_nPixStart = pixStart;
    m_nPixEnd = pixEnd;
    m_nTickHint = tickHint;
    m_nKind = AXIS_NUMBER;
    m_nScale = SCALE_LINEAR;
    m_bExpLabels = 0;
    m_bSIAllowed = 0;
    m_bSIShown = 0;
    m_dFirstTick = 0;
    m_dStep = 0;
    m_dPixPerStep = 0;
    m_nTickCount = 0;
    m_nFirstTickPix = 0;
    m_nDecimals = 0;
    m_nMinorCount = 0;
    m_nFixedMinor = -1;
    m_nMinorSpacing = 3;
    m_dOrigin = 0.0;
    m_dLogBase = 1.0;
    m_nSIExponent = 0;
    return Recalc(AXIS_CALC_ALL);
}

int CAxis::Recalc(uint16_t bits) {
    const bool log = m_nScale == SCALE_LOG;
    const double a = m_dStart - m_dOrigin;
    const double b = m_dEnd - m_dOrigin;
    if (bits & AXIS_CALC_STEP) {
        if (m_nKind == AXIS_HMS || m_nKind == AXIS_TOD) {
            m_dStep = TimeStep(a, b, m_nTickHint);
        } else {
            m_dStep = NumericStep(a, b, m_nTickHint, log);
            if (log) m_dStep *= m_dLogBase;
        }
    }
    if (bits & AXIS_CALC_SI_EXPONENT) m_nSIExponent = ChooseSIExponent();
    if (bits & AXIS_CALC_PIX_PER_STEP) {
        double pixels = PixelDistance(m_nPixEnd, m_nPixStart);
        if (pixels == 0) pixels = 1;
        double span = m_dEnd - m_dStart;
        if (span == 0) span = 1.0;
        m_dPixPerStep = pixels * m_dStep / span;
    }
    if ((bits & AXIS_CALC_DECIMALS) && !log) {
        const double shown = m_nScale == SCALE_SQUARE ? m_dStep * m_dStep : m_dStep;
        m_nDecimals = SignificantDecimals(std::fabs(SIFactor() * shown));
    }
    if (bits & AXIS_CALC_FIRST_TICK) m_dFirstTick = std::ceil(a / m_dStep) * m_dStep;
    if (bits & AXIS_CALC_FIRST_TICK_PIX)
        m_nFirstTickPix = Saturate<int32_t>((m_dFirstTick - a) * m_dPixPerStep / m_dStep);
    if (bits & AXIS_CALC_TICK_COUNT) m_nTickCount = Saturate<int64_t>(std::fabs((b - m_dFirstTick) / m_dStep) + 1);
    if (bits & AXIS_CALC_MINOR_COUNT) m_nMinorCount = MinorCountFor(Saturate<int16_t>(m_dPixPerStep));
    return 0;
}

// A round step for about `hint` ticks between a and b; negative when b < a.
double CAxis::NumericStep(double a, double b, int64_t hint, bool log) const {
    if (a == b) return 1.0;
    const double span = std::fabs(b - a);
    if (!std::isfinite(span)) return 1.0;  // no step fits; keeps the integer maths defined
    double step = 1.0;
    if (log) {
        if (m_dLogBase >= span)
            step = std::log10(2.0) / m_dLogBase;
        else
            step = std::clamp(std::floor(span / m_dLogBase / static_cast<double>(hint)), 1.0, kMaxLogStep);
    } else {
        // Ticks divide the span into hint - 1 steps, so a hint below 2 is taken as 2.
        const double h = static_cast<double>(std::max<int64_t>(hint, 2));
        const double ideal = span / (h - 1);
        const int m = static_cast<int>(std::ceil(std::log10(ideal)));
        const double decade = std::pow(10.0, m - 2);
        const double c = ideal / decade;
        double bestError = std::numeric_limits<double>::infinity();
        for (const double d : {10.0, 20.0, 25.0, 50.0, 100.0}) {
            // Whole powers of ten on each side keep 0.25 and 2500 exact.
            const double candidate =
                m - 2 > 0 ? d * std::floor(decade + 0.5) : d / std::floor(std::pow(10.0, 2 - m) + 0.5);
            const double error = std::fabs((span / (d * decade) + 1 - h) * (c - d));
            if (error < bestError && candidate <= span / 2) {
                bestError = error;
                step = candidate;
            }
        }
    }
    return b < a ? -step : step;
}

// Clock steps of 1, 2, 5, 10, 15, 30, 60 or 120 seconds, minutes or hours.
double CAxis::TimeStep(double a, double b, int64_t hint) const {
    if (a == b) return 1.0;
    const double span = std::fabs(b - a);
    if (!std::isfinite(span)) return 1.0;
    // A hint below 1 would make the fold below endless.
    double m = span / static_cast<double>(std::max<int64_t>(hint, 1));
    double unit = 1;
    while (m > 60) {
        m /= 60;
        unit *= 60;
    }
    static const double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120};
    // The nearest entry; on a tie the smaller one.
    double choice = kSteps[0];
    for (const double next : std::span(kSteps).subspan(1)) {
        if (!(std::fabs(next - m) < std::fabs(choice - m))) break;
        choice = next;
    }
    // About a second: decimal sub-second steps instead.
    if (choice == 1 && unit < 2) return NumericStep(a, b, hint, false);
    return a > b ? -choice * unit : choice * unit;
}

int32_t CAxis::ChooseSIExponent() const {
    if (m_nScale == SCALE_LOG || !m_bSIAllowed) return 0;
    double a = m_dStart;
    double b = m_dEnd;
    if (m_nScale == SCALE_SQUARE) {
        a *= a;
        b *= b;
    }
    const bool small = std::fabs(a - b) < 0.1 && std::fabs(a + b) < 0.2;
    if (!small && !(std::fabs(a - b) > 1000)) return 0;
    const double e = -std::floor(std::log10((std::fabs(a) + std::fabs(b)) / 2) / 3);
    // A range at 0 alone has no magnitude to scale.
    return std::isfinite(e) ? Saturate<int32_t>(e) : 0;
}

int16_t CAxis::MinorCountFor(int16_t pixPerStep) const {
    if (m_nFixedMinor >= 0) return m_nFixedMinor;
    if (m_nScale == SCALE_LOG) {
        const double r = m_dStep / m_dLogBase;
        double n = 0;
        if (r < 1.4 && m_dStep > 0)
            n = std::floor(std::pow(10.0, m_dStep) + 0.5) - 1;
        else if (r > -1.4 && m_dStep < 0)
            n = std::floor(std::pow(10.0, -m_dStep) + 0.5) - 1;
        return n > kMaxMinorCount ? 9 : static_cast<int16_t>(n);
    }
    for (const int n : {10, 5, 4, 2})
        if (pixPerStep / n >= m_nMinorSpacing) return static_cast<int16_t>(n);
    return 0;
}

double CAxis::SIFactor() const { return m_nKind == AXIS_MS ? 1000.0 : std::pow(1000.0, m_nSIExponent); }

void CAxis::SetRange(double start, double end, bool convert) {
    m_dStart = convert ? ToScale(start) : start;
    m_dEnd = convert ? ToScale(end) : end;
    Recalc(AXIS_CALC_ALL);
}

void CAxis::SetPixels(int64_t pixStart, int64_t pixEnd, bool keepStep) {
    m_nPixStart = pixStart;
    m_nPixEnd = pixEnd;
    Recalc(keepStep ? AXIS_CALC_PIX_PER_STEP | AXIS_CALC_FIRST_TICK_PIX : AXIS_CALC_ALL);
}

void CAxis::SetPixelEnd(int64_t pixEnd) {
    m_nPixEnd = pixEnd;
    Recalc(AXIS_CALC_ALL);
}

void CAxis::SetTickHint(int64_t hint) {
    m_nTickHint = hint;
    Recalc(AXIS_CALC_ALL);
}

void CAxis::SetStep(double step) {
    m_dStep = step;
    Recalc(AXIS_CALC_ALL & ~AXIS_CALC_STEP);
}

int CAxis::SetFixedMinorCount(int16_t n) {
    if (n < -1 || n > kMaxMinorCount) return AXIS_ERR_MINOR_COUNT;
    m_nFixedMinor = n;
    Recalc(AXIS_CALC_MINOR_COUNT);
    return 0;
}

int32_t CAxis::GetSIExponent() const { return m_nKind == AXIS_MS ? 1 : m_nSIExponent; }

bool CAxis::GetSIShown() const { return m_nKind == AXIS_MS || m_bSIShown; }

int CAxis::GetTick(int64_t index, int64_t* pixel, std::wstring* label) const {
    if (index < 1 || index > m_nTickCount) return AXIS_ERR_TICK_INDEX;
    const double x = static_cast<double>(index - 1) * m_dStep + m_dFirstTick;
    const double value = m_nScale == SCALE_LOG ? std::pow(10.0, x) : m_nScale == SCALE_SQUARE ? x * x : x;
    if (pixel) *pixel = ValueToPixel(value + m_dOrigin);
    return label ? FormatLabel(*label, value) : 0;
}

int CAxis::GetMinorTicksBelow(int64_t index, std::span<int64_t, AXIS_MINOR_SLOTS> pixels, int16_t& count) const {
    return MinorTicks(index, false, pixels, count);
}

int CAxis::GetMinorTicksAbove(int64_t index, std::span<int64_t, AXIS_MINOR_SLOTS> pixels, int16_t& count) const {
    return MinorTicks(index, true, pixels, count);
}

int CAxis::MinorTicks(int64_t index, bool above, std::span<int64_t, AXIS_MINOR_SLOTS> pixels, int16_t& count) const {
    count = 0;
    if (index < 1 || index > m_nTickCount) return AXIS_ERR_TICK_INDEX;
    const int64_t low = std::min(m_nPixStart, m_nPixEnd);
    const int64_t high = std::max(m_nPixStart, m_nPixEnd);
    // Kept pixels fill the slots from the first, whatever falls outside the axis.
    auto keep = [&](double value) {
        const int64_t pixel = ValueToPixel(value);
        if (pixel >= low && pixel <= high && static_cast<std::size_t>(count) < pixels.size())
            pixels[static_cast<std::size_t>(count++)] = pixel;
    };

    const double x = static_cast<double>(index - 1) * m_dStep + m_dFirstTick + m_dOrigin;
    double base = x;
    double span = m_dStep;
    if (m_nScale == SCALE_LOG) {
        const double v = std::pow(10.0, x);
        const double decades = m_dStep / m_dLogBase;
        if (IsWhole(decades) && std::fabs(decades) > 1.5) {
            // A step of several label decades: the minor ticks are the decades between.
            const double factor = std::pow(10.0, above == (m_dStep > 0) ? m_dLogBase : -m_dLogBase);
            const int64_t n = std::llround(std::fabs(decades));
            double w = v;
            for (int64_t k = 1; k < n && k <= static_cast<int64_t>(AXIS_MINOR_SLOTS); ++k) {
                w *= factor;
                keep(w);
            }
            return 0;
        }
        base = v;
        span = above ? v * std::pow(10.0, m_dStep) - v : v - v * std::pow(10.0, -m_dStep);
    }
    const int m = m_nMinorCount;
    for (int j = 1; j < m; ++j) {
        double value = above ? base + j * span / m : base - j * span / m;
        if (m_nScale == SCALE_SQUARE) value *= value;
        keep(value);
    }
    return 0;
}

int CAxis::GetVisibleTicks(int64_t pixA, int64_t pixB, int64_t& first, int64_t& last) const {
    first = std::max<int64_t>(Saturate<int64_t>(PixelDistance(pixA, m_nPixStart) / m_dPixPerStep), 1);
    last = std::min(Saturate<int64_t>(PixelDistance(pixB, m_nPixStart) / m_dPixPerStep + 2), m_nTickCount);
    return 0;
}

int64_t CAxis::ValueToPixel(double value) const {
    const double offset = (ToScale(value) - m_dStart) * m_dPixPerStep / m_dStep + 0.5;
    if (std::isnan(offset)) return m_nPixStart;
    return Saturate<int64_t>(static_cast<long double>(m_nPixStart) + std::trunc(offset));
}

double CAxis::PixelToScaleValue(int64_t pixel) const {
    return PixelDistance(pixel, m_nPixStart) * m_dStep / m_dPixPerStep + m_dStart;
}

double CAxis::ToScale(double value) const {
    switch (m_nScale) {
    case SCALE_LOG: return value > 0 ? std::log10(value) : -32768.0;
    case SCALE_SQUARE: return std::sqrt(std::fabs(value));
    default: return value;
    }
}

double CAxis::FromScale(double x) const {
    switch (m_nScale) {
    case SCALE_LOG: return std::pow(10.0, x);
    case SCALE_SQUARE: return std::fabs(x) * x;
    default: return x;
    }
}

int CAxis::FormatLabel(std::wstring& label, double value) const {
    std::string text;
    const bool ok = LabelText(value, text);
    if (!ok) text = kErrLabel;
    label.assign(text.begin(), text.end());
    return ok ? 0 : AXIS_ERR_LABEL;
}

// The label of a plain value; false for "**ERR**": too long, or no finite number to show.
bool CAxis::LabelText(double value, std::string& text) const {
    int d = std::max(m_nDecimals, 0);
    if (!std::isfinite(value)) return false;
    if (m_nKind == AXIS_HMS || m_nKind == AXIS_TOD) {
        text = TimeLabel(value, d, m_nKind == AXIS_TOD);
        return true;
    }
    if (m_nScale == SCALE_LOG) {
        if (m_bExpLabels && std::fabs(m_dStep) <= 10) {
            const double e = std::floor(std::log10(value) / m_dLogBase + 0.5);
            if (!std::isfinite(e)) return false;
            text = BaseText(m_dLogBase) + Format("^%d", Saturate<int32_t>(e));
        } else {
            text = GeneralLabel(value);
        }
        return true;
    }
    value *= SIFactor();
    const bool squared = m_nScale == SCALE_SQUARE && m_bExpLabels;
    if (squared) {
        value = std::sqrt(value);
        d /= 2;
    }
    if (!std::isfinite(value) || !FixedLabel(value, d, text)) return false;
    if (text == "-0" || text == "0.") text = "0";
    if (squared) {
        if (text.size() + 3 > kMaxLabelLength) return false;
        text += "^2";
    }
    return true;
}
