// The simulated Zelk device: the firmware's resident command interpreter, device memory, the
// EEPROM images, registers for debug access, the self test and the faults to inject, behind the
// byte-level interface that the USB and card transport models wrap. The device wires its parts
// (interpreter.h, transfers.h, eeprom.h, flash.h, monitor.h, analog.h, pulse_commands.h,
// debug_port.h, self_test.h, timed_work.h) and keeps the lock that guards them all.
//
// Every public member may be called from any thread; one lock guards the device, and no call
// sleeps or waits. A command round trip costs a few microseconds. Work that takes platform time
// (programming or clearing a flash slot, a restart) is ended by a timer thread of the device's
// own, which calls the output listener when its result is there.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/faults.h"
#include "machine/machine.h"
#include "sim/bench/analog_bench.h"
#include "sim/bench/control.h"
#include "sim/bench/voltmeter.h"
#include "sim/device/analog.h"
#include "sim/device/debug_port.h"
#include "sim/device/device_lock.h"
#include "sim/device/eeprom.h"
#include "sim/device/fault_lines.h"
#include "sim/device/flash.h"
#include "sim/device/interpreter.h"
#include "sim/device/monitor.h"
#include "sim/device/profile.h"
#include "sim/device/pulse.h"
#include "sim/device/pulse_commands.h"
#include "sim/device/self_test.h"
#include "sim/device/stored_images.h"
#include "sim/device/timed_work.h"
#include "sim/device/transfers.h"

namespace zsim {

enum class DeviceState { Ready, SwitchedOff, NotConnected, NotReady };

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
    // Asked at every access of a transport: inline, one look at the fault kinds and one at the
    // restart in the usual case.
    DeviceState state() const { return absent() ? absentState() : DeviceState::Ready; }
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
    bool blockRunning() const { return m_transfers.running(); }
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

    // --- A transport's own state under the device's lock -----------------------------------
    // A transport may guard its state with the device's lock and serve each of its calls under
    // one hold of it: meanwhile it calls the members ending in Locked, which do what the member
    // of the same name without the suffix does, and before it lets go it asks takeNewsLocked()
    // whether they made news (the output listener is not called for them).
    DeviceLock& lock() const { return m_lock; }
    bool takeNewsLocked() { return std::exchange(m_heldNews, false); }
    size_t writeLocked(const uint8_t* data, size_t count) {
        // A lone character that only extends the command being collected; one look at the
        // fault kinds tells that the device is there and loses no characters.
        if (count == 1 && !m_faults.any(kAbsentKinds | FaultLines::bit(FaultKind::LostCharacters)) && !busyLocked() &&
            m_io.extend(*data)) {
            // What noteNewsLocked() finds: no block is asked for, so only replies are news.
            m_heldNews |= m_io.charsWaiting() != 0;
            return 1;
        }
        if (quiet()) return count;
        count = m_io.write(data, count);
        noteNewsLocked();
        return count;
    }
    size_t inputSpaceLocked() const;
    size_t readCharsLocked(uint8_t* out, size_t max);
    std::optional<BlockRequest> takeRequestLocked();
    bool requestWaitingLocked() const;
    size_t blockReadLocked(uint8_t* dst, size_t count) {
        const size_t n = m_transfers.move(dst, count);
        noteNewsLocked();
        return n;
    }
    size_t blockWriteLocked(const uint8_t* src, size_t count) {
        const size_t n = m_transfers.move(src, count);
        noteNewsLocked();
        return n;
    }
    uint32_t blockRemainingLocked() const { return m_transfers.remaining(); }
    void abortBlockLocked() {
        if (m_transfers.abort()) noteNewsLocked();
    }
    void resetLocked();
    void startSelfTestLocked();
    SelfTestStatus selfTestLocked() const;
    bool peekLocked(uint32_t address, int size, int repeat, uint32_t* value = nullptr);
    bool pokeLocked(uint32_t address, int size, int repeat, uint32_t value);
    bool rampDataLocked(uint32_t address, uint32_t def, uint32_t enable, int size, int repeat);
    bool rampAddressLocked(uint32_t def, uint32_t enable, int size, int repeat);
    void stopDebugLoopLocked();
    uint32_t debugValueLocked() const;
    const std::vector<Fault>& faultsLocked() const { return m_faults.all(); }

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
    void setFault(const FaultDesc& fault);     // adds one line; throws std::invalid_argument
    void clearFault(const std::string& name);  // removes every line of that name
    std::vector<Fault> faults() const;
    bool hasFault(FaultKind kind) const;

    // --- The event and clock bench: what the technician has cabled (test API) --------------
    PulseFixture pulseFixture() const;
    void setPulseFixture(const PulseFixture& fixture);

    // --- Flash storage: slots 0 to 15, each a name and an image, kept in the device's state
    // folder; the ROM,F commands read, program and clear them (flash.h). Out-of-range slots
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
    static constexpr uint32_t kAbsentKinds = FaultLines::bit(FaultKind::SwitchedOff) |
                                             FaultLines::bit(FaultKind::NotConnected) |
                                             FaultLines::bit(FaultKind::NotReady) | FaultLines::kGone;
    bool absent() const { return (m_faults.kinds() & kAbsentKinds) != 0; }
    DeviceState absentState() const;
    // All with m_lock held.
    bool quiet() const { return absent(); }
    // What holds the interpreter besides its own output: a block, the flash at work, or no device.
    bool busyLocked() const { return m_transfers.requested() || m_flash.working(); }
    bool heldLocked() const { return busyLocked() || quiet(); }
    void addFaultLocked(const Fault& fault);
    void startVoltmeter(const BenchDesc& bench);
    void startBenchControl(const BenchDesc& bench);
    void notify(bool faultsChanged = false);
    // Under the lock: whether the host has news, and the listener to call once the lock is
    // released for it. A running block waits on its transport only while a fault holds it.
    bool newsDueLocked(bool faultsChanged = false) const {
        return m_io.charsWaiting() != 0 || m_transfers.waitsOnHost(faultsChanged);
    }
    std::function<void()> newsLocked(bool faultsChanged = false) const;
    // A Locked member made news for the transport that holds the lock.
    void noteNewsLocked() { m_heldNews = m_heldNews || newsDueLocked(); }
    // Runs a Locked member under the lock, then the listener when it made news.
    template <typename Locked>
    auto withNews(Locked locked);
    // The commands whose forms belong to several parts of the device.
    void defineSharedCommands();

    const Profile& m_profile;
    const int m_number;
    const bool m_onUsb;
    const StoredImages m_store;
    mutable DeviceLock m_lock;
    TimedWork m_timed{m_lock, [this] { return newsLocked(true); }};
    std::function<void()> m_listener;
    bool m_heldNews = false;  // for takeNewsLocked()

    FaultLines m_faults;
    Interpreter m_io{m_profile, m_faults, [this] { return heldLocked(); }};
    Transfers m_transfers{m_profile, m_faults, m_io};
    Eeprom m_eeprom;
    Monitor m_monitor{m_profile, m_io, m_transfers};
    Flash m_flash;
    SelfTest m_selfTest;

    RegisterFile m_registers;
    // Counters, events and their bench cables.
    PulseHardware m_pulse;
    PulseCommands m_pulseCommands{m_profile, m_io, m_pulse};
    AnalogBench m_bench;
    Analog m_analog{m_profile, m_faults, m_io, m_registers, m_pulse, m_bench};
    DebugPort m_debug{m_profile, m_transfers, m_registers, m_pulse, m_analog};
    std::unique_ptr<BenchVoltmeter> m_voltmeter;   // after the bench: it reads the bench until it stops
    std::unique_ptr<BenchControl> m_benchControl;  // after the bench, which it serves until it stops
};

}  // namespace zsim
