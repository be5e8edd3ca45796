// The grid's arithmetic at the points the plug-ins' pictures use, the panel's drawing calls,
// and a picture of each panel for the gallery.
#include "plugins/panel/panel.h"

#include "platform/ui/tests/gallery.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace panel {
namespace {

TEST(PanelGridTest, PointsLandWhereThePicturesNeedThem) {
    struct Case {
        ui::Rect area;
        GridPoint point;
        ui::Point expected;
    };
    // The third case covers an area away from the origin and a fraction: 800 * 54.5 / 80 is 545,
    // and 250 * 6.2 / 20 is 77.5, cut to 77. In the last, 79 / 80 falls just short of a pixel and
    // gives 0.
    const Case cases[] = {
        {{0, 0, 400, 100}, {3, 3}, {15, 15}},
        {{0, 0, 400, 100}, {80, 20}, {400, 100}},
        {{10, 20, 810, 270}, {54.5f, 6.2f}, {10 + 545, 20 + 77}},
        {{10, 20, 810, 270}, {0, 0}, {10, 20}},
        {{0, 0, 79, 19}, {1, 1}, {0, 0}},  // truncated, never rounded
    };
    for (const Case& c : cases) {
        const ui::Point at = Grid(c.area).At(c.point);
        EXPECT_EQ(at, c.expected) << c.point.column << "," << c.point.row;
    }
    // At 800 by 200 a column and a row are both 10 pixels, so each expected number is ten times
    // its grid value.
    const Grid grid({0, 0, 800, 200});
    EXPECT_EQ(grid.RectOf({2, 1}, {78, 14}), (ui::Rect{20, 10, 780, 140}));
    EXPECT_EQ(grid.Path({{54.5f, 6.2f}, {54.5f, 11.8f}}), (std::vector<ui::Point>{{545, 62}, {545, 118}}));
}

TEST(PanelTextTest, EveryLineOfAPanelHasTheSameWidth) {
    for (PanelKind kind : {PanelKind::StandardHighEvents, PanelKind::Standard, PanelKind::Brava, PanelKind::Lumo}) {
        const QStringList lines = PanelText(kind).split(QLatin1Char('\n'));
        // Splitting at a leading line break yields an empty first piece, which is left out of the
        // comparison; the second piece sets the width for the others.
        ASSERT_TRUE(lines.front().isEmpty()) << "each line begins with a line break";
        for (const QString& line : lines.mid(1)) EXPECT_EQ(line.size(), lines[1].size()) << line.toStdString();
    }
    // Four breaks make five lines; unlike the panels, this text does not begin with one.
    EXPECT_EQ(TestBoxText().count(QLatin1Char('\n')), 4);
}

TEST(PanelDrawingTest, PanelAndBoxAreDoubleFramedAndTheFontIsPutBack) {
    ui::RecordingCanvas dc;
    ui::LogFont dialogFont;
    dialogFont.height = -11;
    dialogFont.faceName = L"MS Shell Dlg";
    dc.SelectFont(dialogFont);
    // Drops the call that set up the dialog font, so that the first recorded call is one made by
    // DrawPanel.
    dc.Clear();
    DrawPanel(dc, Grid({0, 0, 800, 200}), PanelKind::Lumo, true, PanelTextPlacement::InFrame, dialogFont);
    const std::vector<QString>& calls = dc.Calls();
    // Stops the test here, because front() and back() below need at least one call.
    ASSERT_FALSE(calls.empty());
    // The first call is PanelFont selecting its face to measure it; the last is DrawPanel putting
    // the dialog font back.
    EXPECT_TRUE(calls.front().startsWith("SelectFont(") && calls.front().contains("Courier New"))
        << calls.front().toStdString();
    EXPECT_TRUE(calls.back().startsWith("SelectFont(") && calls.back().contains("MS Shell Dlg"))
        << calls.back().toStdString();
    auto count = [&](const char* prefix) {
        return std::count_if(calls.begin(), calls.end(), [&](const QString& c) { return c.startsWith(prefix); });
    };
    EXPECT_EQ(count("FrameRect("), 4);  // panel and box, each twice
    // One Rectangle and one DrawText for each framed area, the panel and the box.
    EXPECT_EQ(count("Rectangle("), 2);
    EXPECT_EQ(count("DrawText("), 2);
    // The Lumo panel ends at row 7: 7/20 of 200 pixels.
    EXPECT_NE(std::find_if(calls.begin(), calls.end(),
                           [](const QString& c) { return c.startsWith("FrameRect(20,10,778,70"); }),
              calls.end());
}

TEST(PanelDrawingTest, TheTextIsCentredInTheFrameOrAcrossTheArea) {
    const Grid grid({0, 0, 800, 200});
    auto textCall = [&](PanelTextPlacement placement) {
        ui::RecordingCanvas dc;
        // Drawn without the box, so the panel's text is the only DrawText call to find.
        DrawPanel(dc, grid, PanelKind::Standard, false, placement, ui::LogFont{});
        for (const QString& c : dc.Calls())
            if (c.startsWith("DrawText(")) return c;
        // An empty string contains neither rectangle, so a missing call fails the expectations
        // below.
        return QString();
    };
    // The standard frame from column 2, row 1 to column 78, row 14 at 10 pixels each; the other
    // placement must give the whole area instead.
    EXPECT_TRUE(textCall(PanelTextPlacement::InFrame).contains("20,10,780,140"))
        << textCall(PanelTextPlacement::InFrame).toStdString();
    EXPECT_TRUE(textCall(PanelTextPlacement::AcrossArea).contains("0,0,800,200"))
        << textCall(PanelTextPlacement::AcrossArea).toStdString();
}

TEST(PanelDrawingTest, ThePanelFontIsSizedToTheGrid) {
    // Cable ends land on the connectors only when a character is about 0.95 of a column wide.
    for (int width : {400, 640, 1000}) {
        // Paints on a real image, because the check depends on the width of an actual font.
        QImage image(width, 200, QImage::Format_RGB32);
        QPainter painter(&image);
        ui::PainterCanvas dc(painter);
        const Grid grid({0, 0, width, 200});
        dc.SelectFont(PanelFont(dc, grid, ui::PointFont(80, L"MS Shell Dlg")));
        // Pixels per character divided by pixels per column. At width 640 a column is 8 pixels, so
        // a character should take about 7.6.
        const double perColumn = dc.GetTextExtent(QString(76, QLatin1Char('0'))).cx / 76.0 / (width / 80.0);
        // The tolerance leaves room for heights being whole numbers: at width 400 a column is 5
        // pixels, and widths from 4.5 to 5 pass.
        EXPECT_NEAR(perColumn, 0.95, 0.05) << width;
        EXPECT_EQ(PanelFont(dc, grid, ui::LogFont{}).faceName, L"Courier New");
    }
}

TEST(PanelGalleryTest, EachPanelKind) {
    const struct {
        PanelKind kind;
        bool box;
        const char* name;
    } pictures[] = {{PanelKind::StandardHighEvents, false, "panel_standard_high_events"},
                    {PanelKind::Standard, false, "panel_standard"},
                    {PanelKind::Brava, true, "panel_brava_with_box"},
                    {PanelKind::Lumo, true, "panel_lumo_with_box"}};
    // The build has to define this macro as a string literal, since QStringLiteral accepts nothing
    // else.
    const QString folder = QStringLiteral(ZELK_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    for (const auto& picture : pictures) {
        QImage image(640, 260, QImage::Format_RGB32);
        // A new QImage holds undefined pixels, and the hollow brush below would let them show
        // through.
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image is saved.
            QPainter painter(&image);
            ui::PainterCanvas dc(painter);
            // Hollow, so that the rectangle drawn over each double frame does not fill it in.
            dc.SelectBrush(ui::Brush::Hollow());
            ui::LogFont font = ui::PointFont(80, L"MS Shell Dlg");
            DrawPanel(dc, Grid({10, 10, 630, 250}), picture.kind, picture.box, PanelTextPlacement::AcrossArea, font);
            // The wires bend at different rows and columns so that they run side by side without
            // crossing. In this area, 620 by 240, they start at x 432 and 434, both at y 84.
            DrawCable(dc, Grid({10, 10, 630, 250}), {{54.5f, 6.2f}, {54.5f, 11.8f}, {56.5f, 11.8f}, {56.5f, 12.2f}},
                      {{54.8f, 6.2f}, {54.8f, 11.6f}, {56.8f, 11.6f}, {56.8f, 12.2f}});
        }
        const QString path = QDir(folder).filePath(QString::fromUtf8(picture.name) + ".png");
        // Checks only that the file was written; the picture itself is left for a person to look
        // at.
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
}

}  // namespace
}  // namespace panel
