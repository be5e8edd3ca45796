// The pictures the test dialog draws inside its test area, on the grid of 80 columns and 20
// rows laid over it: the analogue board of the standard models with its pots and connectors,
// the oscilloscope screen of the ramp test with the ramp or the BRI pulse, and the front panel
// with the External Event test box and the cable of the external-convert check.
#pragma once

#include "plugins/panel/panel.h"

#include "platform/ui/canvas.h"

#include <QString>

#include <array>
#include <cstdint>

namespace outvolt {

struct PictureRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool IsNone() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    ui::Rect On(const panel::Grid& grid) const { return grid.RectOf({left, top}, {right, bottom}); }
};

// One row of the standard models' analogue boards: its name and where it is written, its DAC
// class, and its connectors: 0 to 7 the offset and gain pots of DACs 0 to 3 (2 x DAC and
// 2 x DAC + 1), 8 to 10 the ADC pots.
struct AnalogBoardInfo {
    const char* name;
    double nameX, nameY;
    int dacClass;
    std::array<PictureRect, 11> connector;
};
constexpr int kAnalogBoards = 8;
// The row of board `row`; null for a board outside the table, which has no picture.
const AnalogBoardInfo* AnalogBoard(int row);

// The 14 connector rectangles in pixels: 0 to 10 of the board, 11 to 13 those of the DAC class.
using ConnectorRects = std::array<ui::Rect, 14>;
ConnectorRects BoardRects(const panel::Grid& grid, int board, int dacClass);
ui::Rect ScopeRect(const panel::Grid& grid);

// An instruction text at a grid point, with the canvas's font.
void TextAt(ui::Canvas& canvas, const panel::Grid& grid, float x, float y, const QString& text);

// The board of row `board` with its connectors (nothing for a board outside the table).
void DrawBoard(ui::Canvas& canvas, const panel::Grid& grid, int board, int dacClass);
// The board with connector `flashing` (none when -1) marked by a dotted frame inside its black
// one, where the dotted frame shows.
void DrawBoardFlashing(ui::Canvas& canvas, const panel::Grid& grid, int board, int dacClass, int flashing);
// The oscilloscope screen: the ramp in the range chosen, or the BRI pulse.
void DrawScope(ui::Canvas& canvas, const panel::Grid& grid, bool bri, bool b10V);

// The front panel of a model (the type word; `idanaHigh`: the standard model's upper board
// carries the high event inputs).
panel::PanelKind PanelKindOf(int32_t type, bool idanaHigh);
// The external-convert check's picture: the front panel, and on the models from the lumoZelk
// on the test box with the cable of sub-test 0 (digital output 0) or 1 (clock output) to its
// "ADC" input. `font` is the dialog's.
void DrawConvertPanel(ui::Canvas& canvas, const panel::Grid& grid, int32_t type, bool idanaHigh, int subTest,
                      const ui::LogFont& font);
void DrawWire(ui::Canvas& canvas, const panel::Grid& grid, int subTest);

// The scale line under the ramp and under the BRI pulse, and the BRI status line.
QString RampScaleText(bool b10V);
QString BriScaleText(bool adc12Bit);
QString BriStatusText(bool adc12Bit);

}  // namespace outvolt
