/*
 * Shows device memory as a trace held in a kept picture, with axes, scroll bars and buttons placed
 * around it by one computed layout. Scrolling, zooming and the dialogs each edit a copy of the
 * settings record; an accepted copy goes to ApplyGraphInfo, which stores it, lays the view out
 * again and marks the trace stale. The next paint then reads the device, provided its traffic is
 * quiet, and otherwise shows the last picture. Printing borrows the same children, layout and
 * document metrics, so OnBeginPrinting must run before OnPrint, and OnEndPrinting must follow to
 * give them back to the screen.
 */
#include "parlix/displays/graphview.h"

#include "parlix/colours.h"
#include "parlix/displays/display_dialogs.h"
#include "parlix/displays/displaylink.h"
#include "parlix/resources.h"
#include "parlix/setup/resfile.h"
#include "platform/ui/notifier.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <utility>
#include <vector>

using namespace parlix;

// With a dc the font argument is not looked at: the caller must have selected the font to be
// measured beforehand.
DocTextMetrics MeasureDocFont(ui::Canvas* dc, const ui::LogFont& font) {
    auto measure = [](ui::Canvas& canvas, DocTextMetrics failed) {
        const ui::TextMetrics tm = canvas.GetTextMetrics();
        // A height of zero or less counts as a failed reading, and the fallback then replaces all
        // three values, so measured and assumed sizes are never mixed.
        if (tm.height <= 0) return failed;
        return DocTextMetrics{tm.aveCharWidth, tm.height + tm.externalLeading, tm.externalLeading};
    };
    if (dc != nullptr) return measure(*dc, {80, 120, 15});
    // A picture of the screen's resolution stands in for a view's client area, so that a
    // document measures its font before it has any view.
    QImage screen(1, 1, QImage::Format_RGB32);
    // The painter is declared after the image, so it is destroyed first; a QPainter must not
    // outlive the image it paints on.
    QPainter painter(&screen);
    ui::PainterCanvas canvas(painter);
    canvas.SelectFont(font);
    return measure(canvas, {12, 20, 4});
}

// The flag and not nTimer decides the direction. Stopping also zeroes nTimer, so that no old timer
// number is left behind.
void ToggleContinualUpdate(QWidget* view, ui::TimerHost& timers, int timerId, int ms, bool& bIsCont, int& nTimer) {
    if (bIsCont) {
        timers.KillTimer(timerId);
        bIsCont = false;
        nTimer = 0;
        return;
    }
    nTimer = timers.SetTimer(timerId, ms);
    // A timer number of zero means the start failed, so the flag is set only when a timer was
    // obtained.
    bIsCont = nTimer != 0;
    if (!bIsCont)
        ui::MessageBox(view, QStringLiteral("Continuous Update"), QStringLiteral("Could not start updates"), ui::MB_OK);
}

void ShowViewPopup(QWidget* view, const ui::MenuItem& popup, const QPoint& globalPos) {
    auto* frame = dynamic_cast<ui::FrameWindow*>(view->window());
    // A view whose top-level window is not a FrameWindow has no router to build the menu, so the
    // click does nothing.
    if (frame == nullptr) return;
    QMenu* menu = frame->Router().BuildMenu(popup, view->parentWidget());
    // QMenu::popup returns at once, so the menu has to outlive this function and deletes itself
    // when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Right-aligned at the click.
    menu->popup(globalPos - QPoint(menu->sizeHint().width(), 0));
}

// The size goes through points to be independent of either resolution. A screen font 19 high with
// 3 of internal leading at 96 dpi gives 16 * 72 / 96 = 12 points; at 600 dpi that becomes a height
// of -100.
ui::LogFont PrinterFont(const ui::LogFont& docFont, int printerDpiY) {
    // The document font's character height in points, as the screen shows it.
    QImage screen(1, 1, QImage::Format_RGB32);
    // Used when the screen metrics cannot be read.
    int points = 12;
    {
        QPainter painter(&screen);
        ui::PainterCanvas canvas(painter);
        canvas.SelectFont(docFont);
        const ui::TextMetrics tm = canvas.GetTextMetrics();
        if (tm.height > 0) points = ui::MulDiv(tm.height - tm.internalLeading, 72, screen.logicalDpiY());
    }
    ui::LogFont font = docFont;
    // By the LOGFONT convention a negative height is the character height without internal
    // leading, which matches the subtraction above.
    font.height = -ui::MulDiv(printerDpiY, points, 72);
    return font;
}

void TakeMemorySize(TGraphInfo& gi, CDisplayLink& link) {
    const int32_t memory = link.UserMemorySize(true);
    if (memory < 0) return;
    gi.lMaxAddr = memory;
    // The clamp follows the new bound because the present address window may reach past it.
    gi.ClampRange(false);
}

namespace {

// The layout's rectangles by their setup keys, in the file's order.
std::vector<std::pair<const char*, const ui::Rect*>> NamedRects(const GraphLayout& l) {
    // The pointers lead into the layout passed in, so the list may be used only while that layout
    // exists.
    return {{"rTrace", &l.rTrace},   {"rXAxis", &l.rXAxis},   {"rYAxis", &l.rYAxis},
            {"rHScrl", &l.rHScrl},   {"rVScrl", &l.rVScrl},   {"rLSpace", &l.rLSpace},
            {"rRSpace", &l.rRSpace}, {"rExpBut", &l.rExpBut}, {"rConBut", &l.rConBut}};
}

ResRect ToRes(const ui::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
ui::Rect FromRes(const ResRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// The explicit update is needed because setGeometry repaints nothing when the rectangle is
// unchanged, though the colours, font or range of the child may be new.
void Place(QWidget* w, const ui::Rect& r) {
    w->setGeometry(ui::ToQt(r));
    w->update();
}

void SetBar(QScrollBar* bar, const ScrollBarState& state) {
    // The bar runs over 0..32767 with a page of `page`: the thumb travels 0..32768 - page.
    const int page = static_cast<int>(std::min<uint32_t>(state.page, kScrollRange + 1));
    // With tracking on, setSliderPosition triggers a SliderMove action. Unblocked, that signal
    // would come back through OnScrollAction while the bar is still being set.
    const QSignalBlocker quiet(bar);
    bar->setRange(0, static_cast<int>(ThumbTravel(state.page)));
    bar->setPageStep(page);
    // A tenth of the page, so a page of 8192 steps by 819; the lower limit keeps a tiny page from
    // giving a step of zero.
    bar->setSingleStep(std::max(1, page / 10));
    // Position and value are both set: after an action's handlers return, Qt copies the slider
    // position into the value, so a position left as it was would undo the correction.
    bar->setSliderPosition(state.pos);
    bar->setValue(state.pos);
    // A page that fills the whole range leaves the thumb nowhere to go.
    bar->setEnabled(page <= kScrollRange);
}

}  // namespace

// Creates the children and connects the commands, but leaves the layout to the first Relayout. The
// settings and colours taken here are copies, so later changes in this view do not reach the
// document's record or the program's colours.
CDispView::CDispView(IGraphDocument& doc, CDisplayLink& link)
    : ui::View(&doc.Doc()),
      m_doc(doc),
      m_link(link),
      m_drawer(link),
      m_timers([this](int) { OnTimer(); }, this),
      m_messages(this) {
    // Qt no longer clears the background, so paintEvent has to cover the whole widget, which it
    // does with a picture of the widget's size.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The children, placed by the first layout.
    m_pYAxis = new CYAxis(this);
    m_pYAxis->SetUnitText(L"");
    m_pYAxis->Create(ClientRect(), this, IDC_GRAPH_YAXIS);
    m_pXAxis = new CXAxis(this);
    m_pXAxis->SetUnitText(L"Addr");
    m_pXAxis->Create(ClientRect(), this, IDC_GRAPH_XAXIS);
    m_pHScroll = new QScrollBar(Qt::Horizontal, this);
    m_pVScroll = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {m_pHScroll, m_pVScroll}) {
        bar->setRange(0, kScrollRange);
        // actionTriggered comes before the bar takes its new value, which lets OnScrollAction put
        // in the position that the settings really allow.
        connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int action) { OnScrollAction(bar, action); });
    }
    m_pExpand = new CCXButton(CXBUTTON_EXPAND, this);
    m_pExpand->SetDlgCtrlID(IDC_GRAPH_EXPAND);
    m_pContract = new CCXButton(CXBUTTON_CONTRACT, this);
    m_pContract->SetDlgCtrlID(IDC_GRAPH_CONTRACT);
    connect(m_pExpand, &QAbstractButton::clicked, this, [this] { OnEnlarge(); });
    connect(m_pContract, &QAbstractButton::clicked, this, [this] { OnReduce(); });

    m_gi = m_doc.GraphInfo();
    for (int i = 0; i < kDisplayColours; ++i) m_colours[i] = g_colours[i];

    // Only the dialog request of the axes is answered: they are never dragged.
    m_messages.On(GetAxisMessages().dialog,
                  [this](uintptr_t wParam, intptr_t lParam) { return OnAxisDialog(wParam, lParam); });

    OnCommand(ID_DISPLAY_SETTINGS, [this] { OnDisplaySettings(); });
    OnCommand(ID_CONTINUAL_UPDATE, [this] { OnContinualUpdate(); });
    OnUpdateCommandUI(ID_CONTINUAL_UPDATE, [this](ui::CmdUI& cmd) { cmd.SetCheck(bIsCont ? 1 : 0); });
    OnCommand(ID_UPDATE, [this] { InvalidateTrace(); });
    // A single update is offered only while the continual one is off.
    OnUpdateCommandUI(ID_UPDATE, [this](ui::CmdUI& cmd) { cmd.Enable(!bIsCont); });
    OnCommand(ID_X_AXIS_RANGE, [this] { OnXAxisRange(); });
    OnUpdateCommandUI(ID_X_AXIS_RANGE, [this](ui::CmdUI& cmd) { cmd.Enable(m_gi.bXAxis != 0); });
    OnCommand(ID_Y_AXIS_RANGE, [this] { OnYAxisRange(); });
    OnUpdateCommandUI(ID_Y_AXIS_RANGE, [this](ui::CmdUI& cmd) { cmd.Enable(m_gi.bYAxis != 0); });
    OnCommand(ID_ENLARGE, [this] { OnEnlarge(); });
    OnCommand(ID_REDUCE, [this] { OnReduce(); });
    OnCommand(ID_BLACK_AND_WHITE, [this] { OnBlackAndWhite(); });
    OnUpdateCommandUI(ID_BLACK_AND_WHITE, [this](ui::CmdUI& cmd) {
        // The text names what the command will do next, not the present state.
        cmd.SetText(bIsBlack ? QStringLiteral("&Use Colours\tCtrl+B") : QStringLiteral("&Use Black And White\tCtrl+B"));
    });
    OnUpdateCommandUI(ID_SET_COLOURS, [this](ui::CmdUI& cmd) { cmd.Enable(!bIsBlack); });
    OnCommand(ID_EDIT_COPY, [this] { OnEditCopy(); });
    OnUpdateCommandUI(ID_EDIT_COPY, [this](ui::CmdUI& cmd) { cmd.Enable(CanCopy()); });
    OnCommand(ID_FILE_PRINT, [this] { ui::PrintWithDialog(this, *this); });
    OnCommand(ID_FILE_PRINT_PREVIEW, [this] { ui::PrintPreview(this, *this); });
}

CDispView::~CDispView() = default;

// The memory size is taken before the base class runs, so that whatever it lays out already has
// the bounded window.
void CDispView::OnInitialUpdate() {
    m_doc.Doc().SetTitle(QStringLiteral("Graphical Display"));
    TakeMemorySize(m_gi, m_link);
    ui::View::OnInitialUpdate();
}

// The sender and hint are ignored: each document update costs a full layout and a fresh reading of
// the trace.
void CDispView::OnUpdate(ui::View*, intptr_t, QObject*) {
    Relayout(ClientRect());
    m_bTraceStale = true;
    update();
}

ui::Rect CDispView::ScrollCorner() const { return {m_layout.rHScrl.right, m_layout.rHScrl.top, width(), height()}; }

// The text sizes are the document's current ones. OnBeginPrinting has them measured on the
// printer, which is how the same layout code serves the page.
LayoutMetrics CDispView::Metrics() const {
    const DocTextMetrics& tm = m_doc.TextMetrics();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_pHScroll);
    return {tm.charWidth, tm.lineHeight, extent, extent};
}

// Computes the layout from the settings and moves the children to match. It neither marks the
// trace stale nor repaints it; callers that show the result on screen do that themselves.
void CDispView::Relayout(const ui::Rect& r) {
    m_layout = ComputeLayout(r, m_gi, Metrics());
    auto placeAxis = [this](CAxisWindow* axis, bool shown, const ui::Rect& r, double start, double end) {
        // A hidden axis is not given the new range and font; it receives them when a later layout
        // shows it again.
        if (!shown) {
            axis->hide();
            return;
        }
        axis->SetColours(m_colours[COL_AXES_TEXT], m_colours[COL_AXES_BACK]);
        axis->SetFont(m_doc.DocFont());
        axis->SetRange(start, end, false);
        Place(axis, r);
        axis->show();
    };
    placeAxis(m_pXAxis, m_layout.bDrawXAxis, m_layout.rXAxis, m_gi.lStAddr, m_gi.lFnAddr);
    placeAxis(m_pYAxis, m_layout.bDrawYAxis, m_layout.rYAxis, m_gi.dYTop, m_gi.dYBot);
    Place(m_pHScroll, m_layout.rHScrl);
    Place(m_pVScroll, m_layout.rVScrl);
    Place(m_pExpand, m_layout.rExpBut);
    Place(m_pContract, m_layout.rConBut);
    UpdateHScroll();
    UpdateVScroll();
}

void CDispView::UpdateHScroll() { SetBar(m_pHScroll, HScrollState(m_gi)); }
void CDispView::UpdateVScroll() { SetBar(m_pVScroll, VScrollState(m_gi)); }

// Nothing is clamped here, so the caller must pass a record already in range.
void CDispView::ApplyGraphInfo(const TGraphInfo& gi, bool bErase, bool bYOnly, bool bFull) {
    m_gi = gi;
    Relayout(ClientRect());
    // The picture is kept between paints, so the trace is redrawn whether or not it is erased.
    (void)bErase;
    m_bTraceStale = true;
    // The area is worked out from the new layout, so this has to follow Relayout. It limits only
    // what is repainted: the stale flag has the whole trace drawn again.
    update(ui::ToQt(ChangedArea(m_layout, ClientRect(), bYOnly, bFull)));
}

void CDispView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // While printing, the layout belongs to the page. OnEndPrinting lays out for whatever size the
    // view has by then.
    if (m_bPrinting) return;
    Relayout(ClientRect());
    // No update call is needed, as Qt repaints a resized widget itself.
    m_bTraceStale = true;
}

// Translates Qt's slider actions into the scroll codes that HScroll and VScroll take; an action
// without a case becomes SB_ENDSCROLL.
void CDispView::OnScrollAction(QScrollBar* bar, int action) {
    int code = SB_ENDSCROLL;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
    case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
    default: break;
    }
    // At this moment the slider position already includes the step, while the bar's value is still
    // the old one.
    const int position = bar->sliderPosition();
    if (bar == m_pHScroll)
        OnHScroll(code, position);
    else
        OnVScroll(code, position);
    // The bar shows the window as it now is, not the step the bar took by itself.
    if (bar == m_pHScroll)
        UpdateHScroll();
    else
        UpdateVScroll();
}

void CDispView::OnHScroll(int code, int32_t position) {
    TGraphInfo gi = m_gi;
    // When HScroll returns false the copy is dropped, so the trace is neither redrawn nor read
    // again.
    if (HScroll(gi, m_link.UserMemorySize(false), code, position)) ApplyGraphInfo(gi, false, false, false);
}

void CDispView::OnVScroll(int code, int32_t position) {
    TGraphInfo gi = m_gi;
    // Scrolling this way changes the value range alone, so the repaint is asked for as Y only.
    if (VScroll(gi, code, position)) ApplyGraphInfo(gi, false, true, false);
}

void CDispView::OnEnlarge() {
    TGraphInfo gi = m_gi;
    // Zoom takes false to enlarge and true to reduce; when it returns false, the view stays as it
    // is.
    if (gi.Zoom(false)) ApplyGraphInfo(gi, false, false, false);
}

void CDispView::OnReduce() {
    TGraphInfo gi = m_gi;
    if (gi.Zoom(true)) ApplyGraphInfo(gi, false, false, false);
}

void CDispView::OnDisplaySettings() {
    TGraphInfo gi = m_gi;
    CLoadGraphDlg dialog(&gi, this);
    // The dialog works on the entire record, so everything is repainted. Cancelling discards the
    // copy.
    if (dialog.DoModal() == ui::IDOK) ApplyGraphInfo(gi, true, true, true);
}

void CDispView::OnXAxisRange() {
    TGraphInfo gi = m_gi;
    CXAxisDlg dialog(&gi, this);
    if (dialog.DoModal() == ui::IDOK) ApplyGraphInfo(gi, false, false, false);
}

void CDispView::OnYAxisRange() {
    TGraphInfo gi = m_gi;
    CYAxisDlg dialog(&gi, m_drawer, this);
    if (dialog.DoModal() == ui::IDOK) ApplyGraphInfo(gi, false, true, false);
}

intptr_t CDispView::OnAxisDialog(uintptr_t, intptr_t lParam) {
    if (m_gi.eDispMode != DISPMODE_GRAPH) return 0;
    // The sender must have converted a CAxisWindow pointer to the integer, since this cast neither
    // adjusts nor checks it.
    const auto* axis = reinterpret_cast<const CAxisWindow*>(lParam);
    // Whatever is not the address axis, a null pointer included, leads to the value axis dialog.
    const bool xAxis = axis != nullptr && axis->GetDlgCtrlID() == IDC_GRAPH_XAXIS;
    TGraphInfo gi = m_gi;
    bool ok;
    if (xAxis) {
        CXAxisDlg dialog(&gi, this);
        ok = dialog.DoModal() == ui::IDOK;
    } else {
        CYAxisDlg dialog(&gi, m_drawer, this);
        ok = dialog.DoModal() == ui::IDOK;
    }
    if (ok) ApplyGraphInfo(gi, false, !xAxis, false);
    return 0;
}

void CDispView::OnContinualUpdate() { ToggleContinualUpdate(this, m_timers, kTimerId, kTimerMs, bIsCont, m_nTimer); }

// A skipped tick is not made up for; the next one, a second later, tries again.
void CDispView::OnTimer() {
    // The terminal's traffic goes first: no read while characters wait or a reply is due.
    if (bIsCont && m_link.TrafficQuiet()) InvalidateTrace();
}

// Only marks and schedules: the device is read in the paint that follows, so several calls before
// that paint cost one reading.
void CDispView::InvalidateTrace() {
    m_bTraceStale = true;
    update(ui::ToQt(m_layout.rTrace));
}

void CDispView::SetAxisColours() {
    m_pXAxis->SetColours(m_colours[COL_AXES_TEXT], m_colours[COL_AXES_BACK]);
    m_pYAxis->SetColours(m_colours[COL_AXES_TEXT], m_colours[COL_AXES_BACK]);
    m_pXAxis->update();
    m_pYAxis->update();
}

void CDispView::OnBlackAndWhite() {
    if (!bIsBlack) {
        constexpr ui::COLORREF kBlack = ui::RGB(0, 0, 0), kWhite = ui::RGB(255, 255, 255);
        m_colours[COL_TRACE_FORE] = kBlack;
        m_colours[COL_TRACE_BACK] = kWhite;
        m_colours[COL_TEXT_FORE] = kBlack;
        m_colours[COL_TEXT_BACK] = kWhite;
        m_colours[COL_AXES_BACK] = kWhite;
        m_colours[COL_AXES_TEXT] = kBlack;
        bIsBlack = true;
    } else {
        // Copying from the program's colours also picks up changes made during black and white,
        // which UseProgramColours passed over.
        for (int i = 0; i < kDisplayColours; ++i) m_colours[i] = g_colours[i];
        bIsBlack = false;
    }
    SetAxisColours();
    // The colours are drawn into the kept picture, so a plain repaint would show the old ones.
    m_bTraceStale = true;
    update();
}

// The count makes sure that a trace has been drawn at least once, as the picture may hold nothing
// but background until then.
bool CDispView::CanCopy() const { return m_nTraceDrawings > 0 && m_gi.ElementCount() >= 2; }

void CDispView::OnEditCopy() {
    if (!CanCopy()) return;
    // The trace with its axes, as shown; the scroll bars and buttons are no part of it.
    const ui::Rect shown{0, 0, m_layout.rVScrl.left, m_layout.rHScrl.top};
    // grab runs paintEvent, so a stale trace is read again first if the traffic allows it.
    QApplication::clipboard()->setImage(grab(ui::ToQt(shown)).toImage());
}

// Only copies the colours. They show after a later update such as OnUpdate, which passes them to
// the visible axes and marks the trace stale.
void CDispView::UseProgramColours() {
    if (bIsBlack) return;
    for (int i = 0; i < kDisplayColours; ++i) m_colours[i] = g_colours[i];
}

// ---- Drawing ---------------------------------------------------------------------------------

void CDispView::DrawTracePicture() {
    // A new size gets a new picture filled with the background, because a fresh QImage holds
    // undefined pixels and the traffic check below may return before anything is drawn.
    if (m_picture.size() != size()) {
        m_picture = QImage(size(), QImage::Format_RGB32);
        m_picture.fill(QColor(ui::ToQColor(m_colours[COL_TRACE_BACK])));
    }
    // While the terminal's traffic waits the last picture stays; the next paint tries again.
    if (!m_link.TrafficQuiet()) return;
    // The drawer works from its own rectangles and colours, so they are handed over before each
    // drawing.
    m_drawer.rTrace = m_layout.rTrace;
    m_drawer.rLSpace = m_layout.rLSpace;
    m_drawer.rRSpace = m_layout.rRSpace;
    m_drawer.m_colours = {m_colours[COL_TRACE_FORE], m_colours[COL_TRACE_BACK], m_colours[COL_AXES_BACK]};
    m_drawer.DrawData(m_picture, m_gi);
    // Cleared only after the drawing, so that the early return above leaves the request standing.
    m_bTraceStale = false;
    ++m_nTraceDrawings;
}

void CDispView::paintEvent(QPaintEvent*) {
    if (m_bPrinting) return;
    // A repaint for other reasons, such as a window uncovered or the rubber band moving, shows the
    // kept picture without touching the device.
    if (m_bTraceStale || m_picture.size() != size()) DrawTracePicture();
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
    // The corner between the two scroll bars belongs to neither the trace nor the axes.
    painter.fillRect(ui::ToQt(ScrollCorner()), palette().color(QPalette::Window));
    // The frame is drawn on the widget and not into the picture, so it can move without leaving
    // marks.
    if (bSelect && IsSelValid(rSel)) {
        ui::PainterCanvas canvas(painter);
        canvas.DrawFocusRect(rSel);
    }
}

// ---- Rubber band -----------------------------------------------------------------------------

namespace {

// The right and bottom edges are outside: a rectangle from 0 to 100 holds 99 but not 100.
bool Inside(const ui::Rect& r, const ui::Point& p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
ui::Point PointOf(const QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    return {p.x(), p.y()};
}

}  // namespace

void CDispView::mousePressEvent(QMouseEvent* event) {
    const ui::Point point = PointOf(event);
    if (event->button() != Qt::LeftButton || !Inside(m_layout.rTrace, point) || m_gi.eDispMode != DISPMODE_GRAPH) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_selStart = point;
    bSelect = true;
    // Starting from the single pressed point keeps the frame of an earlier drag from showing up.
    rSel = SpannedRect(m_selStart, point);
}

void CDispView::mouseMoveEvent(QMouseEvent* event) {
    const ui::Point point = PointOf(event);
    // Points outside the trace are ignored, so the frame stays at its last position inside.
    if (!bSelect || !Inside(m_layout.rTrace, point)) return;
    // The old frame is remembered so that one repaint removes it and draws the new one.
    const ui::Rect previous = rSel;
    rSel = SpannedRect(m_selStart, point);
    // Only the frames move: the picture of the trace is shown again without a device read.
    QRect changed = ui::ToQt(previous).united(ui::ToQt(rSel)).adjusted(-1, -1, 1, 1);
    update(changed);
}

void CDispView::mouseReleaseEvent(QMouseEvent* event) {
    if (!bSelect) return;
    const ui::Point point = PointOf(event);
    if (Inside(m_layout.rTrace, point)) rSel = SpannedRect(m_selStart, point);
    const ui::Rect sel = rSel;
    // The drag ends before the zoom is tried, so the frame goes away even if the selection gives
    // no zoom.
    EndSelection();
    // The selection is measured against the layout it was made on, which ApplyGraphInfo replaces
    // only afterwards.
    if (std::optional<TGraphInfo> zoomed = RubberBandZoom(m_gi, m_layout.rTrace, sel))
        ApplyGraphInfo(*zoomed, false, false, true);
}

void CDispView::EndSelection() {
    const ui::Rect previous = rSel;
    bSelect = false;
    // One pixel is added on each side so that the frame's edges are erased too.
    update(ui::ToQt(previous).adjusted(-1, -1, 1, 1));
}

void CDispView::contextMenuEvent(QContextMenuEvent* event) {
    ShowViewPopup(this, m_doc.ViewPopup(), event->globalPos());
}

// ---- Setup file ------------------------------------------------------------------------------

void CDispView::SaveToNode(CResNode& node) const {
    const GraphLayout& l = m_layout;
    for (const auto& [name, rect] : NamedRects(l)) node.SetRect(ToRes(*rect), name);
    node.SetBool("bDrawXAxis", l.bDrawXAxis);
    node.SetBool("bDrawYAxis", l.bDrawYAxis);
    node.SetBool("bIsCont", bIsCont);
    node.SetBool("bIsBlack", bIsBlack);
    node.SetBool("bSelect", bSelect);
    node.PutInt("m_selStart.x", m_selStart.x);
    node.PutInt("m_selStart.y", m_selStart.y);
    node.SetRect(ToRes(rSel), "rSel");
    // The settings go into a child node that LoadFromNode finds by the same name.
    CResNode info = node.GetChild("grInfo", true);
    m_gi.SaveToNode(info);
}

void CDispView::LoadFromNode(CResNode& node) {
    // The rectangles and the axis flags are the next layout's, and a drag cannot outlive the run
    // it was made in: neither is read back.
    // Restored as flags only: loading starts no timer and changes no colours.
    bIsCont = node.GetBool("bIsCont", bIsCont);
    bIsBlack = node.GetBool("bIsBlack", bIsBlack);
    m_selStart.x = node.GetInt("m_selStart.x", m_selStart.x);
    m_selStart.y = node.GetInt("m_selStart.y", m_selStart.y);
    ResRect sel = ToRes(rSel);
    node.ReadRect(sel, "rSel");
    rSel = FromRes(sel);
    CResNode info = node.FindChild("grInfo");
    // Without that child node the view keeps the settings it was created with.
    if (info.IsValid()) m_gi.LoadFromNode(info, DISPMODE_GRAPH);
    // The window of a device with more memory is brought inside this one's, and an unknown
    // size falls back, before anything is read or scrolled.
    m_gi.lMaxAddr = -1;
    m_gi.ClampRange(false);
}

// ---- Printing --------------------------------------------------------------------------------

bool CDispView::OnPreparePrinting(ui::PrintInfo& info) {
    info.SetMaxPage(1);
    return true;
}

void CDispView::OnBeginPrinting(ui::Canvas& dc, ui::PrintInfo& info) {
    m_printFont = PrinterFont(m_doc.DocFont(), info.metrics.dpiY);
    const ui::LogFont previous = dc.SelectFont(m_printFont);
    // The printer font must be selected by now, because the measuring is done on the dc. The
    // result is stored in the document and stays the printer's until OnEndPrinting.
    m_doc.CalcTextMetrics(&dc);
    info.SetMaxPage(1);
    dc.SelectFont(previous);
    m_bPrinting = true;
    // Keeps the children, which OnPrint moves to page positions, from being painted on screen
    // meanwhile.
    setUpdatesEnabled(false);
}

namespace {

void PrintHeader(ui::Canvas& dc, ui::PrintInfo& info, const QString& title, const DocTextMetrics& tm) {
    const int saved = dc.SaveDC();
    const int lh = tm.lineHeight;
    const ui::Rect& d = info.rectDraw;
    dc.TextOut(0, lh + tm.extLeading, title);
    dc.MoveTo(0, 2 * lh);
    dc.LineTo(d.right - tm.charWidth, 2 * lh);
    dc.LineTo(d.right - tm.charWidth, d.bottom - lh);
    dc.LineTo(d.left, d.bottom - lh);
    dc.LineTo(d.left, 2 * lh);
    // Moves the drawing area below the title and the frame's top line. With a line height of 100,
    // that line lies at 200 and the area starts 300 lower than before.
    info.rectDraw.top += 3 * lh;
    dc.RestoreDC(saved);
}

}  // namespace

void CDispView::OnPrint(ui::Canvas& dc, ui::PrintInfo& info) {
    const int saved = dc.SaveDC();
    dc.SelectFont(m_printFont);
    const DocTextMetrics tm = m_doc.TextMetrics();
    PrintHeader(dc, info, m_doc.Doc().Title(), tm);
    // PrintHeader must have moved the top already. With a top of 300 the origin is -300, which
    // puts logical y 0 at 300 on the page, below the header.
    dc.SetWindowOrg(info.rectDraw.left, -info.rectDraw.top);
    // The children take the printer's layout for the page (the view is not repainted meanwhile).
    Relayout(PrintArea(info.metrics.horzRes, info.metrics.vertRes, tm.charWidth, tm.lineHeight));
    if (m_layout.bDrawXAxis) {
        m_pXAxis->SetDrawOffset(m_layout.rXAxis.left, m_layout.rXAxis.top);
        m_pXAxis->SetFont(m_printFont);
        const ui::Rect area = m_pXAxis->GetAreaRect();
        m_pXAxis->FitTicks(dc);
        // The edge flags are saved and put back, because this is the same axis object that the
        // screen uses.
        const int32_t flags = m_pXAxis->GetEdgeFlags();
        m_pXAxis->SetEdgeFlags(AXIS_EDGE_START | AXIS_EDGE_END);
        m_pXAxis->Draw(dc, area);
        m_pXAxis->SetEdgeFlags(flags);
    }
    if (m_layout.bDrawYAxis) {
        m_pYAxis->SetDrawOffset(m_layout.rYAxis.left, m_layout.rYAxis.top);
        const ui::Rect area = m_pYAxis->GetAreaRect();
        m_pYAxis->FitTicks(dc);
        m_pYAxis->SetFont(m_printFont);
        m_pYAxis->Draw(dc, area);
    }
    m_drawer.rTrace = m_layout.rTrace;
    m_drawer.m_colours = {m_colours[COL_TRACE_FORE], m_colours[COL_TRACE_BACK], m_colours[COL_AXES_BACK]};
    // This overload draws straight onto the page and leaves the view's kept picture alone.
    m_drawer.DrawData(dc, m_gi);
    // Also undoes the font and the window origin set above.
    dc.RestoreDC(saved);
}

void CDispView::OnEndPrinting(ui::Canvas&, ui::PrintInfo&) {
    // The screen metrics must be back before Relayout, which sizes everything by them.
    m_doc.CalcTextMetrics(nullptr);
    m_pXAxis->SetDrawOffset(0, 0);
    m_pYAxis->SetDrawOffset(0, 0);
    m_bPrinting = false;
    // Besides the positions, this gives the visible axes the document font in place of the
    // printer's.
    Relayout(ClientRect());
    m_bTraceStale = true;
    setUpdatesEnabled(true);
    update();
}
