// The font record and the window-placement record the programs save and restore, and their
// mapping onto QFont and widget geometry.
#pragma once

#include "platform/ui/geometry.h"

#include <QFont>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string>

class QWidget;

namespace ui {

constexpr int32_t FW_DONTCARE = 0;
constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_BOLD = 700;
constexpr int LF_FACESIZE = 32;  // face name characters with the terminating NUL

// The fields of a logical font. A negative height is the character height in pixels, a
// positive one the cell height (character height plus internal leading); 0 is the default.
struct LogFont {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;  // tenths of a degree, anticlockwise
    int32_t orientation = 0;
    int32_t weight = FW_DONTCARE;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    std::wstring faceName;  // at most LF_FACESIZE - 1 characters
    friend bool operator==(const LogFont&, const LogFont&) = default;
};

// The installed family that stands in for a face name: the face itself when installed, the
// desktop's UI font for the dialog faces ("MS Shell Dlg", "MS Sans Serif", "System", ...), the
// system monospace font for the fixed faces ("Courier New", "Consolas", ...), otherwise
// whatever family the font matcher picks for the face.
QString ResolveFamily(const QString& face);

QFont ToQFont(const LogFont& lf);
// Height as a negative pixel height; the face is the font's family as asked for.
LogFont FromQFont(const QFont& font);
// A font of `tenthsOfPoint` points on a screen of `dpi` dots per inch.
LogFont PointFont(int32_t tenthsOfPoint, const std::wstring& face, int dpi = 96);

enum class StockFont { AnsiFixed, System, DefaultGui };
LogFont GetStockFont(StockFont which);

constexpr uint32_t SW_HIDE = 0;
constexpr uint32_t SW_SHOWNORMAL = 1;
constexpr uint32_t SW_SHOWMINIMIZED = 2;
constexpr uint32_t SW_SHOWMAXIMIZED = 3;
constexpr uint32_t WPF_RESTORETOMAXIMIZED = 2;

// Where a window is and how it shows: its normal rectangle (frame excluded, in its parent's
// coordinates; the screen's for a top-level window) kept while it is minimised or maximised.
struct WindowPlacement {
    uint32_t length = 44;
    uint32_t flags = 0;
    uint32_t showCmd = SW_SHOWNORMAL;
    Point minPosition{-1, -1};
    Point maxPosition{-1, -1};
    Rect normalPosition;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// Starts keeping a widget's normal rectangle while it is neither minimised nor maximised
// (Qt reports it for top-level windows only); called once for each window that is saved.
void TrackNormalGeometry(QWidget* widget);
WindowPlacement GetWindowPlacement(QWidget* widget);
void SetWindowPlacement(QWidget* widget, const WindowPlacement& placement);

}  // namespace ui
