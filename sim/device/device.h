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
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hardware/block_request.h"
#include "sim/bench/analog_bench.h"
#include "sim/bench/control.h"
#include "sim/bench/voltmeter.h"
#include "machine/faults.h"
#include "sim/device/profile.h"
#include "sim/device/pulse.h"
#include "machine/machine.h"
#include "machine/state.h"

namespace zsim {

enum class DeviceState { Ready, SwitchedOff, NotConnected, NotReady };

// A block transfer the device asks for, as the request stream encodes it.
struct BlockRequest {
    int type = zhw::block::kToHost;  // or zhw::block::kToDevice
    int area = 0;  // transfer area 0 to 7
    uint32_t offset = 0;  // byte offset in the area
    uint32_t length = 0;  // bytes to move (1 to 0x3FFFFF)

    bool toDevice() const { return zhw::block::ToDevice(type); }
    // The request header that follows the escape: the type and area byte, then the offset and
    // the length as variable-length numbers, most significant byte first.
    std::vector<uint8_t> header() const;
};

// One peek or poke of the debug interface, as a test that compares a program's register traffic
// sees it: the value written, or the value read.
struct DebugAccess {
    bool write = false;
    uint32_t address = 0;
    int size = 1;
    uint32_t value = 0;
    friend bool operator==(const DebugAccess&, const DebugAccess&) = default;
};

struct SelfTestFault {
    int code = 0;  // 1 to 254
    uint32_t p1 = 0, p2 = 0;
    uint32_t atMs = 0;  // when the test reports it, from its start
};

struct SelfTestStatus {
    bool running = false;
    bool finished = false;  // ran to its end since the last start
    int progress = 0;       // 0 to 100
    std::vector<SelfTestFault> faults;  // reported so far, in order
};

// ERR numbers the interpreter reports (first number; the second refines it).
namespace err {
constexpr int kUnknownCommand = 255;  // second: 0
constexpr int kBadParameter = 254;    // second: the parameter's position from 1; 0 for a text too long
constexpr int kFailed = 253;          // second: one of the kFailed* reasons below
constexpr int kTransfer = 252;        // second: 1 the block was cut short, 2 it was aborted
constexpr int kFailedCodeFormat = 1, kFailedTableFull = 2, kFailedNoPacket = 3, kFailedNoBox = 4,
              kFailedStorage = 5;
}  // namespace err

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
    struct FlashSlot {
        std::string name;  // at most 19 printable characters
        std::vector<uint8_t> image;  // at most 4,000,000 bytes; empty for an empty slot
    };
    static constexpr int kTrimSlot = 13;  // the BravaZelk-3A's ADC trim image
    FlashSlot flashSlot(int slot) const;
    bool writeFlashSlot(int slot, const FlashSlot& content);  // false when the state folder refused it
    // Programming or clearing a slot is under way: the interpreter takes nothing more until its
    // result line is out.
    bool flashWorking() const;
    // A LumoZelk-4 told to restart (RESET,I) is gone from its link meanwhile.
    bool restarting() const { return m_restartState.load(std::memory_order_acquire) != 0; }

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
    struct Command {
        std::string name;  // upper case
        std::vector<std::string> params;
    };
    struct Block {
        BlockRequest request;
        std::string command;
        uint8_t* data = nullptr;  // device side of the bytes
        std::vector<uint8_t> staging;  // when the bytes are not device memory
        uint32_t moved = 0;
        uint32_t limit = 0;  // where the device ends the block
        bool started = false;
        std::function<void(Device&, Block&)> done;  // after the last byte, under the lock
    };
    struct TopBox {
        bool present = false;
        int kind = 0, revision = 0, serial = 0;
    };
    struct Loaded {
        std::string revision, behaviour;
    };
    using Handler = void (Device::*)(const Command&);

    // Interpreter (all with m_mutex held).
    void process();
    void execute(const std::string& text);
    void setError(int first, int second);
    void reply(const std::string& command, const std::string& line);
    void emit(const std::string& chars);
    bool numberParam(const Command& c, size_t index, int64_t min, int64_t max, int64_t& out);
    bool paramIs(const Command& c, size_t index, const char* word) const;
    void startBlock(const std::string& command, int type, int area, uint32_t offset, uint32_t length,
                    uint8_t* data, std::function<void(Device&, Block&)> done);
    uint8_t* blockBytes(Block& b) { return b.data ? b.data : b.staging.data(); }
    size_t moveBlock(uint8_t* host, const uint8_t* hostIn, size_t count);
    void finishBlock();
    void resetLocked();
    bool quiet() const;
    const Fault* activeFault(FaultKind kind, const std::string& command) const;
    void addFaultLocked(const Fault& fault);
    void faultsChangedLocked();
    using ImageCheck = std::function<std::string(const std::vector<uint8_t>&)>;
    // A stored image that `check` accepts (it gives what is wrong, or nothing). One that is not
    // what it must be is kept aside and reported, and the caller starts a new one.
    std::optional<std::vector<uint8_t>> loadImage(const std::string& file, size_t limit, const ImageCheck& check) const;
    void loadStoredImages();
    void startVoltmeter(const BenchDesc& bench);
    void startBenchControl(const BenchDesc& bench);
    bool store(const std::string& name, const std::vector<uint8_t>& bytes) const;
    bool storeImage(int box, const std::array<uint8_t, 256>& image);
    bool storePackets(const std::vector<std::vector<uint8_t>>& packets);
    void notify(bool faultsChanged = false);
    // Under the lock: the listener to call once it is released, when the host has news.
    std::function<void()> newsLocked(bool faultsChanged = false) const;

    void cmdErr(const Command&);
    void cmdInfo(const Command&);
    void cmdClist(const Command&);
    void cmdMemtop(const Command&);
    void cmdToHost(const Command&);
    void cmdToZelk(const Command&);
    void cmdCload(const Command&);
    void cmdKill(const Command&);
    void cmdConfig(const Command&);
    void cmdGain(const Command&);
    void cmdQuiet(const Command&);
    // The flash commands and the restart into another image (flash.cpp).
    void cmdRom(const Command&);
    void cmdReset(const Command&);
    // A result now, or none when the work was started and answers later.
    std::optional<int> programFlash(const std::string& command, uint32_t address, uint32_t length);
    std::optional<int> clearFlash(const std::string& command, int slot);
    void flashWork(const std::string& command, uint64_t micros, std::function<int(Device&)> work);
    void endRestartLocked();
    // Runs `work` under the lock once `micros` of platform time have passed (timer thread).
    void afterLocked(uint64_t micros, std::function<void(Device&)> work);
    void timerLoop();
    uint64_t earliestDueLocked() const;  // m_timed not empty
    int flashFault() const;
    FlashSlot slotLocked(int slot) const;
    bool storeSlot(int slot, const FlashSlot& content);
    void transfer(const Command& c, bool toDevice);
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
    // The monitor's facts about the box (monitor_commands.cpp).
    std::optional<int> monitorInfoItem(int item) const;
    void memtopDetail(const Command&);
    bool configMonitor(const Command&);  // false: not one of its commands
    void romVersions(const Command&);
    void cmdAdcbst(const Command&);  // the loaded ADCBST behaviour
    void dacGainCount(const Command&);
    // The LumoZelk-4's event and clock commands (pulse_commands.cpp).
    void cmdEvent(const Command&);
    void cmdClock(const Command&);
    void timer2Counting(const Command&);
    // RDADR and the faults of block transfers and replies (dma_commands.cpp).
    void cmdRdadr(const Command&);
    std::string shortenedReply(const std::string& command, const std::string& line) const;
    void corruptMoved(const Block& b, uint32_t from, uint8_t* bytes, size_t count) const;
    void addExtraBytes(Block& b) const;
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
    const StateFolder m_state;
    mutable std::mutex m_mutex;
    // Stored images that were not what they must be and could not be kept aside: never written.
    mutable std::set<std::string> m_leftAlone;
    std::function<void()> m_listener;

    std::unique_ptr<uint8_t, void (*)(void*)> m_memory;
    std::unordered_map<uint32_t, uint8_t> m_bus;  // every bus byte outside user memory
    std::array<std::array<uint8_t, 256>, 7> m_eeprom{};
    std::array<TopBox, 7> m_boxes{};
    std::vector<std::vector<uint8_t>> m_packets;  // EEPROM packets: length, code, data
    std::map<std::string, Loaded> m_loaded;
    std::vector<Fault> m_faults;
    // A bit per kind of m_faults, read without the lock: the transports ask for the state and
    // for their own faults at every access, while the device serves another thread.
    std::atomic<uint32_t> m_faultKinds{0};
    // m_block is there and started, read without the lock for the same reason.
    std::atomic<bool> m_blockRunning{false};

    std::string m_in;   // characters not yet interpreted
    std::string m_cmd;  // the command being collected
    bool m_cmdTooLong = false;
    std::string m_out;  // reply characters not yet read
    std::optional<Block> m_block;
    int m_errFirst = 0, m_errSecond = 0;
    uint64_t m_inCount = 0, m_outCount = 0;  // for lost characters

    bool m_selfTestStarted = false;
    uint64_t m_selfTestStart = 0;  // platform microseconds
    std::vector<SelfTestFault> m_selfTestFaults;
    std::optional<uint64_t> m_selfTestDuration;  // microseconds; none: never ends

    uint32_t m_debugValue = 0;
    std::function<void(const DebugAccess&)> m_debugTrace;
    bool m_debugLoop = false;

    // Flash work under way, and the LumoZelk-4's slot and switch byte (INFO,S,40).
    bool m_flashWorking = false;
    uint64_t m_flashGeneration = 0;  // a reset drops the work under way
    int m_runningSlot = 0;
    int m_switchByte = 0;
    int m_restartSlot = 0;            // where a restart under way comes back
    bool m_restartLost = false;       // it waits for the restart-lost fault to go
    std::atomic<int> m_restartState{0};  // a DeviceState while gone, read without the lock
    struct Timed {
        uint64_t due;  // platform microseconds
        std::function<void(Device&)> work;
    };
    std::vector<Timed> m_timed;
    std::condition_variable m_timerWake;
    mutable std::condition_variable m_timedDone;  // timed work has run
    bool m_stopping = false;
    std::mutex m_listenerCall;  // a listener call from the timer thread ends before the listener goes
    std::thread m_timer;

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
