// The event and clock checks and the steps of each page's test dialog, apart from any widget:
// TestSteps holds the step state of one dialog, runs each page's check on its tick, at Next,
// Repeat and Restart, and writes its results and prompts through the dialog's TestView. The
// checks themselves are functions of the connection.
#pragma once

#include "plugins/pulsix/cabling.h"
#include "plugins/pulsix/testconfig.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace pulsix {

// What the steps need of their dialog.
class TestView {
public:
    virtual ~TestView() = default;
    virtual void SetLine(int id, const QString& text) = 0;
    virtual void ShowButton(int id, bool shown) = 0;
    virtual void EnableButton(int id, bool enabled) = 0;
    virtual void SetButtonText(int id, const QString& text) = 0;
    // The whole dialog is to be drawn again.
    virtual void Invalidate() = 0;
    // The page's steps are done: the dialog ends as Exit ends it.
    virtual void EndDialog() = 0;
};

// ---- The result word ----------------------------------------------------------------------
// 0 and kEventWording alone pass. Bits 0 to 3 are faults of the tested input (in the event
// wording with kEventWording), bits 4 to 8 Clock F inputs 0 to 4 that counted, bits 9 to 13
// event inputs 0 to 4 that triggered, where neither should have.
constexpr uint32_t kEventWording = 0x8000;
constexpr int kClockSpuriousShift = 4;
constexpr int kEventSpuriousShift = 9;

// The label, " ", then "Passed", or "FAILED" and the text of each fault of the word.
QString FormatResult(uint32_t word, int index, const QString& label, bool standard);
// The result word of a count n of clock k after the Clock F check of the event box models.
uint32_t ReportCountWord(int32_t n, int clock, bool lumo4);

// ---- The checks ---------------------------------------------------------------------------
// Bit i for each counter input whose count moved below 0xFFFE.
uint32_t ReadInputMoves(TConfigZelk& config);
// The standard models' checks: result words.
uint32_t RunClockFTestStd(TConfigZelk& config, int input);
uint32_t RunEventTestStd(TConfigZelk& config, int input, bool low);
uint32_t Run4MHzTest(TConfigZelk& config, int input);
// The event box checks. ReadEventFlag: event flag (or clock gate) `input` of the event box
// models, false when it could not be read; on registers also the CSR byte and the flag's bit.
bool ReadEventFlag(TConfigZelk& config, int input, bool& set, uint32_t* csr = nullptr, uint32_t* mask = nullptr);
bool RunEventEdgeTest(TConfigZelk& config, int event, int source, bool high);
bool DigitalInputSourceTest(TConfigZelk& config, int event);
bool DigitalLatchSourceTest(TConfigZelk& config, int event);

// ---- The dialog's steps -------------------------------------------------------------------
class TestSteps {
public:
    TestSteps(int page, TConfigZelk& config, TestView& view);

    // The buttons as the dialog opens.
    void Init();
    void ClearLines();
    void OnNext();
    void OnRepeat();
    void OnRestart();
    // Every 200 ms: the page's tick, then Next is enabled exactly when no run is pending.
    void OnTimer();
    // What a paint decides besides the drawing: the Repeat and Restart buttons.
    void UpdateButtonsForStep();
    // Page 2's check, which every paint of its test area asks for again.
    void RunPageTwo();
    // The dialog ends: what a page left in the device is put back.
    void Stop();
    // Who cables the bench as the picture asks, once no check is pending; none by default.
    void SetTechnician(Technician* technician) { m_technician = technician; }
    // What a paint draws: the page, the step and the model.
    DrawState Picture() const;

    int Page() const { return m_nPage; }
    int Step() const { return m_nStep; }
    bool ShowPromptPending() const { return m_bShowPrompt != 0; }
    bool RunPending() const { return m_bRunStep != 0; }
    TConfigZelk& Config() const { return m_config; }

private:
    void AdvanceStep(int last);
    void ShowStepPrompt(int last);
    void Page6Next();
    void TickPage3();
    void TickPage4();
    void TickPage5();
    void TickPage6();
    void RunShortsTest();
    void RunSpuriousEventsTest();
    void RunSpuriousEventsStep(int source, const char* label, int width, int line);
    void RunClockFTestDigital(uint32_t value, const QString& label);
    void ReportCount(int32_t n, int clock, const QString& label, int line);
    // Checks one event flag; a wrong flag clears ok for good and, with a line, says so there.
    void CheckFlag(int input, bool& ok, bool expectClear, int line);
    bool CheckAllFlags(bool withClock2);
    void ShowResult(uint32_t word, int index, const QString& label, int line);
    // The technician cables what the picture now asks, when that changed.
    void ServeTechnician();
    // Page 3's last step: 9 on the standard models (five sub-tests), else 3.
    int LastClockFStep() const;

    int m_nStep = 0;
    uint8_t m_bShowPrompt = 1;
    uint8_t m_bRunStep = 0;
    const int m_nPage;
    TConfigZelk& m_config;
    TestView& m_view;
    bool m_bRunning = false;  // a page-2 check is under way
    Technician* m_technician = nullptr;
    std::optional<Cabling> m_served;  // what the technician last cabled
};

}  // namespace pulsix
