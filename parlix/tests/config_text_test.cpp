// The revision texts of the terminal program's connection.
#include "parlix/parlixconfig.h"

#include <gtest/gtest.h>

namespace {

class SilentNotifier : public INotifier {
public:
    void ShowMessage(const std::wstring&, BoxIcon) override {}
};

// The connection with the fields the texts are made of set by the test.
class RevisionConfig : public CParlixConfig {
public:
    using CParlixConfig::CParlixConfig;
    void Set(int32_t driverMajor, int32_t driverMinor, int32_t driverType, int32_t monitorMajor, int32_t monitorMinor) {
        m_nDriverMajor = driverMajor;
        m_nDriverMinor = driverMinor;
        m_nDriverType = driverType;
        m_nMonitorMajor = monitorMajor;
        m_nMonitorMinor = monitorMinor;
    }
};

struct Revision {
    int32_t major, minor, type;
    const wchar_t* text;
};

TEST(ConnectionTexts, DriverRevision) {
    const Revision cases[] = {
        {-1, 0, 2, L"Driver revision: UNKNOWN"},
        {2, 1, 0, L"Driver revision: 2.1, ISA bus build"},
        {2, 10, 1, L"Driver revision: 2.10, PCI bus build"},
        {3, 0, 2, L"Driver revision: 3.0, USB build"},
        {3, 0, 3, L"Driver revision: 3.0, UNKNOWN"},
    };
    SilentNotifier notifier;
    RevisionConfig config(notifier);
    for (const Revision& c : cases) {
        config.Set(c.major, c.minor, c.type, 0, 0);
        EXPECT_EQ(config.DriverRevisionText(), c.text);
    }
}

TEST(ConnectionTexts, MonitorRevision) {
    SilentNotifier notifier;
    RevisionConfig config(notifier);
    config.Set(0, 0, 0, 3, 5);
    EXPECT_EQ(config.MonitorRevisionText(), L"3.05");
    config.Set(0, 0, 0, 12, 345);
    EXPECT_EQ(config.MonitorRevisionText(), L"12.345");
}

// Closed, the queries ask the library with no hand: failures, never a crash.
TEST(ConnectionTexts, QueriesOfAClosedConnection) {
    SilentNotifier notifier;
    RevisionConfig config(notifier);
    EXPECT_LT(config.UserMemorySize(), 0);
    EXPECT_FALSE(config.CharsWaiting());
    EXPECT_LT(config.ResetWithStatus(false), 0);
}

}  // namespace
