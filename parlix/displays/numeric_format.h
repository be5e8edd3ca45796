// The numeric view's arithmetic, with no window: the rows of numbers a window of device memory
// is shown as (a row's address, then its elements in decimal or hexadecimal), the size of the
// whole text, and its split over printed pages.
#pragma once

#include "parlix/displays/graphinfo.h"

#include <cstdint>
#include <string>
#include <vector>

// Elements in a row: 8 in decimal, 16 bytes' worth in hexadecimal.
int32_t ItemsPerRow(int32_t type, bool bDecimal);
// A row's width in characters.
int32_t RowChars(int32_t type, bool bDecimal);
// Rows the window of gi needs; a last partial row counts.
int32_t RowCount(const TGraphInfo& gi);

// The rows of `count` elements read from byte address `address` (little-endian in `data`),
// as gi's type and radix show them. A last partial row holds what remains. Signed decimal
// shows the values as they are, the most negative one included.
std::vector<std::string> FormatRows(const TGraphInfo& gi, const uint8_t* data, int32_t count, uint32_t address);

// Pages that rows of lineHeight take when a page holds `height` pixels of rows; no rows, no pages.
int32_t CountPages(int32_t height, int32_t rows, int32_t lineHeight);
// gi's window narrowed to the rows of page `page` (from 1) of `height` pixels of rows.
TGraphInfo PageRange(const TGraphInfo& gi, int32_t page, int32_t height, int32_t lineHeight);
