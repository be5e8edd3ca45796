/*
 * Paints a tick to the left of one chosen control, over the form's own painting. SetMarker keeps
 * just the control's id and asks for both the old and the new place to be painted again;
 * paintEvent works out the place afresh from the control's geometry.
 */
#include "probe/testbar.h"

#include "probe/resources.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// A 15 x 15 monochrome tick in black.
QImage TickBitmap() {
    QImage image(15, 15, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    QPainterPath tick;
    tick.moveTo(2, 8);
    tick.lineTo(6, 12);
    tick.lineTo(13, 3);
    p.drawPath(tick);
    return image;
}

}  // namespace

QRect MarkerRect(const QRect& control, const QSize& marker) {
    int right = control.left() - 2;  // outside the marker, as the window system counts
    // With a control at top 10, 21 high, and a 15 pixel marker, bottom is 10 + 21 - 3 = 28, so the
    // marker starts at 13.
    int bottom = control.top() + control.height() - (control.height() - marker.height()) / 2;
    return QRect(right - marker.width(), bottom - marker.height(), marker.width(), marker.height());
}

CProbeDlgBar::CProbeDlgBar(QWidget* parent) : ui::FormView(probe::testBarDialog, parent), m_marker(TickBitmap()) {}

QRect CProbeDlgBar::MarkerRectOf(int controlId) const {
    QWidget* control = Item(controlId);
    return control != nullptr ? MarkerRect(control->geometry(), m_marker.size()) : QRect();
}

void CProbeDlgBar::SetMarker(int controlId) {
    if (controlId == m_nMarkerId) return;
    if (m_nMarkerId != -1) update(MarkerRectOf(m_nMarkerId));
    m_nMarkerId = controlId;
    if (m_nMarkerId != -1) {
        update(MarkerRectOf(m_nMarkerId));
        // An update waits for the event loop; repaint shows the tick at once, even if the caller
        // then keeps the thread busy.
        repaint(MarkerRectOf(m_nMarkerId));
    }
}

void CProbeDlgBar::paintEvent(QPaintEvent* event) {
    ui::FormView::paintEvent(event);
    if (m_nMarkerId == -1) return;
    QPainter painter(this);
    // The tick's black pixels darken what lies under them; its white ones leave it.
    painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    painter.drawImage(MarkerRectOf(m_nMarkerId).topLeft(), m_marker);
}
