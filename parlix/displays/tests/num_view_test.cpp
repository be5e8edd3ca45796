// The numeric view on the offscreen platform over a memory of the test's own: no paint reads
// the device while characters wait or a reply is awaited, the window is read in chunks, a failed
// read shows its status, and continual update waits for quiet traffic.
#include "parlix/displays/numview.h"

#include "parlix/displays/tests/fake_document.h"
#include "parlix/displays/tests/fake_link.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs a visible CNumView against the fake link, whose log of reads the tests inspect. The view is
// built from doc and link, so it is declared last and destroyed first. The memory holds 60000
// words, 120000 bytes, which is also the largest window shown.
class NumViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        link.Store<int16_t>(0, std::vector<int16_t>(60000, -2));
        view.resize(500, 300);
        view.OnInitialUpdate();
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The first read belongs to the opening paint; clearing the log after it lets a test count
        // only its own reads.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.Reads() > 0; }));
        link.reads.clear();
    }
    // A paint of fresh rows, now.
    void Repaint() {
        // Refresh has to come first, since a paint alone shows the old rows again without a read.
        // repaint finishes before it returns, so the log can be checked at once.
        view.Refresh();
        view.viewport()->repaint();
    }
    void Show(int32_t start, int32_t end) {
        TGraphInfo gi = view.GetGraphInfo();
        gi.lStAddr = start;
        gi.lFnAddr = end;
        view.ApplyGraphInfo(gi);
        view.viewport()->repaint();
    }

    FakeLink link;
    UsingLink using_{&link};
    FakeGraphDocument doc;
    CNumView view{doc, link};
};

TEST_F(NumViewTest, NoReadWhileTheTerminalsTrafficWaits) {
    link.charsWaiting = true;
    Repaint();
    EXPECT_TRUE(link.reads.empty()) << "characters wait";
    // 1000 bytes at 16 a row make 62.5, so the last of the 63 rows is half full.
    EXPECT_EQ(view.Rows().size(), 63u) << "the rows read last stay";
    link.charsWaiting = false;
    link.replyWaitOver = false;
    Repaint();
    EXPECT_TRUE(link.reads.empty()) << "a reply is awaited";
    link.replyWaitOver = true;
    Repaint();
    EXPECT_EQ(link.reads, (std::vector<Read>{{0, 1000}}));
    // A scroll or an uncovered window shows the rows again without a read.
    view.viewport()->repaint();
    EXPECT_EQ(link.reads.size(), 1u);
}

TEST_F(NumViewTest, ReadsLargeWindowsInChunksOfWholeRows) {
    // A read takes at most 100000 bytes, exactly 6250 rows of 16, so the split falls between rows
    // and row 6250 opens the second chunk.
    Show(0, 120000);
    EXPECT_EQ(link.reads, (std::vector<Read>{{0, 100000}, {100000, 20000}}));
    ASSERT_EQ(view.Rows().size(), 7500u);
    EXPECT_EQ(view.Rows()[6250], "00100000:      -2      -2      -2      -2      -2      -2      -2      -2")
        << "the second chunk's rows follow the first's";
    EXPECT_EQ(view.DocSize().height(), doc.TextMetrics().lineHeight * 7500 + doc.TextMetrics().extLeading);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), view.DocSize().height() - view.viewport()->height());
}

TEST_F(NumViewTest, AFailedReadShowsItsStatusOnWhite) {
    // Counted from 1 over the log that SetUp emptied, so the next read fails.
    link.failingRead = 1;
    Repaint();
    EXPECT_EQ(view.ErrorText(), QStringLiteral("Could not transfer data! Error %1").arg(ZK_ERR_NOT_CONNECTED));
    EXPECT_TRUE(view.Rows().empty());
    const QImage image = view.viewport()->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2), QColor(Qt::white));
    link.failingRead.reset();
    Repaint();
    EXPECT_TRUE(view.ErrorText().isEmpty());
}

TEST_F(NumViewTest, ContinualUpdateWaitsForQuietTraffic) {
    link.replyWaitOver = false;
    view.OnContinualUpdate();
    ASSERT_TRUE(view.IsContinual());
    // Two timer periods and half a second to spare for late ticks.
    QTest::qWait(2 * CNumView::kTimerMs + 500);
    EXPECT_TRUE(link.reads.empty()) << "two ticks while a reply is awaited";
    link.replyWaitOver = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return link.reads.size() >= 2; }, 10000)) << "a read on each tick";
    view.OnContinualUpdate();
    EXPECT_FALSE(view.IsContinual());
}

TEST_F(NumViewTest, TheSettingsCommandOpensTheNumericDialog) {
    QString title;
    QTimer poll;
    // OnNumSettings does not return while its modal dialog is open, so this timer, started
    // beforehand, fires inside the dialog's event loop, notes the title and closes it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle();
            dialog->reject();
        }
    });
    poll.start(20);
    view.OnNumSettings();
    EXPECT_EQ(title, QStringLiteral("Numeric Display Configuration"));
    EXPECT_EQ(view.GetGraphInfo().lFnAddr, 1000) << "cancelled: nothing changed";
}

TEST_F(NumViewTest, CopyTakesTheRowsShown) {
    Show(0, 32);
    // Starts disabled, and the one below enabled: each is the opposite of what is expected, so the
    // update handler must have set the state.
    ui::CmdUI cmd(ui::ID_EDIT_COPY, false);
    ASSERT_TRUE(view.RunUpdate(cmd));
    EXPECT_TRUE(cmd.Enabled());
    ASSERT_TRUE(view.RunCommand(ui::ID_EDIT_COPY));
    const QStringList lines = QApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].toStdString(), view.Rows()[0]);
    EXPECT_TRUE(lines[1].startsWith("00000016:")) << lines[1].toStdString();
    // A failed read leaves nothing to copy.
    link.failingRead = link.reads.size() + 1;
    // The failure is set one past the reads logged so far, which is the read this paint makes.
    Repaint();
    ASSERT_TRUE(view.Rows().empty());
    ui::CmdUI none(ui::ID_EDIT_COPY, true);
    view.RunUpdate(none);
    EXPECT_FALSE(none.Enabled());
}

}  // namespace
