// TConfigZelk: the event and clock plug-in's device connection. To the shared connection it
// adds the counter tables of the standard models' counter chips, the counter, event, digital
// input and clock operations of each model (text commands on the LumoZelk-4, register writes
// under a grab elsewhere) and the standard model's 4 MHz routine. Everything runs on the
// user-interface thread.
#pragma once

#include <array>
#include <cstdint>

#include "device/configzelk.h"

namespace pulsix {

// One input of the standard models' counter chips: the CSR and value that let its event or
// its Clock F input drive the counter, and the counter's control register, control word and
// data register.
struct CounterInput {
    uint32_t eventCsr = 0;
    uint8_t eventEnable = 1;
    uint32_t clockCsr = 0;
    uint8_t clockEnable = 0;
    uint32_t control = 0;
    uint8_t controlWord = 0;
    uint32_t data = 0;
};
constexpr int kInputs = 5;
// Filled from the register addresses of the last open.
extern std::array<CounterInput, kInputs> g_counters;
void BuildCounterTables();

// The event number the panel shows for counter input i.
constexpr std::array<int, kInputs> kShownEvent = {1, 0, 2, 3, 4};
// The order the Clock F inputs are tested in.
constexpr std::array<int, kInputs> kClockFOrder = {2, 0, 1, 3, 4};
// The standard event check's input by sub-test; odd sub-tests are the low-active ones.
constexpr std::array<int, 10> kStdEventOrder = {1, 1, 0, 0, 2, 2, 3, 3, 4, 4};
// The event box check's event by step.
constexpr std::array<int, 24> kBoxEventOrder = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
// The upper board's switch-pack switch that sets the polarity of counter input i.
constexpr std::array<int, kInputs> kSwitchPackSwitch = {2, 3, 6, 5, 4};

// The event sources of EVCON: events 0 and 1 from the front panel and 2 to 4 from the box,
// all from the box, all from the Trigger input.
constexpr int kSourceFront = 0;
constexpr int kSourceBox = 10;
constexpr int kSourceTrigger = 255;

// The 4 MHz routine (6502 code) and where it goes.
constexpr uint32_t kRoutineAddress = 0x2000;
constexpr uint32_t kVectorAddress = 0x500;
extern const std::array<uint8_t, 22> k4MHzRoutine;

class TConfigZelk : public CConfigZelk {
public:
    using CConfigZelk::CConfigZelk;

    // ---- Model tests ----
    bool OffersFourMHzPage() const { return m_nType == 0 && m_bFourMHzTest; }
    bool IsTypeAbove6() const { return m_nType > 6; }
    bool IsStandard() const { return GetModelCode() <= 1; }

    // ---- Counters, events, digital inputs: text on the LumoZelk-4, registers elsewhere ----
    void StopCounters();
    void ClearLumoEvents(int source);
    void EnableLumoEvents();
    // The LumoZelk-4's event flag mask; -1 when it did not answer.
    int32_t QueryEvents();
    void SetupCountersWide();
    // Clocks 2, 3 and 4; -1 for a count the device did not give.
    std::array<int32_t, 3> ReadClockCounts();
    void SetDigitalInputEventSource(bool on);
    void SetDigitalLatchSource(bool on);
    // DILDAT + 256 x DIDAT; -1 when it could not be read.
    int32_t ReadDigitalInputs();
    void SetEventPolarity(uint32_t mask);

    // ---- Registers only ----
    void SetupCountersByte();
    // A 16-bit count; with a clear address, 0 is written there after the read.
    uint32_t ReadCounter(uint32_t address, uint32_t clearAddress = 0);
    void SetDigitalOutput(uint32_t value, bool restore = false);
    void SetDODATLow();
    void RampLumoZelk();
    // False when the byte could not be read.
    bool PeekByte(uint32_t address, uint32_t& value);
    void WriteCounterPresets();
    void SetupClockFCounters();
    void SetupEventCounters();
    void ClearCounters();
    // Counter input i's data register, low byte then high byte.
    uint32_t ReadInputCount(int input);
    void SetClockOutLevel(int level);
    void PulseClockOut();
    void SetEventPolarityBit(int input, int level);

    // ---- The standard model's 4 MHz routine ----
    // Writes the routine and its vector, keeping what those bytes held for the restore.
    void Load4MHzRoutine();
    void Patch4MHzRoutine(int input);
    void Start4MHzRoutine();
    // Puts back what the routine and its vector replaced and resets the device, which the
    // routine leaves looping; nothing when no routine was loaded.
    void Restore4MHzRoutine();

private:
    struct SavedBytes {
        bool loaded = false;  // the routine is in the device
        bool read = false;    // and what it replaced was read first
        std::array<uint8_t, 2> vector{};
        std::array<uint8_t, 22> code{};
    };
    SavedBytes m_beforeRoutine;
};

}  // namespace pulsix
