// The device's flash slot directory: one record per slot, as "ROM,F,I,<slot>;" names it.
#pragma once

#include <array>
#include <cstdint>

class CZelkTester;

// One slot of the device's flash: the bytes of its image (0 = empty) and the image's name, at
// most 19 characters and a terminating zero.
struct FlashSlot {
    int32_t size = 0;
    char name[20] = {};
};

constexpr int kFlashSlots = 16;
using FlashDirectory = std::array<FlashSlot, kFlashSlots>;

// Reads one slot's entry into `slot` (cleared first); a failed send or read is reported.
bool ReadFlashSlot(CZelkTester& tester, FlashSlot& slot, int number);
// Clears the tester's directory, then, on models with flash (3 and above), reads slots 0 to 15
// in order, stopping at the first failure.
bool ReadFlashDirectory(CZelkTester& tester);

// A reply line "size name": the size is the number at its start, the name the rest after the
// blanks that follow it, cut to 19 characters.
FlashSlot ParseFlashSlotLine(const char* line);
