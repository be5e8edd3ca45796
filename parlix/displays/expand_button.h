// The small raised button with two chevrons that the graph view uses to enlarge (chevrons
// pointing outwards) and reduce (pointing inwards) its display. A click reaches the parent as
// the button's clicked signal; the control id says which button it was.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"

#include <QAbstractButton>

#include <cstdint>

constexpr int32_t CXBUTTON_EXPAND = 0;
constexpr int32_t CXBUTTON_CONTRACT = 1;

// The desktop colours a button is drawn in.
struct ButtonColours {
    ui::COLORREF windowFrame;
    ui::COLORREF text;
    ui::COLORREF face;
    ui::COLORREF window;  // the light edge of a raised frame
    ui::COLORREF shadow;
    static ButtonColours FromDesktop();
};

class CCXButton : public QAbstractButton {
public:
    explicit CCXButton(int32_t direction, QWidget* parent = nullptr);

    void SetDlgCtrlID(int id) { m_nID = id; }
    int GetDlgCtrlID() const { return m_nID; }
    int32_t GetDirection() const { return m_nDirection; }

    // The whole button in r: frame, 3-D face (sunken when selected) and chevrons.
    void DrawItem(ui::Canvas& canvas, const ui::Rect& r, bool selected) const;
    // Fills r with the face colour (the desktop's button face for 0) and draws light and dark
    // edges, two pixels wide when thick.
    void Draw3DFrame(ui::Canvas& canvas, const ui::Rect& r, bool raised, bool thick, ui::COLORREF face) const;

    ButtonColours m_colours;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int32_t m_nDirection;
    int m_nID = 0;
};
