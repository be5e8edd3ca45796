/*
 * Draws the test pictures (an analogue board with its connectors, an oscilloscope screen, a panel
 * with its cable) and builds the captions for the scope traces. Places are held in grid units, and
 * the caller's panel::Grid turns them into canvas coordinates, so a picture follows whatever grid
 * it is given. For a board, a row picks a table entry, BoardRects maps that entry to rectangles,
 * and DrawBoard paints those that are not empty. DrawBoardFlashing adds a focus frame on top. No
 * state is kept between calls.
 */
#include "plugins/outvolt/drawings.h"

namespace outvolt {

namespace {

constexpr ui::COLORREF kBlack = ui::RGB(0, 0, 0);
constexpr ui::COLORREF kWhite = ui::RGB(255, 255, 255);

using R = PictureRect;
// Stands for a connector the board does not have: BoardRects leaves its rectangle empty, and
// DrawBoard then skips it.
constexpr R kNone{};

// The DAC pots of rows 0 and 1, and of rows 2 to 4.
#define ROW01_DACS                                                                                        \
    R{69, 5, 72, 8}, R{74, 4, 76, 9}, R{64, 5, 67, 8}, R{66, 5, 69, 8}, R{57, 5, 60, 8}, R{59, 5, 62, 8}, \
        R{51, 5, 54, 8}, R {                                                                              \
        53, 5, 56, 8                                                                                      \
    }
#define ROW24_DACS                                                                                                   \
    R{23, 13, 27, 15}, R{27, 13, 30, 15}, R{16, 13, 20, 15}, R{20, 13, 23, 15}, R{9, 13, 13, 15}, R{13, 13, 16, 15}, \
        R{2, 13, 6, 15}, R {                                                                                         \
        6, 13, 9, 15                                                                                                 \
    }
// The same eight places as ROW24_DACS with the pairs in reverse order: DACs 0 and 1 are leftmost
// here (columns 2 to 9) but rightmost there (columns 23 to 30).
#define ROW57_DACS                                                                                               \
    R{2, 13, 6, 15}, R{6, 13, 9, 15}, R{9, 13, 13, 15}, R{13, 13, 16, 15}, R{16, 13, 20, 15}, R{20, 13, 23, 15}, \
        R{23, 13, 27, 15}, R {                                                                                   \
        27, 13, 30, 15                                                                                           \
    }

// Indexed by board row, so the order of the entries matters. In each connector list, indexes 0 to
// 7 come from the macro and 8 to 10 are written out, which is why the class connectors start at
// 11.
const AnalogBoardInfo kBoards[kAnalogBoards] = {
    {"Analogue board 255", 40, 19, 0, {ROW01_DACS, R{46, 6, 49, 9}, R{46, 4, 49, 7}, kNone}},
    {"Analogue board 254", 60, 19, 0, {ROW01_DACS, R{46, 4, 48, 9}, R{46, 3, 48, 8}, kNone}},
    {"Analogue board 253", 3, 2, 1, {ROW24_DACS, R{31, 15, 34, 17}, R{28, 15, 31, 17}, kNone}},
    {"Analogue board 252", 28, 19, 1, {ROW24_DACS, R{35, 15, 38, 17}, R{28, 15, 31, 17}, R{38, 15, 41, 17}}},
    {"Analogue board 251", 28, 18, 1, {ROW24_DACS, R{35, 15, 38, 17}, R{28, 15, 31, 17}, R{38, 15, 41, 17}}},
    {"Analogue board 235", 2, 5, 1, {ROW57_DACS, R{38, 12, 41, 14}, R{31, 14, 34, 16}, R{37, 16, 40, 18}}},
    {"Analogue board 234", 2, 5, 2, {ROW57_DACS, R{34, 13, 37, 15}, R{38, 13, 41, 15}, R{36, 16, 39, 18}}},
    {"Analogue board 233", 2, 5, 2, {ROW57_DACS, R{33, 15, 36, 17}, R{36, 15, 39, 17}, kNone}},
};

#undef ROW01_DACS
#undef ROW24_DACS
#undef ROW57_DACS

// The DAC-class connectors, drawn with a double frame: class 0, then classes 1 to 3.
const PictureRect kClassRects[2][3] = {
    {{2, 2, 24, 3}, {25, 2, 35, 3}, {56, 2, 71, 3}},
    {{57, 18, 79, 19}, {46, 18, 56, 19}, {10, 18, 25, 19}},
};

// DrawScope's trace coordinates are written out to fit these edges (columns 13 and 67), so they
// must change together.
constexpr PictureRect kScope{13, 1, 67, 19};

}  // namespace

const AnalogBoardInfo* AnalogBoard(int row) { return row >= 0 && row < kAnalogBoards ? &kBoards[row] : nullptr; }

// The result keeps fixed positions, 0 to 10 for the board and 11 to 13 for the class connectors,
// so an index means the same on every board. An unknown board still gets its class rectangles.
ConnectorRects BoardRects(const panel::Grid& grid, int board, int dacClass) {
    ConnectorRects rects{};
    if (const AnalogBoardInfo* info = AnalogBoard(board))
        for (size_t i = 0; i < info->connector.size(); ++i)
            if (!info->connector[i].IsNone()) rects[i] = info->connector[i].On(grid);
    // Class 0 has its own set of places, and classes 1 to 3 share the second. Any other class,
    // such as -1, leaves 11 to 13 empty.
    if (dacClass >= 0 && dacClass <= 3)
        for (size_t i = 0; i < 3; ++i) rects[11 + i] = kClassRects[dacClass == 0 ? 0 : 1][i].On(grid);
    return rects;
}

ui::Rect ScopeRect(const panel::Grid& grid) { return kScope.On(grid); }

void TextAt(ui::Canvas& canvas, const panel::Grid& grid, float x, float y, const QString& text) {
    const ui::Point p = grid.At({x, y});
    canvas.TextOut(p.x, p.y, text);
}

void DrawBoard(ui::Canvas& canvas, const panel::Grid& grid, int board, int dacClass) {
    const AnalogBoardInfo* info = AnalogBoard(board);
    if (!info) return;
    const ConnectorRects rects = BoardRects(grid, board, dacClass);
    TextAt(canvas, grid, info->nameX, info->nameY, QString::fromLatin1(info->name));
    for (size_t i = 0; i < rects.size(); ++i) {
        if (rects[i].IsEmpty()) continue;
        canvas.FillRect(rects[i], kWhite);
        // Must match the offset at which BoardRects stores the class connectors.
        if (i >= 11)
            panel::DrawDoubleFrame(canvas, rects[i]);
        else
            canvas.FrameRect(rects[i], kBlack);
    }
}

// `flashing` is an index into BoardRects. The board is repainted first, as its white fills would
// cover a frame drawn earlier; an index out of range, such as -1, gives the plain board.
void DrawBoardFlashing(ui::Canvas& canvas, const panel::Grid& grid, int board, int dacClass, int flashing) {
    DrawBoard(canvas, grid, board, dacClass);
    const ConnectorRects rects = BoardRects(grid, board, dacClass);
    if (flashing < 0 || flashing >= static_cast<int>(rects.size()) || AnalogBoard(board) == nullptr) return;
    ui::Rect frame = rects[static_cast<size_t>(flashing)];
    // Two units inside the connector, to keep clear of its own border.
    frame.Inflate(-2, -2);
    canvas.DrawFocusRect(frame);
}

void DrawScope(ui::Canvas& canvas, const panel::Grid& grid, bool bri, bool b10V) {
    const ui::Rect screen = ScopeRect(grid);
    canvas.FillRect(screen, kWhite);
    panel::DrawDoubleFrame(canvas, screen);
    if (bri) {
        TextAt(canvas, grid, 7, 10, QStringLiteral("0V -"));
        // Half a text line below the top of the "0V -" label, so that the baseline meets the dash
        // instead of the top of the letters.
        const int low = grid.Y(10) + canvas.GetTextMetrics().height / 2;
        const int high = grid.Y(5);
        canvas.Polyline({{grid.X(13), low},
                         {grid.X(14), low},
                         {grid.X(14), high},
                         {grid.X(34), high},
                         {grid.X(34), low},
                         {grid.X(67), low}});
        return;
    }
    if (b10V) {
        TextAt(canvas, grid, 6, 4, QStringLiteral("10V _"));
        TextAt(canvas, grid, 5, 14, QStringLiteral("-10V _"));
    } else {
        TextAt(canvas, grid, 7, 4, QStringLiteral("5V _"));
        TextAt(canvas, grid, 6, 14, QStringLiteral("-5V _"));
    }
    TextAt(canvas, grid, 7, 9, QStringLiteral("0V -"));
    const int level = canvas.SaveDC();
    // The ramps start at columns 13, 27, 41 and 55, each 14 wide, so the fourth would end at 69,
    // beyond the screen's edge at 67. RestoreDC lifts the clip again for later drawing.
    canvas.IntersectClipRect(screen);
    for (float x = 13; x <= 55; x += 14) {
        canvas.MoveTo(grid.X(x), grid.Y(15));
        canvas.LineTo(grid.X(x + 14), grid.Y(5));
        canvas.LineTo(grid.X(x + 14), grid.Y(15));
    }
    canvas.RestoreDC(level);
}

// Models 0, 1 and 7 are told by the low byte alone, but 3 and 5 by the whole type: 0x107 gives
// Brava, while 0x103 falls through to Lumo. `idanaHigh` matters just for models 0 and 1.
panel::PanelKind PanelKindOf(int32_t type, bool idanaHigh) {
    const uint32_t model = static_cast<uint32_t>(type) & 0xFF;
    if (model <= 1) return idanaHigh ? panel::PanelKind::StandardHighEvents : panel::PanelKind::Standard;
    if (type == 3 || type == 5 || model == 7) return panel::PanelKind::Brava;
    return panel::PanelKind::Lumo;
}

void DrawConvertPanel(ui::Canvas& canvas, const panel::Grid& grid, int32_t type, bool idanaHigh, int subTest,
                      const ui::LogFont& font) {
    // The same limit as in PanelKindOf: the models drawn as a Standard panel have no box, and so
    // no cable to it.
    const bool withBox = (static_cast<uint32_t>(type) & 0xFF) >= 2;
    panel::DrawPanel(canvas, grid, PanelKindOf(type, idanaHigh), withBox, panel::PanelTextPlacement::InFrame, font);
    if (withBox) DrawWire(canvas, grid, subTest);
}

// Both cables end at the same point, columns 56.5 and 56.8. The heights 11.6 and 11.8 are swapped
// between them because one comes from the left and the other from the right; this keeps the
// cable's two edges from crossing. Other sub-tests draw nothing.
void DrawWire(ui::Canvas& canvas, const panel::Grid& grid, int subTest) {
    if (subTest == 0)  // digital output 0
        panel::DrawCable(canvas, grid, {{54.5f, 6.2f}, {54.5f, 11.8f}, {56.5f, 11.8f}, {56.5f, 12.2f}},
                         {{54.8f, 6.2f}, {54.8f, 11.6f}, {56.8f, 11.6f}, {56.8f, 12.2f}});
    else if (subTest == 1)  // clock output
        panel::DrawCable(canvas, grid, {{67.2f, 6.2f}, {67.2f, 11.6f}, {56.5f, 11.6f}, {56.5f, 12.2f}},
                         {{67.5f, 6.2f}, {67.5f, 11.8f}, {56.8f, 11.8f}, {56.8f, 12.2f}});
}

QString RampScaleText(bool b10V) {
    return QStringLiteral("Y Scale=%1V/Div        X Scale will vary with host speed").arg(b10V ? 5 : 2);
}

// Goes with the pulse in BriStatusText: 8 µS at 2 µS a division spans 4 divisions, 3.5 µS at 1 µS
// spans 3.5, and 4.0 V is 2 divisions high.
QString BriScaleText(bool adc12Bit) {
    return QStringLiteral("Y Scale=2V/Div                        ") +
           (adc12Bit ? QStringLiteral("X Scale=2µS/Div") : QStringLiteral("X Scale=1µS/Div"));
}

QString BriStatusText(bool adc12Bit) {
    return QStringLiteral("Pulsing BRI (Amplitude=4.0V,High Period=") +
           (adc12Bit ? QStringLiteral("8µS") : QStringLiteral("3.5µS"));
}

}  // namespace outvolt
