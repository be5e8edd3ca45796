/*
 * Scales an integer by a ratio, with the product held in 64 bits.
 */
#include "platform/ui/geometry.h"

#include <cstdlib>

namespace ui {

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t p = int64_t{a} * b;
    int64_t half = std::abs(int64_t{c}) / 2;
    bool negative = (p < 0) != (c < 0);
    // Rounds on magnitudes, so signs behave alike: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives
    // -4.
    int64_t q = (std::abs(p) + half) / std::abs(int64_t{c});
    return static_cast<int32_t>(negative ? -q : q);
}

}  // namespace ui
