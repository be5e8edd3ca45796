// The six display colours the frame keeps, saves and restores, and the graph views copy.
#pragma once

#include "parlix/setup/resfile.h"

#include <array>

constexpr int COL_TRACE_FORE = 0;
constexpr int COL_TRACE_BACK = 1;
constexpr int COL_TEXT_FORE = 2;
constexpr int COL_TEXT_BACK = 3;
constexpr int COL_AXES_BACK = 4;
constexpr int COL_AXES_TEXT = 5;
constexpr int kColourCount = 6;

using ColourSet = std::array<ResColour, kColourCount>;

// Red trace on black, blue text on white, white axes with green text.
constexpr ColourSet kDefaultColours = {0x0000FF, 0x000000, 0xFF0000, 0xFFFFFF, 0xFFFFFF, 0x00FF00};

extern ColourSet g_colours;
