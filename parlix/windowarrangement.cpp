#include "parlix/windowarrangement.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>

#include <algorithm>

namespace {

// At least the usable size, at most the area (the area wins when it is the smaller).
QSize Bounded(const QSize& size, const QSize& area) {
    return size.expandedTo(kUsableWindow).boundedTo(area.expandedTo(QSize(1, 1)));
}

// How many steps fit before a window of `size` leaves the area.
int StepsThatFit(const QSize& area, const QSize& size, int step) {
    if (step <= 0) return 1;
    const int across = (area.width() - size.width()) / step;
    const int down = (area.height() - size.height()) / step;
    return std::max(1, std::min(across, down) + 1);
}

}  // namespace

QRect NewWindowGeometry(const QSize& area, const QRect& from, int step) {
    const QSize size = Bounded(from.isEmpty() ? area * 3 / 4 : from.size(), area);
    QPoint at = from.isEmpty() ? QPoint(0, 0) : from.topLeft() + QPoint(step, step);
    if (at.x() < 0 || at.y() < 0 || at.x() + size.width() > area.width() || at.y() + size.height() > area.height())
        at = QPoint(0, 0);
    return QRect(at, size);
}

std::vector<QRect> CascadeGeometries(const QSize& area, int count, int step) {
    std::vector<QRect> rects;
    if (count <= 0) return rects;
    const QSize shrunk(area.width() - (count - 1) * step, area.height() - (count - 1) * step);
    const QSize size = Bounded(shrunk.expandedTo(area * 2 / 3), area);
    const int run = StepsThatFit(area, size, step);
    for (int i = 0; i < count; ++i) {
        const int k = i % run;
        rects.emplace_back(QPoint(k * step, k * step), size);
    }
    return rects;
}

namespace {

// How far cascaded windows lie apart: a title bar.
int CascadeStep(const QMdiArea& area) {
    return area.style()->pixelMetric(QStyle::PM_TitleBarHeight) +
           area.style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
}

}  // namespace

void PlaceNewWindow(const QMdiArea& area, QWidget* child, const QWidget* from) {
    child->setGeometry(
        NewWindowGeometry(area.viewport()->size(), from != nullptr ? from->geometry() : QRect(), CascadeStep(area)));
}

void CascadeWindows(QMdiArea& area) {
    std::vector<QMdiSubWindow*> shown;
    // The window on top stays on top, at the end of the run.
    for (QMdiSubWindow* w : area.subWindowList(QMdiArea::StackingOrder)) {
        if (w->isVisible() && !w->isMinimized()) shown.push_back(w);
    }
    const std::vector<QRect> rects =
        CascadeGeometries(area.viewport()->size(), static_cast<int>(shown.size()), CascadeStep(area));
    for (size_t i = 0; i < shown.size(); ++i) {
        shown[i]->showNormal();
        shown[i]->setGeometry(rects[i]);
        shown[i]->raise();
    }
}
