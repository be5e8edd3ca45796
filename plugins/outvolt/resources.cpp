/*
 * Holds the wizard's fixed data: one table of texts by id, and the layouts of the wizard page, the
 * test dialog and two entry dialogs. Each function builds its object on the first call and returns
 * a reference to that same constant object afterwards, so callers may keep the reference but
 * cannot alter the data. The page table in pages.cpp refers to the texts by number, and
 * FormatInstructions edits some of them by searching for phrases, so ids and wording have to
 * change together with that code. Controls that start with an empty text get their content at run
 * time.
 */
#include "plugins/outvolt/resources.h"

namespace outvolt {

// Several texts are patterns for FormatInstructions. In 7647 and 7650 the range behind "+- " must
// come last, because page 1 cuts off all that follows it. In 7660 and 7663 "Observe -" must be
// followed by exactly 15 characters of range. In 7680 the converter's name must follow "type (" in
// the closing sentence, and the quoted XX, "01" and "10" must keep their quotes and spacing. A
// reworded phrase raises no error: the text is then shown with the stored range or converter,
// whatever the device has.
const ui::StringTable& Strings() {
    // One text can serve several models, so an edit reaches all of them: 7690, with its limit of 7
    // LSBs and inputs 0-3, is the continuity text of models 2, 4, 6 and 8, while the other models
    // get 7686 with 3 LSBs. Text 7673 ends in a newline because the DAC lines are added straight
    // behind it, and its heading stands twice on one line, once for the even DACs and once for the
    // odd ones. Where a line is broken by hand, five spaces indent the rest under its number.
    static const ui::StringTable table{
        {150, "Outvolt  Set-up Main page"},
        {7000, " Analogue set-up"},
        {7647,
         "\n\n      Equipment required:\n\n 1) Kiv Zelk laboratory interface.\n 2) Oscilloscope.\n 3) Coaxial cable.\n "
         "4) Digital voltmeter (DVM).\n 5) Pot trimming tool or small screwdriver.\n\n      Instructions:\n 1) Connect "
         "the Zelk to the PC.\n 2) Remove top of Zelk.\n 3) Press <Voltage> to change voltage range (currently +- 10 "
         "volts).\n"},
        {7648, "Press <Voltage> to modify, <Next> to skip or <Quit> to exit"},
        {7649, " Test and calibrate Zelk DACs and ADC"},
        {7650,
         "      Initial settings.\n\n      Equipment required:\n 1) Kiv Zelk laboratory interface.\n 2) "
         "Oscilloscope.\n 3) Coaxial cable.\n 4) Digital voltmeter (DVM).\n\n      Instructions:\n 1) Connect the Zelk "
         "to the PC.\n 2) Press <Voltage> to change voltage range (currently +- 10 volts).\n"},
        {7651, "Press <Next> to skip or <Quit> to exit"},
        {7652,
         "      Initial settings.\n\n      Equipment required:\n 1) Kiv Zelk laboratory interface.\n 2) "
         "Oscilloscope.\n 3) Coaxial cable.\n 4) Digital voltmeter (DVM).\n\n      Instructions:\n 1) Connect the Zelk "
         "to the PC.\n"},
        {7660,
         "      DAC Ramp test.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Oscilloscope.\n\n      Instructions:\n 1) "
         "Connect the DAC output to be tested to the oscilloscope with the coaxial cable.\n 2) Observe -10 volts to "
         "+10 volts ramp for linearity.\n 3) Connect oscilloscope to BRI output and check brightness pulse for length "
         "and interval.\n"},
        {7661, "Press <Zelk test> to proceed, <Next>/<Back> to skip or <Quit> to exit"},
        {7662, " Ramp DAC Test"},
        {7663,
         "      DAC Ramp test.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Oscilloscope.\n\n      Instructions:\n 1) "
         "Connect the DAC output to be tested to the oscilloscope with the coaxial cable.\n 2) Observe -10 volts to "
         "+10 volts ramp for linearity."},
        {7664,
         "      DAC Calibration.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Digital voltmeter (DVM).\n 3) Pot "
         "trimming tool or small screwdriver.\n\n      Instructions:\n 1) Connect the DAC output being tested to the "
         "digital voltmeter with the coaxial cable.\n 2) Set output to specified voltage by adjusting flashing pot."},
        {7665,
         "      Second sample and hold.\n\n      Equipment:\n 1) Coaxial cable.\n 2) BNC T-piece connector.\n 3) Pot "
         "trimming tool or small screwdriver.\n\n      Instructions:\n 1) Connect the DAC output 0 to ADC input 0 and "
         "3 using the BNC T-piece\n     connector and coaxial cable."},
        {7666,
         "      DAC Calibration.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Digital voltmeter (DVM).\n 3) Pot "
         "trimming tool or small screwdriver.\n\n      Instructions:\n 1) Connect the DAC output being tested to the "
         "digital voltmeter with the coaxial cable.\n 2) Set output to specified voltage by adjusting the offset "
         "potentiometer."},
        {7667,
         "      DAC Calibration.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Digital voltmeter (DVM).\n\n      "
         "Instructions:\n 1) Connect the DAC output being tested to the digital voltmeter with the coaxial cable.\n 2) "
         "Enter the output voltages into the dialog as asked."},
        {7668,
         "      DAC Calibration.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Digital voltmeter (DVM).\n\n      "
         "Instructions:\n 1) Connect the DAC output being tested to the digital voltmeter with the coaxial cable.\n 2) "
         "Enter the output voltages into the dialog as asked.\n 3) For topbox DACs, set to specified voltage by "
         "adjusting the relevant potentiometer."},
        {7670,
         "      DAC Calibration.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Digital voltmeter (DVM).\n 3) Pot "
         "trimming tool or small screwdriver.\n\n      Instructions:\n 1) Connect the DAC output being tested to the "
         "digital voltmeter with the coaxial cable.\n 2) Set output to specified voltage by adjusting the relevant "
         "potentiometer."},
        {7671, " Set DAC outputs"},
        {7672, "Second sample and hold"},
        {7673,
         "      DAC output checks.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Digital voltmeter (DVM).\n\n      "
         "Instructions:\n 1) Connect each DAC to the DVM and check that the output is at the specified voltage within "
         "tolerance.\n\n     Test           Value         Tolerance                                                    "
         "             Test           Value          Tolerance\n"},
        {7674, " Check DAC outputs"},
        {7675,
         "      DAC output checks.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Digital voltmeter (DVM).\n\n      "
         "Instructions:\n 1) Connect each DAC to the DVM and check that the output is at the specified voltage within "
         "the specified tolerance.\n"},
        {7680,
         "      ADC Calibration and setup.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Digital voltmeter (DVM).\n 3) "
         "Pot trimming tool or small screwdriver.\n\n      Instructions:\n 1) Connect DAC 0 to DVM with coaxial cable "
         "and set to specified voltage by adjusting flashing pot.\n 2) Connect DAC 0 to ADC 0 and adjust flashing pot "
         "so that ADC reading displayed in binary on screen is equal to\n     the displayed value (\"XX\" indicates "
         "that these bits should be alternating between \"01\" and \"10\").\n 3) This procedure is performed for ADC "
         "offset and gain before checking the ADC for linearity and resetting DAC 0\n     to its original value.\n 4) "
         "Press <Block> to change ADC block type (ADS7800 selected)."},
        {7681, " ADC set up"},
        {7682,
         "      ADC Calibration and setup.\n\n      Equipment:\n 1) Two coaxial cables.\n 2) Digital voltmeter "
         "(DVM).\n\n       Instructions:\n 1) Connect DVM to DAC 0 with coaxial cable and read voltage.\n 2) Connect "
         "DAC 0 to ADC 0."},
        {7683,
         "      ADC Calibration and setup.\n\n      Equipment:\n 1) Two coaxial cables.\n 2) Digital voltmeter "
         "(DVM).\n 3) BNC T-piece connector.\n 4) Pot trimming tool or small screwdriver.\n\n       Instructions:\n 1) "
         "Connect the DAC output 0 to a T-piece on ADC input 0.\n 2) Use another cable to connect the T-piece to a "
         "6-digit DVM."},
        {7684,
         "      ADC input offset setup.\n\n      Equipment:\n 1) Shorting BNC connector.\n\n      Instructions:\n 1) "
         "Plug in the shorting BNC connector into each of the ADC inputs in turn.\n 2) Adjust the individual input "
         "amplifier offset for zero value as displayed."},
        {7685, " Input amplifier offset"},
        {7686,
         "      ADC Continuity test.\n\n      Equipment:\n 1) Coaxial cable.\n\n      Instructions:\n 1) Connect DAC 0 "
         "to each ADC input in turn with coaxial cable.\n 2) The test will fail if the connection is not detected "
         "within approximately\n     10 seconds or the ADC reading differs by more than 3 LSBs from what is expected."},
        {7687, " ADC continuity test"},
        {7690,
         "      ADC Continuity test.\n\n      Equipment:\n 1) Coaxial cable.\n\n      Instructions:\n 1) Connect DAC 0 "
         "to ADC inputs 0-3 in turn with coaxial cable.\n 2) The test will fail if the connection is not detected "
         "within approximately\n     10 seconds or the ADC reading differs by more than 7 LSBs from what is expected."},
        {7691,
         "      Programmable ADC gains test.\n\n      Equipment:\n 1) Coaxial cable.\n 2) Digital voltmeter (DVM).\n\n "
         "      Instructions:\n 1) Connect DVM to DAC 1 with coaxial cable and read voltage."},
        {7692, "Press <Zelk test> to proceed, <Back>to skip or <Quit> to exit\n"},
        {7693, " Patch options test"},
        {7695, " Programmable amplifier gains"},
        {7696,
         "      ADC EXT convert test.\n\n      Equipment:\n 1) Coaxial cable.\n\n      Instructions:\n 1) Connect or "
         "disconnect the BRI output to the EXT CONV input according to the prompt.\n 2) The result of the test will be "
         "displayed on screen.\n"},
        {7697,
         "      ADC EXT convert test.\n\n      Equipment:\n 1) Coaxial cable.\n\n      Instructions:\n 1) Connect "
         "Digital Output 0 or Clock Output to ADC input on the External Event test box \"ADC\".\n 2) The result of the "
         "test will be displayed on screen.\n"},
        {7698, "Press <Zelk test> to proceed, <Back>to skip or <Quit> to exit\n"},
        {7699, " External convert test"},
        {7700, "Press <Next>/<Back> to skip or <Quit> to exit"},
        {7703, "Press <Next> to continue or <Repeat> to repeat test."},
        {7704, "Press <Repeat> to repeat or <Restart> to restart test"},
        {7705, "Press <Next> to continue or <Exit> to abandon."},
        {7706, "Press <Next> to continue, <Repeat> to repeat test or <Exit> to abandon."},
        {7707, "Press <Next> to continue, <Repeat> to repeat for this DAC, <Skip> to skip DAC or <Exit> to abandon."},
        {7708, "Press <Next> to continue, <Repeat> to repeat for this DAC or <Exit> to abandon."},
        {7701, "Type in the 6 digit DVM value to update."},
        {7702, "Read the 6 digit DVM value and type it in (Volts)."},
    };
    return table;
}

// One layout serves all the wizard's pages, which is why title, introduction and footer are empty
// here; PageTexts carries one id for each of the three. The introduction ends at 41 + 125 = 166,
// three units above the footer, so a taller one needs the footer and the buttons moved down as
// well.
const ui::DialogTemplate& TestPageDialog() {
    // The height of 125 is nearly used up: text 7680 with the three-bit patterns put in has 15
    // lines, which at 8 units a line, the height of the test dialog's result lines, take 120 even
    // when none of them wraps.
    static const ui::DialogTemplate page = {
        .caption = "",
        .cx = 400,
        .cy = 202,
        .controls =
            {
                {IDC_PAGE_TITLE, ui::Kind::Static, "", 18, 9, 361, 11, ui::kCentre | ui::kNoPrefix},
                {IDC_PAGE_INTRO, ui::Kind::Static, "", 18, 41, 361, 125, ui::kNoPrefix},
                {IDC_PAGE_FOOTER, ui::Kind::Static, "", 18, 169, 361, 10, ui::kCentre | ui::kNoPrefix},
                {IDC_ZELK_TEST, ui::Kind::Button, "Zelk test", 334, 185, 50, 14},
                {IDC_CHANGE, ui::Kind::Button, "Change", 18, 185, 50, 14},
            },
    };
    return page;
}

// The frame is the area the pictures are drawn in, on a grid laid over it, so resizing it scales
// them too. It ends at 17 + 125 = 142, just above the statistics line at 144. The four result
// lines stand 12 units apart, but not in the order of their numbers: IDC_RESULT4 is the topmost at
// 159, and 1, 2 and 3 follow at 171, 183 and 195. Code that fills them has to go by id, not by
// position.
const ui::DialogTemplate& TestDialog() {
    // Exit carries IDCANCEL, the id with which Windows dialogs report cancelling, while Next has
    // an id of its own instead of IDOK. The buttons end at 213 + 14 = 227, inside the height of
    // 242.
    static const ui::DialogTemplate dialog = {
        .caption = "",
        .cx = 416,
        .cy = 242,
        .controls =
            {
                {IDC_NEXT, ui::Kind::Button, "Next", 31, 213, 51, 14, ui::kDefault},
                {IDC_DVM, ui::Kind::Button, "&DVM", 85, 213, 30, 14},
                {IDC_REPEAT, ui::Kind::Button, "Repeat", 141, 213, 50, 14},
                {IDC_RESTART, ui::Kind::Button, "Restart", 210, 213, 50, 14},
                {ui::IDCANCEL, ui::Kind::Button, "Exit", 316, 213, 50, 14},
                {IDC_TEST_AREA, ui::Kind::Frame, "", 17, 17, 382, 125},
                {IDC_RESULT4, ui::Kind::Static, "", 17, 159, 371, 8, ui::kNoPrefix},
                {IDC_RESULT1, ui::Kind::Static, "", 17, 171, 371, 8, ui::kNoPrefix},
                {IDC_RESULT2, ui::Kind::Static, "", 17, 183, 371, 8, ui::kNoPrefix},
                {IDC_RESULT3, ui::Kind::Static, "", 17, 195, 371, 8, ui::kNoPrefix},
                {IDC_ADC_STATS, ui::Kind::Static, "ADC Stats", 144, 144, 253, 8, ui::kNoPrefix},
            },
    };
    return dialog;
}

// The three labels share IDC_STATIC, so that id cannot tell them apart; whatever has to be read or
// set at run time needs an id of its own, as the three edits and the check box have. Each label
// sits 2 units below the top of its edit, which centres its 8 units on the edit's 12: 14 beside
// 12, 34 beside 32, 74 beside 72. The two buttons leave 40 units free on either side: OK starts at
// 40 and Cancel ends at 119 + 50 = 169 of 209.
const ui::DialogTemplate& GainSetupDialog() {
    static const ui::DialogTemplate dialog = {
        .caption = "ADC Gain Setup",
        .cx = 209,
        .cy = 127,
        .controls =
            {
                {ui::IDC_STATIC, ui::Kind::Static, "Clockwise rotation value", 12, 14, 120, 8},
                {IDC_GAIN_CLOCKWISE, ui::Kind::Edit, "", 138, 12, 58, 12},
                {ui::IDC_STATIC, ui::Kind::Static, "Counter-clockwise rotation value", 12, 34, 120, 8},
                {IDC_GAIN_COUNTER_CLOCKWISE, ui::Kind::Edit, "", 138, 32, 58, 12},
                {IDC_GAIN_RAW_RUN, ui::Kind::CheckBox, "This is a RAW run", 12, 52, 120, 10},
                {ui::IDC_STATIC, ui::Kind::Static, "Type in the board serial number", 12, 74, 120, 8},
                {IDC_GAIN_BOARD, ui::Kind::Edit, "", 138, 72, 58, 12},
                {ui::IDOK, ui::Kind::Button, "OK", 40, 102, 50, 14, ui::kDefault},
                {ui::IDCANCEL, ui::Kind::Button, "Cancel", 119, 102, 50, 14},
            },
    };
    return dialog;
}

// Here Next carries IDOK, unlike the test dialog's Next with IDC_NEXT, so a handler written for
// one does not fit the other, whereas IDC_DVM is the same id in both. IDOK therefore stands for a
// step forward between Back and Exit, and code handling it should not take it for the end of the
// dialog. The channel edit is read-only: it displays the channel, and the user cannot pick one by
// typing. The value edit is the only field open to typing.
const ui::DialogTemplate& B3ATrimDialog() {
    // The group box spans 4 to 306 across and 4 to 31 down, and both the prompt and the value edit
    // have to stay within it: the edit ends at 230 + 70 = 300 and 11 + 14 = 25. The prompt ends at
    // 7 + 218 = 225, so a longer one needs the edit moved to the right. Exit ends at 269 + 37 =
    // 306, in line with the box and the messages.
    static const ui::DialogTemplate dialog = {
        .caption = "BravaZelk-3A ADC trim",
        .cx = 310,
        .cy = 128,
        .controls =
            {
                {ui::IDC_STATIC, ui::Kind::GroupBox, "6-digit Voltmeter values", 4, 4, 302, 27},
                {IDC_TRIM_ENTRY_PROMPT, ui::Kind::Static, "Prompt for text entry goes here", 7, 16, 218, 8,
                 ui::kNoPrefix},
                {IDC_TRIM_VALUE, ui::Kind::Edit, "", 230, 11, 70, 14},
                {IDC_TRIM_MESSAGE, ui::Kind::Static, "", 4, 35, 302, 18, ui::kNoPrefix},
                {IDC_TRIM_STATE_PROMPT, ui::Kind::Static, "", 4, 61, 302, 35, ui::kNoPrefix},
                {IDC_TRIM_CHANNEL_LABEL, ui::Kind::Static, "Channel ", 4, 112, 31, 12},
                {IDC_TRIM_CHANNEL, ui::Kind::Edit, "", 36, 112, 40, 12, ui::kReadOnly},
                {IDC_TRIM_BACK, ui::Kind::Button, "&Back", 105, 110, 50, 14},
                {ui::IDOK, ui::Kind::Button, "&Next", 157, 110, 50, 14, ui::kDefault},
                {IDC_DVM, ui::Kind::Button, "&DVM", 209, 110, 25, 14},
                {ui::IDCANCEL, ui::Kind::Button, "Exit", 269, 110, 37, 14},
            },
    };
    return dialog;
}

}  // namespace outvolt
