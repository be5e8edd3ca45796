// Scale model of one graph axis: maps a value range onto a pixel range, picks a round tick
// step for a wanted number of ticks and writes the tick labels. Pure arithmetic: the axis
// windows each own one and ask it for tick pixels and label texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Label kinds (m_nKind).
constexpr int32_t AXIS_NUMBER = 0;
constexpr int32_t AXIS_HMS = 1;  // clock time, minutes and seconds under an hour
constexpr int32_t AXIS_TOD = 2;  // clock time, always with hours
constexpr int32_t AXIS_MS = 3;   // values in seconds, shown in milliseconds

// Scales (m_nScale).
constexpr int32_t SCALE_LINEAR = 0;
constexpr int32_t SCALE_LOG = 1;
constexpr int32_t SCALE_SQUARE = 2;

// Recalc bits, in the order Recalc handles them.
constexpr uint16_t AXIS_CALC_STEP = 0x01;
constexpr uint16_t AXIS_CALC_SI_EXPONENT = 0x80;
constexpr uint16_t AXIS_CALC_PIX_PER_STEP = 0x02;
constexpr uint16_t AXIS_CALC_DECIMALS = 0x04;
constexpr uint16_t AXIS_CALC_FIRST_TICK = 0x08;
constexpr uint16_t AXIS_CALC_FIRST_TICK_PIX = 0x10;
constexpr uint16_t AXIS_CALC_TICK_COUNT = 0x20;
constexpr uint16_t AXIS_CALC_MINOR_COUNT = 0x40;
constexpr uint16_t AXIS_CALC_ALL = 0xFFFF;

// Results other than 0.
constexpr int AXIS_ERR_LABEL = -2;        // the label became "**ERR**"
constexpr int AXIS_ERR_TICK_INDEX = -4;   // tick index outside 1..m_nTickCount
constexpr int AXIS_ERR_MINOR_COUNT = -6;  // fixed minor count outside -1..25

// Room the minor-tick queries need in the caller's array.
constexpr std::size_t AXIS_MINOR_SLOTS = 24;

class CAxis {
public:
    CAxis();
    virtual ~CAxis() = default;

    // Stores the five values, resets every other field to its default and recalculates.
    int Setup(int64_t pixStart, int64_t pixEnd, int64_t tickHint, double start, double end);
    // Recomputes the cached fields selected by the AXIS_CALC_* bits.
    int Recalc(uint16_t bits);

    // With convert the two values are plain values and are turned into scale units first.
    void SetRange(double start, double end, bool convert);
    double GetStart() const { return m_dStart; }
    double GetEnd() const { return m_dEnd; }
    // keepStep recomputes only the pixel scale, so the ticks stay where they are.
    void SetPixels(int64_t pixStart, int64_t pixEnd, bool keepStep);
    void SetPixelEnd(int64_t pixEnd);
    void SetTickHint(int64_t hint);
    void SetStep(double step);
    void ClearDecimals() { m_nDecimals = 0; }
    int SetFixedMinorCount(int16_t n);

    int32_t GetSIExponent() const;
    bool GetSIShown() const;

    // Major tick `index` (1-based); pixel and label may be null.
    int GetTick(int64_t index, int64_t* pixel, std::wstring* label) const;
    // Minor ticks between major tick `index` and its neighbour; the kept pixels fill the
    // first `count` slots.
    int GetMinorTicksBelow(int64_t index, std::span<int64_t, AXIS_MINOR_SLOTS> pixels, int16_t& count) const;
    int GetMinorTicksAbove(int64_t index, std::span<int64_t, AXIS_MINOR_SLOTS> pixels, int16_t& count) const;
    // Range of major tick indexes that can touch the pixels pixA..pixB.
    int GetVisibleTicks(int64_t pixA, int64_t pixB, int64_t& first, int64_t& last) const;

    // `value` is a plain value, not scale units.
    int64_t ValueToPixel(double value) const;
    double PixelToScaleValue(int64_t pixel) const;
    int FormatLabel(std::wstring& label, double value) const;

    // Between plain values and scale units of this axis's scale.
    double ToScale(double value) const;
    double FromScale(double x) const;

    int64_t GetPixStart() const { return m_nPixStart; }
    int64_t GetPixEnd() const { return m_nPixEnd; }
    int64_t GetTickHint() const { return m_nTickHint; }
    int32_t GetKind() const { return m_nKind; }
    int32_t GetScale() const { return m_nScale; }
    uint8_t GetExpLabels() const { return m_bExpLabels; }
    uint8_t GetSIAllowed() const { return m_bSIAllowed; }
    double GetFirstTick() const { return m_dFirstTick; }
    double GetStep() const { return m_dStep; }
    double GetPixPerStep() const { return m_dPixPerStep; }
    int64_t GetTickCount() const { return m_nTickCount; }
    int32_t GetFirstTickPix() const { return m_nFirstTickPix; }
    int32_t GetDecimals() const { return m_nDecimals; }
    int16_t GetMinorCount() const { return m_nMinorCount; }
    int16_t GetFixedMinor() const { return m_nFixedMinor; }
    int16_t GetMinorSpacing() const { return m_nMinorSpacing; }
    double GetOrigin() const { return m_dOrigin; }
    double GetLogBase() const { return m_dLogBase; }

    // Plain properties: an owner that sets one directly calls Recalc(AXIS_CALC_ALL) afterwards.
    double m_dStart;  // value at the start pixel, scale units
    double m_dEnd;    // value at the end pixel, scale units; below m_dStart when reversed
    int64_t m_nPixStart;
    int64_t m_nPixEnd;
    int64_t m_nTickHint;  // wanted number of major ticks
    int32_t m_nKind;
    int32_t m_nScale;
    uint8_t m_bExpLabels;  // base^exponent labels (log scale), squared labels (square-root)
    uint8_t m_bSIAllowed;  // Recalc may choose an SI exponent
    uint8_t m_bSIShown;    // the owner shows the exponent as a unit prefix
    double m_dFirstTick;   // first major tick relative to the origin, scale units
    double m_dStep;        // scale units; negative on a reversed axis
    double m_dPixPerStep;
    int64_t m_nTickCount;
    int32_t m_nFirstTickPix;  // offset of the first tick from m_nPixStart
    int32_t m_nDecimals;      // label decimals, -15..15
    int16_t m_nMinorCount;    // minor subdivisions of one step (0 or 1: none)
    int16_t m_nFixedMinor;    // -1: chosen from the pixel spacing
    int16_t m_nMinorSpacing;  // least pixel distance between minor ticks
    double m_dOrigin;         // subtracted before ticks are placed (time axes)
    double m_dLogBase;        // decimal logarithm of the label base of a log axis
    int32_t m_nSIExponent;    // labels are shown multiplied by 1000^e

private:
    double NumericStep(double a, double b, int64_t hint, bool log) const;
    double TimeStep(double a, double b, int64_t hint) const;
    int32_t ChooseSIExponent() const;
    int16_t MinorCountFor(int16_t pixPerStep) const;
    double SIFactor() const;
    int MinorTicks(int64_t index, bool above, std::span<int64_t, AXIS_MINOR_SLOTS> pixels, int16_t& count) const;
    bool LabelText(double value, std::string& text) const;
};
