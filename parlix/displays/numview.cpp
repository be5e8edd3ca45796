/*
 * Holds the text of a device memory window and shows, copies and prints it. Changes of settings,
 * timer ticks and document updates end in Refresh, which recomputes the row count and scroll
 * ranges and marks the rows stale without touching the device. The next paint does the read,
 * provided the link is quiet, and otherwise draws the rows it already has. ReadRows serves both
 * painting and printing. Between OnBeginPrinting and OnEndPrinting the document's shared text
 * metrics are those of the printer, so painting is switched off until they are put back.
 */
#include "parlix/displays/numview.h"

#include "parlix/displays/display_dialogs.h"
#include "parlix/displays/displaylink.h"
#include "parlix/displays/numeric_format.h"
#include "parlix/resources.h"
#include "parlix/setup/resfile.h"
#include "platform/ui/commands.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

using namespace parlix;

namespace {

constexpr ui::COLORREF kBlack = ui::RGB(0, 0, 0);
constexpr ui::COLORREF kWhite = ui::RGB(255, 255, 255);

// Writes rows at (cw, row · lh + extLeading) from row `first` on, in the canvas's coordinates.
void DrawRows(ui::Canvas& dc, const std::vector<std::string>& rows, const DocTextMetrics& tm, int32_t first,
              int32_t last) {
    // Callers may pass bounds that overshoot the text: a first row of -1 starts at 0, and a last
    // row past the end stops at the size.
    for (int32_t row = std::max(first, 0); row < last && row < static_cast<int32_t>(rows.size()); ++row)
        dc.TextOut(tm.charWidth, row * tm.lineHeight + tm.extLeading,
                   QString::fromStdString(rows[static_cast<size_t>(row)]));
}

}  // namespace

CNumView::CNumView(IGraphDocument& doc, CDisplayLink& link)
    : ui::View(&doc.Doc()), m_doc(doc), m_link(link), m_timers([this](int) { OnTimer(); }, this) {
    // The view works on its own copy from here on: ApplyGraphInfo and LoadFromNode change m_gi,
    // not the document's settings.
    m_gi = m_doc.GraphInfo();
    viewport()->setAutoFillBackground(false);
    OnCommand(ID_NUM_SETTINGS, [this] { OnNumSettings(); });
    OnCommand(ID_CONTINUAL_UPDATE, [this] { OnContinualUpdate(); });
    OnUpdateCommandUI(ID_CONTINUAL_UPDATE, [this](ui::CmdUI& cmd) { cmd.SetCheck(bIsCont ? 1 : 0); });
    OnCommand(ID_UPDATE, [this] { Refresh(); });
    OnUpdateCommandUI(ID_UPDATE, [this](ui::CmdUI& cmd) { cmd.Enable(!bIsCont); });
    OnCommand(ID_EDIT_COPY, [this] { OnEditCopy(); });
    OnUpdateCommandUI(ID_EDIT_COPY, [this](ui::CmdUI& cmd) { cmd.Enable(!m_rows.empty()); });
    OnCommand(ID_FILE_PRINT, [this] { ui::PrintWithDialog(this, *this); });
    OnCommand(ID_FILE_PRINT_PREVIEW, [this] { ui::PrintPreview(this, *this); });
}

void CNumView::OnInitialUpdate() {
    m_doc.Doc().SetTitle(QStringLiteral("Numeric Display"));
    TakeMemorySize(m_gi, m_link);
    ui::View::OnInitialUpdate();
}

void CNumView::OnUpdate(ui::View*, intptr_t, QObject*) { Refresh(); }

// The height comes from rowNum rather than from the rows held, so the scroll range is right before
// the first read and stays the same when a read fails.
QSize CNumView::DocSize() const {
    const DocTextMetrics& tm = m_doc.TextMetrics();
    return {tm.charWidth * RowChars(m_gi.eDispType, m_gi.bDecDisp != 0), tm.lineHeight * rowNum + tm.extLeading};
}

// rowNum has to be set before UpdateScrollBars, which takes the height from it through DocSize.
// Several calls before one paint cost a single read, because they just set the same flag.
void CNumView::Refresh() {
    rowNum = RowCount(m_gi);
    m_bStale = true;
    UpdateScrollBars();
    viewport()->update();
}

void CNumView::ApplyGraphInfo(const TGraphInfo& gi) {
    m_gi = gi;
    Refresh();
}

// The bars count pixels, which paintEvent uses directly as the origin. A text 1000 pixels high in
// a viewport of 300 scrolls over 0..700, which puts its last row at the bottom edge; a text
// smaller than the viewport gives an empty range.
void CNumView::UpdateScrollBars() {
    const DocTextMetrics& tm = m_doc.TextMetrics();
    const QSize doc = DocSize();
    const QSize page = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(doc.width() - page.width(), 0));
    horizontalScrollBar()->setPageStep(page.width());
    horizontalScrollBar()->setSingleStep(std::max(tm.charWidth, 1));
    verticalScrollBar()->setRange(0, std::max(doc.height() - page.height(), 0));
    verticalScrollBar()->setPageStep(page.height());
    verticalScrollBar()->setSingleStep(std::max(tm.lineHeight, 1));
}

void CNumView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void CNumView::OnContinualUpdate() { ToggleContinualUpdate(this, m_timers, kTimerId, kTimerMs, bIsCont, m_nTimer); }

void CNumView::OnTimer() {
    // The terminal's traffic goes first: no read while characters wait or a reply is due.
    if (bIsCont && m_link.TrafficQuiet()) Refresh();
}

void CNumView::OnNumSettings() {
    // The dialog edits a copy, so cancelling leaves the view and its rows as they were.
    TGraphInfo gi = m_gi;
    CLoadNumDlg dialog(&gi, m_doc.TextMetrics().lineHeight, this);
    if (dialog.DoModal() == ui::IDOK) ApplyGraphInfo(gi);
}

// Both outputs are cleared first, and the rows again on failure, so the caller gets either the
// complete window or an error text, not part of the rows.
bool CNumView::ReadRows(const TGraphInfo& gi, std::vector<std::string>& rows, QString& error) {
    rows.clear();
    error.clear();
    const int32_t e = gi.ElementSize();
    int32_t remaining = gi.ElementCount();
    // A window of fewer than two elements counts as success with no rows, and the device is not
    // asked.
    if (remaining < 2) return true;
    // Sized for the first chunk, which is the largest, and reused: 120000 elements are read as
    // 50000, 50000 and 20000.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(remaining, kChunk)) * static_cast<size_t>(e));
    uint32_t address = static_cast<uint32_t>(gi.lStAddr);
    while (remaining > 0) {
        // kChunk must stay a multiple of the elements in a row. 50000 divides by both 8 and 16; a
        // size that did not would leave a short row in the middle of the text.
        const int32_t chunk = std::min(remaining, kChunk);
        const uint32_t bytes = static_cast<uint32_t>(chunk * e);
        const ZkStatus status = m_link.ReadMemory(buffer.data(), bytes, address);
        if (status != ZK_OK) {
            rows.clear();
            error = QStringLiteral("Could not transfer data! Error %1").arg(status);
            return false;
        }
        // A chunk is a whole number of rows, so the rows of each chunk follow on.
        std::vector<std::string> chunkRows = FormatRows(gi, buffer.data(), chunk, address);
        rows.insert(rows.end(), std::make_move_iterator(chunkRows.begin()), std::make_move_iterator(chunkRows.end()));
        // The address moves in bytes while the remainder counts elements: a full chunk of 2-byte
        // elements advances it by 100000.
        address += bytes;
        remaining -= chunk;
    }
    return true;
}

void CNumView::paintEvent(QPaintEvent*) {
    // Drawing now would place the rows with the printer's line height and character width.
    if (m_bPrinting) return;
    // While the terminal's traffic waits the last rows stay; the next paint tries again.
    if (m_bStale && m_link.TrafficQuiet()) {
        // The result needs no check here, since a failure leaves its text in m_error for the
        // drawing below. The stale flag is cleared even then, so a failing device is asked again
        // after the next Refresh and not at every repaint.
        ReadRows(m_gi, m_rows, m_error);
        m_bStale = false;
        ++m_nReads;
    }
    QPainter painter(viewport());
    ui::PainterCanvas dc(painter);
    const ui::Rect client{0, 0, viewport()->width(), viewport()->height()};
    dc.FillRect(client, kWhite);
    dc.SelectFont(m_doc.DocFont());
    dc.SetTextColor(kBlack);
    dc.SetBkColor(kWhite);
    // Drawn before the origin is moved, so the message stays in the top left corner however far
    // the view is scrolled.
    if (!m_error.isEmpty()) {
        dc.TextOut(0, 0, m_error);
        return;
    }
    const DocTextMetrics& tm = m_doc.TextMetrics();
    const int x0 = horizontalScrollBar()->value(), y0 = verticalScrollBar()->value();
    dc.SetWindowOrg(x0, y0);
    const int lh = std::max(tm.lineHeight, 1);
    // Only rows near the viewport are drawn. With a line height of 16, an offset of 40 and a
    // height of 100 the bounds are 1 and 9, so rows 1 to 8. The extra row above covers text that
    // extLeading pushes down into view.
    DrawRows(dc, m_rows, tm, y0 / lh - 1, (y0 + client.bottom) / lh + 1);
}

void CNumView::OnEditCopy() {
    if (m_rows.empty()) return;
    // The rows as last read, one a line.
    QString text;
    for (const std::string& row : m_rows) text += QString::fromStdString(row) + u'\n';
    QApplication::clipboard()->setText(text);
}

void CNumView::contextMenuEvent(QContextMenuEvent* event) {
    ShowViewPopup(this, m_doc.ViewPopup(), event->globalPos());
}

// ---- Setup file ------------------------------------------------------------------------------

void CNumView::SaveToNode(CResNode& node) const {
    node.SetBool("bIsCont", bIsCont);
    node.PutInt("rowNum", rowNum);
    CResNode info = node.GetChild("pGrInfoNode", true);
    m_gi.SaveToNode(info);
}

void CNumView::LoadFromNode(CResNode& node) {
    // Restored as a flag only: loading starts no timer. The row count follows the window.
    bIsCont = node.GetBool("bIsCont", bIsCont);
    rowNum = node.GetInt("rowNum", rowNum);
    CResNode info = node.FindChild("pGrInfoNode");
    if (info.IsValid()) m_gi.LoadFromNode(info, DISPMODE_NUMERIC);
    // The window of a device with more memory is brought inside this one's before it is read.
    m_gi.lMaxAddr = -1;
    m_gi.ClampRange(false);
    Refresh();
}

// ---- Printing --------------------------------------------------------------------------------

bool CNumView::OnPreparePrinting(ui::PrintInfo&) { return true; }

void CNumView::OnBeginPrinting(ui::Canvas& dc, ui::PrintInfo& info) {
    m_printFont = PrinterFont(m_doc.DocFont(), info.metrics.dpiY);
    const ui::LogFont previous = dc.SelectFont(m_printFont);
    // The printer font must be selected while the metrics are taken, because the page count below
    // and the layout in OnPrint rest on them.
    m_doc.CalcTextMetrics(&dc);
    dc.SelectFont(previous);
    const int32_t lh = m_doc.TextMetrics().lineHeight;
    rowNum = RowCount(m_gi);
    // Three line heights are kept for the header, and OnPrint must subtract the same amount. With
    // 3000 pixels and a line height of 50, a page holds 2850 / 50 = 57 rows, so 100 rows take two
    // pages.
    info.SetMaxPage(CountPages(info.metrics.vertRes - 3 * lh, rowNum, lh));
    m_bPrinting = true;
}

void CNumView::OnPrint(ui::Canvas& dc, ui::PrintInfo& info) {
    const int saved = dc.SaveDC();
    dc.SelectFont(m_printFont);
    const DocTextMetrics tm = m_doc.TextMetrics();
    const int lh = tm.lineHeight, cw = tm.charWidth;
    // The header: title, page number right-aligned, a rule below.
    const int y = lh + tm.extLeading;
    dc.TextOut(cw, y, m_doc.Doc().Title());
    // The x given is now the right end of the text. The old alignment is put back before the rows
    // are drawn, or they would run leftwards from the margin.
    const uint32_t align = dc.SetTextAlign(ui::TA_RIGHT);
    dc.TextOut(info.rectDraw.right - cw, y, QStringLiteral("Page %1 of %2").arg(info.curPage).arg(info.maxPage));
    dc.SetTextAlign(align);
    dc.MoveTo(cw, 2 * lh);
    dc.LineTo(info.rectDraw.right - cw, 2 * lh);
    info.rectDraw.top += 3 * lh;

    const TGraphInfo page = PageRange(m_gi, info.curPage, info.metrics.vertRes - 3 * lh, lh);
    // The negative origin puts y = 0 at rectDraw.top, already moved below the header, so DrawRows
    // can count from row 0 on each page.
    dc.SetWindowOrg(info.rectDraw.left, -info.rectDraw.top);
    std::vector<std::string> rows;
    QString error;
    // A page is printed only while the terminal's traffic is quiet, as a paint reads.
    if (m_link.TrafficQuiet()) {
        // The page is read into local rows, which leaves the view's own rows and error text
        // untouched by printing.
        if (ReadRows(page, rows, error))
            DrawRows(dc, rows, tm, 0, static_cast<int32_t>(rows.size()));
        else
            dc.TextOut(0, 0, error);
    }
    dc.RestoreDC(saved);
}

void CNumView::OnEndPrinting(ui::Canvas&, ui::PrintInfo&) {
    // The screen metrics must be back before Refresh, which sizes the scroll bars from them, and
    // the printing flag must be down before the repaint it asks for.
    m_doc.CalcTextMetrics(nullptr);
    m_bPrinting = false;
    Refresh();
}
