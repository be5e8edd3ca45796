/*
 * Drives the setup-file classes against real files in a scratch folder and checks both the
 * returned values and the bytes left on disk. SetupFileTest owns that folder; NodeTest adds a
 * read-only CResFile loaded from raw attribute text, so accessors can be tried on a tree that is
 * not written back. Since saving happens in the CResFile destructor, tests of written output close
 * the writing object in an inner scope before they look at the file. SaveTree and LoadTree then
 * combine the accessors into one full save and reload, compared field by field.
 */
#include "parlix/setup/resfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The keep attribute marks content that was there before the test: finding it in a written file
// proves the old tree was loaded rather than replaced.
const char* const kGoodFile = "<?xml version=\"1.0\"?>\n<KivResources>\n\t<AppNode keep=\"1\" />\n</KivResources>\n";

// Binary mode keeps carriage returns and encoded bytes as they are on disk, which the exact
// comparisons need. A missing file gives an empty string just as an empty file does, so tests that
// must tell the two apart also look at Names.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a
// CResFile opened next sees the complete bytes.
void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Directory iteration has no defined order, hence the sort before callers compare whole lists.
// Comparing the full list is what exposes a leftover temporary file under whatever name it was
// given.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring Wide(const fs::path& path) { return path.wstring(); }

// Each test gets its own folder, so a check that nothing else lies beside the setup file is not
// disturbed by other tests.
struct SetupFileTest : ::testing::Test {
    fs::path dir;
    fs::path file;

    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string and holds the real folder name afterwards.
        std::string tmpl = (fs::temp_directory_path() / "setup-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        file = dir / "DEFAULT.PXCF";
    }
    void TearDown() override {
        // The screen density is shared by the whole process. Resetting it to 0, meaning unknown,
        // keeps a test that set 96 or 120 from changing the font keys of the tests after it.
        SetScreenDpi(0, 0);
        fs::remove_all(dir);
    }
};

// ---- opening modes and writing back

enum class After { Absent, Unchanged, Written };

// One row per way of opening: the file's prior content, the three constructor flags, the status
// expected at once, and what must be on disk after the object is destroyed.
struct OpenCase {
    const char* what;
    std::optional<std::string> content;  // none: no file
    bool bCreate, bCreateIfMissing, bReadOnly;
    int16_t status;
    After after;
    bool keepsOld;  // the written file still holds what was in it
};

// Every row makes the same change, mark set to 7, whether or not opening succeeded. The outcome
// therefore shows if the destructor wrote: a refused or read-only file must stay byte for byte the
// same, a written one must contain the mark.
TEST_F(SetupFileTest, OpenModesAndWriteBack) {
    const OpenCase cases[] = {
        {"missing", std::nullopt, false, false, false, RES_ERR_NO_FILE, After::Absent, false},
        {"missing, create if missing", std::nullopt, false, true, false, 0, After::Written, false},
        {"missing, create", std::nullopt, true, false, false, 0, After::Written, false},
        {"missing, create, read-only", std::nullopt, true, false, true, 0, After::Absent, false},
        {"good, load", kGoodFile, false, false, false, 0, After::Written, true},
        {"good, create replaces", kGoodFile, true, false, false, 0, After::Written, false},
        {"good, read-only", kGoodFile, false, false, true, 0, After::Unchanged, false},
        {"foreign root", "<Other><AppNode/></Other>", false, true, false, RES_ERR_BAD_FILE, After::Unchanged, false},
        {"malformed", "<KivResources><AppNode x=\"1\"", false, true, false, RES_ERR_BAD_FILE, After::Unchanged, false},
        {"empty file", "", false, true, false, RES_ERR_BAD_FILE, After::Unchanged, false},
        {"not XML", "\x01\x02garbage", false, false, false, RES_ERR_BAD_FILE, After::Unchanged, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous row left behind; removing a file that does not exist is not an
        // error here.
        fs::remove(file);
        if (c.content) WriteFile(file, *c.content);
        {
            CResFile res(Wide(file), c.bCreate, c.bCreateIfMissing, c.bReadOnly);
            EXPECT_EQ(res.GetError(), c.status);
            // Asking for creation on a read-only file without an application node would change the
            // status, so those rows only look. After a failed load the handle may be empty, in
            // which case the write below has no effect.
            CResNode app = res.GetAppNode(!c.bReadOnly);
            app.PutInt("mark", 7);
        }
        EXPECT_EQ(Names(dir), c.after == After::Absent ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"DEFAULT.PXCF"});  // no leftovers
        if (c.after == After::Unchanged) {
            EXPECT_EQ(ReadFile(file), *c.content);
        }
        // The rows left after this point have a file that can be reopened. It is opened read-only
        // so that the check itself cannot rewrite it.
        if (c.after != After::Written) continue;
        CResFile back(Wide(file), false, false, true);
        ASSERT_EQ(back.GetError(), 0);
        CResNode app = back.GetAppNode(false);
        EXPECT_EQ(app.GetInt("mark", 0), 7);
        // An absent key reads as the default 0, so 1 is expected just for the row that loads and
        // keeps the old tree; the row that creates over a good file must have lost it.
        EXPECT_EQ(app.GetInt("keep", 0), c.keepsOld ? 1 : 0);
    }
}

// What a report of a failed load can show: the parser's reason, where, and the bytes there.
TEST_F(SetupFileTest, FailedParseTellsWhereAndWhat) {
    WriteFile(file, "<KivResources>\n\t<AppNode c0=\"255\" c1=0/>\n</KivResources>\n");
    CResFile res(Wide(file), false, false, true);
    EXPECT_EQ(res.GetError(), RES_ERR_BAD_FILE);
    EXPECT_FALSE(res.ParseErrorText().empty());
    // The fault is the unquoted 0 after c1=. The root tag takes bytes 0 to 13, the newline and tab
    // 14 and 15, and the element text from byte 16 puts that 0 at byte 37.
    EXPECT_EQ(res.ParseErrorOffset(), 37);
    // The excerpt begins at byte 27, ten before the fault, and runs for 20 bytes to byte 46, so it
    // cuts through the closing tag.
    EXPECT_EQ(res.ReadTextNear(), "=\"255\" c1=0/>\n</KivR");

    fs::remove(file);
    CResFile missing(Wide(file), false, false, true);
    EXPECT_EQ(missing.GetError(), RES_ERR_NO_FILE);
    EXPECT_TRUE(missing.ParseErrorText().empty());
    EXPECT_TRUE(missing.ReadTextNear().empty());
}

// The status is not fixed at opening: it starts at 0 and each failed GetAppNode replaces it. With
// creation asked for, the cause is the read-only file; without, it is simply the absent node.
TEST_F(SetupFileTest, ReadOnlyFileWithoutAppNode) {
    WriteFile(file, "<KivResources/>");
    CResFile res(Wide(file), false, false, true);
    ASSERT_EQ(res.GetError(), 0);
    EXPECT_FALSE(res.GetAppNode(true).IsValid());
    EXPECT_EQ(res.GetError(), RES_ERR_READ_ONLY);
    EXPECT_FALSE(res.GetAppNode(false).IsValid());
    EXPECT_EQ(res.GetError(), RES_ERR_NO_APPNODE);
    EXPECT_FALSE(res.FindAppNode().IsValid());
}

// NewDocument empties a tree that was loaded successfully, so the saved file must hold the new key
// alone, with no trace of keep.
TEST_F(SetupFileTest, NewDocumentDiscardsTheOldTree) {
    WriteFile(file, kGoodFile);
    {
        CResFile res(Wide(file), false, false, false);
        EXPECT_EQ(res.NewDocument(), 0);
        EXPECT_FALSE(res.FindAppNode().IsValid());
        res.GetAppNode(true).PutInt("fresh", 1);
    }
    EXPECT_EQ(ReadFile(file),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<KivResources>\n\t<AppNode fresh=\"1\" />\n</KivResources>\n");
}

// The second object loads and saves without a change. Equal bytes show that loading does not pile
// up a second declaration and that formatting whitespace does not grow with each save.
TEST_F(SetupFileTest, WrittenBytesAndOneDeclarationAfterTwoSaves) {
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<KivResources>\n"
        "\t<AppNode c0=\"255\" fnam=\"\xC3\xA9t\xC3\xA9\">\n"
        "\t\t<ChatDoc>\n"
        "\t\t\t<View flags=\"0\" />\n"
        "\t\t</ChatDoc>\n"
        "\t</AppNode>\n"
        "</KivResources>\n";
    {
        CResFile res(Wide(file), true, true, false);
        CResNode app = res.GetAppNode(true);
        app.SetColour("c0", 255);
        app.SetString("fnam", L"\u00E9t\u00E9");
        app.GetChild("ChatDoc", true).GetChild("View", true).PutInt("flags", 0);
    }
    EXPECT_EQ(ReadFile(file), expected);  // UTF-8, no byte-order mark, tabs
    { CResFile again(Wide(file), false, false, false); }
    EXPECT_EQ(ReadFile(file), expected);
}

// The environment variable steers where the temporary file is made, so the test can watch a folder
// of its own. The file exists while the object lives but stays empty even after a key is set,
// since the tree of a temporary file is dropped.
TEST_F(SetupFileTest, TemporaryFileIsMadeThenDeletedUnwritten) {
    fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer serves only to tell whether the variable was set at all, so an unset one is unset
    // again rather than left empty.
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    {
        CResFile res(L"", false, false, false);
        EXPECT_EQ(res.GetError(), 0);
        auto names = Names(tmp);
        ASSERT_EQ(names.size(), 1u);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(names[0].rfind("KR-", 0), 0u);
        EXPECT_EQ(ReadFile(tmp / names[0]), "");
        res.GetAppNode(true).PutInt("x", 1);
    }
    EXPECT_TRUE(Names(tmp).empty());

    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    {
        CResFile res(L"", false, false, false);
        EXPECT_EQ(res.GetError(), RES_ERR_NO_FILE);
    }
    old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
}

// A destructor cannot return a status, so failure is judged by what it leaves: no folder is
// created for the first path, and for the second neither the folder nor its surroundings gain a
// temporary file.
TEST_F(SetupFileTest, FailedWritesLeaveNoFiles) {
    { CResFile res(Wide(dir / "no-such-folder" / "x.PXCF"), true, true, false); }
    fs::create_directory(dir / "a-folder");
    { CResFile res(Wide(dir / "a-folder"), true, true, false); }  // cannot replace a folder
    EXPECT_EQ(Names(dir), std::vector<std::string>{"a-folder"});
    EXPECT_TRUE(fs::is_empty(dir / "a-folder"));
}

// Replacing a file by renaming would by itself give it the temporary file's mode and turn a link
// into a plain file. The test pins that mode 0640 survives and that the link's target receives the
// new content.
TEST_F(SetupFileTest, ReplacingKeepsModeAndFollowsALink) {
    fs::path real = dir / "real.PXCF";
    WriteFile(real, kGoodFile);
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, file);
    {
        CResFile res(Wide(file), false, false, false);
        res.GetAppNode(true).PutInt("mark", 1);
    }
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_NE(ReadFile(real).find("mark=\"1\""), std::string::npos);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"DEFAULT.PXCF", "real.PXCF"}));
}

TEST_F(SetupFileTest, FileWithoutWriteAccessIsNotReplaced) {
    // Root may write anything, so the check runs as an unprivileged user in a child process.
    fs::permissions(dir, fs::perms::all);
    // The folder is open to everyone at this point, so the refusal to write must come from the
    // file's own mode 0444. A rename alone would not be stopped by that mode, because it needs
    // rights on the folder.
    WriteFile(file, kGoodFile);
    ::chmod(file.c_str(), 0444);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group has to be changed first, since giving up the root user also gives up the right
        // to change groups. Exit codes 2 and 3 separate a failed switch of user from a failed
        // load.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        {
            // The inner scope matters because _exit runs no destructors: the save attempt under
            // test happens at its closing brace. Leaving through _exit also keeps the child from
            // running the test framework's own exit work.
            CResFile res(Wide(file), false, false, false);
            if (res.GetError() != 0) ::_exit(3);
            res.GetAppNode(true).PutInt("mark", 1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(file), kGoodFile);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"DEFAULT.PXCF"});
}

// ---- element and attribute accessors

struct NodeTest : SetupFileTest {
    // The file object is held beside the handle because the handle is valid only while that object
    // lives. It is destroyed after TearDown has removed the folder, which is harmless as it is
    // read-only and writes nothing.
    std::optional<CResFile> res;
    CResNode app;

    // Raw bytes, so that a test can hold malformed values and local code-page text.
    void Load(const std::string& attributes) {
        WriteFile(file, "<KivResources><AppNode " + attributes + "/></KivResources>");
        // An earlier object is destroyed here, so a test may call Load again; handles taken from
        // the old tree are then dead, and app is fetched anew below. Being read-only, the old
        // object does not overwrite the text just written.
        res.emplace(Wide(file), false, false, true);
        ASSERT_EQ(res->GetError(), 0);
        app = res->GetAppNode(false);
        ASSERT_TRUE(app.IsValid());
    }
};

// The default is for absent keys only: text without digits, and empty text, read as 0. Leading
// spaces and a 0x prefix are accepted, trailing letters end the number, and values beyond 32 bits
// are clamped to the nearest limit.
TEST_F(NodeTest, GetIntTable) {
    Load(
        "a=\"12abc\" b=\"abc\" c=\" 0x1F\" d=\"99999999999\" e=\"-99999999999\" f=\"\" "
        "g=\"-42\" h=\"+7\"");
    const struct {
        const char* key;
        int32_t def, expected;
    } cases[] = {
        {"a", 5, 12}, {"b", 5, 0},   {"c", 5, 31}, {"d", 5, INT_MAX}, {"e", 5, INT_MIN},
        {"f", 5, 0},  {"g", 5, -42}, {"h", 5, 7},  {"missing", 5, 5}, {"missing", -3, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(app.GetInt(c.key, c.def), c.expected);
        // Flags and colours follow the same integer reading. For example, -42 is true as a flag,
        // and as a colour it is the same 32 bits taken as unsigned.
        EXPECT_EQ(app.GetBool(c.key, c.def != 0), c.expected != 0);
        EXPECT_EQ(app.GetColour(c.key, static_cast<ResColour>(c.def)), static_cast<ResColour>(c.expected));
    }
}

// Unlike integers, a real number that cannot be read gives the default, 9 here. A leading space or
// plus sign already makes it unreadable, and 1e999 overflows; trailing letters are still ignored,
// so 2.5xyz gives 2.5.
TEST_F(NodeTest, GetDoubleTable) {
    Load(
        "a=\"1.5e3\" b=\"abc\" c=\"inf\" d=\"nan\" e=\" 1\" f=\"+1\" g=\"2.5xyz\" h=\"1e999\" "
        "i=\"-0.125\" j=\"\" k=\"-inf\"");
    const struct {
        const char* key;
        double expected;
    } cases[] = {
        {"a", 1500}, {"b", 9}, {"c", 9},      {"d", 9}, {"e", 9},       {"f", 9},
        {"g", 2.5},  {"h", 9}, {"i", -0.125}, {"j", 9}, {"missing", 9}, {"k", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(app.GetDouble(c.key, 9), c.expected);
    }
}

// Keys b and c hold the same word, once in UTF-8 and once with single bytes that are not valid
// UTF-8, and both must read alike. An empty value is a value, so it does not give the default.
TEST_F(NodeTest, GetStringTable) {
    Load("a=\"plain\" b=\"\xC3\xA9t\xC3\xA9\" c=\"\xE9t\xE9\" d=\"x&#10;y&amp;&quot;\" e=\"\"");
    const struct {
        const char* key;
        std::wstring expected;
    } cases[] = {
        {"a", L"plain"}, {"b", L"\u00E9t\u00E9"}, {"c", L"\u00E9t\u00E9"}, {"d", L"x\ny&\""},
        {"e", L""},      {"missing", L"dflt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(app.GetString(c.key, L"dflt"), c.expected);
    }
    // The blank is one space, not an empty string, and stands in only when the key is absent.
    EXPECT_EQ(app.GetStringOrBlank("missing"), L" ");
    EXPECT_EQ(app.GetStringOrBlank("a"), L"plain");
}

// Values are read back as text to show how they are stored. SetInt with 0 removes the key while
// PutInt stores the 0, and a colour goes through a signed integer, so 0xFFFFFFFF becomes -1 and
// still reads back whole.
TEST_F(NodeTest, WritesAndTheirTexts) {
    Load("old=\"1\" dup=\"1\" dup=\"2\"");
    app.SetInt("old", 0);
    app.SetInt("set", -5);
    app.PutInt("zero", 0);
    app.SetBool("yes", true);
    app.SetBool("no", false);
    app.SetColour("white", 0xFFFFFF);
    app.SetColour("all", 0xFFFFFFFF);
    // The key is present twice, and reading must give the new value rather than a surviving old
    // one.
    app.SetStringA("dup", "3");
    app.SetString("wide", L"\u20AC \U0001F600 <&>\"'\r\n\ttab");
    const struct {
        const char* key;
        const wchar_t* text;
    } cases[] = {
        {"old", L"<absent>"}, {"set", L"-5"}, {"zero", L"0"},
        {"yes", L"1"},        {"no", L"0"},   {"white", L"16777215"},
        {"all", L"-1"},       {"dup", L"3"},  {"wide", L"\u20AC \U0001F600 <&>\"'\r\n\ttab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(app.GetString(c.key, L"<absent>"), c.text);
    }
    EXPECT_EQ(app.GetColour("all", 0), 0xFFFFFFFFu);
    app.RemoveAttr("dup");  // every attribute of that name
    EXPECT_EQ(app.GetString("dup", L"<absent>"), L"<absent>");
}

// The shorter of plain and exponent notation is stored. 1e21 takes 5 characters as an exponent,
// but 123456789012345680000 needs 22 that way and 21 written out, so it appears with all its
// digits.
TEST_F(NodeTest, SetDoubleWritesTheShortestTextThatReadsBack) {
    Load("");
    const struct {
        double value;
        const wchar_t* text;
    } cases[] = {
        {1500.0, L"1500"},
        {0.1, L"0.1"},
        {-2.5, L"-2.5"},
        {1e-7, L"1e-07"},
        {1e21, L"1e+21"},
        {0.0, L"0"},
        {1.0 / 3, L"0.3333333333333333"},
        {123456789012345680000.0, L"123456789012345683968"},
        {1.5e300, L"1.5e+300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        app.SetDouble("d", c.value);
        EXPECT_EQ(app.GetString("d", L""), c.text);
        // Exact equality is intended: the text must carry enough digits to restore the identical
        // double.
        EXPECT_EQ(app.GetDouble("d", 9), c.value);
    }
    app.SetDouble("d", std::nan(""));
    EXPECT_EQ(app.GetDouble("d", 9), 9);  // read back as absent
}

TEST_F(NodeTest, EmptyHandleWritesFailAndReadsGiveDefaults) {
    Load("");
    // A failed lookup gives an empty handle rather than an error, which is what lets callers chain
    // lookups without testing each step.
    CResNode none = app.FindChild("missing");
    ASSERT_FALSE(none.IsValid());
    ResRect rect{1, 2, 3, 4};
    ResPlacement placement;
    ResFont font;
    font.height = -16;
    // SetInt appears with both 1 and 0 because 0 takes the removing path, which must report the
    // empty handle too.
    for (int16_t status :
         {none.SetString("k", L"v"), none.SetStringA("k", "v"), none.SetInt("k", 1), none.SetInt("k", 0),
          none.PutInt("k", 1), none.SetBool("k", true), none.SetDouble("k", 1), none.SetColour("k", 1),
          none.SetRect(rect, "c"), none.ReadRect(rect, "c"), none.SetPlacement(placement), none.GetPlacement(placement),
          none.SetFont(font), none.GetFont(font), none.ClearVersion(), none.SetAppName("a", "")}) {
        EXPECT_EQ(status, RES_ERR_NO_NODE);
    }
    // Removal is the exception among the changing calls: with no element there is nothing to
    // remove, and that counts as success.
    EXPECT_EQ(none.RemoveAttr("k"), 0);
    EXPECT_EQ(none.RemoveAll(), 0);
    EXPECT_EQ(none.GetInt("k", 3), 3);
    EXPECT_EQ(none.GetDouble("k", 2.5), 2.5);
    EXPECT_EQ(none.GetString("k", L"d"), L"d");
    EXPECT_TRUE(none.GetBool("k", true));
    EXPECT_EQ(none.GetRect(), ResRect{});
    // The failed ReadRect above must leave the caller's values alone, so defaults set beforehand
    // survive.
    EXPECT_EQ(rect, (ResRect{1, 2, 3, 4}));
    EXPECT_FALSE(none.GetChild("c", true).IsValid());
    EXPECT_FALSE(none.AddChild("c").IsValid());
}

// Creation mode differs from plain lookup even when the child exists: FindChild and GetChild
// without creation leave Version in place, GetChild with creation strips it. The local file object
// is writable, so the effects are checked again after a save and reload.
TEST_F(NodeTest, ChildrenAndTheVersionAttribute) {
    WriteFile(file, "<KivResources><AppNode><ChatDoc Version=\"3\" x=\"1\"/></AppNode></KivResources>");
    {
        CResFile res(Wide(file), false, false, false);
        CResNode node = res.GetAppNode(false);
        EXPECT_EQ(node.FindChild("ChatDoc").GetInt("Version", 0), 3);  // looking changes nothing
        EXPECT_FALSE(node.GetChild("ChatDoc", false).GetString("Version", L"").empty());
        CResNode chat = node.GetChild("ChatDoc", true);
        EXPECT_EQ(chat.GetInt("x", 0), 1);
        EXPECT_EQ(chat.GetInt("Version", 0), 0);
        EXPECT_FALSE(node.FindChild("StoreDoc").IsValid());
        EXPECT_FALSE(node.GetChild("StoreDoc", false).IsValid());
        // An empty name cannot name an element, so nothing is created even in creation mode.
        EXPECT_FALSE(node.GetChild("", true).IsValid());
        CResNode store = node.GetChild("StoreDoc", true);
        store.PutInt("n", 1);
        node.GetChild("StoreDoc", true).PutInt("n", 2);  // the same element
        node.AddChild("StoreDoc").PutInt("n", 3);        // a second one
        node.SetAppName("Parlix", "");
        // An empty name with an empty default removes the App key set just before, so it is absent
        // after the reload.
        node.SetAppName("", "");
    }
    CResFile res(Wide(file), false, false, true);
    CResNode node = res.GetAppNode(false);
    EXPECT_EQ(node.GetString("App", L"<absent>"), L"<absent>");
    // Two StoreDoc elements now exist, with n at 2 and 3. Lookup returns the first, so whatever
    // AddChild appends under a used name is hidden from FindChild.
    EXPECT_EQ(node.FindChild("StoreDoc").GetInt("n", 0), 2);
    EXPECT_EQ(ReadFile(file).find("Version"), std::string::npos);
    EXPECT_EQ(node.RemoveAll(), 0);
    EXPECT_FALSE(node.FindChild("ChatDoc").IsValid());
}

// Writing an all-zero rectangle creates no child, so a later ReadRect of that name falls back to
// the element's own keys. Keys missing there in turn leave the caller's value unchanged.
TEST_F(NodeTest, RectanglesAndTheirFallback) {
    Load("t=\"1\" b=\"2\" l=\"3\" r=\"4\"");
    CResNode own = app.AddChild("View");
    EXPECT_EQ(own.SetRect(ResRect{}, "rTrace"), 0);  // all zero: nothing written
    EXPECT_FALSE(own.FindChild("rTrace").IsValid());
    EXPECT_EQ(own.SetRect(ResRect{10, 20, 30, 40}, "rTrace"), 0);
    EXPECT_EQ(own.SetRect(ResRect{-1, -2, -3, -4}, nullptr), 0);
    EXPECT_EQ(own.FindChild("rTrace").GetRect(), (ResRect{10, 20, 30, 40}));
    EXPECT_EQ(own.GetRect(), (ResRect{-1, -2, -3, -4}));

    ResRect rect{7, 7, 7, 7};
    EXPECT_EQ(own.ReadRect(rect, "rTrace"), 0);
    EXPECT_EQ(rect, (ResRect{10, 20, 30, 40}));
    EXPECT_EQ(app.ReadRect(rect, "rMissing"), 0);  // the element's own keys
    // The fallback takes l=3, t=1, r=4 and b=2 from the application node; ResRect lists left, top,
    // right, bottom, hence 3, 1, 4, 2.
    EXPECT_EQ(rect, (ResRect{3, 1, 4, 2}));
    ResRect kept{7, 8, 9, 10};
    EXPECT_EQ(own.AddChild("bare").ReadRect(kept, nullptr), 0);  // absent keys keep the value
    EXPECT_EQ(kept, (ResRect{7, 8, 9, 10}));
}

struct PlacementCase {
    int32_t l, r, t, b;
    int16_t status;
};

// Width and height must each be from 1 to 8000, while negative positions are fine: -200 to -100 is
// a width of 100. The row from INT_MIN to INT_MAX would wrap to -1 in 32 bits, so the difference
// must not be trusted to that type.
TEST_F(NodeTest, PlacementBoundsTable) {
    const PlacementCase cases[] = {
        {0, 8001, 0, 1, RES_ERR_NO_NODE},
        {5, 5, 0, 10, RES_ERR_NO_NODE},
        {0, 8000, 0, 1, 0},
        {0, 1, 0, 8000, 0},
        {0, 1, 0, 8001, RES_ERR_NO_NODE},
        {10, 0, 0, 10, RES_ERR_NO_NODE},
        {0, 10, 10, 0, RES_ERR_NO_NODE},
        {INT_MIN, INT_MAX, 0, 10, RES_ERR_NO_NODE},
        {-200, -100, -50, 50, 0},
        {0, 0, 0, 0, RES_ERR_NO_NODE},
    };
    Load("");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.l << " " << c.r << " " << c.t << " " << c.b);
        // AddChild gives each row an element of its own; reusing one could leave keys from the row
        // before.
        CResNode view = app.AddChild("View");
        ResPlacement in;
        in.flags = 2;
        in.showCmd = 3;
        in.minPosition = {-1, -1};
        in.maxPosition = {-8, -31};
        // The table lists left, right, top, bottom, but the record wants left, top, right, bottom.
        in.normalPosition = {c.l, c.t, c.r, c.b};
        EXPECT_EQ(view.SetPlacement(in), 0);
        ResPlacement out;
        EXPECT_EQ(view.GetPlacement(out), c.status);
        in.length = 44;
        // The record is filled even when the status rejects it, so a caller must test the status
        // before using it. Length is not taken from the input, which had 0, but is 44 after any
        // such read.
        EXPECT_EQ(out, in);
    }
}

// The highest known command is 11, so 12 is the first one refused. The last text exceeds a signed
// 32-bit integer. None of them makes the placement unusable; the command alone becomes 1.
TEST_F(NodeTest, PlacementWithUnknownShowCommandReadsAsShownNormally) {
    for (const char* show : {"99", "12", "-1", "2147483648"}) {
        Load(std::string("showc=\"") + show + "\" t=\"0\" b=\"10\" l=\"0\" r=\"10\"");
        ResPlacement out;
        EXPECT_EQ(app.GetPlacement(out), 0) << show;
        EXPECT_EQ(out.showCmd, 1u) << show;
    }
}

// A thousandth is pixels times 1000 over the density: -16 at 96 gives -166.67, so -167. The exact
// halves, 1.5 and -1.5, go to 2 and -2, so a negative font height converts to the mirror image of
// the positive one.
TEST(Thousandths, RoundHalfAwayFromZero) {
    EXPECT_EQ(ToThousandths(-16, 96), -167);
    EXPECT_EQ(ToThousandths(16, 96), 167);
    EXPECT_EQ(ToThousandths(3, 2000), 2);
    EXPECT_EQ(ToThousandths(-3, 2000), -2);
    EXPECT_EQ(FromThousandths(-167, 96), -16);
    EXPECT_EQ(FromThousandths(-167, 120), -20);
    // The product over 1000 is about 2.1 million million, far past 32 bits, so it has to be
    // computed wider and then clamped.
    EXPECT_EQ(FromThousandths(INT_MAX, 1000000), INT_MAX);  // saturates
}

// The fields not set here stay 0, which the density test relies on to check that zero values
// produce no keys.
ResFont Consolas() {
    ResFont font;
    font.height = -16;
    font.weight = 400;
    font.charSet = 1;
    font.pitchAndFamily = 49;
    std::wcscpy(font.faceName, L"Consolas");
    return font;
}

// With a known density the stored thousandths win over the pixel height: -16 at 96 is stored as
// -167, and at 120 that reads as -20.04, so -20. The font thus keeps its physical size on a denser
// screen.
TEST_F(NodeTest, FontKeysFollowTheScreenDensity) {
    Load("");
    SetScreenDpi(96, 96);
    CResNode node = app.AddChild("f");
    EXPECT_EQ(node.SetFont(Consolas()), 0);
    EXPECT_EQ(node.GetInt("hgt", 0), -16);
    EXPECT_EQ(node.GetInt("hthou", 0), -167);
    for (const char* key : {"wid", "wthou", "esc", "or", "itl", "und", "so", "oupre", "clpre", "qual"}) {
        EXPECT_EQ(node.GetString(key, L"<absent>"), L"<absent>") << key;  // zeros left out
    }
    ResFont font;
    EXPECT_EQ(node.GetFont(font), 0);
    EXPECT_EQ(font, Consolas());
    SetScreenDpi(120, 120);
    node.GetFont(font);
    EXPECT_EQ(font.height, -20);

    SetScreenDpi(0, 0);  // density unknown: no thousandths written, none used
    CResNode plain = app.AddChild("g");
    plain.SetFont(Consolas());
    EXPECT_EQ(plain.GetString("hthou", L"<absent>"), L"<absent>");
    EXPECT_EQ(plain.GetString("fnam", L""), L"Consolas");
    // This element still holds hthou at -167, but with the density unknown it cannot be converted,
    // so the height comes from the plain pixel key.
    node.GetFont(font);
    EXPECT_EQ(font.height, -16);
    ResFont empty;
    plain.SetFont(empty);  // a face name is always written
    EXPECT_EQ(plain.GetString("fnam", L"<absent>"), L"");
}

// Each bad value becomes 0 on its own without spoiling the rest of the font: 300 and -1 do not fit
// a byte, 255 just does, and 5000 is above the weight limit.
TEST_F(NodeTest, FontValuesOutOfTheirFieldReadAsMissing) {
    Load(
        "hgt=\"99999\" wid=\"-12\" wgt=\"5000\" itl=\"300\" und=\"-1\" cset=\"255\" "
        "fnam=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\"");
    ResFont font;
    EXPECT_EQ(app.GetFont(font), 0);
    EXPECT_EQ(font.height, 0);
    EXPECT_EQ(font.width, -12);
    EXPECT_EQ(font.weight, 0);
    EXPECT_EQ(font.italic, 0);
    EXPECT_EQ(font.underline, 0);
    EXPECT_EQ(font.charSet, 255);
    EXPECT_EQ(std::wstring(font.faceName), L"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");  // 31 kept

    SetScreenDpi(96, 96);
    // At 96 per inch this is 192 million pixels, out of range. The height is then 0 even though
    // hgt holds a usable -16, so a bad thousandths value does not fall back to the pixel key.
    Load("hgt=\"-16\" hthou=\"2000000000\"");
    app.GetFont(font);
    EXPECT_EQ(font.height, 0);
}

// ---- a whole setup tree

struct SavedSetup {
    ResPlacement frame, chat, store;
    ResColour colours[6];
    ResFont font;
    std::vector<std::wstring> strings;
    ResRect trace;
    double yTop, yBot;
    bool signedData;
    // The comparison covers whole arrays and exact doubles, so it also sees characters after a
    // face name's terminator and the last bit of a real number.
    bool operator==(const SavedSetup&) const = default;
};

// NewDocument has to run before any handle is taken, because emptying the tree would leave earlier
// handles pointing at removed elements. The data reaches the disk only when the caller destroys
// the file object.
void SaveTree(CResFile& res, const SavedSetup& s) {
    res.NewDocument();
    CResNode app = res.GetAppNode(true);
    app.SetPlacement(s.frame);
    for (int i = 0; i < 6; ++i) app.SetColour(("c" + std::to_string(i)).c_str(), s.colours[i]);
    app.SetFont(s.font);
    CResNode disp = app.GetChild("DispDoc", true);
    CResNode view = disp.GetChild("View0", true);
    // The trace rectangle gets its own child element, so its t, b, l and r keys cannot clash with
    // those of a placement stored on the view itself.
    view.SetRect(s.trace, "rTrace");
    CResNode gr = view.GetChild("grInfo", true);
    gr.SetDouble("dYTop", s.yTop);
    gr.SetDouble("dYBot", s.yBot);
    gr.SetBool("bSigned", s.signedData);
    disp.PutInt("nWindows", 1);
    app.GetChild("ChatDoc", true).GetChild("View", true).SetPlacement(s.chat);
    CResNode store = app.GetChild("StoreDoc", true);
    for (size_t i = 0; i < s.strings.size(); ++i) {
        store.SetString(("s" + std::to_string(i)).c_str(), s.strings[i]);
    }
    // The count is stored beside the strings because LoadTree finds them by number and needs to
    // know where to stop.
    store.PutInt("nSize", static_cast<int32_t>(s.strings.size()));
    CResNode storeView = store.GetChild("View", true);
    storeView.SetString("LineOfCommands", L"");
    storeView.SetPlacement(s.store);
    app.GetChild("NumDoc", true).PutInt("nWindows", 1);
}

// Mirrors SaveTree but uses only lookups that create nothing. A missing branch yields empty
// handles down the chain, and the fields below it keep their zero start values.
SavedSetup LoadTree(CResFile& res) {
    SavedSetup s{};
    CResNode app = res.GetAppNode(false);
    app.GetPlacement(s.frame);
    for (int i = 0; i < 6; ++i) s.colours[i] = app.GetColour(("c" + std::to_string(i)).c_str(), 0);
    app.GetFont(s.font);
    CResNode view = app.FindChild("DispDoc").FindChild("View0");
    view.ReadRect(s.trace, "rTrace");
    CResNode gr = view.FindChild("grInfo");
    s.yTop = gr.GetDouble("dYTop", 0);
    s.yBot = gr.GetDouble("dYBot", 0);
    s.signedData = gr.GetBool("bSigned", false);
    app.FindChild("ChatDoc").FindChild("View").GetPlacement(s.chat);
    CResNode store = app.FindChild("StoreDoc");
    // The count comes from the file, so 50 caps it: a stored 1000 would read 50 strings, with a
    // single space for each one absent. A missing or negative count reads none.
    for (int i = 0; i < store.GetInt("nSize", 0) && i < 50; ++i) {
        s.strings.push_back(store.GetStringOrBlank(("s" + std::to_string(i)).c_str()));
    }
    store.FindChild("View").GetPlacement(s.store);
    return s;
}

// The density is set so that the font passes through thousandths: -16 becomes -167 and returns as
// -16. Placement lengths are preset to 44 because reading sets that value.
TEST_F(SetupFileTest, WholeSetupTreeRoundTrips) {
    SetScreenDpi(96, 96);
    SavedSetup s{};
    s.frame = {44, 2, 3, {-1, -1}, {-8, -8}, {10, 20, 1210, 920}};
    s.chat = {44, 0, 1, {-1, -1}, {-1, -1}, {0, 0, 640, 480}};
    s.store = {44, 0, 1, {-1, -1}, {-1, -1}, {640, 0, 900, 480}};
    ResColour colours[6] = {0x0000FF, 0x000000, 0xFF0000, 0xFFFFFF, 0xFFFFFF, 0x00FF00};
    std::copy(colours, colours + 6, s.colours);
    s.font = Consolas();
    // The second string holds a backslash followed by n, the third a real line break and tab; the
    // two must stay distinct. Unescaped breaks and tabs in an XML attribute would come back as
    // spaces.
    s.strings = {L"ADC,1;", L"TIMER2,R;'>Timer: \\C at \\T ms\\n", L"two\r\nlines\ttab",
                 L"caf\u00E9 \u20AC \U0001F600 <&>\"'"};
    s.trace = {32, 8, 780, 410};
    // One third of ten has no finite binary or decimal form and the next value is tiny and
    // negative, so both succeed only if the stored text restores the exact double.
    s.yTop = 10.0 / 3;
    s.yBot = -5e-9;
    s.signedData = true;
    {
        CResFile res(Wide(file), true, true, false);
        SaveTree(res, s);
    }
    CResFile res(Wide(file), false, false, true);
    ASSERT_EQ(res.GetError(), 0);
    EXPECT_EQ(LoadTree(res), s);
}

}  // namespace
