// The plug-in host with plug-ins of the tests' own in folders of their own: the scan, its
// order and cut-off, files that are not plug-ins, runs over the main window, files that come,
// go or change between scans; the frame's Tests and File menus; and the options dialog on the
// simulated device, with the gallery's pictures of both.
#include "probe/frame.h"
#include "probe/optionsdlg.h"
#include "probe/pluginhost.h"
#include "probe/resources.h"

#include "library/include/zkapi.h"
#include "machine/boot/machine_boot.h"
#include "machine/machine.h"
#include "machine/state.h"
#include "platform/nt/boot.h"
#include "platform/ui/notifier.h"
#include "platform/ui/tests/gallery.h"
#include "platform/win32/textconv.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>

using namespace probe;

namespace {

namespace fs = std::filesystem;

// The folder of the built test plug-ins, fixed at compile time. The tests copy from it and never
// change it.
const fs::path kBuilt = ZELK_TEST_PLUGINS;

class PluginFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelk-probe-plugins-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        // The environment belongs to the whole process and outlives a test, so both variables are
        // put in order before each one. A ZELK_HOST_PLUGIN_RAN left by an earlier test would look
        // like a run of this one.
        setenv("ZELK_STATE_DIR", folder, 1);
        unsetenv("ZELK_HOST_PLUGIN_RAN");
        m_host.SetExaminer(ZELK_PLUGIN_EXAMINER);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A built plug-in under a name of the test's choice.
    void Put(const char* built, const std::string& name) const {
        // `built` comes without its extension, `name` is the complete file name that the scan will
        // see. An existing file is overwritten, which the tests use to change a plug-in between
        // scans.
        fs::copy_file(kBuilt / (std::string(built) + ".zkt"), m_dir / name, fs::copy_options::overwrite_existing);
    }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }
    // What the last FTDoTest saw.
    static std::string Ran() {
        // The variable is unset until a plug-in has run; that reads as an empty text.
        const char* seen = std::getenv("ZELK_HOST_PLUGIN_RAN");
        return seen != nullptr ? seen : "";
    }
    static std::vector<std::string> Files(const PluginHost& host) {
        std::vector<std::string> files;
        for (int i = 0; i < host.Count(); ++i) files.push_back(WideToUtf8(host.Entry(i).strFile));
        return files;
    }
    // The private copies of plug-ins that this process has mapped.
    static std::set<std::string> MappedCopies() {
        // Linux lists each mapped piece of a library on a line of its own, with the path as the
        // last field. Cutting at the first slash leaves the path, and the set folds the lines of
        // one library into one entry.
        std::set<std::string> copies;
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find("/zelk-plugins-") != std::string::npos) copies.insert(line.substr(line.find('/')));
        return copies;
    }
    static std::vector<std::string> Captions(const PluginHost& host) {
        std::vector<std::string> captions;
        for (int i = 0; i < host.Count(); ++i) captions.push_back(WideToUtf8(host.Entry(i).strCaption));
        return captions;
    }

    fs::path m_dir;
    // The host asks for the folder through the function and does not get a path, because m_dir is
    // still empty when this member is built; SetUp fills it in later.
    PluginHost m_host{[this] { return m_dir; }};
};

// ---- The host --------------------------------------------------------------------------------

TEST_F(PluginFolder, ScanFindsPluginFilesInAnyCaseAndSortsThemByCaption) {
    // The number before the first dash fixes the order by file name, and the rest without the
    // extension is the caption: "01-beta.zkt" gives "beta". The captions run against the file
    // order, so the two sortings can be told apart.
    Put("HostPlugin", "01-beta.zkt");
    Put("HostPlugin", "02-Alpha.ZKT");
    Put("HostPlugin", "03-ADC && DAC Test.Zkt");
    Put("HostPluginNoTest", "04-no test.zkt");
    Write("05-text.zkt", "not a library\n");
    // The same library for another machine.
    std::string other;
    {
        std::ifstream in(kBuilt / "HostPlugin.zkt", std::ios::binary);
        other.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Bytes 18 and 19 are changed next, so the file has to reach at least that far.
    ASSERT_GT(other.size(), 20u);
    other[18] = static_cast<char>(other[18] == 62 ? 183 : 62);  // e_machine: x86-64 <-> AArch64
    // The machine field of an ELF header has two bytes. Both values fit into the low one, so the
    // high one is 0.
    other[19] = 0;
    Write("06-elsewhere.zkt", other);
    Put("HostPlugin", "07-Same.zkt");
    Put("HostPlugin", "08-same.zkt");
    Put("HostPlugin", "09-beta.zkt.txt");
    fs::create_directory(m_dir / "10-folder.zkt");

    // Ten entries lie in the folder. The file ending in .txt and the directory are passed over;
    // the three broken files are counted.
    ASSERT_EQ(m_host.ScanPlugins(), 8);
    // Broken files have no caption and therefore come first, by file name. The others follow by
    // caption without regard to case, so Alpha comes before beta, and "Same" and "same" are equal
    // and stay in file order.
    EXPECT_EQ(Files(m_host),
              (std::vector<std::string>{"04-no test.zkt", "05-text.zkt", "06-elsewhere.zkt", "03-ADC && DAC Test.Zkt",
                                        "02-Alpha.ZKT", "01-beta.zkt", "07-Same.zkt", "08-same.zkt"}));
    EXPECT_EQ(Captions(m_host),
              (std::vector<std::string>{"", "", "", "ADC && DAC Test", "Alpha", "beta", "Same", "same"}));
    EXPECT_EQ(WideToUtf8(m_host.Entry(4).strName), "Host Test");
    // The file of entry 4 is 02-Alpha.ZKT, so this text does not come from the name in the folder.
    EXPECT_EQ(WideToUtf8(m_host.Entry(4).strFileName), "HostPlugin");
    EXPECT_EQ(m_host.Entry(0).strName, L"") << "a file that is not a plug-in keeps its place with empty texts";
    EXPECT_EQ(m_host.LoadedIndex(), -1) << "nothing stays loaded after a scan";

    // LoadPlugin gives 0 for success, -1 for an index outside the list, -2 for a file that cannot
    // be loaded and -3 for a library without the test function. The list has entries 0 to 7, so 8
    // is the first index past it.
    EXPECT_EQ(m_host.LoadPlugin(0), -3) << "no FTDoTest";
    EXPECT_EQ(m_host.LoadPlugin(1), -2) << "not a library";
    EXPECT_EQ(m_host.LoadPlugin(2), -2) << "another machine's library";
    EXPECT_EQ(m_host.LoadPlugin(8), -1);
    EXPECT_EQ(m_host.LoadPlugin(-1), -1);
    EXPECT_EQ(m_host.LoadedModule(), nullptr);
    ASSERT_EQ(m_host.LoadPlugin(3), 0);
    EXPECT_NE(m_host.Entry(3).pfnDoTest, nullptr);
    // The function pointers lead into the library, so they have to go together with it.
    m_host.UnloadPlugin();
    EXPECT_EQ(m_host.Entry(3).pfnDoTest, nullptr);
    EXPECT_EQ(m_host.Entry(3).pfnGetTypeStrings, nullptr);

    QWidget parent;
    // The broken files sort to the front, so they are entries 0 to 2.
    for (int broken = 0; broken < 3; ++broken) EXPECT_FALSE(m_host.RunTest(broken, &parent)) << broken;
    EXPECT_EQ(Ran(), "") << "a broken plug-in's item does nothing";
}

TEST_F(PluginFolder, OnlyTheFirstTwentyFilesByNameAreTaken) {
    for (int i = 0; i < 25; ++i) {
        char name[32];
        // The caption's number falls while the file's number rises: f00-x24, f01-x23 and so on to
        // f24-x00. A cut made after sorting by caption would keep x00 to x19, while the cut by
        // file name keeps x05 to x24.
        std::snprintf(name, sizeof name, "f%02d-x%02d.zkt", i, 24 - i);
        Put("HostPlugin", name);
    }
    ASSERT_EQ(m_host.ScanPlugins(), kMaxPlugins);
    std::vector<std::string> expected;
    // Builds x05 to x24 in rising order: i = 19 gives 5, which gets a leading 0, and i = 0 gives
    // 24.
    for (int i = 19; i >= 0; --i) expected.push_back("x" + std::to_string(24 - i).insert(0, 24 - i < 10 ? "0" : ""));
    EXPECT_EQ(Captions(m_host), expected) << "files f00 to f19, by caption";
}

TEST_F(PluginFolder, PluginsAddedOrRemovedShowAtTheNextScan) {
    EXPECT_EQ(m_host.ScanPlugins(), 0);
    Put("HostPlugin", "1-one.zkt");
    // The file is in the folder already, but the list stays as the last scan left it.
    EXPECT_EQ(Captions(m_host), std::vector<std::string>{});
    EXPECT_EQ(m_host.ScanPlugins(), 1);
    Put("HostPlugin", "2-two.zkt");
    EXPECT_EQ(m_host.ScanPlugins(), 2);
    fs::remove(m_dir / "1-one.zkt");
    EXPECT_EQ(m_host.ScanPlugins(), 1);
    EXPECT_EQ(Captions(m_host), std::vector<std::string>{"two"});
}

// Plug-ins that crash or never finish while they load are examined apart: the host lives, lists
// them as unavailable with the reason, never loads them, and keeps the verdict while the file
// stays as it is.
TEST_F(PluginFolder, APluginThatCrashesOrHangsWhileItLoadsIsListedAsUnavailable) {
    Put("HostPluginCrashOnLoad", "1-crash.zkt");
    // The crashing plug-in is scanned while the time-out is still the host's own, so the short one
    // set below has no part in its verdict.
    ASSERT_EQ(m_host.ScanPlugins(), 1);
    // The hanging one alone meets the short time-out: the crashing one's verdict is kept.
    Put("HostPluginHangOnLoad", "2-hang.zkt");
    m_host.SetExamineTimeout(std::chrono::milliseconds(1500));
    ASSERT_EQ(m_host.ScanPlugins(), 2);
    EXPECT_EQ(Files(m_host), (std::vector<std::string>{"1-crash.zkt", "2-hang.zkt"}));
    EXPECT_EQ(m_host.Entry(0).verdict, PluginVerdict::Crashed);
    // A sanitizer's handler ends the process itself after its report.
    const std::wstring& crashed = m_host.Entry(0).strUnavailable;
    // The second form ends in an exit status that may differ, so only the beginning of the text is
    // compared.
    EXPECT_TRUE(crashed == L"it crashed while loading (Segmentation fault)" ||
                crashed.rfind(L"it ended the examination while loading (exit status ", 0) == 0)
        << WideToUtf8(crashed);
    EXPECT_EQ(m_host.Entry(1).verdict, PluginVerdict::Hung);
    EXPECT_EQ(m_host.Entry(1).strUnavailable, L"it did not finish loading within 1500 ms");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m_host.Entry(i).strCaption, L"") << i;
        // A rejected file gives the same -2 as one that is not a library, and RunTest below
        // refuses it as well.
        EXPECT_EQ(m_host.LoadPlugin(i), -2) << i;
    }
    QWidget parent;
    EXPECT_FALSE(m_host.RunTest(0, &parent));
    EXPECT_FALSE(m_host.RunTest(1, &parent));
    // With RTLD_NOLOAD, dlopen loads nothing and returns a handle only if the library is in the
    // process already, so null proves that it is not.
    for (const char* name : {"1-crash.zkt", "2-hang.zkt"})
        EXPECT_EQ(dlopen((m_dir / name).c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << name << " was never loaded here";

    // With no examiner to run, the unchanged files keep their verdicts and a new one is said so.
    m_host.SetExaminer(m_dir / "no-examiner");
    // The long time-out comes back before a good plug-in has to be examined, so a slow machine
    // does not make it look hung.
    m_host.SetExamineTimeout(std::chrono::milliseconds(20000));
    Put("HostPlugin", "3-good.zkt");
    ASSERT_EQ(m_host.ScanPlugins(), 3);
    // None of the three has a caption now, so they stand in the order of their file names.
    EXPECT_EQ(Files(m_host), (std::vector<std::string>{"1-crash.zkt", "2-hang.zkt", "3-good.zkt"}));
    EXPECT_EQ(m_host.Entry(0).verdict, PluginVerdict::Crashed);
    EXPECT_EQ(m_host.Entry(1).verdict, PluginVerdict::Hung);
    EXPECT_EQ(
        m_host.Entry(2).strUnavailable,
        Utf8ToWide(
            ("the examiner " + (m_dir / "no-examiner").string() + " cannot run: No such file or directory").c_str()));

    // A file that changes is examined anew: the crashing one, replaced by a good one, passes.
    m_host.SetExaminer(ZELK_PLUGIN_EXAMINER);
    Put("HostPlugin", "1-crash.zkt");
    ASSERT_EQ(m_host.ScanPlugins(), 3);
    // The replaced file has passed and has the caption "crash", so it moves behind the two that
    // still have none.
    EXPECT_EQ(Files(m_host), (std::vector<std::string>{"2-hang.zkt", "3-good.zkt", "1-crash.zkt"}));
    EXPECT_EQ(m_host.Entry(2).verdict, PluginVerdict::Passed);
    EXPECT_EQ(WideToUtf8(m_host.Entry(2).strCaption), "crash");
    EXPECT_EQ(m_host.Entry(2).strUnavailable, L"");
    // The examiner is back, but 3-good.zkt has not changed since the failed attempt and is not
    // examined again.
    EXPECT_EQ(m_host.Entry(1).verdict, PluginVerdict::Unloadable)
        << "still the verdict of the examiner that was missing";
    parent.setWindowTitle("main");
    ASSERT_TRUE(m_host.RunTest(2, &parent));
    EXPECT_EQ(Ran(), "Host Test ran over main, closed");
}

// An exception out of FTDoTest ends the test at the host's boundary; the host goes on and the
// plug-in runs again.
TEST_F(PluginFolder, AnExceptionLeavingTheTestIsCaughtAndGiven) {
    Put("HostPluginThrowFromTest", "1-throws.zkt");
    ASSERT_EQ(m_host.ScanPlugins(), 1);
    QWidget parent;
    parent.setWindowTitle("main");
    // The second round shows that the exception left nothing behind that stops the plug-in from
    // running again. The variable is cleared first, so that its text must come from this round.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        unsetenv("ZELK_HOST_PLUGIN_RAN");
        std::wstring failure;
        // RunTest returns true because the test was started; that it ended in an exception is told
        // by `failure` alone.
        ASSERT_TRUE(m_host.RunTest(0, &parent, &failure));
        EXPECT_EQ(Ran(), "Host Test ran over main, closed");
        EXPECT_EQ(failure, L"the wizard broke down");
        EXPECT_EQ(m_host.LoadedIndex(), -1);
    }
}

// Load, run and unload over and over, with scans between: the sanitizers see every round.
TEST_F(PluginFolder, RunsGoOverTheParentAndUnloadAgainEveryTime) {
    Put("HostPlugin", "1-one.zkt");
    Put("HostPlugin", "2-two.zkt");
    QWidget parent;
    parent.setWindowTitle("the main window");
    // Copies from earlier tests in this process may still be mapped, so only what is added from
    // here on is counted.
    const std::set<std::string> before = MappedCopies();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(m_host.ScanPlugins(), 2);
        unsetenv("ZELK_HOST_PLUGIN_RAN");
        // The rounds alternate between the two plug-ins, so each one runs 15 times and each run
        // follows a new scan.
        ASSERT_TRUE(m_host.RunTest(round % 2, &parent));
        EXPECT_EQ(Ran(), "Host Test ran over the main window, closed");
        EXPECT_EQ(m_host.LoadedIndex(), -1);
        EXPECT_EQ(m_host.LoadedModule(), nullptr);
        EXPECT_EQ(m_host.Entry(round % 2).pfnDoTest, nullptr);
    }
    // What ran stays resident as a private copy, one per unchanged file; the files themselves
    // are not mapped.
    const std::set<std::string> after = MappedCopies();
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    // Two copies after 30 runs: a plug-in that has not changed reuses its copy. One copy per run
    // would give 30.
    EXPECT_EQ(added.size(), 2u);
    for (const char* name : {"1-one.zkt", "2-two.zkt"})
        EXPECT_EQ(dlopen((m_dir / name).c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << name;
}

TEST_F(PluginFolder, AFileChangedAfterItsRunIsLoadedAnew) {
    QWidget parent;
    parent.setWindowTitle("main");
    Put("HostPlugin", "1-one.zkt");
    ASSERT_EQ(m_host.ScanPlugins(), 1);
    ASSERT_TRUE(m_host.RunTest(0, &parent));
    EXPECT_EQ(Ran(), "Host Test ran over main, closed");

    // Replaced by a new file, as an installer does.
    Put("HostPluginRenamed", "new.tmp");
    fs::rename(m_dir / "new.tmp", m_dir / "1-one.zkt");
    ASSERT_EQ(m_host.ScanPlugins(), 1);
    // The file name and the caption are the same as before, so the name read from the plug-in is
    // what shows that the new file was examined.
    EXPECT_EQ(WideToUtf8(m_host.Entry(0).strName), "Host Test Renamed");
    ASSERT_TRUE(m_host.RunTest(0, &parent));
    EXPECT_EQ(Ran(), "Host Test Renamed ran over main, closed");

    // Rewritten where it lies: the resident copy is not touched.
    Put("HostPlugin", "1-one.zkt");
    ASSERT_EQ(m_host.ScanPlugins(), 1);
    EXPECT_EQ(WideToUtf8(m_host.Entry(0).strName), "Host Test");
    ASSERT_TRUE(m_host.RunTest(0, &parent));
    EXPECT_EQ(Ran(), "Host Test ran over main, closed");

    // Gone between the scan and the click: nothing runs.
    fs::remove(m_dir / "1-one.zkt");
    unsetenv("ZELK_HOST_PLUGIN_RAN");
    EXPECT_FALSE(m_host.RunTest(0, &parent));
    EXPECT_EQ(Ran(), "");
}

// ---- The frame's menus -----------------------------------------------------------------------

class PluginMenus : public PluginFolder {
protected:
    void SetUp() override {
        PluginFolder::SetUp();
        // The frame is made after the base has set the state folder. It has a plug-in host of its
        // own, separate from m_host, which needs the folder and the examiner set as well.
        m_frame = std::make_unique<CProbeFrame>();
        m_frame->setWindowTitle("Kiv ZelkProbe");
        m_frame->PluginMenus().Host().SetFolder([this] { return m_dir; });
        m_frame->PluginMenus().Host().SetExaminer(ZELK_PLUGIN_EXAMINER);
    }
    void TearDown() override {
        // The frame goes before the folder that its host refers to.
        m_frame.reset();
        PluginFolder::TearDown();
    }
    // The index is the menu's place in the menu bar: 0 is File and 3 is Tests.
    QMenu* Menu(int index) const { return m_frame->menuBar()->actions()[index]->menu(); }
    // Opens a menu as the user does, and lists its entries.
    std::vector<std::pair<int, QString>> Open(int index) const {
        QMenu* menu = Menu(index);
        // The plug-in items are brought up to date on this signal. Sending it by hand does so
        // without a window on the screen.
        emit menu->aboutToShow();
        std::vector<std::pair<int, QString>> entries;
        // A separator is listed as id 0 with an empty text, as in kTests below.
        for (QAction* a : menu->actions())
            entries.emplace_back(ui::CommandIdOf(a), a->isSeparator() ? QString() : a->text());
        return entries;
    }
    using Entries = std::vector<std::pair<int, QString>>;
    // The fixed part of the Tests menu. The expected lists in the tests below are this with a
    // separator and the plug-ins added.
    const Entries kTests = {{32798, "All &On"},         {32799, "All O&ff"},    {0, ""}, {32768, "&Run Once"},
                            {32769, "Run &Continuous"}, {32777, "&Stop Tests"}, {0, ""}, {32790, "&Settings"}};

    std::unique_ptr<CProbeFrame> m_frame;
};

TEST_F(PluginMenus, TheTestsMenuListsThePluginsAfterSettingsAtEveryOpening) {
    EXPECT_EQ(Open(3), kTests) << "no plug-ins: the menu ends with Settings";
    Put("HostPlugin", "1-beta.zkt");
    Put("HostPlugin", "2-Alpha && Co.zkt");
    Entries withTwo = kTests;
    // The ids count up from 5000 in caption order, so Alpha gets 5000 although its file is the
    // second. The doubled ampersand stays in the text, because a menu draws it as a single one.
    withTwo.insert(withTwo.end(), {{0, ""}, {5000, "Alpha && Co"}, {5001, "beta"}});
    EXPECT_EQ(Open(3), withTwo);
    EXPECT_EQ(Open(3), withTwo) << "a second opening lists them once";
    EXPECT_EQ(m_frame->PluginMenus().MenuPlugins(), 2);
    EXPECT_TRUE(ui::FindCommand(Menu(3), 5001)->isEnabled());

    // Choosing an item runs its plug-in over the main window.
    ui::FindCommand(Menu(3), 5001)->trigger();
    EXPECT_EQ(Ran(), "Host Test ran over Kiv ZelkProbe, closed");

    fs::remove(m_dir / "1-beta.zkt");
    Entries withOne = kTests;
    withOne.insert(withOne.end(), {{0, ""}, {5000, "Alpha && Co"}});
    // Each opening scans the folder again, so the removed plug-in is gone without any further
    // call.
    EXPECT_EQ(Open(3), withOne);
    fs::remove(m_dir / "2-Alpha && Co.zkt");
    // With the last plug-in the separator goes as well, and the menu is back to its fixed part.
    EXPECT_EQ(Open(3), kTests);
    EXPECT_FALSE(m_frame->Router().Query(5000).Enabled()) << "no plug-in behind the id";
}

TEST_F(PluginMenus, UnavailablePluginsAreDisabledItemsThatSayWhyAndAThrownTestIsShown) {
    // Takes the message boxes for the length of the test, so the error text can be compared and no
    // box waits for a click.
    ui::RecordingNotifier boxes;
    ui::ScopedNotifier scoped(boxes);
    Put("HostPluginNoTest", "1-no && test.zkt");
    Put("HostPluginThrowFromTest", "2-Thrower.zkt");
    Entries expected = kTests;
    expected.insert(expected.end(),
                    {{0, ""}, {5000, "1-no &&&& test.zkt (unavailable: it lacks FTDoTest)"}, {5001, "Thrower"}});
    EXPECT_EQ(Open(3), expected);
    EXPECT_FALSE(ui::FindCommand(Menu(3), 5000)->isEnabled());
    EXPECT_TRUE(ui::FindCommand(Menu(3), 5001)->isEnabled());

    // The plug-in has run and closed its window before it throws, so both the trace of the run and
    // the box are there.
    ui::FindCommand(Menu(3), 5001)->trigger();
    EXPECT_EQ(Ran(), "Host Test ran over Kiv ZelkProbe, closed");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The test \"Thrower\" (2-Thrower.zkt) stopped with an error:\nthe wizard broke down");
    EXPECT_EQ(boxes.boxes[0].type, ui::MB_OK | ui::MB_ICONERROR);
    EXPECT_EQ(Open(3), expected) << "the host goes on";
}

TEST_F(PluginMenus, TheFlashSaveItemShowsOnlyWithTheEepromSetupPlugin) {
    // Opens the File menu, looks up the update command by its id and tells whether the save
    // command comes directly after it.
    auto saveFollowsUpdate = [this] {
        const Entries file = Open(0);
        const auto update = std::find_if(file.begin(), file.end(), [](const auto& e) { return e.first == 32791; });
        return update + 1 != file.end() && update[1] == std::pair<int, QString>(32792, "&Save Flash Slot to File...");
    };
    EXPECT_FALSE(saveFollowsUpdate()) << "no plug-ins: the item goes";
    EXPECT_EQ(Open(0)[2].first, 32805);
    // This caption differs from the wanted one in nothing but its case, and that is enough to keep
    // the item hidden.
    Put("HostPlugin", "1-zelk eeprom setup.zkt");
    EXPECT_FALSE(saveFollowsUpdate()) << "the caption's case counts";
    Put("HostPlugin", "2-Zelk EEPROM Setup.zkt");
    EXPECT_TRUE(saveFollowsUpdate());
    // Opening the menu again must not put a second save item in.
    EXPECT_TRUE(saveFollowsUpdate()) << "shown once";
    EXPECT_EQ(m_frame->PluginMenus().MenuPlugins(), 2);
    fs::remove(m_dir / "2-Zelk EEPROM Setup.zkt");
    EXPECT_FALSE(saveFollowsUpdate());
    // Other menus leave the plug-in items without plug-ins.
    Open(2);
    // The count was 2 after the File menu was opened; opening a menu that does not use the
    // plug-ins brings it down to 0.
    EXPECT_EQ(m_frame->PluginMenus().MenuPlugins(), 0);
}

// ---- The options dialog ----------------------------------------------------------------------

class OptionsDialog : public PluginFolder {
protected:
    void TearDown() override {
        // The simulated machine goes first, while its state folder is still there; the base then
        // deletes the folder.
        nt::ShutdownKernel();
        PluginFolder::TearDown();
    }
    void Boot(const char* model) {
        m_machine = zsim::parseMachine(
            std::string(R"(<machine><device number="1" connection="usb-high" model=")") + model + "\"/></machine>",
            "options dialog test");
        zmachine::BootMachine(m_machine);
    }
    // The main unit's image as the device keeps it; all zeros before its first write.
    EepromImage Stored() const {
        // Reads the file in the state folder and not the running device. The copy stops at the
        // shorter of the two sizes, so a missing or short file leaves the rest of the image at
        // zero.
        const zsim::StoredFile file = zsim::StateFolder(*m_machine.device(1)).read("eeprom0.bin", kEepromSize);
        EepromImage image{};
        std::copy_n(file.bytes.begin(), std::min(file.bytes.size(), image.size()), image.begin());
        return image;
    }

    zsim::MachineDesc m_machine;
    ui::RecordingNotifier m_notifier;
    // Refers to m_notifier and has to be declared after it: members are destroyed in reverse
    // order, so the notifier is taken out of use while it still exists.
    ui::ScopedNotifier m_scoped{m_notifier};
};

// Runs `act` on the options dialog once it shows over the frame.
// Works on the options dialog once the command, on the device thread, has it shown.
template <class Act>
void WhenTheDialogShows(QObject* context, Act act) {
    // A modal dialog keeps its caller waiting, so the test cannot act on it in a straight line.
    // The timer goes on firing in the dialog's event loop and looks every 10 ms. It belongs to
    // `context` and is deleted with it.
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        // The cast gives null while no modal window is open, and also when another kind of window
        // is, so the timer just tries again.
        auto* dialog = dynamic_cast<COptsDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        // Stopped before `act` runs, so that a later tick cannot run it a second time on the same
        // dialog.
        timer->stop();
        act(*dialog);
    });
    timer->start(10);
}

// The command reads the options, shows the dialog and writes off the window's thread.
void WaitForTheCommand(CProbeFrame& frame) {
    // qWaitFor handles events while it waits, and the dialog needs that to appear and to be worked
    // on. The limit is 60000 ms. A time-out ends this helper only, not the calling test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.DeviceBusy(); }, 60000));
}

TEST_F(OptionsDialog, TheCommandShowsTheOptionsAndOkWritesThem) {
    Boot("BRAVA3");
    CProbeFrame frame;
    frame.Settings().nDevice = 1;
    bool shown = false;
    // Has to be set up before the command is executed, since the dialog shows during the wait that
    // follows.
    WhenTheDialogShows(&frame, [&](COptsDlg& dialog) {
        shown = true;
        EXPECT_EQ(dialog.windowTitle(), "Zelk options setup");
        EXPECT_EQ(dialog.CurSel(IDC_RANGE_LIST), 0);
        EXPECT_EQ(dialog.Count(IDC_RANGE_LIST), 2);
        EXPECT_EQ(dialog.ItemText(IDC_TRISTATE_LIST, 3), "Both output bytes");
        for (int id : {IDC_TRISTATE_LIST, IDC_TRISTATE_TEXT, IDC_TRISTATE_NOTE})
            EXPECT_TRUE(dialog.IsEnabled(id)) << id;
        dialog.SetCurSel(IDC_RANGE_LIST, 1);
        dialog.SetCurSel(IDC_TRISTATE_LIST, 2);
        // The click ends the dialog and lets the command go on to write range 1 and tri-state 2.
        dialog.ItemAs<QAbstractButton>(ui::IDOK)->click();
    });
    ASSERT_TRUE(frame.Router().Execute(ID_ZELK_OPTIONS));
    WaitForTheCommand(frame);
    // The checks on the dialog live in the callback, so without this flag a dialog that never
    // showed would go unnoticed there.
    EXPECT_TRUE(shown);
    EXPECT_TRUE(m_notifier.boxes.empty());
    // Taken from the state folder once the command is over, so this is what the device kept and
    // not what the dialog held.
    const OptionRecords stored = FindOptionRecords(Stored());
    EXPECT_EQ(stored.nRange, 1);
    EXPECT_EQ(stored.nTriState, 2);
}

TEST_F(OptionsDialog, OtherModelsShowTheRangeOnlyAndCancelWritesNothing) {
    Boot("LUMO3");
    CProbeFrame frame;
    const EepromImage before = Stored();
    bool shown = false;
    WhenTheDialogShows(&frame, [&](COptsDlg& dialog) {
        shown = true;
        EXPECT_EQ(dialog.CurSel(IDC_TRISTATE_LIST), 0) << "None";
        for (int id : {IDC_TRISTATE_LIST, IDC_TRISTATE_TEXT, IDC_TRISTATE_NOTE})
            EXPECT_FALSE(dialog.IsEnabled(id)) << id;
        EXPECT_TRUE(dialog.IsEnabled(IDC_RANGE_LIST));
        // A changed selection before Cancel gives the command something it could write, which
        // makes the unchanged image below a real proof.
        dialog.SetCurSel(IDC_RANGE_LIST, 1);
        dialog.ItemAs<QAbstractButton>(ui::IDCANCEL)->click();
    });
    ASSERT_TRUE(frame.Router().Execute(ID_ZELK_OPTIONS));
    WaitForTheCommand(frame);
    EXPECT_TRUE(shown);
    EXPECT_EQ(Stored(), before);
    EXPECT_TRUE(m_notifier.boxes.empty());
}

// ---- The gallery -----------------------------------------------------------------------------

TEST_F(OptionsDialog, GalleryOptionsDialog) {
    Boot("BRAVA3");
    CProbeFrame frame;
    ui::RecordingNotifier boxes;
    DesktopBoxes desktop;
    // The dialog needs open device options, so the picture is taken inside the callback, here
    // without going through the frame's command. Nothing is chosen and nothing is written.
    RunDeviceOptions(1, desktop, [&](DeviceOptions& options) {
        COptsDlg dialog(options, &frame);
        ui::test::SaveGalleryPicture(&dialog, ZELK_SCREENSHOT_DIR, "probe_options");
    });
    EXPECT_TRUE(m_notifier.boxes.empty());
}

TEST_F(PluginMenus, GalleryTestsMenuWithPlugins) {
    Put("HostPlugin", "1-ADC && DAC Test.zkt");
    Put("HostPlugin", "2-Event && Clock Test.zkt");
    // Has no FTDoTest, so the picture also shows a disabled item.
    Put("HostPluginNoTest", "3-broken.zkt");
    m_frame->resize(640, 420);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    QMenu* tests = Menu(3);
    // popup returns at once, where exec would wait for a choice. It sends aboutToShow, which puts
    // the plug-ins into the menu before it is drawn.
    tests->popup(m_frame->mapToGlobal(QPoint(120, 30)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tests));
    // Saving a picture does not create the folder, so it has to exist before.
    QDir().mkpath(ZELK_SCREENSHOT_DIR);
    ASSERT_TRUE(tests->grab().save(QDir(ZELK_SCREENSHOT_DIR).filePath("probe_tests_menu.png")));
    tests->hide();
}

}  // namespace
