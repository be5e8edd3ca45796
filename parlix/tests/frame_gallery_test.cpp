// Pictures of the main frame with a conversation in its terminal, and of the About box, for a
// person to look at.
#include "parlix/tests/frame_fixture.h"

#include "parlix/resources.h"
#include "platform/ui/dialog.h"

#include <QMdiArea>

namespace {

void Save(QWidget* w, const char* name) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QDir().mkpath(ZELK_SCREENSHOT_DIR);
    const QString path = QDir(ZELK_SCREENSHOT_DIR).filePath(QString::fromUtf8(name) + ".png");
    ASSERT_TRUE(w->grab().save(path)) << path.toStdString();
}

TEST_F(FrameTest, GalleryMainFrameWithTerminal) {
    Machine(kUsbDevice);
    ASSERT_TRUE(Start());
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    auto* terminal = static_cast<CParlixView*>(frame->ChatDoc()->Views().front());
    terminal->setFocus();
    for (const char* line : {"ERR", "MEMTOP,?", "INFO,S,40 'switch and rotary", "XYZ", "ERR"}) {
        QTest::keyClicks(terminal, line);
        QTest::keyClick(terminal, Qt::Key_Return);
        const int lines = terminal->blockCount();
        ASSERT_TRUE(Eventually([&] { return terminal->blockCount() > lines || QString(line) == "XYZ"; }));
    }
    frame->SendString(L"TIMER2,S;'>Timer stopped at \\T ms\\n", false);
    frame->StoreDoc()->AddString("ADC,1;");
    frame->StoreDoc()->AddString("TIMER2,R;'>Timer: \\C at \\T ms\\n");
    QTest::qWait(200);
    Save(frame.get(), "parlix_main_frame");
}

TEST_F(FrameTest, GalleryAbout) {
    ui::Dialog about(parlix::AboutDialog(), nullptr);
    about.setWindowTitle("About Parlix");
    about.SetText(parlix::IDC_ABOUT_VERSION, "Parlix 1.36, October 2018");
    Save(&about, "parlix_about");
}

}  // namespace
