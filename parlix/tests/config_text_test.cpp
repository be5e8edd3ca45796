// The revision texts of the terminal program's connection.
#include "parlix/parlixconfig.h"

#include <gtest/gtest.h>

namespace {

class SilentNotifier : public INotifier {
public:
    void ShowMessage(const std::wstring&, BoxIcon) override {}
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
    CParlixConfig config(notifier);
    for (const Revision& c : cases) {
        config.SetRevisionsForTest(c.major, c.minor, c.type, 0, 0);
        EXPECT_EQ(config.DriverRevisionText(), c.text);
    }
}

TEST(ConnectionTexts, MonitorRevision) {
    SilentNotifier notifier;
    CParlixConfig config(notifier);
    config.SetRevisionsForTest(0, 0, 0, 3, 5);
    EXPECT_EQ(config.MonitorRevisionText(), L"3.05");
    config.SetRevisionsForTest(0, 0, 0, 12, 345);
    EXPECT_EQ(config.MonitorRevisionText(), L"12.345");
}

// Closed, the queries ask the library with no hand: failures, never a crash.
TEST(ConnectionTexts, QueriesOfAClosedConnection) {
    SilentNotifier notifier;
    CParlixConfig config(notifier);
    EXPECT_LT(config.UserMemorySize(), 0);
    EXPECT_FALSE(config.CharsWaiting());
    EXPECT_LT(config.ResetWithStatus(false), 0);
}

}  // namespace
