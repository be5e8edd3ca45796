// PulsixW's resources: its strings and dialogs, with their ids.
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/strings.h"

namespace pulsix {

// Strings.
constexpr int IDS_SHEET_CAPTION = 150;
constexpr int IDS_REPEAT_OR_RESTART = 61448;

// The wizard page, dialog 132.
constexpr int IDD_TEST_PAGE = 132;
constexpr int IDC_PAGE_TITLE = 1002;
constexpr int IDC_PAGE_INTRO = 1003;
constexpr int IDC_PAGE_FOOTER = 1004;
constexpr int IDC_ZELK_TEST = 1006;
constexpr int IDC_CHANGE = 1007;

// The test dialog, dialog 134: result lines top to bottom, the prompt line, the buttons.
constexpr int IDD_TEST_DLG = 134;
constexpr int IDC_LINE1 = 1119;
constexpr int IDC_LINE2 = 1109;
constexpr int IDC_LINE3 = 1106;
constexpr int IDC_LINE4 = 1107;
constexpr int IDC_LINE5 = 1108;
constexpr int IDC_PROMPT = 1120;
constexpr int IDC_TEST_AREA = 1110;
constexpr int IDC_NEXT = 1111;
constexpr int IDC_REPEAT = 1112;
constexpr int IDC_RESTART = 1121;

constexpr int IDT_TEST_STEP = 5;

const ui::StringTable& Strings();
const ui::DialogTemplate& TestPageDialog();
const ui::DialogTemplate& TestDialog();

}  // namespace pulsix
