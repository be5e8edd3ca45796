// Conversions between the programs' wide text and the 8-bit text of the device and the setup
// file. Commands go out as UTF-8; reply lines come back in the ANSI code page (Windows-1252);
// setup texts are UTF-8, or ANSI when a hand-edited file holds bytes that are not UTF-8.
#pragma once

#include <string>

// Invalid sequences become U+FFFD. A null pointer reads as an empty text.
std::wstring Utf8ToWide(const char* bytes);
std::wstring AnsiToWide(const char* bytes);
// Characters that are no Unicode scalar value (surrogates, above U+10FFFF) become U+FFFD.
std::string WideToUtf8(const std::wstring& text);
// True when the bytes are not well-formed by the lead and continuation-byte rule. Overlong
// three-byte forms, encoded surrogates and values above U+10FFFF still pass as well-formed.
bool IsNotUtf8(const char* bytes);
std::wstring BytesToWide(const char* bytes);
