/*
 * Holds the program's texts, menus, keys, tool-bar order and dialog layouts as tables handed out
 * by const reference. Command ids tie them together: one id links a menu item, its key, its button
 * and its row in Strings, so a new command usually needs an entry in several tables. The tables
 * behind the public functions are local statics, built on the first call and kept until the
 * program ends, so references to them stay valid. Menu puts its menus together from the helpers
 * and constants of the unnamed namespace.
 */
#include "parlix/resources.h"

#include "platform/ui/docview.h"

#include <map>

namespace parlix {

// Rows with a single part have no tool tip, and the document-type rows begin with an empty part
// followed by two names. Each command in the menus and on the tool bar below has a row here, so a
// new one needs its text added too.
const ui::StringTable& Strings() {
    // Status-bar prompt, then the tool tip after "\n".
    static const ui::StringTable table{
        {IDR_MAINFRAME, "Parlix"},
        {IDS_READY, "Ready"},
        {IDR_CHATTYPE, "\nChat\nCHAT Document"},
        {IDR_DISPTYPE, "\nGraphical Display\nGDISP Document"},
        {IDR_STORETYPE, "\nString Store\nSSTORE Document"},
        {IDR_NUMTYPE, "\nNumeric Display\nNDISP Document"},
        {ID_FILE_OPEN, "Load a setup file\nLoad Setup"},
        {ID_SAVE_SETUP, "Save the setup to the file it was loaded from\nSave Setup"},
        {ID_SAVE_SETUP_AS, "Save the setup to another file\nSave Setup As"},
        {ID_LOAD_COMMAND, "Load commands into the Zelk\nLoad Command"},
        {ID_DEVICE_INFO, "Show the driver, type, monitor and memory of the Zelk\nZelk Info"},
        {ID_REVISION_LEVEL, "Show the revision of a loaded command\nRevision Level"},
        {ID_RESET_DEVICE, "Reset the Zelk\nReset Zelk"},
        {ID_SET_COLOURS, "Choose the display colours\nSet Colours"},
        {ID_CHOOSE_FONT, "Choose the font of the windows\nChoose Font"},
        {ID_DISPLAY_TIME, "Show the time since the time base after each reply\nDisplay Time"},
        {ID_ZERO_TIME, "Make now the time base\nZero Time"},
        {ID_SEND_STRING, "Send the line of the caret to the Zelk\nSend String"},
        {ID_STORE_STRING, "Keep the line of the caret in the string store\nStore String"},
        {ID_LOAD_COMMANDS, "Load the commands the line names\nLoad Commands"},
        {ID_DISPLAY_SETTINGS, "Change the settings of the display\nDisplay Settings"},
        {ID_CONTINUAL_UPDATE, "Redraw the display every second\nContinual Update"},
        {ID_UPDATE, "Redraw the display now\nUpdate"},
        {ID_X_AXIS_RANGE, "Set the address range\nX Axis Range"},
        {ID_Y_AXIS_RANGE, "Set the value range\nY Axis Range"},
        {ID_ENLARGE, "Show a shorter stretch of memory\nEnlarge"},
        {ID_REDUCE, "Show a longer stretch of memory\nReduce"},
        {ID_BLACK_AND_WHITE, "Draw in black and white or in colours\nBlack And White"},
        {ID_NUM_SETTINGS, "Change the settings of the numeric display\nNumeric Settings"},
        {ID_SEND_STORED, "Send the selected string to the Zelk\nLoad String"},
        {ID_FILE_PRINT, "Print the active window\nPrint"},
        {ID_FILE_PRINT_PREVIEW, "Show the page as it will be printed\nPrint Preview"},
        {ID_EDIT_CLEAR, "Delete the selection\nDelete"},
        {ID_EDIT_CLEAR_ALL, "Delete everything\nClear All"},
        {ID_EDIT_COPY, "Copy the selection to the clipboard\nCopy"},
        {ID_EDIT_CUT, "Cut the selection to the clipboard\nCut"},
        {ID_EDIT_PASTE, "Insert the clipboard\nPaste"},
        {ID_EDIT_UNDO, "Undo the last change\nUndo"},
        {ID_WINDOW_NEW, "Open another view of the display\nDuplicate"},
        {ui::ID_WINDOW_CASCADE, "Arrange the windows so that they overlap\nCascade"},
        {ui::ID_WINDOW_TILE_HORZ, "Arrange the windows one above the other\nTile Horizontally"},
        {ui::ID_WINDOW_TILE_VERT, "Arrange the windows side by side\nTile Vertically"},
        {ui::ID_NEXT_PANE, "Go to the next window\nNext Window"},
        {ui::ID_PREV_PANE, "Go to the previous window\nPrevious Window"},
        {ID_APP_ABOUT, "Show the program's version\nAbout"},
        {ID_APP_EXIT, "Save the default setup and quit\nExit"},
        {ID_HELP_INDEX, "Open the help\nHelp"},
        // The indicators' texts, and their tool tips where the desktop does not tell the state.
        {ID_INDICATOR_CAPS, "CAP\nThe desktop does not tell whether Caps Lock is on"},
        {ID_INDICATOR_NUM, "NUM\nThe desktop does not tell whether Num Lock is on"},
        {ID_INDICATOR_SCRL, "SCRL\nThe desktop does not tell whether Scroll Lock is on"},
    };
    return table;
}

// Each id listed here needs its row in Strings, where the text and the tool tip stand; the first
// one shows CAP.
const std::vector<int>& StatusIndicators() {
    static const std::vector<int> ids{ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    return ids;
}

namespace {

// A separator is id 0 with an empty text; popups have id 0 too, but carry a title and items. It
// must stay above the constants that copy it, because those of one file are initialised from top
// to bottom.
const ui::MenuItem kSeparator{0, ""};

// The display windows' File menus print.
ui::MenuItem FileMenu(bool print = false) {
    std::vector<ui::MenuItem> printing;
    // The group brings its own closing separator, so Exit is set off by exactly one line with or
    // without printing.
    if (print) printing = {{ID_FILE_PRINT, "&Print...\tCtrl+P"}, {ID_FILE_PRINT_PREVIEW, "Print Pre&view"}, kSeparator};
    // The letters after & differ within this popup, the P and V of the printing items included, so
    // each letter picks one item; a new item needs a letter not yet taken.
    std::vector<ui::MenuItem> items{{ID_FILE_OPEN, "&Load Setup...\tCtrl+O"},
                                    {ID_SAVE_SETUP, "&Save Setup...\tCtrl+S"},
                                    {ID_SAVE_SETUP_AS, "Save Setup &As..."},
                                    kSeparator,
                                    {ID_LOAD_COMMAND, "Load &command..."},
                                    {ID_DEVICE_INFO, "&Zelk Info..."},
                                    {ID_REVISION_LEVEL, "&Revision Level..."},
                                    {ID_RESET_DEVICE, "Rese&t Zelk...\tCtrl+T"},
                                    kSeparator};
    // Goes in before Exit: 9 entries, then 3 or none, then Exit, which makes 13 or 10 with the
    // separators counted.
    items.insert(items.end(), printing.begin(), printing.end());
    items.push_back({ID_APP_EXIT, "E&xit"});
    return {0, "&File", items};
}

// Puts a display's own items above the shared ones. NumViewItems gives 3 + 1 separator + 5 = 9
// entries, GraphViewItems 9 + 1 + 5 = 15, and no argument just the 5.
ui::MenuItem ViewMenu(std::vector<ui::MenuItem> display = {}) {
    std::vector<ui::MenuItem> items = std::move(display);
    // Without own items the separator is left out, or the popup would begin with a line.
    if (!items.empty()) items.push_back(kSeparator);
    for (const ui::MenuItem& item : std::vector<ui::MenuItem>{{ID_SET_COLOURS, "&Set Colours..."},
                                                              {ID_CHOOSE_FONT, "&Choose Font..."},
                                                              kSeparator,
                                                              {ID_DISPLAY_TIME, "Display &Time"},
                                                              {ID_ZERO_TIME, "&Zero time"}})
        items.push_back(item);
    return {0, "&View", items};
}

ui::MenuItem WindowMenu(bool duplicate) {
    std::vector<ui::MenuItem> items;
    // Menu passes true for the two display types only, so the terminal and the string store offer
    // no second view.
    if (duplicate) items.push_back({ID_WINDOW_NEW, "&Duplicate"});
    items.push_back({ui::ID_WINDOW_CASCADE, "&Cascade\tShift+F3"});
    items.push_back({ui::ID_WINDOW_TILE_HORZ, "&Tile Horizontally\tShift+F5"});
    items.push_back({ui::ID_WINDOW_TILE_VERT, "Tile &Vertically\tShift+F4"});
    items.push_back(kSeparator);
    items.push_back({ui::ID_NEXT_PANE, "&Next Window\tF6"});
    items.push_back({ui::ID_PREV_PANE, "&Previous Window\tShift+F6"});
    return {0, "&Window", items};
}

// Index has its own id, while the F1 row in Accelerators sends ID_HELP, so the menu item and the
// key each need a handler.
const ui::MenuItem kHelpMenu{
    0, "&Help", {{ID_HELP_INDEX, "&Index\tF1"}, kSeparator, {ID_APP_ABOUT, "&About Parlix..."}}};

// The terminal's Edit popup: eight items, the context menu adds Load Commands after them.
const ui::MenuItem kChatEdit{0,
                             "&Edit",
                             {{ID_EDIT_UNDO, "&Undo\tCtrl+Z"},
                              kSeparator,
                              {ID_EDIT_CUT, "Cu&t\tCtrl+X"},
                              {ID_EDIT_COPY, "&Copy\tCtrl+C"},
                              {ID_EDIT_PASTE, "&Paste\tCtrl+V"},
                              kSeparator,
                              {ID_SEND_STRING, "&Send string\tAlt+S"},
                              {ID_STORE_STRING, "Sto&re string\tAlt+T"}}};

// Copy and Paste have the same ids as in the terminal's popup, so one set of keys serves both
// windows, and the effect depends on the window that handles the command.
const ui::MenuItem kStoreEdit{0,
                              "&Edit",
                              {{ID_SEND_STORED, "&Load string to Zelk\tCtrl+L"},
                               kSeparator,
                               {ID_EDIT_COPY, "&Copy\tCtrl+C"},
                               {ID_EDIT_PASTE, "&Paste\tCtrl+V"},
                               {ID_EDIT_CLEAR, "&Delete\tCtrl+Del"},
                               {ID_EDIT_CLEAR_ALL, "C&lear All\tCtrl+A"}}};

// Shared by the graphical and the numeric display, whose Edit popups therefore change together.
const ui::MenuItem kDisplayEdit{0, "&Edit", {{ID_EDIT_COPY, "&Copy\tCtrl+C"}}};

// Continual Update and Update have the ids that NumViewItems uses as well, so both display types
// share these commands and their tool-bar buttons.
std::vector<ui::MenuItem> GraphViewItems() {
    return {{ID_DISPLAY_SETTINGS, "&Display Settings...\tCtrl+D"},
            {ID_CONTINUAL_UPDATE, "C&ontinual Update"},
            {ID_UPDATE, "&Update"},
            kSeparator,
            {ID_X_AXIS_RANGE, "&X Axis Range...\tCtrl+K"},
            {ID_Y_AXIS_RANGE, "&Y Axis Range...\tCtrl+Y"},
            {ID_ENLARGE, "&Enlarge\tCtrl+E"},
            {ID_REDUCE, "&Reduce\tCtrl+R"},
            {ID_BLACK_AND_WHITE, "&Use Black And White\tCtrl+B"}};
}

// The settings item reads the same as the graph's but has its own id and key, Alt+D instead of
// Ctrl+D, so the two dialogs are separate commands.
std::vector<ui::MenuItem> NumViewItems() {
    return {{ID_NUM_SETTINGS, "&Display Settings...\tAlt+D"},
            {ID_CONTINUAL_UPDATE, "C&ontinual Update"},
            {ID_UPDATE, "&Update"}};
}

}  // namespace

// The map copies its popups on the first call from constants that are initialised at start-up, so
// a call from another file's static initialiser could come too early. The frame's own menu has no
// Edit or Window popup; those come with the document types.
const ui::MenuTable& Menu(int id) {
    static const std::map<int, ui::MenuTable> menus{
        {IDR_MAINFRAME, {FileMenu(), ViewMenu(), kHelpMenu}},
        {IDR_CHATTYPE, {FileMenu(), kChatEdit, ViewMenu(), WindowMenu(false), kHelpMenu}},
        {IDR_DISPTYPE, {FileMenu(true), kDisplayEdit, ViewMenu(GraphViewItems()), WindowMenu(true), kHelpMenu}},
        {IDR_STORETYPE, {FileMenu(), kStoreEdit, ViewMenu(), WindowMenu(false), kHelpMenu}},
        {IDR_NUMTYPE, {FileMenu(true), kDisplayEdit, ViewMenu(NumViewItems()), WindowMenu(true), kHelpMenu}},
    };
    // An id outside the five above makes at throw std::out_of_range; there is no fallback to the
    // frame's menu.
    return menus.at(id);
}

// The key texts after the tab in the menus are separate from these rows, so a changed key must be
// changed in both places. Copy, cut, paste and undo have two keys each, of which the menus show
// one. Two keys differ from common use: Ctrl+A is Clear All, not select all, and Ctrl+Y is the Y
// axis range, not redo. The popup titles take Alt with F, E, V, W and H, which leaves Alt+S, Alt+T
// and Alt+D free for commands.
const std::vector<ui::Accelerator>& Accelerators() {
    static const std::vector<ui::Accelerator> table{
        {"Ctrl+B", ID_BLACK_AND_WHITE},
        {"Ctrl+R", ID_REDUCE},
        {"Ctrl+Del", ID_EDIT_CLEAR},
        {"Ctrl+A", ID_EDIT_CLEAR_ALL},
        {"Ctrl+C", ID_EDIT_COPY},
        {"Ctrl+Ins", ID_EDIT_COPY},
        {"Shift+Del", ID_EDIT_CUT},
        {"Ctrl+X", ID_EDIT_CUT},
        {"Ctrl+V", ID_EDIT_PASTE},
        {"Shift+Ins", ID_EDIT_PASTE},
        {"Alt+Backspace", ID_EDIT_UNDO},
        {"Ctrl+Z", ID_EDIT_UNDO},
        {"Ctrl+E", ID_ENLARGE},
        {"Ctrl+N", ID_FILE_NEW},
        {"Ctrl+O", ID_FILE_OPEN},
        {"Ctrl+P", ID_FILE_PRINT},
        {"Ctrl+S", ID_SAVE_SETUP},
        {"Ctrl+D", ID_DISPLAY_SETTINGS},
        {"F1", ID_HELP},
        {"Ctrl+L", ID_SEND_STORED},
        {"F6", ui::ID_NEXT_PANE},
        {"Alt+D", ID_NUM_SETTINGS},
        {"Shift+F6", ui::ID_PREV_PANE},
        {"Ctrl+T", ID_RESET_DEVICE},
        {"Alt+S", ID_SEND_STRING},
        {"Alt+T", ID_STORE_STRING},
        {"Shift+F3", ui::ID_WINDOW_CASCADE},
        {"Shift+F5", ui::ID_WINDOW_TILE_HORZ},
        {"Shift+F4", ui::ID_WINDOW_TILE_VERT},
        {"Ctrl+K", ID_X_AXIS_RANGE},
        {"Ctrl+Y", ID_Y_AXIS_RANGE},
    };
    return table;
}

// The order is that of the buttons, and a 0 parts two groups: 17 buttons in 8 groups with 7 zeros
// between them. A 0 at either end or two in a row would part nothing.
const std::vector<int>& ToolBarButtons() {
    static const std::vector<int> ids{ID_FILE_OPEN,
                                      ID_SAVE_SETUP,
                                      0,
                                      ID_EDIT_CUT,
                                      ID_EDIT_PASTE,
                                      ID_EDIT_COPY,
                                      0,
                                      ID_SET_COLOURS,
                                      ID_CHOOSE_FONT,
                                      0,
                                      ID_X_AXIS_RANGE,
                                      ID_Y_AXIS_RANGE,
                                      0,
                                      ID_UPDATE,
                                      ID_CONTINUAL_UPDATE,
                                      0,
                                      ID_SEND_STRING,
                                      ID_STORE_STRING,
                                      ID_RESET_DEVICE,
                                      0,
                                      ID_FILE_PRINT,
                                      ID_APP_ABOUT,
                                      0,
                                      ID_APP_EXIT};
    return ids;
}

// The version line is empty here, so its text has to be set when the dialog is shown; kNoPrefix
// lets an & in it appear as written. After the text each row gives x, y, width and height: OK
// starts at 160 and is 50 wide, so it ends at 210 and leaves a margin of 7 in the width of 217.
const ui::DialogTemplate& AboutDialog() {
    static const ui::DialogTemplate about{
        .caption = "About",
        .cx = 217,
        .cy = 62,
        .controls = {
            {IDC_ABOUT_VERSION, ui::Kind::Static, "", 14, 10, 140, 8, ui::kNoPrefix},
            {ui::IDC_STATIC, ui::Kind::Static, "The terminal program of the Zelk devices", 14, 24, 140, 8},
            {ui::IDOK, ui::Kind::Button, "OK", 160, 7, 50, 14, ui::kDefault},
        }};
    return about;
}

// The prompt contains a line break and is 17 high, where single lines have 8. The edit box and
// Auto Load have plain numbers for ids, 101 and 167, so the code that reads the box or handles the
// button must use the same ones. Ok is the default button and thus the one Enter presses.
const ui::DialogTemplate& LoadCommandDialog() {
    static const ui::DialogTemplate dialog{
        .caption = "Load command",
        .cx = 200,
        .cy = 66,
        .controls = {
            {ui::IDC_STATIC, ui::Kind::Static, "Load Zelk commands, for example:\nSS2,ADCMEM", 7, 7, 130, 17},
            {101, ui::Kind::Edit, "", 7, 28, 130, 12},
            {ui::IDOK, ui::Kind::Button, "Ok", 143, 7, 50, 14, ui::kDefault},
            {ui::IDCANCEL, ui::Kind::Button, "Cancel", 143, 25, 50, 14},
            {ID_HELP, ui::Kind::Button, "Help", 143, 45, 50, 14},
            {167, ui::Kind::Button, "Auto Load", 7, 45, 50, 14},
        }};
    return dialog;
}

// Each of the four lines has its own id, so its text can be replaced by a value at run time. The
// ids do not run on: the third line is 223, between 212 and 214, so a loop over consecutive
// numbers would miss it. The lines are 12 apart and 216 wide, which leaves 10 on each side of the
// 236.
const ui::DialogTemplate& InfoDialog() {
    static const ui::DialogTemplate dialog{
        .caption = "Zelk Configuration",
        .cx = 236,
        .cy = 82,
        .controls = {
            {211, ui::Kind::Static, "Driver revision level", 10, 9, 216, 8, ui::kNoPrefix},
            {212, ui::Kind::Static, "Zelk type        ", 10, 21, 216, 8, ui::kNoPrefix},
            {223, ui::Kind::Static, "Monitor revision level", 10, 33, 216, 8, ui::kNoPrefix},
            {214, ui::Kind::Static, "Zelk memory    ", 10, 45, 216, 8, ui::kNoPrefix},
            {ui::IDOK, ui::Kind::Button, "OK", 122, 61, 50, 14, ui::kDefault},
            {ID_HELP, ui::Kind::Button, "Help", 179, 61, 50, 14},
        }};
    return dialog;
}

// There is no IDOK button: Find is the default but has the id 3, so code that waits for an OK does
// not see it. The edit box has the same id, 101, as the one in LoadCommandDialog; ids need to
// differ only within one dialog.
const ui::DialogTemplate& LevelDialog() {
    static const ui::DialogTemplate dialog{.caption = "Command Revision Level",
                                           .cx = 180,
                                           .cy = 62,
                                           .controls = {
                                               {156, ui::Kind::Static, "Command name", 7, 9, 110, 8, ui::kNoPrefix},
                                               {101, ui::Kind::Edit, "", 7, 21, 110, 12},
                                               {ui::IDCANCEL, ui::Kind::Button, "Cancel", 123, 25, 50, 14},
                                               {3, ui::Kind::Button, "Find", 123, 7, 50, 14, ui::kDefault},
                                               {ID_HELP, ui::Kind::Button, "Help", 123, 43, 50, 14},
                                           }};
    return dialog;
}

// The list box starts at 0, 0 and has the template's own size of 100 by 100, so it fills the view;
// change both sizes together. It can scroll both ways, so lines wider than the view can still be
// read.
const ui::DialogTemplate& StoreViewTemplate() {
    static const ui::DialogTemplate view{
        .caption = "",
        .cx = 100,
        .cy = 100,
        .controls = {{153, ui::Kind::ListBox, "", 0, 0, 100, 100, ui::kVScroll | ui::kHScroll}},
    };
    return view;
}

}  // namespace parlix
