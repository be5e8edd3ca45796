// The frame and the terminal on the offscreen platform, over the library, the USB driver and
// the simulated device: typing, the keys of the terminal, resets, the menus, the setup file kept
// across runs, and a device that does not open or goes away.
// The simulated USB function first: its names clash with Qt's keywords.
#include "sim/usb/function.h"

#include "library/include/zkapi.h"
#include "machine/boot/usb_bus.h"
#include "parlix/displays/display_dialogs.h"
#include "parlix/displays/display_resources.h"
#include "parlix/displays/graphview.h"
#include "parlix/programicon.h"
#include "parlix/resources.h"
#include "parlix/tests/frame_fixture.h"
#include "parlix/tests/scripted_keyboard.h"
#include "parlix/toolicons.h"
#include "parlix/windowarrangement.h"
#include "platform/nt/pnp.h"
#include "platform/nt/usb.h"
#include "platform/ui/tests/platform_time.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <set>

using namespace parlix;

namespace {

// Drives the frame against a simulated USB device and checks the terminal's text, the boxes
// recorded and the setup files written. TerminalTest brings up an active frame before each case
// and sends keys to it; SetupTest only describes the machine, so that a case can put a setup file
// in place before it calls Start. Replies of the device arrive while events run, so they are
// awaited through Eventually or Shows, while text the program writes itself can be compared at
// once. The plain TEST cases check pictures and window geometry without a frame.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Searches depth first and returns the first match. An action with a submenu is descended into and
// never compared itself, so only the items that carry out a command can be found. Null means that
// no menu now in the bar has the id, which cases also use to show that another window's menu is
// up.
QAction* FindInMenus(const QList<QAction*>& actions, int id) {
    for (QAction* action : actions) {
        if (action->menu() != nullptr) {
            if (QAction* found = FindInMenus(action->menu()->actions(), id)) return found;
        } else if (ui::CommandIdOf(action) == id) {
            return action;
        }
    }
    return nullptr;
}

class TerminalTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // An ASSERT returns only from the function it stands in. Without this wrapper SetUp would
        // go on after a failed start and ask a missing frame for its terminal.
        ASSERT_NO_FATAL_FAILURE(StartActive());
        Terminal()->setFocus();
    }
    void Type(const char* text) { QTest::keyClicks(Terminal(), text); }
    // Goes to the widget that has the focus, unlike Type, which writes to the terminal whatever is
    // active. After Activate the same key therefore reaches another window. Some widget must have
    // the focus.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    // Compares the whole text, so a stray line fails too. It returns at the first match, so what
    // comes later is not seen; a case that must rule out a late reply sends another ERR and looks
    // at the text again.
    bool Shows(const QString& text) {
        return Eventually([&] { return TerminalText() == text; });
    }
};

TEST_F(TerminalTest, TypedCommandGetsItsReply) {
    Type("ERR");
    Key(Qt::Key_Return);
    EXPECT_TRUE(Shows("ERR\n0 0\n")) << TerminalText().toStdString();
    // An unknown command prints nothing by itself. Its error waits at the device until the next
    // ERR reads it, here as 255 0 where 0 0 means none. The lower-case err shows that the command
    // is taken in either case.
    Type("XYZ 'not a command");
    Key(Qt::Key_Return);
    Type("err");
    Key(Qt::Key_Return);
    EXPECT_TRUE(Shows("ERR\n0 0\nXYZ 'not a command\nerr\n255 0\n")) << TerminalText().toStdString();
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(TerminalTest, EnterOnAnEmptyLineSendsNothing) {
    Key(Qt::Key_Return);
    Key(Qt::Key_Return);
    Type("ERR");
    Key(Qt::Key_Return);
    // Each Return leaves an empty line on the screen, and the 0 0 shows that neither of them left
    // an error at the device.
    EXPECT_TRUE(Shows("\n\nERR\n0 0\n")) << TerminalText().toStdString();
}

TEST_F(TerminalTest, AltTStoresTheLineAndAltSSendsIt) {
    Type("XYZ");
    Key(Qt::Key_T, Qt::AltModifier);
    ASSERT_EQ(frame->StoreDoc()->GetSize(), 1);
    EXPECT_EQ(frame->StoreDoc()->GetString(0), L"XYZ");
    // Had the line gone to the device, its error would be the reply to this one.
    frame->SendString(L"ERR", true);
    EXPECT_TRUE(Shows("XYZ\n0 0\n")) << TerminalText().toStdString();

    // Empties the view so that the second half can compare the whole text again; the string store
    // keeps its XYZ.
    Terminal()->clear();
    Type("ERR");
    // Alt+S sends the line while it is still open on the screen. The output then supplies the line
    // end, so the text is the same as after Return.
    Key(Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(Shows("ERR\n0 0\n")) << "the reply on a line of its own";
    EXPECT_EQ(frame->StoreDoc()->GetSize(), 1);
}

// Output never runs on from a line the user has typed and not ended; output that leaves its
// own line open (an echo without a line end, a reply and its time) goes on it.
TEST_F(TerminalTest, OutputStartsOnALineOfItsOwn) {
    CParlixDoc* doc = frame->ChatDoc();
    Type("FOO");
    ReportLoadedCommands({L"MYCMD"}, *doc);
    // ReportLoadedCommands writes to the view within the call, so no wait is needed. FOO was left
    // open, and the report puts a line end before its first line.
    EXPECT_EQ(TerminalText(), "FOO\n1 commands sent successfully to the Zelk.\nMYCMD. \n");

    // A typed line that holds the > and ' of an echo still counts as typed text, so the echo below
    // starts on a new line.
    Type("A>B'x");
    frame->SendString(L"'>echo: ", false);  // an echo from the store that leaves its line open
    // The last argument of AddText says whether the line ends. The echo and "reply" leave it open
    // and " (5 ms)" ends it, so the three pieces make the one line "echo: reply (5 ms)".
    doc->AddText(L"reply", false);
    doc->AddText(L" (5 ms)", true);
    EXPECT_EQ(TerminalText(), "FOO\n1 commands sent successfully to the Zelk.\nMYCMD. \nA>B'x\necho: reply (5 ms)\n");

    Type("ERR");
    Key(Qt::Key_Return);  // an ended line needs no other
    EXPECT_TRUE(Shows("FOO\n1 commands sent successfully to the Zelk.\nMYCMD. \nA>B'x\necho: reply (5 ms)\nERR\n0 0\n"))
        << TerminalText().toStdString();
}

// A line the device cannot take whole is refused, never cut and sent; one of 254 goes.
TEST_F(TerminalTest, AnOverlongLineIsRefused) {
    // "ERR '" takes 5 characters and the filler 249, which makes 254, the longest line allowed.
    // The y added below makes it 255. The filler stands behind the quote, so the command is still
    // a plain ERR.
    const QString longest = "ERR '" + QString(CParlixView::kLineMax - 5, 'x');
    Terminal()->setPlainText(longest + "y");
    Terminal()->moveCursor(QTextCursor::End);
    Key(Qt::Key_Return);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The line has 255 characters; a line for the Zelk may have at most 254. "
              "Nothing was sent or stored.");
    Terminal()->moveCursor(QTextCursor::Up);
    Key(Qt::Key_T, Qt::AltModifier);
    // The second box comes from Alt+T: storing a line keeps to the same limit as sending it.
    EXPECT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(frame->StoreDoc()->GetSize(), 0) << "nor stored";

    Terminal()->setPlainText(longest);
    Terminal()->moveCursor(QTextCursor::End);
    Key(Qt::Key_Return);
    EXPECT_TRUE(Shows(longest + "\n0 0\n")) << "the longest line goes, and only it got a reply";
    // Still the two boxes from before, so the line of 254 characters raised none.
    EXPECT_EQ(boxes.boxes.size(), 2u);
}

TEST_F(TerminalTest, ResetsFromTheKeyboardAndTheMenu) {
    Key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(Shows("Zelk Reset\n")) << "the terminal's own reset";
    // With the graph active the terminal does not see the key, and Ctrl+T runs the frame's command
    // instead, which reports a forced reset.
    Activate(frame->DispDoc());
    Key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(Shows("Zelk Reset\nZelk force Reset\n")) << TerminalText().toStdString();
    // Ctrl let go, then the menu item clicked with the mouse.
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Control);
    QAction* item = FindInMenus(frame->menuBar()->actions(), ID_RESET_DEVICE);
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_TRUE(Shows("Zelk Reset\nZelk force Reset\nZelk Reset\n")) << TerminalText().toStdString();
    Activate(frame->ChatDoc());
    // The device must still answer, and with no error left over, after three resets in a row.
    Type("ERR");
    Key(Qt::Key_Return);
    EXPECT_TRUE(Shows("Zelk Reset\nZelk force Reset\nZelk Reset\nERR\n0 0\n"));
}

// The oldest lines go once the text is past its cap, before the new text comes; a single line
// longer than the cap goes whole.
TEST_F(TerminalTest, TextKeepsNearItsCap) {
    CParlixDoc* doc = frame->ChatDoc();
    EXPECT_EQ(GetMainFrame(), frame.get());
    const std::wstring line(99, L'x');  // 100 characters with its line end
    // Adds 170 lines of 100 characters, 17,000 in all. Each begins with the last digit of its
    // number, so the final line, number 169, can be told by its 9.
    for (int i = 0; i < 170; ++i) doc->AddText(std::to_wstring(i % 10) + line.substr(1), true);
    const int length = static_cast<int>(TerminalText().size());
    // Old lines are dropped before a new one is added, so the text may exceed the cap by the line
    // just added, 100 characters. Whole lines are dropped, so it may also fall short of the cap by
    // less than a line.
    EXPECT_LE(length, CParlixDoc::kTextCap + 100);
    EXPECT_GT(length, CParlixDoc::kTextCap - 100);
    EXPECT_TRUE(TerminalText().endsWith("9" + QString(98, 'x') + "\n"));
    EXPECT_FALSE(doc->IsModified());

    Terminal()->clear();
    // The text is over the cap by 5 but stays until the next AddText, because the trimming comes
    // first there. With no older line to drop, the open line itself goes, and "next" needs no line
    // end before it.
    doc->AddText(std::wstring(CParlixDoc::kTextCap + 5, L'y'), false);
    doc->AddText(L"next", true);
    EXPECT_EQ(TerminalText(), "next\n") << "the overlong line went whole";
}

TEST_F(TerminalTest, DisplayTimeAndZeroTime) {
    // Query gives the state a menu item would show. The item starts unchecked, and executing the
    // command turns it on.
    EXPECT_FALSE(frame->Router().Query(ID_DISPLAY_TIME).Checked());
    EXPECT_TRUE(frame->Router().Execute(ID_ZERO_TIME));
    EXPECT_TRUE(frame->Router().Execute(ID_DISPLAY_TIME));
    const ui::CmdUI on = frame->Router().Query(ID_DISPLAY_TIME);
    EXPECT_TRUE(on.Enabled());
    EXPECT_TRUE(on.Checked());
    Type("ERR");
    Key(Qt::Key_Return);
    // The time differs from run to run, so only the text around it is compared, as in "ERR\n0 0
    // (", a number, and " ms)\n".
    EXPECT_TRUE(Eventually([&] {
        return TerminalText().startsWith("ERR\n0 0 (") && TerminalText().endsWith(" ms)\n");
    })) << TerminalText().toStdString();
}

TEST_F(TerminalTest, TheTerminalCannotBeClosed) {
    ui::ChildFrame* chat = nullptr;
    for (ui::ChildFrame* child : frame->Children())
        if (child->GetView()->GetDocument() == frame->ChatDoc()) chat = child;
    ASSERT_NE(chat, nullptr);
    // The window itself refuses to close. The checks below cover the other ways: no close button
    // in the title bar, no Close shortcut in the window's menu, and the key sequence sent straight
    // to the window.
    EXPECT_FALSE(chat->close());
    EXPECT_TRUE(chat->isVisible());
    EXPECT_FALSE(chat->windowFlags() & Qt::WindowCloseButtonHint);
    for (QAction* action : chat->systemMenu()->actions())
        EXPECT_NE(action->shortcut(), QKeySequence::Close) << action->text().toStdString();
    QTest::keySequence(chat, QKeySequence::Close);
    EXPECT_TRUE(chat->isVisible());
    // Four windows as at the start: the terminal, the string store and the two displays.
    EXPECT_EQ(frame->Children().size(), 4u);
}

TEST_F(TerminalTest, ContextMenuIsTheEditPopupWithLoadCommands) {
    Type("ERR");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), Terminal()->viewport()->mapToGlobal(QPoint(5, 5)));
    // The event goes to the viewport, since that is the part of a scrolling text view that gets
    // mouse and context menu events.
    QApplication::sendEvent(Terminal()->viewport(), &event);
    QMenu* menu = nullptr;
    // The condition also keeps the popup it finds, so menu is set once the wait succeeds.
    ASSERT_TRUE(
        Eventually([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
    std::vector<int> ids;
    // Separators give 0, so the list checks the grouping of the items as well as their order.
    for (QAction* action : menu->actions()) ids.push_back(ui::CommandIdOf(action));
    EXPECT_EQ(ids, (std::vector<int>{ID_EDIT_UNDO, 0, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE, 0, ID_SEND_STRING,
                                     ID_STORE_STRING, ID_LOAD_COMMANDS}));
    menu->close();
}

// ---- Menus, accelerators and tool bar against the program's description ----------------------

struct MenuText {
    // An item as a menu holds it: & marks the letter to press, and the shortcut follows the tab.
    // The texts are compared with both in place.
    int id;
    const char* text;
};

TEST_F(TerminalTest, MenusAcceleratorsAndToolBar) {
    // The ids are written as numbers and not by their constants, so a constant changed in the
    // resources makes the case fail.
    const MenuText frameCommands[] = {
        {114, "Load &command..."},       {206, "&Zelk Info..."},          {105, "&Revision Level..."},
        {117, "Rese&t Zelk...\tCtrl+T"}, {190, "&Save Setup...\tCtrl+S"}, {191, "Save Setup &As..."},
        {119, "&Set Colours..."},        {120, "&Choose Font..."},        {32789, "Display &Time"},
        {32790, "&Zero time"},           {57666, "&Index\tF1"},           {151, "&Send string\tAlt+S"},
        {152, "Sto&re string\tAlt+T"},
    };
    const MenuText storeCommands[] = {
        {32779, "&Load string to Zelk\tCtrl+L"},
        {57634, "&Copy\tCtrl+C"},
        {57637, "&Paste\tCtrl+V"},
        {57632, "&Delete\tCtrl+Del"},
        {57633, "C&lear All\tCtrl+A"},
    };
    // A missing item ends this lambda only: the rest of its table goes unchecked, but the case
    // goes on with the next menu.
    auto expectTexts = [&](const auto& items) {
        for (const MenuText& item : items) {
            SCOPED_TRACE(item.id);
            QAction* action = FindInMenus(frame->menuBar()->actions(), item.id);
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(action->text().toStdString(), item.text);
        }
    };
    expectTexts(frameCommands);  // the terminal is active: its menu is the bar
    Activate(frame->StoreDoc());
    expectTexts(storeCommands);
    Activate(frame->ChatDoc());

    // The Window menu lists the four windows when it opens.
    QMenu* window = nullptr;
    for (QAction* top : frame->menuBar()->actions())
        if (top->text() == "&Window") window = top->menu();
    ASSERT_NE(window, nullptr);
    // The list of windows is filled in on this signal, so emitting it is enough and no popup has
    // to open. The entries are known by their ui.windowList property, which keeps the menu's fixed
    // items out of the comparison.
    emit window->aboutToShow();
    QStringList listed;
    for (QAction* a : window->actions())
        if (a->property("ui.windowList").toBool() && !a->isSeparator()) listed << a->text();
    EXPECT_EQ(listed,
              (QStringList{"&1 Zelk Parlixion", "&2 String Store", "&3 Numeric Display", "&4 Graphical Display"}));

    const std::set<std::pair<std::string, int>> described{
        {"Ctrl+B", 32773},    {"Ctrl+R", 146},          {"Ctrl+Del", 57632},
        {"Ctrl+A", 57633},    {"Ctrl+C", 57634},        {"Ctrl+Ins", 57634},
        {"Shift+Del", 57635}, {"Ctrl+X", 57635},        {"Ctrl+V", 57637},
        {"Shift+Ins", 57637}, {"Alt+Backspace", 57643}, {"Ctrl+Z", 57643},
        {"Ctrl+E", 145},      {"Ctrl+N", 57600},        {"Ctrl+O", 57601},
        {"Ctrl+P", 57607},    {"Ctrl+S", 190},          {"Ctrl+D", 123},
        {"F1", 57670},        {"Ctrl+L", 32779},        {"F6", 57680},
        {"Alt+D", 32778},     {"Shift+F6", 57681},      {"Ctrl+T", 117},
        {"Alt+S", 151},       {"Alt+T", 152},           {"Shift+F3", 57650},
        {"Shift+F5", 57651},  {"Shift+F4", 57652},      {"Ctrl+K", 140},
        {"Ctrl+Y", 142},
    };
    // Several keys may run one command, as Ctrl+C and Ctrl+Ins both give 57634, so the pair is
    // what counts. Comparing sets finds a key that is missing and one too many, but not a pair
    // listed twice.
    std::set<std::pair<std::string, int>> built;
    for (const ui::Accelerator& a : Accelerators()) built.emplace(a.keys, a.id);
    EXPECT_EQ(built, described);

    auto* bar = frame->findChild<QToolBar*>("toolbar");
    ASSERT_NE(bar, nullptr);
    std::vector<int> buttons;
    for (QAction* action : bar->actions()) buttons.push_back(action->isSeparator() ? 0 : ui::CommandIdOf(action));
    EXPECT_EQ(buttons, (std::vector<int>{57601, 190, 0,   57635, 57637, 57634, 0,   119, 120,   0,     140, 142,
                                         0,     125, 124, 0,     151,   152,   117, 0,   57607, 57664, 0,   57665}));
    // Every button shows a picture and its tip, never a text stand-in.
    for (QAction* action : bar->actions()) {
        if (action->isSeparator()) continue;
        const int id = ui::CommandIdOf(action);
        SCOPED_TRACE(id);
        EXPECT_FALSE(action->icon().isNull());
        // A command's string holds the prompt and then the tip, with a line end between them:
        // section 1 of "prompt\ntip" is "tip". A string without a line end would give an empty tip
        // on both sides, which the next check catches.
        EXPECT_EQ(action->toolTip(), Strings().Load(id).section(u'\n', 1, 1));
        EXPECT_FALSE(action->toolTip().isEmpty());
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    }
}

// The program's own pictures of the 17 buttons: each drawn, each different from the others.
TEST(ToolIcons, EveryButtonHasAPictureOfItsOwn) {
    std::set<QByteArray> seen;
    int buttons = 0;
    for (int id : ToolBarButtons()) {
        if (id == 0) continue;
        ++buttons;
        SCOPED_TRACE(id);
        const QImage picture = DrawnToolIcon(id, 24).toImage();
        ASSERT_FALSE(picture.isNull());
        // Counts the pixels that are more than half opaque. Of the 576 in a picture of 24 by 24,
        // more than 40 must be inked.
        int inked = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) inked += qAlpha(picture.pixel(x, y)) > 128 ? 1 : 0;
        EXPECT_GT(inked, 40) << "a picture, not a few dots";
        EXPECT_TRUE(
            seen.insert(QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes())).second)
            << "the same picture as another button";
    }
    EXPECT_EQ(buttons, 17);
    EXPECT_TRUE(DrawnToolIcon(ID_ZERO_TIME).isNull()) << "not on the tool bar";
}

// Every window and dialog of the program shows its icon, drawn whole from the SVG in the tree.
TEST_F(TerminalTest, TheProgramIcon) {
    QString unsupported;
    const QImage icon = DrawSimpleSvg(ProgramIconSvg(), QSize(32, 32), &unsupported);
    EXPECT_TRUE(unsupported.isEmpty()) << unsupported.toStdString();
    // Single pixels are sampled at the icon's 32 by 32 size, each at a place where one part of the
    // drawing lies on top.
    EXPECT_EQ(icon.pixelColor(16, 6), QColor(0x0c, 0x1b, 0x2b)) << "the screen";
    EXPECT_EQ(icon.pixelColor(24, 24), QColor(0x24, 0x47, 0x6b)) << "its case";
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "round corners on a clear ground";
    // Icons with the same cache key are copies of one icon, so the windows are compared by key and
    // no pixels are needed.
    const qint64 key = ProgramIcon().cacheKey();
    EXPECT_EQ(frame->windowIcon().cacheKey(), key);
    for (ui::ChildFrame* child : frame->Children()) EXPECT_EQ(child->windowIcon().cacheKey(), key);
    DisplayColours colours{};
    // The dialog is only constructed: its icon can be asked for without showing it.
    CLoadColDlg settings(colours, frame.get());
    EXPECT_EQ(settings.windowIcon().cacheKey(), key);
}

TEST(SimpleSvg, SaysWhatItCannotDraw) {
    struct Case {
        const char* svg;
        const char* unsupported;
    };
    // What cannot be drawn is listed as the element, or as element@attribute when only one
    // attribute is at fault, each followed by a space. An empty string means that all was drawn.
    // The polyline names no fill, but SVG fills a shape by default, so its fill is what is
    // reported.
    const Case cases[] = {
        {R"svg(<svg viewBox="0 0 8 8"><rect x="1" y="1" width="6" height="6" fill="#102030"/></svg>)svg", ""},
        {R"svg(<svg viewBox="0 0 8 8"><path d="M0 0L8 8"/></svg>)svg", "path "},
        {R"svg(<svg viewBox="0 0 8 8"><rect width="8" height="8" fill="url(#g)"/></svg>)svg", "rect@fill "},
        {R"svg(<svg viewBox="0 0 8 8"><circle cx="4" cy="4" r="2" transform="scale(2)"/></svg>)svg",
         "circle@transform "},
        {R"svg(<svg viewBox="0 0 8 8"><polyline points="0,0 8,8"/></svg>)svg", "polyline@fill "},
        {R"svg(<svg><line x1="0" y1="0" x2="8" y2="8" stroke="#000000"/></svg>)svg", "svg@viewBox "},
    };
    for (const Case& c : cases) {
        QString unsupported;
        DrawSimpleSvg(c.svg, QSize(8, 8), &unsupported);
        EXPECT_EQ(unsupported, c.unsupported) << c.svg;
    }
    // A view box of 8 drawn at 16 pixels doubles everything: the rectangle from 1 to 7 covers 2 to
    // 14. The middle pixel is therefore coloured and the corner stays clear.
    const QImage square = DrawSimpleSvg(cases[0].svg, QSize(16, 16));
    EXPECT_EQ(square.pixelColor(8, 8), QColor(0x10, 0x20, 0x30)) << "scaled from the view box";
    EXPECT_EQ(qAlpha(square.pixel(0, 0)), 0);
}

TEST_F(TerminalTest, EachKindOfWindowBringsItsMenu) {
    auto texts = [&] {
        QStringList tops;
        for (QAction* top : frame->menuBar()->actions()) tops << top->text();
        return tops;
    };
    EXPECT_EQ(texts(), (QStringList{"&File", "&Edit", "&View", "&Window", "&Help"}));
    EXPECT_NE(FindInMenus(frame->menuBar()->actions(), ID_SEND_STRING), nullptr);
    Activate(frame->DispDoc());
    EXPECT_NE(FindInMenus(frame->menuBar()->actions(), ID_BLACK_AND_WHITE), nullptr);
    // The terminal's command is gone while the graph is active, so the menus are replaced and not
    // added to.
    EXPECT_EQ(FindInMenus(frame->menuBar()->actions(), ID_SEND_STRING), nullptr);
    Activate(frame->StoreDoc());
    EXPECT_NE(FindInMenus(frame->menuBar()->actions(), ID_SEND_STORED), nullptr);
}

TEST_F(TerminalTest, SetColoursReachesTheGraphViewsOnlyOnOk) {
    // The colours are global to the process, so they are kept here and put back at the end.
    const ColourSet before = g_colours;
    const auto* graph = static_cast<const CDispView*>(frame->DispDoc()->Views().front());
    Activate(frame->DispDoc());
    // Picks a colour for the trace and ends the dialog with the given button.
    auto answer = [](int button) {
        // Execute does not return until the modal dialog has ended, so the answer must be queued
        // before it. The timer fires in the dialog's own event loop. The button is captured by
        // value because answer has returned by then.
        QTimer::singleShot(0, [button] {
            auto* dialog = dynamic_cast<CLoadColDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr) << "the colour dialog is open";
            // Stands in for the system's colour picker, which would open a second modal dialog
            // that nobody answers.
            dialog->m_chooseColour = [](ui::COLORREF, QWidget*) {
                return std::optional<ui::COLORREF>(ui::RGB(9, 8, 7));
            };
            // The swatches are numbered in the order of the colours, so the colour's index added
            // to the first id finds the one for the trace.
            QTest::mouseDClick(dialog->Item(display_res::IDC_FIRST_SWATCH + COL_TRACE_FORE), Qt::LeftButton);
            auto* end = qobject_cast<QAbstractButton*>(dialog->Item(button));
            ASSERT_NE(end, nullptr);
            end->click();
        });
    };

    answer(ui::IDCANCEL);
    ASSERT_TRUE(frame->Router().Execute(ID_SET_COLOURS));
    // Both the global set and the view's own copy must be unchanged after Cancel; after OK both
    // must have the new colour.
    EXPECT_EQ(g_colours, before);
    EXPECT_EQ(graph->Colours()[COL_TRACE_FORE], before[COL_TRACE_FORE]);

    answer(ui::IDOK);
    ASSERT_TRUE(frame->Router().Execute(ID_SET_COLOURS));
    EXPECT_EQ(g_colours[COL_TRACE_FORE], ui::RGB(9, 8, 7));
    EXPECT_EQ(graph->Colours()[COL_TRACE_FORE], ui::RGB(9, 8, 7));
    g_colours = before;
}

// A duplicated graph and every cascaded window can be used: none is a bare title bar.
TEST_F(TerminalTest, NewAndCascadedWindowsHaveAUsableSize) {
    const QSize area = frame->MdiArea()->viewport()->size();
    // The least size is limited to the area itself, so a small area does not make every window
    // fail.
    auto usable = [&](const QWidget* w) {
        return w->width() >= std::min(kUsableWindow.width(), area.width()) &&
               w->height() >= std::min(kUsableWindow.height(), area.height());
    };
    Activate(frame->DispDoc());
    const QRect first = frame->DispDoc()->ViewAt(0)->parentWidget()->geometry();
    ASSERT_TRUE(frame->Router().Execute(ID_WINDOW_NEW));
    ASSERT_EQ(frame->DispDoc()->GetViewCount(), 2);
    const QWidget* copy = frame->DispDoc()->ViewAt(1)->parentWidget();
    EXPECT_TRUE(usable(copy)) << copy->width() << "x" << copy->height();
    // The copy takes the first window's size, raised to the usable size where it is smaller and
    // then cut to the area. The order matters: the area has the last word.
    EXPECT_EQ(copy->size(), first.size().expandedTo(kUsableWindow).boundedTo(area)) << "the size of the one it copies";
    EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(copy->geometry())) << "within the area";

    ASSERT_TRUE(frame->Router().Execute(ui::ID_WINDOW_CASCADE));
    std::set<int> lefts;
    for (ui::ChildFrame* child : frame->Children()) {
        EXPECT_TRUE(usable(child)) << child->windowTitle().toStdString() << " " << child->width() << "x"
                                   << child->height();
        // Two thirds of the height is the least a cascaded window gets; the 1 allows for rounding.
        EXPECT_GE(child->height(), area.height() * 2 / 3 - 1);
        lefts.insert(child->x());
    }
    // The four windows and the copy must have five different left edges, so none lies exactly over
    // another.
    EXPECT_EQ(lefts.size(), 5u) << "each window one step from the last";
}

TEST(WindowArrangement, NewWindows) {
    const QSize area(800, 500);
    EXPECT_EQ(NewWindowGeometry(area, QRect(), 24), QRect(0, 0, 600, 375)) << "none to copy: three quarters";
    // The new window keeps the size and moves one step of 24 both ways: 10 and 20 become 34 and
    // 44.
    EXPECT_EQ(NewWindowGeometry(area, QRect(10, 20, 400, 300), 24), QRect(34, 44, 400, 300));
    EXPECT_EQ(NewWindowGeometry(area, QRect(10, 20, 110, 20), 24), QRect(34, 44, 320, 200)) << "at least usable";
    // One step on, the right edge would be at 414 + 400 = 814, beyond the 800 of the area, and the
    // bottom at 514, beyond 500.
    EXPECT_EQ(NewWindowGeometry(area, QRect(390, 190, 400, 300), 24), QRect(0, 0, 400, 300)) << "back to the corner";
    // Three quarters would be 150 by 112, which the usable size raises to 320 by 200 and the area
    // cuts back to 200 by 150.
    EXPECT_EQ(NewWindowGeometry(QSize(200, 150), QRect(), 24), QRect(0, 0, 200, 150)) << "never beyond the area";
}

TEST(WindowArrangement, Cascade) {
    const QSize area(800, 500);
    EXPECT_TRUE(CascadeGeometries(area, 0, 24).empty());
    EXPECT_EQ(CascadeGeometries(area, 1, 24), std::vector<QRect>{QRect(0, 0, 800, 500)});
    const std::vector<QRect> four = CascadeGeometries(area, 4, 24);
    ASSERT_EQ(four.size(), 4u);
    // Three steps of 24 take 72 from each side, which leaves 728 by 428, so the last window ends
    // exactly at the area's edge.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(four[i], QRect(24 * i, 24 * i, 728, 428)) << i;
    // Many windows: two thirds of the area each, the run starting again where it would leave.
    const std::vector<QRect> many = CascadeGeometries(area, 12, 24);
    // Eleven steps take 264. Across, 800 - 264 = 536 is still above two thirds of the width, so it
    // stands. Down, 500 - 264 = 236 is less than two thirds, so the height is 333 instead.
    const QSize size(536, 333);            // the area less eleven steps across, two thirds down
    // 167 pixels are left below a window of 333, room for 6 steps and so for 7 windows. The
    // eighth, at i = 7, is back at the corner; the same count is used both ways, which keeps the
    // windows on the diagonal.
    const int run = (500 - 333) / 24 + 1;  // 7 fit down, 12 across
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(many[i].size(), size) << i;
        EXPECT_EQ(many[i].topLeft(), QPoint(24 * (i % run), 24 * (i % run))) << i;
        EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(many[i])) << i;
    }
}

// The lock indicators after the message pane, in their order.
std::vector<QLabel*> LockIndicators(const CMainFrame& frame) {
    std::vector<QLabel*> labels;
    // Callers rely on the order: 0 is CAP, 1 is NUM and 2 is SCRL. A label that is not found stays
    // in the list as null, so the others keep their places.
    for (const char* name : {"CAP", "NUM", "SCRL"}) labels.push_back(frame.statusBar()->findChild<QLabel*>(name));
    return labels;
}

// A key that has no text, pressed on the focused window.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // sendEvent delivers before it returns, so what the key changes can be checked straight after.
    // The modifiers travel only inside these events; no press of Ctrl itself is sent.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(QApplication::focusWidget(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(QApplication::focusWidget(), &release);
}

// "Ready" is the message pane's own text: the prompt of a menu item covers it while the menu is
// open, and it shows again when the menu closes.
TEST_F(TerminalTest, ReadyComesBackAfterAMenuItemsPrompt) {
    QStatusBar* bar = frame->statusBar();
    // With no name given, the first label directly in the bar is taken, so the pane has to come
    // before the lock indicators.
    QLabel* pane = bar->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->text(), "Ready");
    QAction* fileTop = nullptr;
    for (QAction* top : frame->menuBar()->actions())
        if (top->menu() != nullptr && top->text().remove(u'&') == "File") fileTop = top;
    ASSERT_NE(fileTop, nullptr);
    QMenu* file = fileTop->menu();
    // Opened from the menu bar, as the user opens it: the prompts go to the frame.
    QTest::mouseClick(frame->menuBar(), Qt::LeftButton, {}, frame->menuBar()->actionGeometry(fileTop).center());
    ASSERT_TRUE(file->isVisible()) << "the click opens File at once";
    QTest::keyClick(file, Qt::Key_Down);  // onto the first item
    EXPECT_EQ(bar->currentMessage(), "Load a setup file");
    // A status bar hides its ordinary widgets while it shows a temporary message, so the pane's
    // visibility tells whether the prompt has really gone.
    EXPECT_FALSE(pane->isVisible()) << "covered by the prompt";
    file->hide();
    EXPECT_TRUE(Eventually([&] { return bar->currentMessage().isEmpty() && pane->isVisible(); }))
        << "the prompt left \"" << bar->currentMessage().toStdString() << "\"";
    EXPECT_EQ(pane->text(), "Ready");
}

// The offscreen desktop tells no lock state: each indicator says it does not know. What is held
// is not told either, so a Ctrl+Break pressed counts once, at the next ask.
TEST_F(TerminalTest, ADesktopThatTellsNothing) {
    for (QLabel* label : LockIndicators(*frame)) {
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().endsWith("?")) << label->text().toStdString();
        EXPECT_FALSE(label->isEnabled());
        EXPECT_TRUE(label->toolTip().startsWith("The desktop does not tell whether")) << label->toolTip().toStdString();
    }
    CDisplayLink* link = GetDisplayLink();
    ASSERT_NE(link, nullptr);
    // Nothing has been pressed yet, so the first ask must say no.
    EXPECT_FALSE(link->UserAbort());
    Press(Qt::Key_Pause);  // Pause alone is no Break
    EXPECT_FALSE(link->UserAbort());
    Press(Qt::Key_Pause, Qt::ControlModifier);
    EXPECT_TRUE(link->UserAbort());
    // One beep for the one ask that was answered with yes; the asks answered with no made no
    // sound.
    EXPECT_EQ(boxes.beeps, std::vector<uint32_t>{ui::MB_ICONWARNING});
    EXPECT_FALSE(link->UserAbort()) << "counted once";
    // Key_Cancel is Break on its own, without Ctrl in the event.
    Press(Qt::Key_Cancel);
    EXPECT_TRUE(link->UserAbort());
}

// Where the desktop tells, the indicators show it, and follow the keys; Break counts while it
// is held and the program's window is the active one.
TEST_F(TerminalTest, LockIndicatorsAndBreakFromTheKeyboard) {
    auto keyboard = std::make_unique<ScriptedKeyboard>();
    // The frame takes the keyboard over below. This pointer lets the case change the script
    // afterwards and is good only while the frame keeps that object.
    ScriptedKeyboard* keys = keyboard.get();
    // The locks have the same order as the labels: 0 is on, 1 keeps the script's own value, and 2
    // is one the desktop cannot tell.
    keys->locks[0] = true;
    keys->locks[2] = std::nullopt;
    frame->UseKeyboardState(std::move(keyboard));
    const std::vector<QLabel*> labels = LockIndicators(*frame);
    EXPECT_EQ(labels[0]->text(), "CAP");
    EXPECT_EQ(labels[1]->text(), "") << "off: blank";
    EXPECT_EQ(labels[2]->text(), "SCRL?") << "not told: said so";
    EXPECT_TRUE(labels[0]->isEnabled());
    EXPECT_FALSE(labels[2]->isEnabled());

    keys->locks[0] = false;
    keys->locks[1] = true;
    // Changing the script shows nothing until a key makes the frame ask again. It then asks for
    // all the locks, so CAP goes blank although the key pressed was Num Lock.
    Press(Qt::Key_NumLock);
    EXPECT_EQ(labels[0]->text(), "");
    EXPECT_EQ(labels[1]->text(), "NUM");

    CDisplayLink* link = GetDisplayLink();
    // This keyboard can tell what is held, so the press is not remembered as it is on a desktop
    // that tells nothing.
    Press(Qt::Key_Pause, Qt::ControlModifier);
    EXPECT_FALSE(link->UserAbort()) << "a press after the key was let go is no longer asked";
    keys->breakHeld = true;
    EXPECT_TRUE(link->UserAbort());
    EXPECT_TRUE(link->UserAbort()) << "while held";
    EXPECT_EQ(boxes.beeps.size(), 2u);
    QWidget other;  // another program's window, as far as the frame can tell
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(link->UserAbort()) << "another window is the active one";
    // Still the two beeps of the two asks above: an ask that is refused because of the active
    // window makes no sound.
    EXPECT_EQ(boxes.beeps.size(), 2u);
}

// ---- The setup file ----------------------------------------------------------------------

class SetupTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // The frame is not started here, so a case can first write the DEFAULT.PXCF that Start
        // will read.
        Machine(kUsbDevice);
    }
    // Returns the first window that shows the document, or null when there is none. The cases use
    // the result unchecked, so they ask only for documents whose window is open.
    ui::ChildFrame* ChildOf(ui::Document* doc) {
        for (ui::ChildFrame* child : frame->Children())
            if (child->GetView()->GetDocument() == doc) return child;
        return nullptr;
    }
    void Close() {
        // Closing saves the setup, and the reset then destroys the frame, so the next Start begins
        // as a new run of the program would.
        ASSERT_TRUE(frame->close());
        frame.reset();
    }
};

TEST_F(SetupTest, ArrangementPersistsAcrossRuns) {
    ASSERT_TRUE(Start());
    EXPECT_FALSE(std::filesystem::exists(WorkFile("DEFAULT.PXCF")));
    // No file has been loaded or saved yet, so the frame has no setup path; after the second start
    // it names the default file.
    EXPECT_TRUE(frame->SetupPath().empty());
    ChildOf(frame->ChatDoc())->setGeometry(12, 14, 420, 260);
    ChildOf(frame->StoreDoc())->setGeometry(430, 20, 300, 200);
    g_colours[COL_TRACE_FORE] = 0x00A0B0;
    Close();
    ASSERT_TRUE(std::filesystem::exists(WorkFile("DEFAULT.PXCF"))) << "written at close";
    const std::string written = ReadFile(WorkFile("DEFAULT.PXCF"));
    EXPECT_NE(written.find("<View LineOfCommands=\"\" flags="), std::string::npos) << written;
    EXPECT_NE(written.find("<DispDoc nWindows=\"1\">"), std::string::npos) << "the graph keeps its views";
    EXPECT_NE(written.find("<View0 flags="), std::string::npos) << written;

    // The colours outlive the frame. Without this reset the second run would show the changed
    // colour even if the file were never read.
    g_colours = kDefaultColours;
    ASSERT_TRUE(Start());
    EXPECT_EQ(ChildOf(frame->ChatDoc())->geometry(), QRect(12, 14, 420, 260));
    EXPECT_EQ(ChildOf(frame->StoreDoc())->geometry(), QRect(430, 20, 300, 200));
    EXPECT_EQ(g_colours[COL_TRACE_FORE], 0x00A0B0u);
    EXPECT_EQ(QString::fromStdWString(frame->SetupPath()), QDir::current().filePath("DEFAULT.PXCF"));
    EXPECT_EQ(frame->TerminalFont().faceName, L"Consolas");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SetupTest, SaveAndLoadOfANamedFile) {
    ASSERT_TRUE(Start());
    ChildOf(frame->ChatDoc())->setGeometry(30, 40, 350, 220);
    const std::wstring named = WorkFile("bench.PXCF").wstring();
    frame->SaveSetup(named, true);
    // Moves the window away from the saved place, so that only a load which takes effect can bring
    // it back.
    ChildOf(frame->ChatDoc())->setGeometry(0, 0, 200, 150);
    frame->LoadSetup(named);
    EXPECT_EQ(ChildOf(frame->ChatDoc())->geometry(), QRect(30, 40, 350, 220));
    EXPECT_EQ(frame->SetupPath(), named);
    EXPECT_TRUE(TerminalText().isEmpty()) << "loading clears the terminal";
}

TEST_F(SetupTest, UnparsableDefaultIsReportedAndLeftAlone) {
    const std::string bad = "<KivResources><AppNode c0=\"255\" c1=</KivResources>";
    // The attribute c1 has no value and AppNode is never closed, so this is not XML. It must be in
    // the working folder before Start, which reads it from there.
    std::ofstream(WorkFile("DEFAULT.PXCF"), std::ios::binary) << bad;
    ASSERT_TRUE(Start());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.contains("cannot be used")) << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(boxes.boxes[0].text.contains("DEFAULT.PXCF"));
    EXPECT_TRUE(frame->SetupPath().empty());
    EXPECT_EQ(g_colours, kDefaultColours) << "the defaults are used";
    // Closing would normally write the default file. Since the file could not be read it is left
    // as it was, and the user's text is not lost.
    Close();
    EXPECT_EQ(ReadFile(WorkFile("DEFAULT.PXCF")), bad) << "never written over";
}

TEST_F(SetupTest, TooManyDisplayWindowsAreRefused) {
    // This file is well-formed XML, so it is the value 3000 that is refused. It also carries a
    // colour, which must not be taken either.
    const std::string asked = "<KivResources><AppNode c0=\"255\"><DispDoc nWindows=\"3000\"/></AppNode></KivResources>";
    std::ofstream(WorkFile("DEFAULT.PXCF"), std::ios::binary) << asked;
    ASSERT_TRUE(Start());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(
        boxes.boxes[0].text.contains("cannot be used: its \"nWindows\" of \"DispDoc\" is 3000, and a display "
                                     "has at most 127 windows"))
        << boxes.boxes[0].text.toStdString();
    // The graph keeps the one window it starts with.
    EXPECT_EQ(frame->DispDoc()->GetViewCount(), 1);
    EXPECT_EQ(g_colours, kDefaultColours) << "nothing of the file is taken";
    Close();
    EXPECT_EQ(ReadFile(WorkFile("DEFAULT.PXCF")), asked) << "never written over";
}

// ---- The device ------------------------------------------------------------------------------

TEST_F(FrameTest, NoDeviceEndsTheProgramWithItsBox) {
    Machine("");
    // Start has destroyed the frame by the time it returns false, so only the recorded box can be
    // looked at from here on.
    EXPECT_FALSE(Start());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Zelk State");
    EXPECT_TRUE(boxes.boxes[0].text.startsWith("FATAL: Failed to open a Zelk ")) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(boxes.boxes[0].type, ui::MB_OK | ui::MB_ICONERROR);
}

TEST_F(TerminalTest, AVanishedDeviceIsReportedAndTheProgramGoesOn) {
    Type("ERR");
    Key(Qt::Key_Return);
    ASSERT_TRUE(Shows("ERR\n0 0\n"));
    // Shortens the wait on the handle, so that the send to the missing device gives up soon.
    ZkSetTimeout(frame->Session().Config().GetHand(), 100);
    // First the simulated device stops answering, then the system is told that it has gone, as
    // with a cable pulled out.
    zmachine::UsbFunctionOf(1)->unplug();
    ASSERT_EQ(nt::PnpSurpriseRemoveDevice(1), nt::STATUS_SUCCESS);

    Type("ERR");
    Key(Qt::Key_Return);
    EXPECT_TRUE(Eventually([&] { return TerminalText().contains("ERR\nFailure sending text to Zelk. "); }))
        << TerminalText().toStdString();
    // Ctrl+T in the terminal now tries to open the device again. That fails, and the program goes
    // on without a device.
    Key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(Eventually([&] { return TerminalText().endsWith("\nReconnect failed\n"); }))
        << TerminalText().toStdString();
    Type("ERR");
    Key(Qt::Key_Return);
    // Gives a late reply or message the time to appear, so that the unchanged text below means
    // something.
    ui::test::PassPlatformTime(5 * CParlixView::kTimerMs);  // the reader's ticks pass without a device
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(TerminalText().endsWith("Reconnect failed\nERR\n")) << "no device: nothing sent, nothing said";
    // The failures were reported in the terminal's text, not in boxes.
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
