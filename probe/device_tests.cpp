#include "probe/device_tests.h"

void DeviceTests::CloseQuietly() {
    // Detached first, the close reports nothing; the hand is forgotten all the same, so no
    // later close reports a hand that is gone.
    m_tester.m_pLog = nullptr;
    m_tester.m_pErrorCount = nullptr;
    m_tester.Close();
}
