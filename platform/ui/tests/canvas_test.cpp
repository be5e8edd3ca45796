/*
 * Checks canvases by what they leave behind: single pixels, the extent of the ink or whole images,
 * and for the recorder the text of its calls. Drawn runs a drawing function on a PainterCanvas
 * over a small white image and gives the finished image back. Scene is one drawing made twice,
 * straight and through a recording, so that the two images can be compared.
 */
#include "platform/ui/canvas.h"

#include "platform/ui/tests/test_fonts.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace ui {
namespace {

// A pixel read from an RGB32 image has an alpha of FF, so it can be compared with these as a
// whole.
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

QImage Blank(int w = 64, int h = 48) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

template <class Draw>
QImage Drawn(Draw draw, QImage image = Blank()) {
    // The canvas goes out of scope while its painter is still active, and the painter ends before
    // the image is handed back, since an image must not be moved away under a painter.
    QPainter painter(&image);
    {
        PainterCanvas canvas(painter);
        draw(canvas);
    }
    painter.end();
    return image;
}

// Edges follow the Win32 rule that right and bottom lie outside. A case names one pixel that must
// be black and another that must stay white, so an edge that is off by one fails.
TEST(PainterCanvasTest, EdgesAsTheProgramsCountThem) {
    struct Case {
        const char* what;
        std::function<void(Canvas&)> draw;
        QPoint inked;
        QPoint blank;
    };
    const Case cases[] = {
        {"a line leaves out its end",
         [](Canvas& c) {
             // Inks x 2 to 9.
             c.MoveTo(2, 5);
             c.LineTo(10, 5);
         },
         {9, 5},
         {10, 5}},
        {"a vertical line too",
         [](Canvas& c) {
             c.MoveTo(4, 2);
             c.LineTo(4, 9);
         },
         {4, 8},
         {4, 9}},
        {"and from its other end",
         [](Canvas& c) {
             c.MoveTo(4, 9);
             c.LineTo(4, 2);
         },
         {4, 3},
         {4, 2}},
        {"a line drawn leftwards",
         [](Canvas& c) {
             // Leftwards the same rule inks x 10 down to 3: the end left out is now the smallest
             // x.
             c.MoveTo(10, 5);
             c.LineTo(2, 5);
         },
         {3, 5},
         {2, 5}},
        {"a vertical line starts at its first pixel",
         [](Canvas& c) {
             c.MoveTo(4, 9);
             c.LineTo(4, 2);
         },
         {4, 9},
         {4, 10}},
        {"a rectangle's border is inside it",
         [](Canvas& c) {
             // Columns 2 to 11 and rows 2 to 7, so (11,7) is the border's last corner.
             c.Rectangle({2, 2, 12, 8});
         },
         {11, 7},
         {12, 7}},
        {"a frame too",
         [](Canvas& c) {
             c.FrameRect({2, 2, 12, 8}, RGB(0, 0, 0));
         },
         {2, 7},
         {2, 8}},
        {"a fill covers right and bottom less one",
         [](Canvas& c) {
             c.FillRect({2, 2, 12, 8}, RGB(0, 0, 0));
         },
         {11, 7},
         {12, 8}},
        {"without a pen a rectangle fills one less",
         [](Canvas& c) {
             // With a pen (11,7) would be border; with none the fill ends at (10,6), one short of
             // what FillRect covers for the same rectangle.
             c.SelectPen({PenStyle::Null});
             c.SelectBrush(Brush::Solid(0));
             c.Rectangle({2, 2, 12, 8});
         },
         {10, 6},
         {11, 7}},
        {"a polyline leaves out only its last point",
         [](Canvas& c) {
             // (6,1) ends one piece and starts the next, so it is inked.
             c.Polyline({{1, 1}, {6, 1}, {6, 6}});
         },
         {6, 1},
         {6, 6}},
        {"the window origin moves the drawing",
         [](Canvas& c) {
             // The origin is subtracted: (12 - 10, 13 - 10) is pixel (2,3).
             c.SetWindowOrg(10, 10);
             c.SetPixel(12, 13, 0);
         },
         {2, 3},
         {12, 13}},
        {"a clip keeps drawing inside it",
         [](Canvas& c) {
             c.IntersectClipRect({0, 0, 5, 5});
             c.FillRect({0, 0, 20, 20}, 0);
         },
         {4, 4},
         {5, 5}},
    };
    for (const Case& c : cases) {
        QImage image = Drawn(c.draw);
        EXPECT_EQ(image.pixel(c.inked), kBlack) << c.what;
        EXPECT_EQ(image.pixel(c.blank), kWhite) << c.what;
    }
}

// Black at (0,0) needs both put back: with the new pen the pixel would be red, and with the new
// origin the line would start at (-5,-5), off the image.
TEST(PainterCanvasTest, SaveAndRestoreBringBackPenAndOrigin) {
    QImage image = Drawn([](Canvas& c) {
        int level = c.SaveDC();
        c.SelectPen({PenStyle::Solid, 1, RGB(255, 0, 0)});
        c.SetWindowOrg(5, 5);
        c.RestoreDC(level);
        c.MoveTo(0, 0);
        c.LineTo(3, 0);
    });
    EXPECT_EQ(image.pixel(0, 0), kBlack);
}

TEST(PainterCanvasTest, TextIsPlacedByItsAlignment) {
    LogFont font{.height = -12, .faceName = test::g_mono.toStdWString()};
    auto inkRows = [](const QImage& image) {
        // The start values lie beyond the image on either side, so the first inked pixel sets
        // both.
        int top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != kWhite) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        return std::pair{top, bottom};
    };
    // No SetTextAlign here: this checks the alignment a canvas starts with, where the point is at
    // the text's top.
    auto byTop = inkRows(Drawn([&](Canvas& c) {
        c.SelectFont(font);
        c.TextOut(2, 20, "XX");
    }));
    auto byBottom = inkRows(Drawn([&](Canvas& c) {
        c.SelectFont(font);
        c.SetTextAlign(TA_LEFT | TA_BOTTOM);
        c.TextOut(2, 20, "XX");
    }));
    EXPECT_GE(byTop.first, 20);      // text hangs below its point
    EXPECT_LT(byBottom.second, 20);  // and sits above it
}

TEST(PainterCanvasTest, CentredLinesKeepTheirTrailingBlanks) {
    // A text picture: each line padded to one width, so its columns line up when centred.
    LogFont font{.height = -12, .faceName = test::g_mono.toStdWString()};
    auto firstInkColumn = [](const QImage& image) {
        // Columns are the outer loop, so the first hit is the leftmost ink, at whatever height.
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != kWhite) return x;
        return -1;
    };
    auto left = [&](const char* text) {
        return firstInkColumn(Drawn(
            [&](Canvas& c) {
                c.SelectFont(font);
                c.DrawText(text, {0, 0, 200, 40}, DT_CENTER | DT_NOPREFIX);
            },
            Blank(200, 40)));
    };
    // In a fixed-pitch font both texts are five cells wide and begin at the same column. For a
    // cell of width w that is (200 - 5w) / 2, while a lone X begins at (200 - w) / 2, two cells
    // further right.
    EXPECT_EQ(left("X    "), left("XXXXX"));
    EXPECT_LT(left("X    "), left("X"));
    EXPECT_EQ(left("X    \n"), left("XXXXX")) << "a line before a break keeps its blanks too";
}

// Everything a picture of the programs uses, once.
void Scene(Canvas& c) {
    c.FillRect({0, 0, 120, 80}, RGB(255, 255, 255));
    c.SelectPen({PenStyle::Solid, 1, RGB(0, 0, 255)});
    c.SelectBrush(Brush::Solid(RGB(255, 255, 0)));
    c.Rectangle({4, 4, 40, 30});
    c.Ellipse({44, 4, 80, 30});
    c.FrameRect({2, 2, 118, 78}, RGB(0, 0, 0));
    c.MoveTo(4, 40);
    c.LineTo(100, 60);
    c.Polyline({{10, 70}, {30, 50}, {50, 70}});
    c.SetTextColor(RGB(255, 0, 0));
    c.SetBkMode(TRANSPARENT);
    c.SelectFont(LogFont{.height = -11, .faceName = test::g_sans.toStdWString()});
    c.TextOut(60, 35, "Zelk");
    c.SetTextAlign(TA_RIGHT | TA_BASELINE);
    c.TextOut(116, 75, "2µS/Div");
    c.DrawText("Front\npanel", {82, 4, 118, 30}, DT_CENTER);
    c.DrawFocusRect({84, 40, 110, 50});
    QImage tick(5, 5, QImage::Format_RGB32);
    tick.fill(Qt::white);
    tick.setPixel(2, 2, 0xFF000000);
    // AND leaves what is beneath where the bitmap is white and blackens it where the bitmap is
    // black, here at (20 + 2, 34 + 2) = (22,36).
    c.DrawBitmap(20, 34, tick, Rop::And);
    int level = c.SaveDC();
    // The clip's right edge is outside it: of the two pixels below, x 59 is drawn and x 60 is not.
    c.IntersectClipRect({0, 0, 60, 80});
    c.SetPixel(59, 79, RGB(0, 128, 0));
    c.SetPixel(60, 79, RGB(0, 128, 0));
    c.RestoreDC(level);
}

TEST(RecordingCanvasTest, PlayedBackItDrawsWhatThePainterDraws) {
    // Both images start white and at the same size, so a difference points to the recording: a
    // lost call, a changed argument or a wrong order.
    QImage direct = Drawn(Scene, Blank(120, 80));
    RecordingCanvas recording;
    Scene(recording);
    QImage replayed = Drawn([&](Canvas& c) { recording.Replay(c); }, Blank(120, 80));
    EXPECT_EQ(direct, replayed);
    EXPECT_EQ(direct.pixel(22, 36), kBlack);  // the AND picture's black dot
    EXPECT_EQ(direct.pixel(60, 79), kWhite);  // clipped away
}

TEST(RecordingCanvasTest, KeepsTheCallsWithTheirArgumentsAndFixedMetrics) {
    RecordingCanvas c;
    c.MoveTo(1, 2);
    c.LineTo(3, 4);
    c.FrameRect({0, 0, 10, 5}, RGB(0, 0, 0));
    c.TextOut(5, 6, "ab");
    EXPECT_EQ(c.Calls(),
              (std::vector<QString>{"MoveTo(1,2)", "LineTo(3,4)", "FrameRect(0,0,10,5,#000000)", "TextOut(5,6,ab)"}));
    // Three characters of 8 by 16. No font is selected, so the numbers do not hang on the fonts of
    // the machine.
    EXPECT_EQ(c.GetTextExtent("abc"), (Size{24, 16}));
    EXPECT_EQ(c.GetTextMetrics().ascent, 13);
}

TEST(BufferedPaintTest, CopiesTheFinishedAreaInOneGo) {
    QImage image = Drawn([](Canvas& target) {
        // The cast holds because Drawn passes a PainterCanvas.
        BufferedPaint buffer(static_cast<PainterCanvas&>(target), {10, 10, 30, 20});
        EXPECT_TRUE(buffer.Buffered());
        buffer.Target().FillRect({0, 0, 64, 48}, RGB(0, 0, 0));  // only its area reaches the target
    });
    // Read once the buffer has gone out of scope. (10,10) and (29,19) are the first and last
    // pixels of the area, the other two lie just outside it.
    EXPECT_EQ(image.pixel(10, 10), kBlack);
    EXPECT_EQ(image.pixel(29, 19), kBlack);
    EXPECT_EQ(image.pixel(30, 20), kWhite);
    EXPECT_EQ(image.pixel(9, 9), kWhite);

    QImage printed = Blank();
    QPainter painter(&printed);
    // Made with true, as PrintTo makes its canvas. The buffer then hands out this canvas itself,
    // and drawing goes straight to it.
    PainterCanvas printer(painter, true);
    BufferedPaint direct(printer, {10, 10, 30, 20});
    EXPECT_FALSE(direct.Buffered());
    EXPECT_EQ(&direct.Target(), &printer);
}

}  // namespace
}  // namespace ui
