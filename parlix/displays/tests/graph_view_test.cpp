// The graph view on the offscreen platform over a memory of the test's own: no paint reads the
// device while characters wait or a reply is awaited, and continual update waits for the same.
#include "parlix/displays/graphview.h"

#include "parlix/colours.h"
#include "parlix/displays/tests/fake_document.h"
#include "parlix/displays/tests/fake_link.h"
#include "parlix/displays/tests/gallery.h"
#include "parlix/displays/tests/pictures.h"
#include "parlix/resources.h"
#include "platform/ui/tests/platform_time.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace {

// A shown view that has already painted once, over a memory filled with a constant value. Tests
// change the fake link's state or the memory and then look at the reads the view made, its record
// or its pixels.
class GraphViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 20000 words fill exactly the 40000 bytes the link reports as its size, so the view can
        // scroll anywhere without a refused read. They are stored before the view opens because
        // its first paint reads them.
        link.Store<int16_t>(0, std::vector<int16_t>(20000, 100));
        view.resize(500, 300);
        view.OnInitialUpdate();
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The first trace may be drawn after the window is exposed. Waiting for it before clearing
        // the reads keeps that opening read out of the tests' counts.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.TraceDrawings() > 0; }));
        link.reads.clear();
    }
    // A paint of the trace, now.
    void Repaint() {
        // Marking the trace stale is what makes the paint read the device, since a bare repaint
        // shows the kept picture. Qt's repaint() paints before it returns, so the reads can be
        // checked at once.
        view.InvalidateTrace();
        view.repaint();
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // view goes before the document and link it was built on.
    FakeLink link;
    UsingLink using_{&link};
    FakeGraphDocument doc;
    CDispView view{doc, link};
};

TEST_F(GraphViewTest, NoReadWhileTheTerminalsTrafficWaits) {
    link.charsWaiting = true;
    Repaint();
    EXPECT_TRUE(link.reads.empty()) << "characters wait";
    link.charsWaiting = false;
    link.replyWaitOver = false;
    Repaint();
    EXPECT_TRUE(link.reads.empty()) << "a reply is awaited";
    link.replyWaitOver = true;
    Repaint();
    // One read of 1000 bytes from address 0 is the window the view opens with, 500 words. The two
    // paints held back before it left no reads behind.
    EXPECT_EQ(link.reads, (std::vector<Read>{{0, 1000}})) << "the stale trace is read once the traffic is quiet";
    // Uncovering or the rubber band's frame shows the picture again without a read.
    view.repaint();
    EXPECT_EQ(link.reads.size(), 1u);
}

TEST_F(GraphViewTest, ContinualUpdateWaitsForQuietTraffic) {
    link.replyWaitOver = false;
    // The command is a toggle: this call starts the timer and the one at the end of the test stops
    // it.
    view.OnContinualUpdate();
    ASSERT_TRUE(view.IsContinual());
    ui::test::PassPlatformTime(2 * CDispView::kTimerMs + 10);
    EXPECT_TRUE(link.reads.empty()) << "two ticks while a reply is awaited";
    link.replyWaitOver = true;
    // Two reads are needed to show that updating goes on by itself. A single one could be a late
    // paint.
    EXPECT_TRUE(QTest::qWaitFor([&] { return link.reads.size() >= 2; }, 10000)) << "a read on each tick";
    view.OnContinualUpdate();
    EXPECT_FALSE(view.IsContinual());
}

TEST_F(GraphViewTest, ScrollingUsesTheMemorySizeLearnt) {
    link.reportedSize = 40000;
    // A page is half the window, so the 1000 bytes from 0 move on by 500. This scroll happens in
    // quiet traffic, when the device may still be asked for its size.
    view.OnHScroll(SB_PAGERIGHT, 0);
    EXPECT_EQ(view.GetGraphInfo().lStAddr, 500);
    const int asked = link.queries;
    link.replyWaitOver = false;
    view.OnHScroll(SB_PAGERIGHT, 0);
    EXPECT_EQ(view.GetGraphInfo().lStAddr, 1000) << "scrolls on the size learnt";
    EXPECT_EQ(link.queries, asked) << "nothing asked of the device while a reply is awaited";
    // The bar must follow the record even when the move was made without asking the device.
    EXPECT_EQ(view.HScrollBar().value(), HScrollState(view.GetGraphInfo()).pos);
}

// The title of the dialog a double-click opens, which is then cancelled.
QString DialogOfDoubleClick(QWidget* axis) {
    QString title;
    // The timer has to run before the double-click, because a modal dialog may hold that call
    // until it is closed. The poll then finds the dialog from inside its event loop, notes the
    // title and cancels it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle();
            dialog->reject();
        }
    });
    poll.start(20);
    QTest::mouseDClick(axis, Qt::LeftButton, Qt::NoModifier, QPoint(axis->width() / 2, 4));
    // Covers a dialog that opens only after the click has returned, and gives up after 10 seconds
    // so that a missing dialog fails the test instead of hanging it.
    if (!QTest::qWaitFor([&] { return !title.isEmpty(); }, 10000)) ADD_FAILURE() << "no dialog opened";
    return title;
}

TEST_F(GraphViewTest, DoubleClickOnAnAxisOpensItsRangeDialog) {
    EXPECT_EQ(DialogOfDoubleClick(&view.XAxis()), QStringLiteral("X Axis Range"));
    EXPECT_EQ(DialogOfDoubleClick(&view.YAxis()), QStringLiteral("Y Axis Range"));
    EXPECT_EQ(view.GetGraphInfo().lFnAddr, 1000) << "cancelled: nothing changed";
}

TEST_F(GraphViewTest, BlackAndWhiteAndBack) {
    view.OnBlackAndWhite();
    EXPECT_TRUE(view.IsBlack());
    EXPECT_EQ(view.Colours()[COL_TRACE_FORE], ui::RGB(0, 0, 0));
    EXPECT_EQ(view.Colours()[COL_AXES_BACK], ui::RGB(255, 255, 255));
    // The colour table is shared by the whole program, so the old entry is kept and put back at
    // the end for the tests that follow.
    const ui::COLORREF previous = g_colours[COL_TRACE_FORE];
    g_colours[COL_TRACE_FORE] = 0x123456;
    view.UseProgramColours();
    EXPECT_EQ(view.Colours()[COL_TRACE_FORE], ui::RGB(0, 0, 0)) << "colour changes wait for colours";
    // Leaving black and white takes the program's colours as they are now, including the change
    // made in the meantime, and not a copy from before the switch.
    view.OnBlackAndWhite();
    EXPECT_EQ(view.Colours()[COL_TRACE_FORE], 0x123456u);
    g_colours[COL_TRACE_FORE] = previous;
}

TEST_F(GraphViewTest, TheScrollCornerIsNotTheTrace) {
    for (bool black : {false, true}) {
        // The second pass goes on with the same view, so the corner is checked after switching as
        // well as on a view that was in colours from the start.
        if (black) view.OnBlackAndWhite();
        const QImage image = view.grab().toImage();
        const ui::Rect corner = view.ScrollCorner();
        ASSERT_FALSE(corner.IsEmpty());
        EXPECT_EQ(image.pixelColor(corner.left + 1, corner.bottom - 2), view.palette().color(QPalette::Window))
            << (black ? "black and white" : "colours");
    }
}

// The trace the view shows against lines drawn on a painter from the same memory.
void ExpectLinesOnAPainter(CDispView& view, FakeLink& link, const char* what) {
    // Both pictures are brought to one pixel format so that they can be compared pixel by pixel.
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A second drawer reads the same memory through the same link, with the view's rectangle,
    // colours and record. Its reads are added to the link's list too.
    CGraphDrawer lines(link);
    lines.rTrace = view.Layout().rTrace;
    const ui::COLORREF* colours = view.Colours();
    lines.m_colours = {colours[COL_TRACE_FORE], colours[COL_TRACE_BACK], colours[COL_AXES_BACK]};
    QImage want(view.size(), QImage::Format_RGB32);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are compared. The image starts with undefined contents, which does no harm as
        // only the trace's rectangle is compared and the drawer paints its background.
        QPainter painter(&want);
        ui::PainterCanvas canvas(painter);
        ASSERT_TRUE(lines.DrawData(canvas, view.GetGraphInfo()));
    }
    const QRect trace = ui::ToQt(view.Layout().rTrace);
    EXPECT_EQ(FirstDifference(shown.copy(trace), want.copy(trace)), "") << what;
}

// Noise in -1000..1000 with a spike to 1150 in every 997 samples, shown in 20000 words.
void StoreNoise(FakeLink& link, unsigned seed) {
    std::vector<int16_t> noise(20000);
    std::mt19937 random(seed);
    // The remainder is made an int before 1000 is taken away, since the generator's unsigned
    // result would wrap below zero. A fixed seed gives the same noise on every run.
    for (int16_t& v : noise) v = static_cast<int16_t>(static_cast<int>(random() % 2000) - 1000);
    // A spike stands above all the noise, so a column that missed this one sample would come out
    // visibly too short.
    for (size_t i = 0; i < noise.size(); i += 997) noise[i] = 1150;
    link.Store<int16_t>(0, noise);
}

void ShowNoise(CDispView& view) {
    // Shows the whole memory, 20000 words, with the value range a little wider than the spikes so
    // that nothing is cut off at the edges.
    TGraphInfo gi = view.GetGraphInfo();
    gi.lStAddr = 0;
    gi.lFnAddr = 40000;
    gi.dYTop = 1200;
    gi.dYBot = -1200;
    view.ApplyGraphInfo(gi, true, true, true);
}

// Many samples to a column: the view's picture shows what lines drawn on a painter give, in
// colours and in black and white.
TEST_F(GraphViewTest, PaintsTheColumnsAsLinesOnAPainterWould) {
    StoreNoise(link, 3);
    ShowNoise(view);
    // The view is 500 pixels wide, so there are over 40 samples to a pixel. Without this check a
    // change of layout could quietly move the test to the polyline path.
    ASSERT_GT(view.GetGraphInfo().ElementCount(), 4 * view.Layout().rTrace.Width()) << "the column path";
    for (bool black : {false, true}) {
        if (black) view.OnBlackAndWhite();
        ExpectLinesOnAPainter(view, link, black ? "black and white" : "colours");
        SaveScreenshot(&view,
                       black ? QStringLiteral("parlix_graph_columns_bw") : QStringLiteral("parlix_graph_columns"));
    }
}

// Read again over its last paint, the picture shows the memory as it is now.
TEST_F(GraphViewTest, ARepaintShowsTheSamplesAsTheyAreNow) {
    StoreNoise(link, 3);
    ShowNoise(view);
    ExpectLinesOnAPainter(view, link, "the first paint");
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"other noise", [&] { StoreNoise(link, 4); }},
        {"a quiet stretch", [&] { link.Store<int16_t>(8000, std::vector<int16_t>(2000, 0)); }},
        {"the stretch higher", [&] { link.Store<int16_t>(8000, std::vector<int16_t>(2000, 500)); }},
    };
    // The changes build on each other. Byte 8000 is element 4000, so the same 2000 words go from
    // noise to flat and then to another height: anything left of the taller columns of the paint
    // before would show as a difference.
    for (const auto& [what, change] : changes) {
        change();
        const int drawings = view.TraceDrawings();
        Repaint();
        // Exactly one new drawing proves that the picture compared next comes from a fresh read
        // and not from the kept one.
        ASSERT_EQ(view.TraceDrawings(), drawings + 1) << what;
        ExpectLinesOnAPainter(view, link, what);
    }
}

TEST_F(GraphViewTest, TheThumbReachesTheEndOfMemory) {
    view.OnHScroll(SB_RIGHT, 0);
    EXPECT_EQ(view.GetGraphInfo().lFnAddr, link.UserMemorySize(false));
    EXPECT_EQ(view.HScrollBar().value(), view.HScrollBar().maximum()) << "the last window: the thumb at the end";
    // Dragged back to the end, the thumb shows the last window again.
    view.OnHScroll(SB_LEFT, 0);
    // A thumb unit is more than one byte here, 40000 / 32768, so scaling the last position back
    // need not meet the end exactly. The window must still finish on the last element.
    view.OnHScroll(SB_THUMBTRACK, view.HScrollBar().maximum());
    EXPECT_EQ(view.GetGraphInfo().lFnAddr, link.UserMemorySize(false));
}

TEST_F(GraphViewTest, CopyTakesTheTraceWithItsAxes) {
    // The update handler runs first, as it does for a menu, and must enable the command before it
    // is carried out.
    ui::CmdUI cmd(ui::ID_EDIT_COPY, false);
    ASSERT_TRUE(view.RunUpdate(cmd));
    EXPECT_TRUE(cmd.Enabled()) << "a trace has been drawn";
    ASSERT_TRUE(view.RunCommand(ui::ID_EDIT_COPY));
    const QImage copied = QApplication::clipboard()->image();
    // The picture ends where the scroll bars begin, so it holds the trace and both axes but
    // neither bar.
    EXPECT_EQ(copied.width(), view.Layout().rVScrl.left);
    EXPECT_EQ(copied.height(), view.Layout().rHScrl.top);
    const ui::Rect& t = view.Layout().rTrace;
    // Two pixels in from the corner is inside the border and far from the line at value 100, so
    // the background shows there.
    EXPECT_EQ(copied.pixelColor(t.left + 2, t.top + 2), ui::ToQColor(view.Colours()[COL_TRACE_BACK]));
}

// Builds its own view in place of the fixture's, because the fixture has already opened one in
// quiet traffic. The reported size differs from the 40000 the record starts with, so an answer
// from the device can be told from a value left alone.
TEST(GraphViewOpening, AsksTheDeviceForItsMemoryUnlessItsTrafficWaits) {
    for (bool waiting : {true, false}) {
        FakeLink link;
        UsingLink using_{&link};
        link.reportedSize = 33554432;
        link.charsWaiting = waiting;
        FakeGraphDocument doc;
        CDispView view{doc, link};
        view.OnInitialUpdate();
        // While characters wait, nothing is asked and the record keeps what it had.
        EXPECT_EQ(view.GetGraphInfo().lMaxAddr, waiting ? 40000 : 33554432) << (waiting ? "waiting" : "quiet");
        EXPECT_EQ(link.queries, waiting ? 0 : 1);
    }
}

}  // namespace
