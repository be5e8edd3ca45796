// The six colours of the graph views, by index: the program keeps one set for all of them
// (`g_colours`), each graph view a copy, and the colour dialog edits the program's set.
#pragma once

#include <cstdint>

// Kept free of the window layer so the program's core (no windows) shares the indices.

constexpr int COL_TRACE_FORE = 0;
constexpr int COL_TRACE_BACK = 1;
constexpr int COL_TEXT_FORE = 2;
constexpr int COL_TEXT_BACK = 3;
constexpr int COL_AXES_BACK = 4;
constexpr int COL_AXES_TEXT = 5;
constexpr int kDisplayColours = 6;
using DisplayColours = std::uint32_t[kDisplayColours];  // COLORREF words, 0x00BBGGRR
