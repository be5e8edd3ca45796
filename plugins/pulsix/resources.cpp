/*
 * Holds the wizard's fixed texts and the layouts of its page and test dialog as constant data.
 * Each function builds its table on the first call and hands out a reference to the same object
 * afterwards. Controls are tied to the rest of the plug-in by the ids in resources.h. The captions
 * and the static controls start empty, so their text has to be set by the code that opens the
 * dialogs.
 */
#include "plugins/pulsix/resources.h"

namespace pulsix {

// Looks are part of these texts: the leading spaces and line breaks indent the lists, and where a
// literal is split over source lines the pieces join with nothing between them, so a space at the
// seam must be kept in one of them. Several tests have two wordings, one for plain cables and one
// for the External Event test box, such as 7696 and 7697. 7673 adds the T-piece to 7672, which
// corresponds to the second cable that PictureCabling asks for from model 4 on.
const ui::StringTable& Strings() {
    // A function-local static is initialised once, even with concurrent first calls, and lives
    // until the program ends, so callers may keep the reference.
    static const ui::StringTable table{
        {150, "Pulsix  Set-up Main page"},
        {7647,
         "\n\n      Equipment required:\n\n 1) Kiv Zelk laboratory interface.\n 2) 2 BNC to BNC coaxial cables. \n 3)  "
         "BNC to test hooks coaxial cable (for 4 MHz test).\n\n    NOTE:\n\n * A failure of the Clock F2 input will "
         "probably result in the failure of subsequent tests.\n * The Clock F input test checks for crosstalk between "
         "that input and the other Clock F\n    inputs as well as the Event inputs.\n * The Event input test only "
         "checks for crosstalk between Event inputs."},
        {7648, "Press <Next> to proceed or <Quit> to exit"},
        {7649, "  TEST Zelk EVENTS & CLOCKS"},
        {7650,
         "\n\n      Equipment required:\n\n 1) Kiv Zelk laboratory interface.\n 2) 1 BNC to BNC coaxial cable. \n 3) 1 "
         "External Event test box."},
        {7660,
         "\n\n      Test for shorts between connectors.\n\n      Instructions\n\n 1) Check for shorts between BRI and "
         "clock F inputs.\n 2) Check all count values and all clocked counters.\n 3) Check for shorts between BRI and "
         "Event inputs.\n 4) Check for shorts between OUT and clock F inputs.\n 5) Check for shorts between OUT and "
         "Event inputs.\n 6) Display PASSED or FAILED message.\n"},
        {7661, "Press <Zelk test> to proceed, <Next>,  <Back> to skip or <Quit> to exit"},
        {7662, "  SPURIOUS EVENTS TEST"},
        {7663,
         "\n\n      Test for spurious events.\n\n      Instructions:\n\n 1) Check Ev4..Ev2 from rear panel inputs, "
         "Ev1..Ev0 from E1..E0 inputs.\n 2) Check Ev4..Ev0 from rear panel inputs.\n 3) Check Ev4..Ev0 from the "
         "trigger input."},
        {7664,
         "\n\n      Test Clock F input.\n\n      Equipment:\n 1) Two BNC to BNC coaxial cables.\n\n      "
         "Instructions:\n 1)Testing active Clock F input.\n 2) Connect BRI to Clock F2. \n 3) Connect Clock OUT to "
         "active Clock F."},
        {7671, " CLOCK F TEST"},
        {7672,
         "\n\n      Test Clock F input.\n\n      Equipment:\n 1) Coaxial cable. \n 2) External Event test box.\n\n     "
         " Instructions:\n 1) Connect the relevant Digital Output to Clock F input on the External Event test box."},
        {7673,
         "\n\n      Test Clock F input.\n\n      Equipment:\n 1) Two coaxial cables. \n 2) External Event test box.\n "
         "3) BNC T-piece connector.\n\n      Instructions:\n 1) Connect the relevant Digital Output to Clock F and ADC "
         "input on the External Event test box\n     using the BNC T-piece  connector and two coaxial cables."},
        {7681, "  EVENTS TEST"},
        {7682,
         "\n\n      Test Event inputs.\n\n      Equipment:\n 1) Coaxial cable.\n 2) External Event test box.\n\n      "
         "Instructions:\n 1) Connect Digital Output or Clock Output to a relevant Event input on the External Event "
         "test box .\n 2) The result of the test will be displayed on screen.\n"},
        {7683,
         "\n\n      Test Event inputs.\n\n      Equipment:\n 1) 2 BNC to BNC coaxial cables.\n\n      Instructions:\n "
         "1) Open/Closer switch for active Clock of switch pack on upper board.\n 2) Connect BRI to Clock F2'. \n 3) "
         "Connect Clock OUT to active Event input.\n 4) The result of the test will be displayed on screen.\n"},
        {7686,
         "\n\n      Equipment:\n 1)  Two BNC to BNC coaxial cables.\n 2) BNC to test hooks coaxial cable.\n\n      "
         "Instructions:\n 1) Connect active Clock F to PH2 or 4MHz Test Point on Digital Board"},
        {7687, " CLOCK F  INPUTS at 4 MHz"},
        {7696,
         "\n\n      Test ADC EXT input.\n\n      Equipment:\n 1) Coaxial cable.\n\n      Instructions:\n 1) Connect or "
         "disconnect the BRI output to the EXT CONV input according to the prompt.\n 2) The result of the test will be "
         "displayed on screen.\n"},
        {7697,
         "\n\n      Test ADC EXT input.\n\n      Equipment:\n 1) Coaxial cable.\n 2) External Event test box.\n\n      "
         "Instructions:\n 1) Connect Digital Output 0 or Clock Output to ADC input on the External Event test box "
         "\"ADC\".\n 2) The result of the test will be displayed on screen.\n"},
        {7698, "Press <Zelk test> to proceed, <Back>to skip or <Quit> to exit\n"},
        {7699, "  EXTERNAL CONVERT TEST"},
        {61448, "Press <Repeat> to repeat or <Restart> to restart test"},
    };
    return table;
}

// The four numbers of a control are left, top, width and height. The intro takes 41 to 166 and the
// footer 169 to 179, just above the buttons at 185, so a longer intro text has only 3 units to
// grow into before it meets the footer. The Change button starts hidden and appears only if code
// shows it.
const ui::DialogTemplate& TestPageDialog() {
    static const ui::DialogTemplate page = {
        .caption = "",
        .cx = 400,
        .cy = 202,
        .controls =
            {
                {IDC_PAGE_TITLE, ui::Kind::Static, "", 18, 9, 361, 11, ui::kCentre},
                {IDC_PAGE_INTRO, ui::Kind::Static, "", 18, 41, 361, 125, ui::kNoPrefix},
                {IDC_PAGE_FOOTER, ui::Kind::Static, "", 18, 169, 361, 10, ui::kCentre | ui::kNoPrefix},
                {IDC_ZELK_TEST, ui::Kind::Button, "Zelk test", 334, 185, 50, 14},
                {IDC_CHANGE, ui::Kind::Button, "Change", 99, 185, 50, 14, ui::kHidden},
            },
    };
    return page;
}

// The frame ends at 142, and the five result lines follow from 147 at a spacing of 12, each 8
// high. The prompt sits at 209, 14 below the last line's top, and ends 6 above the buttons. The
// line ids do not rise from top to bottom (1119, 1109, 1106, 1107, 1108), so lines must be reached
// by name and not by adding to the first id. Exit carries the general cancel id instead of one of
// its own.
const ui::DialogTemplate& TestDialog() {
    // Designated initialisers must follow the order in which ui::DialogTemplate declares its
    // members, so caption, sizes and controls cannot be rearranged freely.
    static const ui::DialogTemplate dialog = {
        .caption = "",
        .cx = 416,
        .cy = 249,
        .controls =
            {
                {IDC_TEST_AREA, ui::Kind::Frame, "", 17, 17, 382, 125},
                {IDC_LINE1, ui::Kind::Static, "", 17, 147, 371, 8, ui::kNoPrefix},
                {IDC_LINE2, ui::Kind::Static, "", 17, 159, 371, 8, ui::kNoPrefix},
                {IDC_LINE3, ui::Kind::Static, "", 17, 171, 371, 8, ui::kNoPrefix},
                {IDC_LINE4, ui::Kind::Static, "", 17, 183, 371, 8, ui::kNoPrefix},
                {IDC_LINE5, ui::Kind::Static, "", 17, 195, 371, 8, ui::kNoPrefix},
                {IDC_PROMPT, ui::Kind::Static, "", 17, 209, 371, 8, ui::kNoPrefix},
                {IDC_NEXT, ui::Kind::Button, "Next", 31, 223, 51, 14, ui::kDefault},
                {IDC_REPEAT, ui::Kind::Button, "Repeat", 137, 223, 50, 14},
                {IDC_RESTART, ui::Kind::Button, "Restart", 208, 223, 50, 14},
                {ui::IDCANCEL, ui::Kind::Button, "Exit", 316, 223, 50, 14},
            },
    };
    return dialog;
}

}  // namespace pulsix
