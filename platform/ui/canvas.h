// Drawing as the programs do it: a current pen, brush, font, text colours, text alignment and
// position; lines that leave out their last pixel, rectangles whose right and bottom edges lie
// outside, text placed by its top-left, baseline or bottom. One implementation draws with a
// QPainter, one records the calls for tests (and can play them back), and BufferedPaint draws
// off-screen and copies the finished picture in one go.
#pragma once

#include "platform/ui/fonts.h"
#include "platform/ui/geometry.h"

#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace ui {

enum class PenStyle { Solid, Dash, Dot, Null };
struct Pen {
    PenStyle style = PenStyle::Solid;
    int width = 1;  // 0 is one pixel
    COLORREF colour = RGB(0, 0, 0);
    friend bool operator==(const Pen&, const Pen&) = default;
};

struct Brush {
    bool hollow = false;
    COLORREF colour = RGB(255, 255, 255);
    static Brush Solid(COLORREF c) { return {false, c}; }
    static Brush Hollow() { return {true, 0}; }
    friend bool operator==(const Brush&, const Brush&) = default;
};

struct TextMetrics {
    int height = 0;
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int externalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
};

// Text alignment of TextOut.
constexpr uint32_t TA_LEFT = 0;
constexpr uint32_t TA_RIGHT = 2;
constexpr uint32_t TA_CENTER = 6;
constexpr uint32_t TA_TOP = 0;
constexpr uint32_t TA_BOTTOM = 8;
constexpr uint32_t TA_BASELINE = 24;

// Formats of DrawText.
constexpr uint32_t DT_LEFT = 0x0;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_NOPREFIX = 0x800;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

enum class Rop { Copy, And };

class Canvas {
public:
    virtual ~Canvas() = default;

    // Each returns what was selected or set before.
    virtual Pen SelectPen(const Pen& pen) = 0;
    virtual Brush SelectBrush(const Brush& brush) = 0;
    virtual LogFont SelectFont(const LogFont& font) = 0;
    virtual COLORREF SetTextColor(COLORREF colour) = 0;
    virtual COLORREF SetBkColor(COLORREF colour) = 0;
    virtual int SetBkMode(int mode) = 0;
    virtual uint32_t SetTextAlign(uint32_t align) = 0;

    virtual void MoveTo(int x, int y) = 0;
    virtual void LineTo(int x, int y) = 0;
    virtual void Polyline(const std::vector<Point>& points) = 0;
    virtual void Rectangle(const Rect& r) = 0;  // current pen around, current brush inside
    virtual void Ellipse(const Rect& r) = 0;
    virtual void FillRect(const Rect& r, COLORREF colour) = 0;
    virtual void FrameRect(const Rect& r, COLORREF colour) = 0;  // one pixel inside r
    virtual void SetPixel(int x, int y, COLORREF colour) = 0;
    virtual void TextOut(int x, int y, const QString& text) = 0;
    // Returns the height of the text drawn.
    virtual int DrawText(const QString& text, const Rect& r, uint32_t format) = 0;
    // A dotted frame, every other pixel.
    virtual void DrawFocusRect(const Rect& r) = 0;
    virtual void DrawBitmap(int x, int y, const QImage& image, Rop rop = Rop::Copy) = 0;

    virtual void IntersectClipRect(const Rect& r) = 0;
    // Logical point (x, y) lands on the device's (0, 0).
    virtual void SetWindowOrg(int x, int y) = 0;
    // SaveDC returns a level; RestoreDC(level) goes back to it, RestoreDC(-1) one level back.
    virtual int SaveDC() = 0;
    virtual void RestoreDC(int level) = 0;

    virtual Size GetTextExtent(const QString& text) = 0;
    virtual TextMetrics GetTextMetrics() = 0;
    virtual bool IsPrinting() const = 0;
};

class PainterCanvas : public Canvas {
public:
    // Draws on an active painter, with antialiasing off.
    explicit PainterCanvas(QPainter& painter, bool printing = false);
    ~PainterCanvas() override;

    QPainter& Painter() { return painter_; }

    Pen SelectPen(const Pen& pen) override;
    Brush SelectBrush(const Brush& brush) override;
    LogFont SelectFont(const LogFont& font) override;
    COLORREF SetTextColor(COLORREF colour) override;
    COLORREF SetBkColor(COLORREF colour) override;
    int SetBkMode(int mode) override;
    uint32_t SetTextAlign(uint32_t align) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void Polyline(const std::vector<Point>& points) override;
    void Rectangle(const Rect& r) override;
    void Ellipse(const Rect& r) override;
    void FillRect(const Rect& r, COLORREF colour) override;
    void FrameRect(const Rect& r, COLORREF colour) override;
    void SetPixel(int x, int y, COLORREF colour) override;
    void TextOut(int x, int y, const QString& text) override;
    int DrawText(const QString& text, const Rect& r, uint32_t format) override;
    void DrawFocusRect(const Rect& r) override;
    void DrawBitmap(int x, int y, const QImage& image, Rop rop) override;
    void IntersectClipRect(const Rect& r) override;
    void SetWindowOrg(int x, int y) override;
    int SaveDC() override;
    void RestoreDC(int level) override;
    Size GetTextExtent(const QString& text) override;
    TextMetrics GetTextMetrics() override;
    bool IsPrinting() const override { return printing_; }

private:
    int DrawLines(const QString& text, const Rect& r, uint32_t format);
    void TakeFont();
    struct State {
        Pen pen;
        Brush brush;
        bool fontTaken = false;  // the stock font until a font is selected or text needs one
        LogFont logFont;
        QFont font;
        COLORREF textColour = RGB(0, 0, 0);
        COLORREF bkColour = RGB(255, 255, 255);
        int bkMode = OPAQUE;
        uint32_t align = TA_LEFT | TA_TOP;
        Point origin;
    };
    void Line(Point from, Point to);  // `to` left out
    void ApplyPen();

    QPainter& painter_;
    bool printing_;
    State state_;
    Point position_;
    std::vector<State> saved_;
};

// Records every call, with its arguments, and measures text with fixed metrics (each
// character aveCharWidth wide).
class RecordingCanvas : public Canvas {
public:
    explicit RecordingCanvas(TextMetrics metrics = {16, 13, 3, 0, 0, 8, 8}) : metrics_(metrics) {}

    // The calls so far, one text each ("LineTo(10,20)").
    const std::vector<QString>& Calls() const { return calls_; }
    void Clear();
    // Makes the same calls on another canvas.
    void Replay(Canvas& target) const;

    Pen SelectPen(const Pen& pen) override;
    Brush SelectBrush(const Brush& brush) override;
    LogFont SelectFont(const LogFont& font) override;
    COLORREF SetTextColor(COLORREF colour) override;
    COLORREF SetBkColor(COLORREF colour) override;
    int SetBkMode(int mode) override;
    uint32_t SetTextAlign(uint32_t align) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void Polyline(const std::vector<Point>& points) override;
    void Rectangle(const Rect& r) override;
    void Ellipse(const Rect& r) override;
    void FillRect(const Rect& r, COLORREF colour) override;
    void FrameRect(const Rect& r, COLORREF colour) override;
    void SetPixel(int x, int y, COLORREF colour) override;
    void TextOut(int x, int y, const QString& text) override;
    int DrawText(const QString& text, const Rect& r, uint32_t format) override;
    void DrawFocusRect(const Rect& r) override;
    void DrawBitmap(int x, int y, const QImage& image, Rop rop) override;
    void IntersectClipRect(const Rect& r) override;
    void SetWindowOrg(int x, int y) override;
    int SaveDC() override;
    void RestoreDC(int level) override;
    Size GetTextExtent(const QString& text) override;
    TextMetrics GetTextMetrics() override { return metrics_; }
    bool IsPrinting() const override { return false; }

private:
    void Record(QString call, std::function<void(Canvas&)> replay);

    TextMetrics metrics_;
    std::vector<QString> calls_;
    std::vector<std::function<void(Canvas&)>> replays_;
    Pen pen_;
    Brush brush_;
    LogFont font_;
    COLORREF textColour_ = RGB(0, 0, 0);
    COLORREF bkColour_ = RGB(255, 255, 255);
    int bkMode_ = OPAQUE;
    uint32_t align_ = TA_LEFT | TA_TOP;
    int level_ = 0;
};

// Off-screen drawing of one area of a canvas: draw on Target(), and the picture is copied to
// the canvas at the same place when this ends. A printing canvas is drawn on directly.
class BufferedPaint {
public:
    BufferedPaint(PainterCanvas& target, const Rect& area);
    ~BufferedPaint();
    BufferedPaint(const BufferedPaint&) = delete;
    BufferedPaint& operator=(const BufferedPaint&) = delete;

    Canvas& Target();
    bool Buffered() const { return canvas_ != nullptr; }

private:
    PainterCanvas& target_;
    Rect area_;
    QPixmap pixmap_;
    std::unique_ptr<QPainter> painter_;
    std::unique_ptr<PainterCanvas> canvas_;
};

}  // namespace ui
