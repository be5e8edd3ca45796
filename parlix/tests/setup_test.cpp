// The setup file's arrangement: the frame's keys and the documents' elements, written and read
// back; files that are no setup files are reported and never written over.
#include "parlix/setupio.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads byte for byte, with no line end translation, so a result can be compared exactly with what
// a test wrote. A file that cannot be opened gives an empty text.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A document that keeps one placement in its "View", and notes what it was asked.
class PlacedPart : public ISetupPart {
public:
    explicit PlacedPart(std::string name) : name(std::move(name)) {}
    void SaveToNode(CResNode& node) override {
        order.push_back("save " + name);
        // A test that leaves `placement` alone saves a default one, which the load later finds
        // unusable.
        SaveViewPlacement(node, placement);
    }
    void LoadFromNode(CResNode& node) override {
        order.push_back("load " + name);
        loaded = LoadViewPlacement(node);
    }
    // One log shared by all parts, the frame's too, so that calls on different objects fall into
    // one sequence. It is static and outlives a test, so it must be cleared before a new sequence
    // is checked.
    static inline std::vector<std::string> order;
    std::string name;
    ResPlacement placement;
    // Stays empty until a load has asked this part, and also after a load that found no usable
    // placement.
    std::optional<ResPlacement> loaded;
};

// The frame's counterpart of PlacedPart: it works on the application node itself and writes to the
// same log. Colours missing from the file fall back to kDefaultColours.
class FramePart : public ISetupPart {
public:
    void SaveToNode(CResNode& app) override {
        PlacedPart::order.push_back("save frame");
        SaveFrameSettings(app, settings);
    }
    void LoadFromNode(CResNode& app) override {
        PlacedPart::order.push_back("load frame");
        loaded = LoadFrameSettings(app, kDefaultColours);
    }
    FrameSettings settings;
    std::optional<LoadedFrameSettings> loaded;
};

// Builds a placement in which only the rectangle and the show command vary; the other fields are
// fixed, so a saved and a loaded placement can be compared as a whole.
ResPlacement Placed(int left, int top, int right, int bottom, uint32_t show = 1) {
    ResPlacement p;
    p.length = 44;
    p.showCmd = show;
    p.minPosition = {-1, -1};
    p.maxPosition = {-1, -1};
    p.normalPosition = {left, top, right, bottom};
    return p;
}

// Every test gets a new folder and its own five parts. `file` is only a path at first: nothing
// exists there until a test or a save writes it.
class SetupArrangement : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so it needs this writable string, and `dir` may be
        // taken from it only after the call.
        std::string folder = (fs::temp_directory_path() / "parlix-setup-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        dir = folder;
        file = dir / "DEFAULT.PXCF";
        PlacedPart::order.clear();
    }
    void TearDown() override { fs::remove_all(dir); }
    // The pointers go to the fixture's own members. Save and load use the same objects, but a load
    // fills only `loaded`, so the saved values stay there to compare with.
    SetupParts Parts() { return {&frame, &disp, &chat, &store, &num}; }

    fs::path dir, file;
    FramePart frame;
    PlacedPart disp{"disp"}, chat{"chat"}, store{"store"}, num{"num"};
};

TEST_F(SetupArrangement, EverythingComesBackInTheFileOrder) {
    frame.settings.placement = Placed(10, 20, 810, 620, 3);
    frame.settings.colours = {1, 2, 3, 4, 5, 0xFFFFFF};
    frame.settings.font.height = -16;
    frame.settings.font.weight = 700;
    std::wcscpy(frame.settings.font.faceName, L"Consolas");
    chat.placement = Placed(0, 0, 400, 300);
    store.placement = Placed(400, 0, 640, 300, 2);
    SaveSetupFile(file.wstring(), true, Parts());
    EXPECT_EQ(PlacedPart::order,
              (std::vector<std::string>{"save frame", "save disp", "save chat", "save store", "save num"}));

    // Without this the load's entries would follow those of the save, and the comparison below
    // would fail.
    PlacedPart::order.clear();
    const SetupLoad result = LoadSetupFile(file.wstring(), Parts());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.problem.empty());
    EXPECT_EQ(PlacedPart::order,
              (std::vector<std::string>{"load frame", "load disp", "load chat", "load store", "load num"}));
    ASSERT_TRUE(frame.loaded);
    EXPECT_EQ(frame.loaded->placement, frame.settings.placement);
    EXPECT_EQ(frame.loaded->colours, frame.settings.colours);
    ASSERT_TRUE(frame.loaded->font);
    EXPECT_EQ(frame.loaded->font->height, -16);
    EXPECT_EQ(frame.loaded->font->weight, 700);
    EXPECT_STREQ(frame.loaded->font->faceName, L"Consolas");
    EXPECT_EQ(chat.loaded, chat.placement);
    EXPECT_EQ(store.loaded, store.placement);
    EXPECT_FALSE(disp.loaded) << "a window that was never placed has no usable placement";

    // The log shows only the order of the calls; the text shows that the elements lie in that
    // order in the file as well.
    const std::string text = ReadFile(file);
    EXPECT_LT(text.find("<DispDoc"), text.find("<ChatDoc"));
    EXPECT_LT(text.find("<ChatDoc"), text.find("<StoreDoc"));
    EXPECT_LT(text.find("<StoreDoc"), text.find("<NumDoc"));
    // Colours are written in decimal under an index from zero: the sixth, 0xFFFFFF, becomes
    // c5="16777215".
    EXPECT_NE(text.find("c5=\"16777215\""), std::string::npos);
}

// What a hand-edited file can hold: missing colours keep the current ones, a font without a
// height changes nothing, an unusable placement is not taken.
TEST_F(SetupArrangement, PartialFrameKeys) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // CResFile opens it. The rectangle is 9000 wide but only 10 high; the missing show command is
    // not why it is refused, as TheFramesPlacementNeverHidesIt loads without one.
    std::ofstream(file) << "<KivResources><AppNode c1=\"7\" fnam=\"Courier New\" l=\"0\" r=\"9000\" t=\"0\" b=\"10\"/>"
                           "</KivResources>";
    // One colour is changed so that a fallback to the set passed in can be told from a fallback to
    // kDefaultColours. Of the result only index 1 comes from the file.
    ColourSet current = kDefaultColours;
    current[3] = 0x123456;
    CResFile res(file.wstring(), false, false, true);
    const LoadedFrameSettings loaded = LoadFrameSettings(res.GetAppNode(false), current);
    EXPECT_FALSE(loaded.placement);
    EXPECT_FALSE(loaded.font);
    ColourSet expected = current;
    expected[1] = 7;
    EXPECT_EQ(loaded.colours, expected);
}

struct BadFile {
    const char* what;
    const char* content;
    const char* problem;  // a piece of the report
};

TEST_F(SetupArrangement, FilesThatAreNoSetupAreReportedAndLeftAlone) {
    // The space after \x02 ends the escape; a "b" directly behind it would be read as one more hex
    // digit.
    const BadFile cases[] = {
        {"cut short", "<KivResources><AppNode c0=\"1\"", "near \""},
        {"not XML", "\x01\x02 binary", "at byte"},
        {"foreign root", "<Other><AppNode c0=\"1\"/></Other>", "not \"KivResources\""},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file, std::ios::binary) << c.content;
        PlacedPart::order.clear();
        const SetupLoad result = LoadSetupFile(file.wstring(), Parts());
        EXPECT_EQ(result.status, RES_ERR_BAD_FILE);
        const std::string problem(result.problem.begin(), result.problem.end());
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        // An empty log means that the file was refused before any part was asked, so no part is
        // left half loaded.
        EXPECT_TRUE(PlacedPart::order.empty()) << "nothing is read from it";
        SaveSetupFile(file.wstring(), false, Parts());  // the save at close
        EXPECT_EQ(ReadFile(file), c.content) << "never written over";
    }
}

// A FIFO would block the start and a folder is no file: both are refused at once, said so by
// name of what they are, and left where they are.
TEST_F(SetupArrangement, WhatIsNoRegularFileIsReportedAtOnceAndLeftAlone) {
    // Opening a FIFO for reading waits for a writer, and none comes here. A load that simply
    // opened it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.PXCF").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.PXCF");
    const std::pair<const char*, std::wstring> cases[] = {{"fifo.PXCF", L"it is a FIFO"},
                                                          {"folder.PXCF", L"it is a folder"}};
    for (const auto& [name, problem] : cases) {
        SCOPED_TRACE(name);
        PlacedPart::order.clear();
        const SetupLoad result = LoadSetupFile((dir / name).wstring(), Parts());
        EXPECT_EQ(result.status, RES_ERR_BAD_FILE);
        EXPECT_EQ(result.problem, problem);
        EXPECT_TRUE(PlacedPart::order.empty());
        // Opening a FIFO for writing could wait just the same, so that this call returns is part
        // of the check.
        SaveSetupFile((dir / name).wstring(), false, Parts());
    }
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.PXCF"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.PXCF"));
}

// A hand-edited show command that would hide the frame, or that is none at all, shows it.
TEST_F(SetupArrangement, TheFramesPlacementNeverHidesIt) {
    // A null pointer stands for a missing attribute. The list's type is spelled out because it
    // cannot be deduced from string literals mixed with nullptr.
    for (const char* show : std::initializer_list<const char*>{"0", "99", nullptr}) {
        SCOPED_TRACE(show != nullptr ? show : "missing");
        std::ofstream(file) << "<KivResources><AppNode "
                            << (show != nullptr ? std::string("showc=\"") + show + "\" " : "")
                            << "l=\"0\" r=\"300\" t=\"0\" b=\"200\"/></KivResources>";
        CResFile res(file.wstring(), false, false, true);
        const LoadedFrameSettings loaded = LoadFrameSettings(res.GetAppNode(false), kDefaultColours);
        ASSERT_TRUE(loaded.placement);
        EXPECT_EQ(loaded.placement->showCmd, 1u);
    }
}

// A display's windows are bounded: a file that asks for more is refused whole, reads nothing,
// and is not written over at close; the bound itself loads.
TEST_F(SetupArrangement, DisplayWindowsAreBounded) {
    struct Case {
        const char* doc;
        int32_t windows;
        bool refused;
    };
    // The bound is 127, so 3000 and 128 are refused, while 127 and -5 load.
    const Case cases[] = {
        {"DispDoc", 3000, true},
        {"NumDoc", kMaxDisplayWindows + 1, true},
        {"DispDoc", kMaxDisplayWindows, false},
        {"NumDoc", -5, false},  // below one is one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.doc) + " " + std::to_string(c.windows));
        const std::string content = std::string("<KivResources><AppNode c0=\"1\"><") + c.doc + " nWindows=\"" +
                                    std::to_string(c.windows) + "\"/></AppNode></KivResources>";
        std::ofstream(file, std::ios::binary) << content;
        PlacedPart::order.clear();
        const SetupLoad result = LoadSetupFile(file.wstring(), Parts());
        if (!c.refused) {
            EXPECT_EQ(result.status, 0);
            // The frame and the one document present in the file; parts without an element are not
            // asked.
            EXPECT_EQ(PlacedPart::order.size(), 2u);
            continue;
        }
        EXPECT_EQ(result.status, RES_ERR_BAD_FILE);
        const std::string problem(result.problem.begin(), result.problem.end());
        // The 127 is written out here, so a change of kMaxDisplayWindows needs a change of this
        // text too.
        EXPECT_EQ(problem, "its \"nWindows\" of \"" + std::string(c.doc) + "\" is " + std::to_string(c.windows) +
                               ", and a display has at most 127 windows");
        EXPECT_TRUE(PlacedPart::order.empty()) << "nothing is read from it";
        SaveSetupFile(file.wstring(), false, Parts());  // the save at close
        EXPECT_EQ(ReadFile(file), content) << "left as the user wrote it";
    }
}

TEST_F(SetupArrangement, MissingFilesAndEmptyPaths) {
    // A missing file has a status of its own and no problem text, unlike a file that is refused.
    EXPECT_EQ(LoadSetupFile(file.wstring(), Parts()).status, RES_ERR_NO_FILE);
    EXPECT_TRUE(LoadSetupFile(file.wstring(), Parts()).problem.empty());
    SaveSetupFile(L"", true, Parts());  // no setup loaded yet: nothing lasting
    EXPECT_TRUE(fs::is_empty(dir));
    // The same call that leaves a refused file alone does create one that is missing.
    SaveSetupFile(file.wstring(), false, Parts());  // the save at close makes the default file
    EXPECT_EQ(LoadSetupFile(file.wstring(), Parts()).status, 0);
}

// The root already ends in a slash, which must not be doubled.
TEST(DefaultSetupPath, FolderAndName) {
    EXPECT_EQ(DefaultSetupPath(L"/home/lab"), L"/home/lab/DEFAULT.PXCF");
    EXPECT_EQ(DefaultSetupPath(L"/"), L"/DEFAULT.PXCF");
}

}  // namespace
