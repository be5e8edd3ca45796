// Pictures compared pixel for pixel.
#pragma once

#include <QColor>
#include <QImage>

#include <string>

// Where `got` first differs from `want` ("at x,y: #rrggbb instead of #rrggbb"), or nothing.
inline std::string FirstDifference(const QImage& got, const QImage& want) {
    if (got.size() != want.size()) return "another size";
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y))
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       got.pixelColor(x, y).name().toStdString() + " instead of " +
                       want.pixelColor(x, y).name().toStdString();
    return {};
}
