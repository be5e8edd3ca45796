/*
 * Draws a device's front panel as framed text, with an optional test box and cables, all placed by
 * grid coordinates. Grid turns columns and rows into pixels, so a picture follows the size of its
 * area. The panel text has no such tie, so PanelFont measures the face on the canvas and sizes it
 * until the characters keep step with the columns. DrawPanel and DrawCable must therefore be given
 * the same grid for cable ends to meet connectors.
 */
#include "plugins/panel/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace panel {

namespace {

// Single precision as the pictures' grid values are given: 54.5 and 6.2 land where they must.
int Scaled(int32_t from, int32_t to, float units, float of) {
    // Only the offset is truncated, not the final coordinate. From 10 to 810, column 54.5 of 80
    // gives 800 * 54.5 / 80 = 545, so 555.
    return from + static_cast<int>(static_cast<float>(to - from) * units / of);
}

bool IsStandard(PanelKind kind) { return kind == PanelKind::StandardHighEvents || kind == PanelKind::Standard; }

}  // namespace

int Grid::X(float column) const { return Scaled(m_area.left, m_area.right, column, 80.0f); }

int Grid::Y(float row) const { return Scaled(m_area.top, m_area.bottom, row, 20.0f); }

ui::Rect Grid::RectOf(GridPoint topLeft, GridPoint bottomRight) const {
    // Both corners go through X and Y on their own, so rectangles that name the same column or row
    // share that edge exactly.
    return {X(topLeft.column), Y(topLeft.row), X(bottomRight.column), Y(bottomRight.row)};
}

std::vector<ui::Point> Grid::Path(const GridPath& path) const {
    std::vector<ui::Point> points;
    points.reserve(path.size());
    for (const GridPoint& point : path) points.push_back(At(point));
    return points;
}

const QString& PanelText(PanelKind kind) {
    // Spaces count in these texts: the lines are centred one by one, so a line of another width
    // would shift against its neighbours and away from the cables.
    static const QString highEvents = QStringLiteral(
        "\n         Events                                                              "
        "\n  0    1    2    3    4   Bri   0    1   Ext   0    1    2    3   |:::::::| o"
        "\n (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  ---------- "
        "\n                                    KivZelk                       |:::::::| o"
        "\n           Clocks                                                            "
        "\n FO   F1   F2   F3   F4   OUT   2    3  Conv   4    5    6    7    -------   "
        "\n (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)  (O)   |:::::|   ");
    static const QString standard = QStringLiteral(
        "\n                               Power  Test         Clocks                     "
        "\n                                  o    o                                      "
        "\n  0    1   Bri   0    1    2    3        F0   F1   F2   F3   F4   Out         "
        "\n (O)  (O)  (O)  (O)  (O)  (O)  (O) Zelk  (O)  (O)  (O)  (O)  (O)  (O)  |.| |.|"
        "\n                                                 Events                |.| |.|"
        "\n  2    3   Ext   4    5    6    7  |...|  0    1    2    3    4        |.| |.|"
        "\n (O)  (O)  (O)  (O)  (O)  (O)  (O) |...| (O)  (O)  (O)  (O)  (O)  (O)  |.| |.|");
    static const QString brava = QStringLiteral(
        "\n  DAC Outputs     ADC Inputs   Trigger Event Inputs Dig Outputs Clock  BZelk"
        "\n   0     1    0 1 2 3 4 5 6 7            0      1    0     1          oTest "
        "\n  (O)   (O)   O O O O O O O O    (O)    (O)    (O)  (O)   (O)    (O)  oPower");
    static const QString lumo = QStringLiteral(
        "\n  DAC Outputs     ADC Inputs   Trigger Event Inputs Dig Outputs Clock  LZelk"
        "\n   0     1    0    1    2    3           0      1    0     1          oTest "
        "\n  (O)   (O)  (O)  (O)  (O)  (O)  (O)    (O)    (O)  (O)   (O)    (O)  oPower");
    switch (kind) {
    case PanelKind::StandardHighEvents: return highEvents;
    case PanelKind::Standard: return standard;
    case PanelKind::Brava: return brava;
    // Leaves the switch for the shared return, so a value outside the enumeration also yields a
    // text.
    case PanelKind::Lumo: break;
    }
    return lumo;
}

const QString& TestBoxText() {
    static const QString text = QStringLiteral(
        "EVT0   EVT1   EVT2   EVT3  "
        "\n(O)    (O)    (O)    (O)  "
        "\n\n(O)    (O)    (O)    (O)  "
        "\nEVT4   ADC    ClkF   4MHz  ");
    return text;
}

void DrawDoubleFrame(ui::Canvas& dc, const ui::Rect& r) {
    dc.FrameRect(r, ui::RGB(0, 0, 0));
    // Works on a copy, because Inflate changes the rectangle it is called on.
    ui::Rect outer = r;
    outer.Inflate(2, 2);
    dc.FrameRect(outer, ui::RGB(0, 0, 0));
}

namespace {

// A framed area: its double frame drawn over with the current pen and brush, then its text.
void DrawFramed(ui::Canvas& dc, const ui::Rect& frame, const QString& text, const ui::Rect& textArea) {
    DrawDoubleFrame(dc, frame);
    dc.SetBkMode(ui::TRANSPARENT);
    ui::Rect outer = frame;
    outer.Inflate(2, 2);
    // Rectangle fills with the current brush as well as outlining, so it must come before the
    // text. A brush that is not hollow also covers the inner frame.
    dc.Rectangle(outer);
    dc.SetTextAlign(ui::TA_LEFT);
    dc.DrawText(text, textArea, ui::DT_CENTER | ui::DT_NOPREFIX);
}

}  // namespace

// The cables and boxes of the pictures meet the panel's connectors when a panel character is
// about 0.95 of a grid column wide, as the fixed-pitch face was beside the dialog font the
// pictures were drawn for. Faces differ from desktop to desktop, so the face takes that width.
ui::LogFont PanelFont(ui::Canvas& dc, const Grid& grid, const ui::LogFont& font) {
    ui::LogFont courier = font;
    courier.faceName = L"Courier New";
    // A width of 0 lets the face keep its own proportions, so scaling the height scales the width
    // with it.
    courier.width = 0;
    // A height of 0 would stay 0 when multiplied below, so a usable size takes its place.
    if (courier.height == 0) courier.height = -12;
    const ui::LogFont old = dc.SelectFont(courier);
    const int measured = dc.GetTextExtent(QStringLiteral("0123456789")).cx;
    dc.SelectFont(old);
    // With no measured width there is nothing to divide by, and the font goes back unscaled.
    if (measured <= 0) return courier;
    // The width wanted for the ten digits measured. In an area 800 wide it is 95; if they measured
    // 70 at height -12, the new height is 12 * 95 / 70, rounded to 16, and so -16.
    const double wanted = 10 * 0.95 * grid.Area().Width() / 80.0;
    const int height = static_cast<int>(std::lround(std::abs(courier.height) * wanted / measured));
    // Keeps the sign, which tells character height from cell height, and never reaches 0, which
    // would ask for a default size.
    courier.height = courier.height < 0 ? -std::max(1, height) : std::max(1, height);
    return courier;
}

void DrawPanel(ui::Canvas& dc, const Grid& grid, PanelKind kind, bool withBox, PanelTextPlacement placement,
               const ui::LogFont& font) {
    // PanelFont puts back the font it found, so what SelectFont returns here is the caller's own.
    const ui::LogFont old = dc.SelectFont(PanelFont(dc, grid, font));

    const ui::Rect frame = grid.RectOf({2, 1}, IsStandard(kind) ? GridPoint{78, 14} : GridPoint{77.8f, 7});
    // The placement moves only the text; the frame stays where it is.
    DrawFramed(dc, frame, PanelText(kind), placement == PanelTextPlacement::InFrame ? frame : grid.Area());
    if (withBox) {
        // The box begins at row 8, below a Brava or Lumo frame that ends at row 7. A standard
        // frame reaches row 14 and would overlap it.
        const ui::Rect box = grid.RectOf({44.5f, 8}, {77.8f, 15.3f});
        DrawFramed(dc, box, TestBoxText(), box);
    }
    dc.SelectFont(old);
}

void DrawCable(ui::Canvas& dc, const Grid& grid, const GridPath& first, const GridPath& second) {
    // The wires are separate polylines, so no stroke joins the end of one to the start of the
    // other.
    dc.Polyline(grid.Path(first));
    dc.Polyline(grid.Path(second));
}

std::vector<std::pair<std::string, std::string>> ExtConvertCables(bool standard, int subTest) {
    if (standard) {
        if (subTest == 0) return {{"bri", "ext-conv"}};
        return {};
    }
    // The box's ADC input is used in both sub-tests and only its source changes; any sub-test
    // other than 0 takes the clock output.
    return {{subTest == 0 ? "do0" : "clock-output", "box-adc"}};
}

}  // namespace panel
