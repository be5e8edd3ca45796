#include "probe/app.h"

#include "probe/random.h"

#include "library/include/zkapi.h"

#include <QApplication>

void CZelkProbeApp::InitInstance() {
    // The profile: organisation "Kiv", application "ZelkProbe32".
    QApplication::setOrganizationName(QStringLiteral("Kiv"));
    QApplication::setApplicationName(QStringLiteral("ZelkProbe32"));
    m_nLibVersion = ZkInitLib();
    // Every run draws the same random test data, sizes and offsets.
    TheRandom().Seed(12345);
    m_frame = std::make_unique<CProbeFrame>();
    m_frame->SetLibraryVersion(m_nLibVersion);
}
