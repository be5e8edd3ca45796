// The horizontal axis window: the line along the top, ticks pointing down, labels below them,
// and the unit and title in a row at the bottom.
#pragma once

#include "parlix/displays/axis_window.h"

class CXAxis : public CAxisWindow {
public:
    explicit CXAxis(QWidget* parent = nullptr) : CAxisWindow(parent) {}

    bool SetAxisRect(const ui::Rect* rect) override;
    // With fix the ends are plain values (a logarithmic range starts above 0), else scale units.
    void SetRange(double start, double end, bool fix) override;
    void Draw(ui::Canvas& canvas, const ui::Rect& update) override;
    void FitTicks(ui::Canvas& canvas) override;
    // a is taken off the right, b off the left; the scale runs from offset across the rest.
    void SetMargins(int32_t a, int32_t b, int32_t offset) override;
    void SetPartialSpan(int32_t offset, double fraction) override;
    int HitTest(const ui::Point& point) const override;
    void SetZoneCursor(uint32_t flags, int32_t zone) override;
    void TrackDrag(uint32_t flags, int32_t x, int32_t y, bool end) override;

    int32_t GetLabelHeight() const { return m_nLabelHeight; }

protected:
    void OnCreate(const ui::Rect& rect) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A zoom drag with a scroll width: the width scaled, the scroll position moved with it.
    void ApplyScrollZoom(uint32_t flags, bool end, const ScrollZoom& zoom);
    // The x at which the centred label of the tick at x lies whole inside the area.
    static int LabelCentreInside(ui::Canvas& canvas, const std::wstring& label, int x, const ui::Rect& area);
    void DrawScaleBar(ui::Canvas& canvas, const ui::Rect& area, const ui::Rect& axis, const ui::Rect& clip, int labelY,
                      int majorLength);

    int32_t m_nLabelHeight = 0;
};
