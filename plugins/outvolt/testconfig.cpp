/*
 * Turns the tests' requests into device commands and register pokes, and the replies into counts,
 * averages and stored calibration. Readings build up in layers: SampleAdc gathers 256 conversions,
 * SampleAdcSettled repeats that until the input is steady, and ReadAdcMean and MeasureDacSwing
 * divide the sums back to counts. Register work starts with Grab, while text commands go through
 * SendString and SendRdNums. OpenForTests has to run before MeasureDacSwing, which takes its codes
 * from the swing window. The savers pack their trims into words, hand them to WriteRecord, and set
 * the device's trims once the EEPROM write has succeeded.
 */
#include "plugins/outvolt/testconfig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "library/include/zkapi.h"

namespace {
// Other code relies on this being 256: the shift by 8 in SampleAdc, the divisions by 256.0, and
// the sd / 16 of the settling rule. It must also stay a multiple of kBlock, since samples are
// counted in whole blocks.
constexpr int kSamples = 256;
constexpr int kBlock = 16;
constexpr int kMaxGains = 64;  // more than any converter has: a larger count is a bad reply
constexpr uint32_t kAdcDone = 0x80;
constexpr int kDonePolls = 10000;  // peeks before a direct conversion counts as lost
// Repeats after the first run, so a settled reading takes at most twelve runs of 256 conversions.
constexpr int kSettleRepeats = 11;
}  // namespace

// A code above 8 leaves the window as it was, and codes 0 and 1 reset it to zeros. Otherwise the
// codes are symmetric about zero: model 3 gets 31500 and -31500, the others 31520 and -31520.
void DacLimits::Set(uint32_t modelByte) {
    if (modelByte > 8) return;
    if (modelByte <= 1) {
        *this = DacLimits{};
        return;
    }
    const double v[4] = {4.78, 4.84, -4.84, -4.78};
    std::copy(v, v + 4, volts);
    high = modelByte == 3 ? 31500 : 31520;
    low = -high;
}

int32_t RoundCounts(int32_t x, int32_t d) { return x >= 0 ? (x + d / 2) / d : (x - 2 * d) / d; }

// The window is set from the model code whatever Open returned, so the caller has to go by the
// result.
int32_t TConfigZelk::OpenForTests() {
    const int32_t result = Open();
    m_dacLimits.Set(GetModelCode());
    return result;
}

// ---- Range and gains ----------------------------------------------------------------------

void TConfigZelk::SelectRange(bool b10V) {
    // Types 3 and 5 switch range by register, other units from model 5 up by a text command. For
    // the rest the call does nothing.
    if (m_nType == 3 || m_nType == 5) {
        Grab();
        if (m_nType == 5) Poke(g_regAFEAT, b10V ? 3 : 0, 1);
        if (m_nTopBoxCount > 0 && m_nMaxDacChan > 3) {
            // Boxes are numbered from 1 here, and one without a range register of its own is
            // passed over.
            for (int box = 1; box <= m_nTopBoxCount && box < kMaxBoxes; ++box)
                if (m_topBox[box].bRegister) Poke(m_topBox[box].nRegAddr, b10V ? 0xFFFF : 0, 2);
        }
        Free(false);
    } else if (GetModelCode() >= 5) {
        char command[24];
        std::snprintf(command, sizeof command, "GAIN,V,%d;", b10V ? 3 : 0);
        SendString(command);
    }
}

// Returns -1 when the device gives no answer, which keeps a failure apart from a true count of 0.
int32_t TConfigZelk::GetGainCount(int channel) {
    char command[32];
    std::snprintf(command, sizeof command, ";GAIN,N,%d;", channel);
    int32_t n = 0;
    return SendRdNums(command, &n, 1) ? n : -1;
}

int32_t TConfigZelk::GetGainList(int channel, std::vector<int32_t>& list) {
    const int32_t n = GetGainCount(channel);
    // A channel that reports no gains is given a list with the single entry 100, so callers can
    // treat it like the others.
    if (n == 0) {
        list.assign(1, 100);
        return 1;
    }
    if (n < 0 || n > kMaxGains) {
        list.clear();
        return 0;
    }
    list.assign(static_cast<size_t>(n), 0);
    char command[32];
    std::snprintf(command, sizeof command, "GAIN,L,%d;", channel);
    // If the list cannot be read the result is 0 although the vector keeps its n elements, so
    // callers must trust the return value and not the vector's size.
    return SendRdNums(command, list.data(), n) ? n : 0;
}

// Sets the gain and asks for it back in the same exchange, returning what the device reports, or 0
// on failure. Channel -1 walks the channels from 0 to the last, stops at the first that reports 0,
// and returns 0 in either case.
int32_t TConfigZelk::SetGain(int channel, int gain) {
    if (channel == -1) {
        for (int c = 0; c <= m_nMaxAdcChan; ++c)
            if (SetGain(c, gain) == 0) break;
        return 0;
    }
    char command[64];
    std::snprintf(command, sizeof command, ";GAIN,S,%d,%d;GAIN,G,%d;", channel, gain, channel);
    int32_t value = 0;
    return SendRdNums(command, &value, 1) ? value : 0;
}

// Failure is -1 here, not 0 as in SetGain, because 0 can be a valid index.
int32_t TConfigZelk::SetGainIndex(int channel, int index) {
    char command[64];
    std::snprintf(command, sizeof command, ";GAIN,W,%d,%d;GAIN,R,%d;", channel, index, channel);
    int32_t value = 0;
    return SendRdNums(command, &value, 1) ? value : -1;
}

// ---- ADC sampling -------------------------------------------------------------------------

int32_t TConfigZelk::SendAndReadLines(const char* command, int32_t* values, int perLine, int lines) {
    if (!SendString(command)) return 0;
    int32_t read = 0;
    for (int line = 0; line < lines; ++line) {
        std::this_thread::yield();
        if (!ReadLongs(values + read, perLine)) break;
        read += perLine;
    }
    return read;
}

int32_t TConfigZelk::SampleAdc(int channel, bool bSum, bool& ok, AdcStats* stats) {
    Free(true);
    SetLeds(-1, channel);
    char command[24];
    std::snprintf(command, sizeof command, "ADC,%d;", channel);
    int32_t first = 0;
    // The value of this first conversion is thrown away; it does not enter the statistics, but a
    // failure here ends the call before any block is sent.
    if (!SendRdNums(command, &first, 1)) {
        ok = false;
        return 0;
    }
    // One block: a single command with the channel sixteen times, or sixteen commands.
    std::string block;
    const bool oneLine = IsBrava3A() || IsLumo4();
    if (oneLine) {
        block = "ADC,";
        for (int i = 0; i < kBlock; ++i) block += " " + std::to_string(channel);
        block += ";";
    } else {
        for (int i = 0; i < kBlock; ++i) block += command;
    }
    int64_t sum = 0, squares = 0;
    int32_t max = -32768, min = 32768;
    int count = 0;
    ok = true;
    while (count < kSamples) {
        // A one-line reply is read as one line of sixteen numbers, the other form as sixteen lines
        // of one.
        int32_t values[kBlock] = {};
        const int32_t got = oneLine ? SendAndReadLines(block.c_str(), values, kBlock, 1)
                                    : SendAndReadLines(block.c_str(), values, 1, kBlock);
        // A short block is dropped whole, so sum and count still describe the same samples.
        if (got != kBlock) {
            ok = false;
            break;
        }
        for (int32_t v : values) {
            sum += v;
            squares += int64_t{v} * v;
            max = std::max(max, v);
            min = std::min(min, v);
        }
        count += kBlock;
    }
    if (!ok) {
        if (count == 0) return 0;
        // The partial sum is scaled up to 256 samples so that it compares with a full one: 4800
        // over 48 samples gives 100 * 256 = 25600. The statistics are left unfilled in this case.
        return bSum ? static_cast<int32_t>(static_cast<double>(sum) / count * kSamples)
                    : RoundCounts(static_cast<int32_t>(sum), count);
    }
    if (stats) {
        stats->mean = static_cast<double>(sum) / kSamples;
        // Rounding can leave the variance a hair below zero.
        const double variance = (static_cast<double>(squares) - stats->mean * kSamples * stats->mean) / (kSamples - 1);
        stats->sd = std::sqrt(std::max(variance, 0.0));
        stats->max = max;
        stats->min = min;
        stats->channel = channel;
    }
    // Adding 128 before the shift rounds to the nearest count: a sum of 384 is a mean of 1.5 and
    // gives 512 >> 8 = 2. The sum itself fits 32 bits, as 256 samples of 16 bits stay within about
    // 8.4 million.
    return bSum ? static_cast<int32_t>(sum) : static_cast<int32_t>((sum + 128) >> 8);
}

// Runs SampleAdc again and again, comparing each run with the one before, and returns the sum of
// the last run. A failed run gives 0 with ok false, and the callback sees the statistics of the
// good runs.
int32_t TConfigZelk::SampleAdcSettled(int channel, bool& ok, const AdcStatsCallback& callback) {
    AdcStats s1, s2;
    SampleAdc(channel, true, ok, &s1);
    if (!ok) return 0;
    if (callback) callback(s1);
    for (int repeat = 1;; ++repeat) {
        const int32_t sum2 = SampleAdc(channel, true, ok, &s2);
        if (!ok) return 0;
        if (callback) callback(s2);
        // While the input still drifts, the spread inside a run keeps falling, so a spread that no
        // longer falls means it has settled; two runs without noise stop here too. sd / 16 is the
        // standard error of a mean of 256 samples: with an sd of 3.2, means less than 0.2 apart
        // count as equal.
        if (s2.sd >= s1.sd || s2.sd / 16 > std::fabs(s2.mean - s1.mean) || repeat >= kSettleRepeats) return sum2;
        s1 = s2;
    }
}

double TConfigZelk::ReadAdcMean(int channel, bool bSettled, bool& ok, const AdcStatsCallback& callback) {
    int32_t sum = 0;
    if (bSettled) {
        sum = SampleAdcSettled(channel, ok, callback);
    } else {
        AdcStats stats;
        sum = SampleAdc(channel, true, ok, &stats);
        if (ok && callback) callback(stats);
    }
    // Dividing as a double keeps the fraction of a count that SampleAdc's own rounding would lose.
    return sum / 256.0;
}

// Drives DAC 0 to both ends of the window and returns the difference of the two ADC channel 0
// means, in counts, so DAC 0 has to be wired to that input. DAC 0 is left at the low code.
double TConfigZelk::MeasureDacSwing(bool& ok, const AdcStatsCallback& callback) {
    WriteDac(0, static_cast<int16_t>(m_dacLimits.high));
    int32_t a = SampleAdcSettled(0, ok, callback);
    if (!ok) return 0;
    WriteDac(0, static_cast<int16_t>(m_dacLimits.low));
    const int32_t c = SampleAdcSettled(0, ok, callback);
    if (!ok) return 0;
    a -= c;
    return a / 256.0;
}

int32_t TConfigZelk::ReadAdcDirect(int channel, int mode, bool* ok) {
    const uint32_t model = GetModelCode();
    Grab();
    Poke(g_regADCHN, static_cast<uint32_t>(channel), model < 5 ? 1 : 2);
    if (m_nType == 2) {
        for (uint32_t v : {0u, 0x80u, 0u}) Poke(g_regADCSR, v, 1);
        for (uint32_t v : {0x81u, 0x80u, 0x81u, 0x40u}) Poke(g_regSIPTRA, v, 1);
    } else if (model >= 2) {
        for (uint32_t v : {0u, 0x80u, 0u}) Poke(g_regADCSR, v, 1);
        Poke(g_regHSCSR, 1, 1);
        Poke(g_regHSCSR, 0, 1);
        Poke(g_regSIPTRA, 0, 2);
        Poke(g_regSIPTRB, 0, 2);
    }
    // The lowest bit starts the conversion and the mode sits above it: mode 0 writes 1, mode 2
    // writes 5.
    Poke(g_regADCSR, static_cast<uint32_t>(mode * 2 + 1), 1);
    bool done = false;
    for (int poll = 0; poll < kDonePolls && !done; ++poll) {
        uint32_t status = 0;
        // A failed peek ends the wait at once and is reported in the same way as a conversion that
        // never finished.
        if (!PeekChecked(g_regADCSR, 1, 1, status)) break;
        done = (status & kAdcDone) != 0;
    }
    if (ok) *ok = done;
    if (!done) {
        ShowBox(L"ADC conversion timed out");
        return 0;
    }
    // From model 2 the result is one 16-bit word, and the cast gives it its sign. Older models
    // deliver a high and a low byte, put together below as 0 to 65535.
    if (model >= 2) return static_cast<int16_t>(Peek(g_regADLOW, 2));
    int32_t value = static_cast<int32_t>(Peek(g_regADDAT, 1) * 256 + Peek(g_regADLOW, 1));
    // A 12-bit converter's result sits in the upper bits, so the low four are cleared: 0x1237
    // becomes 0x1230.
    if (Is12BitAdc()) value &= ~0xF;
    return value;
}

// Averages 256 register conversions and, unlike ReadAdcDirect, gives the grab back itself. The
// division truncates toward zero, so a sum of 511 gives 1.
int32_t TConfigZelk::ReadInternalAdcAverage() {
    Grab();
    Poke(g_regHSCSR, 1, 1);
    Poke(g_regHSCSR, 0, 1);
    Poke(g_regADCSR, 0x80, 1);
    Poke(g_regADCSR, 0, 1);
    Poke(g_regADCHN, 134, 1);
    int32_t sum = 0;
    for (int i = 0; i < kSamples; ++i) {
        Poke(g_regADCSR, 1, 1);
        sum += static_cast<int16_t>(Peek(g_regADLOW, 2));
    }
    Free(false);
    return sum / kSamples;
}

bool TConfigZelk::Is12BitAdc() const { return GetModelCode() <= 1 && m_nAnalogBoard <= 5; }

// The type is looked at before the model code, so types 2, 4 and 6 give -122 even with model 7.
// The result is 0 when neither test matches.
int32_t TConfigZelk::DacCheckAdcChannel() const {
    if (m_nType == 2 || m_nType == 4 || m_nType == 6) return -122;
    if (m_nType == 3 || m_nType == 5 || m_nType == 8 || GetModelCode() == 7) return -124;
    return 0;
}

// Maps a logical channel to the device's number when a top box is fitted. With a last channel of
// 31 on a unit that is not type 4 or 6, limit is 16: 0 to 7 stay, 8 to 23 become 16 to 31, and 24
// to 31 become 8 to 15.
int32_t TConfigZelk::AdcPhysicalChannel(int n) const {
    if (m_nTopBoxCount <= 0) return n;
    const bool fourChannelUnit = m_nType == 4 || m_nType == 6;
    const int limit = m_nMaxAdcChan - (fourChannelUnit ? 3 : 15);
    const int offset = fourChannelUnit ? 4 : 16;
    // Box type 21 puts its eight channels first: with an offset of 16, logical 0 to 7 are 16 to
    // 23, and 8 onward are the main unit's from 0.
    if (m_topBox[1].nType == 21) return n < 8 ? n + offset : n - 8;
    const int first = fourChannelUnit ? 4 : 8;
    if (n < first) return n;
    if (n < limit + first) return n + offset - first;
    return n - limit;
}

// ---- DACs ---------------------------------------------------------------------------------

int32_t TConfigZelk::PhysicalDac(int n, int* box) const {
    int where = 0;
    int32_t physical = n;
    const bool brava = m_nType == 3 || m_nType == 5 || GetModelCode() == 7;
    if (brava) {
        // With more than four main-unit DACs the last four logical ones are physical 12 to 15: for
        // a last channel of 7, logical 4 is 12 and 7 is 15.
        if (m_nInfo41 > 4 && m_nMaxDacChan - n < 4) {
            physical = n + 15 - m_nMaxDacChan;
        } else if (m_nTopBoxCount > 0 && n >= 2) {
            // With top boxes the last two logical DACs are the main unit's 2 and 3, and those
            // between are the boxes'. For a last channel of 5, logical 2 and 3 become 4 and 5,
            // while 4 and 5 become 2 and 3.
            if (n >= m_nMaxDacChan - 1) {
                physical = n - (m_nMaxDacChan - 3);
            } else {
                physical = n + 2;
                auto plain = [this](int b) {
                    return m_topBox[b].nType < 0 || m_topBox[b].nType == 17 || m_topBox[b].nType == 20;
                };
                where = 1;
                if (m_nTopBoxCount >= 2 && !plain(2)) where = 2;
                if (m_nTopBoxCount >= 3 && !plain(3)) ++where;
            }
        }
    }
    if (box) *box = where;
    return physical;
}

void TConfigZelk::StartDacRamp(int n) {
    // The old thread has to be joined first: assigning to a std::thread that is still joinable
    // ends the program.
    StopRampThread();
    const int32_t p = PhysicalDac(n);
    Grab();
    const uint32_t address = DacRegister(p);
    if (GetModelCode() <= 1) {
        // 16 runs of the high byte's 256 values a call: a few milliseconds of the driver's loop.
        constexpr int32_t kRunsPerCall = 16;
        m_stopRamp = false;
        // Read here and captured by value, so the thread does not call into the connection object.
        const int16_t hand = GetHand();
        m_ramp = std::thread([this, hand, address] {
            while (!m_stopRamp.load(std::memory_order_relaxed))
                if (ZkRampZelk(hand, static_cast<int32_t>(address + 1), 0, 0xFF, 1, kRunsPerCall) != ZK_OK) break;
        });
    } else {
        SetLeds(p, -1);
        Ramp(address, 0xFF00, 3);
    }
}

// Waits for the driver call in progress to return, at most one batch of runs. A thread that ended
// by itself on a driver error still has to be joined here, and IsRamping stays true until then.
void TConfigZelk::StopRampThread() {
    if (!m_ramp.joinable()) return;
    m_stopRamp = true;
    m_ramp.join();
}

void TConfigZelk::StopDacRamp(int n) {
    // The thread uses the same device handle, so it has to be gone before anything below talks to
    // the device. The DAC is then left at 0.
    StopRampThread();
    StopDebugLoop();
    Free(true);
    FlushInput(L"After ramp 1");
    WriteDac(PhysicalDac(n), 0);
    FlushInput(L"After ramp 2");
}

void TConfigZelk::SetPatchOutputs(int16_t a, int16_t b) {
    WriteDac(0, a);
    WriteDac(1, b);
    Grab();
    Poke(g_regLEDREG, 63, 2);
    Free(false);
}

// ---- Digital trims ------------------------------------------------------------------------

void TConfigZelk::SetDigitalTrim(int index, uint32_t value) {
    // A value that does not fit 16 bits is dropped without a command.
    if (value > 0xFFFF) return;
    char command[40];
    std::snprintf(command, sizeof command, "DGAIN,T,%d,%u;", index, value);
    SendString(command);
}

// The pair for k goes to indexes k and k + 2, so pair 0 uses 0 and 2, and pair 1 uses 1 and 3.
void TConfigZelk::SetTrimPair(int k, uint32_t first, uint32_t second) {
    if (k != 0 && k != 1) return;
    SetDigitalTrim(k, first);
    SetDigitalTrim(k + 2, second);
}

void TConfigZelk::ResetTrimPairs() {
    SetTrimPair(0, 0x8000, 0x8000);
    SetTrimPair(1, 0x8000, 0x8000);
}

void TConfigZelk::SetDacTrim(int dac, int kind, int range, uint16_t value) {
    // DAC number, kind and range are packed into one index, which needs dac below 32. The offset
    // of DAC 2 in the 10 V range is 2 + 32 + 64 = 98; its gain in the other range is plain 2.
    const int index = dac + 32 * (1 - kind) + 64 * range;
    if (index == m_lastTrimIndex && value == m_lastTrimValue) return;
    char command[40];
    std::snprintf(command, sizeof command, "DGAIN,T,%d,%u;", index, unsigned{value});
    SendString(command);
    m_lastTrimIndex = index;
    m_lastTrimValue = value;
}

int32_t TConfigZelk::TrimDac(int n) const { return IsBrava3A() && n > 3 ? n + 8 : n; }

// Puts gain and offset of both ranges at mid-scale, 0x8000. A negative n does this for the main
// unit's DACs; a logical DAC that PhysicalDac places in a top box is left alone.
void TConfigZelk::ClearDacTrims(int n) {
    auto clear = [this](int dac) {
        SetDacTrim(dac, 1, 0, 0x8000);
        SetDacTrim(dac, 0, 0, 0x8000);
        SetDacTrim(dac, 1, 1, 0x8000);
        SetDacTrim(dac, 0, 1, 0x8000);
    };
    if (n < 0) {
        for (int dac = 0; dac < m_nInfo41; ++dac) clear(TrimDac(dac));
        return;
    }
    int box = 0;
    const int32_t p = PhysicalDac(n, &box);
    if (box == 0) clear(p);
}

void TConfigZelk::ClearDacTrimsIfDigital(int n) {
    if (GetModelCode() == 7 || IsLumo4()) ClearDacTrims(n);
}

// ERR is sent along with the trims so that the device's verdict comes back in the same exchange; a
// first number of 0 means accepted. The arguments are in 256ths: 384 is sent as 2.
bool TConfigZelk::ApplyLumoZeADCTrim(int32_t a, int32_t b) {
    char command[48];
    std::snprintf(command, sizeof command, "INFO,T,%d,%d;ERR;", RoundCounts(a, 256), RoundCounts(b, 256));
    int32_t values[2] = {};
    return SendRdNums(command, values, 2) && values[0] == 0;
}

// ---- Calibration records ------------------------------------------------------------------

int TConfigZelk::WriteRecord(uint8_t type, const std::vector<uint8_t>& data, int writeFailure) {
    uint8_t image[kEepromSize] = {};
    if (!ReadTopBoxEeprom(image, 0)) return -1;
    // The records that read back; a record of this type of another length is taken out so
    // that neither its tail nor an overlong new record hides the ones after it.
    int32_t position = 0, slot = -1;
    while (const uint8_t* record = NextEepromRecord(image, position)) {
        if (record[0] != type) continue;
        const int32_t at = static_cast<int32_t>(record - image);
        if (record[1] == data.size()) {
            slot = at;
            break;
        }
        std::memmove(image + at, image + position, static_cast<size_t>(kEepromSize - position));
        std::memset(image + kEepromSize - (position - at), 0, static_cast<size_t>(position - at));
        // The following record has moved down to this place, so the scan has to go on from here or
        // it would be skipped.
        position = at;
    }
    const bool appended = slot < 0;
    if (appended) slot = position == 0 ? 6 : position;  // an image without records: the list starts at 6
    // For 16 data bytes at slot 6 the checksum lands at 24 and end is 25. That byte has to lie
    // inside the image too, as an appended record puts the list's end mark there.
    const int32_t end = slot + static_cast<int32_t>(data.size()) + 3;
    if (end >= kEepromSize) return -2;
    image[slot] = type;
    image[slot + 1] = static_cast<uint8_t>(data.size());
    std::memcpy(image + slot + 2, data.data(), data.size());
    // The checksum covers the type and length bytes as well as the data. A record replaced in
    // place needs no end mark, since later records may follow it.
    image[end - 1] = EepromChecksum(image, slot, static_cast<int32_t>(data.size()) + 2);
    if (appended) image[end] = 0;  // the list ends here
    return WriteTopBoxEeprom(image, 0) ? 0 : writeFailure;
}

namespace {
// Words are stored low byte first: 0x8001 becomes 01 80.
void PutWord(std::vector<uint8_t>& data, uint16_t word) {
    data.push_back(static_cast<uint8_t>(word & 0xFF));
    data.push_back(static_cast<uint8_t>(word >> 8));
}
}  // namespace

int TConfigZelk::SaveDacTrims() {
    const int dacs = IsLumo4() ? 4 : 8;  // what the record holds
    std::vector<uint8_t> data;
    for (int dac = 0; dac < dacs; ++dac)
        for (uint16_t w : m_trim[static_cast<size_t>(dac)].w) PutWord(data, w);
    const int result = WriteRecord(IsLumo4() ? 23 : 20, data, -1);
    if (result != 0) return result;
    // The record holds a fixed number of DACs, but trims are sent just for those the unit has. The
    // words are gain then offset for range 0, then the same for range 1.
    for (int dac = 0; dac <= m_nMaxDacChan && dac < dacs; ++dac) {
        const auto& w = m_trim[static_cast<size_t>(dac)].w;
        const int p = TrimDac(dac);
        SetDacTrim(p, 1, 0, w[0]);
        SetDacTrim(p, 0, 0, w[1]);
        SetDacTrim(p, 1, 1, w[2]);
        SetDacTrim(p, 0, 1, w[3]);
    }
    return 0;
}

int TConfigZelk::SaveDacTrims19() {
    const auto& t0 = m_trim[0].w;
    const auto& t1 = m_trim[1].w;
    std::vector<uint8_t> data;
    // DACs 0 and 1 for the lower range come first, then both for the 10 V range.
    for (uint16_t w : {t0[0], t0[1], t1[0], t1[1], t0[2], t0[3], t1[2], t1[3]}) PutWord(data, w);
    const int result = WriteRecord(19, data, -3);
    if (result != 0) return result;
    // The pair commands do not name a range, so the range has to be selected before its trims are
    // sent. The 10 V set goes first, which leaves the unit in the lower range at the end.
    SelectRange(true);
    SetTrimPair(0, t0[2], t0[3]);
    SetTrimPair(1, t1[2], t1[3]);
    SelectRange(false);
    SetTrimPair(0, t0[0], t0[1]);
    SetTrimPair(1, t1[0], t1[1]);
    return 0;
}

int TConfigZelk::SaveInfoTrims() {
    const auto& w = m_infoTrim.w;
    std::vector<uint8_t> data;
    for (uint16_t word : w) PutWord(data, word);
    const int result = WriteRecord(24, data, -3);
    if (result != 0) return result;
    // As in SaveDacTrims19, the range is switched before its trims are sent. Whether the device
    // accepted them does not change the result.
    SelectRange(true);
    ApplyLumoZeADCTrim(w[2], w[3]);
    SelectRange(false);
    ApplyLumoZeADCTrim(w[0], w[1]);
    return 0;
}
