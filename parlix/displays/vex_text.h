// The text side of the validating numeric edit: how a value is shown, how typed text is read
// and checked against the edit's range, and which keys may be typed. Plain functions, so that
// the edit control only moves text and focus.
#pragma once

#include <QChar>
#include <QString>

#include <cstdint>

// The shown text of a value. Integer mode writes the whole number; otherwise the value gets
// nPrecision significant digits (1..13; any other value chooses 8, or 6 for values within
// 1e-14 of zero), and a run of three zeros or nines in the fraction ends the text there, the
// nines rounding up (12.9999 shows as 13, 0.12999999 as 0.13).
QString VexFormat(double value, bool bInteger, int32_t nPrecision);

// Reads a number the way the edit takes it: blanks around it are ignored, an empty text is 0,
// and the decimal point is "." whatever the desktop's language. False when anything but the
// number is left.
bool VexParse(const QString& text, double& number);

enum class VexCheck {
    Accepted,  // within the range (possibly snapped onto a bound)
    BadData,   // not a number
    OutOfRange,
};

struct VexVerdict {
    VexCheck check = VexCheck::Accepted;
    double number = 0.0;  // the number read, snapped onto a bound it missed by a hair
    bool adopt = false;   // Accepted, edited by the user and different: it becomes the value
};

// Checks the edit's text against min..max. A number outside the range by less than a
// ten-millionth of its width snaps onto the bound. The number is adopted when the text is not
// the one the edit last showed and it differs from the value (in integer mode: its whole part
// differs; otherwise by more than a ten-millionth of the value).
VexVerdict VexValidate(const QString& text, const QString& shown, double value, double min, double max, bool bInteger);

// The value clamped into min..max; of bounds the wrong way round the lower one wins.
double VexClamp(double value, double min, double max);

// What the edit returns to its dialog: in integer mode moved 0.1 away from zero, so that a
// truncation gives the whole number shown.
double VexReadBack(double value, bool bInteger);

// Whether a typed character may go in, judged on the text as it would be with the selection
// removed: control characters and digits always; in integer mode one "-"; otherwise one "-"
// (a second one after an exponent), one "." and one exponent letter.
bool VexKeyPasses(const QString& textWithoutSelection, QChar key, bool bInteger);

// Whether a typed character may go into a name: letters and digits, "#", "@", "_", "\\" and
// Backspace.
bool FStrKeyPasses(QChar key);

// The messages of a refused entry and their captions.
QString VexRangeMessage(double min, double max);  // "Allowed range is %g to %g"
extern const char* const kVexParseMessage;        // "Numeric parsing failed"
extern const char* const kVexParseCaption;        // "Entry rejected - bad data"
extern const char* const kVexRangeCaption;        // "Entry rejected - out of range"
