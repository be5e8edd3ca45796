// ZelkProbe32: the Zelk test and verification program.
#include "probe/app.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CZelkProbeApp app;
    app.InitInstance();
    app.MainFrame()->resize(900, 560);
    app.MainFrame()->show();
    return QApplication::exec();
}
