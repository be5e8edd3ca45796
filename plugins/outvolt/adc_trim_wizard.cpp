/*
 * Runs the trim calibration as a state machine driven by the buttons and a timer tick. The opening
 * step collects the gains of the channels and the trims already in flash; the operator or the
 * voltmeter then supplies DAC 0's real zero and its volts per gain and range. After that the ticks
 * take over: for each channel they wait until it follows DAC 0, measure it at zero and near full
 * scale, and work out a gain and an offset trim. The results are laid over the trims read at the
 * start, and the combined image is programmed in one go. Messages also steer the flow, since a
 * serious one changes the state.
 */
#include "plugins/outvolt/adc_trim_wizard.h"

#include "platform/win32/win32.h"

#include "library/include/zkapi.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace outvolt {

static_assert(std::endian::native == std::endian::little, "the trim image's words travel as they lie in memory");

namespace {

// Indexed directly by the state number in SetState and LeaveProblem, so the order of the texts
// must follow the state constants.
constexpr const char* kStatePrompts[] = {
    "Cannot continue for the reason given above or could be Zelk communication error.",
    "Connect DAC0 to ADC0 and a 6-digit votmeter and enter the zero value (around 0.00000 Volts)",
    "Connect DAC0 to ADC0 and a 6-digit votmeter and enter the values for each gain and range.",
    "Waiting for you to connect DAC0 to the next channel...",
    "Calibrating the current ADC channel...",
    "Writing Zelk flash memory area with ADC trim information...",
    "Done.",
    "Despite calibration problem, you can contine (Next)...",
};

constexpr int32_t kFullScaleCode = 32767;
// Compared with a mean of readings, so it lies one count below the top code: a mean this high
// leaves hardly a reading below full scale.
constexpr int32_t kClipping = 32766;
// Below this scale factor the channel has a tenth more gain than it should: far beyond a good
// board's converter and input stage.
constexpr double kLeastScaleFactor = 0.9;
// Larger than the trim area could ever be: a bigger size is no image of ours.
constexpr int32_t kMaxAreaBytes = 1 << 20;

double FullScale(int range) { return range == 1 ? 10.0 : 5.0; }
// The gain trim in force while a channel is measured; CalibrateStep multiplies it by the
// correction found. The values match the defaults of the trim table.
int32_t NominalGainTrim(int range) { return range == 1 ? 0x8000 : 0x10000; }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A decimal number with blanks around it; a sign, digits, a point, an exponent.
bool ParseNumber(const std::string& text, double& value) {
    // from_chars takes neither leading blanks nor a plus sign, so both are removed first. In "+-5"
    // the plus stays and makes the text fail.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = text.find_last_not_of(" \t") + 1;
    const char* begin = text.data() + first;
    const char* end = text.data() + last;
    if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
    auto [stop, ec] = std::from_chars(begin, end, value);
    // The whole text must be used up, which rejects "1.2V" and "1,5"; isfinite rejects "inf" and
    // "nan", which from_chars accepts.
    return ec == std::errc() && stop == end && std::isfinite(value);
}

// The library's own words for a failed exchange's status.
std::string StatusText(ZkStatus status) {
    wchar_t text[100] = {};
    ZkGetErrorString(status, text, 100);
    std::string narrow;
    for (const wchar_t* c = text; *c; ++c) narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
    return narrow;
}

const char* FlashErrorText(int32_t code) {
    switch (code) {
    case -9: return "did not erase";
    case -8: return "failed to program";
    case -4: return "area too big";
    case -3: return "ID mismatch";
    default: return "unexpected";
    }
}

}  // namespace

TestPointValue NominalTestPoint(int32_t gainCode, int range) {
    // The code that brings the amplified signal close to full scale, 32767 divided by the gain and
    // rounded to the nearest. Gain 2 has code 200: (100 + 3276700) / 200 = 16384, which is 2.5 V
    // on the 5 V range. Gains below 1 are held at 32767. gainCode must be above 0.
    const int32_t code = std::min(kFullScaleCode, (gainCode / 2 + 3276700) / gainCode);
    return {code, code * FullScale(range) / 32768};
}

GainTestPoint::GainTestPoint(int32_t code) : gainCode(code) {
    for (int range = 0; range < 2; ++range) {
        const TestPointValue p = NominalTestPoint(code, range);
        dacCode[static_cast<size_t>(range)] = p.code;
        volts[static_cast<size_t>(range)] = p.volts;
    }
}

int32_t RoundToInt(double value) {
    // Converting a NaN or a double outside the int32_t range is undefined behaviour, so NaN gives
    // 0 and values too large or too small give the nearest limit.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

B3ATrimWizard::B3ATrimWizard(TConfigZelk& config, TrimWizardHost& host, Technician* technician)
    : m_config(config), m_host(host), m_technician(technician) {}

// ---- Start --------------------------------------------------------------------------------

void B3ATrimWizard::OnInitDialog(int voltmeterPort) {
    if (voltmeterPort > 0) m_dvm.OpenVoltmeter(voltmeterPort);
    UpdateDvmButton();
    m_nChannels = m_config.GetMaxAdcChan() + 1;
    // The flash is read only when the gain table was built. After a failed exchange m_status still
    // holds its status here, so entering the state again keeps the status words in the prompt.
    SetState(BuildGainTable() && ReadTrimFlash() ? kZero : kCannotContinue);
}

bool B3ATrimWizard::BuildGainTable() {
    m_gainTable.clear();
    // Loops on the member itself because ReadChannelGains takes its channel from m_nChannel. The
    // table becomes the union of the channels' gains, ascending and without repeats, so the
    // operator measures a gain shared by several channels once per range.
    for (m_nChannel = 0; m_nChannel < m_nChannels; ++m_nChannel) {
        if (!ReadChannelGains()) return false;
        for (int32_t code : m_gainList) {
            auto at = std::lower_bound(m_gainTable.begin(), m_gainTable.end(), code,
                                       [](const GainTestPoint& p, int32_t c) { return p.gainCode < c; });
            if (at == m_gainTable.end() || at->gainCode != code) m_gainTable.insert(at, GainTestPoint(code));
        }
    }
    m_nChannel = 0;
    m_nPhysical = m_config.AdcPhysicalChannel(0);
    // Set only now: while it is false ReadChannelGains accepts any positive gain, and afterwards
    // it refuses one that has no test points.
    m_bGainTableBuilt = true;
    return !m_gainTable.empty();
}

bool B3ATrimWizard::ReadChannelGains() {
    m_nPhysical = m_config.AdcPhysicalChannel(m_nChannel);
    // A gain of 0 or less is no gain (its test point would divide by it); once the table is
    // built, every gain must have its test points there.
    auto unusable = [this](int32_t code) {
        if (code <= 0) return true;
        return m_bGainTableBuilt && std::none_of(m_gainTable.begin(), m_gainTable.end(),
                                                 [code](const GainTestPoint& p) { return p.gainCode == code; });
    };
    if (m_config.GetGainList(m_nPhysical, m_gainList) < 1 ||
        std::any_of(m_gainList.begin(), m_gainList.end(), unusable)) {
        SetMessage(Format("Failed to read gain list for channel %d (physical %d)", m_nChannel, m_nPhysical), 3);
        return false;
    }
    return true;
}

bool B3ATrimWizard::TrySetGainIndex(int index) {
    const int32_t got = m_config.SetGainIndex(m_nPhysical, index);
    // A negative answer ends the calibration (type 3), while a different index is a problem (type
    // 2) that Next can leave. PrepareGain relies on this difference.
    if (got < 0) {
        SetMessage(Format("Failed to set gain index %d for channel %d (physical %d)", index, m_nChannel, m_nPhysical),
                   3);
        return false;
    }
    if (got != index) {
        SetMessage(Format("Channel %d (physical %d): set gain index %d, got %d", m_nChannel, m_nPhysical, index, got),
                   2);
        return false;
    }
    return true;
}

bool B3ATrimWizard::ReadTrimFlash() {
    m_config.FlushInput(L"Before read B3A Trim info");
    m_readTrims.Clear();
    m_flashTrims.Clear();
    int32_t size = 0;
    char command[32];
    // The device answers this command with one number, taken as the size in bytes of the image
    // that is fetched next.
    std::snprintf(command, sizeof command, ";ROM,F,R,%d,0;", kTrimArea);
    m_config.FlushInput(L"SendRdNums begin");
    ZkStatus status = ZkSendString(m_config.GetHand(), command);
    ZkStatus count = 0;
    if (status == ZK_OK) count = ZkLongsFromZelk(m_config.GetHand(), &size, 1);
    if (status != ZK_OK || count != 1) {
        // A negative count is itself a status and is kept for the prompt; a count of 0 or more
        // that is not 1 becomes 0.
        m_status = status != ZK_OK ? status : std::min<ZkStatus>(count, 0);
        SetState(kCannotContinue);
        return false;
    }
    // Too small or too large for an image of ours: none, as an invalid one would be.
    if (size < static_cast<int32_t>(CAdcTrimB3A::kMinImageBytes) || size > kMaxAreaBytes) return true;
    // Rounded up to whole words so that the transfer of `size` bytes fits: 4161 bytes need 1041
    // words, the last one padded with zeros.
    std::vector<uint32_t> image(static_cast<size_t>(size) / 4 + (size % 4 ? 1 : 0), 0);
    status = ZkToHost(m_config.GetHand(), image.data(), static_cast<uint32_t>(size), 0, 1);
    if (status != ZK_OK) {
        m_status = status;
        SetState(kCannotContinue);
        return false;
    }
    // The same image fills both tables. m_flashTrims then receives the new trims on top, so
    // channels and gains not calibrated this time keep their old values when it is written. An
    // image that is not valid leaves both tables empty and is no error.
    m_readTrims.LoadImage(image);
    m_flashTrims.LoadImage(image);
    return true;
}

// ---- States and messages ------------------------------------------------------------------

void B3ATrimWizard::SetState(int state) {
    if (state == kProblem) {
        // A second problem while one is shown keeps the state to go back to.
        if (m_nState != kProblem) {
            m_bSavedNext = m_panel.nextEnabled;
            m_bSavedBack = m_panel.backEnabled;
            m_nStateLeft = m_nState;
        }
    }
    // Set before the switch because the functions called there look at it: ShowEntryPrompt, for
    // one, chooses between zero and gain values by m_nState.
    m_nState = state;
    m_panel.statePrompt = kStatePrompts[state];
    // The status of the exchange that failed, when there was one, said with its prompt.
    if (state == kCannotContinue && m_status != ZK_OK)
        m_panel.statePrompt += " (" + StatusText(static_cast<ZkStatus>(m_status)) + ")";
    // Cleared on entry to the other states, so that a later stop does not show the status of an
    // old exchange.
    if (state != kCannotContinue) m_status = ZK_OK;
    m_panel.channelShown = state == kConnect || state == kCalibrate;
    m_panel.entryEnabled = state == kZero || state == kGainValues;
    switch (state) {
    case kCannotContinue:
        m_panel.nextEnabled = m_panel.backEnabled = false;
        m_panel.exitEnabled = true;
        break;
    case kZero:
        // Next is not set here: ShowEntryPrompt fills the entry, and the check of that text
        // decides whether Next is enabled.
        m_panel.backEnabled = false;
        m_nRange = 0;
        AskCable(m_config.AdcPhysicalChannel(0));
        ShowEntryPrompt();
        break;
    case kGainValues:
        m_panel.backEnabled = true;
        m_nRange = 0;
        m_nGainIndex = 0;
        AskCable(m_config.AdcPhysicalChannel(0));
        ShowEntryPrompt();
        break;
    case kConnect:
        m_panel.nextEnabled = false;
        m_panel.backEnabled = true;
        m_host.Beep();
        // Makes CheckConnection start again with its full-scale step, also when Back returns to
        // this state.
        m_nCheckStage = 0;
        AskCable(m_nPhysical);
        break;
    case kCalibrate:
        m_panel.nextEnabled = false;
        m_panel.backEnabled = true;
        // Stage 0 restarts the channel at the 5 V range and its first gain, so coming back here
        // measures the channel as a whole again.
        m_nCalStage = 0;
        break;
    case kWriteFlash:
        m_panel.nextEnabled = m_panel.backEnabled = false;
        m_panel.exitEnabled = false;
        // A failed transfer or send calls SetState(kCannotContinue) from inside this call. That
        // inner change is complete when control returns, and the lines after the switch then work
        // from the new state.
        WriteTrimFlash();
        break;
    case kDone:
        m_panel.nextEnabled = false;
        m_panel.backEnabled = true;
        m_panel.exitEnabled = true;
        break;
    case kProblem:
        // Next is the way out of a problem; the button states saved above come back in
        // LeaveProblem.
        m_panel.nextEnabled = true;
        m_panel.backEnabled = false;
        break;
    default: break;
    }
    m_panel.channel = std::to_string(m_nChannel);
    UpdateDvmButton();
}

void B3ATrimWizard::LeaveProblem() {
    // Restores the saved state by hand. SetState would run its entry work again and put
    // m_nCalStage or m_nCheckStage back to 0, whereas calibration is to go on at the gain it had
    // reached.
    m_panel.nextEnabled = m_bSavedNext;
    m_panel.backEnabled = m_bSavedBack;
    m_nState = m_nStateLeft;
    m_panel.statePrompt = kStatePrompts[m_nState];
    m_panel.channelShown = m_nState == kConnect || m_nState == kCalibrate;
    m_panel.entryEnabled = m_nState == kZero || m_nState == kGainValues;
    m_panel.channel = std::to_string(m_nChannel);
    UpdateDvmButton();
}

void B3ATrimWizard::SetMessage(const std::string& text, int type) {
    if (text != m_panel.message) m_panel.message = text;
    // Type 1 is only shown, type 2 enters kProblem and type 3 enters kCannotContinue. An empty
    // text clears the message and never changes the state, so callers must look at the state after
    // a message of type 2 or 3.
    m_nMsgType = text.empty() ? 0 : type;
    if (text.empty()) return;
    if (type == 3)
        SetState(kCannotContinue);
    else if (type == 2)
        SetState(kProblem);
}

// What a person at the bench does when the prompt asks for DAC 0 on a channel.
void B3ATrimWizard::AskCable(int channel) {
    // Without a technician nothing happens and the prompt on the panel does the asking. With one,
    // the old cable comes off before the new one goes on.
    if (!m_technician) return;
    BenchRequest unplug;
    unplug.kind = BenchRequest::Kind::Unplug;
    m_technician->Serve(unplug);
    BenchRequest cable;
    cable.kind = BenchRequest::Kind::Connect;
    cable.dac = 0;
    cable.channels = {channel};
    m_technician->Serve(cable);
    BenchRequest probe;
    probe.kind = BenchRequest::Kind::ProbeDac;
    probe.dac = 0;
    m_technician->Serve(probe);
}

// ---- The value entry ----------------------------------------------------------------------

void B3ATrimWizard::SetEntryText(const std::string& text) { OnValueChange(text); }

void B3ATrimWizard::OnValueChange(const std::string& text) {
    m_panel.entryText = text;
    // Runs for typed text, meter readings and prefilled values alike, so Next follows whatever the
    // entry holds.
    if (m_nState == kZero || m_nState == kGainValues) m_panel.nextEnabled = ValidateEntry(nullptr);
}

bool B3ATrimWizard::ValidateEntry(double* value) {
    double entered = 0;
    if (!ParseNumber(m_panel.entryText, entered)) {
        SetMessage("Input field: Not a number", 1);
        return false;
    }
    const bool zero = m_nState == kZero;
    // Compared with the nominal volts, not with those in the table, which AcceptGainValue replaces
    // by measured ones; otherwise the window would drift with each repeat. For gain 1 on the 5 V
    // range the nominal value is 4.99985 V, so 4.8998 to 5.0998 is accepted.
    const double expected =
        zero ? 0.0 : NominalTestPoint(m_gainTable[static_cast<size_t>(m_nGainIndex)].gainCode, m_nRange).volts;
    const double tolerance = zero ? (m_nRange == 1 ? 0.02 : 0.01) : (m_nRange == 1 ? 0.4 : 0.1);
    if (entered < expected - tolerance || entered > expected + tolerance) {
        SetMessage(Format("Input field: Range is %.4f to %.4f", expected - tolerance, expected + tolerance), 1);
        return false;
    }
    // Written only when the entry passes; `value` may be null when just the check is wanted.
    if (value) *value = entered;
    SetMessage({}, 0);
    return true;
}

void B3ATrimWizard::ShowEntryPrompt() {
    std::string prompt;
    int32_t code = 0;
    double shown = 0;
    if (m_nState == kZero) {
        prompt = "DAC0 output (expected close to 0.00000)";
        shown = m_zero[static_cast<size_t>(m_nRange)];
    } else {
        const GainTestPoint& p = m_gainTable[static_cast<size_t>(m_nGainIndex)];
        prompt = Format("DAC0 output for gain of %.2f", p.gainCode / 100.0);
        code = p.dacCode[static_cast<size_t>(m_nRange)];
        shown = p.volts[static_cast<size_t>(m_nRange)];
    }
    // The output is set before the entry is filled, so that a reading requested afterwards
    // measures the point the prompt names. m_nState, m_nRange and m_nGainIndex must already be
    // those of the new point.
    m_config.SelectRange(m_nRange == 1);
    m_config.WriteDac(0, static_cast<int16_t>(code));
    m_panel.entryPrompt = prompt + (m_nRange == 1 ? ", 10V range" : ", 5V range");
    // Prefilled with the stored value, nominal at first and the measured one after a Back, so Next
    // can accept it unchanged.
    SetEntryText(Format("%.5f", shown));
    ++m_panel.focusRequests;
}

// ---- Buttons ------------------------------------------------------------------------------

void B3ATrimWizard::OnNext() {
    if (m_nState == kProblem) return LeaveProblem();
    // A press of the button ends automatic measuring. The timer calls DoNext directly, which
    // leaves m_bPolling on for the next point.
    m_bPolling = false;
    DoNext();
}

void B3ATrimWizard::DoNext() {
    SetMessage({}, 0);
    switch (m_nState) {
    case kCannotContinue:
    case kDone: m_host.EndDialog(ui::IDOK); break;
    case kZero: AcceptZero(); break;
    case kGainValues: AcceptGainValue(); break;
    default: break;
    }
}

void B3ATrimWizard::AcceptZero() {
    double value = 0;
    if (ValidateEntry(&value)) {
        m_zero[static_cast<size_t>(m_nRange)] = value;
        if (m_nRange == 0) {
            m_nRange = 1;
            ShowEntryPrompt();
            // Back now has a step to return to, the zero of the 5 V range.
            m_panel.backEnabled = true;
        } else {
            SetState(kGainValues);
        }
    }
    // Asked again after a refused value too, so the same output is measured until a reading lies
    // within the limits.
    if (m_bPolling) m_dvm.RequestReading();
}

void B3ATrimWizard::AcceptGainValue() {
    double value = 0;
    if (!ValidateEntry(&value)) {
        // The entry keeps what was typed; a meter is asked again.
        if (m_bPolling) m_dvm.RequestReading();
        return;
    }
    // The measured volts replace the nominal ones, and CalibrateStep computes with them.
    m_gainTable[static_cast<size_t>(m_nGainIndex)].volts[static_cast<size_t>(m_nRange)] = value;
    // Brings the channel back to the first one, as kConnect asks for the cable on m_nPhysical when
    // this phase ends.
    m_nChannel = 0;
    m_nPhysical = m_config.AdcPhysicalChannel(0);
    // The gains are gone through on the 5 V range and then again on the 10 V range: a table of 4
    // gains takes 8 values. The range and index must be updated before ShowEntryPrompt sets the
    // next output.
    if (++m_nGainIndex >= static_cast<int>(m_gainTable.size())) {
        m_nGainIndex = 0;
        if (m_nRange == 0) {
            m_nRange = 1;
        } else {
            m_bPolling = false;
            SetState(kConnect);
            return;
        }
    }
    ShowEntryPrompt();
    if (m_bPolling) m_dvm.RequestReading();
}

void B3ATrimWizard::OnBack() {
    if (m_nState == kProblem) return LeaveProblem();
    m_bPolling = false;
    const int lastPoint = static_cast<int>(m_gainTable.size()) - 1;
    switch (m_nState) {
    case kZero:
        if (m_nRange == 1) {
            m_nRange = 0;
            ShowEntryPrompt();
            m_panel.backEnabled = false;
        }
        break;
    case kGainValues:
        if (m_nGainIndex > 0) {
            --m_nGainIndex;
        } else if (m_nRange == 1) {
            m_nRange = 0;
            m_nGainIndex = lastPoint;
        } else {
            // SetState starts this state at the 5 V range with Back disabled, so the last step,
            // the 10 V zero, is selected after it. ShowEntryPrompt below then sets the output for
            // that step.
            SetState(kZero);
            m_nRange = 1;
            m_panel.backEnabled = true;
        }
        ShowEntryPrompt();
        break;
    case kConnect:
        if (m_nChannel == 0) {
            // As above, the state's own start at the first point is overridden afterwards, here by
            // the last gain on the 10 V range.
            SetState(kGainValues);
            m_nRange = 1;
            m_nGainIndex = lastPoint;
            ShowEntryPrompt();
        } else {
            --m_nChannel;
            m_nPhysical = m_config.AdcPhysicalChannel(m_nChannel);
            SetState(kConnect);
        }
        break;
    case kCalibrate: SetState(kConnect); break;
    case kDone: SetState(kGainValues); break;
    default: break;
    }
}

void B3ATrimWizard::OnDvm() {
    // Refused while polling, so a second press does not put another request on top of the running
    // series.
    if ((m_nState != kZero && m_nState != kGainValues) || !m_dvm.IsIdentified() || m_bPolling) return;
    m_dvm.RequestReading();
    m_bPolling = true;
}

void B3ATrimWizard::UpdateDvmButton() {
    m_panel.dvmShown = (m_nState == kZero || m_nState == kGainValues) && m_dvm.IsIdentified();
}

void B3ATrimWizard::OnCancel() {
    // The flash is being written: the image goes whole or the device reports why not.
    if (m_nState == kWriteFlash) return;
    // With no new trims there is nothing to write, and after kDone they have been written already.
    if (m_newTrims.Channels().empty() || m_nState == kDone) return m_host.EndDialog(ui::IDCANCEL);
    // Holds OnTimer off while the question is open, so the state cannot move on before it is
    // answered.
    m_bBusy = true;
    const bool write = m_host.AskYesNo("Calibration interrupted; write what we have?");
    m_bBusy = false;
    if (!write) return m_host.EndDialog(ui::IDCANCEL);
    // Programs the trims found so far together with those read at the start; the timer then waits
    // for the result.
    SetState(kWriteFlash);
}

// ---- The timer ----------------------------------------------------------------------------

void B3ATrimWizard::OnTimer() {
    // A box the device connection shows, or the Exit question, lets ticks in meanwhile.
    if (m_bBusy) return;
    // The handlers called below return to this function when they stop early, so the flag is
    // cleared again at its end.
    m_bBusy = true;
    UpdateDvmButton();
    switch (m_nState) {
    case kZero:
    case kGainValues:
        if (m_dvm.PollVoltmeter()) {
            const double value = m_dvm.GetValue();
            // A reading asked before Next or Back measured another output.
            if (m_bPolling) {
                SetEntryText(Format("%.6f", value));
                ++m_panel.focusRequests;
                // Does what a press of Next would do but keeps m_bPolling, so one press of the
                // voltmeter button carries through the zero and gain values until one of them is
                // not accepted or the last is done.
                DoNext();
            }
        }
        break;
    case kConnect: CheckConnection(); break;
    case kCalibrate: CalibrateTick(); break;
    case kWriteFlash: {
        // A failed write has already left the state, for 0 with its message: only a written
        // image is "Done.".
        const int result = PollFlashWrite();
        if (result == 0) SetState(kDone);
        if (result <= 0) m_host.Beep();
        break;
    }
    default: break;
    }
    m_bBusy = false;
}

void B3ATrimWizard::CheckConnection() {
    bool ok = false;
    // Sampled before the stages act, so a stage judges the level written on an earlier tick. A
    // channel must follow DAC 0 up past 8191, down below -8192 and back near 0; an input that
    // stays constant cannot pass.
    const int32_t r = m_config.SampleAdc(m_nPhysical, false, ok, nullptr);
    std::string waiting;
    switch (m_nCheckStage) {
    case 0:
        // When the gain index differs, the stage stays 0, and after Next leaves the problem this
        // step is tried again.
        if (!ReadChannelGains() || !TrySetGainIndex(0)) return;
        m_config.SelectRange(false);
        m_config.WriteDac(0, kFullScaleCode);
        m_checkStart = win32::GetTickCount();
        m_nCheckStage = 1;
        break;
    case 1:
        if (r >= 8192) {
            m_config.WriteDac(0, -32768);
            m_nCheckStage = 2;
        } else {
            waiting = "> 8191";
        }
        break;
    case 2:
        if (r < -8192) {
            m_config.WriteDac(0, 0);
            m_nCheckStage = 3;
        } else {
            waiting = "< -8192";
        }
        break;
    default:
        if (std::abs(r) > 8190)
            waiting = "near 0";
        else
            SetState(kCalibrate);
        break;
    }
    // No waiting text for the first moments after the start of the check, as a good connection
    // passes the levels by then. The unsigned difference stays right when the tick counter wraps.
    if (win32::GetTickCount() - m_checkStart < static_cast<uint32_t>(kConnectHoldOffMs)) waiting.clear();
    const std::string message =
        waiting.empty() ? std::string() : Format("Waiting for ADC %d to be %s. Got %d", m_nChannel, waiting.c_str(), r);
    // An empty wait also takes away a wait or an error shown before; a problem stays.
    if (!message.empty() || m_nMsgType == 3 || m_nMsgType == 1) SetMessage(message, 1);
}

void B3ATrimWizard::CalibrateTick() {
    switch (m_nCalStage) {
    case 0:
        m_nRange = 0;
        if (!ReadChannelGains()) return;
        m_nGainIndex = 0;
        // The stage is set before PrepareGain, which picks the DAC code by it: 0 in stage 1, the
        // test point in stage 2, half of it in stage 3.
        m_nCalStage = 1;
        PrepareGain();
        break;
    case 1: {
        // PrepareGain sets the count to 2, so the first tick only counts down and the second one
        // measures, which gives the output and the input time to settle.
        if (--m_nSettle > 0) return;
        double zero = 0;
        if (!ReadChannelMean(zero)) return;
        m_dAdcZero = zero;
        m_nCalStage = 2;
        PrepareGain();
        break;
    }
    case 2: CalibrateStep(false); break;
    default: CalibrateStep(true); break;
    }
}

const GainTestPoint& B3ATrimWizard::CurrentPoint() const {
    // By the code, so that a channel whose gains differ from another's finds its own points.
    const int32_t code = m_gainList[static_cast<size_t>(m_nGainIndex)];
    return *std::lower_bound(m_gainTable.begin(), m_gainTable.end(), code,
                             [](const GainTestPoint& p, int32_t c) { return p.gainCode < c; });
}

bool B3ATrimWizard::PrepareGain() {
    m_config.SelectRange(m_nRange == 1);
    // Only a failed exchange stops here. After a mere difference of index the output and trims are
    // still set up, so that the calibration can go on when Next leaves the problem.
    if (!TrySetGainIndex(m_nGainIndex) && m_nState == kCannotContinue) return false;
    int32_t code = 0;
    if (m_nCalStage >= 2) code = CurrentPoint().dacCode[static_cast<size_t>(m_nRange)];
    if (m_nCalStage == 3) code /= 2;
    m_config.WriteDac(0, static_cast<int16_t>(code));
    // Measuring is done with the nominal trim on the device. CalibrateStep scales m_nGainTrim from
    // this start, so a trim left from before would distort the result.
    m_nOffsetTrim = 0;
    m_nGainTrim = NominalGainTrim(m_nRange);
    if (!SetTrimOnDevice()) return false;
    m_nSettle = 2;
    return true;
}

bool B3ATrimWizard::ReadChannelMean(double& mean) {
    bool ok = false;
    mean = m_config.ReadAdcMean(m_nPhysical, true, ok, {});
    // Type 3: a read that times out ends the calibration, and callers only have to return.
    if (!ok) SetMessage(Format("Error (timeout) reading ADC %dV", m_nChannel), 3);
    return ok;
}

bool B3ATrimWizard::SetTrimOnDevice() {
    m_config.FlushInput(L"Before set trim");
    const std::string command = Format("INFO,A,%d,%d,%d,%d;ERR;", m_nGainTrim, m_nOffsetTrim, m_nPhysical, m_nRange);
    int32_t values[2] = {0, 0};
    // Success takes both numbers in the reply and a first one of 0. On failure the message shows
    // the command and what came back.
    if (m_config.SendRdNums(command.c_str(), values, 2) && values[0] == 0) return true;
    SetMessage(Format("Trim set failed. Sent: %s, got %d, %d", command.c_str(), values[0], values[1]), 3);
    return false;
}

void B3ATrimWizard::CalibrateStep(bool half) {
    if (--m_nSettle > 0) return;
    double x = 0;
    if (!ReadChannelMean(x)) return;

    const GainTestPoint& point = CurrentPoint();
    const size_t range = static_cast<size_t>(m_nRange);
    const double gain = point.gainCode / 100.0;
    const double zeroVolts = m_zero[range];
    double applied = point.volts[range] - zeroVolts;
    // Half of an odd code is not half its volts: the share of the codes written.
    const int32_t fullCode = point.dacCode[range];
    // For code 32767 the code written was 16383, so the volts are multiplied by 16383 / 32767
    // instead of being halved.
    if (half && fullCode != 0) applied = applied * (fullCode / 2) / fullCode;
    // The floor of 1 count guards against a division by zero or a negative scale when the input
    // does not rise. The scale then becomes huge and the channel is reported as too small an
    // input.
    const double scale = applied * gain / std::max(1.0, x - m_dAdcZero);  // volts per count
    // The correction relative to the ideal volts per count. With 4.9 V over 32000 counts at gain 1
    // on the 5 V range, the scale is 0.000153125 against 0.000152588, so 1.00352 is required and
    // the gain trim becomes 65536 * 1.00352 = 65767.
    const double required = scale / (FullScale(m_nRange) / 32768);

    std::string problem;
    if (x >= kClipping) {
        if (!half) {
            // Clipped at the full point: nothing is stored, and the same gain is measured again at
            // half the code. Only clipping there too counts as a problem.
            m_nCalStage = 3;
            PrepareGain();
            return;
        }
        problem = "Input clipping by > 2x. Board fault?";
    } else if (required > 1.5) {
        problem = Format("Input too small by a factor of %g", required);
    } else if (half && required < kLeastScaleFactor) {
        // The full-scale point lies at the converter's top, so a good board clips it about
        // half the time: a half-scale pass is a fault only when the input is far too large.
        problem = Format("Scale factor required is %g. Board fault?", required);
    }
    // A problem does not end the step. The trims are still set and stored, and the text is kept
    // until the next gain has been prepared.
    const std::string message = problem.empty() ? std::string()
                                                : Format("%s, channel %d, range %dV, gain %g", problem.c_str(),
                                                         m_nChannel, m_nRange == 1 ? 10 : 5, gain);

    m_config.WriteDac(0, 0);
    m_nGainTrim = RoundToInt(m_nGainTrim * required);
    const double k = m_nRange == 1 ? 4 : 2;
    m_nOffsetTrim = RoundToInt(k * (zeroVolts / scale - m_dAdcZero) / required);
    // Tried on the device first, so a trim it refuses enters neither table.
    if (!SetTrimOnDevice()) return;
    const int32_t code = m_gainList[static_cast<size_t>(m_nGainIndex)];
    // Keyed by the physical channel. m_newTrims holds only this run's results and tells OnCancel
    // whether there is anything to save; m_flashTrims is what gets written.
    m_newTrims.SetTrim(m_nPhysical, code, m_nGainTrim, m_nOffsetTrim, m_nRange);
    m_flashTrims.SetTrim(m_nPhysical, code, m_nGainTrim, m_nOffsetTrim, m_nRange);

    // The gain runs fastest, then the range, then the channel. A channel with 3 gains takes 6
    // passes before the next one is asked for.
    if (++m_nGainIndex >= static_cast<int>(m_gainList.size())) {
        m_nGainIndex = 0;
        if (m_nRange == 0) {
            m_nRange = 1;
        } else {
            m_nRange = 0;
            if (++m_nChannel >= m_nChannels) {
                m_nChannel = 0;
                m_nPhysical = m_config.AdcPhysicalChannel(0);
                // The last gain's problem stays in view while the flash is written.
                if (!message.empty()) SetMessage(message, 1);
                m_bPolling = false;
                SetState(kWriteFlash);
                return;
            }
            m_nPhysical = m_config.AdcPhysicalChannel(m_nChannel);
            SetState(kConnect);
        }
    }
    // This also runs after a change of channel, when the state is already kConnect: the new
    // channel gets its nominal trim and DAC 0 goes to zero. Entering kCalibrate later sets the
    // stage back to 0.
    m_nCalStage = 1;
    if (!PrepareGain()) return;
    // Shown last, since type 2 parks the state: when Next leaves the problem, the next gain or
    // channel is ready to go on.
    if (!message.empty()) SetMessage(message, 2);
}

// ---- The flash ----------------------------------------------------------------------------

// The image goes to device memory in one transfer and is programmed by one command: a failed
// transfer sends no command, so the area keeps its old image.
void B3ATrimWizard::WriteTrimFlash() {
    m_config.FlushInput(L"Before write B3A Trim info");
    // Built from the merged table, so the area is replaced as a whole and entries not measured in
    // this run are written back.
    std::vector<uint32_t> image = m_flashTrims.BuildImage();
    const uint32_t bytes = static_cast<uint32_t>(image.size() * 4);
    // The status is stored before SetMessage, which enters kCannotContinue and adds the status
    // words to the prompt.
    m_status = ZkToZelk(m_config.GetHand(), image.data(), bytes, 0, 1);
    if (m_status != ZK_OK) {
        SetMessage("Transfer of image to Zelk failed", 3);
        return;
    }
    char command[40];
    std::snprintf(command, sizeof command, ";ROM,F,P,0,%u;", bytes);
    m_status = ZkSendString(m_config.GetHand(), command);
    if (m_status != ZK_OK) {
        SetMessage("Send of flash program command to Zelk failed", 3);
        return;
    }
    // The time limit counts from the command, not from the transfer of the image before it.
    m_flashStart = win32::GetTickCount();
}

int B3ATrimWizard::PollFlashWrite() {
    // Looked at once per tick, without waiting: 1 means still running, 0 written, and other
    // results come with a message that has already changed the state. -11 and -12 are this
    // function's own codes, for a bad answer and for no answer in time.
    if (m_config.IsInputWaiting()) {
        int32_t code = 0;
        const ZkStatus count = ZkLongsFromZelk(m_config.GetHand(), &code, 1);
        if (count != 1) {
            m_status = std::min<ZkStatus>(count, 0);
            SetMessage("Error reading flash write completion code", 3);
            return -11;
        }
        if (code == 0) return 0;
        SetMessage(Format("Write flash failed, error %d (%s).", code, FlashErrorText(code)), 3);
        return code;
    }
    // Reached only when no input is waiting, so an answer that arrives just past the limit still
    // counts.
    if (win32::GetTickCount() - m_flashStart <= static_cast<uint32_t>(kFlashWriteMs)) return 1;
    SetMessage("Write flash timed out!", 3);
    return -12;
}

}  // namespace outvolt
