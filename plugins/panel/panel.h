// What the test plug-ins draw in a test dialog's test area: a grid of 80 columns and 20 rows laid
// over the area (so a picture scales with the dialog), the device's front panel as text in a
// double frame, the External Event test box under it, and cables as pairs of polylines.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"

#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace panel {

// A point of the grid in columns and rows; fractions such as 54.5 are allowed.
struct GridPoint {
    float column = 0;
    float row = 0;
};
using GridPath = std::vector<GridPoint>;

// The grid over a test area: column c lies at left + trunc(width * c / 80), row r at
// top + trunc(height * r / 20).
class Grid {
public:
    explicit Grid(const ui::Rect& area) : m_area(area) {}

    const ui::Rect& Area() const { return m_area; }
    int X(float column) const;
    int Y(float row) const;
    ui::Point At(GridPoint point) const { return {X(point.column), Y(point.row)}; }
    ui::Rect RectOf(GridPoint topLeft, GridPoint bottomRight) const;
    std::vector<ui::Point> Path(const GridPath& path) const;

private:
    ui::Rect m_area;
};

// The front panels, by what the model has on it.
enum class PanelKind {
    StandardHighEvents,  // a standard model whose upper board carries the high event inputs
    Standard,
    Brava,
    Lumo,
};

// Where the panel's text is centred: in the panel's own frame, or across the whole test area.
enum class PanelTextPlacement { InFrame, AcrossArea };

// The panel's text: its lines, each beginning with a line break, all of the same width.
const QString& PanelText(PanelKind kind);
// The External Event test box's text: five lines, the third empty.
const QString& TestBoxText();

// Frames `r` in black, then again 2 pixels outside it.
void DrawDoubleFrame(ui::Canvas& dc, const ui::Rect& r);

// The panel's font: like `font`, with the face "Courier New", sized so that a character is
// about 0.95 of a grid column wide, where the pictures' cables meet its connectors.
ui::LogFont PanelFont(ui::Canvas& dc, const Grid& grid, const ui::LogFont& font);

// The front panel in the panel's font: its double frame drawn over with the current pen and
// brush, its text centred; with `withBox` also the test box under it. Leaves the background
// transparent and the text aligned left; the font is put back.
void DrawPanel(ui::Canvas& dc, const Grid& grid, PanelKind kind, bool withBox, PanelTextPlacement placement,
               const ui::LogFont& font);

// A cable: its two wires, each a polyline of grid points.
void DrawCable(ui::Canvas& dc, const Grid& grid, const GridPath& first, const GridPath& second);

// The cables (source, input in the bench's names) the external-convert picture asks for at
// sub-test 0 or 1, every other one off: on the standard models EXT CONV on BRI, then nothing;
// on the others the test box's ADC input on digital output 0, then on the clock output.
std::vector<std::pair<std::string, std::string>> ExtConvertCables(bool standard, int subTest);

}  // namespace panel
