/*
 * Computes how the display dialogs change their working copy of the settings, and the ranges their
 * edits may take. The graph and numeric classes answer each edit by storing the value, bringing
 * the window or value range back within bounds and narrowing the range of the partner edit. The
 * axis range classes instead check the entries together in OnOK and leave the copy unchanged when
 * they return a message. The results are left in the public m_gi for the caller to take.
 */
#include "parlix/displays/settings_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The scroll size the numeric view's rows must fit in, in pixels.
constexpr double kLargestScroll = 32767.0;

// An edit's whole number as an address; the edits' ranges keep it within 32 bits, and a value
// beyond is held there rather than converted undefined.
int32_t Address(double v) { return static_cast<int32_t>(std::clamp(v, double(INT32_MIN), double(INT32_MAX))); }

}  // namespace

// Surrounding spaces are accepted, so " 42 " gives 42, while an empty text or "12.5" gives 0 and
// cannot be told from an entered zero.
int64_t DecimalInteger(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : 0;
}

void PrepareWindow(TGraphInfo& gi) {
    // With 4-byte elements a size of 1023 becomes 1020. This comes before the clamp, so that the
    // window is held to a limit that ends on a whole element.
    gi.lMaxAddr -= gi.lMaxAddr % gi.ElementSize();
    gi.ClampRange(false);
}

// ---- Graphical display configuration --------------------------------------------------------

CGraphSettings::CGraphSettings(const TGraphInfo& gi) : m_gi(gi) {
    PrepareWindow(m_gi);
    const double e = m_gi.ElementSize();
    m_start = {0.0, m_gi.lFnAddr - e};
    m_end = {double(m_gi.lStAddr), double(m_gi.lMaxAddr)};
    m_yMax = {m_gi.MinValue(), m_gi.MaxValue()};
    m_yMin = m_yMax;
}

void CGraphSettings::FitValueRange() {
    // The values are held first, because the two edit ranges below are built from them: the bottom
    // may go up to the top, and the top down to the bottom.
    m_gi.dYTop = std::clamp(m_gi.dYTop, m_gi.MinValue(), m_gi.MaxValue());
    m_gi.dYBot = std::clamp(m_gi.dYBot, m_gi.MinValue(), m_gi.MaxValue());
    m_yMin = {m_gi.MinValue(), m_gi.dYTop};
    m_yMax = {m_gi.dYBot, m_gi.MaxValue()};
}

void CGraphSettings::OnSigned(bool bSigned) {
    m_gi.bSigned = bSigned ? 1 : 0;
    // Half the codes of the type: the signed codes' offset from the unsigned ones.
    const double half = TGraphInfo::MaxValueOf(m_gi.eDispType, true) + 1.0;
    // For bytes half is 128, so signed -100..100 becomes unsigned 28..228, and switching back
    // subtracts the same 128.
    const double shift = bSigned ? -half : half;
    m_gi.dYTop += shift;
    m_gi.dYBot += shift;
    FitValueRange();
}

void CGraphSettings::OnDataType(int32_t type) {
    // The factor must be taken before SetDataType, while MaxValue still answers for the old type.
    // From unsigned bytes to unsigned words it is 65535 / 255 = 257, so a top of 100 becomes
    // 25700.
    const double f = TGraphInfo::MaxValueOf(type, m_gi.bSigned != 0) / m_gi.MaxValue();
    // Rounds to the nearest whole number, since the edits hold no fractions.
    m_gi.dYTop = std::floor(f * m_gi.dYTop + 0.5);
    m_gi.dYBot = std::floor(f * m_gi.dYBot + 0.5);
    m_gi.SetDataType(type);
    FitValueRange();
}

void CGraphSettings::OnStartLeft(double start) {
    m_gi.lStAddr = Address(start);
    m_gi.ClampRange(true);
    // The end must stay two elements past the start as clamped: with 2-byte elements and a start
    // of 100, it may be 104 or more.
    m_end = {m_gi.lStAddr + 2.0 * m_gi.ElementSize(), double(m_gi.lMaxAddr)};
}

void CGraphSettings::OnEndLeft(double end) {
    m_gi.lFnAddr = Address(end);
    m_gi.ClampRange(true);
    m_start = {0.0, m_gi.lFnAddr - 2.0 * m_gi.ElementSize()};
}

void CGraphSettings::OnYMaxLeft(double top) {
    m_gi.dYTop = top;
    m_yMin = {m_gi.MinValue(), m_gi.dYTop};
}

void CGraphSettings::OnYMinLeft(double bottom) {
    m_gi.dYBot = bottom;
    m_yMax = {m_gi.dYBot, m_gi.MaxValue()};
}

// Takes the four values afresh, whatever the single-edit handlers stored before, and clamps the
// window once more.
void CGraphSettings::OnOK(double start, double end, double top, double bottom) {
    m_gi.lStAddr = Address(start);
    m_gi.lFnAddr = Address(end);
    m_gi.dYTop = top;
    m_gi.dYBot = bottom;
    m_gi.ClampRange(false);
}

// ---- Numeric display configuration ----------------------------------------------------------

CNumSettings::CNumSettings(const TGraphInfo& gi, int32_t lineHeight)
    : m_gi(gi), m_nLineHeight(std::max(lineHeight, 1)) {
    PrepareWindow(m_gi);
    // The start may go as far as one full row before the end of memory.
    m_start = {0.0, double(m_gi.lMaxAddr - RowBytes())};
    m_width = WidthRange();
}

int64_t CNumSettings::RowBytes() const { return m_gi.bDecDisp ? 8 * m_gi.ElementSize() : 16; }

EditRange CNumSettings::WidthRange() const {
    const double b = double(RowBytes());
    // The row limit is the scroll size over the line height, times the bytes in a row. At a line
    // height of 16 and 32 bytes a row, that is 2047.9375 * 32 = 65534 bytes. The constructor keeps
    // the line height at 1 or more, so the division holds.
    return {b, std::trunc(kLargestScroll / m_nLineHeight * b)};
}

void CNumSettings::OnSigned(bool bSigned) { m_gi.bSigned = bSigned ? 1 : 0; }

void CNumSettings::OnDataType(int32_t type) {
    // Counted with the old element size, so it must precede SetDataType. A window of 100 words at
    // 0..200 becomes 0..400 with 4-byte elements; if memory ends at 300, 75 elements remain.
    const int64_t count = (int64_t{m_gi.lFnAddr} - m_gi.lStAddr) / m_gi.ElementSize();
    m_gi.SetDataType(type);
    const int64_t e = m_gi.ElementSize();
    const int64_t width = e * std::min(count, (int64_t{m_gi.lMaxAddr} - m_gi.lStAddr) / e);
    m_gi.lFnAddr = static_cast<int32_t>(m_gi.lStAddr + width);
    m_width = WidthRange();
}

void CNumSettings::OnStartLeft(double start, double width) {
    m_gi.lStAddr = Address(start);
    // Moving the start carries the window along at the same width, cut at the end of memory: start
    // 900 and width 200 in 1000 bytes end at 1000.
    m_gi.lFnAddr = Address(std::min(m_gi.lStAddr + width, double(m_gi.lMaxAddr)));
    m_gi.ClampRange(true);
}

void CNumSettings::OnWidthLeft(double width) {
    m_gi.lFnAddr = Address(m_gi.lStAddr + width);
    m_gi.ClampRange(true);
    m_start = {0.0, double(m_gi.lFnAddr - RowBytes())};
}

void CNumSettings::OnOK(double start, double width, bool bDecimal) {
    OnStartLeft(start, width);
    m_gi.bDecDisp = bDecimal ? 1 : 0;
}

// ---- X axis range ----------------------------------------------------------------------------

CXAxisRange::CXAxisRange(const TGraphInfo& gi) : m_gi(gi) { PrepareWindow(m_gi); }

// The list is not freed of duplicates: a window starting at 0 offers 0 twice.
std::vector<int32_t> CXAxisRange::LeftChoices() const { return {0, m_gi.lStAddr, m_gi.lFnAddr - m_gi.ElementSize()}; }

std::vector<int32_t> CXAxisRange::RightChoices() const {
    return {m_gi.lStAddr + m_gi.ElementSize(), m_gi.lFnAddr, m_gi.lMaxAddr};
}

void CXAxisRange::ShowAll() {
    m_gi.lStAddr = 0;
    m_gi.lFnAddr = m_gi.lMaxAddr;
}

std::optional<QString> CXAxisRange::OnOK(int64_t left, int64_t rightOrWidth, bool bWidth) {
    const int64_t start = left;
    // Kept in 64 bits, so that a large start plus a large width is compared correctly before
    // anything is narrowed to an address.
    const int64_t end = bWidth ? start + rightOrWidth : rightOrWidth;
    const int64_t smallest = 2 * int64_t{m_gi.ElementSize()};
    if (start < 0 || end - start < smallest || end > m_gi.lMaxAddr) {
        // When both rules are broken the width message wins. With 4-byte elements 100 to 104 is
        // refused as narrower than 8, while -4 to 100 gets the range message.
        if (end - start < smallest) return QStringLiteral("Minimum display width is %1 ").arg(smallest);
        return QStringLiteral("Allowed range is %1 to %2").arg(0).arg(m_gi.lMaxAddr);
    }
    m_gi.lStAddr = Address(start);
    m_gi.lFnAddr = static_cast<int32_t>(end);
    m_gi.ClampRange(false);
    return std::nullopt;
}

// ---- Y axis range ----------------------------------------------------------------------------

namespace {

// Drops the fraction towards zero, so -2.7 gives -2. The limit lies inside the 64-bit range,
// because converting a larger double would be undefined.
int64_t Truncated(double v) {
    constexpr double kLimit = 9.0e18;
    return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

}  // namespace

int64_t CYAxisRange::Top() const { return Truncated(m_gi.dYTop); }
int64_t CYAxisRange::Bottom() const { return Truncated(m_gi.dYBot); }

void CYAxisRange::FullRange() {
    m_gi.dYTop = m_gi.MaxValue();
    m_gi.dYBot = m_gi.MinValue();
}

void CYAxisRange::Optimise(double smallest, double largest) {
    // Values 100..500 get a margin of 20 and show as 80..520; 40..60 get the minimum of 10 and
    // show as 30..70.
    const double margin = std::max(10.0, (largest - smallest) / 20.0);
    m_gi.dYBot = std::max(m_gi.MinValue(), smallest - margin);
    m_gi.dYTop = std::min(m_gi.MaxValue(), largest + margin);
}

std::optional<QString> CYAxisRange::OnOK(int64_t top, int64_t bottom) {
    // Equal values are refused too, so an accepted range has some height.
    if (top <= bottom) return QStringLiteral("Top should be grater than bottom");
    if (double(top) > m_gi.MaxValue() || double(bottom) < m_gi.MinValue()) {
        return QStringLiteral("Allowed range is %1 to %2")
            .arg(QString::number(m_gi.MinValue(), 'f', 6), QString::number(m_gi.MaxValue(), 'f', 6));
    }
    m_gi.dYTop = double(top);
    m_gi.dYBot = double(bottom);
    return std::nullopt;
}
