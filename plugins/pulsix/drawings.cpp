/*
 * Paints one step of the event and clock test: front panel, cables and instructions, all placed
 * through one Grid built from the test area. DrawPage picks the page, derives the panel kind from
 * the type word and hands the cable shapes to the three wire functions, which are used for event
 * box models only. No state is kept between paints, so the picture depends on the arguments alone.
 * The order tables that choose the input numbers are shared with PictureCabling, which keeps
 * prompt and cabling in agreement.
 */
#include "plugins/pulsix/drawings.h"

#include "plugins/pulsix/testconfig.h"

#include <QString>

#include <algorithm>
#include <array>

namespace pulsix {

namespace {

using panel::GridPath;

// Only the low byte of the type word counts, so 0x0101 is standard just as 1 is.
bool IsStandardType(int32_t type) { return (static_cast<uint32_t>(type) & 0xFF) <= 1; }

void Text(ui::Canvas& dc, const panel::Grid& grid, float column, float row, const QString& text) {
    dc.TextOut(grid.X(column), grid.Y(row), text);
}

}  // namespace

panel::PanelKind PanelKindOf(int32_t type, bool idanaHigh) {
    if (IsStandardType(type)) return idanaHigh ? panel::PanelKind::StandardHighEvents : panel::PanelKind::Standard;
    const uint32_t model = static_cast<uint32_t>(type) & 0xFF;
    // 3 and 5 are compared with the whole type word but 7 with its low byte: 0x0107 gives Brava,
    // while 0x0103 falls through to Lumo.
    if (type == 3 || type == 5 || model == 7) return panel::PanelKind::Brava;
    return panel::PanelKind::Lumo;
}

// A cable is two outlines 0.3 columns apart. From model 4 on they part at the box, the first
// ending at column 56.5 and the second at 63.6, and the extra polyline closes the gap between the
// two inputs. With subTest 0 both run towards higher columns, so they need separate rows, 11.8 and
// 11.6; with subTest 1 they leave in opposite directions from 60.4 and 60.7 and can share row
// 11.6.
void DrawClockFWires(ui::Canvas& dc, const panel::Grid& grid, uint32_t modelByte, int subTest) {
    const float a = subTest == 0 ? 54.5f : 60.4f, b = subTest == 0 ? 54.8f : 60.7f;
    const bool wide = modelByte >= 4;
    const float y1 = wide && subTest > 0 ? 11.6f : 11.8f;
    const float c = wide ? 56.5f : 63.3f;
    panel::DrawCable(dc, grid, {{a, 6.2f}, {a, y1}, {c, y1}, {c, 12.2f}},
                     {{b, 6.2f}, {b, 11.6f}, {63.6f, 11.6f}, {63.6f, 12.2f}});
    if (wide) dc.Polyline(grid.Path({{56.8f, 12.2f}, {56.8f, 11.8f}, {63.3f, 11.8f}, {63.3f, 12.2f}}));
}

void DrawEventWires(ui::Canvas& dc, const panel::Grid& grid, int s) {
    // Up to 6 both ends lie on row 6.2 of the front panel: s = 0 and 1 have a column each, and 2
    // to 6 share the one at 36.1.
    if (s <= 6) {
        const float first = s == 0 ? 42.9f : s == 1 ? 49.7f : 36.1f;
        const float second = s == 0 ? 43.2f : s == 1 ? 50.0f : 36.4f;
        panel::DrawCable(dc, grid, {{first, 6.2f}, {first, 8.8f}, {55.0f, 8.8f}, {55.0f, 6.2f}},
                         {{second, 6.2f}, {second, 8.6f}, {54.7f, 8.6f}, {54.7f, 6.2f}});
        return;
    }
    if (s > 11) return;
    // Columns for s = 7 to 11, indexed by s - 7; the early returns above keep the index within 0
    // to 4. The last pair is the first with its values swapped, because that cable ends on row
    // 12.2 beyond its bend instead of turning back to 11.2, and unswapped outlines would cross.
    static constexpr std::array<std::array<float, 2>, 5> kColumns = {
        {{50.0f, 49.7f}, {56.9f, 56.6f}, {63.7f, 63.4f}, {70.5f, 70.2f}, {49.7f, 50.0f}}};
    const auto [x1, x2] = kColumns[static_cast<size_t>(s - 7)];
    // These two cables run towards lower columns and the other three towards higher ones, so the
    // bend rows trade places to keep one outline nested inside the other.
    const bool outer = s == 7 || s == 11;
    const float y1 = outer ? 11.5f : 11.7f, y2 = outer ? 11.7f : 11.5f;
    const float e = s == 11 ? 12.2f : 11.2f;
    panel::DrawCable(dc, grid, {{54.5f, 6.2f}, {54.5f, y1}, {x1, y1}, {x1, y1}, {x1, e}},
                     {{54.8f, 6.2f}, {54.8f, y2}, {x2, y2}, {x2, y2}, {x2, e}});
}

void DrawExtConvWires(ui::Canvas& dc, const panel::Grid& grid, bool clock) {
    const float first = clock ? 67.2f : 54.5f, second = clock ? 67.5f : 54.8f;
    // The rows swap with the direction of the run: from 54.5 the cable goes to higher columns,
    // from 67.2 to lower ones, and with fixed rows the outlines would cross in one of the cases.
    const float row1 = clock ? 11.5f : 11.8f, row2 = clock ? 11.8f : 11.5f;
    panel::DrawCable(dc, grid, {{first, 6.2f}, {first, row1}, {56.5f, row1}, {56.5f, 12.2f}},
                     {{second, 6.2f}, {second, row2}, {56.8f, row2}, {56.8f, 12.2f}});
}

void DrawPage(ui::Canvas& dc, const ui::Rect& area, const DrawState& st, const ui::LogFont& font) {
    const panel::Grid grid(area);
    const bool standard = IsStandardType(st.type);
    const uint32_t model = static_cast<uint32_t>(st.type) & 0xFF;
    const panel::PanelKind kind = PanelKindOf(st.type, st.idanaHigh);
    auto drawPanel = [&](bool withBox) {
        panel::DrawPanel(dc, grid, kind, withBox && !standard, panel::PanelTextPlacement::AcrossArea, font);
    };
    // Two dialog steps share a picture, so steps 2 and 3 both give s = 1. Page 5 and the event
    // number on page 4 use the undivided step instead.
    const int s = st.step / 2;
    switch (st.page) {
    case 2:
        drawPanel(false);
        Text(dc, grid, 3, 16,
             standard ? QStringLiteral("Testing for shorts between connectors")
                      : QStringLiteral("Testing for spurious events"));
        break;
    case 3:
        if (standard) {
            drawPanel(true);
            // The clamp keeps the table index valid for a step outside the test, which then shows
            // the first or last input.
            const int p = kClockFOrder[static_cast<size_t>(std::clamp(s, 0, kInputs - 1))];
            Text(dc, grid, 3, 16, QString::asprintf("Testing Clock F%d input", p));
            Text(dc, grid, 3, 18,
                 p == 2 ? QStringLiteral("Connect BRI to Clock F2")
                        : QString::asprintf("1) Connect BRI to Clock F2.     2) Connect Clock OUT to Clock F%d.", p));
        } else {
            drawPanel(true);
            DrawClockFWires(dc, grid, model, s);
            Text(dc, grid, 3, 16, QStringLiteral("Testing F clock"));
            Text(dc, grid, 3, 18,
                 QString::asprintf("Connect Digital Output %d to Clock F %sinput on the External Event test box", s,
                                   model >= 4 ? "and ADC " : ""));
        }
        break;
    case 4:
        if (standard) {
            drawPanel(true);
            const int sub = std::clamp(s, 0, static_cast<int>(kStdEventOrder.size()) - 1);
            const int i = kStdEventOrder[static_cast<size_t>(sub)];
            // Even sub-tests are the high ones and odd the low ones; steps 2 and 3 give sub = 1,
            // so low. PictureCabling closes the switch on the same parity, matching the "Close"
            // text below.
            const bool low = sub % 2 == 1;
            const int shown = kShownEvent[static_cast<size_t>(i)];
            const QString text = QString::asprintf("Testing Event %d input, %s%s", shown, low ? "low" : "high",
                                                   i == 2 ? " level active.  " : "-going edge active.  ");
            if (st.idanaHigh) {
                // The width of 64 right-aligns the word, so "switch" starts at the same character
                // after "Open" as after "Close". The event text moves from row 16 to 14.5 to make
                // room for this line.
                Text(dc, grid, 3, 16.5f,
                     QString::asprintf("%64s switch %d  of switch pack on upper board.", low ? "Close" : "Open",
                                       kSwitchPackSwitch[static_cast<size_t>(i)]));
                Text(dc, grid, 3, 14.5f, text);
            } else {
                Text(dc, grid, 3, 16, text);
            }
            Text(dc, grid, 3, 18,
                 QString::asprintf("1) Connect BRI to Clock F2.            2) Connect Clock OUT to Event %d.", shown));
        } else {
            drawPanel(s > 6);
            DrawEventWires(dc, grid, s);
            // The event number is looked up by the full step while the cable follows s, so two
            // events can be tested over one connection.
            const int t = std::clamp(st.step, 0, static_cast<int>(kBoxEventOrder.size()) - 1);
            Text(dc, grid, 3, 16, QString::asprintf("Testing Event %d input", kBoxEventOrder[static_cast<size_t>(t)]));
            QString where;
            if (s <= 1)
                where = QString::asprintf("Event input %d", s);
            else if (s >= 7)
                where = QString::asprintf("Event input on the External Event test box EVT %d", s - 7);
            else
                where = QStringLiteral("Trigger input");
            Text(dc, grid, 3, 18, QStringLiteral("Connect Digital Output 0 to %1 ").arg(where));
        }
        break;
    case 5:
        // Step t shows the input the next Next checks; after the last there is none. The
        // panel is drawn over what lies in its frame, so the lines go under it.
        drawPanel(true);
        if (st.step < kInputs) {
            const int p = kClockFOrder[static_cast<size_t>(std::max(st.step, 0))];
            Text(dc, grid, 3, 16, QString::asprintf("Testing Clock F%d at 4MHz", p));
            Text(dc, grid, 3, 18, QString::asprintf("Connect Clock F%d to PH2 or 4MHz Test Point on Digital Board", p));
        }
        break;
    case 6:
        if (standard) {
            drawPanel(true);
            Text(dc, grid, 3, 17,
                 s == 0 ? QStringLiteral("Connect EXT CONV to BRI") : QStringLiteral("Disconnect EXT CONV from BRI"));
        } else {
            drawPanel(true);
            DrawExtConvWires(dc, grid, s != 0);
            Text(dc, grid, 3, 17,
                 s == 0 ? QStringLiteral("Connect Digital Output 0 to \"ADC\" input on the External Event test box")
                        : QStringLiteral("Connect Clock Output to \"ADC\" input on the External Event test box"));
        }
        break;
    default: break;
    }
}

}  // namespace pulsix
