// The widget tests' QApplication, on the offscreen platform unless one is chosen, with the
// fonts the tests measure loaded from their files.
#include "platform/ui/tests/test_fonts.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>

#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>
#include <cstdio>

namespace ui::test {

// Empty until main has loaded the fonts, so they may be read inside tests but not in static
// initialisers.
QString g_sans;
QString g_mono;

}  // namespace ui::test

int main(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        QString runtime = QDir::temp().filePath(QStringLiteral("zelk-ui-tests-%1").arg(getuid()));
        QDir().mkpath(runtime);
        // Qt expects the runtime directory to be accessible to its owner alone.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Window titles and default message box captions in the tests expect this name.
    QApplication::setApplicationName(QStringLiteral("UiTests"));
    // Gives an empty name if the file cannot be loaded, which ends the program below before any
    // test measures with a wrong font.
    auto load = [](const char* file) {
        int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/") + file);
        return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    };
    ui::test::g_sans = load("DejaVuSans.ttf");
    ui::test::g_mono = load("DejaVuSansMono.ttf");
    if (ui::test::g_sans.isEmpty() || ui::test::g_mono.isEmpty()) {
        fprintf(stderr, "the DejaVu fonts (fonts-dejavu-core) are needed\n");
        return 1;
    }
    QApplication::setFont(QFont(ui::test::g_sans, 9));
    return RUN_ALL_TESTS();
}
