// The simulated Zelk device: the firmware's resident command interpreter, device memory, the
// EEPROM images, registers for debug access, the self test and the faults to inject, behind the
// byte-level interface that the USB and card transport models wrap.
//
// Every public member may be called from any thread; one lock guards the device, and no call
// sleeps or waits. A command round trip costs a few microseconds. Work that takes platform time
// (programming or clearing a flash slot, a restart) is ended by a timer thread of the device's
// own, which calls the output listener when its result is there.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/bench/analog_bench.h"
#include "sim/bench/control.h"
#include "sim/bench/voltmeter.h"
#include "machine/faults.h"
#include "sim/device/eeprom.h"
#include "sim/device/fault_lines.h"
#include "sim/device/flash.h"
#include "sim/device/interpreter.h"
#include "sim/device/monitor.h"
#include "sim/device/profile.h"
#include "sim/device/pulse.h"
#include "sim/device/self_test.h"
#include "sim/device/stored_images.h"
#include "sim/device/timed_work.h"
#include "sim/device/transfers.h"
#include "machine/machine.h"
#include "machine/state.h"

namespace zsim {

enum class DeviceState { Ready, SwitchedOff, NotConnected, NotReady };

// One peek or poke of the debug interface, as a test that compares a program's register traffic
// sees it: the value written, or the value read.
struct DebugAccess {
    bool write = false;
    uint32_t address = 0;
    int size = 1;
    uint32_t value = 0;
    friend bool operator==(const DebugAccess&, const DebugAccess&) = default;
};

class Device {
public:
    // Throws std::invalid_argument for a model the profiles lack, a fault line it cannot use or a
    // bench line naming a DAC, channel or probe the model lacks.
    explicit Device(const DeviceDesc& desc);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const Profile& profile() const { return m_profile; }
    int number() const { return m_number; }

    // --- The byte-level interface ---------------------------------------------------------
    DeviceState state() const;
    int wireType() const { return m_profile.wireType; }

    // Characters from the host, 7-bit. Returns how many were taken: the input buffer holds
    // 1024 characters while the interpreter waits for a block or for the host to read replies.
    // A device that is off, not connected or not ready swallows everything.
    size_t write(const uint8_t* data, size_t count);
    size_t write(const std::string& text) { return write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    size_t inputSpace() const;

    // Reply characters that come before the next block request.
    size_t readChars(uint8_t* out, size_t max);
    std::string readAll();  // every character waiting (tests and simple transports)
    size_t charsWaiting() const;

    // The next block request, once every character before it has been read. Taking it starts
    // the block's data phase; the device sends nothing else until the block ends.
    std::optional<BlockRequest> takeRequest();
    bool requestWaiting() const;
    bool blockRunning() const;
    uint32_t blockRemaining() const;  // bytes the device still wants to move in this block
    // The data phase: the transport reads device bytes for a to-host block, or writes host
    // bytes for a to-device block; both return the bytes moved (0 while stalled). The device
    // ends the block itself after its last byte, or early when a fault cuts it short.
    size_t blockRead(uint8_t* dst, size_t count);
    size_t blockWrite(const uint8_t* src, size_t count);
    // The host gives up the running or requested block (the command then reports ERR 252,2).
    void abortBlock();

    // Interface reset: drops the block, unread input and output and the pending error; loaded
    // commands, memory and EEPROM stay.
    void reset();

    // Called (without the device's lock held) whenever reply characters or a request become
    // available, and when a fault changes while a block runs (it may move again). Set it
    // before the transport starts.
    void setOutputListener(std::function<void()> listener);

    // --- Self test (takes its time on the platform clock) ----------------------------------
    void startSelfTest();
    SelfTestStatus selfTest() const;

    // --- Debug access: sizes 1 (byte), 2 (word), 3 and 4 (long); false for any other -------
    // A repeat count of 0 or less starts a loop that runs until stopDebugLoop(). A peek that
    // took place also gives the value read in *value, when asked.
    bool peek(uint32_t address, int size, int repeat, uint32_t* value = nullptr);
    bool poke(uint32_t address, int size, int repeat, uint32_t value);
    bool rampData(uint32_t address, uint32_t def, uint32_t enable, int size, int repeat);
    bool rampAddress(uint32_t def, uint32_t enable, int size, int repeat);
    void stopDebugLoop();
    bool debugLoopRunning() const;
    uint32_t debugValue() const;  // the value of the last read
    // Called with the device's lock held for every peek and poke that took place (ramps are
    // not traced); it must not call the device. An empty function stops the trace.
    void setDebugTrace(std::function<void(const DebugAccess&)> trace);

    // --- Faults: the test API ---------------------------------------------------------------
    void setFault(const FaultDesc& fault);      // adds one line; throws std::invalid_argument
    void clearFault(const std::string& name);  // removes every line of that name
    std::vector<Fault> faults() const;
    bool hasFault(FaultKind kind) const;

    // --- The event and clock bench: what the technician has cabled (test API) --------------
    PulseFixture pulseFixture() const;
    void setPulseFixture(const PulseFixture& fixture);

    // --- Flash storage: slots 0 to 15, each a name and an image, kept in the device's state
    // folder; the ROM,F commands read, program and clear them (flash.cpp). Out-of-range slots
    // and sizes throw std::out_of_range.
    using FlashSlot = zsim::FlashSlot;
    static constexpr int kTrimSlot = Flash::kTrimSlot;
    FlashSlot flashSlot(int slot) const;
    bool writeFlashSlot(int slot, const FlashSlot& content);  // false when the state folder refused it
    // Programming or clearing a slot is under way: the interpreter takes nothing more until its
    // result line is out.
    bool flashWorking() const;
    // A LumoZelk-4 told to restart (RESET,I) is gone from its link meanwhile.
    bool restarting() const { return m_flash.gone(); }

    // --- Inspection for tests ---------------------------------------------------------------
    std::vector<uint8_t> memory(uint32_t address, uint32_t length) const;
    void setMemory(uint32_t address, const std::vector<uint8_t>& bytes);
    std::array<uint8_t, 256> eeprom(int box) const;
    // When the earliest work waiting on the device's timer (a flash result, a restart's steps)
    // is due, in platform microseconds; nothing when none waits, so that nothing the device
    // does changes as platform time passes.
    std::optional<uint64_t> nextTimedWork() const;
    // Waits up to `deadline` of real time until no work on the timer is due at platform time
    // `micros` or before: a test that moved the clock there looks once that work is done.
    bool awaitTimedWork(uint64_t micros, std::chrono::milliseconds deadline) const;

    // --- The analogue bench around the device: the test API sets errors, wiring and pots ------
    AnalogBench& bench() { return m_bench; }
    // The bench voltmeter the description asks for, probing one of this device's DACs; null
    // without one.
    BenchVoltmeter* voltmeter() { return m_voltmeter.get(); }
    // The bench's control link, when the description asks for the scripted technician; null
    // without it.
    BenchControl* benchControl() { return m_benchControl.get(); }

private:
    using Block = Transfers::Block;
    using Handler = void (Device::*)(const Command&);

    // The commands' handlers reach the interpreter through these (all with m_mutex held).
    void defineCommands();
    void process() { m_io.process(); }
    void setError(int first, int second) { m_io.setError(first, second); }
    void reply(const std::string& command, const std::string& line) { m_io.reply(command, line); }
    bool numberParam(const Command& c, size_t index, int64_t min, int64_t max, int64_t& out) {
        return m_io.numberParam(c, index, min, max, out);
    }
    bool paramIs(const Command& c, size_t index, const char* word) const { return m_io.paramIs(c, index, word); }
    Block& startBlock(const std::string& command, int type, int area, uint32_t offset, uint32_t length,
                      uint8_t* data, std::function<void(Block&)> done) {
        return m_transfers.start(command, type, area, offset, length, data, std::move(done));
    }
    void resetLocked();
    bool quiet() const;
    const Fault* activeFault(FaultKind kind, const std::string& command) const;
    void addFaultLocked(const Fault& fault);
    void startVoltmeter(const BenchDesc& bench);
    void startBenchControl(const BenchDesc& bench);
    void notify(bool faultsChanged = false);
    // Under the lock: the listener to call once it is released, when the host has news.
    std::function<void()> newsLocked(bool faultsChanged = false) const;

    void cmdInfo(const Command&);
    void cmdConfig(const Command&);
    void cmdGain(const Command&);
    void cmdRom(const Command&);
    // Analogue outputs, digital outputs, clock 2 and the external-convert input (analog.cpp).
    void cmdDac(const Command&);
    void cmdDig(const Command&);
    void cmdTimer2(const Command&);
    void cmdAdcmem(const Command&);  // the loaded ADCMEM behaviour
    void cmdAdc(const Command&);
    void cmdDgain(const Command&);
    void gainCommand(const Command&);  // GAIN other than M
    void infoTrim(const Command&);     // INFO,T and INFO,A
    void configLeds(const Command&);
    // The LumoZelk-4's event and clock commands (pulse_commands.cpp).
    void cmdEvent(const Command&);
    void cmdClock(const Command&);
    void timer2Counting(const Command&);
    void registerWritten(uint32_t address, uint8_t byte);
    void analogRegisterWritten(uint32_t address, uint8_t byte);
    uint8_t registerRead(uint32_t address, uint8_t stored) const;
    bool wired(const char* source) const;
    void trigger(const char* source);
    uint64_t clockConversions(uint64_t from, uint64_t now) const;
    bool adcDone(uint64_t now) const;
    uint32_t adcmemCount(uint64_t now) const;
    void stopClock2(uint64_t now);

    template <class Op>
    bool debugOp(int size, int repeat, Op op);  // takes the lock
    // Debug bus (m_mutex held).
    uint32_t busRead(uint32_t address, int width) const;
    void busWrite(uint32_t address, int width, uint32_t value);

    const Profile& m_profile;
    const int m_number;
    const bool m_onUsb;
    const StoredImages m_store;
    mutable std::mutex m_mutex;
    TimedWork m_timed{m_mutex, [this] { return newsLocked(true); }};
    std::function<void()> m_listener;

    std::unordered_map<uint32_t, uint8_t> m_bus;  // every bus byte outside user memory
    FaultLines m_faults;
    Interpreter m_io{m_profile, m_faults, [this] { return m_transfers.requested() || m_flash.working() || quiet(); }};
    Transfers m_transfers{m_profile, m_faults, m_io};
    Eeprom m_eeprom;
    Monitor m_monitor{m_profile, m_io, m_transfers};
    SelfTest m_selfTest;

    uint32_t m_debugValue = 0;
    std::function<void(const DebugAccess&)> m_debugTrace;
    bool m_debugLoop = false;

    Flash m_flash;

    // What the external-convert checks drive; addresses 0 where the model has no such register.
    struct TriggerRegisters {
        uint32_t adcsr = 0, bri = 0, dodat = 0, c2csr = 0, d0low = 0, afeat = 0;
    };
    TriggerRegisters m_trig;
    bool m_adcArmed = false;
    bool m_adcDone = false;          // ADCSR bit 7: a conversion happened since it was armed
    uint64_t m_adcArmedAt = 0;       // platform microseconds
    std::optional<uint64_t> m_clock2Since;  // clock 2 runs from then
    uint8_t m_digitalOut = 0;        // the output byte, for edges
    bool m_adcmemArmed = false;      // the ADCMEM behaviour samples on external triggers
    uint32_t m_adcmemCount = 0, m_adcmemLimit = 0;
    uint64_t m_adcmemSince = 0;

    // Counters, events and their bench cables; reads of a counter chip move its flip-flop, so
    // const reads reach it through the pointer.
    std::unique_ptr<PulseHardware> m_pulse;
    PulseHardware::MemoryByte m_busByte;  // the bus as the pulse hardware reads it, made once
    AnalogBench m_bench;
    std::unique_ptr<BenchVoltmeter> m_voltmeter;  // after the bench: it reads the bench until it stops
    std::unique_ptr<BenchControl> m_benchControl;  // after the bench, which it serves until it stops
};

}  // namespace zsim
