// The graph display in the program's frame on the offscreen platform, over the library, the USB
// driver and the simulated device: memory written with ZkToZelk drawn as written, zoom and the
// rubber band, continual update, Duplicate and the close rule, the setup file and printing.
#include "library/include/zkapi.h"
#include "parlix/resources.h"
#include "parlix/tests/frame_fixture.h"
#include "parlix/tests/scripted_keyboard.h"
#include "platform/ui/printing.h"

#include <QFileInfo>
#include <QImage>
#include <QMdiArea>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <vector>

using namespace parlix;

namespace {

// Drives an open graph view over real device memory and judges it by its settings and its pixels.
// ShowWords writes words and sets the window, Picture paints the view into an image, and TraceRows
// and RowOf turn that image and an expected value into pixel rows for Near to compare. The helpers
// reach the view, its layout and the session through the frame at each call, so they need a
// finished SetUp and an existing view at the index given.
class GraphWindowTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        Machine(kUsbDevice);
        // A failed ASSERT in SetUp makes gtest skip the case's body, so the bodies can count on a
        // started frame with one view.
        ASSERT_TRUE(Start());
        ASSERT_EQ(frame->DispDoc()->GetViewCount(), 1);
        ui::ChildFrame* child = Child(0);
        frame->MdiArea()->setActiveSubWindow(child);
        child->resize(640, 420);
        // The resize may reach the view later. The pixel positions in the cases come from its
        // layout, so the set-up waits for a width near the 640 asked for.
        ASSERT_TRUE(Eventually([&] { return View()->width() > 500; }));
    }
    CDispView* View(size_t i = 0) const { return frame->DispDoc()->ViewAt(i); }
    // The cast is unchecked: it holds as long as the parent widget of a view is its child frame.
    ui::ChildFrame* Child(size_t i) const { return static_cast<ui::ChildFrame*>(View(i)->parentWidget()); }
    void Write(uint32_t address, std::vector<int16_t> values) {
        // The length is in bytes, two per word, so 500 words are sent as 1000. A failed ASSERT
        // leaves Write alone; the calling case runs on with the failure recorded.
        ASSERT_EQ(ZkToZelk(frame->Session().Config().GetHand(), values.data(), static_cast<uint32_t>(values.size() * 2),
                           address, 0),
                  ZK_OK);
    }
    // Words 0..999 of address 0.., shown over 0..200 of value.
    void ShowWords(int16_t first, int16_t second) {
        std::vector<int16_t> values(500, first);
        // Word 250 lies at byte address 500, the middle of the window, so `first` fills the left
        // half of the trace and `second` the right half.
        std::fill(values.begin() + 250, values.end(), second);
        Write(0, values);
        // Starts from a copy of the view's current settings, so the fields not set below keep
        // their values.
        TGraphInfo gi = View()->GetGraphInfo();
        gi.lStAddr = 0;
        gi.lFnAddr = 1000;
        gi.dYTop = 200;
        gi.dYBot = 0;
        View()->ApplyGraphInfo(gi, true, true, true);
    }
    // grab() paints the widget at once, without waiting for the event loop, so a drawing that is
    // due takes place inside this call.
    QImage Picture() { return View()->grab().toImage(); }
    // The trace's rows in one pixel column that have its colour.
    std::vector<int> TraceRows(const QImage& image, int x) {
        // Pixels are matched by exact colour, so a blended or overdrawn pixel of the trace is not
        // counted.
        const QColor trace = ui::ToQColor(View()->Colours()[COL_TRACE_FORE]);
        const ui::Rect& t = View()->Layout().rTrace;
        std::vector<int> rows;
        // The edge rows of the rectangle are left out, so that nothing drawn along them passes for
        // trace.
        for (int y = t.top + 1; y < t.bottom - 1; ++y)
            if (image.pixelColor(x, y) == trace) rows.push_back(y);
        return rows;
    }
    // The row a value lands on.
    int RowOf(double value) {
        const ui::Rect& t = View()->Layout().rTrace;
        const TGraphInfo& gi = View()->GetGraphInfo();
        // Values grow upwards and rows downwards, so the distance is taken from the top value:
        // with the range 200 to 0, 150 lands a quarter of the height down and 50 three quarters.
        // The top and bottom values must differ, or this divides by zero.
        return static_cast<int>(std::lround(t.top + (gi.dYTop - value) * t.Height() / (gi.dYTop - gi.dYBot)));
    }
    static bool Near(const std::vector<int>& rows, int row) {
        // One row of tolerance takes up rounding differences between RowOf and the drawing. An
        // empty list gives false, so a negative check proves something only beside a positive one
        // on the same column.
        for (int y : rows)
            if (std::abs(y - row) <= 1) return true;
        return false;
    }
};

// The drawing asks the frame between its reads: Ctrl+Break held stops it, with the alert sound,
// and the trace stays empty; let go, the next drawing is whole.
TEST_F(GraphWindowTest, CtrlBreakStopsTheDrawing) {
    auto keyboard = std::make_unique<ScriptedKeyboard>();
    // The raw pointer is taken before the unique_ptr is given away; through it the case goes on
    // pressing and releasing the key.
    ScriptedKeyboard* keys = keyboard.get();
    frame->UseKeyboardState(std::move(keyboard));
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    const ui::Rect& t = View()->Layout().rTrace;
    const int quarter = t.left + t.Width() / 4;

    // Pressed before ShowWords, so that no drawing of the new words can start with the key up.
    keys->breakHeld = true;
    ShowWords(150, 50);
    EXPECT_TRUE(TraceRows(Picture(), quarter).empty()) << "stopped before its first read";
    ASSERT_FALSE(boxes.beeps.empty());
    EXPECT_EQ(boxes.beeps.back(), ui::MB_ICONWARNING);

    keys->breakHeld = false;
    boxes.beeps.clear();
    // Neither memory nor settings have changed since the stopped drawing, so the trace is
    // invalidated by hand to ask for a new one. The beeps were cleared first, so the last check
    // hears this drawing alone.
    View()->InvalidateTrace();
    EXPECT_TRUE(Near(TraceRows(Picture(), quarter), RowOf(150)));
    EXPECT_TRUE(boxes.beeps.empty());
}

TEST_F(GraphWindowTest, ShowsTheShapeWrittenToTheDevice) {
    ShowWords(150, 50);
    const QImage image = Picture();
    const ui::Rect& t = View()->Layout().rTrace;
    const int quarter = t.left + t.Width() / 4;
    // With the window 0 to 1000 the two columns stand near addresses 250 and 750, well clear of
    // the step at 500, so a pixel of rounding cannot move them into the other half.
    const int threeQuarters = t.left + t.Width() * 3 / 4;
    EXPECT_TRUE(Near(TraceRows(image, quarter), RowOf(150))) << "the first half high";
    EXPECT_FALSE(Near(TraceRows(image, quarter), RowOf(50)));
    EXPECT_TRUE(Near(TraceRows(image, threeQuarters), RowOf(50))) << "the second half low";
    EXPECT_FALSE(Near(TraceRows(image, threeQuarters), RowOf(150)));
    // The axes show the window and the value range.
    EXPECT_EQ(View()->XAxis().Axis().GetStart(), 0);
    EXPECT_EQ(View()->XAxis().Axis().GetEnd(), 1000);
    EXPECT_TRUE(View()->XAxis().isVisible());
    EXPECT_TRUE(View()->YAxis().isVisible());
    const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR);
    // QImage::save does not create folders, so the path is made first; mkpath also succeeds when
    // it already exists.
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(QDir(dir).filePath("parlix_graph_view.png")));
    EXPECT_TRUE(frame->grab().save(QDir(dir).filePath("parlix_graph_frame.png")));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(GraphWindowTest, ZoomButtonsAndRubberBandChangeTheRanges) {
    ShowWords(150, 50);
    // The start stays at 0 and the end moves: 1000 becomes 500 here, and the other button brings
    // it back to 1000.
    QTest::mouseClick(&View()->ExpandButton(), Qt::LeftButton);
    EXPECT_EQ(View()->GetGraphInfo().lFnAddr, 500) << "enlarge halves the window";
    EXPECT_EQ(View()->XAxis().Axis().GetEnd(), 500);
    QTest::mouseClick(&View()->ContractButton(), Qt::LeftButton);
    EXPECT_EQ(View()->GetGraphInfo().lFnAddr, 1000) << "reduce doubles it";

    const ui::Rect t = View()->Layout().rTrace;
    // A copy, not a reference: the drag changes the view's settings, and the expected values must
    // be worked out from the ranges before it.
    const TGraphInfo before = View()->GetGraphInfo();
    const QPoint from(t.left + t.Width() / 4, t.top + t.Height() / 4);
    const QPoint to(t.left + t.Width() / 2, t.top + t.Height() / 2);
    QTest::mousePress(View(), Qt::LeftButton, Qt::NoModifier, from);
    // A move changes no button, hence NoButton, but the set of held buttons has the left one in
    // it, as during a real drag.
    QMouseEvent move(QEvent::MouseMove, to, View()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View(), &move);
    QTest::mouseRelease(View(), Qt::LeftButton, Qt::NoModifier, to);
    const TGraphInfo& after = View()->GetGraphInfo();
    // The band runs from a quarter to a half of the trace both ways, so about 250 to 500 in
    // addresses and 150 down to 100 in values. Expectations go through the same conversions, so
    // whole-pixel rounding does not upset the exact comparison.
    EXPECT_EQ(after.lStAddr, XToAddr(before, t, from.x()));
    EXPECT_EQ(after.lFnAddr, XToAddr(before, t, to.x()));
    EXPECT_EQ(after.dYTop, YToValue(before, t, from.y()));
    EXPECT_EQ(after.dYBot, YToValue(before, t, to.y()));
    EXPECT_EQ(View()->YAxis().Axis().GetStart(), after.dYTop);
    EXPECT_EQ(View()->XAxis().Axis().GetStart(), after.lStAddr);

    // A band 7 pixels high changes nothing.
    const TGraphInfo zoomed = View()->GetGraphInfo();
    QTest::mousePress(View(), Qt::LeftButton, Qt::NoModifier, from);
    // The band is 40 pixels wide, so it is the height that makes it too small.
    QTest::mouseRelease(View(), Qt::LeftButton, Qt::NoModifier, from + QPoint(40, 7));
    EXPECT_EQ(View()->GetGraphInfo().lStAddr, zoomed.lStAddr);
    EXPECT_EQ(View()->GetGraphInfo().dYTop, zoomed.dYTop);
}

TEST_F(GraphWindowTest, ContinualUpdateRedrawsAfterTheMemoryChanges) {
    // Both halves get the same value, because the column looked at is the middle one, where
    // ShowWords would otherwise put its step.
    ShowWords(150, 150);
    const ui::Rect& t = View()->Layout().rTrace;
    const int x = t.left + t.Width() / 2;
    ASSERT_TRUE(Eventually([&] { return Near(TraceRows(Picture(), x), RowOf(150)); }));
    frame->Router().Execute(ID_CONTINUAL_UPDATE);
    ASSERT_TRUE(View()->IsContinual());
    // No settings are applied and no trace is invalidated after this write, so the change is left
    // to the view's own update. From 150 to 30 the trace falls by 0.6 of the height, far beyond
    // the tolerance of Near.
    Write(0, std::vector<int16_t>(500, 30));
    EXPECT_TRUE(Eventually([&] { return Near(TraceRows(Picture(), x), RowOf(30)); }, 10000))
        << "the next tick draws the new memory";
    // The same call switches the update off when it is on.
    View()->OnContinualUpdate();
    EXPECT_FALSE(View()->IsContinual());
}

TEST_F(GraphWindowTest, DuplicateAndTheLastViewStays) {
    Child(0)->close();
    QApplication::processEvents();
    EXPECT_EQ(frame->DispDoc()->GetViewCount(), 1) << "the last view cannot be closed";
    // Sets a known range before the duplicate is made, to compare the new view with.
    ShowWords(100, 100);
    CDispView* second = frame->DispDoc()->OnWindowNew();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(frame->DispDoc()->GetViewCount(), 2);
    EXPECT_EQ(second->GetGraphInfo().dYTop, 200) << "the new view has the first view's settings";
    Child(1)->close();
    // With two views open the close goes through, but the view may leave the document later, so
    // the count is polled.
    EXPECT_TRUE(Eventually([&] { return frame->DispDoc()->GetViewCount() == 1; }));
}

TEST_F(GraphWindowTest, SetupKeepsEveryViewWithItsSettings) {
    ShowWords(100, 100);
    frame->DispDoc()->OnWindowNew();
    frame->DispDoc()->OnWindowNew();
    // The three views are made to differ: the first keeps the ShowWords range, the second turns
    // black and white and the third has its own window. Settings restored to the wrong view would
    // show.
    TGraphInfo third = View(2)->GetGraphInfo();
    third.lStAddr = 2000;
    third.lFnAddr = 2400;
    View(2)->ApplyGraphInfo(third, false, false, false);
    View(1)->OnBlackAndWhite();
    const std::wstring path = WorkFile("three.PXCF").wstring();
    frame->SaveSetup(path, true);

    // Two views go, and come back from the file.
    delete Child(2);
    // Deleted from the back: taking index 1 first would move the third view down to 1 and leave
    // nothing at 2. The view is a child widget and is destroyed with its frame.
    delete Child(1);
    ASSERT_EQ(frame->DispDoc()->GetViewCount(), 1);
    frame->LoadSetup(path);
    ASSERT_EQ(frame->DispDoc()->GetViewCount(), 3);
    EXPECT_EQ(View(2)->GetGraphInfo().lStAddr, 2000);
    EXPECT_EQ(View(2)->GetGraphInfo().lFnAddr, 2400);
    EXPECT_TRUE(View(1)->IsBlack()) << "restored as a flag";
    EXPECT_EQ(View(0)->GetGraphInfo().dYTop, 200);

    // "nWindows" 0 keeps one view.
    std::string text = [&] {
        std::ifstream in(WorkFile("three.PXCF"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const size_t at = text.find("nWindows=\"3\"");
    ASSERT_NE(at, std::string::npos) << text;
    // The text nWindows="3" with its quotes is 12 characters long, so exactly the attribute is
    // replaced.
    text.replace(at, 12, "nWindows=\"0\"");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // LoadSetup reads it.
    std::ofstream(WorkFile("none.PXCF")) << text;
    frame->LoadSetup(WorkFile("none.PXCF").wstring());
    EXPECT_EQ(frame->DispDoc()->GetViewCount(), 1);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(GraphWindowTest, AFirstRunKnowsTheDeviceMemory) {
    // No setup file: the window is bounded by what the device holds, not by the default size.
    uint32_t size = 0;
    ASSERT_EQ(ZkGetUserMemorySize(frame->Session().Config().GetHand(), &size), ZK_OK);
    ASSERT_GT(size, 40000u);
    EXPECT_EQ(View()->GetGraphInfo().lMaxAddr, static_cast<int32_t>(size)) << "asked when the display opened";
    // Each step doubles the window until it meets the limit. Forty doublings would take even a
    // one-byte window past the range of a 32-bit address, so the end must have been held at the
    // memory size.
    for (int i = 0; i < 40; ++i) View()->OnReduce();
    EXPECT_EQ(View()->GetGraphInfo().lFnAddr, static_cast<int32_t>(size)) << "Reduce goes on to the end of memory";
    CDispView* second = frame->DispDoc()->OnWindowNew();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetGraphInfo().lMaxAddr, static_cast<int32_t>(size));
}

TEST_F(GraphWindowTest, PrintsOnePageWithItsHeader) {
    ShowWords(150, 50);
    const QString pdf = QString::fromStdString(WorkFile("graph.pdf").string());
    ASSERT_TRUE(ui::PrintToPdf(pdf, *View()));
    const QString tool = QStandardPaths::findExecutable("pdftotext");
    ASSERT_FALSE(tool.isEmpty()) << "pdftotext (poppler-utils) is needed";
    QProcess text;
    // The dash sends the text to standard output. pdftotext ends each page with a form feed, which
    // is what the page count below relies on.
    text.start(tool, {pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(20000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains("Graphical Display")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("Addr")) << "the X axis is printed";
    EXPECT_EQ(printed.count(u'\f'), 1) << "one page";
    // A picture of the page for the gallery.
    const QString raster = QStandardPaths::findExecutable("pdftoppm");
    // This tool is optional: without it the gallery picture is skipped and the case can still
    // pass.
    if (!raster.isEmpty()) {
        QDir().mkpath(QStringLiteral(ZELK_SCREENSHOT_DIR));
        QProcess page;
        page.start(raster,
                   {"-png", "-r", "60", "-singlefile", pdf, QDir(ZELK_SCREENSHOT_DIR).filePath("parlix_graph_print")});
        EXPECT_TRUE(page.waitForFinished(20000));
    }
    // The view is laid out for its window again.
    EXPECT_LT(View()->Layout().rTrace.right, View()->width());
}

TEST_F(GraphWindowTest, APrintedPageOfManyWordsStaysSmall) {
    // Words that swing from end to end: every printed column is a line of full height (100,000
    // words), or every segment of the polyline a steep slope (20,000 words on a page some
    // 9,000 printer pixels wide).
    std::vector<int16_t> values(100000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int16_t>(i % 2 ? 30000 : -30000);
    Write(0, values);
    // The ends are byte addresses: 200000 covers all 100,000 words and 40000 the first 20,000.
    // Both passes write the same file, and its size is taken before the next pass replaces it.
    for (int32_t end : {200000, 40000}) {
        TGraphInfo gi = View()->GetGraphInfo();
        gi.lStAddr = 0;
        gi.lFnAddr = end;
        View()->ApplyGraphInfo(gi, true, true, true);
        const QString pdf = QString::fromStdString(WorkFile("words.pdf").string());
        ASSERT_TRUE(ui::PrintToPdf(pdf, *View()));
        EXPECT_LT(QFileInfo(pdf).size(), 1000000) << end << ": lines, not a point per printer pixel";
    }
}

}  // namespace
