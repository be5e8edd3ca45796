// What the display dialogs do to their working copy of a view's settings, without a window: the
// graph and numeric settings (the value range moved with the sign, rescaled with the element
// type, the element count kept, the edits' ranges narrowed as the window changes) and the
// checks of the X and Y axis range dialogs. The dialogs put the copy back on OK.
#pragma once

#include "parlix/displays/graphinfo.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The range a numeric edit accepts.
struct EditRange {
    double min = 0.0;
    double max = 0.0;
    friend bool operator==(const EditRange&, const EditRange&) = default;
};

// A dialog's decimal text as a whole number; text that is not one gives 0. 64 bits, so that
// unsigned long values and oversized entries reach the range checks intact.
int64_t DecimalInteger(const QString& text);

// The memory size rounded down to whole elements, then the window clamped without asking the
// device: how every display dialog starts.
void PrepareWindow(TGraphInfo& gi);

// Graphical display configuration. The edits hold whole numbers.
class CGraphSettings {
public:
    explicit CGraphSettings(const TGraphInfo& gi);

    // The value range keeps its place among the element's codes: signed words -1000..1000 are
    // unsigned 31768..33768.
    void OnSigned(bool bSigned);
    // The value range is scaled by the new type's largest value over the old one's.
    void OnDataType(int32_t type);
    void OnStartLeft(double start);
    void OnEndLeft(double end);
    void OnYMaxLeft(double top);
    void OnYMinLeft(double bottom);
    void OnOK(double start, double end, double top, double bottom);

    TGraphInfo m_gi;
    EditRange m_start;
    EditRange m_end;
    EditRange m_yMax;
    EditRange m_yMin;

private:
    // The value range held to the type's values and the two value edits' ranges to each other.
    void FitValueRange();
};

// Numeric display configuration. A row holds 8 elements in decimal and 16 bytes in
// hexadecimal, as the stored choice says until OK; the width is held so that the rows fit a
// scroll size of 32767 pixels at the given line height.
class CNumSettings {
public:
    CNumSettings(const TGraphInfo& gi, int32_t lineHeight);

    int64_t RowBytes() const;
    double Width() const { return double(m_gi.lFnAddr) - m_gi.lStAddr; }

    void OnSigned(bool bSigned);
    // Keeps the element count, as far as the memory reaches.
    void OnDataType(int32_t type);
    void OnStartLeft(double start, double width);
    void OnWidthLeft(double width);
    void OnOK(double start, double width, bool bDecimal);

    TGraphInfo m_gi;
    int32_t m_nLineHeight;
    EditRange m_start;
    EditRange m_width;

private:
    EditRange WidthRange() const;
};

// X axis range: from a left address to a right one, or over a width.
class CXAxisRange {
public:
    explicit CXAxisRange(const TGraphInfo& gi);

    // The choices the two lists offer and the width shown.
    std::vector<int32_t> LeftChoices() const;
    std::vector<int32_t> RightChoices() const;
    int32_t Width() const { return m_gi.lFnAddr - m_gi.lStAddr; }

    void ShowAll();
    // Takes the window, or gives the message that refuses it.
    std::optional<QString> OnOK(int64_t left, int64_t rightOrWidth, bool bWidth);

    TGraphInfo m_gi;
};

// Y axis range: top and bottom values.
class CYAxisRange {
public:
    explicit CYAxisRange(const TGraphInfo& gi) : m_gi(gi) {}

    // As whole numbers, the fraction dropped.
    int64_t Top() const;
    int64_t Bottom() const;

    void FullRange();
    // The smallest and largest value found in the window, with a margin of a twentieth of
    // their distance (at least 10), held to the type's values.
    void Optimise(double smallest, double largest);
    std::optional<QString> OnOK(int64_t top, int64_t bottom);

    TGraphInfo m_gi;
};
