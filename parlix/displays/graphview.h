// The graph view: a window of device memory drawn as a trace, with the address axis below it,
// the value axis left of it, scroll bars that move the address window and the value range, and
// the expand and contract buttons. It zooms by buttons, commands and a rubber band, redraws on
// demand or every second (never while the terminal's traffic waits), draws in colours or in
// black and white, prints on one page and keeps its whole state in the setup file.
#pragma once

#include "parlix/displays/display_colours.h"
#include "parlix/displays/expand_button.h"
#include "parlix/displays/graph_layout.h"
#include "parlix/displays/graphdraw.h"
#include "parlix/displays/graphinfo.h"
#include "parlix/displays/x_axis.h"
#include "parlix/displays/y_axis.h"
#include "platform/ui/commands.h"
#include "platform/ui/docview.h"
#include "platform/ui/messages.h"
#include "platform/ui/printing.h"
#include "platform/ui/timers.h"

#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include <cstdint>

class CDisplayLink;
class CResNode;

// A document font's metrics, as the graph and numeric documents keep them.
struct DocTextMetrics {
    int32_t charWidth = 0;   // average character width
    int32_t lineHeight = 0;  // character height plus external leading
    int32_t extLeading = 0;
};
// The metrics of the font selected into dc (80, 15 and 120 when they cannot be read) or,
// without a dc, of `font` on the screen (12, 4 and 20 when they cannot be read).
DocTextMetrics MeasureDocFont(ui::Canvas* dc, const ui::LogFont& font);

// What both display views share: the continual-update toggle of timer `timerId` (a timer that
// cannot start is reported and leaves it off), the document's View popup right-aligned at a
// click, and the document font scaled for the printer as the screen shows it.
void ToggleContinualUpdate(QWidget* view, ui::TimerHost& timers, int timerId, int ms, bool& bIsCont, int& nTimer);
void ShowViewPopup(QWidget* view, const ui::MenuItem& popup, const QPoint& globalPos);
ui::LogFont PrinterFont(const ui::LogFont& docFont, int printerDpiY);
// The device's memory size asked when a view opens, so that the device's memory and not the
// default size bounds the window from the first paint on; the record is left as it is while
// the device cannot tell (its traffic waits, or it does not answer).
void TakeMemorySize(TGraphInfo& gi, CDisplayLink& link);

// What a graph view needs of its document.
class IGraphDocument {
public:
    virtual ~IGraphDocument() = default;
    virtual ui::Document& Doc() = 0;
    virtual const ui::LogFont& DocFont() const = 0;
    virtual const DocTextMetrics& TextMetrics() const = 0;
    // Measures the document font on dc (the printer's while printing) or on the screen.
    virtual void CalcTextMetrics(ui::Canvas* dc) = 0;
    // The settings the next new view copies.
    virtual TGraphInfo& GraphInfo() = 0;
    // The popup the view shows on a right click.
    virtual const ui::MenuItem& ViewPopup() const = 0;
};

// Control ids of the view's children.
constexpr int IDC_GRAPH_XAXIS = 140;
constexpr int IDC_GRAPH_YAXIS = 142;
constexpr int IDC_GRAPH_HSCROLL = 143;
constexpr int IDC_GRAPH_VSCROLL = 144;
constexpr int IDC_GRAPH_EXPAND = 145;
constexpr int IDC_GRAPH_CONTRACT = 146;

class CDispView : public QWidget, public ui::View, public ui::Printable {
public:
    static constexpr int kTimerId = 5;
    static constexpr int kTimerMs = 1000;

    CDispView(IGraphDocument& doc, CDisplayLink& link);
    ~CDispView() override;

    QWidget* Widget() override { return this; }
    void OnInitialUpdate() override;
    void OnUpdate(ui::View* sender, intptr_t hint, QObject* hintObject) override;

    // Settings in use: copied, laid out and the changed part repainted (see ChangedArea).
    void ApplyGraphInfo(const TGraphInfo& gi, bool bErase, bool bYOnly, bool bFull);
    void OnHScroll(int code, int32_t position);
    void OnVScroll(int code, int32_t position);
    void OnEnlarge();
    void OnReduce();
    void OnContinualUpdate();
    void OnBlackAndWhite();
    void InvalidateTrace();
    // The trace and its axes to the clipboard as a picture, once a trace has been drawn.
    void OnEditCopy();
    bool CanCopy() const;
    // The program's colours changed: taken unless black and white is on.
    void UseProgramColours();
    intptr_t OnAxisDialog(uintptr_t wParam, intptr_t lParam);

    void SaveToNode(CResNode& node) const;
    void LoadFromNode(CResNode& node);

    bool OnPreparePrinting(ui::PrintInfo& info) override;
    void OnBeginPrinting(ui::Canvas& dc, ui::PrintInfo& info) override;
    void OnPrint(ui::Canvas& dc, ui::PrintInfo& info) override;
    void OnEndPrinting(ui::Canvas& dc, ui::PrintInfo& info) override;

    const TGraphInfo& GetGraphInfo() const { return m_gi; }
    const GraphLayout& Layout() const { return m_layout; }
    bool IsContinual() const { return bIsCont; }
    bool IsBlack() const { return bIsBlack; }
    const ui::COLORREF* Colours() const { return m_colours; }
    CXAxis& XAxis() { return *m_pXAxis; }
    CYAxis& YAxis() { return *m_pYAxis; }
    QScrollBar& HScrollBar() { return *m_pHScroll; }
    QScrollBar& VScrollBar() { return *m_pVScroll; }
    CCXButton& ExpandButton() { return *m_pExpand; }
    CCXButton& ContractButton() { return *m_pContract; }
    // Device reads made by paints so far.
    int TraceDrawings() const { return m_nTraceDrawings; }
    // Right of the horizontal scroll bar, below the vertical one.
    ui::Rect ScrollCorner() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void Relayout(const ui::Rect& r);
    void UpdateHScroll();
    void UpdateVScroll();
    void SetAxisColours();
    void OnTimer();
    void OnDisplaySettings();
    void OnXAxisRange();
    void OnYAxisRange();
    void OnScrollAction(QScrollBar* bar, int action);
    void EndSelection();
    ui::Rect ClientRect() const { return {0, 0, width(), height()}; }
    LayoutMetrics Metrics() const;
    // Draws the trace from device memory into the picture kept between paints.
    void DrawTracePicture();

    IGraphDocument& m_doc;
    CDisplayLink& m_link;
    CGraphDrawer m_drawer;
    QScrollBar* m_pHScroll;
    QScrollBar* m_pVScroll;
    CXAxis* m_pXAxis;
    CYAxis* m_pYAxis;
    CCXButton* m_pExpand;
    CCXButton* m_pContract;
    GraphLayout m_layout;
    bool bIsCont = false;
    bool bIsBlack = false;
    int m_nTimer = 0;
    bool bSelect = false;
    ui::Point m_selStart;
    ui::Rect rSel;
    TGraphInfo m_gi;
    ui::LogFont m_printFont;
    ui::COLORREF m_colours[kDisplayColours] = {};
    ui::TimerHost m_timers;
    ui::MessageHandlers m_messages;
    // The trace as last read from the device, shown again while no read may be made; 32-bit, so
    // that the trace's column lines are written straight into it.
    QImage m_picture;
    bool m_bTraceStale = true;
    bool m_bPrinting = false;
    int m_nTraceDrawings = 0;
};
