/*
 * Checks how TGraphInfo fits its address window to the device's memory, derives element sizes and
 * value limits, zooms, and is saved to and loaded from a setup node. GraphInfoTest installs a
 * FakeLink that is asked for the memory size and counts those questions in queries, so a test can
 * check a result and the traffic it cost. GraphInfoSetupTest adds an in-memory node and a
 * temporary folder for the text form. Expected values often rest on the default record: signed
 * words, 0 to 1000 of 40000 bytes.
 */
#include "parlix/displays/graphinfo.h"

#include "parlix/displays/tests/fake_link.h"
#include "parlix/setup/resfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Every field, the reserved space included (the padding between fields is no one's).
bool SameFields(const TGraphInfo& a, const TGraphInfo& b) {
    return a.eDispMode == b.eDispMode && a.eDispType == b.eDispType && a.bXAxis == b.bXAxis && a.bYAxis == b.bYAxis &&
           a.bSigned == b.bSigned && a.lStAddr == b.lStAddr && a.lFnAddr == b.lFnAddr && a.lMaxAddr == b.lMaxAddr &&
           a.dYTop == b.dYTop && a.dYBot == b.dYBot && a.bDecDisp == b.bDecDisp &&
           std::memcmp(a.reserved, b.reserved, sizeof a.reserved) == 0;
}

class GraphInfoTest : public ::testing::Test {
protected:
    FakeLink link;
    // Declared after link, whose address it takes: members are destroyed in reverse order, so link
    // outlives it.
    UsingLink using_{&link};
};

// ---- clamping the window to the memory

struct ClampCase {
    const char* what;
    int32_t type;
    int32_t reported;  // the device's answer
    int32_t storedMax;
    bool requery;
    int32_t st, fn;
    int32_t wantSt, wantFn, wantMax;
    bool changed;
    int queries;
};

// The expected values follow from these steps in order: a negative start becomes 0, the window is
// widened to two elements, the end is cut to the last whole element, and then the start moves back
// by the span plus one element, but not below 0. Longs at 39999 to 40005 in 40001 bytes span 6,
// widened to 8; the end drops to 40000 and the start to 40000 - 8 - 4 = 39988.
TEST_F(GraphInfoTest, ClampRange) {
    const ClampCase cases[] = {
        {"past the end, moved back a span and one element", DISPTYPE_WORD, 40000, 0, true, 39000, 41000, 37998, 40000,
         40000, true, 1},
        {"shorter than two elements", DISPTYPE_WORD, 40000, 40000, false, 100, 101, 100, 104, 40000, true, 0},
        {"ends on the last whole element", DISPTYPE_LONG, 40001, 0, true, 39999, 40005, 39988, 40000, 40001, true, 1},
        {"start below 0", DISPTYPE_WORD, 40000, 40000, false, -10, 1000, 0, 1000, 40000, true, 0},
        {"memory of one byte", DISPTYPE_WORD, 1, 0, true, 0, 1000, 0, 0, 1, true, 1},
        {"an unaligned start is kept", DISPTYPE_WORD, 40000, 40000, false, 101, 1001, 101, 1001, 40000, false, 0},
        {"window below address 0", DISPTYPE_WORD, 40000, 40000, false, -100, -50, 0, 4, 40000, true, 0},
        {"the whole 32-bit range", DISPTYPE_BYTE, 40000, 40000, false, INT_MIN, INT_MAX, 0, 40000, 40000, true, 0},
        {"no size from the device: 1000 bytes", DISPTYPE_WORD, ZK_ERR_TIMEOUT, 0, true, 0, 2000, 0, 1000, 1000, true,
         1},
        {"known size, no requery: not asked", DISPTYPE_WORD, 40000, 2000, false, 0, 3000, 0, 2000, 2000, true, 0},
        {"unknown size: asked", DISPTYPE_WORD, 3000, -1, false, 0, 5000, 0, 3000, 3000, true, 1},
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLink fresh;  // nothing learnt yet
        fresh.reportedSize = c.reported;
        // Replaces the fixture's link for this round; being the later local, it is destroyed
        // before fresh.
        UsingLink in(&fresh);
        TGraphInfo gi;
        gi.eDispType = c.type;
        gi.lMaxAddr = c.storedMax;
        gi.lStAddr = c.st;
        gi.lFnAddr = c.fn;
        EXPECT_EQ(gi.ClampRange(c.requery), c.changed);
        EXPECT_EQ(gi.lStAddr, c.wantSt);
        EXPECT_EQ(gi.lFnAddr, c.wantFn);
        EXPECT_EQ(gi.lMaxAddr, c.wantMax);
        EXPECT_EQ(fresh.queries, c.queries);
    }
}

TEST_F(GraphInfoTest, WithoutALinkTheWindowFitsAThousandBytes) {
    // With no link to ask, the 40000 of the default record gives way to 1000.
    UsingLink none(nullptr);
    TGraphInfo gi;
    gi.lFnAddr = 5000;
    EXPECT_TRUE(gi.ClampRange(true));
    EXPECT_EQ(gi.lMaxAddr, 1000);
    EXPECT_EQ(gi.lFnAddr, 1000);
}

// The default record holds 40000, so the 10001 shows that SetDataType asks the device. The end
// drops to 10000, a multiple of 4, but the start of 8993 is not aligned.
TEST_F(GraphInfoTest, SetDataTypeClampsWithANewSize) {
    link.reportedSize = 10001;
    TGraphInfo gi;
    gi.lStAddr = 9000;
    gi.lFnAddr = 10003;
    EXPECT_TRUE(gi.SetDataType(DISPTYPE_LONG));
    EXPECT_EQ(gi.eDispType, DISPTYPE_LONG);
    EXPECT_EQ(gi.lMaxAddr, 10001);
    EXPECT_EQ(gi.lFnAddr, 10000);
    EXPECT_EQ(gi.lStAddr, 10000 - 1003 - 4);
}

// The size is a question to the device: asked once, again only on requery, and never while
// the terminal's characters or replies are under way.
TEST_F(GraphInfoTest, MemorySizeIsAskedOnlyWhileTheTrafficIsQuiet) {
    link.reportedSize = 5000;
    EXPECT_EQ(link.UserMemorySize(false), 5000);
    EXPECT_EQ(link.UserMemorySize(false), 5000);
    EXPECT_EQ(link.queries, 1);

    // A changed answer tells a remembered size from a fresh one: 5000 means that no question went
    // out, 6000 that one did.
    link.reportedSize = 6000;
    link.charsWaiting = true;
    EXPECT_EQ(link.UserMemorySize(true), 5000);
    link.charsWaiting = false;
    link.replyWaitOver = false;
    EXPECT_EQ(link.UserMemorySize(true), 5000);
    EXPECT_EQ(link.queries, 1);

    link.replyWaitOver = true;
    EXPECT_EQ(link.UserMemorySize(true), 6000);
    EXPECT_EQ(link.queries, 2);

    link.reportedSize = ZK_ERR_TIMEOUT;
    EXPECT_EQ(link.UserMemorySize(true), ZK_ERR_TIMEOUT);
    // No question can go out now, so the negative result shows that the failure also wiped the
    // remembered 6000.
    link.charsWaiting = true;
    EXPECT_LT(link.UserMemorySize(false), 0) << "a failed question leaves nothing known";
    EXPECT_EQ(link.queries, 3);
}

TEST_F(GraphInfoTest, ClampWhileAReplyIsAwaitedUsesTheKnownSize) {
    link.reportedSize = 8000;
    // Teaches the link its size while traffic is quiet; afterwards neither the new 100 nor the
    // record's 40000 may be used.
    link.UserMemorySize(true);
    link.replyWaitOver = false;
    link.reportedSize = 100;
    TGraphInfo gi;
    gi.lFnAddr = 9000;
    gi.ClampRange(true);
    EXPECT_EQ(gi.lMaxAddr, 8000);
    EXPECT_EQ(gi.lFnAddr, 8000);
    EXPECT_EQ(link.queries, 1);
}

// ---- zoom

struct ZoomCase {
    bool reduce;
    int32_t st, fn;
    int32_t wantSt, wantFn;
    bool changed;
};

// Zoom doubles or halves the span from the start, then fits it to the record's 40000 bytes.
// Enlarging 100 to 1000 halves 900 to 450 and ends at 550; reducing 0 to 30000 would reach 60000
// and stops at 40000. Enlarging 0 to 4 would leave one word, so the two-element minimum restores
// the window and the result is false.
TEST_F(GraphInfoTest, Zoom) {
    const ZoomCase cases[] = {
        {true, 0, 1000, 0, 2000, true}, {true, 0, 30000, 0, 40000, true},   {true, 0, 40000, 0, 40000, false},
        {false, 0, 1000, 0, 500, true}, {false, 100, 1000, 100, 550, true}, {false, 0, 4, 0, 4, false},
    };
    for (const ZoomCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.reduce ? "reduce " : "enlarge ") << c.st << ".." << c.fn);
        TGraphInfo gi;
        gi.lStAddr = c.st;
        gi.lFnAddr = c.fn;
        EXPECT_EQ(gi.Zoom(c.reduce), c.changed);
        EXPECT_EQ(gi.lStAddr, c.wantSt);
        EXPECT_EQ(gi.lFnAddr, c.wantFn);
    }
    EXPECT_EQ(link.queries, 0) << "zoom keeps the size it knows";
}

// ---- sizes and value limits

struct TypeCase {
    int32_t type;
    int32_t size;
    double signedMax, unsignedMax, signedMin;
};

// Type 7 is none of the three types, and its fallbacks differ: the size is a word's, the limits
// are a byte's.
TEST_F(GraphInfoTest, ElementSizesAndValueLimits) {
    const TypeCase cases[] = {
        {DISPTYPE_LONG, 4, 2147483647.0, 4294967295.0, -2147483648.0},
        {DISPTYPE_WORD, 2, 32767.0, 65535.0, -32768.0},
        {DISPTYPE_BYTE, 1, 127.0, 255.0, -128.0},
        {7, 2, 127.0, 255.0, -128.0},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        TGraphInfo gi;
        gi.eDispType = c.type;
        EXPECT_EQ(TGraphInfo::ElementSizeOf(c.type), c.size);
        EXPECT_EQ(gi.ElementSize(), c.size);
        EXPECT_EQ(TGraphInfo::MaxValueOf(c.type, true), c.signedMax);
        EXPECT_EQ(TGraphInfo::MaxValueOf(c.type, false), c.unsignedMax);
        EXPECT_EQ(gi.MaxValue(), c.signedMax);
        EXPECT_EQ(gi.MinValue(), c.signedMin);
        gi.bSigned = 0;
        EXPECT_EQ(gi.MaxValue(), c.unsignedMax);
        EXPECT_EQ(gi.MinValue(), 0.0);
    }
}

// Only whole elements count: 1 to 8 is 7 bytes, so 3 words or 1 long, and an end before the start
// gives 0.
TEST_F(GraphInfoTest, ElementCount) {
    TGraphInfo gi;
    gi.lStAddr = 1;
    gi.lFnAddr = 8;
    EXPECT_EQ(gi.ElementCount(), 3);
    gi.eDispType = DISPTYPE_LONG;
    EXPECT_EQ(gi.ElementCount(), 1);
    gi.lFnAddr = 0;
    EXPECT_EQ(gi.ElementCount(), 0);
    // The type is still long, so 4294967295 / 4 rounds down to 1073741823. The span does not fit
    // in int32_t, and a plain int32_t subtraction would overflow.
    gi.lStAddr = INT_MIN;
    gi.lFnAddr = INT_MAX;
    EXPECT_EQ(gi.ElementCount(), 1073741823);
}

TEST_F(GraphInfoTest, DefaultsAndModes) {
    const TGraphInfo graph;
    EXPECT_EQ(graph.eDispMode, DISPMODE_GRAPH);
    EXPECT_EQ(graph.eDispType, DISPTYPE_WORD);
    EXPECT_EQ(graph.lFnAddr, 1000);
    EXPECT_EQ(graph.lMaxAddr, 40000);
    EXPECT_EQ(graph.dYTop, 32767.0);
    EXPECT_EQ(graph.dYBot, -32768.0);
    const TGraphInfo numeric(DISPMODE_NUMERIC);
    EXPECT_EQ(numeric.eDispMode, DISPMODE_NUMERIC);
    TGraphInfo back = numeric;
    back.eDispMode = DISPMODE_GRAPH;
    EXPECT_TRUE(SameFields(back, graph)) << "the reserved space is cleared too";
}

// ---- the setup file

class GraphInfoSetupTest : public GraphInfoTest {
protected:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "graphinfo-XXXXXX").string();
        // mkdtemp writes the real name over the X's in the buffer, so folder must be writable and
        // is read afterwards.
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        m_dir = folder;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The record's element in a setup file of its own, written and read back as text.
    std::string SavedText(const TGraphInfo& gi) {
        const fs::path path = m_dir / "setup.xml";
        {
            // The inner block ends file's lifetime before the path is read back; no other call
            // here writes the text out.
            CResFile file(path.wstring(), true, false, false);
            CResNode node = file.GetAppNode(true).GetChild("grInfo", true);
            gi.SaveToNode(node);
        }
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    CResFile m_memory{L"", true, false, false};
    CResNode m_node = m_memory.GetAppNode(true).GetChild("grInfo", true);
    fs::path m_dir;
};

// The match fixes the key order and the number texts, such as 0.1 in its short form. The lMaxAddr
// of -1 is written although loading ignores it, and the reserved space has no key.
TEST_F(GraphInfoSetupTest, WritesElevenKeysInOrder) {
    TGraphInfo gi;
    gi.eDispType = DISPTYPE_BYTE;
    gi.bXAxis = 0;
    gi.bSigned = 0;
    gi.lStAddr = 6;
    gi.lFnAddr = 106;
    gi.lMaxAddr = -1;
    gi.dYTop = 0.1;
    gi.dYBot = -1e-05;
    gi.bDecDisp = 0;
    EXPECT_NE(SavedText(gi).find("<grInfo eDispMode=\"0\" eDispType=\"2\" bXAxis=\"0\" bYAxis=\"1\" bSigned=\"0\" "
                                 "lStAddr=\"6\" lFnAddr=\"106\" lMaxAddr=\"-1\" dYTop=\"0.1\" dYBot=\"-1e-05\" "
                                 "bDecDisp=\"0\" />"),
              std::string::npos)
        << SavedText(gi);
}

TEST_F(GraphInfoSetupTest, RoundTrip) {
    TGraphInfo saved(DISPMODE_NUMERIC);
    saved.eDispType = DISPTYPE_LONG;
    saved.bYAxis = 0;
    saved.bSigned = 0;
    saved.lStAddr = 12;
    saved.lFnAddr = 4012;
    saved.lMaxAddr = 123456;
    saved.dYTop = 1.0 / 3.0;
    saved.dYBot = -7.25e-3;
    saved.bDecDisp = 0;
    saved.SaveToNode(m_node);

    TGraphInfo loaded(DISPMODE_NUMERIC);
    // A stray byte that loading must clear, since want has zeros there.
    loaded.reserved[17] = 9;
    loaded.LoadFromNode(m_node, DISPMODE_NUMERIC);
    TGraphInfo want = saved;
    want.lMaxAddr = 40000;  // not read: the views ask the device
    EXPECT_TRUE(SameFields(loaded, want));
    EXPECT_EQ(loaded.dYTop, 1.0 / 3.0) << "doubles come back bit for bit";
}

// On a mismatch of modes the values stay, here start 77 and bytes, but eDispMode still takes the
// mode asked for.
TEST_F(GraphInfoSetupTest, AnotherModesRecordIsLeftAlone) {
    TGraphInfo(DISPMODE_GRAPH).SaveToNode(m_node);
    TGraphInfo gi(DISPMODE_GRAPH);
    gi.lStAddr = 77;
    gi.eDispType = DISPTYPE_BYTE;
    TGraphInfo want = gi;
    want.eDispMode = DISPMODE_NUMERIC;
    gi.LoadFromNode(m_node, DISPMODE_NUMERIC);
    EXPECT_TRUE(SameFields(gi, want));

    // An element without a mode belongs to the graph.
    CResNode bare = m_memory.GetAppNode(true).GetChild("pGrInfoNode", true);
    bare.PutInt("lStAddr", 500);
    gi.LoadFromNode(bare, DISPMODE_NUMERIC);
    EXPECT_EQ(gi.lStAddr, 77);
    gi.LoadFromNode(bare, DISPMODE_GRAPH);
    EXPECT_EQ(gi.lStAddr, 500);
}

// A record the drawing cannot use becomes the defaults of its mode, its memory size kept.
TEST_F(GraphInfoSetupTest, UnusableRecordsGiveTheDefaults) {
    struct Case {
        const char* what;
        const char* key;
        const char* value;
        bool defaults;
    } const cases[] = {
        {"empty value range", "dYBot", "10", true},
        {"reversed value range", "dYBot", "20", true},
        {"unknown element type", "eDispType", "7", true},
        {"far above the type", "dYTop", "1e300", true},
        {"far below the type", "dYBot", "-200000", true},
        {"a little past the type, as the signed toggle leaves it", "dYTop", "32768", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGraphInfo stored;
        // Marks a record that was really loaded: the defaults start at 0, so SameFields can tell
        // the two outcomes apart.
        stored.lStAddr = 40;
        stored.dYTop = 10;
        stored.dYBot = -10;
        stored.SaveToNode(m_node);
        // Spoils one key of a usable record, so this value alone decides. With dYTop at 10, a
        // dYBot of 10 leaves an empty range.
        m_node.SetStringA(c.key, c.value);
        TGraphInfo gi;
        // The stored record and the defaults both hold 40000, so finding 777 afterwards proves
        // that it was kept.
        gi.lMaxAddr = 777;
        gi.LoadFromNode(m_node, DISPMODE_GRAPH);
        TGraphInfo defaults;
        defaults.lMaxAddr = 777;
        EXPECT_EQ(SameFields(gi, defaults), c.defaults);
        EXPECT_EQ(gi.lMaxAddr, 777);
    }
}

// The numeric view shows no value range: a range the graph could not draw (bytes with the
// word range the numeric dialog leaves) keeps the window and type, with the type's values.
TEST_F(GraphInfoSetupTest, ANumericRecordKeepsItsWindowWhateverItsRange) {
    TGraphInfo stored(DISPMODE_NUMERIC);
    stored.SetDataType(DISPTYPE_BYTE);
    // Set after SetDataType, because that call clamps the window.
    stored.lStAddr = 2000;
    stored.lFnAddr = 2400;
    stored.dYTop = 32767;
    stored.dYBot = -32768;
    stored.bDecDisp = 0;
    stored.SaveToNode(m_node);
    TGraphInfo gi(DISPMODE_NUMERIC);
    gi.LoadFromNode(m_node, DISPMODE_NUMERIC);
    EXPECT_EQ(gi.eDispType, DISPTYPE_BYTE);
    EXPECT_EQ(gi.lStAddr, 2000);
    EXPECT_EQ(gi.lFnAddr, 2400);
    EXPECT_EQ(gi.bDecDisp, 0);
    EXPECT_EQ(gi.dYTop, 127);
    EXPECT_EQ(gi.dYBot, -128);
    // An unknown type still gives the defaults.
    m_node.SetStringA("eDispType", "7");
    // gi still holds bytes from 2000, so the word type and start 0 come from this load.
    gi.LoadFromNode(m_node, DISPMODE_NUMERIC);
    EXPECT_EQ(gi.eDispType, DISPTYPE_WORD);
    EXPECT_EQ(gi.lStAddr, 0);
}

}  // namespace
