// The pictures the test dialog draws inside its test area: the analogue board of the standard
// models with its pots and connectors, and the oscilloscope screen of the ramp test with the
// ramp or the BRI pulse. Positions are picture units: the area is 80 wide and 20 high.
#pragma once

#include "platform/ui/canvas.h"

#include <QString>

#include <array>

namespace outvolt {

struct PictureRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool IsNone() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
};

ui::Point ToPixels(const ui::Rect& area, double x, double y);
int ToPixelsX(const ui::Rect& area, double x);
int ToPixelsY(const ui::Rect& area, double y);
ui::Rect ToPixels(const ui::Rect& area, const PictureRect& r);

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
ConnectorRects BoardRects(const ui::Rect& area, int board, int dacClass);
ui::Rect ScopeRect(const ui::Rect& area);

// An instruction text at a picture point, with the canvas's font.
void TextAt(ui::Canvas& canvas, const ui::Rect& area, double x, double y, const QString& text);

// The board of row `board` with its connectors (nothing for a board outside the table).
void DrawBoard(ui::Canvas& canvas, const ui::Rect& area, int board, int dacClass);
// The oscilloscope screen: the ramp in the range chosen, or the BRI pulse.
void DrawScope(ui::Canvas& canvas, const ui::Rect& area, bool bri, bool b10V);

// The scale line under the ramp and under the BRI pulse, and the BRI status line.
QString RampScaleText(bool b10V);
QString BriScaleText(bool adc12Bit);
QString BriStatusText(bool adc12Bit);

}  // namespace outvolt
