/*
 * Formats wide text through a 512-character buffer; text that does not fit makes vswprintf return
 * a negative count, which gives an empty string.
 */
#include "probe/format_text.h"

#include <cstdarg>
#include <cwchar>
#include <iterator>

std::wstring FormatText(const wchar_t* format, ...) {
    wchar_t buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buffer, std::size(buffer), format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<size_t>(n));
}
