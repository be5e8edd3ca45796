// The child window that shows one graph axis. It owns the scale model, draws through a
// canvas into an off-screen picture, and tells its parent what the mouse does through four
// registered messages, so that the parent decides whether the axis may be dragged and learns
// when the range changed. CXAxis and CYAxis supply the orientation.
#pragma once

#include "parlix/displays/axis.h"
#include "parlix/displays/axis_layout.h"
#include "platform/ui/canvas.h"
#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Codes of "MFCAXIS_LBUTUP" (wParam).
constexpr uint32_t AXN_PAN_STEP = 1;
constexpr uint32_t AXN_ZOOM_STEP = 2;
constexpr uint32_t AXN_ZONE0 = 3;  // 3 + zone: hover over, or press on, zone 0 or 1
constexpr uint32_t AXN_RANGE_CHANGING = 5;
constexpr uint32_t AXN_RANGE_CHANGED = 6;
constexpr uint32_t AXN_HOVER_TITLE = 7;
constexpr uint32_t AXN_DRAG_START = 256;
constexpr uint32_t AXN_DRAG_END = 512;  // + mode when the pointer moved

// Answer bits to a press (codes 3 and 4).
constexpr intptr_t AXA_ALLOW = 0x1;
constexpr intptr_t AXA_QUIET = 0x2;
constexpr intptr_t AXA_KEEP_DIRECTION = 0x4;

// Drag state bits.
constexpr int32_t AXIS_DRAG_PAN = 1;
constexpr int32_t AXIS_DRAG_ZOOM = 2;
constexpr int32_t AXIS_DRAG_MOVED = 0x100;
constexpr int32_t AXIS_DRAG_REPORTED = 0x200;
constexpr int32_t AXIS_DRAG_QUIET = 0x400;
constexpr int32_t AXIS_DRAG_KEEP_DIRECTION = 0x800;

// Mouse key flags.
constexpr uint32_t MK_LBUTTON = 0x1;
constexpr uint32_t MK_SHIFT = 0x4;
constexpr uint32_t MK_CONTROL = 0x8;

// Non-client border bits.
constexpr int16_t AXIS_BORDER_RIGHT = 0x1;
constexpr int16_t AXIS_BORDER_LEFT = 0x2;
constexpr int16_t AXIS_BORDER_TOP = 0x4;
constexpr int16_t AXIS_BORDER_BOTTOM = 0x8;
constexpr int16_t AXIS_BORDER_THIN = 0x10;  // the edge one pixel wide instead of two

// Edge flags.
constexpr int32_t AXIS_EDGE_START = 0x1;  // nothing left of (above) the update rectangle
constexpr int32_t AXIS_EDGE_END = 0x2;    // nothing right of (below) it

// The registered messages, the same numbers in every window.
struct AxisMessages {
    uint32_t dialog;   // "MFCAXIS_DIALOG": posted, wParam the zone
    uint32_t mouse;    // "MFCAXIS_LBUTUP": sent, wParam a code, answered
    uint32_t cursor;   // "MFCAXIS_CURSOR": sent, lParam 0 horizontal, 1 vertical
    uint32_t hcursor;  // "MFCAXIS_HCURSOR": sent by a vertical axis before "MFCAXIS_CURSOR"
};
const AxisMessages& GetAxisMessages();

// Cursor ids: the whole axis, then per orientation hover zone 0, hover zone 1, pan, zoom.
constexpr int IDC_AXIS_WHOLE = 179;
constexpr int IDC_XAXIS_HOVER0 = 176, IDC_XAXIS_HOVER1 = 177, IDC_XAXIS_PAN = 175, IDC_XAXIS_ZOOM = 178;
constexpr int IDC_YAXIS_HOVER0 = 173, IDC_YAXIS_HOVER1 = 174, IDC_YAXIS_PAN = 171, IDC_YAXIS_ZOOM = 172;
QCursor AxisCursor(int id);

class CAxisWindow : public QWidget {
public:
    explicit CAxisWindow(QWidget* parent = nullptr);
    ~CAxisWindow() override;

    // Places the window in its parent (as a child with the control id) and sets the scale
    // up for its own span.
    bool Create(const ui::Rect& rect, QWidget* parent, int id);
    int GetDlgCtrlID() const { return m_nID; }

    virtual bool SetAxisRect(const ui::Rect* rect);
    virtual void SetRange(double start, double end, bool fix) = 0;
    virtual void Draw(ui::Canvas& canvas, const ui::Rect& update) = 0;
    void GetAxisRect(ui::Rect* rect) const;
    virtual void FitTicks(ui::Canvas& canvas) = 0;
    virtual void SetMargins(int32_t a, int32_t b, int32_t offset) = 0;
    void GetMargins(int32_t* a, int32_t* b, int32_t* offset) const;
    // A part of the scale's pixels (a fraction of the partial-span area from the offset) with
    // the step kept; only once SetPartialSpanArea has given the area, and for a fraction above 0.
    virtual void SetPartialSpan(int32_t offset, double fraction) = 0;
    void SetPartialSpanArea(const ui::Rect& area, int64_t pixelBase);
    virtual int HitTest(const ui::Point& point) const = 0;
    virtual void SetZoneCursor(uint32_t flags, int32_t zone) = 0;
    virtual void TrackDrag(uint32_t flags, int32_t x, int32_t y, bool end);
    bool GetToolTipText(std::wstring& text) const;

    void SetUnitText(const std::wstring& text) { m_strUnit = text; }
    void SetTitle(const std::wstring& text) { m_strTitle = text; }
    void SetColours(ui::COLORREF text, ui::COLORREF back);
    void SetFont(const ui::LogFont& font);
    void SetDrawOffset(int32_t x, int32_t y) { m_ptOffset = {x, y}; }
    ui::Rect GetAreaRect() const;
    void SetEdgeFlags(int32_t flags) { m_nEdgeFlags = flags; }
    // A border of 2 pixels on the sides named (right and left only on a window wider than 4,
    // top and bottom only on one at least 5 high) around the client area, which the axis
    // then fills; drawn sunken in the shadow and highlight colours and the background.
    void SetBorder(int16_t bits);
    int16_t GetBorder() const { return m_nBorder; }
    // Where the client area lies in the window: its left and top border.
    ui::Point ClientOrigin() const;
    int32_t GetEdgeFlags() const { return m_nEdgeFlags; }
    void SetToolTipText(const std::wstring& text) { m_strToolTip = text; }
    // True when the position changed.
    bool SetScrollPos(int64_t pos);

    CAxis& Axis() { return m_axis; }
    const CAxis& Axis() const { return m_axis; }
    int32_t GetDragState() const { return m_nDragState; }
    int32_t GetTitleSize() const { return m_nTitleSize; }
    int32_t GetLabelTop() const { return m_nLabelTop; }

    uint8_t m_bShowTitle = 1;
    uint8_t m_bShowUnit = 1;
    uint8_t m_bShowAxis = 1;
    uint8_t m_bShowLabels = 1;
    uint8_t m_bShowMinor = 1;
    uint8_t m_bFixedStep = 0;
    double m_dFixedStep = 1.0;
    uint8_t m_bFixedMinor = 0;
    int32_t m_nFixedMinor = 4;
    uint8_t m_bScaleBar = 0;
    int32_t m_nLineWidth = 1;
    int64_t m_nScrollWidth = 0;
    double m_dLogFloor = 1e-15;

protected:
    // The scale set up for the creation rectangle (in the parent's coordinates).
    virtual void OnCreate(const ui::Rect& rect) = 0;
    ui::LogFont LabelFont() const;
    // Selects the label font and refits first when the ticks are stale.
    void PrepareDraw(ui::Canvas& canvas);
    // Draws a label at (x, y) moved by the draw offset; a "^" in it puts what follows in the superscript font.
    void DrawLabel(ui::Canvas& canvas, int x, int y, const std::wstring& label, bool centred);
    std::wstring UnitText() const { return AxisUnitText(m_axis, m_strUnit); }
    intptr_t Notify(uint32_t message, uintptr_t wParam, intptr_t lParam);
    intptr_t NotifyMouse(uint32_t code);
    // The first step of a press: the mode from the zone pressed and, for a zoom, the anchor:
    // the pixel of `zero` when the scale is not logarithmic and it lies on the axis, else the
    // middle. False when no drag starts.
    bool StartDrag(uint32_t flags, int64_t pressPixel, double zero);
    // Minor ticks above tick `index` and, with below, those under it.
    std::vector<int64_t> MinorTickPixels(int64_t index, bool below) const;
    // Codes 5 and 6 around a change of a drag step, unless it is the last, Shift is held or
    // the drag is quiet.
    void ApplyDragChange(uint32_t flags, bool end, const std::function<void()>& change);
    // A drag step's new range, reported and repainted.
    void ApplyDragRange(uint32_t flags, bool end, double start, double end_);
    int16_t FixedMinorArgument() const { return m_bFixedMinor ? static_cast<int16_t>(m_nFixedMinor) : -1; }
    // Drawing moved by the draw offset; everything else is in window coordinates.
    void FillMoved(ui::Canvas& canvas, ui::Rect r, ui::COLORREF colour) const;
    void TextMoved(ui::Canvas& canvas, int x, int y, const QString& text) const;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

    // A point of the window in client coordinates.
    ui::Point ClientPoint(const QMouseEvent* event) const;
    // A client rectangle in the window's coordinates.
    QRect ToWindow(const ui::Rect& client) const;

    // Partial span: the area, the pixel base and whether they were given.
    ui::Rect m_rcPartial;
    int64_t m_nPartialBase = 0;
    uint8_t m_bPartial = 0;
    CAxis m_axis;
    uint8_t m_bClientRect = 0;
    ui::Rect m_rcOuter;
    ui::Rect m_rcAxis;
    std::wstring m_strUnit;
    std::wstring m_strTitle;
    int32_t m_nEdgeFlags = 0;
    ui::COLORREF m_crText = ui::RGB(0, 0, 0);
    ui::COLORREF m_crBack = ui::RGB(255, 255, 255);
    int64_t m_nScrollPos = 0;
    std::optional<ui::LogFont> m_font;
    ui::Point m_ptOffset;
    uint8_t m_bNeedFit = 0;
    int32_t m_nTitleSize = 0;
    int16_t m_nBorder = 0;
    ui::Point m_ptPress;
    double m_dPressStart = 0;
    double m_dPressEnd = 0;
    int32_t m_nDragState = 0;
    int64_t m_nSavedScrollPos = 0;
    int64_t m_nSavedScrollWidth = 0;
    int32_t m_nLabelTop = 0;
    double m_dAnchorValue = 0;
    double m_dPressValue = 1.0;
    int64_t m_nAnchorPix = 0;
    int32_t m_nMargin1 = 0;
    int32_t m_nMargin2 = 0;
    int32_t m_nMarginOffset = 0;
    uint8_t m_bRangeChangedX = 0;
    uint8_t m_bRangeChangedY = 0;
    std::wstring m_strToolTip;
    int m_nID = 0;

private:
    void EndDrag(uint32_t flags, const ui::Point& point);
    void PaintBorder(QPainter& painter) const;
    // The border's width on each side: left, top, right, bottom.
    std::array<int, 4> BorderWidths() const;
};

uint32_t MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
