// The numeric display in the program's frame on the offscreen platform, over the library, the
// USB driver and the simulated device: the rows show the memory written with ZkToZelk in each
// type and radix, continual update, Duplicate and the setup file, and printing over the pages
// the rows need.
#include "library/include/zkapi.h"
#include "parlix/displays/numeric_format.h"
#include "parlix/resources.h"
#include "parlix/tests/frame_fixture.h"
#include "platform/ui/printing.h"

#include <QMdiArea>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

using namespace parlix;

namespace {

// Compares the text the numeric view makes of device memory with rows written out in full, on
// screen, in the setup file and on paper. Write puts words into the device; Show then picks type,
// radix and address window and waits until a paint has read them, after which Rows() can be
// compared. The read counter ties the two together: without that wait a case could look at rows
// from the previous settings.
class NumWindowTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        Machine(kUsbDevice);
        ASSERT_TRUE(Start());
        ASSERT_EQ(frame->NumDoc()->GetViewCount(), 1);
        frame->MdiArea()->setActiveSubWindow(Child(0));
        Child(0)->resize(640, 420);
        // The child frame gets its 640 pixels first; the view inside is somewhat narrower, so over
        // 500 is taken as the sign that the resize has arrived.
        ASSERT_TRUE(Eventually([&] { return View()->width() > 500; }));
    }
    CNumView* View(size_t i = 0) const { return frame->NumDoc()->ViewAt(i); }
    ui::ChildFrame* Child(size_t i) const { return static_cast<ui::ChildFrame*>(View(i)->parentWidget()); }
    void Write(uint32_t address, std::vector<int16_t> values) {
        // Takes a byte address and sends two bytes per word. As the ASSERT returns from this
        // helper alone, a case does not stop at a failed write.
        ASSERT_EQ(ZkToZelk(frame->Session().Config().GetHand(), values.data(), static_cast<uint32_t>(values.size() * 2),
                           address, 0),
                  ZK_OK);
    }
    // Shows the window in the type and radix, and lets the next paint read it.
    void Show(int32_t type, bool bDecimal, int32_t start, int32_t end, size_t i = 0) {
        TGraphInfo gi = View(i)->GetGraphInfo();
        gi.eDispType = type;
        gi.bDecDisp = bDecimal ? 1 : 0;
        gi.bSigned = 1;
        // The window is in bytes and its end is exclusive: 0 to 1000 shows 500 words, the last at
        // 998.
        gi.lStAddr = start;
        gi.lFnAddr = end;
        // The counter is read before the settings are applied. Read afterwards, it could already
        // include the paint waited for, and the wait would run out.
        const int reads = View(i)->Reads();
        View(i)->ApplyGraphInfo(gi);
        ASSERT_TRUE(Eventually([&] { return View(i)->Reads() > reads; })) << "a paint reads the window";
    }
    static std::string PrintedText(const QString& pdf) {
        const QString tool = QStandardPaths::findExecutable("pdftotext");
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_FALSE(tool.isEmpty()) << "pdftotext (poppler-utils) is needed";
        QProcess text;
        // The layout option keeps a printed row together on one line of text, which the searches
        // for labels and addresses depend on.
        text.start(tool, {"-layout", pdf, "-"});
        EXPECT_TRUE(text.waitForFinished(20000));
        return text.readAllStandardOutput().toStdString();
    }
};

TEST_F(NumWindowTest, ShowsTheMemoryWrittenInEachTypeAndRadix) {
    // The filler 7 makes the chosen words stand out: the lowest 16-bit value, -1, a word with two
    // different bytes, and 42 as the very last word of the window.
    std::vector<int16_t> words(500, 7);
    words[0] = -32768;
    words[1] = -1;
    words[2] = 0x1234;
    words[499] = 42;
    Write(0, words);

    Show(DISPTYPE_WORD, true, 0, 1000);
    // Eight words fill a row, so 500 words take 62 full rows and one of four. That last row starts
    // at 62 * 16 = 992 and ends with the 42.
    ASSERT_EQ(View()->Rows().size(), 63u);
    EXPECT_EQ(View()->RowNum(), 63);
    EXPECT_EQ(View()->Rows()[0], "00000000:  -32768      -1    4660       7       7       7       7       7");
    EXPECT_EQ(View()->Rows()[62], "00000992:       7       7       7      42");
    // A full decimal row has 9 characters of address and colon and eight columns of 8, 73 in all;
    // the document is two characters wider.
    EXPECT_EQ(View()->DocSize().width(), frame->NumDoc()->TextMetrics().charWidth * 75);
    const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(View()->grab().save(QDir(dir).filePath("parlix_numeric_view.png")));
    EXPECT_TRUE(frame->grab().save(QDir(dir).filePath("parlix_numeric_frame.png")));

    Show(DISPTYPE_WORD, false, 0, 1000);
    // In hexadecimal the address has six digits and words show their bit pattern, so -32768 reads
    // 8000 and -1 reads FFFF although the display is signed.
    EXPECT_EQ(View()->Rows()[0], "000000:  8000  FFFF  1234  0007  0007  0007  0007  0007");
    Show(DISPTYPE_BYTE, true, 0, 6);
    ASSERT_EQ(View()->Rows().size(), 1u);
    // The low byte comes first: 8000 hex gives 0 and -128, FFFF gives -1 twice, and 1234 hex gives
    // 52 and 18.
    EXPECT_EQ(View()->Rows()[0], "00000000:     0  -128    -1    -1    52    18");
    Show(DISPTYPE_LONG, false, 0, 8);
    // Two words make a long, the lower address being the low half: 8000 and FFFF become FFFF8000,
    // 1234 and 0007 become 00071234.
    EXPECT_EQ(View()->Rows()[0], "000000:  FFFF8000  00071234");
    EXPECT_TRUE(View()->ErrorText().isEmpty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(NumWindowTest, ContinualUpdateReadsTheChangedMemory) {
    Write(0, std::vector<int16_t>(8, 5));
    Show(DISPTYPE_WORD, true, 0, 16);
    ASSERT_EQ(View()->Rows().at(0), "00000000:       5       5       5       5       5       5       5       5");
    frame->Router().Execute(ID_CONTINUAL_UPDATE);
    ASSERT_TRUE(View()->IsContinual());
    Write(0, std::vector<int16_t>(8, 9));
    // The padding belongs to the search text, so it matches a 9 in a column of its own. at()
    // throws on an empty list where an index would be undefined.
    EXPECT_TRUE(Eventually([&] { return View()->Rows().at(0).find("       9") != std::string::npos; }, 10000))
        << "the next tick reads the new memory";
    // The command is a toggle; sent a second time it ends the update.
    frame->Router().Execute(ID_CONTINUAL_UPDATE);
    EXPECT_FALSE(View()->IsContinual());
}

TEST_F(NumWindowTest, DuplicateAndTheSetupKeepEveryView) {
    Child(0)->close();
    QApplication::processEvents();
    EXPECT_EQ(frame->NumDoc()->GetViewCount(), 1) << "the last view cannot be closed";
    Show(DISPTYPE_WORD, true, 0, 1000);
    CNumView* second = frame->NumDoc()->OnWindowNew();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetGraphInfo().lFnAddr, 1000) << "the new view has the first view's settings";
    // The second view now differs from the first in type, radix and window, so the values checked
    // after loading cannot have come from the first.
    Show(DISPTYPE_BYTE, false, 2000, 2400, 1);

    const std::wstring path = WorkFile("num.PXCF").wstring();
    frame->SaveSetup(path, true);
    const std::string text = [&] {
        std::ifstream in(WorkFile("num.PXCF"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // The later searches start here, so that matching text earlier in the file, such as another
    // display's settings, cannot satisfy them.
    const size_t num = text.find("<NumDoc");
    ASSERT_NE(num, std::string::npos) << text;
    EXPECT_NE(text.find("pGrInfoNode", num), std::string::npos);
    EXPECT_NE(text.find("rowNum=\"25\"", num), std::string::npos) << "2400 - 2000 bytes in rows of 16";

    delete Child(1);
    ASSERT_EQ(frame->NumDoc()->GetViewCount(), 1);
    frame->LoadSetup(path);
    ASSERT_EQ(frame->NumDoc()->GetViewCount(), 2);
    EXPECT_EQ(View(1)->GetGraphInfo().lStAddr, 2000);
    EXPECT_EQ(View(1)->GetGraphInfo().eDispType, DISPTYPE_BYTE);
    EXPECT_EQ(View(1)->GetGraphInfo().bDecDisp, 0);
    EXPECT_EQ(View(1)->GetGraphInfo().eDispMode, DISPMODE_NUMERIC);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(NumWindowTest, AFirstRunKnowsTheDeviceMemory) {
    uint32_t size = 0;
    // The expected limit is asked from the device itself, so the case does not depend on one
    // memory size.
    ASSERT_EQ(ZkGetUserMemorySize(frame->Session().Config().GetHand(), &size), ZK_OK);
    ASSERT_GT(size, 40000u);
    EXPECT_EQ(View()->GetGraphInfo().lMaxAddr, static_cast<int32_t>(size)) << "asked when the display opened";
}

TEST_F(NumWindowTest, TheFileMenuPrintsAndPreviews) {
    const ui::MenuItem& file = Menu(IDR_NUMTYPE).front();
    std::vector<int> ids;
    for (const ui::MenuItem& item : file.items) ids.push_back(item.id);
    for (int id : {ui::ID_FILE_PRINT, ui::ID_FILE_PRINT_PREVIEW}) {
        // Both halves are needed: the entry in the menu and a view that accepts its command.
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
        EXPECT_TRUE(View()->HandlesCommand(id)) << id;
    }
}

TEST_F(NumWindowTest, PrintsEveryRowOverTheCountedPages) {
    // 500 rows of 8 words.
    Write(0, std::vector<int16_t>(4000, 3));
    // 8000 bytes in rows of 16 make 500 rows, the last at address 7984.
    Show(DISPTYPE_WORD, true, 0, 8000);
    const QString pdf = QString::fromStdString(WorkFile("numeric.pdf").string());
    ASSERT_TRUE(ui::PrintToPdf(pdf, *View()));
    const std::string printed = PrintedText(pdf);
    const QRegularExpressionMatch first = QRegularExpression("Page 1 of (\\d+)").match(QString::fromStdString(printed));
    ASSERT_TRUE(first.hasMatch()) << printed;
    // The number of pages is taken from the first page's label, not fixed here, and then checked
    // against the form feeds and the label of the last page.
    const int pages = first.captured(1).toInt();
    EXPECT_GT(pages, 1);
    EXPECT_EQ(static_cast<int>(std::count(printed.begin(), printed.end(), '\f')), pages);
    EXPECT_NE(printed.find("Page " + std::to_string(pages) + " of " + std::to_string(pages)), std::string::npos);
    EXPECT_NE(printed.find("Numeric Display"), std::string::npos);
    // Every row once, the first and the last included.
    for (const char* address : {"00000000:", "00000016:", "00007984:"}) {
        const size_t at = printed.find(address);
        EXPECT_NE(at, std::string::npos) << address;
        // The search goes on one character past the first hit, so another hit means a repeated
        // row. If the address was missing, npos + 1 wraps to 0 and the search fails again.
        EXPECT_EQ(printed.find(address, at + 1), std::string::npos) << address << " printed twice";
    }
    // Eight digits and a colon mark a decimal row address, so this counts the rows over all pages.
    EXPECT_EQ(QString::fromStdString(printed).count(QRegularExpression("\\d{8}:")), 500);
    const QString raster = QStandardPaths::findExecutable("pdftoppm");
    if (!raster.isEmpty()) {
        QDir().mkpath(QStringLiteral(ZELK_SCREENSHOT_DIR));
        QProcess page;
        // With the singlefile option just the first page is drawn, under the given name without a
        // page number.
        page.start(raster, {"-png", "-r", "60", "-singlefile", pdf,
                            QDir(ZELK_SCREENSHOT_DIR).filePath("parlix_numeric_print")});
        EXPECT_TRUE(page.waitForFinished(20000));
    }
    // The screen's metrics are back.
    EXPECT_EQ(View()->DocSize().width(), frame->NumDoc()->TextMetrics().charWidth * 75);
}

}  // namespace
