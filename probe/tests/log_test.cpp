// The log keeps near 16000 characters by dropping whole lines from its start.
#include "probe/log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The tests write through ProbeLog into a StringLogEdit held in memory and compare its whole text.
// Trimming takes place at the start of AddLine, before the new text is appended, so the newest
// line is complete and may carry the log past the limit until the next call. CountingLog counts
// the calls of OnLineAdded to show when a line really was written.
class CountingLog : public ProbeLog {
public:
    using ProbeLog::ProbeLog;
    int added = 0;

protected:
    void OnLineAdded() override { ++added; }
};

std::wstring Line(wchar_t c, size_t length) { return std::wstring(length, c); }

TEST(Log, LinesGoAtTheEndWithTheirLineEnds) {
    StringLogEdit edit;
    CountingLog log(&edit);
    log.AddLine(L"Pass     0: one");
    log.AddLine(L"two ", false);
    log.AddLine(L"halves");
    EXPECT_EQ(edit.Text(), L"Pass     0: one\r\ntwo halves\r\n");
    // The half written without a line end counts as an addition too.
    EXPECT_EQ(log.added, 3);
    EXPECT_TRUE(edit.GetModify()) << "writing sets the edit control's modify flag, which Save As follows";
}

struct TrimCase {
    const char* what;
    size_t lineLength;  // of each old line, without its line end
    size_t lines;
    size_t expectedOldLines;  // kept after one more line
};

TEST(Log, OnlyWholeOldestLinesGoAndTheNewestIsComplete) {
    const TrimCase cases[] = {
        {"exactly at the limit: nothing goes", 98, 160, 160},  // 160 * 100 = 16000
        {"one over: one line goes", 98, 160 + 1, 160},
        {"far over: lines go until it is at the limit", 98, 200, 160},
        {"short lines", 8, 2001, 1600},
        {"a few long lines", 4998, 4, 3},
    };
    for (const TrimCase& c : cases) {
        StringLogEdit edit;
        ProbeLog log(&edit);
        // The letter follows the index, so the first character left tells which line is now the
        // oldest. With 200 lines and 160 kept, 40 went, and 40 % 26 is 14, an "o".
        for (size_t i = 0; i < c.lines; ++i) log.AddLine(Line(L'a' + i % 26, c.lineLength));
        log.AddLine(L"newest");
        const std::wstring& text = edit.Text();
        EXPECT_TRUE(text.ends_with(L"\r\nnewest\r\n")) << c.what;
        // The 8 is "newest" with its line end, and the 2 is the line end of each old line.
        size_t kept = (text.size() - 8) / (c.lineLength + 2);
        EXPECT_EQ(kept, c.expectedOldLines) << c.what;
        EXPECT_EQ((text.size() - 8) % (c.lineLength + 2), 0u) << c.what << ": a part of a line was left";
        // The oldest line kept is the one that followed the last line dropped.
        EXPECT_EQ(text[0], static_cast<wchar_t>(L'a' + (c.lines - kept) % 26)) << c.what;
    }
}

TEST(Log, ALineLongerThanTheLimitGoesWholeAndTheLoopEnds) {
    StringLogEdit edit;
    ProbeLog log(&edit);
    // With no line end in the text there is nowhere to cut, so the next AddLine has to drop it all
    // instead of searching on.
    log.AddLine(Line(L'x', 20000), false);
    log.AddLine(L"after");
    EXPECT_EQ(edit.Text(), L"after\r\n");
}

TEST(Log, WithoutAnEditNothingHappens) {
    CountingLog log;
    log.AddLine(L"lost");
    EXPECT_EQ(log.added, 0);
}

}  // namespace
