// The families of the font files the tests load (DejaVu Sans and DejaVu Sans Mono).
#pragma once

#include <QString>

namespace ui::test {

extern QString g_sans;
extern QString g_mono;

}  // namespace ui::test
