/*
 * Converts stored font records to QFont and back, and saves and restores a window's rectangle and
 * state. A face name is first resolved to a family the desktop can supply, then size, weight and
 * slant are set, and from these the style name is matched. For placements, an event filter keeps
 * the last normal rectangle in a property of the widget, which saving reads and restoring writes.
 * Tracking therefore has to begin before the window is first minimised or maximised.
 */
#include "platform/ui/fonts.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Pitch sits in the low bits of pitchAndFamily and the family in the high four, so 0x31 means
// fixed pitch and FF_MODERN together.
constexpr uint8_t FIXED_PITCH = 1;
constexpr uint8_t FF_ROMAN = 0x10;
constexpr uint8_t FF_SWISS = 0x20;
constexpr uint8_t FF_MODERN = 0x30;
constexpr uint8_t NONANTIALIASED_QUALITY = 3;

constexpr const char* kNormalGeometry = "ui.normalGeometry";

bool IsOneOf(const QString& face, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](const char* n) { return face.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; });
}

// QFontInfo names the family really used, where QFont::family() only repeats the one asked for.
QString InstalledFamily(const QFont& font) { return QFontInfo(font).family(); }

// The style of the face the matcher picks for the font ("Book", "Bold Oblique", ...), when that
// face has the font's weight and slant; empty when the face is slanted or emboldened for it. A
// font without its style name leaves a font dialog to guess it from "Normal" or "Italic",
// which the family may not have, and the guess may be any of its styles.
QString MatchedStyle(const QFont& font) {
    const QFontInfo matched(font);
    const QString style = matched.styleName();
    if (style.isEmpty()) return style;
    // Only weight and slant are compared, so the size of 10 does not matter. If bold is asked of a
    // family that has just a regular face, the weights differ and the result is empty.
    const QFont face = QFontDatabase::font(matched.family(), style, 10);
    const bool sameSlant = (face.style() != QFont::StyleNormal) == font.italic();
    return face.weight() == font.weight() && sameSlant ? style : QString();
}

}  // namespace

QString ResolveFamily(const QString& face) {
    // Tested before the installed families, so these faces give the desktop's UI font even where
    // Tahoma, say, is installed. The fixed faces below are tested after, so an installed Courier
    // New is kept.
    if (face.isEmpty() ||
        IsOneOf(face, {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "System", "Tahoma", "Segoe UI"})) {
        return InstalledFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    }
    if (QFontDatabase::hasFamily(face)) return face;
    if (IsOneOf(face, {"Courier New", "Courier", "Consolas", "Lucida Console", "Fixedsys", "Terminal"})) {
        return InstalledFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    }
    return InstalledFamily(QFont(face));
}

// Width and orientation are kept in the record but do not shape the QFont; escapement is the
// canvas's business (it turns the text).
QFont ToQFont(const LogFont& lf) {
    QFont font(ResolveFamily(QString::fromStdWString(lf.faceName)));
    if (lf.height < 0) {
        font.setPixelSize(-lf.height);
    } else if (lf.height > 0) {
        // A cell height: find the character height whose cell is that tall.
        font.setPixelSize(lf.height);
        // The first guess is scaled by its own error: for height 20, if a 20 pixel font has a 24
        // pixel cell, 20 * 20 / 24 rounds to 17. A height of 0 skips both branches and keeps the
        // default size.
        int cell = QFontMetrics(font).height();
        if (cell > 0)
            font.setPixelSize(std::max(1, static_cast<int>(std::lround(double(lf.height) * lf.height / cell))));
    }
    // FW_DONTCARE leaves the default weight; others are clamped to the range QFont accepts.
    if (lf.weight != FW_DONTCARE) font.setWeight(static_cast<QFont::Weight>(std::clamp(lf.weight, 100, 900)));
    font.setItalic(lf.italic != 0);
    // Needs family, size, weight and slant set already, since the matcher picks the face by them.
    font.setStyleName(MatchedStyle(font));
    font.setUnderline(lf.underline != 0);
    font.setStrikeOut(lf.strikeOut != 0);
    switch (lf.pitchAndFamily & 0xF0) {
    case FF_MODERN: font.setStyleHint(QFont::Monospace); break;
    case FF_ROMAN: font.setStyleHint(QFont::Serif); break;
    case FF_SWISS: font.setStyleHint(QFont::SansSerif); break;
    default: break;
    }
    if (lf.pitchAndFamily & FIXED_PITCH) font.setFixedPitch(true);
    if (lf.quality == NONANTIALIASED_QUALITY) font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

LogFont FromQFont(const QFont& font) {
    LogFont lf;
    // Negative, so ToQFont takes it as a character height without the cell correction. QFontInfo
    // gives pixels even for a font set in points, for which QFont::pixelSize() is -1.
    lf.height = -QFontInfo(font).pixelSize();
    lf.weight = font.weight();
    lf.italic = font.italic();
    lf.underline = font.underline();
    lf.strikeOut = font.strikeOut();
    // Either the request or the matched face is enough to mark the record as fixed pitch.
    if (font.fixedPitch() || QFontInfo(font).fixedPitch()) lf.pitchAndFamily = FIXED_PITCH | FF_MODERN;
    lf.faceName = font.family().left(LF_FACESIZE - 1).toStdWString();
    return lf;
}

LogFont PointFont(int32_t tenthsOfPoint, const std::wstring& face, int dpi) {
    LogFont lf;
    // 720 is 72 points per inch times ten: 90 tenths at 96 dpi gives 90 * 96 / 720 = 12, so a
    // height of -12.
    lf.height = -MulDiv(tenthsOfPoint, dpi, 720);
    lf.weight = FW_NORMAL;
    lf.faceName = face.substr(0, LF_FACESIZE - 1);
    return lf;
}

LogFont GetStockFont(StockFont which) {
    LogFont lf = FromQFont(QFontDatabase::systemFont(which == StockFont::AnsiFixed ? QFontDatabase::FixedFont
                                                                                   : QFontDatabase::GeneralFont));
    lf.faceName = ResolveFamily(QString::fromStdWString(lf.faceName)).left(LF_FACESIZE - 1).toStdWString();
    if (which == StockFont::AnsiFixed) lf.pitchAndFamily = FIXED_PITCH | FF_MODERN;
    // System is the general UI font made bold; DefaultGui is the same font with its own weight.
    if (which == StockFont::System) lf.weight = FW_BOLD;
    return lf;
}

namespace {

// The active bit is not tested, so an active window still counts as normal.
bool IsNormal(const QWidget* w) {
    return !(w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

class NormalGeometryKeeper : public QObject {
public:
    explicit NormalGeometryKeeper(QWidget* w) : QObject(w) {
        w->installEventFilter(this);
        // Records the rectangle at once, for a widget that is maximised before it ever moves. The
        // keeper is the widget's child and dies with it.
        Keep(w);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize) Keep(static_cast<QWidget*>(watched));
        // The filter only watches; the widget still gets its events.
        return false;
    }

private:
    static void Keep(QWidget* w) {
        // Sizes taken in another state are dropped, so the last normal rectangle survives.
        if (IsNormal(w)) w->setProperty(kNormalGeometry, w->geometry());
    }
};

QRect NormalGeometry(const QWidget* w) {
    QVariant kept = w->property(kNormalGeometry);
    // An untracked widget has no kept value and gives its current geometry, even when maximised.
    return kept.isValid() && !IsNormal(w) ? kept.toRect() : w->geometry();
}

}  // namespace

void TrackNormalGeometry(QWidget* widget) {
    // A repeated call must not install a second filter.
    if (widget->property("ui.tracked").toBool()) return;
    widget->setProperty("ui.tracked", true);
    new NormalGeometryKeeper(widget);
}

WindowPlacement GetWindowPlacement(QWidget* widget) {
    WindowPlacement p;
    auto state = widget->windowState();
    // Tested first because both bits can be set: a window minimised from maximised is saved as
    // minimised, with the flag to return to maximised. Full screen is saved as SW_SHOWNORMAL.
    if (state & Qt::WindowMinimized) {
        p.showCmd = SW_SHOWMINIMIZED;
        if (state & Qt::WindowMaximized) p.flags = WPF_RESTORETOMAXIMIZED;
    } else if (state & Qt::WindowMaximized) {
        p.showCmd = SW_SHOWMAXIMIZED;
    }
    p.normalPosition = FromQt(NormalGeometry(widget));
    return p;
}

void SetWindowPlacement(QWidget* widget, const WindowPlacement& placement) {
    // The active state stays: an MDI sub-window that loses it shrinks to its smallest size.
    const Qt::WindowStates active = widget->windowState() & Qt::WindowActive;
    // Back to normal first, so that the rectangle set next is the normal one and not that of a
    // maximised window.
    widget->setWindowState(active);
    if (!placement.normalPosition.IsEmpty()) {
        widget->setGeometry(ToQt(placement.normalPosition));
        // Written directly, since a hidden widget may get its move and resize events only once
        // shown.
        widget->setProperty(kNormalGeometry, ToQt(placement.normalPosition));
    }
    Qt::WindowStates state = active;
    switch (placement.showCmd) {
    // The rectangle is already applied, so a later show() brings the window up there.
    case SW_HIDE: widget->hide(); return;
    case SW_SHOWMINIMIZED:
    case 6:  // minimise
    case 7:  // minimised, not activated
        state |= Qt::WindowMinimized;
        if (placement.flags & WPF_RESTORETOMAXIMIZED) state |= Qt::WindowMaximized;
        break;
    case SW_SHOWMAXIMIZED: state |= Qt::WindowMaximized; break;
    // Other values mean a normal window. A hidden widget is not shown here; that is left to the
    // caller.
    default: break;
    }
    widget->setWindowState(state);
}

}  // namespace ui
