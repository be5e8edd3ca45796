// The six display colours the frame keeps, saves and restores, and the graph views copy.
#pragma once

#include "parlix/displays/display_colours.h"
#include "parlix/setup/resfile.h"

#include <array>

using ColourSet = std::array<ResColour, kDisplayColours>;

// Red trace on black, blue text on white, white axes with green text.
constexpr ColourSet kDefaultColours = {0x0000FF, 0x000000, 0xFF0000, 0xFFFFFF, 0xFFFFFF, 0x00FF00};

extern ColourSet g_colours;
