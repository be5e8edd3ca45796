// What the event and clock test dialog draws in its test area at each paint: the device's front
// panel (with the External Event test box on the Lumo and Brava models), the cables the step
// wants connected and the step's instructions, on the shared grid of plugins/panel. Nothing
// here touches the device.
#pragma once

#include "plugins/panel/panel.h"

#include "platform/ui/canvas.h"
#include "platform/ui/fonts.h"

#include <cstdint>

namespace pulsix {

// What a page's drawing depends on.
struct DrawState {
    int page = 0;
    int step = 0;            // the dialog's step
    int32_t type = 0;        // the connection's type word
    bool idanaHigh = false;  // a standard model's upper board with the high event inputs
};

panel::PanelKind PanelKindOf(int32_t type, bool idanaHigh);

// The cables of the event box models (grid polylines).
void DrawClockFWires(ui::Canvas& dc, const panel::Grid& grid, uint32_t modelByte, int subTest);
void DrawEventWires(ui::Canvas& dc, const panel::Grid& grid, int subTest);
void DrawExtConvWires(ui::Canvas& dc, const panel::Grid& grid, bool clock);

// The drawing of pages 2 to 6 in the test area `area`, with texts in `font`.
void DrawPage(ui::Canvas& dc, const ui::Rect& area, const DrawState& state, const ui::LogFont& font);

}  // namespace pulsix
