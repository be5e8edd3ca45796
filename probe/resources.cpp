/*
 * Holds the program's user interface as data: texts, menus, shortcut keys and dialog layouts,
 * joined by numeric ids. A command's id ties together its menu row, its shortcut and its
 * status-bar prompt, while a control's id lets code reach it inside its dialog. The layouts are
 * written out by hand except for the test bar, whose controls TestBarControls computes by placing
 * one AddTest group per test state on a grid. Positions and sizes are in dialog units, so they
 * follow the dialog's font.
 */
#include "probe/resources.h"

namespace probe {

using ui::Kind;

// The main frame entry is a list of fields split by line breaks, and their order carries the
// meaning: the file filter is fourth, its extension fifth, and the last two are empty, so no break
// may be dropped. The two pane texts begin with the same words that TestRunner::ShowStatus writes
// later; change both places together. %1 and %2 mark where a value goes. A prompt is stored under
// the id of the command it explains, so a new menu command needs its own row here too.
const ui::StringTable strings = {
    {IDR_MAINFRAME, "ZELKPROBE Application\nZelkProbe\nZELKPROBE Doc\nText files (*.txt)\n.txt\n\n"},
    {IDS_PASSES_PANE, "Passes 00000000"},
    {IDS_ERRORS_PANE, "Errors 000000000"},
    {IDS_WEB_ACCESS_DENIED, "Unable to connect to web site - access denied"},
    {IDS_WEB_NO_BROWSER, "Unable to connect to website - no default browser"},
    {IDS_WEB_NO_MEMORY, "Unable to connect to website - not enough memory"},
    {IDS_WEB_UNKNOWN, "Unable to connect to website - unexpected or unknown error"},
    {IDS_READY, "Ready"},
    {IDS_MAIN_TITLE, "Kiv ZelkProbe application, %1-bit build"},
    {IDS_DEVICE_WORKING, "Working with the Zelk..."},
    {IDS_STOPPING, "Stopping the tests: the Zelk ends the test in hand..."},
    {IDS_CLOSING, "Closing once the Zelk has ended its work..."},
    {IDS_ASK_TO_SAVE, "Save changes to %1?"},
    {IDS_OPEN_FAILED, "Unable to open %1: %2"},
    // Status-bar prompts.
    {ID_RUN_ONCE, "Runs all of the selected tests just once"},
    {ID_RUN_CONTINUOUS, "Runs all of the selected tests continuously"},
    {ID_STOP_TESTS, "Stops any ongoing testing"},
    {ID_VIEW_FONT, "Select a font for message display"},
    {ID_ZELK_INFO, "Displays Zelk configuration  information"},
    {ID_CLEAR_ALL, "Clear the count of errors and displayed error text"},
    {ID_SETTINGS, "Adjust settings for the tests"},
    {ID_UPDATE_FLASH, "Update Zelk flash memory image "},
    {ID_SAVE_FLASH, "Read flash contents into memory"},
    {ID_ALL_ON, "Enables all of the available tests"},
    {ID_ALL_OFF, "Disables all of the available tests"},
    {ID_WEB_SITE, "Connect to the Kiv web site using the standard browser"},
    {ID_CLEAR_FLASH, "Delete the contents of a flash memory slot"},
    {ID_ZELK_OPTIONS, "Change the options kept in the Zelk's configuration memory"},
    {ID_SHOW_TIME, "Show the time of day in every error line"},
    {ID_FILE_NEW, "Start a new, empty log"},
    {ID_FILE_OPEN, "Open a saved log"},
    {ID_FILE_SAVE, "Save the log"},
    {ID_FILE_SAVE_AS, "Save the log in a file of a new name"},
    {ID_FILE_SEND_MAIL, "Send the log by electronic mail"},
    {ID_FILE_PRINT, "Print the log"},
    {ID_FILE_PRINT_PREVIEW, "Show the log's printed pages"},
    {ID_FILE_PRINT_SETUP, "Choose the printer and its page set-up"},
    {ID_APP_EXIT, "Quit ZelkProbe"},
    {ID_EDIT_UNDO, "Undo the last change"},
    {ID_EDIT_CUT, "Cut the selection to the clipboard"},
    {ID_EDIT_COPY, "Copy the selection to the clipboard"},
    {ID_EDIT_PASTE, "Insert the clipboard's text"},
    {ID_EDIT_CLEAR, "Erase the selection"},
    {ID_EDIT_SELECT_ALL, "Select the whole log"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar"},
    {ID_HELP_INDEX, "Open the help"},
    {ID_APP_ABOUT, "Show the program's version and build"},
};

// An ampersand marks the letter that picks an entry from the keyboard, and a row of 0 and nullptr
// divides groups. The text after \t is only a label: Ctrl+P works because the accelerator table
// binds it, so a changed key must be changed in both tables. New, Open and Save have no row here
// and are reached by their shortcuts. The plug-in ids 5000 to 5019 have no rows either and must
// stay free of fixed commands.
const ui::MenuTable menus = {
    {0,
     "&File",
     {{ID_ZELK_INFO, "Zelk &Info..."},
      {ID_UPDATE_FLASH, "Update &Flash from File..."},
      {ID_SAVE_FLASH, "&Save Flash Slot to File..."},
      {ID_CLEAR_FLASH, "&Clear Flash Slot..."},
      {ID_ZELK_OPTIONS, "Zelk Options..."},
      {0, nullptr},
      {ID_FILE_SAVE_AS, "Save &As..."},
      {ID_FILE_SEND_MAIL, "Send &Mail..."},
      {0, nullptr},
      {ID_FILE_PRINT, "&Print...\tCtrl+P"},
      {ID_FILE_PRINT_PREVIEW, "Print Pre&view"},
      {ID_FILE_PRINT_SETUP, "P&rint Setup..."},
      {0, nullptr},
      {ID_APP_EXIT, "E&xit"}}},
    {0,
     "Edit",
     {{ID_EDIT_UNDO, "&Undo"},
      {ID_EDIT_CUT, "Cu&t"},
      {ID_EDIT_COPY, "&Copy"},
      {ID_EDIT_PASTE, "&Paste"},
      {ID_EDIT_CLEAR, "Clea&r"},
      {ID_EDIT_SELECT_ALL, "Select A&ll"},
      {0, nullptr},
      {ID_CLEAR_ALL, "Cle&ar All"}}},
    {0,
     "&View",
     {{ID_VIEW_FONT, "Font..."},
      {0, nullptr},
      {ID_VIEW_STATUS_BAR, "&Status Bar"},
      {ID_SHOW_TIME, "Show &Date and Time"}}},
    {0,
     "Tests",
     {{ID_ALL_ON, "All &On"},
      {ID_ALL_OFF, "All O&ff"},
      {0, nullptr},
      {ID_RUN_ONCE, "&Run Once"},
      {ID_RUN_CONTINUOUS, "Run &Continuous"},
      {ID_STOP_TESTS, "&Stop Tests"},
      {0, nullptr},
      {ID_SETTINGS, "&Settings"}}},
    {0, "&Help", {{ID_HELP_INDEX, "&Index"}, {ID_WEB_SITE, "View web site..."}, {ID_APP_ABOUT, "&About ZelkProbe..."}}},
};

// Undo, cut, copy and paste each have two keys bound to one command, so a handler need not know
// which was pressed. F1 sends ID_HELP, whereas the Help menu and the dialogs' Help buttons send
// ID_HELP_INDEX.
const std::vector<ui::Accelerator> accelerators = {
    {"Ctrl+N", ID_FILE_NEW},       {"Ctrl+O", ID_FILE_OPEN},
    {"Ctrl+S", ID_FILE_SAVE},      {"Ctrl+P", ID_FILE_PRINT},
    {"Ctrl+Z", ID_EDIT_UNDO},      {"Alt+Backspace", ID_EDIT_UNDO},
    {"Ctrl+X", ID_EDIT_CUT},       {"Shift+Del", ID_EDIT_CUT},
    {"Ctrl+C", ID_EDIT_COPY},      {"Ctrl+Ins", ID_EDIT_COPY},
    {"Ctrl+V", ID_EDIT_PASTE},     {"Shift+Ins", ID_EDIT_PASTE},
    {"F6", ui::ID_NEXT_PANE},      {"Shift+F6", ui::ID_PREV_PANE},
    {"Shift+F1", ID_CONTEXT_HELP}, {"F1", ID_HELP},
};

// The version and build lines have ids of their own so that code can address them, and kNoPrefix
// keeps an ampersand in their text from being taken as a keyboard mark. The third line is fixed
// and shares IDC_STATIC.
const ui::DialogTemplate aboutDialog = {
    .caption = "About ZelkProbe",
    .cx = 232,
    .cy = 68,
    .controls = {
        {IDC_VERSION, Kind::Static, "ZelkProbe version", 10, 10, 150, 8, ui::kNoPrefix},
        {IDC_BUILT, Kind::Static, "application built", 10, 22, 212, 8, ui::kNoPrefix},
        {ui::IDC_STATIC, Kind::Static, "Zelk test and verification of communications", 10, 34, 212, 8},
        {ui::IDOK, Kind::Button, "OK", 172, 48, 50, 14, ui::kDefault},
    }};

namespace {

// The test bar's columns: the marker's room left of the box, the box, the "Errors" label and
// a count wide enough for seven digits, which ends well before the next column's marker.
constexpr int kColumnPitch = 120, kFirstColumn = 14, kRowPitch = 13, kFirstRow = 5;

// One test of the bar: its check box, then its "Errors" label and count, both blank until
// the test's first error. The Open and Close boxes have no text: a static text beside them.
void AddTest(std::vector<ui::Control>& controls, const TestRow& row, const char* text, int besideId, int x, int y) {
    // The separate text starts 12 units in and is 36 wide, so it ends at x + 48, just where a box
    // with its own text ends. Both forms therefore leave the same room for what follows.
    if (besideId != 0) {
        controls.push_back({row.box, Kind::CheckBox, "", x, y, 10, 10});
        controls.push_back({besideId, Kind::Static, text, x + 12, y + 1, 36, 8});
    } else {
        controls.push_back({row.box, Kind::CheckBox, text, x, y, 48, 10});
    }
    // Created empty but with its own id, because TestRunner::AdvanceTest writes the word here when
    // the first error is booked and ClearCounts blanks it again.
    controls.push_back({row.label, Kind::Static, "", x + 50, y + 1, 22, 8});
    // Right-aligned, so the digits grow towards the label. The field ends at x + 104, which leaves
    // 16 units before the next column's box and so room for that column's marker.
    controls.push_back({row.count, Kind::Static, "", x + 72, y + 1, 32, 8, ui::kRight});
}

// The marker needs room left of each box: the columns start 14 dialog units in.
std::vector<ui::Control> TestBarControls() {
    // The order must be that of the test states, since one index picks the text here, the ids in
    // kTestRows and the place on the grid.
    static const char* const texts[kTestStates] = {"Open Zelk", "Self test", "Char send", "Char read", "Good data",
                                                   "Bad data",  "DMA test",  "Refresh",   "Monitor",   "Close Zelk"};
    std::vector<ui::Control> controls;
    for (int state = 0; state < kTestStates; ++state) {
        // Open and Close get a separate text with its own id, 142 or 138; 0 tells AddTest to put
        // the text in the box itself.
        int beside = state == kOpenState ? 142 : state == kCloseState ? 138 : 0;
        // Four tests fill a row before the next begins. State 5, for example, falls in column 1 of
        // row 1, at x = 14 + 120 = 134 and y = 5 + 13 = 18.
        AddTest(controls, kTestRows[state], texts[state], beside, kFirstColumn + kColumnPitch * (state % 4),
                kFirstRow + kRowPitch * (state / 4));
    }
    // In the third row, where the third column would be.
    const int deviceX = kFirstColumn + 2 * kColumnPitch;
    // The ten tests take two places of the third row, so the device choice can start at x = 254
    // without covering a test. Its y of 32 is the row's 31 plus one, which lines the text up with
    // the box texts.
    controls.push_back({ui::IDC_STATIC, Kind::Static, "Zelk to use", deviceX, 32, 42, 8});
    // The height of 100 takes in the list when it is dropped down, not just the closed box, so it
    // may exceed the room left in the bar.
    controls.push_back(
        {IDC_DEVICE_LIST, Kind::ComboBox, "", deviceX + 44, 30, 62, 100, ui::kDropDownList | ui::kVScroll});
    // The buttons carry the menu commands' ids, so a click and the matching menu entry ask for the
    // same command. The order here is the order from left to right.
    const std::pair<int, const char*> buttons[] = {{ID_RUN_ONCE, "Run once"},     {ID_RUN_CONTINUOUS, "Run cont"},
                                                   {ID_STOP_TESTS, "Stop Tests"}, {ID_ALL_ON, "All On"},
                                                   {ID_ALL_OFF, "All Off"},       {ID_HELP_INDEX, "Help"}};
    int x = kFirstColumn;
    for (const auto& [id, text] : buttons) {
        controls.push_back({id, Kind::Button, text, x, 52, 60, 14});
        // A button is 60 wide, which leaves a gap of 7. The six start at 14, 81, 148, 215, 282 and
        // 349, and the last ends at 409, inside the bar's 494.
        x += 67;
    }
    return controls;
}

}  // namespace

// The width is the first column's offset plus four whole columns, 14 + 480 = 494, so it follows
// the grid constants. The height is fixed: the buttons end at 52 + 14 = 66, and a further row of
// tests would need both the buttons moved and this number raised.
const ui::DialogTemplate testBarDialog = {
    .caption = "", .cx = kFirstColumn + 4 * kColumnPitch, .cy = 77, .controls = TestBarControls()};

// Control ids count only within their own dialog: 174, 175 and 190 are used here and again, for
// other controls, in the options dialog. Each label stands directly before the control it names,
// because its marked letter moves the focus to the next control that can take it; keep such pairs
// together when adding rows. Edits 177 and 186 have kNumber, while 175 and 179 do not and can hold
// other characters, such as a minus sign. The frame spans y 26 to 144, so the stop-after-error box
// at 151 lies outside it.
const ui::DialogTemplate settingsDialog = {
    .caption = "Zelk test settings",
    .cx = 284,
    .cy = 190,
    .controls = {
        {ui::IDC_STATIC, Kind::Static, "&Voltmeter COM port", 7, 9, 70, 8},
        {190, Kind::ComboBox, "", 80, 7, 150, 100, ui::kDropDownList | ui::kVScroll},
        {ui::IDC_STATIC, Kind::GroupBox, "DMA and Refresh test", 7, 26, 270, 118},
        {ui::IDC_STATIC, Kind::Static, "&Transfer size", 14, 41, 62, 8},
        {174, Kind::ComboBox, "", 80, 39, 84, 80, ui::kDropDownList},
        {177, Kind::Edit, "", 168, 39, 50, 12, ui::kNumber},
        {180, Kind::Static, "&bytes", 222, 41, 30, 8},
        {ui::IDC_STATIC, Kind::Static, "Host align&ment", 14, 59, 62, 8},
        {176, Kind::ComboBox, "", 80, 57, 84, 80, ui::kDropDownList},
        {181, Kind::Static, "at boundary &offset", 168, 59, 66, 8},
        {175, Kind::Edit, "", 236, 57, 34, 12},
        {ui::IDC_STATIC, Kind::Static, "&Zelk alignment", 14, 77, 62, 8},
        {184, Kind::ComboBox, "", 80, 75, 84, 80, ui::kDropDownList},
        {185, Kind::Static, "&alignment offset", 168, 77, 66, 8},
        {186, Kind::Edit, "", 236, 75, 34, 12, ui::kNumber},
        {ui::IDC_STATIC, Kind::Static, "Data &values", 14, 95, 62, 8},
        {178, Kind::ComboBox, "", 80, 93, 84, 100, ui::kDropDownList | ui::kVScroll},
        {179, Kind::Edit, "", 168, 93, 50, 12},
        {182, Kind::CheckBox, "&Dump area tables after error", 14, 112, 160, 10},
        {183, Kind::CheckBox, "&Show estimated transfer speeds", 14, 126, 160, 10},
        {187, Kind::CheckBox, "Stop testing after an &Error", 7, 151, 160, 10},
        {ui::IDOK, Kind::Button, "OK", 117, 170, 50, 14, ui::kDefault},
        {ui::IDCANCEL, Kind::Button, "Cancel", 172, 170, 50, 14},
        {ID_HELP_INDEX, Kind::Button, "Help", 227, 170, 50, 14},
    }};

// Each line of text takes 8 units, so the notes of height 24 have room for three lines and the
// last one, of 16, for two. Longer wording needs a taller box and everything below moved down. The
// tri-state caption, list and note have separate ids so that code can reach all three. Both lists
// start empty; their choices are kRangeNames and kTriStateNames.
const ui::DialogTemplate optionsDialog = {
    .caption = "Zelk options setup",
    .cx = 270,
    .cy = 189,
    .controls = {
        {ui::IDC_STATIC, Kind::Static, "ADC and DAC voltage range", 7, 9, 110, 8},
        {IDC_RANGE_LIST, Kind::ComboBox, "", 120, 7, 80, 60, ui::kDropDownList | ui::kVScroll},
        {ui::IDC_STATIC, Kind::Static,
         "Changing the Zelk voltage range is a significant action as it alters the relationship between input (and "
         "output) voltages and ADC (and DAC) values.",
         7, 26, 256, 24},
        {ui::IDC_STATIC, Kind::Static,
         "Software using the Zelk may then collect incorrectly calibrated data. Newer Kiv applications compensate for "
         "the change, but the ADC and DAC calibration should be checked.",
         7, 54, 256, 24},
        {IDC_TRISTATE_TEXT, Kind::Static, "External digital output tri-state control via pin 11", 7, 86, 256, 8},
        {IDC_TRISTATE_LIST, Kind::ComboBox, "", 7, 97, 100, 60, ui::kDropDownList | ui::kVScroll},
        {IDC_TRISTATE_NOTE, Kind::Static,
         "If you set this option to anything other than 'None' then the relevant digital outputs will not be "
         "generated if pin 11 on the digital outputs connector is pulled low.",
         7, 116, 256, 24},
        {ui::IDC_STATIC, Kind::Static,
         "Any changes made to these Zelk options will not take effect until the Zelk has been switched off and then "
         "on again.",
         7, 146, 256, 16},
        {ui::IDOK, Kind::Button, "OK", 103, 168, 50, 14, ui::kDefault},
        {ui::IDCANCEL, Kind::Button, "Cancel", 158, 168, 50, 14},
        {ID_HELP_INDEX, Kind::Button, "Help", 213, 168, 50, 14},
    }};

// The heading lines up only in a fixed-pitch font. Counting from 0, an entry has its slot in
// columns 0 and 1, its size in 5 to 10 and its name from 14; the heading accordingly puts "#" in
// column 1, "Size" in 7 to 10 and "Name" at 14. Save is the IDOK button, so Enter chooses it and
// the dialog's OK result means that a slot is to be saved.
const ui::DialogTemplate readFlashDialog = {
    .caption = "Flash ROM contents",
    .cx = 200,
    .cy = 150,
    .controls = {
        // Over the entries' columns ("%02d   %6ld   %s"): "#" over the slot's last digit, "Size"
        // ending where the sizes end, "Name" where the names start.
        {IDC_FLASH_HEADING, Kind::Static, " #     Size   Name", 7, 7, 186, 8, ui::kNoPrefix},
        {IDC_FLASH_LIST, Kind::ListBox, "", 7, 17, 186, 104, ui::kVScroll},
        {ui::IDOK, Kind::Button, "&Save", 88, 129, 50, 14, ui::kDefault},
        {ui::IDCANCEL, Kind::Button, "Cancel", 143, 129, 50, 14},
    }};

// The four members have the same type, so a swapped pair would still compile; keep the order of
// the struct. In the filter each name is followed by its pattern, and a double bar ends the list.
const FlashFileDialogTexts kFlashFileDialog = {
    "File holding the flash image to load",
    "File to hold the saved flash image",
    "Flash files (*.fli)|*.fli|All files (*.*)|*.*||",
    ".FLI",
};

// The position is the value: 0 stands for 5 volts and 1 for 10.
const std::array<const char*, 2> kRangeNames = {"+/- 5 volts", "+/- 10 volts"};
// The positions act as two bits, 1 for the low byte and 2 for the high byte, so 3 is both.
// Reordering the texts would change what a choice means.
const std::array<const char*, 4> kTriStateNames = {"None", "Low byte only", "High byte only", "Both output bytes"};

}  // namespace probe
