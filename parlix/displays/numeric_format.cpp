/*
 * Turns raw device bytes into text rows, each an address followed by its values, and works out how
 * many rows and pages an address range fills. Formatting, row counts and page ranges all take
 * ItemsPerRow, so they agree on where a row ends.
 */
#include "parlix/displays/numeric_format.h"

#include <algorithm>
#include <cstdio>

namespace {

// Field width of a value: decimal 13, 8, 6; hexadecimal two digits a byte.
int32_t ValueWidth(int32_t type, bool bDecimal) {
    if (!bDecimal) return TGraphInfo::ElementSizeOf(type) * 2;
    if (type == DISPTYPE_LONG) return 13;
    return type == DISPTYPE_WORD ? 8 : 6;
}

int64_t ReadElement(const uint8_t* p, int32_t size, bool bSigned) {
    uint32_t raw = 0;
    // The lowest byte comes first in memory: 34 12 reads as 0x1234.
    for (int32_t i = size - 1; i >= 0; --i) raw = (raw << 8) | p[i];
    if (!bSigned) return raw;
    const uint32_t sign = 1u << (size * 8 - 1);
    // Flipping and then subtracting the sign bit extends it: byte 0xFF gives 0x7F - 0x80 = -1.
    return static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
}

}  // namespace

int32_t ItemsPerRow(int32_t type, bool bDecimal) { return bDecimal ? 8 : 16 / TGraphInfo::ElementSizeOf(type); }

int32_t RowChars(int32_t type, bool bDecimal) {
    const int32_t w = ValueWidth(type, bDecimal);
    // Two-byte hexadecimal gives 8 * (4 + 2) + 9 = 57, two more than a seven-character address and
    // eight fields take.
    return bDecimal ? w * 8 + 11 : ItemsPerRow(type, false) * (w + 2) + 9;
}

int32_t RowCount(const TGraphInfo& gi) {
    const int64_t span = std::max<int64_t>(int64_t{gi.lFnAddr} - gi.lStAddr, 0);
    const int64_t rowBytes = int64_t{gi.ElementSize()} * ItemsPerRow(gi.eDispType, gi.bDecDisp != 0);
    // Rounds up: 20 bytes in rows of 16 give 2 rows, an empty range none.
    return static_cast<int32_t>((span + rowBytes - 1) / rowBytes);
}

std::vector<std::string> FormatRows(const TGraphInfo& gi, const uint8_t* data, int32_t count, uint32_t address) {
    const bool bDecimal = gi.bDecDisp != 0;
    // Hexadecimal stays unsigned, as a sign-extended -1 would print sixteen digits.
    const bool bSigned = bDecimal && gi.bSigned != 0;
    const int32_t e = gi.ElementSize();
    const int32_t perRow = ItemsPerRow(gi.eDispType, bDecimal);
    const int width = ValueWidth(gi.eDispType, bDecimal);
    std::vector<std::string> rows;
    char field[32];
    for (int32_t i = 0; i < count; ++i) {
        // Item 0 opens a row, so rows.back() below has one to extend.
        if (i % perRow == 0) {
            if (bDecimal)
                std::snprintf(field, sizeof field, "%08lu:", static_cast<unsigned long>(address));
            else
                std::snprintf(field, sizeof field, "%06lX:", static_cast<unsigned long>(address));
            rows.emplace_back(field);
        }
        const int64_t v = ReadElement(data + static_cast<size_t>(i) * e, e, bSigned);
        if (bDecimal)
            std::snprintf(field, sizeof field, "%*lld", width, static_cast<long long>(v));
        else
            std::snprintf(field, sizeof field, "  %0*llX", width, static_cast<unsigned long long>(v));
        rows.back() += field;
        address += static_cast<uint32_t>(e);
    }
    return rows;
}

int32_t CountPages(int32_t height, int32_t rows, int32_t lineHeight) {
    if (rows <= 0 || lineHeight <= 0) return 0;
    // At least one row a page avoids dividing by zero.
    const int32_t perPage = std::max(height / lineHeight, 1);
    return (rows + perPage - 1) / perPage;
}

TGraphInfo PageRange(const TGraphInfo& gi, int32_t page, int32_t height, int32_t lineHeight) {
    const int64_t perPage = std::max(height / std::max(lineHeight, 1), 1);
    const int64_t pageBytes = int64_t{ItemsPerRow(gi.eDispType, gi.bDecDisp != 0)} * gi.ElementSize() * perPage;
    const int64_t start = gi.lStAddr + pageBytes * (std::max(page, 1) - 1);
    TGraphInfo pageGi = gi;
    // Both ends stop at lFnAddr, so a page past the end comes out empty.
    pageGi.lStAddr = static_cast<int32_t>(std::min<int64_t>(start, gi.lFnAddr));
    pageGi.lFnAddr = static_cast<int32_t>(std::min<int64_t>(start + pageBytes, gi.lFnAddr));
    return pageGi;
}
