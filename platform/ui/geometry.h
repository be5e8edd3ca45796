// Points, sizes and rectangles as the programs keep them (right and bottom edges excluded),
// colours as 0x00BBGGRR words, and their Qt counterparts.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>

namespace ui {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int32_t cx = 0;
    int32_t cy = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    void Inflate(int32_t dx, int32_t dy) {
        left -= dx;
        top -= dy;
        right += dx;
        bottom += dy;
    }
    void Offset(int32_t dx, int32_t dy) {
        left += dx;
        top += dy;
        right += dx;
        bottom += dy;
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// (a * b) / c rounded half away from zero, in 64 bits; -1 when c is 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

inline QPoint ToQt(Point p) { return {p.x, p.y}; }
inline QSize ToQt(Size s) { return {s.cx, s.cy}; }
// A QRect holds its last pixel, a Rect does not: the two cover the same pixels.
inline QRect ToQt(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
inline Rect FromQt(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return COLORREF{r} | (COLORREF{g} << 8) | (COLORREF{b} << 16);
}
inline QColor ToQColor(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
inline COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

}  // namespace ui
