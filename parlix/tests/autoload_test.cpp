// The command names of lines, the built-in names, the report of a load, the device
// information's lines and the revision search of the command list, without a device.
#include "parlix/commandload.h"
#include "parlix/devicequeries.h"
#include "parlix/sendpipeline.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

// Cuts each wide character down to a char, which is good enough for the failure messages it is
// used in.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

struct ScanCase {
    const wchar_t* line;
    CommandNameSet names;
};

// Names come out in upper case and once each: "A;b;A" gives A and B. Digits before the first
// letter are dropped and later ones kept, so "12MYCMD" gives MYCMD but "MY2CMD" stays whole. In
// the accented case the foreign letter ends X, and the Y after it does not start a name of its
// own.
TEST(CommandNames, FirstWordOfEachCommand) {
    const ScanCase cases[] = {
        {L"ADC,1;MYCMD,2;", {L"ADC", L"MYCMD"}},
        {L"mycmd x;", {L"MYCMD"}},
        {L"12MYCMD;", {L"MYCMD"}},
        {L"MY2CMD;", {L"MY2CMD"}},
        {L"ADC; MYCMD;", {L"ADC"}},  // the blank after ";" hides the name
        {L"ADC;MYCMD;", {L"ADC", L"MYCMD"}},
        {L"MYCMD'note", {}},  // the apostrophe ends the scan before the name is taken
        {L"MYCMD 'note", {L"MYCMD"}},
        {L"MYCMD", {L"MYCMD"}},  // taken at the end of the line
        {L"A;b;A", {L"A", L"B"}},
        {L"TIMER2,R;'>Timer: \\C at \\T ms\\n", {L"TIMER2"}},
        {L"X\u00e9Y;Z", {L"X", L"Z"}},  // only ASCII letters count
        {L"", {}},
        {L";;;", {}},
    };
    for (const ScanCase& c : cases) {
        // A fresh set for each line, so names found in one case cannot satisfy the next.
        CommandNameSet names;
        ScanCommandNames(names, c.line);
        EXPECT_EQ(names, c.names) << "line [" << Narrow(c.line) << "]";
    }
}

struct BuiltInCase {
    CommandNameSet before, after;
};

// ADCBST is replaced by ADCMEM, which merges with an ADCMEM already present, and ADCMEM itself is
// not removed. In the long case 22 of the 23 names go and only XCMD, which is not built in,
// remains.
TEST(CommandNames, BuiltInNamesAndTheAdcPair) {
    const BuiltInCase cases[] = {
        {{L"ADCBST"}, {L"ADCMEM"}},
        {{L"ADCBST", L"ADCMEM"}, {L"ADCMEM"}},
        {{L"ADCMEM", L"MYCMD"}, {L"ADCMEM", L"MYCMD"}},
        {{L"DAC",    L"ADC",    L"ERR",    L"DIG",   L"TOHOST", L"TOZELK", L"WRADR", L"RDADR",
          L"CLKEVT", L"TIMER2", L"MEMTOP", L"EVENT", L"CLOAD",  L"CLIST",  L"CLEAR", L"KILL",
          L"CONFIG", L"INFO",   L"DGAIN",  L"GAIN",  L"ROM",    L"RESET",  L"XCMD"},
         {L"XCMD"}},
    };
    for (const BuiltInCase& c : cases) {
        // The function edits the set in place, hence the copy of the constant case.
        CommandNameSet names = c.before;
        RemoveBuiltInCommands(names);
        EXPECT_EQ(names, c.after);
    }
}

// Records what a report prints; the check inside AddText makes a text sent without its line break
// fail the test.
class Lines : public ITerminalText {
public:
    void AddText(const std::wstring& text, bool bNewLine) override {
        lines.push_back(text);
        EXPECT_TRUE(bNewLine);
    }
    std::vector<std::wstring> lines;
};

// A report is two texts even for an empty set, whose second text is then empty. Names are
// separated by a comma and a blank, and the last one is followed by a full stop and a blank.
TEST(CommandNames, ReportOfTheLoadedNames) {
    Lines three, none;
    ReportLoadedCommands({L"ADCMEM", L"MYCMD", L"XCMD"}, three);
    EXPECT_EQ(three.lines,
              (std::vector<std::wstring>{L"3 commands sent successfully to the Zelk.", L"ADCMEM, MYCMD, XCMD. "}));
    ReportLoadedCommands({}, none);
    EXPECT_EQ(none.lines, (std::vector<std::wstring>{L"0 commands sent successfully to the Zelk.", L""}));
}

// A closed device: nothing is asked for a blank list, a name too long for a file is refused
// before the device is.
TEST(CommandNames, LoadsWithoutADevice) {
    // The hand -1 would fail any request, so ZK_OK shows that a blank list returns before one is
    // made, while " MYCMD " gets as far as the bad handle.
    EXPECT_EQ(LoadCommandList(-1, L"   "), ZK_OK);
    EXPECT_EQ(LoadCommandList(-1, L" MYCMD "), ZK_ERR_BAD_HANDLE);
    // Nine characters against a limit of seven: the name is reported after a line break and taken
    // out of the set, with no word of the bad handle.
    CommandNameSet names{L"LONGNAME8"};
    EXPECT_EQ(LoadCommands(names, -1), L"\nLONGNAME8 (longer than 7 characters)");
    EXPECT_TRUE(names.empty());
}

// ---- The information lines -------------------------------------------------------------------

struct InfoCase {
    // A switch or rotary value of -1 leaves its part out of the monitor line; 0 is a real value
    // and is shown.
    int32_t size, switchValue, rotary;
    uint32_t model;
    const wchar_t* monitor;
    const wchar_t* memory;
};

// Sizes above 256 KBytes round up to whole megabytes: 0x40001 gives 1 and 0x200001, one byte over
// two, gives 3. Model 0 is judged by range instead, where 55001 and 59999 pass but 55000 and 65536
// are called faulty. A negative size is an error code: it replaces the monitor line, switch and
// rotary included, and empties the memory line.
TEST(DeviceInformation, LinesOfTheFacts) {
    const InfoCase cases[] = {
        {0x40000, 0x02, 1, 7, L"Monitor version: 7.31 Switch: 0x02 Rotary: 1", L"256 KBytes base memory"},
        {0x40001, -1, -1, 7, L"Monitor version: 7.31", L"1 megabyte base memory"},
        {0x100000, 0xAB, -1, 2, L"Monitor version: 7.31 Switch: 0xab", L"1 megabyte base memory"},
        {0x200001, 0, 0, 9, L"Monitor version: 7.31 Switch: 0x00 Rotary: 0", L"3 megabytes base memory"},
        {0x7FFFFFFF, -1, -1, 9, L"Monitor version: 7.31", L"2048 megabytes base memory"},
        {55001, -1, -1, 0, L"Monitor version: 7.31", L"Standard Zelk with 64K memory"},
        {59999, -1, -1, 0, L"Monitor version: 7.31", L"Standard Zelk with 64K memory"},
        {55000, -1, -1, 0, L"Monitor version: 7.31", L"Standard Zelk - but MEMTOP info is faulty"},
        {65536, -1, -1, 0, L"Monitor version: 7.31", L"Standard Zelk - but MEMTOP info is faulty"},
        {-590, 5, 5, 7, L"Monitor test not executed", L""},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.size);
        const DeviceInfoLines lines = ComposeInfoLines(
            {L"Driver revision: 2.1, USB build", L"BravaZelk-3", L"7.31", c.size, c.switchValue, c.rotary, c.model});
        EXPECT_EQ(lines.driver, L"Driver revision: 2.1, USB build");
        EXPECT_EQ(lines.type, L"Zelk type      : BravaZelk-3");
        EXPECT_EQ(lines.monitor, c.monitor);
        EXPECT_EQ(lines.memory, c.memory);
    }
}

// ---- The revision search ---------------------------------------------------------------------

// A device that answers the command list with the given lines, a failed read after them.
class ListedLines : public IDeviceLines {
public:
    ListedLines(std::deque<std::wstring> lines, ZkStatus sendStatus = ZK_OK)
        : m_lines(std::move(lines)), m_send(sendStatus) {}
    // The text is recorded even when the send is set to fail.
    ZkStatus Send(const char* text) override {
        sent.push_back(text);
        return m_send;
    }
    // Running out of lines gives a timeout, so a search that reads too far gets an error and
    // cannot hang.
    ZkStatus ReadLine(std::wstring& line) override {
        if (m_lines.empty()) return ZK_ERR_TIMEOUT;
        line = m_lines.front();
        m_lines.pop_front();
        return ZK_OK;
    }
    // Shows how far a search read, and so whether it left part of the list behind.
    size_t Unread() const { return m_lines.size(); }
    std::vector<std::string> sent;

private:
    std::deque<std::wstring> m_lines;
    ZkStatus m_send;
};

struct SearchCase {
    const wchar_t* name;
    std::deque<std::wstring> lines;
    RevisionSearch::Outcome outcome;
    const wchar_t* revision;
    ZkStatus status;
    size_t unread;
};

// A line starting with a blank ends the list and is itself consumed, so of the five lines only
// "after" stays unread. The search reads on to that end even after a match; otherwise the rest of
// the list would be taken for the reply to the next command. A failed read after a match still
// counts as found with ZK_OK, but without a match it gives ReadFailed.
TEST(RevisionSearch, CommandListLines) {
    using O = RevisionSearch::Outcome;
    const std::deque<std::wstring> list{L"ADCMEM 2.31", L"MEMDAC 2.03", L"RESET 7.31", L" ", L"after"};
    const SearchCase cases[] = {
        {L"ADCMEM", list, O::Found, L"2.31", ZK_OK, 1},
        {L"RESET", list, O::Found, L"7.31", ZK_OK, 1},  // the last line of the list
        {L"MEM", list, O::NotFound, L"", ZK_OK, 1},     // not the tail of a longer name
        {L"ADC", list, O::NotFound, L"", ZK_OK, 1},     // nor its start
        {L"adcmem", list, O::NotFound, L"", ZK_OK, 1},  // letter case counts
        {L"MEMDAC", {L"MEMDAC 2.03", L"XY 1.0", L" indented", L"left"}, O::Found, L"2.03", ZK_OK, 1},
        {L"MEMDAC", {L"MEMDAC 2.03", L"ZZ"}, O::Found, L"2.03", ZK_OK, 0},
        {L"XCMD", {L"ADCMEM 2.31"}, O::ReadFailed, L"", ZK_ERR_TIMEOUT, 0},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        // Reading uses the lines up, so each case needs its own device.
        ListedLines device(c.lines);
        const RevisionSearch found = FindCommandRevision(device, c.name);
        EXPECT_EQ(found.outcome, c.outcome);
        EXPECT_EQ(found.revision, c.revision);
        EXPECT_EQ(found.status, c.status);
        EXPECT_EQ(device.Unread(), c.unread);
        // Exactly one request is sent, whatever the outcome.
        EXPECT_EQ(device.sent, std::vector<std::string>{";CLIST;"});
    }
    ListedLines refusing(list, ZK_ERR_NOT_CONNECTED);
    const RevisionSearch unsent = FindCommandRevision(refusing, L"ADCMEM");
    EXPECT_EQ(unsent.outcome, RevisionSearch::Outcome::SendFailed);
    EXPECT_EQ(unsent.status, ZK_ERR_NOT_CONNECTED);
    EXPECT_EQ(refusing.Unread(), list.size()) << "nothing read after a failed send";
}

}  // namespace
