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
    void Set(int32_t driverMajor, int32_t driverMinor, int32_t driverType, int32_t monitorMajor, int32_t monitorMinor,
             int32_t type = 0) {
        m_nType = type;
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

// The connection keeps the library's revision split at 1000; from model 5 on the library's
// number is model x 10000 + the monitor's own number.
TEST(ConnectionTexts, MonitorRevision) {
    struct Case {
        int32_t type, revision;
        const wchar_t* text;
    };
    const Case cases[] = {
        {4, 3005, L"3.05"},                                // a listed "RESET 3.5" on a LumoZelk mk II
        {2, 12345, L"12.345"},  {5, 50012, L"5.12"},       // a second Brava whose INFO,S,28 says 12
        {7, 70031, L"7.31"},                               // the command list says "RESET 7.31"
        {0x08, 80040, L"8.40"}, {0x0507, 70031, L"7.31"},  // the model is the type word's low byte
    };
    SilentNotifier notifier;
    RevisionConfig config(notifier);
    for (const Case& c : cases) {
        config.Set(0, 0, 0, c.revision / 1000, c.revision % 1000, c.type);
        EXPECT_EQ(config.MonitorRevisionText(), c.text) << "type " << c.type << ", revision " << c.revision;
    }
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
