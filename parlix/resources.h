// The program's resources: command ids, strings, menus, accelerators, tool bar and dialogs.
#pragma once

#include "platform/ui/commands.h"
#include "platform/ui/dialog.h"
#include "platform/ui/standard_commands.h"
#include "platform/ui/strings.h"

#include <vector>

namespace parlix {

// Menus, one per document template; 128 while no window is active.
constexpr int IDR_MAINFRAME = 128;
constexpr int IDR_CHATTYPE = 147;
constexpr int IDR_DISPTYPE = 148;
constexpr int IDR_STORETYPE = 149;
constexpr int IDR_NUMTYPE = 150;

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDC_ABOUT_VERSION = 166;

// Commands of the frame.
constexpr int ID_REVISION_LEVEL = 105;
constexpr int ID_LOAD_COMMAND = 114;
constexpr int ID_RESET_DEVICE = 117;
constexpr int ID_SET_COLOURS = 119;
constexpr int ID_CHOOSE_FONT = 120;
constexpr int ID_SAVE_SETUP = 190;
constexpr int ID_SAVE_SETUP_AS = 191;
constexpr int ID_DEVICE_INFO = 206;
constexpr int ID_DISPLAY_TIME = 32789;
constexpr int ID_ZERO_TIME = 32790;
// Of the terminal.
constexpr int ID_SEND_STRING = 151;
constexpr int ID_STORE_STRING = 152;
constexpr int ID_LOAD_COMMANDS = 32788;
// Of the displays.
constexpr int ID_DISPLAY_SETTINGS = 123;
constexpr int ID_CONTINUAL_UPDATE = 124;
constexpr int ID_UPDATE = 125;
constexpr int ID_X_AXIS_RANGE = 140;
constexpr int ID_Y_AXIS_RANGE = 142;
constexpr int ID_ENLARGE = 145;
constexpr int ID_REDUCE = 146;
constexpr int ID_BLACK_AND_WHITE = 32773;
constexpr int ID_NUM_SETTINGS = 32778;
// Of the string store.
constexpr int ID_SEND_STORED = 32779;
// The class library's own commands.
using namespace ui::standard_commands;

// The status bar's lock indicators, after its message pane.
constexpr int ID_INDICATOR_CAPS = 59137;
constexpr int ID_INDICATOR_NUM = 59138;
constexpr int ID_INDICATOR_SCRL = 59139;
const std::vector<int>& StatusIndicators();

const ui::StringTable& Strings();
// The menu of a template id (IDR_*).
const ui::MenuTable& Menu(int id);
const std::vector<ui::Accelerator>& Accelerators();
const std::vector<int>& ToolBarButtons();
const ui::DialogTemplate& AboutDialog();

// The device dialogs and the string store's window.
constexpr int IDD_REVISION_LEVEL = 106;
constexpr int IDD_LOAD_COMMAND = 205;
constexpr int IDD_DEVICE_INFO = 210;
const ui::DialogTemplate& LoadCommandDialog();
const ui::DialogTemplate& InfoDialog();
const ui::DialogTemplate& LevelDialog();
// The list box 153 that covers the store's window, with both scroll bars.
const ui::DialogTemplate& StoreViewTemplate();

}  // namespace parlix
