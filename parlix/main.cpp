// Parlix32: the terminal program of the Zelk devices.
#include "parlix/mainframe.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlix"));
    QApplication::setOrganizationName(QStringLiteral("Kiv"));
    auto frame = std::make_unique<CMainFrame>();
    if (!frame->Create()) return 1;  // the box said why
    // A first size; a setup file's placement replaces it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) frame->resize(screen->availableSize() * 3 / 4);
    frame->InitialiseSession();
    return QApplication::exec();
}
