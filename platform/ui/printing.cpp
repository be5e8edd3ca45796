/*
 * Takes a Printable through one print job on a QPrinter: the shared one after a dialog, the one a
 * preview hands over, or a new one that writes a PDF. The routes meet in PrintTo, whose PrintInfo
 * brings the job's page count back to the loop and gives the job its current page and area.
 * TextPrintout is such a job: OnBeginPrinting wraps its lines and sets the rows per page, and
 * OnPrint takes its page from them, so it cannot run first.
 */
#include "platform/ui/printing.h"

#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <algorithm>

namespace ui {

PrinterMetrics MetricsOf(QPrinter& printer) {
    QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    return {printer.logicalDpiX(), printer.logicalDpiY(), page.width(), page.height()};
}

QPrinter& AppPrinter() {
    // Made at the first call, because a QPrinter needs the application object; what a dialog sets
    // in it stays for the next job.
    static QPrinter printer(QPrinter::HighResolution);
    return printer;
}

bool PrintTo(QPrinter& printer, Printable& job, bool preview) {
    PrintInfo info;
    info.preview = preview;
    info.metrics = MetricsOf(printer);
    info.rectDraw = {0, 0, info.metrics.horzRes, info.metrics.vertRes};
    if (!job.OnPreparePrinting(info)) return false;
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    bool ok = true;
    {
        PainterCanvas canvas(painter, true);
        job.OnBeginPrinting(canvas, info);  // may set the page count, once it can measure
        // Read after OnBeginPrinting, which may set maxPage. With 4 pages, a chosen range of 2 to
        // 9 prints 2 to 4, and 6 to 9 prints none.
        int first = info.minPage;
        int last = info.maxPage;
        if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
            first = std::max(first, printer.fromPage());
            last = std::min(last, printer.toPage());
        }
        for (int page = first; page <= last; ++page) {
            info.curPage = page;
            info.rectDraw = {0, 0, info.metrics.horzRes, info.metrics.vertRes};
            job.OnPrepareDC(canvas, info);
            // Tested before newPage, so a job that stops here leaves no blank sheet behind.
            if (!info.continuePrinting) break;
            // begin() has opened the first sheet already.
            if (page != first && !printer.newPage()) {
                ok = false;
                break;
            }
            int level = canvas.SaveDC();
            job.OnPrint(canvas, info);
            canvas.RestoreDC(level);
        }
        job.OnEndPrinting(canvas, info);
    }
    return painter.end() && ok;
}

bool PrintWithDialog(QWidget* parent, Printable& job) {
    QPrintDialog dialog(&AppPrinter(), parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    return PrintTo(AppPrinter(), job);
}

void PrintPreview(QWidget* parent, Printable& job) {
    QPrintPreviewDialog preview(&AppPrinter(), parent);
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&job](QPrinter* printer) { PrintTo(*printer, job, true); });
    preview.exec();
}

bool PageSetup(QWidget* parent) {
    QPageSetupDialog dialog(&AppPrinter(), parent);
    return dialog.exec() == QDialog::Accepted;
}

bool PrintToPdf(const QString& path, Printable& job) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    return PrintTo(printer, job);
}

// ---- TextPrintout ----------------------------------------------------------------------------

TextPrintout::TextPrintout(QStringList lines, LogFont font, int screenDpi)
    : lines_(std::move(lines)), font_(std::move(font)), screenDpi_(screenDpi) {}

LogFont TextPrintout::PrinterFont(const PrintInfo& info) const {
    LogFont f = font_;
    // A height of -12 at 96 dpi becomes -12 * 600 / 96 = -75 on a 600 dpi printer.
    f.height = MulDiv(f.height, info.metrics.dpiY, screenDpi_);
    return f;
}

bool TextPrintout::OnPreparePrinting(PrintInfo&) { return true; }

namespace {

// A line cut into rows no wider than `width`: at a blank where there is one, else anywhere.
QStringList Wrap(Canvas& canvas, const QString& line, int width) {
    QStringList rows;
    QString rest = line;
    while (!rest.isEmpty() && canvas.GetTextExtent(rest).cx > width) {
        // A row takes at least one character, however narrow the page, or the loop might never
        // end.
        int fit = 1;
        while (fit < rest.size() && canvas.GetTextExtent(rest.left(fit + 1)).cx <= width) ++fit;
        // The search starts one past what fits: with room for 4, "abcd ef" is cut at the blank at
        // 4 and keeps a full row.
        int cut = rest.lastIndexOf(u' ', fit);
        if (cut <= 0) cut = fit;
        rows << rest.left(cut);
        rest = rest.mid(cut);
        if (rest.startsWith(u' ')) rest.remove(0, 1);
    }
    // An empty line comes here at once and keeps its place as one empty row.
    rows << rest;
    return rows;
}

}  // namespace

void TextPrintout::OnBeginPrinting(Canvas& canvas, PrintInfo& info) {
    canvas.SelectFont(PrinterFont(info));
    TextMetrics m = canvas.GetTextMetrics();
    rowHeight_ = std::max(1, m.height + m.externalLeading);
    rowsPerPage_ = std::max(1, info.rectDraw.Height() / rowHeight_);
    rows_.clear();
    for (const QString& line : lines_) rows_ << Wrap(canvas, line, info.rectDraw.Width());
    // Rounded up: 121 rows at 60 a page give (121 + 59) / 60 = 3 pages, and no rows still give 1.
    info.SetMaxPage(std::max<int>(1, (rows_.size() + rowsPerPage_ - 1) / rowsPerPage_));
}

void TextPrintout::OnPrint(Canvas& canvas, PrintInfo& info) {
    canvas.SelectFont(PrinterFont(info));
    canvas.SetBkMode(TRANSPARENT);
    canvas.SetTextAlign(TA_LEFT | TA_TOP);
    int first = (info.curPage - 1) * rowsPerPage_;
    for (int row = 0; row < rowsPerPage_ && first + row < rows_.size(); ++row) {
        canvas.TextOut(info.rectDraw.left, info.rectDraw.top + row * rowHeight_, rows_[first + row]);
    }
}

}  // namespace ui
