// Pictures of the main frame with a conversation in its terminal, the About box, the string
// store's window and the device dialogs, for a person to look at.
#include "parlix/tests/frame_fixture.h"

#include "parlix/commandload.h"
#include "parlix/dialogs.h"
#include "parlix/programicon.h"
#include "parlix/resources.h"
#include "parlix/toolicons.h"
#include "platform/ui/dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>

namespace {

// Puts windows and dialogs on the screen and writes a picture of each into ZELK_SCREENSHOT_DIR. A
// case builds its subject, through Machine and Start where a frame is needed, fills it with
// content and hands it to Save, which shows the widget, waits until it is exposed and grabs it.
// The assertions cover the preparation and the writing of the files; the pictures are compared
// with nothing. An ASSERT that fails in Save ends Save alone, so the case goes on to its next
// picture.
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
        // Counted once Return has ended the typed line, so growth beyond it is the reply. XYZ gets
        // none and must be let through, or the wait would run its full 20 seconds and fail.
        const int lines = terminal->blockCount();
        ASSERT_TRUE(Eventually([&] { return terminal->blockCount() > lines || QString(line) == "XYZ"; }));
    }
    frame->SendString(L"TIMER2,S;'>Timer stopped at \\T ms\\n", false);
    frame->StoreDoc()->AddString(L"ADC,1;");
    frame->StoreDoc()->AddString(L"TIMER2,R;'>Timer: \\C at \\T ms\\n");
    ASSERT_TRUE(Eventually([&] { return terminal->toPlainText().contains("Timer stopped at"); }))
        << terminal->toPlainText().toStdString();
    Save(frame.get(), "parlix_main_frame");
}

// The program's icon at the sizes it is used, and the tool bar's own pictures at 24 and 16
// pixels (the desktop's theme replaces some of them where it has one).
TEST_F(FrameTest, GalleryIcons) {
    // The icon functions need neither a frame nor a device, so a bare widget holds the labels and
    // owns them.
    QWidget sheet;
    auto* row = new QHBoxLayout(&sheet);
    for (int side : {64, 48, 32, 16}) {
        auto* label = new QLabel(&sheet);
        label->setPixmap(ProgramIcon().pixmap(side, side));
        row->addWidget(label);
    }
    for (int side : {24, 16}) {
        for (int id : parlix::ToolBarButtons()) {
            // An id of 0 is a separator of the tool bar and has no picture.
            if (id == 0) continue;
            auto* label = new QLabel(&sheet);
            label->setPixmap(DrawnToolIcon(id, side));
            row->addWidget(label);
        }
    }
    Save(&sheet, "parlix_icons");
}

// A duplicated graph, then Window > Cascade: every window keeps a size one can use.
TEST_F(FrameTest, GalleryCascadedWindows) {
    Machine(kUsbDevice);
    ASSERT_TRUE(Start());
    // Adds a second graph to the four windows of the frame, so the cascade has five to arrange.
    frame->DispDoc()->OnWindowNew();
    ASSERT_TRUE(frame->Router().Execute(ui::ID_WINDOW_CASCADE));
    Save(frame.get(), "parlix_cascaded");
}

TEST_F(FrameTest, GalleryAbout) {
    ui::Dialog about(parlix::AboutDialog(), nullptr);
    about.setWindowTitle("About Parlix");
    about.SetText(parlix::IDC_ABOUT_VERSION, "Parlix 1.36, October 2018");
    Save(&about, "parlix_about");
}

TEST_F(FrameTest, GalleryStringStore) {
    Machine(kUsbDevice);
    ASSERT_TRUE(Start());
    for (const wchar_t* line : {L"ADC,1;", L"TIMER2,R;'>Timer: \\C at \\T ms\\n", L"MEMTOP,?;", L"ADCMEM,P;",
                                L"DIG,O,1,255;'>Outputs high\\n", L"ERR;"})
        frame->StoreDoc()->AddString(line);
    ui::ChildFrame* store = nullptr;
    for (ui::ChildFrame* child : frame->Children())
        if (child->GetView()->GetDocument() == frame->StoreDoc()) store = child;
    // The loop leaves null when no window shows the store, and the calls below need one.
    ASSERT_NE(store, nullptr);
    frame->MdiArea()->setActiveSubWindow(store);
    store->resize(360, 220);
    // Activation is waited for, so that the picture shows the title bar of an active window.
    ASSERT_TRUE(Eventually([&] { return frame->MdiArea()->activeSubWindow() == store; }));
    Save(store, "parlix_string_store");
}

TEST_F(FrameTest, GalleryDeviceDialogs) {
    Machine(kUsbDevice);
    ASSERT_TRUE(Start());
    // The dialogs are locals with the frame as parent: they go at the end of the case, before
    // TearDown destroys the frame, so none is deleted twice.
    CLoadCmdDlg load(frame->Session().Config(), *frame->StoreDoc(), *frame->ChatDoc(), frame.get());
    load.show();  // the dialog's start fills the edit from its member
    load.SetText(CLoadCmdDlg::kEditId, "ADCMEM,MEMDAC");
    Save(&load, "parlix_load_command");

    CInfoDlg info(frame->Session().Config(), frame.get());
    Save(&info, "parlix_device_info");

    // ADCMEM is loaded through the session's handle before the level dialog looks up the same
    // name.
    ASSERT_EQ(LoadCommandList(frame->Session().Config().GetHand(), L"ADCMEM"), ZK_OK);
    CLevelDlg level(frame->Session().Config(), frame.get());
    level.show();
    level.SetText(CLevelDlg::kEditId, "ADCMEM");
    level.OnFind();
    Save(&level, "parlix_revision_level");
}

}  // namespace
