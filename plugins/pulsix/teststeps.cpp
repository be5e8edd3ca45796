/*
 * Runs the test pages as a state machine driven by button presses and a timer, and turns raw
 * counts and flags into result lines. OnNext and its relatives only move m_nStep and set two
 * flags; the next ticks act on them, first showing the prompt if m_bShowPrompt is set, then
 * running the test if m_bRunStep is set. Page 2 is the exception and runs directly from
 * RunPageTwo. Counter checks return a word of fault bits that FormatResult puts into text, while
 * event box checks return a bool. Device access in a check sits between Grab and Free.
 */
#include "plugins/pulsix/teststeps.h"

#include "plugins/pulsix/resources.h"

#include <array>

namespace pulsix {

namespace {

// Indexed by fault bit 0 to 3 of the result word, so the order must match the values 1, 2, 4 and 8
// that the checks set. The event texts below follow the same rule.
constexpr const char* kClockTexts[4] = {"did not show count", "missed counts", "showed extra counts",
                                        "shows spurious count"};
constexpr const char* kEventTexts[4] = {"not triggered by high", "triggered by low", "triggered by high",
                                        "not triggered by low"};
constexpr const char* kFlagName[kInputs] = {"Event 0 flag", "Event 1 flag", "Clock 2 gate", "Clock 3 gate",
                                            "Clock 4 gate"};
constexpr uint32_t kCountIdle = 0xFFFE;  // a count below this has moved

const QString kPassed = QStringLiteral("Passed");
const QString kFailed = QStringLiteral("FAILED");
QString PassText(bool ok) { return ok ? kPassed : kFailed; }

QString Arg(const char* format, int n) { return QString::asprintf(format, n); }

}  // namespace

// ---- The result word ----------------------------------------------------------------------

QString FormatResult(uint32_t word, int index, const QString& label, bool standard) {
    // The wording flag alone is no fault; it only selects event texts over clock texts. A word of
    // 1 at index 3 on a standard model gives the label, "FAILED" and "Clock F3 did not show
    // count".
    const bool passed = word == 0 || word == kEventWording;
    QString text = label + QStringLiteral(" ") + PassText(passed);
    if (passed) return text;
    for (int bit = 0; bit < 4; ++bit) {
        if (!(word & (1u << bit))) continue;
        if (word & kEventWording)
            text += QString::asprintf("   Event %d %s%s", kShownEvent.at(static_cast<size_t>(index)), kEventTexts[bit],
                                      index == 2 ? " level" : "-going edge");
        else
            text += QString::asprintf(standard ? "   Clock F%d %s" : "   Clock %d %s", index, kClockTexts[bit]);
    }
    // The spurious fields carry one bit per input, separate from the four fault bits. Their digits
    // are run together, so inputs 0 and 2 read as "02".
    QString clocks, events;
    for (int i = 0; i < kInputs; ++i) {
        if (word & (1u << (kClockSpuriousShift + i))) clocks += QString::number(i);
        if (word & (1u << (kEventSpuriousShift + i))) events += QString::number(kShownEvent[static_cast<size_t>(i)]);
    }
    if (!clocks.isEmpty())
        text += (standard ? QStringLiteral("   Clock F") : QStringLiteral("   Clock ")) + clocks +
                QStringLiteral(" shows spurious count");
    if (!events.isEmpty()) text += QStringLiteral("   Event ") + events + QStringLiteral(" shows spurious trigger");
    return text;
}

// Judges a count left by RunClockFTestDigital and returns 0 or one fault bit: 1 for no count, 2
// for missed, 4 for extra. The expected value depends on the clock and on the model family.
uint32_t ReportCountWord(int32_t n, int clock, bool lumo4) {
    if (lumo4) {
        if (clock == 2) {
            if (n < 0 || n == 0) return 1;  // no count at all, or none given
            // Clock 2 counts upwards here: the 254 output writes must give 254, so 200 is a missed
            // count and 255 an extra one.
            if (n == 254) return 0;
            return n >= 255 ? 4 : 2;
        }
        if (clock >= 3) {
            // These clocks count down, so a higher number means fewer pulses. 65281 is 65535 -
            // 254; 65282 has missed one and 65280 has one too many. The idle value 0xFFFE must be
            // tested first, or it would pass for a missed count.
            if (n == 0xFFFE) return 1;
            if (n > 65281) return 2;
            return n < 65281 ? 4 : 0;
        }
        return 0;
    }
    if (clock >= 2) {
        if (n == 0xFFFE) return 1;
        if (n == 0xFFFF) return 2;
        return n < 65278 ? 4 : 0;
    }
    // Clocks 0 and 1 pass only at 127. A negative count matches neither of the first two cases and
    // ends up as 4.
    if (n == 0) return 1;
    if (n >= 1 && n <= 126) return 2;
    return n == 127 ? 0 : 4;
}

// ---- The standard models' checks -------------------------------------------------------

uint32_t ReadInputMoves(TConfigZelk& config) {
    // Bit i stands for input i. Both 0xFFFE and 0xFFFF count as still, so if input 2 alone reads
    // 65279, the result is 4.
    uint32_t moves = 0;
    for (int i = 0; i < kInputs; ++i)
        if (config.ReadInputCount(i) < kCountIdle) moves |= 1u << i;
    return moves;
}

namespace {
// BRI pulses for Clock F2, the clock output's for the others.
void ClockFPulses(TConfigZelk& config, int input) {
    if (input == 2)
        config.PulseBRI(256);
    else
        config.PulseClockOut();
}
}  // namespace

// Pulses twice: first with the Clock F counters, where only the tested input may move, then with
// the event counters, where none may. The returned word combines the tested input's own fault with
// both sets of unwanted movement.
uint32_t RunClockFTestStd(TConfigZelk& config, int input) {
    config.Grab();
    config.SetClockOutLevel(0);
    config.SetupClockFCounters();
    ClockFPulses(config, input);
    config.ClearCounters();
    const uint32_t m1 = ReadInputMoves(config);
    // Must be read before SetupEventCounters prepares the counters for the second half.
    const uint32_t c = config.ReadInputCount(input);
    config.SetupEventCounters();
    ClockFPulses(config, input);
    config.ClearCounters();
    const uint32_t m2 = ReadInputMoves(config);
    config.Free();
    // The tested input is meant to move here, so its own bit is taken out. The event half below
    // keeps all its bits, because any movement there is spurious.
    uint32_t word = (m1 & ~(1u << input)) << kClockSpuriousShift;
    // The counter runs down from 0xFFFF, so 256 pulses leave 65279. That value and 65280 set no
    // fault bit; 65281 to 65534 means missed counts, 65278 or less extra ones.
    if (c == 0xFFFF)
        word |= 1;
    else if (c >= 65281 && c <= 65534)
        word |= 2;
    else if (c <= 65278)
        word |= 4;
    return word | m2 << kEventSpuriousShift;
}

// Drives the clock output high, then low, and notes which inputs moved each time. With low false
// the tested input must move in the first half only, with low true in the second half only;
// movement of another input in either half is spurious.
uint32_t RunEventTestStd(TConfigZelk& config, int input, bool low) {
    config.Grab();
    // Input 2 responds to a level, so the output already has its final value when the counters are
    // set up. The other inputs need an edge, so they start from the opposite level.
    config.SetClockOutLevel(input == 2 ? 1 : 0);
    config.SetupEventCounters();
    config.SetClockOutLevel(1);
    config.ClearCounters();
    const uint32_t m1 = ReadInputMoves(config);
    config.SetClockOutLevel(input == 2 ? 0 : 1);
    config.SetupEventCounters();
    config.SetClockOutLevel(0);
    config.ClearCounters();
    const uint32_t m2 = ReadInputMoves(config);
    config.Free();

    const uint32_t self = 1u << input;
    const uint32_t tested = 1u << (input + kEventSpuriousShift);
    // The tested input is judged by the fault bits below, so its spurious bit is masked out here
    // and again once m2 is merged. A good high test has m1 with the input's bit and m2 without it,
    // leaving just kEventWording, which FormatResult shows as passed.
    uint32_t word = (kEventWording | m1 << kEventSpuriousShift) & ~tested;
    if (!low && !(m1 & self)) word |= 1;
    if (low && (m1 & self)) word |= 4;
    word = (word | m2 << kEventSpuriousShift) & ~tested;
    if (!low && (m2 & self)) word |= 2;
    if (low && !(m2 & self)) word |= 8;
    return word;
}

// The routine is patched for the input and the presets are written before it starts. Counts of
// 65282 and 65283 pass; lower is extra counts, 65284 to 65534 is missed counts, and 0xFFFF is no
// count at all.
uint32_t Run4MHzTest(TConfigZelk& config, int input) {
    config.Grab();
    config.Patch4MHzRoutine(input);
    config.WriteCounterPresets();
    config.Start4MHzRoutine();
    const uint32_t c = config.ReadInputCount(input);
    config.Free();
    if (c == 0xFFFF) return 1;
    if (c < 65282) return 4;
    return c <= 65283 ? 0 : 2;
}

// ---- The event box checks ---------------------------------------------------------------

bool ReadEventFlag(TConfigZelk& config, int input, bool& set, uint32_t* csr, uint32_t* mask) {
    if (config.IsLumo4()) {
        const int32_t flags = config.QueryEvents();
        set = flags >= 0 && (flags & (1 << input));
        return flags >= 0;
    }
    const uint32_t address = input == 0   ? g_regE0CSR
                             : input == 1 ? g_regE1CSR
                                          : g_counters.at(static_cast<size_t>(input)).eventCsr;
    const uint32_t bit = input <= 1 ? 0x80 : 0x02;
    uint32_t byte = 0;
    const bool read = config.PeekByte(address, byte);
    set = (byte & bit) != 0;
    if (csr) *csr = byte;
    if (mask) *mask = bit;
    return read;
}

// Checks that one edge sets the event flag and the opposite edge does not. The second half runs
// only if the first passed, but events and polarity are reset and the device freed either way.
bool RunEventEdgeTest(TConfigZelk& config, int event, int source, bool high) {
    bool ok = true;
    config.Grab();
    // The level at which the wanted edge ends. For high, the output goes 255, 254, 255: the flag
    // must still be clear after the fall and set after the rise. For low, the levels are swapped.
    const uint32_t idle = high ? 255 : 254;
    config.SetDigitalOutput(idle);
    // Only the tested event's polarity bit is cleared for a rising edge; event 1 gives 0xFD.
    config.SetEventPolarity(high ? (0xFF & ~(1u << event)) : 0xFF);
    config.ClearLumoEvents(source);
    config.EnableLumoEvents();
    config.SetDigitalOutput(high ? 254 : 255);
    bool set = false;
    if (!ReadEventFlag(config, event, set) || set) ok = false;
    if (ok) {
        config.SetDigitalOutput(idle);
        if (!ReadEventFlag(config, event, set) || !set) ok = false;
        config.SetDigitalOutput(255);
    }
    config.ClearLumoEvents(0);
    config.SetEventPolarity(255);
    config.Free();
    return ok;
}

namespace {
// DODAT low, high, low with the events switched onto the digital inputs (or latches): the bit
// of `mask` follows, and no other bit moves.
template <class Switch>
bool SourceTest(TConfigZelk& config, uint32_t mask, Switch sourceOn) {
    config.Grab();
    sourceOn(true);
    int32_t bits[3];
    for (int k = 0; k < 3; ++k) {
        config.Poke(g_regDODAT, k == 1 ? 1 : 0, 1);
        bits[k] = config.ReadDigitalInputs();
    }
    sourceOn(false);
    config.Free();
    // Failed reads are negative. They are judged only now, so that the source has been switched
    // back and the device freed first.
    for (int32_t b : bits)
        if (b < 0) return false;
    const uint32_t b = static_cast<uint32_t>(bits[0]), c = static_cast<uint32_t>(bits[1]),
                   d = static_cast<uint32_t>(bits[2]);
    // For mask 0x200 the readings 0x00F, 0x20F, 0x00F pass. A middle reading of 0x20E fails, since
    // bit 0 moved as well.
    if ((b & mask) || (d & mask) || !(c & mask)) return false;
    return ((b ^ c) & ~mask) == 0 && ((b ^ d) & ~mask) == 0;
}
}  // namespace

// Events appear on digital inputs 8 and up, so event 1 is looked for at bit 9.
bool DigitalInputSourceTest(TConfigZelk& config, int event) {
    return SourceTest(config, 1u << (event + 8), [&](bool on) { config.SetDigitalInputEventSource(on); });
}

// With the latches as source, the event appears at the bit of its own number.
bool DigitalLatchSourceTest(TConfigZelk& config, int event) {
    return SourceTest(config, 1u << event, [&](bool on) { config.SetDigitalLatchSource(on); });
}

// ---- The dialog's steps -------------------------------------------------------------------

TestSteps::TestSteps(int page, TConfigZelk& config, TestView& view) : m_nPage(page), m_config(config), m_view(view) {}

// Page 2 has no steps to walk through, so it keeps just Repeat. On the other pages Repeat and
// Restart stay disabled until there is something to repeat.
void TestSteps::Init() {
    if (m_nPage == 3 || m_nPage == 4 || m_nPage == 6) m_view.SetButtonText(IDC_NEXT, QStringLiteral("Execute"));
    if (m_nPage == 2) {
        m_view.ShowButton(IDC_NEXT, false);
        m_view.ShowButton(IDC_RESTART, false);
    } else {
        m_view.EnableButton(IDC_REPEAT, false);
        m_view.EnableButton(IDC_RESTART, false);
    }
}

void TestSteps::ClearLines() {
    for (int id : {IDC_LINE1, IDC_LINE2, IDC_LINE3, IDC_LINE4, IDC_LINE5, IDC_PROMPT}) m_view.SetLine(id, {});
}

void TestSteps::OnNext() {
    ClearLines();
    // Both flags are set as defaults: page 5 keeps them, while AdvanceStep and Page6Next may
    // change them.
    m_bShowPrompt = 1;
    m_bRunStep = 1;
    const bool standard = m_config.IsStandard();
    switch (m_nPage) {
    case 3: AdvanceStep(LastClockFStep()); break;
    // Each sub-test takes two steps, one to cable and one to run, and the last cabling step is the
    // opening one. Ten sub-tests thus end at step 19 and twelve at step 23.
    case 4: AdvanceStep(standard ? 19 : 23); break;
    case 5:
        if (++m_nStep >= 6) m_view.EndDialog();
        break;
    case 6: Page6Next(); break;
    default: break;
    }
}

// Leaving an even step runs a test and leaving an odd one shows the next cabling, so tests sit on
// odd steps. With last at 9, the tests run at 1, 3, 5, 7 and 9, and one more press closes the
// dialog.
void TestSteps::AdvanceStep(int last) {
    const int s = m_nStep;
    m_nStep = s + 1;
    m_bRunStep = s % 2 == 0;
    if (m_nStep > last) {
        m_view.EndDialog();
    } else if (m_nStep == last) {
        m_view.EnableButton(IDC_REPEAT, true);
        m_view.SetButtonText(IDC_NEXT, QStringLiteral("Next"));
        m_view.SetLine(IDC_PROMPT,
                       QStringLiteral("Press <Next> to continue, <Repeat> to repeat or <Restart> to restart"));
        // The prompt has just been written, so the next tick goes straight to the test.
        m_bShowPrompt = 0;
    } else {
        m_view.SetButtonText(IDC_NEXT, m_bRunStep ? QStringLiteral("Next") : QStringLiteral("Execute"));
    }
}

void TestSteps::OnRepeat() {
    ClearLines();
    if (m_nPage == 2) {
        RunPageTwo();
    } else if (m_nPage == 3 || m_nPage == 4 || m_nPage == 6) {
        // Going back one and calling OnNext lands on the same step with its run flag set again: 5
        // becomes 4, then 5. This relies on the step being odd, which is when UpdateButtonsForStep
        // enables Repeat.
        --m_nStep;
        OnNext();
    }
    // Set after OnNext because the last step clears it; a repeated last step therefore shows its
    // prompt on one tick and runs on the following one.
    m_bShowPrompt = 1;
}

void TestSteps::OnRestart() {
    ClearLines();
    if (m_nPage == 3 || m_nPage == 4 || m_nPage == 6) {
        m_nStep = 0;
        m_view.SetButtonText(IDC_NEXT, QStringLiteral("Execute"));
        // Page 6 hides this button at its last step, so a restart has to bring it back.
        m_view.ShowButton(IDC_NEXT, true);
    }
    m_bShowPrompt = 1;
}

void TestSteps::ShowStepPrompt(int last) {
    ClearLines();
    // Cleared so that the next tick passes on to the test instead of prompting again.
    m_bShowPrompt = 0;
    QString prompt;
    if (!m_bRunStep)
        prompt = m_nStep != 0 ? QStringLiteral("Press <Execute> to run test or <Restart> to restart")
                              : QStringLiteral("Press <Execute> to run test or <Exit> to exit");
    else if (m_nStep == last)
        prompt = Strings().Load(IDS_REPEAT_OR_RESTART);
    else
        prompt = QStringLiteral("Press <Next> to continue, <Repeat> to repeat or <Restart> to restart");
    m_view.SetLine(IDC_PROMPT, prompt);
    m_view.Invalidate();
}

void TestSteps::OnTimer() {
    switch (m_nPage) {
    case 3: TickPage3(); break;
    case 4: TickPage4(); break;
    case 5: TickPage5(); break;
    case 6: TickPage6(); break;
    default: break;
    }
    // Next stays disabled while a test is pending, so a press cannot skip it; the page handlers
    // clear m_bRunStep when the test is done.
    m_view.EnableButton(IDC_NEXT, !m_bRunStep);
    // Cabling is requested only when no test is waiting, so it does not change under a pending
    // measurement.
    if (!m_bRunStep) ServeTechnician();
}

DrawState TestSteps::Picture() const { return {m_nPage, m_nStep, m_config.GetType(), m_config.GetIdanaHigh()}; }

void TestSteps::ServeTechnician() {
    if (!m_technician) return;
    std::optional<Cabling> asked = PictureCabling(Picture());
    // The timer comes here repeatedly, so a cabling equal to the last one served is not requested
    // again.
    if (!asked || asked == m_served) return;
    m_technician->Serve(*asked);
    m_served = std::move(asked);
}

int TestSteps::LastClockFStep() const { return m_config.IsStandard() ? 9 : 3; }

// Odd steps are those with a test to repeat, and any step past 0 can be restarted.
void TestSteps::UpdateButtonsForStep() {
    if (m_nStep <= 0) {
        m_view.EnableButton(IDC_REPEAT, false);
        m_view.EnableButton(IDC_RESTART, false);
        return;
    }
    m_view.EnableButton(IDC_REPEAT, m_nStep % 2 == 1);
    m_view.EnableButton(IDC_RESTART, true);
}

// Page 5 loads the 4 MHz routine into the device from its tick, so leaving that page has to undo
// it.
void TestSteps::Stop() {
    if (m_nPage == 5) m_config.Restore4MHzRoutine();
}

void TestSteps::ShowResult(uint32_t word, int index, const QString& label, int line) {
    m_view.SetLine(line, FormatResult(word, index, label, m_config.IsStandard()));
}

// ---- Page 2: shorts, or spurious events ---------------------------------------------------

void TestSteps::RunPageTwo() {
    // A call that arrives while a run is in progress returns at once, so two runs cannot mix their
    // device access.
    if (m_bRunning) return;
    m_bRunning = true;
    m_view.SetLine(IDC_PROMPT, QStringLiteral("Press <Repeat> to repeat"));
    // Called directly because this page does not wait for a tick; the cabling must be asked for
    // before measuring.
    ServeTechnician();
    if (m_config.IsStandard())
        RunShortsTest();
    else
        RunSpuriousEventsTest();
    ++m_nStep;
    m_bRunning = false;
}

// Pulses each of the two outputs against both counter setups. No input is meant to respond, so
// every movement is reported as spurious, which points to a connection between the lines.
void TestSteps::RunShortsTest() {
    TConfigZelk& c = m_config;
    c.Grab();
    c.SetClockOutLevel(0);
    struct Measurement {
        bool clockF, bri;
        const char* label;
        int line;
    };
    const Measurement measurements[] = {
        {true, true, "BRI to clock F inputs:   ", IDC_LINE2},
        {false, true, "BRI to Event inputs:     ", IDC_LINE3},
        {true, false, "OUT to clock F inputs: ", IDC_LINE4},
        {false, false, "OUT to Event inputs:   ", IDC_LINE5},
    };
    for (const Measurement& m : measurements) {
        if (m.clockF)
            c.SetupClockFCounters();
        else
            c.SetupEventCounters();
        if (m.bri)
            c.PulseBRI(m.clockF ? 255 : 256);
        else
            c.PulseClockOut();
        c.ClearCounters();
        const uint32_t moves = ReadInputMoves(c);
        // Index 0 is only a filler: no fault bit is set, and the spurious fields name their inputs
        // themselves.
        ShowResult(moves << (m.clockF ? kClockSpuriousShift : kEventSpuriousShift), 0, QString::fromLatin1(m.label),
                   m.line);
    }
    c.Free();
}

void TestSteps::RunSpuriousEventsTest() {
    RunSpuriousEventsStep(kSourceFront, "1) E4..E2 from rear panel inputs, E1..E0 from E1..E0 inputs.", 1, IDC_LINE3);
    RunSpuriousEventsStep(kSourceBox, "2) E4..E0 from rear panel inputs.", 44, IDC_LINE4);
    RunSpuriousEventsStep(kSourceTrigger, "3) E4..E0 from the trigger input.", 46, IDC_LINE5);
}

// Checks that one event source stays quiet, first while clock 2 runs and then during a ramp
// followed by DODAT going low. Events are cleared and enabled anew between the two, so a flag from
// the first part cannot fail the second.
void TestSteps::RunSpuriousEventsStep(int source, const char* label, int width, int line) {
    TConfigZelk& c = m_config;
    c.Grab();
    c.SetEventPolarity(255);
    c.StopLumoClock2();
    c.ClearLumoEvents(source);
    c.EnableLumoEvents();
    c.StartClock2();
    // Input 2 is left out because its flag belongs to clock 2, which is running here.
    const bool clock2 = CheckAllFlags(false);
    c.StopLumoClock2();
    c.ClearLumoEvents(source);
    c.EnableLumoEvents();
    c.RampLumoZelk();
    c.SetDODATLow();
    const bool ramp = CheckAllFlags(true);
    // Formats twice: the first pass turns a width of 44 into "%44s", the second pads with it to
    // line up the results. The label becomes part of the second format, so it must not contain a
    // percent sign.
    const QString format = QString::asprintf("%s %%%ds %%s", label, width);
    QString text = QString::asprintf(format.toLatin1().constData(), " ",
                                     clock2 ? "   Clock 2 test passed" : "   Clock 2 test FAILED");
    text += ramp ? QStringLiteral("   Ramp test  passed") : QStringLiteral("   Ramp test  FAILED");
    m_view.SetLine(line, text);
    c.SetEventPolarity(0);
    c.ClearLumoEvents(0);
    c.Free();
}

// Only ever clears `ok`, so the caller starts with true and one bad flag fails the whole series. A
// line of 0 suppresses the message.
void TestSteps::CheckFlag(int input, bool& ok, bool expectClear, int line) {
    bool set = false;
    uint32_t csr = 0, mask = 0;
    const bool read = ReadEventFlag(m_config, input, set, &csr, &mask);
    // A flag that cannot be read is as wrong as one that reads wrong.
    if (read && set != expectClear) return;
    ok = false;
    if (line == 0) return;
    const char* expected = expectClear ? "clear" : "set";
    if (m_config.IsLumo4())
        m_view.SetLine(line, QString::asprintf("%s %s test: Failed.", kFlagName[input], expected));
    else
        m_view.SetLine(line, QString::asprintf("%s %s test: Failed. CSR read 0x%02x, expected 0x%02x", kFlagName[input],
                                               expected, csr, mask));
}

bool TestSteps::CheckAllFlags(bool withClock2) {
    bool ok = true;
    // Goes on after a failure. The messages share one line, so the last failing input is the one
    // left showing.
    for (int input = 0; input < kInputs; ++input)
        if (input != 2 || withClock2) CheckFlag(input, ok, true, IDC_LINE1);
    return ok;
}

// ---- Page 3: the Clock F inputs -----------------------------------------------------------

void TestSteps::TickPage3() {
    const bool standard = m_config.IsStandard();
    // Steps 2s and 2s + 1 belong to sub-test s: the first asks for the cabling, the second runs
    // it.
    const int s = m_nStep / 2;
    if (s >= (standard ? 5 : 3)) return;
    if (m_bShowPrompt) {
        // Compared with the page's last step, not its count of sub-tests.
        ShowStepPrompt(LastClockFStep());
        return;
    }
    if (!m_bRunStep) return;
    if (standard) {
        const int p = kClockFOrder[static_cast<size_t>(s)];
        ShowResult(RunClockFTestStd(m_config, p), p, Arg("F Clock %d test", p), IDC_LINE3);
    } else {
        // 254 clears bit 0 and 253 clears bit 1, so the first sub-test pulses digital output 0 and
        // the second output 1.
        RunClockFTestDigital(s == 0 ? 254 : 253, Arg("Digital output %d", s == 0 ? 0 : 1));
    }
    m_bRunStep = 0;
}

// Starts with all outputs high, writes the pulse value repeatedly and shows one line per clock,
// with clock 4 lowest. The number of writes must fit the counts ReportCountWord expects.
void TestSteps::RunClockFTestDigital(uint32_t value, const QString& label) {
    TConfigZelk& c = m_config;
    c.Grab();
    c.SetDigitalOutput(255);
    if (c.GetModelCode() >= 2) c.ClearLumoEvents(0);
    // Below model code 4 the counters are stopped before they are read; from 4 on the counts are
    // fetched first and the counters stopped afterwards.
    if (c.GetModelCode() < 4) {
        c.SetupCountersByte();
        for (int k = 0; k < 255; ++k) c.SetDigitalOutput(value, true);
        c.StopCounters();
        ReportCount(static_cast<int32_t>(c.ReadCounter(g_regC2CNT)), 2, label, IDC_LINE3);
        ReportCount(static_cast<int32_t>(c.ReadCounter(g_regC3CNT)), 3, label, IDC_LINE4);
        ReportCount(static_cast<int32_t>(c.ReadCounter(g_regC4CNT)), 4, label, IDC_LINE5);
    } else {
        c.SetupCountersWide();
        for (int k = 0; k < 254; ++k) c.SetDigitalOutput(value, true);
        const std::array<int32_t, 3> counts = c.ReadClockCounts();
        ReportCount(counts[0], 2, label, IDC_LINE3);
        ReportCount(counts[1], 3, label, IDC_LINE4);
        ReportCount(counts[2], 4, label, IDC_LINE5);
        c.StopCounters();
    }
    if (!c.IsLumo4()) {
        ReportCount(static_cast<int32_t>(c.ReadCounter(g_regC1LOW, g_regE1CSR)), 1, label, IDC_LINE2);
        ReportCount(static_cast<int32_t>(c.ReadCounter(g_regC0LOW, g_regE0CSR)), 0, label, IDC_LINE1);
    }
    c.SetDigitalOutput(0);
    c.Free();
}

void TestSteps::ReportCount(int32_t n, int clock, const QString& label, int line) {
    ShowResult(ReportCountWord(n, clock, m_config.IsLumo4()), clock, label, line);
}

// ---- Page 4: the event inputs -------------------------------------------------------------

void TestSteps::TickPage4() {
    const bool standard = m_config.IsStandard();
    // Standard models index their order table by sub-test, the others by the step itself. The
    // checks keep both within their tables.
    if (standard ? m_nStep / 2 >= static_cast<int>(kStdEventOrder.size())
                 : m_nStep >= static_cast<int>(kBoxEventOrder.size()))
        return;
    if (m_bShowPrompt) {
        // The outputs rest high while the technician cables the step's input.
        if (!standard) {
            m_config.Grab();
            m_config.SetDigitalOutput(255);
            m_config.Free();
        }
        ShowStepPrompt(standard ? 19 : 24);
        return;
    }
    if (!m_bRunStep) return;
    if (standard) {
        const int s = m_nStep / 2;
        const int i = kStdEventOrder[static_cast<size_t>(s)];
        // Sub-tests alternate between high and low: step 5 is sub-test 2 and tests high, step 7 is
        // sub-test 3 and tests low.
        const bool low = s % 2 == 1;
        if (!m_config.GetIdanaHigh()) m_config.SetEventPolarityBit(kShownEvent[static_cast<size_t>(i)], low ? 1 : 0);
        ShowResult(RunEventTestStd(m_config, i, low), i,
                   Arg(" Test Event %d input", kShownEvent[static_cast<size_t>(i)]), IDC_LINE3);
    } else {
        const int t = m_nStep;
        const int i = kBoxEventOrder[static_cast<size_t>(t)];
        const int h = t / 2;
        // The input source depends on how far the page has got: steps 1 and 3 use the front
        // inputs, 5 to 13 the trigger, and 15 onwards the box.
        const int source = h <= 1 ? kSourceFront : h >= 7 ? kSourceBox : kSourceTrigger;
        const char* format = "%s test Event input %d, %s-going edge or level";
        const QString high = PassText(RunEventEdgeTest(m_config, i, source, true));
        m_view.SetLine(IDC_LINE2, QString::asprintf(format, qPrintable(high), i, "high"));
        const QString low = PassText(RunEventEdgeTest(m_config, i, source, false));
        m_view.SetLine(IDC_LINE3, QString::asprintf(format, qPrintable(low), i, "low"));
        // The digital input checks apply just to events cabled at the front, and the latch check
        // also needs a type above 6.
        if (source == kSourceFront) {
            const char* sourceFormat = "%s test Event input %d as source for digital input %d";
            m_view.SetLine(
                IDC_LINE4,
                QString::asprintf(sourceFormat, qPrintable(PassText(DigitalInputSourceTest(m_config, i))), i, i + 8));
            if (m_config.IsTypeAbove6())
                m_view.SetLine(
                    IDC_LINE5,
                    QString::asprintf(sourceFormat, qPrintable(PassText(DigitalLatchSourceTest(m_config, i))), i, i));
        }
    }
    m_bRunStep = 0;
}

// ---- Page 5: the Clock F inputs at 4 MHz --------------------------------------------------
// Step t from 1 to 5 checks the input the drawing of step t - 1 asked to be cabled.

void TestSteps::TickPage5() {
    constexpr int kLastStep = static_cast<int>(kClockFOrder.size());
    if (m_nStep > kLastStep) return;
    if (m_bShowPrompt) {
        ClearLines();
        m_bShowPrompt = 0;
        // Loaded on the prompt tick, so the routine is in place before the next tick can run
        // Run4MHzTest.
        m_config.Load4MHzRoutine();
        m_view.SetLine(IDC_LINE5, m_nStep < kLastStep ? QStringLiteral("Press <Next> to run test")
                                                      : QStringLiteral("Press <Next> to continue"));
        return;
    }
    if (!m_bRunStep) return;
    // Step 0 only shows the first drawing, so there is nothing to check yet.
    if (m_nStep >= 1) {
        const int p = kClockFOrder[static_cast<size_t>(m_nStep - 1)];
        ShowResult(Run4MHzTest(m_config, p), p, Arg("Four MHz clock %d test ", p), IDC_LINE3);
    }
    m_bRunStep = 0;
}

// ---- Page 6: the external convert input ---------------------------------------------------

void TestSteps::TickPage6() {
    const int h = m_nStep / 2;
    if (h >= 2) return;
    if (m_bShowPrompt) {
        ClearLines();
        m_bShowPrompt = 0;
        if (!m_bRunStep)
            m_view.SetLine(IDC_PROMPT, QStringLiteral("Press <Execute> to run test or <Repeat> to repeat"));
        else if (m_nStep == 3)
            m_view.SetLine(IDC_PROMPT, Strings().Load(IDS_REPEAT_OR_RESTART));
        else
            m_view.SetLine(IDC_PROMPT, QStringLiteral("Press <Next> to continue or <Repeat> to repeat"));
        m_view.Invalidate();
        return;
    }
    if (!m_bRunStep) return;
    m_config.Grab();
    // The two calls take opposite arguments: at step 1, where h is 0, the standard test gets true
    // and the other gets false; at step 3 it is the reverse.
    const bool ok = m_config.IsStandard() ? m_config.ExtConvertTestStd(h == 0) : m_config.ExtConvertTest(h == 1);
    m_view.SetLine(IDC_LINE4, PassText(ok));
    m_bRunStep = 0;
    m_config.Free();
}

// Steps 1 and 3 run the two tests. Step 3 is the last, so Next is hidden rather than closing the
// dialog, and the prompt written here lets the next tick run the test at once.
void TestSteps::Page6Next() {
    const int old = m_nStep;
    m_bRunStep = old % 2 == 0;
    ++m_nStep;
    if (m_nStep == 3) {
        m_view.ShowButton(IDC_NEXT, false);
        m_view.SetLine(IDC_PROMPT, Strings().Load(IDS_REPEAT_OR_RESTART));
        m_bShowPrompt = 0;
    } else {
        m_view.SetButtonText(IDC_NEXT, old % 2 == 1 ? QStringLiteral("Execute") : QStringLiteral("Next"));
    }
}

}  // namespace pulsix
