#include "parlix/windowarrangement.h"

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
