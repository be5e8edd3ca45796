// The vertical axis window: the line along the right edge (or the left), ticks pointing away
// from the graph, labels beside them, and the title and unit written upwards on the outer side.
// An axis too short for its labels shows a scale bar instead.
#pragma once

#include "parlix/displays/axis_window.h"

// Where a horizontally drawn title goes along the axis.
constexpr int32_t AXIS_TITLE_CENTRE = 0;
constexpr int32_t AXIS_TITLE_START = 1;
constexpr int32_t AXIS_TITLE_END = 2;

class CYAxis : public CAxisWindow {
public:
    explicit CYAxis(QWidget* parent = nullptr) : CAxisWindow(parent) {}

    bool SetAxisRect(const ui::Rect* rect) override;
    // With fix the ends are plain values, repaired for a logarithmic or square-root scale.
    void SetRange(double start, double end, bool fix) override;
    void Draw(ui::Canvas& canvas, const ui::Rect& update) override;
    void FitTicks(ui::Canvas& canvas) override;
    // a is taken off the top, b off the bottom; the scale runs from offset down the rest.
    void SetMargins(int32_t a, int32_t b, int32_t offset) override;
    void SetPartialSpan(int32_t offset, double fraction) override;
    int HitTest(const ui::Point& point) const override;
    void SetZoneCursor(uint32_t flags, int32_t zone) override;
    void TrackDrag(uint32_t flags, int32_t x, int32_t y, bool end) override;

    // Whether the last drawing showed labelled ticks rather than the scale bar.
    bool LabelsFitted() const { return m_bLabelsFitted; }

    uint8_t m_bLeftEdge = 0;   // the line at the left edge, labels to its right
    uint8_t m_bFlatTitle = 0;  // title and unit drawn horizontally
    int32_t m_nTitlePos = AXIS_TITLE_START;

protected:
    void OnCreate(const ui::Rect& rect) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Layout;
    void DrawTicks(ui::Canvas& canvas, const ui::Rect& update, const Layout& layout);
    void DrawScaleBar(ui::Canvas& canvas, const Layout& layout);
    void DrawTitles(ui::Canvas& canvas, const ui::Rect& area, const Layout& layout);

    bool m_bLabelsFitted = true;
};
