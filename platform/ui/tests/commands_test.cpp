/*
 * Checks how a command id finds its handler, and how menus, tool bars, buttons, accelerator keys
 * and a text edit follow it. A CommandRouter goes through a list of CommandTargets in order:
 * OnCommand gives what an id does, OnUpdateCommandUI whether it is enabled, checked or renamed.
 * Several tests change a captured flag and look at the control again after the event that
 * refreshes it, which is aboutToShow for a menu and the idle pass for buttons and tool bars.
 */
#include "platform/ui/commands.h"
#include "platform/ui/standard_commands.h"
#include "platform/ui/text_edit_commands.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace ui {
namespace {

// The view stands before the frame, so its handlers win. The lambda keeps this Chain's address, so
// a Chain must stay where it was made: the router of a copy would still point to the first one's
// targets.
struct Chain {
    CommandTarget view, frame;
    CommandRouter router{[this] { return std::vector<CommandTarget*>{&view, &frame}; }};
};

// 57634 has a handler in both targets and must run in the view alone, while 117 falls through to
// the frame. 5007 lies in the frame's range and reaches the handler as its argument; 5020, one
// past the range, finds nobody.
TEST(CommandRouterTest, TheFirstTargetWithAHandlerRunsIt) {
    Chain c;
    std::vector<QString> ran;
    c.view.OnCommand(57634, [&] { ran.push_back("view copy"); });
    c.frame.OnCommand(57634, [&] { ran.push_back("frame copy"); });
    c.frame.OnCommand(117, [&] { ran.push_back("frame reset"); });
    c.frame.OnCommandRange(5000, 5019, [&](int id) { ran.push_back(QString::number(id)); });
    EXPECT_TRUE(c.router.Execute(57634));
    EXPECT_TRUE(c.router.Execute(117));
    EXPECT_TRUE(c.router.Execute(5007));
    EXPECT_FALSE(c.router.Execute(5020));
    EXPECT_EQ(ran, (std::vector<QString>{"view copy", "frame reset", "5007"}));
}

TEST(CommandRouterTest, UpdateHandlersEnableCheckAndName) {
    Chain c;
    int runs = 0;
    bool running = false;
    c.frame.OnCommand(32790, [&] { ++runs; });
    c.frame.OnUpdateCommandUI(32790, [&](CmdUI& cmd) { cmd.Enable(!running); });
    c.frame.OnCommand(32807, [] {});
    c.frame.OnUpdateCommandUI(32807, [](CmdUI& cmd) {
        cmd.SetCheck(1);
        cmd.SetText("Shown");
    });
    // No target has an OnCommand for these ids, so the update handler alone decides: 5001 is
    // enabled, 5002 is not.
    c.view.OnUpdateCommandUIRange(5000, 5019, [](CmdUI& cmd) { cmd.Enable(cmd.Id() < 5002); });

    struct Case {
        int id;
        bool enabled;
    };
    for (Case k : {Case{32790, true}, Case{32807, true}, Case{5001, true}, Case{5002, false}, Case{999, false}}) {
        EXPECT_EQ(c.router.Query(k.id).Enabled(), k.enabled) << k.id;  // 999: nobody handles it
    }
    EXPECT_TRUE(c.router.Query(32807).CheckSet());
    EXPECT_EQ(c.router.Query(32807).Text(), "Shown");

    running = true;
    // Execute asks the update handler at the time of the call, so a flag changed since the last
    // Query counts. runs ends at 1, from the second call.
    EXPECT_FALSE(c.router.Execute(32790));  // disabled commands do not run
    running = false;
    EXPECT_TRUE(c.router.Execute(32790));
    EXPECT_EQ(runs, 1);
}

// A row with entries becomes a menu; an entry with id 0 and no text becomes a separator.
const MenuTable kMenus = {
    {0, "&View", {{32778, "Font..."}, {0, nullptr}, {32807, "Show &Date and Time"}}},
    {0, "Tests", {{32798, "All &On"}, {32790, "&Settings"}}},
};

TEST(CommandRouterTest, MenusFromTablesUpdateWhenTheyOpen) {
    Chain c;
    bool dated = false;
    c.frame.OnCommand(32807, [&] { dated = !dated; });
    c.frame.OnUpdateCommandUI(32807, [&](CmdUI& cmd) { cmd.SetCheck(dated); });
    c.frame.OnCommand(32790, [] {});
    c.frame.OnCommandRange(5000, 5019, [](int) {});
    StringTable prompts{{32790, "Adjust settings for the tests\nSettings"}};
    c.router.SetPrompts(&prompts);
    // The Tests menu gets its plug-in entries each time it opens.
    c.router.SetMenuOpenHook([&](QMenu* menu) {
        // The hook gets whichever menu opens, so it knows the Tests menu by the id of its first
        // entry.
        if (CommandIdOf(menu->actions().value(0)) != 32798) return;
        // Without this search, opening the menu a second time would add the entry again.
        if (FindCommand(menu, 5000) == nullptr) menu->addAction(c.router.MakeAction(5000, "Plug-in", menu));
    });
    QMenuBar bar;
    c.router.BuildMenuBar(&bar, kMenus);
    ASSERT_EQ(bar.actions().size(), 2);
    QMenu* view = bar.actions()[0]->menu();
    QMenu* tests = bar.actions()[1]->menu();
    ASSERT_EQ(view->actions().size(), 3);
    EXPECT_TRUE(view->actions()[1]->isSeparator());

    // Sending the signal is enough to update the entries; no popup has to be shown.
    emit view->aboutToShow();
    EXPECT_FALSE(FindCommand(view, 32778)->isEnabled());  // no handler
    EXPECT_FALSE(FindCommand(view, 32807)->isChecked());
    // Triggering flips dated, and the menu is then opened again so that the update handler sets
    // the check from it.
    FindCommand(view, 32807)->trigger();
    emit view->aboutToShow();
    EXPECT_TRUE(FindCommand(view, 32807)->isChecked());

    emit tests->aboutToShow();
    // The status tip is the part of the prompt before the line break.
    EXPECT_EQ(FindCommand(tests, 32790)->statusTip(), "Adjust settings for the tests");
    ASSERT_NE(FindCommand(tests, 5000), nullptr);
    EXPECT_TRUE(FindCommand(tests, 5000)->isEnabled());
    // 32798 is in the table but has no handler.
    EXPECT_FALSE(FindCommand(tests, 32798)->isEnabled());
}

TEST(CommandRouterTest, AcceleratorsWinOverTheFocusedControl) {
    QMainWindow window;
    CommandTarget frame;
    CommandRouter router([&] { return std::vector<CommandTarget*>{&frame}; });
    int cleared = 0, next = 0, pasted = 0;
    frame.OnCommand(57633, [&] { ++cleared; });
    frame.OnCommand(57637, [&] { ++pasted; });
    frame.OnCommand(57680, [&] { ++next; });
    auto* edit = new QLineEdit("some text");
    window.setCentralWidget(edit);
    // Two keys lead to 57637, so the two presses below make pasted 2.
    router.AddAccelerators(&window, {{"Ctrl+A", 57633}, {"F6", 57680}, {"Ctrl+V", 57637}, {"Shift+Insert", 57637}});
    window.show();
    window.activateWindow();
    // Qt gives a window's shortcuts their keys while that window is active, so the presses below
    // could miss without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    // Begins with nothing selected, so that a selection at the end would show that the edit had
    // acted on Ctrl+A itself.
    edit->deselect();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_F6);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(pasted, 2);
    EXPECT_FALSE(edit->hasSelectedText());  // the edit's own select-all did not run
}

TEST(CommandRouterTest, BoundButtonsSendTheirCommandAndFollowTheUpdateOnIdle) {
    CommandTarget frame;
    CommandRouter router([&] { return std::vector<CommandTarget*>{&frame}; });
    bool running = false;
    int runs = 0;
    frame.OnCommand(32768, [&] {
        ++runs;
        running = true;
    });
    frame.OnUpdateCommandUI(32768, [&](CmdUI& cmd) { cmd.Enable(!running); });
    QPushButton button("Run once");
    router.Bind(&button, 32768);
    // click() runs the command before it returns, so runs can be read at once. The disabling comes
    // later, from the event loop, and is waited for, up to 5 seconds.
    button.click();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button.isEnabled(); }, 5000)) << "idle pass never disabled the button";
}

TEST(CommandRouterTest, ToolBarsFromIdListsFollowTheUpdateOnIdle) {
    CommandTarget frame;
    CommandRouter router([&] { return std::vector<CommandTarget*>{&frame}; });
    bool canSave = true;
    int opened = 0;
    frame.OnCommand(57601, [&] { ++opened; });
    frame.OnCommand(190, [] {});
    frame.OnUpdateCommandUI(190, [&](CmdUI& cmd) { cmd.Enable(canSave); });
    StringTable tips{{57601, "Load a setup file\nLoad Setup"}};
    std::vector<int> icons;
    // Set before the bar is built, because the icons are asked for then; the separator's 0 asks
    // for none.
    router.SetIconProvider([&](int id) {
        icons.push_back(id);
        return QIcon();
    });
    QToolBar bar;
    router.BuildToolBar(&bar, {57601, 0, 190}, &tips);
    ASSERT_EQ(bar.actions().size(), 3);
    EXPECT_TRUE(bar.actions()[1]->isSeparator());
    // The tip is split at its line break: the first part is the status tip, the second the
    // button's text.
    EXPECT_EQ(bar.actions()[0]->text(), "Load Setup");
    EXPECT_EQ(bar.actions()[0]->statusTip(), "Load a setup file");
    EXPECT_EQ(icons, (std::vector<int>{57601, 190}));
    bar.actions()[0]->trigger();
    EXPECT_EQ(opened, 1);
    // No command runs with this change, so it is left to the idle pass to notice it.
    canSave = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.actions()[2]->isEnabled(); }, 5000))
        << "idle pass never disabled the button";
}

TEST(TextEditCommandsTest, EachIsEnabledOnlyWhenItCanAct) {
    CommandTarget view;
    CommandRouter router{[&view] { return std::vector<CommandTarget*>{&view}; }};
    QPlainTextEdit edit;
    BindTextEditCommands(view, edit);
    // The clipboard outlives a single test, so text left in it would enable Paste below.
    QApplication::clipboard()->clear();
    for (int id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_CLEAR, ID_EDIT_PASTE})
        EXPECT_FALSE(router.Query(id).Enabled()) << id;

    // insertPlainText goes into the undo history, which setPlainText would clear, so Undo becomes
    // enabled.
    edit.insertPlainText(QStringLiteral("ERR;"));
    edit.selectAll();
    EXPECT_TRUE(router.Query(ID_EDIT_UNDO).Enabled());
    EXPECT_TRUE(router.Query(ID_EDIT_CUT).Enabled());
    // Cut fills the clipboard and takes the selection away, which turns Paste on and Copy off.
    ASSERT_TRUE(router.Execute(ID_EDIT_CUT));
    EXPECT_EQ(edit.toPlainText(), QString());
    EXPECT_FALSE(router.Query(ID_EDIT_COPY).Enabled());
    EXPECT_TRUE(router.Query(ID_EDIT_PASTE).Enabled());
    ASSERT_TRUE(router.Execute(ID_EDIT_PASTE));
    ASSERT_TRUE(router.Execute(ID_EDIT_PASTE));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("ERR;ERR;"));
    // A paste is an undo step of its own, so one Undo takes back the second and leaves the first.
    ASSERT_TRUE(router.Execute(ID_EDIT_UNDO));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("ERR;"));
}

}  // namespace
}  // namespace ui
