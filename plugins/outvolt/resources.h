// OutvoltW's resources: its strings and dialogs, with their ids.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/strings.h"

namespace outvolt {

// Strings.
constexpr int IDS_SHEET_CAPTION = 150;
// The tests' strings from here on are loaded by id at run time, through Strings().
constexpr int IDS_PAGE_SUFFIX = 7000;
// CTestDlg::ShowPrompt puts this text on the status line, IDC_RESULT1; any other id goes to
// IDC_RESULT3.
constexpr int IDS_DVM_TYPE_VALUE = 7701;
constexpr int IDS_READ_DVM_VALUE = 7702;
constexpr int IDS_NEXT_OR_REPEAT = 7703;
constexpr int IDS_REPEAT_OR_RESTART = 7704;
constexpr int IDS_NEXT_OR_EXIT = 7705;
constexpr int IDS_NEXT_REPEAT_OR_EXIT = 7706;
constexpr int IDS_NEXT_REPEAT_SKIP_DAC = 7707;
constexpr int IDS_NEXT_REPEAT_DAC = 7708;

// The wizard page, dialog 132.
constexpr int IDD_TEST_PAGE = 132;
constexpr int IDC_PAGE_TITLE = 1002;
constexpr int IDC_PAGE_INTRO = 1003;
constexpr int IDC_PAGE_FOOTER = 1004;
constexpr int IDC_ZELK_TEST = 1006;
constexpr int IDC_CHANGE = 1007;

// The test dialog, dialog 134.
constexpr int IDD_TEST_DLG = 134;
// CTestDlg uses these four lines for the status, the warnings and bench requests, the prompts and
// the header, in that order.
constexpr int IDC_RESULT1 = 1106;
constexpr int IDC_RESULT2 = 1107;
constexpr int IDC_RESULT3 = 1108;
constexpr int IDC_RESULT4 = 1109;
constexpr int IDC_TEST_AREA = 1110;
constexpr int IDC_NEXT = 1111;
constexpr int IDC_REPEAT = 1112;
constexpr int IDC_VALUE1 = 1113;
// An id has to be unique within its own dialog, no further: 1114 is also IDC_GAIN_RAW_RUN in
// dialog 137.
constexpr int IDC_VALUE2 = 1114;
// Test 3 shows this button with the caption "Skip", set at run time.
constexpr int IDC_RESTART = 1121;
constexpr int IDC_DVM = 1130;
constexpr int IDC_ADC_STATS = 1131;

// CTestDlg's timer: it is killed while a step runs and set again for 200 ms afterwards.
constexpr int IDT_TEST_STEP = 5;

// The ADC gain set-up, dialog 137.
constexpr int IDD_GAIN_SETUP = 137;
constexpr int IDC_GAIN_RAW_RUN = 1114;
constexpr int IDC_GAIN_CLOCKWISE = 1116;
constexpr int IDC_GAIN_COUNTER_CLOCKWISE = 1117;
constexpr int IDC_GAIN_BOARD = 1118;

// The BravaZelk-3A ADC trim, dialog 145.
constexpr int IDD_B3A_TRIM = 145;
constexpr int IDC_TRIM_STATE_PROMPT = 1122;
constexpr int IDC_TRIM_BACK = 1123;
constexpr int IDC_TRIM_CHANNEL_LABEL = 1124;
constexpr int IDC_TRIM_CHANNEL = 1125;
constexpr int IDC_TRIM_MESSAGE = 1127;
constexpr int IDC_TRIM_ENTRY_PROMPT = 1128;
constexpr int IDC_TRIM_VALUE = 1129;
constexpr int IDT_TRIM = 1;

const ui::StringTable& Strings();
const ui::DialogTemplate& TestPageDialog();
const ui::DialogTemplate& TestDialog();
const ui::DialogTemplate& GainSetupDialog();
const ui::DialogTemplate& B3ATrimDialog();

}  // namespace outvolt
