// The ADC gain set-up that ends the ADC set-up test on the BravaZelk and LumoZelk models with
// pots: the live value the person turns to zero, the older BravaZelk boards whose gain pot has
// too little range (the error read at both ends of its travel chooses a fixed resistor to fit),
// the "ADC Gain Setup" dialog that confirms those values, and the calibration log.
#pragma once

#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"

#include <QString>

#include <ctime>
#include <filesystem>
#include <string>

namespace outvolt {

class CTestDlg;

// The resistor that fits a mean gain error d (ADC counts): its value in kilohms and where it
// goes. Beyond the table: "ERROR" and -1; 0 or a gap between rows: value 0.
struct GainResistor {
    int value = -1;
    const char* position = "NONE";
};
GainResistor PickGainResistor(int d);

// The report once both ends of the pot were confirmed.
struct ResistorResult {
    bool needed = false;  // a resistor must be fitted before the test goes on
    int mean = 0;         // (clockwise + counter-clockwise) / 2, toward zero
    GainResistor resistor;
    QString text;  // empty when not a RAW run
};
ResistorResult ResistorReport(int clockwise, int counterClockwise, bool raw);

// The log's name, and its folder: the profile's Settings/"Calibration Log Folder" when set, else
// the program's folder.
inline constexpr const char* kGainLogName = "ISSCADC.TXT";
std::filesystem::path GainLogFolder();

// A board text fit for one log line: control characters dropped, so no text can start a record.
QString LogBoardText(const QString& board);
// The result text of a record: the board, RAW or ADJ, both values and the resistor.
std::string GainLogResult(const QString& board, bool raw, int clockwise, int counterClockwise,
                          const GainResistor& resistor);
// One record: the local date and time right-aligned in 21, a blank, the result, a line break.
std::string GainLogLine(std::time_t when, const std::string& result);
// Appends one record to the log in `folder` (made when missing), in the ANSI code page; false
// when it could not be written.
bool AppendGainLog(const std::filesystem::path& folder, const std::string& result, std::time_t when);

// "ADC Gain Setup": the two values read at the pot's ends, whether this is a RAW run and the
// board's serial number.
class CBravaGainDlg : public ui::Dialog {
public:
    CBravaGainDlg(const QString& board, bool raw, int clockwise, int counterClockwise, QWidget* parent);

    QString Board() const { return m_board; }
    bool Raw() const { return m_raw; }
    int Clockwise() const { return m_clockwise; }
    int CounterClockwise() const { return m_counterClockwise; }

    void OnOK() override;

protected:
    void OnInitDialog() override;

private:
    QString m_board;
    bool m_raw;
    int m_clockwise, m_counterClockwise;
};

// The gain set-up's state inside the ADC set-up test.
class GainSetup {
public:
    // `oldGainPot`: the older BravaZelk gain pot whose two ends are read first.
    explicit GainSetup(bool oldGainPot);

    // The live value, when the swing phase has fixed the count difference `swing`.
    void TimerStep(CTestDlg& dlg, double swing);
    // True when the test ends here.
    bool Next(CTestDlg& dlg);
    void Draw(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area);

    // The value being shown: the offset reading (or the counter-clockwise end), else the gain
    // error (or the clockwise end); the dialog's third flag says which stage runs.
    int Shown(const CTestDlg& dlg) const;

private:
    void ShowLive(CTestDlg& dlg, int value);
    void Report(CTestDlg& dlg);
    void AskTurn(CTestDlg& dlg, double swing);

    bool m_bOldGainPot;
    bool m_bFreeze = false;
    bool m_bGainDlgDone = false;
    bool m_bNoResistor = false;
    bool m_bRawRun = true;
    bool m_bLogPending = true;
    int m_nGainError = 0, m_nOffsetValue = 0;
    QString m_strBoard = QStringLiteral("Kiv");
    ResistorResult m_report;
    bool m_turnAsked = false;  // the pot of the stage shown was asked for
};

}  // namespace outvolt
