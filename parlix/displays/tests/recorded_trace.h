// The trace as a recording canvas took it: its column lines and its polylines.
#pragma once

#include "platform/ui/canvas.h"

#include <cstdio>
#include <string>
#include <vector>

// A vertical line from row `from` to row `to` (left out) in column x.
struct Column {
    int x;
    int from;
    int to;
    bool operator==(const Column&) const = default;
};

using Points = std::vector<ui::Point>;

inline std::vector<std::string> TextsOf(const ui::RecordingCanvas& dc) {
    std::vector<std::string> texts;
    for (const QString& call : dc.Calls()) texts.push_back(call.toStdString());
    return texts;
}

// Every MoveTo followed by a LineTo in the same column.
inline std::vector<Column> ColumnsOf(const ui::RecordingCanvas& dc) {
    std::vector<Column> columns;
    const std::vector<std::string> texts = TextsOf(dc);
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        int x, y, x2, y2;
        if (std::sscanf(texts[i].c_str(), "MoveTo(%d,%d)", &x, &y) == 2 &&
            std::sscanf(texts[i + 1].c_str(), "LineTo(%d,%d)", &x2, &y2) == 2 && x == x2)
            columns.push_back({x, y, y2});
    }
    return columns;
}

inline std::vector<Points> PolylinesOf(const ui::RecordingCanvas& dc) {
    std::vector<Points> lines;
    for (const QString& call : dc.Calls()) {
        if (!call.startsWith(QStringLiteral("Polyline("))) continue;
        Points points;
        const QString inside = call.mid(9, call.size() - 10);
        for (const QString& point : inside.split(u' ', Qt::SkipEmptyParts)) {
            const QStringList xy = point.split(u',');
            points.push_back({xy[0].toInt(), xy[1].toInt()});
        }
        lines.push_back(points);
    }
    return lines;
}
