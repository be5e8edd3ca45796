// The display dialogs' templates, with their control ids, in dialog units. The ids live in a
// namespace of their own, so that they never meet the program's resource names.
#pragma once

#include "platform/ui/dialog.h"

namespace display_res {

// Templates.
constexpr int IDD_COLOURS = 141;         // "Colour selection"
constexpr int IDD_GRAPH_SETTINGS = 136;  // "Graphical Display Configuration"
constexpr int IDD_NUM_SETTINGS = 138;    // "Numeric Display Configuration"
constexpr int IDD_X_AXIS = 180;          // "X Axis Range"
constexpr int IDD_Y_AXIS = 200;          // "Y Axis Range"

// The framework's help command, sent by every Help button.
constexpr int ID_HELP = 57670;
// The program's icon in the settings dialogs.
constexpr int IDC_PROGRAM_ICON = 128;

// Colour selection: swatch IDC_FIRST_SWATCH + i shows colour i.
constexpr int IDC_FIRST_SWATCH = 130;

// Graphical and numeric display configuration.
constexpr int IDC_X_AXIS = 102;
constexpr int IDC_Y_AXIS = 103;
constexpr int IDC_SIGNED = 104;
constexpr int IDC_BYTE_DATA = 107;
constexpr int IDC_WORD_DATA = 108;
constexpr int IDC_LONG_DATA = 109;
constexpr int IDC_START = 110;
constexpr int IDC_END = 111;  // the numeric dialog's width
constexpr int IDC_Y_MAX = 112;
constexpr int IDC_Y_MIN = 113;
constexpr int IDC_HEXADECIMAL = 154;
constexpr int IDC_DECIMAL = 155;

// X axis range.
constexpr int IDC_LEFT = 181;
constexpr int IDC_RIGHT = 182;
constexpr int IDC_SHOW_ALL = 183;
constexpr int IDC_BY_WIDTH = 184;
constexpr int IDC_WIDTH = 185;

// Y axis range.
constexpr int IDC_FULL_RANGE = 202;
constexpr int IDC_TOP = 203;
constexpr int IDC_BOTTOM = 204;
constexpr int IDC_OPTIMISE = 207;

// The template of one of the dialogs above.
const ui::DialogTemplate& DisplayDialog(int idd);

}  // namespace display_res
