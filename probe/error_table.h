// The texts that turn library statuses, the program's own status and the device's self-test
// fault codes into words.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The program's own status: a reply came without the numbers asked for.
constexpr int32_t ERR_NO_NUMBERS = -3600;

struct ErrorTextRow {
    int32_t code;
    const char* text;  // ANSI code page
};

constexpr size_t kErrorTextRows = 263;
extern const std::array<ErrorTextRow, kErrorTextRows> kErrorTexts;

// The text of the first row with that code, widened; empty when no row has it.
std::wstring ErrorText(int32_t code);
