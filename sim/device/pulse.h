// The event and clock hardware of a Zelk device and the bench fixture wired to it: the counter
// chips (8254-style, byte access through an LSB/MSB flip-flop) or the wide counters, the Clock F
// and event inputs with their polarity and trigger type, the event flags and their sources, the
// digital inputs and latches that events drive, the BRI and clock outputs, and the standard
// model's 4 MHz routine. Guarded by the device's lock; nothing here sleeps.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/pulse_fixture.h"
#include "sim/device/profile.h"

namespace zsim {

class PulseHardware {
public:
    using MemoryByte = std::function<uint8_t(uint32_t address)>;

    PulseHardware(const Profile& profile, const PulseFixture& fixture);

    const PulseFixture& fixture() const { return m_fixture; }
    void setFixture(const PulseFixture& fixture);

    // A read of a register this hardware owns (the stored byte otherwise); reads of a counter
    // chip's data register move its flip-flop.
    std::optional<uint8_t> read(uint32_t address, uint8_t stored);
    // After a byte was stored: its effect. Returns the byte the register holds afterwards when
    // the hardware changed it (the 4 MHz routine clears ADCSR).
    std::optional<uint8_t> written(uint32_t address, uint8_t byte, const MemoryByte& memory);
    // The digital output byte, from DODAT or the DIG,O command.
    void digitalOut(uint8_t bits);
    // Whether a cable brings that source to the ADC's external-convert input: "bri",
    // "digital-out" or "clock2".
    bool cabledToConvert(const std::string& source) const;

    // The LumoZelk-4's text side (EVENT, CLOCK and TIMER2).
    enum class EventSource { Front, Rear, Trigger };
    void setEventSources(uint8_t mask, EventSource source);
    void setDigitalInputsFromEvents(bool on) { m_textDigitalInputs = on; }
    void setLatchesFromEvents(bool on) { m_textLatches = on; }
    void setPolarity(uint8_t mask);
    void clearFlags(bool arm);
    uint8_t flags() const;
    uint16_t digitalInputs() const;  // DILDAT + 256 x DIDAT
    void startClockOutput();
    void stopClockOutput();
    struct TextCounter {
        bool running = false;
        uint32_t count = 0;
    };
    TextCounter& timer2() { return m_text[0]; }
    TextCounter& textClock(int n) { return m_text[n - 2]; }  // clocks 3 and 4

private:
    enum class Reg {
        Csr,
        ChipData,
        ChipControl,
        Wide,
        Evpol,
        Evcon,
        Dicsr,
        Dioctl,
        Dilsrc,
        Didat,
        Dildat,
        Dodat,
        Bri,
        Adcsr,
        Idana,
        Addr7
    };
    struct Role {
        Reg kind;
        int index = 0;  // CSR: 0 C0CSR, 1 E0CSR, 2 E1CSR, 3..5 C2CSR..C4CSR; chip: chip*3+counter; wide: see kWide
        int lane = 0;   // byte of a 16-bit register
    };
    struct ChipCounter {
        uint16_t value = 0xFFFF, preset = 0xFFFF;
        uint8_t lsb = 0;
        bool writeHigh = false, readHigh = false;
    };
    struct Wire {
        PulseWire desc;
        bool level = false, held = false;  // held: a lost pulse is swallowed until it falls
        uint32_t rises = 0;
    };

    void map(const char* name, Reg kind, int index = 0, bool wide = false);
    void csrWritten(int csr, uint8_t byte);
    void sourceChanged(const std::string& source, bool level);
    void deliver(Wire& wire, bool level);
    void inputChanged(const std::string& input, bool level);
    bool inputLevel(const std::string& input) const;
    bool eventLevel(int k) const;
    bool activeHigh(int k) const;
    void refreshEvents();
    void eventChanged(int k, bool level);
    bool stdEventArmed(int k) const;
    void stdCount(int input, uint16_t by);
    void stdTrigger(int input);
    void clockFPulse(int input);
    void boxClockPulse();
    void pulseBri();
    void setClockOut(bool level);
    void setClockOutput(bool level);
    void updateLevelEvent();
    bool run4MhzRoutine(const MemoryByte& memory);
    ChipCounter& chip(int index) { return m_chips[static_cast<size_t>(index)]; }

    const Profile& m_profile;
    const int m_model;
    const bool m_standard, m_byteChips, m_wide;
    PulseFixture m_fixture;
    std::vector<Wire> m_wires;
    std::unordered_map<uint32_t, Role> m_roles;
    uint32_t m_csrBase = 0;  // standard: CSRs sit at base | low byte (the 4 MHz routine)

    std::array<uint8_t, 6> m_csr{};
    std::array<ChipCounter, 9> m_chips{};  // chips A, B, C
    std::array<uint16_t, 7> m_wideRegs{};  // see kWide in pulse.cpp
    std::array<uint16_t, 2> m_low{};       // C0LOW, C1LOW
    std::array<uint32_t, 2> m_prescale{};  // pulses since C0LOW / C1LOW last counted
    std::array<bool, 2> m_zero{};          // clocks 3 and 4 reached 0 (CSR bit 7)

    uint8_t m_evpol = 0, m_evcon = 0, m_dicsr = 0, m_dioctl = 0, m_dilsrc = 0, m_dodat = 0;
    std::array<EventSource, 5> m_eventSource{EventSource::Front, EventSource::Front, EventSource::Rear,
                                             EventSource::Rear, EventSource::Rear};
    std::array<bool, 5> m_eventLevel{}, m_flag{}, m_textArmed{};
    std::array<bool, 5> m_gateOpen{};  // standard: an event has set the counter running
    bool m_levelEventRunning = false;  // standard Event 2: its active level is being counted
    bool m_clockOut = false;           // standard OUT
    bool m_clockOutput = false, m_clockOutputRunning = false;
    bool m_textDigitalInputs = false, m_textLatches = false;
    std::array<TextCounter, 3> m_text{};
};

}  // namespace zsim
