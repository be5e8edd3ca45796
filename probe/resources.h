// ZelkProbe32's resources: its strings, menus, accelerators and dialogs, with their ids.
#pragma once

#include "probe/test_rows.h"

#include "platform/ui/commands.h"
#include "platform/ui/dialog.h"
#include "platform/ui/docview.h"
#include "platform/ui/standard_commands.h"
#include "platform/ui/strings.h"

#include <array>
#include <vector>

namespace probe {

// Commands of the program's own.
constexpr int ID_RUN_ONCE = 32768;
constexpr int ID_RUN_CONTINUOUS = 32769;
constexpr int ID_STOP_TESTS = 32777;
constexpr int ID_VIEW_FONT = 32778;
constexpr int ID_ZELK_INFO = 32786;
constexpr int ID_CLEAR_ALL = 32787;
constexpr int ID_SETTINGS = 32790;
constexpr int ID_UPDATE_FLASH = 32791;
constexpr int ID_SAVE_FLASH = 32792;
constexpr int ID_ALL_ON = 32798;
constexpr int ID_ALL_OFF = 32799;
constexpr int ID_WEB_SITE = 32801;
constexpr int ID_ZELK_OPTIONS = 32802;
constexpr int ID_CLEAR_FLASH = 32805;
constexpr int ID_SHOW_TIME = 32807;
// The class library's own commands.
using namespace ui::standard_commands;

// Strings.
constexpr int IDR_MAINFRAME = 128;
constexpr int IDS_PASSES_PANE = 106;
constexpr int IDS_ERRORS_PANE = 108;
constexpr int IDS_WEB_ACCESS_DENIED = 59394;
constexpr int IDS_WEB_NO_BROWSER = 59395;
constexpr int IDS_WEB_NO_MEMORY = 59396;
constexpr int IDS_WEB_UNKNOWN = 59397;
constexpr int IDS_MAIN_TITLE = 200;
constexpr int IDS_DEVICE_WORKING = 201;
constexpr int IDS_STOPPING = 202;
constexpr int IDS_CLOSING = 203;
constexpr int IDS_ASK_TO_SAVE = 204;
constexpr int IDS_OPEN_FAILED = 205;

// Dialogs.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_TEST_BAR = 104;
constexpr int IDD_SETTINGS = 108;
constexpr int IDC_BUILT = 167;
constexpr int IDC_VERSION = 168;
constexpr int IDC_DEVICE_LIST = 188;
constexpr int IDD_OPTIONS = 112;
constexpr int IDC_RANGE_LIST = 174;
constexpr int IDC_TRISTATE_LIST = 175;
constexpr int IDC_TRISTATE_TEXT = 189;
constexpr int IDC_TRISTATE_NOTE = 190;
constexpr int IDD_READ_FLASH = 176;
constexpr int IDC_FLASH_LIST = 171;
constexpr int IDC_FLASH_HEADING = 172;

// The plug-ins' Tests-menu items, one per table entry.
constexpr int ID_PLUGIN_FIRST = 5000;
constexpr int ID_PLUGIN_LAST = 5019;

extern const ui::StringTable strings;
extern const ui::MenuTable menus;
extern const std::vector<ui::Accelerator> accelerators;
extern const ui::DialogTemplate aboutDialog;
extern const ui::DialogTemplate testBarDialog;
extern const ui::DialogTemplate settingsDialog;
extern const ui::DialogTemplate optionsDialog;
extern const ui::DialogTemplate readFlashDialog;
// The file dialogs of the flash commands: their titles, filter and default extension.
struct FlashFileDialogTexts {
    const char* loadTitle;
    const char* saveTitle;
    const char* filter;  // "name (patterns)|patterns|..." as the class library writes it
    const char* defaultExtension;
};
extern const FlashFileDialogTexts kFlashFileDialog;
// The choices of the options dialog's lists 174 and 175, in value order.
extern const std::array<const char*, 2> kRangeNames;
extern const std::array<const char*, 4> kTriStateNames;

}  // namespace probe
