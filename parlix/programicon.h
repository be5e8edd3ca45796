// The program's icon, drawn from the SVG file kept in icons/ (the same file a desktop shows).
// The program draws the few SVG shapes the file uses itself, so it needs no SVG module.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

// The icon at the sizes a title bar, a task bar and a dialog ask for.
QIcon ProgramIcon();

// The SVG text of the icon, as built into the program.
QByteArray ProgramIconSvg();

// Draws an SVG of rect, circle, line, polyline and polygon elements with solid fills and
// strokes into a transparent picture of `size`. Anything else the file holds (an element or
// an attribute value that would not be drawn as written) is named in `unsupported`, which
// stays empty for a file drawn whole.
QImage DrawSimpleSvg(const QByteArray& svg, const QSize& size, QString* unsupported = nullptr);
