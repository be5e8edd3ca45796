// The application object: the profile's key, the library's version word, the random
// generator's seed and the main window.
#pragma once

#include "probe/frame.h"

#include <cstdint>
#include <memory>

class CZelkProbeApp {
public:
    // Needs the QApplication.
    void InitInstance();
    CProbeFrame* MainFrame() const { return m_frame.get(); }
    uint32_t LibraryVersion() const { return m_nLibVersion; }

private:
    uint32_t m_nLibVersion = 0;
    std::unique_ptr<CProbeFrame> m_frame;
};
