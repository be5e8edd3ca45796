// The static register tables of the ten models (regmaps.cpp).
#pragma once

#include "device/regtable.h"

// Each array is declared without its length, so code that walks one must stop at the row of width
// 0 that ends it.
extern const RegTableRow g_regsStdZelk[];
extern const RegTableRow g_regsPlusZelk[];
extern const RegTableRow g_regsLumo1[];
extern const RegTableRow g_regsBrava1[];
extern const RegTableRow g_regsLumo2[];
extern const RegTableRow g_regsBrava2[];
extern const RegTableRow g_regsLumo3[];
extern const RegTableRow g_regsBrava3[];
extern const RegTableRow g_regsBrava3A[];
extern const RegTableRow g_regsLumo4[];
