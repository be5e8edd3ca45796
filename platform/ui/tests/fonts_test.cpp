/*
 * Checks the conversion between logical fonts and QFont, and the saving of a top-level window's
 * placement. Face names go through ResolveFamily, which keeps installed families and replaces
 * others, so expectations are phrased in terms of what the machine has installed. Heights are
 * negative when they give the character size in pixels, and the tests follow that sign through
 * both directions.
 */
#include "platform/ui/fonts.h"

#include "platform/ui/tests/test_fonts.h"

#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QWidget>

#include <gtest/gtest.h>

namespace ui {
namespace {

// QFontInfo gives the family really used, where the system font itself may carry just an alias.
QString Installed(QFontDatabase::SystemFont which) { return QFontInfo(QFontDatabase::systemFont(which)).family(); }

// The fallback keeps the character of the face: fixed-width names go to the system's fixed font,
// while dialog faces and an empty name go to its general one.
TEST(FontsTest, MissingFacesFallBackToTheNearestInstalledFamily) {
    EXPECT_EQ(ResolveFamily("Courier New"), Installed(QFontDatabase::FixedFont));
    EXPECT_EQ(ResolveFamily("Consolas"), Installed(QFontDatabase::FixedFont));
    EXPECT_EQ(ResolveFamily("MS Shell Dlg"), Installed(QFontDatabase::GeneralFont));
    EXPECT_EQ(ResolveFamily(""), Installed(QFontDatabase::GeneralFont));
    EXPECT_EQ(ResolveFamily(test::g_mono), test::g_mono);  // installed faces stay
    EXPECT_TRUE(QFontInfo(ToQFont(LogFont{.faceName = L"Courier New"})).fixedPitch());
}

TEST(FontsTest, LogicalFontFieldsMapToQFont) {
    LogFont lf{.height = -13, .weight = FW_BOLD, .italic = 1, .underline = 1, .faceName = test::g_sans.toStdWString()};
    QFont f = ToQFont(lf);
    EXPECT_EQ(f.pixelSize(), 13);
    EXPECT_EQ(f.weight(), QFont::Bold);
    EXPECT_TRUE(f.italic());
    EXPECT_TRUE(f.underline());
    EXPECT_FALSE(f.strikeOut());
    // The way back yields the negative form of the height, so a font that started with -13 returns
    // unchanged.
    LogFont back = FromQFont(f);
    EXPECT_EQ(back.height, -13);
    EXPECT_EQ(back.weight, FW_BOLD);
    EXPECT_EQ(back.italic, 1);
    EXPECT_EQ(back.faceName, lf.faceName);
    // A positive height is the cell: the characters are smaller.
    EXPECT_LT(ToQFont(LogFont{.height = 16, .faceName = lf.faceName}).pixelSize(), 16);
}

// A font dialog shown with a converted font and left as it is gives back that font's weight
// and slant, for the fixed face the logs use and for a face by its own name.
TEST(FontsTest, AFontDialogLeftAsItIsKeepsTheStyle) {
    struct Case {
        std::wstring face;
        int32_t weight;
        uint8_t italic;
    };
    const Case cases[] = {
        {L"Courier New", FW_NORMAL, 0},
        {L"Courier New", FW_BOLD, 0},
        {L"Courier New", FW_NORMAL, 1},
        {L"Courier New", FW_BOLD, 1},
        {test::g_sans.toStdWString(), FW_NORMAL, 0},
        {test::g_sans.toStdWString(), FW_BOLD, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromStdWString(c.face).toStdString() + " " + std::to_string(c.weight) +
                     (c.italic ? " italic" : ""));
        // Point sizes are in tenths, so 100 is a 10 point font.
        LogFont lf = PointFont(100, c.face);
        lf.weight = c.weight;
        lf.italic = c.italic;
        QFontDialog dialog;
        // Qt's own dialog can be filled and read without being shown; a native one would depend on
        // the desktop.
        dialog.setOption(QFontDialog::DontUseNativeDialog);
        dialog.setCurrentFont(ToQFont(lf));
        LogFont back = FromQFont(dialog.currentFont());
        EXPECT_EQ(back.weight, c.weight);
        EXPECT_EQ(back.italic, c.italic);
        // The face does not come back as asked for but as the installed family that replaced it.
        EXPECT_EQ(QString::fromStdWString(back.faceName), ResolveFamily(QString::fromStdWString(c.face)));
    }
}

// Height is points times dpi over 72, negated: 10*96/72 = 13.3, so -13, and 12 points give -16 at
// 96 dpi and -20 at 120. A face name of 40 characters is cut to leave room for the terminating
// null.
TEST(FontsTest, PointFontsScaleByTheScreen) {
    EXPECT_EQ(PointFont(100, L"Courier New").height, -13);
    EXPECT_EQ(PointFont(120, L"Consolas").height, -16);
    EXPECT_EQ(PointFont(120, L"Consolas", 120).height, -20);
    EXPECT_EQ(PointFont(80, std::wstring(40, L'x')).faceName.size(), size_t(LF_FACESIZE - 1));
}

TEST(PlacementTest, NormalRectangleSurvivesMaximising) {
    QWidget w;
    // Tracking starts before the geometry is set, so the rectangle is already known when the
    // window is maximised.
    TrackNormalGeometry(&w);
    w.setGeometry(40, 50, 300, 200);
    w.show();
    WindowPlacement p = GetWindowPlacement(&w);
    EXPECT_EQ(p.showCmd, SW_SHOWNORMAL);
    EXPECT_EQ(p.normalPosition, (Rect{40, 50, 340, 250}));
    w.showMaximized();
    p = GetWindowPlacement(&w);
    EXPECT_EQ(p.showCmd, SW_SHOWMAXIMIZED);
    EXPECT_EQ(p.normalPosition, (Rect{40, 50, 340, 250}));
    EXPECT_EQ(p.length, 44u);

    QWidget other;
    TrackNormalGeometry(&other);
    other.show();
    SetWindowPlacement(&other, p);
    EXPECT_TRUE(other.isMaximized());
    // Compares the whole placement, so the normal rectangle must survive in a window that went
    // straight to maximised.
    EXPECT_EQ(GetWindowPlacement(&other), p);
}

}  // namespace
}  // namespace ui
