// printf-style formatting of the program's wide texts.
#pragma once

#include <string>

// The formatted text, cut at 511 characters; empty when the format cannot be applied.
std::wstring FormatText(const wchar_t* format, ...);
