/*
 * Guides the adjustment of the ADC gain and offset, and works out and logs the resistor that a
 * board's gain needs. GainSetup measures on each timer pass and keeps the value of the current
 * stage, with the dialog's m_bFlag3 choosing between the two stored values. With the old gain pot
 * these hold the readings at the two ends of its travel, which CBravaGainDlg lets the person
 * confirm before ResistorReport judges their mean and AppendGainLog writes one line. The
 * multi-turn gain and offset stages then follow, unless a resistor must be fitted first.
 */
#include "plugins/outvolt/adc_gain.h"

#include "plugins/outvolt/drawings.h"

#include "plugins/outvolt/resources.h"
#include "plugins/outvolt/testdlg.h"

#include "platform/ui/notifier.h"
#include "platform/win32/profile.h"
#include "platform/win32/textconv.h"
#include "platform/win32/win32.h"
#include "plugins/panel/panel.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace outvolt {

namespace {

// One resistor value in K with the two ranges of mean error it serves, both ends included:
// negative errors lead to R300, positive ones to R301.
struct ResistorRow {
    int r300Low, r300High, r301Low, r301High, value;
};
constexpr ResistorRow kResistors[] = {
    {-750, -650, 470, 550, 82},  {-649, -540, 390, 469, 100}, {-539, -444, 320, 389, 120}, {-443, -362, 260, 319, 150},
    {-361, -300, 215, 259, 180}, {-299, -245, 175, 214, 220}, {-244, -200, 143, 175, 270}, {-199, -167, 120, 142, 330},
};

// Below it or above the other end no resistor is needed.
constexpr int kNoResistorLow = -166, kNoResistorHigh = 120;

// One character in the ANSI code page, or "?" when it has none there.
char AnsiOf(wchar_t c) {
    if (c < 0x80) return static_cast<char>(c);
    // The upper half of the code page is searched by turning each byte into a wide character and
    // comparing. A byte that doesn't convert to exactly this one character is passed over.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char byte[2] = {static_cast<char>(b), 0};
        if (AnsiToWide(byte) == std::wstring(1, c)) return byte[0];
    }
    return '?';
}

}  // namespace

// The value -1 means out of range and 0 means no resistor; ResistorReport and GainLogResult both
// test for the -1.
GainResistor PickGainResistor(int d) {
    if (d < -750 || d > 550) return {-1, "ERROR"};
    // The first row that fits wins, which matters at 175, found in two rows: it gives 220. An
    // error of -200 gives 270 at R300.
    for (const ResistorRow& row : kResistors) {
        if (d >= row.r300Low && d <= row.r300High) return {row.value, "R300"};
        if (d >= row.r301Low && d <= row.r301High) return {row.value, "R301"};
    }
    return {0, "NONE"};
}

ResistorResult ResistorReport(int clockwise, int counterClockwise, bool raw) {
    ResistorResult r;
    // The division drops the fraction towards zero: ends of -167 and -166 sum to -333 and give
    // -166, which still needs no resistor.
    r.mean = (clockwise + counterClockwise) / 2;
    // A run that isn't raw gets the mean and no judgement, so GainSetup goes on to the multi-turn
    // stages.
    if (!raw) return r;
    if (r.mean < kNoResistorLow || r.mean > kNoResistorHigh) {
        r.needed = true;
        r.resistor = PickGainResistor(r.mean);
        r.text = r.resistor.value == -1
                     ? QStringLiteral("Error!!!. The amount of gain error = %1. This is beyond redemption!").arg(r.mean)
                     : QStringLiteral("The required resistor value is %1K at position %2")
                           .arg(r.resistor.value)
                           .arg(QString::fromLatin1(r.resistor.position));
    } else {
        r.text = QStringLiteral("No adjustment resistor is needed");
    }
    return r;
}

std::filesystem::path GainLogFolder() {
    const std::wstring folder = win32::GetProfileString(L"Settings", L"Calibration Log Folder", L"");
    if (!folder.empty()) return std::filesystem::path(folder);
    return win32::ExecutableFolder();
}

QString LogBoardText(const QString& board) {
    QString text;
    // A line break in the board's name would split its record, since the log holds one record per
    // line; tabs and other control characters go too.
    for (QChar c : board)
        if (!c.isNonCharacter() && c.category() != QChar::Other_Control) text += c;
    return text;
}

std::string GainLogResult(const QString& board, bool raw, int clockwise, int counterClockwise,
                          const GainResistor& resistor) {
    char values[80];
    if (resistor.value == -1)
        std::snprintf(values, sizeof values, "%7d %7d NONE %s", clockwise, counterClockwise, resistor.position);
    else
        std::snprintf(values, sizeof values, "%7d %7d %4d K %s", clockwise, counterClockwise, resistor.value,
                      resistor.position);
    std::string boardAnsi;
    // Each wide character becomes exactly one byte, so the length used for the padding is the
    // width in the log.
    for (wchar_t c : LogBoardText(board).toStdWString()) boardAnsi += AnsiOf(c);
    // The name is set to the right in 11 columns and a longer one is kept whole. The size test
    // comes first because 11 minus a larger unsigned size would wrap to a huge count.
    const std::string pad(boardAnsi.size() < 11 ? 11 - boardAnsi.size() : 0, ' ');
    return pad + boardAnsi + (raw ? "   RAW " : "   ADJ ") + values;
}

std::string GainLogLine(std::time_t when, const std::string& result) {
    char stamp[64] = "";
    std::tm local{};
    // When strftime returns 0 the buffer's contents are undefined, so the stamp is emptied. The
    // line then starts with 21 blanks, the width of a full stamp, and the columns still line up.
    if (!localtime_r(&when, &local) || std::strftime(stamp, sizeof stamp, "%d/%m/%Y   %H:%M:%S", &local) == 0)
        stamp[0] = 0;
    char field[sizeof stamp + 1];
    std::snprintf(field, sizeof field, "%21s", stamp);
    return std::string(field) + " " + result + "\n";
}

bool AppendGainLog(const std::filesystem::path& folder, const std::string& result, std::time_t when) {
    // The error is not looked at here: if the folder can't be made, opening the log below fails
    // and reports it.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::ofstream log(folder / kGainLogName, std::ios::app | std::ios::binary);
    if (!log) return false;
    log << GainLogLine(when, result);
    // Closing flushes the buffer, so a write error such as a full disk may show up only now; the
    // state must be tested after it.
    log.close();
    return !log.fail();
}

// ---- The dialog ---------------------------------------------------------------------------

CBravaGainDlg::CBravaGainDlg(const QString& board, bool raw, int clockwise, int counterClockwise, QWidget* parent)
    : ui::Dialog(GainSetupDialog(), parent),
      m_board(board),
      m_raw(raw),
      m_clockwise(clockwise),
      m_counterClockwise(counterClockwise) {}

void CBravaGainDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetInt(IDC_GAIN_CLOCKWISE, m_clockwise);
    SetInt(IDC_GAIN_COUNTER_CLOCKWISE, m_counterClockwise);
    SetCheck(IDC_GAIN_RAW_RUN, m_raw ? 1 : 0);
    SetText(IDC_GAIN_BOARD, m_board);
}

// A number that can't be read keeps its former value and doesn't hold up the dialog, but an empty
// board name does. Callers should take the values only after IDOK.
void CBravaGainDlg::OnOK() {
    bool ok = false;
    const int64_t clockwise = Int(IDC_GAIN_CLOCKWISE, &ok, true);
    if (ok) m_clockwise = static_cast<int>(clockwise);
    const int64_t counter = Int(IDC_GAIN_COUNTER_CLOCKWISE, &ok, true);
    if (ok) m_counterClockwise = static_cast<int>(counter);
    m_raw = Check(IDC_GAIN_RAW_RUN) == 1;
    m_board = Text(IDC_GAIN_BOARD);
    if (m_board.isEmpty()) {
        ui::MessageBox(this, QStringLiteral("Board revision not specified"), QStringLiteral("Failure!"));
        return;
    }
    EndDialog(ui::IDOK);
}

// ---- The set-up in the test dialog --------------------------------------------------------

GainSetup::GainSetup(bool oldGainPot) : m_bOldGainPot(oldGainPot), m_bFreeze(!oldGainPot) {}

int GainSetup::Shown(const CTestDlg& dlg) const { return dlg.m_bFlag3 ? m_nOffsetValue : m_nGainError; }

void GainSetup::ShowLive(CTestDlg& dlg, int value) {
    // The reference picks the stored value of the current stage, by the same rule as Shown. An
    // unchanged value returns early and saves a repaint.
    int& shown = dlg.m_bFlag3 ? m_nOffsetValue : m_nGainError;
    if (shown == value) return;
    shown = value;
    const QRect area = dlg.ItemRect(IDC_TEST_AREA);
    dlg.update(QRect(QPoint(area.left() + 80, area.center().y() + 22), area.bottomRight() - QPoint(2, 2)));
}

void GainSetup::AskTurn(CTestDlg& dlg, double swing) {
    // One request per stage: Next clears m_turnAsked when the stage changes. With the old pot
    // nothing more is asked once the readings are frozen or confirmed.
    if (m_turnAsked || (m_bOldGainPot && m_bFreeze) || (m_bOldGainPot && m_bGainDlgDone)) return;
    m_turnAsked = true;
    TConfigZelk& config = dlg.m_config;
    BenchRequest turn;
    turn.kind = BenchRequest::Kind::TurnPot;
    turn.tolerance = 1;
    if (m_bOldGainPot) {
        // The ends of the pot's travel: the person turns it as far as it goes.
        turn.pot = "adc-gain";
        turn.target = dlg.m_bFlag3 ? -1e9 : 1e9;
    } else if (dlg.m_bFlag3) {
        turn.pot = "adc-offset";
    } else {
        turn.pot = "adc-gain";
    }
    // The function holds references to the dialog and this object, so it must not outlive them. It
    // looks at m_bFlag3 when it is called, while pot and target were fixed when the request was
    // made.
    turn.reading = [&config, &dlg, swing, this] {
        bool ok = false;
        if (dlg.m_bFlag3 && !m_bOldGainPot) return config.ReadAdcMean(config.DacCheckAdcChannel(), true, ok, {});
        return config.MeasureDacSwing(ok, {}) - swing;
    };
    dlg.AskBench(QStringLiteral("Adjust the flashing pot until the value shown reads zero."), turn);
}

void GainSetup::TimerStep(CTestDlg& dlg, double swing) {
    AskTurn(dlg, swing);
    TConfigZelk& config = dlg.m_config;
    bool ok = false;
    if (m_bOldGainPot) {
        // The two end readings must stay as they were when Next froze them, since the confirmation
        // starts from them.
        if (m_bFreeze) return;
        const double v = config.MeasureDacSwing(ok, CTestDlg::ShowAdcStats) - swing;
        if (!ok) {
            dlg.ShowWarning(QStringLiteral("ADC read failed..."));
            return;
        }
        // The cast drops the fraction, so an error of 0.9 counts shows as 0.
        ShowLive(dlg, static_cast<int>(v));
        return;
    }
    double v = 0;
    if (dlg.m_bFlag3)
        v = config.SampleAdcSettled(config.DacCheckAdcChannel(), ok, CTestDlg::ShowAdcStats) / 256.0;
    else
        v = config.MeasureDacSwing(ok, CTestDlg::ShowAdcStats) - swing;
    if (!ok) {
        dlg.ShowWarning(QStringLiteral("ADC read failed..."));
        return;
    }
    ShowLive(dlg, static_cast<int>(v));
}

void GainSetup::Report(CTestDlg& dlg) {
    // In the old pot's stage m_nGainError holds the clockwise reading and m_nOffsetValue the
    // counter-clockwise one.
    m_report = ResistorReport(m_nGainError, m_nOffsetValue, m_bRawRun);
    m_bNoResistor = !m_report.needed;
    if (!m_bLogPending) return;
    // Cleared before the write, so a failed write brings one warning and is not tried again.
    m_bLogPending = false;
    const std::filesystem::path folder = GainLogFolder();
    const std::string result = GainLogResult(m_strBoard, m_bRawRun, m_nGainError, m_nOffsetValue, m_report.resistor);
    if (AppendGainLog(folder, result, std::time(nullptr))) return;
    dlg.ShowWarning(QStringLiteral("Could not write the calibration log %1")
                        .arg(QString::fromStdWString((folder / kGainLogName).wstring())));
}

// Returns true when the set-up has nothing more to do. The old pot goes clockwise,
// counter-clockwise, confirmation and then, if no resistor is needed, through the gain and offset
// stages that a newer board starts with.
bool GainSetup::Next(CTestDlg& dlg) {
    if (!dlg.m_bFlag3) {
        dlg.m_bFlag3 = 1;
        m_turnAsked = false;
        return false;
    }
    if (!m_bOldGainPot) return true;
    if (!m_bGainDlgDone) {
        m_bFreeze = true;
        CBravaGainDlg confirm(m_strBoard, m_bRawRun, m_nGainError, m_nOffsetValue, &dlg);
        // After a cancel the readings stay frozen and unconfirmed, so the next press opens the
        // same dialog again.
        if (confirm.DoModal() != ui::IDOK) return false;
        m_strBoard = confirm.Board();
        m_bRawRun = confirm.Raw();
        m_nGainError = confirm.Clockwise();
        m_nOffsetValue = confirm.CounterClockwise();
        m_bGainDlgDone = true;
        // The report is made, and logged, once per confirmation; painting only shows it.
        Report(dlg);
        dlg.update();
        return false;
    }
    if (!m_bNoResistor) return true;  // the resistor must be fitted first
    // The multi-turn gain and offset stages follow.
    m_bOldGainPot = false;
    // Back to the gain half, with a new request due, because the next stage turns a different
    // adjustment.
    dlg.m_bFlag3 = 0;
    m_turnAsked = false;
    return false;
}

void GainSetup::Draw(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area) {
    if (m_bOldGainPot) {
        // After the confirmation the stored report is painted; before it, the live readings are,
        // with the second line added once m_bFlag3 is set.
        if (m_bGainDlgDone) {
            TextAt(dc, panel::Grid(area), 3, 13, m_report.text);
            char line[128];
            std::snprintf(line, sizeof line, "%s %21d", "The read value of the clockwise rotation is ", m_nGainError);
            TextAt(dc, panel::Grid(area), 3, 14.5f, QString::fromLatin1(line));
            std::snprintf(line, sizeof line, "%s %8d", "The read value of the counter-clockwise rotation is ",
                          m_nOffsetValue);
            TextAt(dc, panel::Grid(area), 3, 16, QString::fromLatin1(line));
            std::snprintf(line, sizeof line, "%s %21d", "The calculated mean value of the above is ", m_report.mean);
            TextAt(dc, panel::Grid(area), 3, 17, QString::fromLatin1(line));
            return;
        }
        char line[128];
        std::snprintf(line, sizeof line, "Set maximum clockwise rotation on the gain potentiometer  %21d",
                      m_nGainError);
        TextAt(dc, panel::Grid(area), 3, 13, QString::fromLatin1(line));
        if (dlg.m_bFlag3) {
            std::snprintf(line, sizeof line, "Set maximum counter-clockwise rotation on the gain potentiometer  %8d",
                          m_nOffsetValue);
            TextAt(dc, panel::Grid(area), 3, 15, QString::fromLatin1(line));
        }
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "Adjust this value to be zero       %8d ", Shown(dlg));
    TextAt(dc, panel::Grid(area), 3, 13, QString::fromLatin1(line));
    // Up to model code 4 the pot is called multi-turn; above that it is named by the voltage range
    // in use.
    const char* which = dlg.m_config.GetModelCode() <= 4 ? "multi-turn"
                        : dlg.m_b10VNow                  ? "10 Volt range"
                                                         : "5 Volt range";
    std::snprintf(line, sizeof line, "Adjust the %s %s potentiometer until the value reads zero", which,
                  dlg.m_bFlag3 ? "offset" : "gain");
    TextAt(dc, panel::Grid(area), 3, 15, QString::fromLatin1(line));
    TextAt(dc, panel::Grid(area), 3, 17, QStringLiteral("The match should be +-1 on the integer count."));
}

}  // namespace outvolt
