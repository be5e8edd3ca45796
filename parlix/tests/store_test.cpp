// The string store's lines: their order and limits as lines are added, and the setup file's
// keys, with the file written and read back.
#include "parlix/stringstore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

std::vector<std::wstring> Lines(const CStringStore& store) {
    std::vector<std::wstring> lines;
    for (int i = 0; i < store.GetSize(); ++i) lines.push_back(store.GetString(i));
    return lines;
}

struct AddCase {
    std::vector<std::wstring> added;
    std::vector<std::wstring> stored;
    int lastIndex;  // what the last add returned
};

TEST(StringStore, OrderIgnoringCaseAndOneOfEach) {
    const AddCase cases[] = {
        {{L"ERR;", L"ADC,1;", L"MEMTOP,?;"}, {L"ADC,1;", L"ERR;", L"MEMTOP,?;"}, 2},
        {{L"ADC,1;", L"adc,1;"}, {L"adc,1;"}, 0},  // the text added last wins
        {{L"b", L"A", L"c"}, {L"A", L"b", L"c"}, 2},
        // Folded to lower case: the signs between the two alphabets sort before the letters.
        {{L"a", L"_", L"Z", L"["}, {L"[", L"_", L"a", L"Z"}, 0},
        {{L"AB", L"A", L"ABC"}, {L"A", L"AB", L"ABC"}, 2},
        {{L"x", L""}, {L"x"}, -1},  // an empty text is never stored
        {{L"ADC,1;\nERR;", L"ADC,1;"}, {L"ADC,1;", L"ADC,1;\nERR;"}, 0},
    };
    for (const AddCase& c : cases) {
        CStringStore store;
        int index = -2;
        for (const std::wstring& text : c.added) index = store.AddString(text);
        EXPECT_EQ(Lines(store), c.stored);
        EXPECT_EQ(index, c.lastIndex);
    }
}

struct FullCase {
    const wchar_t* added;
    int index;
    const wchar_t* first;  // the first line afterwards
    const wchar_t* atIndex;
};

// Fifty lines "L10" to "L59": a new line pushes the first out; one already there replaces it
// and costs nothing.
TEST(StringStore, FullStore) {
    const FullCase cases[] = {
        {L"M", 49, L"L11", L"M"},    {L"A", 0, L"A", L"A"},          {L"l30", 20, L"L10", L"l30"},
        {L"l10", 0, L"l10", L"l10"}, {L"L595", 49, L"L11", L"L595"},
    };
    for (const FullCase& c : cases) {
        CStringStore store;
        for (int i = 10; i < 60; ++i) store.AddString(L"L" + std::to_wstring(i));
        ASSERT_EQ(store.GetSize(), CStringStore::kMaxStrings);
        EXPECT_EQ(store.AddString(c.added), c.index);
        EXPECT_EQ(store.GetSize(), CStringStore::kMaxStrings);
        EXPECT_EQ(store.GetString(0), c.first);
        EXPECT_EQ(store.GetString(c.index), c.atIndex);
    }
}

TEST(StringStore, DeleteClearAndOutOfRange) {
    CStringStore store;
    EXPECT_FALSE(store.ClearAll());
    store.AddString(L"B");
    store.AddString(L"A");
    EXPECT_EQ(store.GetString(-1), L"");
    EXPECT_EQ(store.GetString(2), L"");
    store.DeleteString(0);
    EXPECT_EQ(Lines(store), std::vector<std::wstring>{L"B"});
    store.DeleteString(5);
    EXPECT_EQ(store.GetSize(), 1);
    EXPECT_TRUE(store.ClearAll());
    EXPECT_EQ(store.GetSize(), 0);
}

// ---- The setup file --------------------------------------------------------------------------

class StoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = std::filesystem::temp_directory_path() /
                 ("parlix-store-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".PXCF");
    }
    void TearDown() override { std::filesystem::remove(m_path); }
    // The store's element as the file holds it.
    void Write(const std::string& storeDoc) {
        std::ofstream(m_path, std::ios::binary)
            << "<?xml version=\"1.0\"?>\n<KivResources><AppNode>" << storeDoc << "</AppNode></KivResources>\n";
    }
    CStringStore Read() {
        CResFile file(m_path.wstring(), false, false, true);
        EXPECT_EQ(file.GetError(), 0);
        CStringStore store;
        store.LoadFromNode(file.GetAppNode(false).FindChild("StoreDoc"));
        return store;
    }
    void Save(const CStringStore& store) {
        CResFile file(m_path.wstring(), true, true, false);
        CResNode node = file.GetAppNode(true).GetChild("StoreDoc", true);
        store.SaveToNode(node);
    }
    std::string Bytes() const {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path m_path;
};

struct LoadCase {
    const char* element;
    std::vector<std::wstring> lines;
};

TEST_F(StoreFile, KeysAsTheFileHoldsThem) {
    const LoadCase cases[] = {
        {R"(<StoreDoc s0="A" s1="B" nSize="2"/>)", {L"A", L"B"}},
        {R"(<StoreDoc s0="A" s2="C" nSize="3"/>)", {L"A", L"A", L"C"}},         // a gap repeats the line before
        {R"(<StoreDoc s1="B" nSize="2"/>)", {L" ", L"B"}},                      // a missing "s0" is a blank
        {R"(<StoreDoc s0="z" s1="a" s2="a" nSize="3"/>)", {L"z", L"a", L"a"}},  // as they stand
        {R"(<StoreDoc s0="A" s1="" s2="C" nSize="3"/>)", {L"A", L"C"}},         // empty lines are skipped
        {R"(<StoreDoc s0="A" s1="B"/>)", {}},
        // A count past the keys could only repeat the last line, for ever.
        {R"(<StoreDoc s0="A" s1="B" nSize="2000000000"/>)", {L"A", L"B", L"B"}},
        {R"(<StoreDoc s0="A" nSize="-4"/>)", {}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.element);
        Write(c.element);
        EXPECT_EQ(Lines(Read()), c.lines);
    }
}

TEST_F(StoreFile, MoreThanFiftyLinesLoadInFileOrder) {
    std::string element = "<StoreDoc";
    for (int i = 0; i < 60; ++i) element += " s" + std::to_string(i) + "=\"" + std::to_string(59 - i) + "\"";
    Write(element + " nSize=\"60\"/>");
    const CStringStore store = Read();
    ASSERT_EQ(store.GetSize(), 60);
    EXPECT_EQ(store.GetString(0), L"59");
    EXPECT_EQ(store.GetString(59), L"0");
}

// Line ends, tabs and other control characters, quotes and text beyond ASCII come back as
// they went.
TEST_F(StoreFile, LinesRoundTrip) {
    CStringStore store;
    for (const wchar_t* line : {L"ADC,1;\r\nERR;", L"TIMER2,R;'>Timer: \\C at \\T ms\\n", L"DIG,O,1\t'\x01\x1f<&\"'>",
                                L"ERR;'\u00e9\u20ac\U0001F600"})
        store.AddString(line);
    Save(store);
    EXPECT_NE(Bytes().find("nSize=\"4\""), std::string::npos) << Bytes();
    EXPECT_EQ(Lines(Read()), Lines(store));

    Save(CStringStore());
    EXPECT_EQ(Bytes().find("nSize"), std::string::npos) << "an empty store writes no keys";
    EXPECT_EQ(Bytes().find("s0"), std::string::npos);
}

}  // namespace
