// The BravaZelk-3A's ADC trim wizard without its window: DAC 0, measured by a 6-digit voltmeter,
// gives the test points; then each channel in turn, with the DAC 0 cable on it, is measured at
// every gain in both ranges, its trims are applied at once, and at the end every trim goes into
// the device's flash trim area (slot 13) as one image.
//
// The dialog hands it its buttons, the value entry's changes and its 50 ms ticks, and shows
// what `Panel()` holds after each. Everything runs on the user-interface thread.
#pragma once

#include "plugins/outvolt/adc_trim_b3a.h"
#include "plugins/outvolt/testconfig.h"
#include "plugins/outvolt/testdlg.h"
#include "plugins/outvolt/voltmeter_link.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace outvolt {

// The DAC 0 code that drives the ADC to full scale at gain code `gainCode` (the gain times 100,
// above 0), and its nominal output in range 0 (±5 V) or 1 (±10 V).
struct TestPointValue {
    int32_t code;
    double volts;
};
TestPointValue NominalTestPoint(int32_t gainCode, int range);

// One gain's test points, in both ranges: the nominal ones until the voltmeter's values replace
// the volts.
struct GainTestPoint {
    explicit GainTestPoint(int32_t gainCode);
    int32_t gainCode;
    std::array<int32_t, 2> dacCode;
    std::array<double, 2> volts;
};

// The nearest integer, halves away from zero; beyond 32 bits the nearer limit (0 for no number).
int32_t RoundToInt(double value);

// What dialog 145 shows.
struct TrimPanel {
    std::string entryPrompt = "Prompt for text entry goes here";
    std::string entryText;
    std::string message;
    std::string statePrompt;
    std::string channel;
    bool entryEnabled = false;
    bool nextEnabled = false;
    bool backEnabled = false;
    bool exitEnabled = true;
    bool dvmShown = false;
    bool channelShown = false;
    int focusRequests = 0;  // each one: the value entry takes the focus, caret at its end
};

// What the wizard asks of its window.
class TrimWizardHost {
public:
    virtual ~TrimWizardHost() = default;
    virtual void Beep() = 0;
    // A Yes/No question; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The dialog ends with ui::IDOK or ui::IDCANCEL.
    virtual void EndDialog(int result) = 0;
};

class B3ATrimWizard {
public:
    enum TrimState {
        kCannotContinue = 0,
        kZero = 1,        // DAC 0's zero output, ±5 V then ±10 V
        kGainValues = 2,  // DAC 0 at every test point, ±5 V then ±10 V
        kConnect = 3,     // waiting for the cable on the channel
        kCalibrate = 4,   // every gain of the channel, ±5 V then ±10 V
        kWriteFlash = 5,
        kDone = 6,
        kProblem = 7,  // a calibration problem shown; Next goes back to the state left
    };
    static constexpr int kTrimArea = 13;
    static constexpr int kConnectHoldOffMs = 3000;
    static constexpr int kFlashWriteMs = 10000;

    // `technician`, when given, carries out the cable moves the prompts ask for.
    B3ATrimWizard(TConfigZelk& config, TrimWizardHost& host, Technician* technician = nullptr);

    // The start: the voltmeter on `voltmeterPort` (none for 0 or less), the gain table, the
    // trims the device holds, then state 1 (or 0 when one of those failed).
    void OnInitDialog(int voltmeterPort);
    void OnTimer();
    void OnNext();
    void OnBack();
    void OnDvm();
    void OnCancel();
    // The value entry's text changed.
    void OnValueChange(const std::string& text);

    const TrimPanel& Panel() const { return m_panel; }
    int State() const { return m_nState; }
    int Channel() const { return m_nChannel; }
    int Range() const { return m_nRange; }
    int GainIndex() const { return m_nGainIndex; }
    bool Polling() const { return m_bPolling; }
    const std::vector<GainTestPoint>& GainTable() const { return m_gainTable; }
    // The trims calibrated in this run, by physical channel.
    const CAdcTrimB3A& NewTrims() const { return m_newTrims; }
    // The trims the device's flash held at the start.
    const CAdcTrimB3A& ReadBackTrims() const { return m_readTrims; }
    double ZeroReading(int range) const { return m_zero[static_cast<size_t>(range)]; }
    CVoltmeter& Voltmeter() { return m_dvm; }

private:
    void SetState(int state);
    void LeaveProblem();
    void SetMessage(const std::string& text, int type);
    void SetEntryText(const std::string& text);
    bool ValidateEntry(double* value);
    void ShowEntryPrompt();
    void DoNext();
    void AcceptZero();
    void AcceptGainValue();
    void UpdateDvmButton();
    void AskCable(int channel);

    bool BuildGainTable();
    bool ReadChannelGains();
    bool TrySetGainIndex(int index);
    bool ReadTrimFlash();

    void CheckConnection();
    void CalibrateTick();
    bool PrepareGain();
    bool ReadChannelMean(double& mean);
    bool SetTrimOnDevice();
    void CalibrateStep(bool half);
    // The test point of the current channel's gain at the gain index.
    const GainTestPoint& CurrentPoint() const;
    void WriteTrimFlash();
    int PollFlashWrite();

    TConfigZelk& m_config;
    TrimWizardHost& m_host;
    Technician* m_technician;
    TrimPanel m_panel;

    int m_nChannels = 0;
    int m_nState = kCannotContinue;
    int m_nStateLeft = kCannotContinue;  // the state a problem interrupted
    CVoltmeter m_dvm;
    bool m_bPolling = false;
    bool m_bBusy = false;  // a tick or the Exit question is under way: further ticks wait

    bool m_bSavedNext = false, m_bSavedBack = false;
    int m_nChannel = 0, m_nPhysical = 0;
    CAdcTrimB3A m_newTrims;
    CAdcTrimB3A m_readTrims;
    // What goes into the flash: the trims read at the start, with this run's over them, so
    // that the channels not calibrated keep theirs.
    CAdcTrimB3A m_flashTrims;
    std::array<double, 2> m_zero{0, 0};
    std::vector<GainTestPoint> m_gainTable;  // one per gain code of any channel, ascending
    bool m_bGainTableBuilt = false;
    std::vector<int32_t> m_gainList;  // the current channel's gain codes
    int m_nRange = 0, m_nGainIndex = 0;
    int m_nCheckStage = 0, m_nCalStage = 0;
    int m_nMsgType = 0;    // 0 none, 1 information, 2 problem, 3 error
    int32_t m_status = 0;  // the library's status of the exchange that failed, 0 for none
    int m_nSettle = 0;
    double m_dAdcZero = 0;
    int32_t m_nGainTrim = 0x10000, m_nOffsetTrim = 0;
    uint32_t m_checkStart = 0, m_flashStart = 0;
};

}  // namespace outvolt
