// Pictures of every kind of window the layer builds, for a person to look at.
#include "platform/ui/tests/gallery.h"
#include "platform/ui/dialog.h"
#include "platform/ui/docview.h"
#include "platform/ui/notifier.h"
#include "platform/ui/printing.h"
#include "platform/ui/wizard.h"

#include <QApplication>
#include <QDir>
#include <QMdiArea>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace ui {
namespace {

// The folder comes from a macro set by the build. A failed assertion in the helper returns from
// the helper alone, so the test is marked as failed but its later lines still run.
void Save(QWidget* w, const char* name) { test::SaveGalleryPicture(w, ZELK_SCREENSHOT_DIR, name); }

// Labels sit 2 units lower than the field beside them, as 41 against 39, to line up with its text.
// The group box spans 26 to 130, so the check box at 138 falls outside it. The height of 80 on the
// combo boxes is for their dropped lists.
const DialogTemplate kSettings = {.caption = "Zelk test settings",
                                  .cx = 260,
                                  .cy = 178,
                                  .controls = {
                                      {IDC_STATIC, Kind::Static, "&Voltmeter COM port", 7, 9, 70, 8},
                                      {190, Kind::ComboBox, "", 80, 7, 60, 80, kDropDownList},
                                      {IDC_STATIC, Kind::GroupBox, "DMA and Refresh test", 7, 26, 246, 104},
                                      {IDC_STATIC, Kind::Static, "&Transfer size", 14, 41, 60, 8},
                                      {174, Kind::ComboBox, "", 80, 39, 70, 80, kDropDownList},
                                      {177, Kind::Edit, "4096", 156, 39, 50, 12, kNumber},
                                      {180, Kind::Static, "&bytes", 210, 41, 30, 8},
                                      {IDC_STATIC, Kind::Static, "Host align&ment", 14, 59, 60, 8},
                                      {176, Kind::ComboBox, "", 80, 57, 70, 80, kDropDownList},
                                      {IDC_STATIC, Kind::Static, "Data &values", 14, 77, 60, 8},
                                      {178, Kind::ComboBox, "", 80, 75, 70, 80, kDropDownList},
                                      {182, Kind::CheckBox, "&Dump area tables after error", 14, 95, 150, 10},
                                      {183, Kind::CheckBox, "&Show estimated transfer speeds", 14, 109, 150, 10},
                                      {187, Kind::CheckBox, "Stop testing after an &Error", 7, 138, 150, 10},
                                      {IDOK, Kind::Button, "OK", 93, 157, 50, 14, kDefault},
                                      {IDCANCEL, Kind::Button, "Cancel", 148, 157, 50, 14},
                                      {57666, Kind::Button, "Help", 203, 157, 50, 14},
                                  }};

TEST(GalleryTest, DialogFromATable) {
    Dialog d(kSettings, nullptr);
    for (const char* port : {"None", "COM1", "COM2"}) d.AddString(190, port);
    for (const char* size : {"Unconstrained", "Exactly", "At least", "Less than"}) d.AddString(174, size);
    for (const char* align : {"Unconstrained", "TX start"}) d.AddString(176, align);
    for (const char* data : {"Random", "Ramp up (byte)"}) d.AddString(178, data);
    // Adding entries selects nothing, so without this the combo boxes would be blank in the
    // picture. They are unsorted, so index 0 is the first string added.
    for (int id : {190, 174, 176, 178}) d.SetCurSel(id, 0);
    d.SetCheck(182, 1);
    Save(&d, "dialog_settings");
}

// Shares its name with the view in the document tests; the unnamed namespaces keep the two classes
// apart when they are linked into one program.
class TextView : public QPlainTextEdit, public View {
public:
    TextView(Document* doc, const QString& text) : View(doc) { setPlainText(text); }
    QWidget* Widget() override { return this; }
};

TEST(GalleryTest, MdiFrameWithTwoViews) {
    MdiFrame frame;
    // The accelerator table is empty, so the shortcuts appear just as text after the tab in the
    // captions.
    frame.LoadFrame({{0, "&File", {{57601, "&Load Setup..."}, {190, "&Save Setup...\tCtrl+S"}}},
                     {0, "&Edit", {{57634, "&Copy\tCtrl+C"}}},
                     {0, "&Window", {{ID_WINDOW_CASCADE, "&Cascade\tShift+F3"}}}},
                    {}, nullptr);
    frame.setWindowTitle("Parlix");
    frame.statusBar()->showMessage("Ready");
    frame.resize(640, 440);
    Document chat, store;
    chat.SetTitle("Chat");
    store.SetTitle("String Store");
    ChildFrame* a = frame.AddView(new TextView(&chat, "ADC,1;\n0 0\nTIMER2,R;\n"));
    ChildFrame* b = frame.AddView(new TextView(&store, "ADC,1;\nTIMER2,R;"));
    // The rectangles overlap, from 200 to 370 across and 120 to 230 down, so the picture shows one
    // child in front of the other.
    a->setGeometry(10, 10, 360, 220);
    b->setGeometry(200, 120, 300, 180);
    Save(&frame, "mdi_frame");
}

// Serves both wizard pages. The hidden "Change" button keeps its place in the table but does not
// appear in the picture.
const DialogTemplate kTestPage = {
    .caption = "",
    .cx = 400,
    .cy = 202,
    .controls = {
        {1002, Kind::Static, "LumoZelk-3 Analogue set-up", 18, 9, 361, 11, kCentre},
        {1003, Kind::Static,
         "      DAC Ramp test.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Oscilloscope.\n\n      Instructions:\n"
         " 1) Connect the DAC output to be tested to the oscilloscope with the coaxial cable.\n"
         " 2) Observe -10 volts to +10 volts ramp for linearity.",
         18, 41, 361, 125},
        {1004, Kind::Static, "Press <Zelk test> to proceed, <Next>/<Back> to skip or <Quit> to exit", 18, 169, 361, 10,
         kCentre},
        {1006, Kind::Button, "Zelk test", 334, 185, 50, 14},
        {1007, Kind::Button, "Change", 18, 185, 50, 14, kHidden},
    }};

TEST(GalleryTest, WizardSheet) {
    WizardSheet sheet(" Ramp DAC Test");
    sheet.AddPage(new WizardPage(kTestPage));
    sheet.AddPage(new WizardPage(kTestPage));
    // Matches the page's own text, which tells the user to press <Quit>.
    sheet.Button(IDCANCEL)->setText("Quit");
    Save(&sheet, "wizard_sheet");
}

TEST(GalleryTest, MessageBox) {
    // The caller owns the box that is built. It is shown for the picture rather than executed, so
    // no answer is needed.
    std::unique_ptr<QMessageBox> box(BuildMessageBox(nullptr, "Calibration interrupted; write what we have?",
                                                     "BravaZelk-3A ADC trim", MB_YESNO | MB_ICONQUESTION));
    Save(box.get(), "message_box");
}

// A three-page print job whose drawing is scaled from the page rectangle and the device's dpi, so
// it looks alike at any resolution. The page count is announced in the prepare step, and drawing
// then happens page by page from curPage.
class ThreePages : public Printable {
public:
    bool OnPreparePrinting(PrintInfo& info) override {
        info.SetMaxPage(3);
        return true;
    }
    void OnPrint(Canvas& canvas, PrintInfo& info) override {
        Rect r = info.rectDraw;
        // Takes a tenth off each side: a page 1000 units wide keeps 800. The later text offsets
        // are measured from this smaller rectangle.
        r.Inflate(-r.Width() / 10, -r.Height() / 10);
        // A fiftieth of an inch wide, which is 12 pixels at 600 dpi.
        canvas.SelectPen({PenStyle::Solid, info.metrics.dpiX / 50, RGB(0, 0, 0)});
        canvas.SelectBrush(Brush::Hollow());
        canvas.Rectangle(r);
        // 24 points at the page's own dpi instead of the screen's: 24*600/72 = 200 pixels on a 600
        // dpi page.
        canvas.SelectFont(PointFont(240, L"Courier New", info.metrics.dpiY));
        canvas.TextOut(r.left + r.Width() / 20, r.top + r.Height() / 20, QStringLiteral("Page %1").arg(info.curPage));
    }
};

TEST(GalleryTest, PrintPreview) {
    int pages = 0;
    QTimer poll;
    // PrintPreview blocks in its own event loop, so the dialog has to be handled from a timer that
    // fires inside that loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        // The preview is not up yet; the next tick tries again.
        if (preview == nullptr) return;
        // Stopped first, because saving the picture waits in an event loop where another tick
        // would enter this handler again.
        poll.stop();
        preview->resize(640, 480);
        if (auto* widget = preview->findChild<QPrintPreviewWidget*>()) pages = widget->pageCount();
        Save(preview, "print_preview");
        // Ends the modal loop and lets PrintPreview return. Without it the test would hang.
        preview->reject();
    });
    // Has to run before PrintPreview is called, as that call does not return until the dialog is
    // closed.
    poll.start(10);
    ThreePages job;
    PrintPreview(nullptr, job);
    EXPECT_EQ(pages, 3);
}

}  // namespace
}  // namespace ui
