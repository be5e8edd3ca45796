// Where the frame puts its windows when nothing saved says so: a new view of a display beside
// the one it copies, and the cascade. Every window keeps a usable size, whatever its contents'
// own size hint.
#pragma once

#include <QRect>
#include <QSize>

#include <vector>

class QMdiArea;
class QWidget;

// The smallest window the frame makes: the title bar, menus of a few items and a few lines.
constexpr QSize kUsableWindow{320, 200};

// A new window beside `from` (the window it copies; empty when none), one step down and right,
// back at the top-left corner when it would leave the area. It takes the size of `from`, or
// three quarters of the area, never below kUsableWindow nor beyond the area.
QRect NewWindowGeometry(const QSize& area, const QRect& from, int step);

// `count` windows overlapping by `step`: each as large as the area less the steps of the
// others, but at least two thirds of the area (and kUsableWindow); when the steps would carry a
// window beyond the area's bottom or right, the run starts again at the top-left corner.
std::vector<QRect> CascadeGeometries(const QSize& area, int count, int step);

// The window area's own forms of the two: a new window beside `from` (null: none), and Window >
// Cascade of the shown windows, the window on top staying on top; a step is a title bar.
void PlaceNewWindow(const QMdiArea& area, QWidget* child, const QWidget* from);
void CascadeWindows(QMdiArea& area);
