/*
 * Holds the layouts of the five display dialogs in one table, keyed by dialog id. The table is
 * built on the first request, each entry going through a small helper that fills in the template,
 * and DisplayDialog then hands out references into it. The dialog classes find their controls by
 * the ids given here, so an id, a control's kind and the code that handles it have to change
 * together. Positions can be altered freely as far as that code is concerned, as it does not read
 * them.
 */
#include "parlix/displays/display_resources.h"

#include <map>

namespace display_res {
namespace {

using ui::Control;
using ui::IDC_STATIC;
using ui::IDCANCEL;
using ui::IDOK;
using ui::kDefault;
using ui::kGroup;
using ui::Kind;
using ui::kSort;

// None of them is centred: each appears where its template puts it on its owner.
ui::DialogTemplate Template(const char* caption, int cx, int cy, std::vector<Control> controls) {
    ui::DialogTemplate t;
    t.caption = caption;
    // Sizes are in the same dialog units as the four numbers of each control: x, y, width and
    // height. In the colour dialog the buttons start at 82 and are 50 wide, so they end at 132 and
    // leave a margin of 7 in the width of 139. The other four dialogs keep the same right margin,
    // so a wider button column needs a wider dialog.
    t.cx = cx;
    t.cy = cy;
    t.centred = false;
    // The list came in by value and is not used again here, so it is moved rather than copied a
    // second time.
    t.controls = std::move(controls);
    return t;
}

// A local static is built when control first reaches it, and only once even if several threads
// arrive together. Building it on demand also means that no other file's static initialisation can
// see it half made.
const std::map<int, ui::DialogTemplate>& Dialogs() {
    // Swatches are matched to colours by id and not by place in the list: in the Axes group 135
    // stands before 134, because the text colour (135 - 130 = 5, COL_AXES_TEXT) is shown above the
    // background (4, COL_AXES_BACK). Custom controls get their widgets from the factory passed by
    // the dialog's constructor, which must know their ids: 130 to 135 in the colour dialog, 128
    // for the icon. kGroup marks the first radio button of a set, so the numeric dialog has it
    // twice, on Hexadecimal and on Byte Data.
    static const std::map<int, ui::DialogTemplate> dialogs = {
        {IDD_COLOURS, Template("Colour selection", 139, 114,
                               {
                                   {IDOK, Kind::Button, "OK", 82, 7, 50, 14, kDefault},
                                   {IDCANCEL, Kind::Button, "Cancel", 82, 24, 50, 14},
                                   {ID_HELP, Kind::Button, "Help", 82, 41, 50, 14},
                                   {IDC_STATIC, Kind::GroupBox, "Chart display", 7, 7, 68, 63},
                                   {IDC_STATIC, Kind::Static, "TraceF:", 14, 20, 28, 8},
                                   {130, Kind::Custom, "", 44, 18, 24, 11},
                                   {IDC_STATIC, Kind::Static, "TraceB:", 14, 33, 28, 8},
                                   {131, Kind::Custom, "", 44, 31, 24, 11},
                                   {IDC_STATIC, Kind::Static, "TextF:", 14, 46, 28, 8},
                                   {132, Kind::Custom, "", 44, 44, 24, 11},
                                   {IDC_STATIC, Kind::Static, "TextB:", 14, 59, 28, 8},
                                   {133, Kind::Custom, "", 44, 57, 24, 11},
                                   {IDC_STATIC, Kind::GroupBox, "Axes", 7, 74, 68, 36},
                                   {IDC_STATIC, Kind::Static, "Text:", 14, 87, 28, 8},
                                   {135, Kind::Custom, "", 44, 85, 24, 11},
                                   {IDC_STATIC, Kind::Static, "Back:", 14, 100, 28, 8},
                                   {134, Kind::Custom, "", 44, 98, 24, 11},
                               })},
        {IDD_GRAPH_SETTINGS, Template("Graphical Display Configuration", 193, 118,
                                      {
                                          {IDC_STATIC, Kind::GroupBox, "Options", 7, 7, 62, 86},
                                          {IDC_SIGNED, Kind::CheckBox, "Signed", 14, 19, 50, 10},
                                          {IDC_X_AXIS, Kind::CheckBox, "X Axis", 14, 31, 50, 10},
                                          {IDC_Y_AXIS, Kind::CheckBox, "Y Axis", 14, 43, 50, 10},
                                          {IDC_BYTE_DATA, Kind::RadioButton, "Byte Data", 14, 57, 50, 10, kGroup},
                                          {IDC_WORD_DATA, Kind::RadioButton, "Word Data", 14, 69, 50, 10},
                                          {IDC_LONG_DATA, Kind::RadioButton, "Long Data", 14, 81, 50, 10},
                                          {IDC_STATIC, Kind::GroupBox, "Data", 75, 7, 111, 72},
                                          {IDC_STATIC, Kind::Static, "Start Address", 82, 21, 50, 8},
                                          {IDC_START, Kind::Edit, "", 134, 19, 46, 12},
                                          {IDC_STATIC, Kind::Static, "End Address", 82, 35, 50, 8},
                                          {IDC_END, Kind::Edit, "", 134, 33, 46, 12},
                                          {IDC_STATIC, Kind::Static, "Y Max", 82, 49, 50, 8},
                                          {IDC_Y_MAX, Kind::Edit, "", 134, 47, 46, 12},
                                          {IDC_STATIC, Kind::Static, "Y Min", 82, 63, 50, 8},
                                          {IDC_Y_MIN, Kind::Edit, "", 134, 61, 46, 12},
                                          {IDOK, Kind::Button, "Ok", 32, 98, 48, 14, kDefault},
                                          {IDCANCEL, Kind::Button, "Cancel", 85, 98, 48, 14},
                                          {ID_HELP, Kind::Button, "Help", 138, 98, 48, 14},
                                          {IDC_PROGRAM_ICON, Kind::Custom, "", 7, 96, 21, 20},
                                      })},
        {IDD_NUM_SETTINGS, Template("Numeric Display Configuration", 187, 138,
                                    {
                                        {IDC_STATIC, Kind::GroupBox, "Display", 7, 7, 80, 40},
                                        {IDC_HEXADECIMAL, Kind::RadioButton, "Hexadecimal", 14, 19, 66, 10, kGroup},
                                        {IDC_DECIMAL, Kind::RadioButton, "Decimal", 14, 31, 66, 10},
                                        {IDC_STATIC, Kind::GroupBox, "Options", 7, 53, 80, 72},
                                        {IDC_SIGNED, Kind::CheckBox, "Signed", 14, 66, 66, 10},
                                        {IDC_BYTE_DATA, Kind::RadioButton, "Byte Data", 14, 82, 66, 10, kGroup},
                                        {IDC_WORD_DATA, Kind::RadioButton, "Word Data", 14, 94, 66, 10},
                                        {IDC_LONG_DATA, Kind::RadioButton, "Long Data", 14, 106, 66, 10},
                                        {IDC_STATIC, Kind::GroupBox, "Data Address (bytes)", 94, 7, 86, 50},
                                        {IDC_STATIC, Kind::Static, "Start", 101, 22, 26, 8},
                                        {IDC_START, Kind::Edit, "", 128, 20, 46, 12},
                                        {IDC_STATIC, Kind::Static, "Width ", 101, 38, 26, 8},
                                        {IDC_END, Kind::Edit, "", 128, 36, 46, 12},
                                        {IDCANCEL, Kind::Button, "Cancel", 130, 77, 50, 14},
                                        {IDOK, Kind::Button, "Ok", 130, 94, 50, 14, kDefault},
                                        {ID_HELP, Kind::Button, "Help", 130, 111, 50, 14},
                                        {IDC_PROGRAM_ICON, Kind::Custom, "", 100, 77, 21, 20},
                                    })},
        {IDD_X_AXIS, Template("X Axis Range", 177, 66,
                              {
                                  {IDC_STATIC, Kind::Static, "&Left", 7, 9, 28, 8},
                                  {IDC_LEFT, Kind::ComboBox, "", 40, 7, 70, 80, kSort},
                                  {IDC_STATIC, Kind::Static, "&Right", 7, 26, 28, 8},
                                  {IDC_RIGHT, Kind::ComboBox, "", 40, 24, 70, 80, kSort},
                                  {IDC_BY_WIDTH, Kind::CheckBox, "&Width", 7, 42, 32, 10},
                                  {IDC_WIDTH, Kind::Edit, "", 40, 41, 70, 12},
                                  {IDC_SHOW_ALL, Kind::Button, "Show &All", 120, 7, 50, 14},
                                  {IDCANCEL, Kind::Button, "Cancel", 120, 24, 50, 14},
                                  {IDOK, Kind::Button, "Ok", 120, 41, 50, 14, kDefault},
                              })},
        {IDD_Y_AXIS, Template("Y Axis Range", 178, 60,
                              {
                                  {IDC_STATIC, Kind::Static, "&Top", 7, 9, 30, 8},
                                  {IDC_TOP, Kind::Edit, "", 40, 7, 70, 12},
                                  {IDC_STATIC, Kind::Static, "&Bottom", 7, 25, 30, 8},
                                  {IDC_BOTTOM, Kind::Edit, "", 40, 23, 70, 12},
                                  {IDC_FULL_RANGE, Kind::Button, "&Full Range", 121, 7, 50, 14},
                                  {IDC_OPTIMISE, Kind::Button, "&Optimise", 121, 24, 50, 14},
                                  {IDCANCEL, Kind::Button, "Cancel", 67, 41, 50, 14},
                                  {IDOK, Kind::Button, "Ok", 121, 41, 50, 14, kDefault},
                              })},
    };
    // Returning a reference is sound because the static lasts until the program exits; the map is
    // const, so the entries stay where they are.
    return dialogs;
}

}  // namespace

// The id must be a key of the table: at() throws std::out_of_range for any other. A new dialog
// therefore needs both its IDD_ constant in the header and an entry under that constant, and the
// constant must be unique, since a map keeps only one entry for a key.
const ui::DialogTemplate& DisplayDialog(int idd) { return Dialogs().at(idd); }

}  // namespace display_res
