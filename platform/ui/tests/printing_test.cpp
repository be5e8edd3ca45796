#include "platform/ui/printing.h"

#include "platform/ui/tests/test_fonts.h"

#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ui {
namespace {

// The text of a PDF, pages split by form feeds.
QStringList PdfPages(const QString& path) {
    QString tool = QStandardPaths::findExecutable("pdftotext");
    if (tool.isEmpty()) {
        ADD_FAILURE() << "pdftotext (poppler-utils) is needed";
        return {};
    }
    QProcess p;
    p.start(tool, {"-layout", path, "-"});
    if (!p.waitForFinished(30000)) {
        ADD_FAILURE() << "pdftotext did not finish";
        return {};
    }
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

TEST(PrintingTest, TextPrintsToAsManyPdfPagesAsItFills) {
    QTemporaryDir dir;
    QStringList lines;
    for (int n = 1; n <= 150; ++n) lines << QStringLiteral("Pass %1: line of the log").arg(n, 5);
    lines << QString(300, u'w');  // one line longer than the page is wide
    TextPrintout job(lines, LogFont{.height = -13, .faceName = test::g_mono.toStdWString()});
    QString path = dir.filePath("log.pdf");
    ASSERT_TRUE(PrintToPdf(path, job));
    QStringList pages = PdfPages(path);
    // 10 points with its leading on an A4 or Letter page: some 60 rows to a page.
    ASSERT_EQ(pages.size(), 3);
    // The PDF's text comes back with its blanks run together.
    EXPECT_TRUE(pages[0].simplified().startsWith("Pass 1: line of the log Pass 2:"));
    EXPECT_TRUE(pages[2].simplified().contains("Pass 150: line of the log"));
    EXPECT_FALSE(pages[1].simplified().contains("Pass 150:"));
    EXPECT_EQ(pages.join("").count(u'w'), 300);  // wrapped, nothing cut off
}

class Pages : public Printable {
public:
    bool OnPreparePrinting(PrintInfo& info) override {
        info.SetMaxPage(count);
        return true;
    }
    void OnPrint(Canvas& canvas, PrintInfo& info) override {
        metrics = info.metrics;
        canvas.SelectFont(LogFont{.height = -100, .faceName = test::g_sans.toStdWString()});
        canvas.TextOut(info.rectDraw.left, info.rectDraw.top,
                       QStringLiteral("Page %1 of %2").arg(info.curPage).arg(count));
    }
    int count = 3;
    PrinterMetrics metrics;
};

TEST(PrintingTest, APrintableGetsOneCallPerPageAndThePrintersMetrics) {
    QTemporaryDir dir;
    Pages job;
    ASSERT_TRUE(PrintToPdf(dir.filePath("pages.pdf"), job));
    QStringList pages = PdfPages(dir.filePath("pages.pdf"));
    ASSERT_EQ(pages.size(), 3);
    EXPECT_TRUE(pages[1].contains("Page 2 of 3"));
    EXPECT_EQ(job.metrics.dpiX, 1200);
    EXPECT_EQ(job.metrics.dpiY, 1200);
    EXPECT_GT(job.metrics.horzRes, 7 * 1200);  // the printable width of A4 or Letter
    EXPECT_GT(job.metrics.vertRes, job.metrics.horzRes);

    job.count = kUnknownPageCount;  // no page count: one page
    ASSERT_TRUE(PrintToPdf(dir.filePath("one.pdf"), job));
    EXPECT_EQ(PdfPages(dir.filePath("one.pdf")).size(), 1);
}

}  // namespace
}  // namespace ui
