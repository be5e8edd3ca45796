// Printing the way a view prints: prepare (page count), begin, one call per page on a canvas
// of the printer's pixels, end; through the print dialog, the preview, or straight to a PDF
// file. One printer set-up is shared by the program's print commands.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/fonts.h"

#include <QString>
#include <QStringList>

class QPrinter;
class QWidget;

namespace ui {

// The device capabilities the page arithmetic reads: LOGPIXELSX and LOGPIXELSY, and the
// printable area in device pixels (HORZRES, VERTRES).
struct PrinterMetrics {
    int dpiX = 0;
    int dpiY = 0;
    int horzRes = 0;
    int vertRes = 0;
};
PrinterMetrics MetricsOf(QPrinter& printer);

constexpr int kUnknownPageCount = 0xFFFF;

struct PrintInfo {
    int minPage = 1;
    int maxPage = kUnknownPageCount;
    int curPage = 1;
    bool preview = false;
    bool continuePrinting = true;
    Rect rectDraw;  // the printable area of the page, in device pixels
    PrinterMetrics metrics;
    void SetMaxPage(int n) { maxPage = n; }
};

class Printable {
public:
    virtual ~Printable() = default;
    // Sets the page count; false gives up the job.
    virtual bool OnPreparePrinting(PrintInfo&) { return true; }
    virtual void OnBeginPrinting(Canvas&, PrintInfo&) {}
    // Before each page: without a known page count only page 1 is printed.
    virtual void OnPrepareDC(Canvas&, PrintInfo& info) {
        if (info.maxPage == kUnknownPageCount) info.continuePrinting = info.curPage == 1;
    }
    virtual void OnPrint(Canvas& canvas, PrintInfo& info) = 0;
    virtual void OnEndPrinting(Canvas&, PrintInfo&) {}
};

QPrinter& AppPrinter();

// The print loop on a printer set up already (its page range, when set, limits the pages).
bool PrintTo(QPrinter& printer, Printable& job, bool preview = false);
// The print dialog, then the job on the program's printer; false when cancelled or failed.
bool PrintWithDialog(QWidget* parent, Printable& job);
void PrintPreview(QWidget* parent, Printable& job);
bool PageSetup(QWidget* parent);
bool PrintToPdf(const QString& path, Printable& job);

// An edit view's printing: its lines wrapped to the page width in its font (a height in
// pixels of a `screenDpi` screen, scaled to the printer), as many pages as they fill.
class TextPrintout : public Printable {
public:
    TextPrintout(QStringList lines, LogFont font, int screenDpi = 96);
    bool OnPreparePrinting(PrintInfo& info) override;
    void OnBeginPrinting(Canvas& canvas, PrintInfo& info) override;
    void OnPrint(Canvas& canvas, PrintInfo& info) override;

private:
    LogFont PrinterFont(const PrintInfo& info) const;

    QStringList lines_;
    LogFont font_;
    int screenDpi_;
    QStringList rows_;  // the lines as printed, wrapped
    int rowsPerPage_ = 1;
    int rowHeight_ = 1;
};

}  // namespace ui
