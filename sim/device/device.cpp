/*
 * Joins the parts of the simulated device behind one lock and passes calls on to the part that
 * does the work. Methods ending in Locked expect m_lock to be held; their plain counterparts take
 * it and call them. Where a call can produce news for the transport, the listener is copied under
 * the lock and called after its release. Characters reach the interpreter, whose handlers for
 * shared commands are defined here; a block a command asks for is picked up with takeRequest and
 * moved with blockRead or blockWrite.
 */
#include "sim/device/device.h"

#include <cstdio>
#include <stdexcept>

#include "machine/state.h"
#include "sim/bench/control.h"

namespace zsim {

Device::Device(const DeviceDesc& desc)
    : m_profile(profileFor(desc.model, desc.subType)),
      m_number(desc.number),
      m_onUsb(desc.connection == Connection::UsbFull || desc.connection == Connection::UsbHigh),
      m_store(desc),
      m_eeprom(m_profile, desc, m_store, m_io, m_transfers),
      m_flash(m_profile, m_faults, m_store, m_io, m_transfers, m_timed, [this] { resetLocked(); }),
      m_pulse(m_profile, desc.pulseFixture),
      m_bench(analogHardware(m_profile), desc.bench) {
    // Registers are filled low byte first: an initial value of 0x1234 with width 2 puts 0x34 at
    // the address and 0x12 at the next one. This has to precede the board revision below, which
    // overwrites one of these bytes.
    for (const RegisterMeaning& r : m_profile.registers)
        for (int i = 0; i < r.width; ++i) m_registers[r.address + i] = static_cast<uint8_t>(r.initial >> (8 * i));
    // The analogue board's revision is the version register's high byte.
    if (const RegisterMeaning* version = m_profile.registerNamed("ACPVER"); version && desc.bench.boardRevision)
        m_registers[version->address + 1] = static_cast<uint8_t>(*desc.bench.boardRevision);
    for (const FaultDesc& f : desc.faults) addFaultLocked(parseFault(f));
    defineSharedCommands();
    // The trims applied next are taken from EEPROM image 0, so the image has to be loaded before
    // them.
    m_eeprom.load();
    applyStoredTrims(m_bench, storedTrimLayout(m_profile), m_eeprom.image(0));
    // This model and subtype also has trims in a flash slot, applied after the EEPROM's. flashSlot
    // takes the lock itself, so the constructor does not hold it here.
    if (m_profile.model == Model::Brava3 && m_profile.subType == 1)
        applyFlashTrims(m_bench, flashSlot(kTrimSlot).image);
    startVoltmeter(desc.bench);
    startBenchControl(desc.bench);
}

// A meter that cannot start leaves the bench without it, as an instrument left switched off.
void Device::startVoltmeter(const BenchDesc& bench) {
    if (!bench.voltmeter || bench.voltmeter->model == MeterModel::None) return;
    // This check stands outside the try block on purpose of its effect: a probe on a DAC the
    // device lacks throws out of the constructor, while a meter that fails to start is only
    // reported. With 8 channels, DAC 8 is refused.
    int dac = bench.voltmeter->probeDac;
    if (dac >= m_profile.dacChannels)
        throw std::invalid_argument("voltmeter probe dac" + std::to_string(dac) + ": the device has DACs 0 to " +
                                    std::to_string(m_profile.dacChannels - 1));
    try {
        // The meter's callback asks the bench for the probe at every reading, so the probe is set
        // before the meter exists, and a probe moved later is followed.
        m_bench.setVoltmeterProbe(dac);
        m_voltmeter = std::make_unique<BenchVoltmeter>(
            *bench.voltmeter, [this] { return m_bench.dacVolts(m_bench.voltmeterProbe()); }, stateRoot() / "ports",
            "kiv" + std::to_string(m_number) + "-voltmeter");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

// As with the meter: a link that cannot start leaves a person to read the prompts.
void Device::startBenchControl(const BenchDesc& bench) {
    if (!bench.scriptedTechnician) return;
    try {
        // The fixture is rewired under the device's lock, as setPulseFixture does.
        PulseFixtureAccess pulse{static_cast<int>(m_profile.model), [this](const auto& change) {
                                     // Reading, changing and storing the fixture happen under one
                                     // hold of the lock; otherwise a setPulseFixture call in
                                     // between would be overwritten by the older copy.
                                     std::lock_guard lock(m_lock);
                                     PulseFixture fixture = m_pulse.fixture();
                                     change(fixture);
                                     m_pulse.setFixture(fixture);
                                 }};
        m_benchControl = std::make_unique<BenchControl>(m_bench, benchControlPath(m_number), std::move(pulse));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

// Timed work uses the other members, so it is stopped before any of them is destroyed.
Device::~Device() { m_timed.stop(); }

std::optional<uint64_t> Device::nextTimedWork() const {
    std::lock_guard lock(m_lock);
    return m_timed.nextLocked();
}

bool Device::awaitTimedWork(uint64_t micros, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_lock);
    // The lock object itself is handed over, so that the wait can release the lock and take it
    // again.
    return m_timed.await(lock, micros, deadline);
}

// --- faults ---------------------------------------------------------------------------------

void Device::addFaultLocked(const Fault& fault) {
    m_faults.add(fault);
    FaultKind k = fault.kind;
    // The count of lost characters starts afresh each time this fault is added, even if it was set
    // before.
    if (k == FaultKind::LostCharacters) m_io.restartLostCount();
    // These three kinds make the device absent, so pending input, a block request, a debug loop
    // and a self test do not survive them.
    if (k == FaultKind::SwitchedOff || k == FaultKind::NotConnected || k == FaultKind::NotReady) resetLocked();
}

void Device::setFault(const FaultDesc& desc) {
    Fault f = parseFault(desc);
    {
        std::lock_guard lock(m_lock);
        addFaultLocked(f);
    }
    // notify takes the lock itself, which is why the block above ends first.
    notify(true);
}

void Device::clearFault(const std::string& name) {
    {
        std::lock_guard lock(m_lock);
        m_faults.clear(name);
        if (name == faultName(FaultKind::RestartLost)) m_flash.restartFaultCleared();
        // Must follow the removal of the fault, or the interpreter would still find itself held.
        m_io.process();  // a stall or silence may have held the interpreter
    }
    notify(true);
}

std::vector<Fault> Device::faults() const {
    std::lock_guard lock(m_lock);
    return m_faults.all();
}

bool Device::hasFault(FaultKind kind) const { return m_faults.has(kind); }

// Looks again: a fault may have gone since absent() saw it.
DeviceState Device::absentState() const {
    // The kinds are read once, so the three tests below judge the same set of faults. Their order
    // is the precedence: a device both switched off and not ready reports SwitchedOff.
    const uint32_t kinds = m_faults.kinds();
    if (kinds & FaultLines::bit(FaultKind::SwitchedOff)) return DeviceState::SwitchedOff;
    if (kinds & FaultLines::bit(FaultKind::NotConnected)) return DeviceState::NotConnected;
    if (kinds & FaultLines::bit(FaultKind::NotReady)) return DeviceState::NotReady;
    // With no such fault set, a flash part that reports itself gone shows as NotConnected on USB
    // and as NotReady on other connections.
    if (m_flash.gone()) return m_onUsb ? DeviceState::NotConnected : DeviceState::NotReady;
    return DeviceState::Ready;
}

// --- characters ------------------------------------------------------------------------------

void Device::setOutputListener(std::function<void()> listener) {
    // A transport that goes away first waits for a call the timer thread is making.
    std::lock_guard call(m_timed.listenerCall());
    // Taken second, so that waiting for a running listener call does not hold the device's lock,
    // which that listener may need.
    std::lock_guard lock(m_lock);
    m_listener = std::move(listener);
}

// An empty function means there is nothing to tell, or nobody to tell it to; the caller tests it
// before calling.
std::function<void()> Device::newsLocked(bool faultsChanged) const {
    if (!newsDueLocked(faultsChanged)) return {};
    return m_listener;
}

void Device::notify(bool faultsChanged) {
    std::function<void()> listener;
    {
        std::lock_guard lock(m_lock);
        listener = newsLocked(faultsChanged);
    }
    if (listener) listener();
}

template <typename Locked>
auto Device::withNews(Locked locked) {
    // Runs the action under the lock, takes any news it left, and calls a copy of the listener
    // only after unlocking. The listener can therefore call back into the device, and replacing
    // m_listener meanwhile does not disturb the call. The action's result is kept from before the
    // listener runs.
    std::function<void()> listener;
    std::unique_lock lock(m_lock);
    auto result = locked();
    if (takeNewsLocked()) listener = m_listener;
    lock.unlock();
    if (listener) listener();
    return result;
}

size_t Device::write(const uint8_t* data, size_t count) {
    return withNews([&] { return writeLocked(data, count); });
}

// A quiet device offers no room, so a writer that goes by this figure holds its characters back.
size_t Device::inputSpaceLocked() const { return quiet() ? 0 : m_io.inputSpace(); }

size_t Device::inputSpace() const {
    std::lock_guard lock(m_lock);
    return inputSpaceLocked();
}

size_t Device::readCharsLocked(uint8_t* out, size_t max) {
    size_t n = m_io.read(out, max);
    // A caller of the Locked form holds the lock and has to collect this news with takeNewsLocked;
    // readChars leaves that to withNews.
    noteNewsLocked();
    return n;
}

size_t Device::readChars(uint8_t* out, size_t max) {
    return withNews([&] { return readCharsLocked(out, max); });
}

// Each pass takes the lock anew and may call the listener, so characters that arrive between
// passes are included. With 600 waiting and no more arriving, the passes give 256, 256, 88 and
// then 0, which ends the loop.
std::string Device::readAll() {
    std::string all;
    uint8_t buf[256];
    while (size_t n = readChars(buf, sizeof buf)) all.append(reinterpret_cast<char*>(buf), n);
    return all;
}

size_t Device::charsWaiting() const {
    std::lock_guard lock(m_lock);
    return m_io.charsWaiting();
}

Device::FlashSlot Device::flashSlot(int slot) const {
    std::lock_guard lock(m_lock);
    return m_flash.slot(slot);
}

bool Device::writeFlashSlot(int slot, const FlashSlot& content) {
    std::lock_guard lock(m_lock);
    return m_flash.writeSlot(slot, content);
}

bool Device::flashWorking() const {
    std::lock_guard lock(m_lock);
    return m_flash.working();
}

// --- commands ---------------------------------------------------------------------------------

void Device::defineSharedCommands() {
    // These commands are defined here because their variants belong to different parts; the first
    // parameter picks the part. Parameters are indexed from 0 but reported in errors from 1, so a
    // bad first parameter is error position 1.
    if (m_profile.hasInfo)
        m_io.define("INFO", [this](const Command& c) {
            int64_t item;
            if (m_io.paramIs(c, 0, "T") || m_io.paramIs(c, 0, "A")) return m_analog.infoTrim(c);
            if (m_io.paramIs(c, 0, "W")) return m_flash.setSwitchByte(c);
            if (!m_io.paramIs(c, 0, "S")) return m_io.setError(err::kBadParameter, 1);
            if (!m_io.numberParam(c, 1, 0, 255, item)) return;
            // Item 40 is the flash part's switch word; other items, such as 36 in INFO,S,36, are
            // the monitor's. An item without a value is an error at the second parameter.
            std::optional<int> value = item == 40 ? m_flash.switchWord() : m_monitor.infoItem(static_cast<int>(item));
            if (!value) return m_io.setError(err::kBadParameter, 2);
            m_io.reply(c.name, std::to_string(*value));
        });
    m_io.define("CONFIG", [this](const Command& c) {
        if (m_io.paramIs(c, 0, "L-") || m_io.paramIs(c, 0, "L+")) return m_analog.configLeds(c);
        // Each part returns true when it has dealt with the command. The monitor is asked first,
        // and the EEPROM only if it declines; the error is set when neither accepts.
        if (m_monitor.config(c) || m_eeprom.config(c)) return;
        m_io.setError(err::kBadParameter, 1);
    });
    m_io.define("GAIN", [this](const Command& c) {
        if (m_io.paramIs(c, 0, "M")) return m_monitor.gainMode(c);
        m_analog.gain(c);
    });
    m_io.define("DGAIN", [this](const Command& c) {
        if (m_io.paramIs(c, 0, "N")) return m_monitor.dacGainCount(c);
        m_analog.dacTrim(c);
    });
    m_io.define("TIMER2", [this](const Command& c) {
        if (m_io.paramIs(c, 0, "F") || m_io.paramIs(c, 0, "R")) return m_pulseCommands.timer2Counting(c);
        m_analog.timer2(c);
    });
    // ROM,F,V gives the versions of the programmable logic; the other ROM,F commands are the flash's.
    m_io.define("ROM", [this](const Command& c) {
        // Compares the enumerators' order, so the place of a new model in Model decides whether it
        // answers ROM,F,V from the monitor. Models before Brava1 pass even that form to the flash
        // part.
        bool flashModel = static_cast<int>(m_profile.model) >= static_cast<int>(Model::Brava1);
        if (flashModel && m_io.paramIs(c, 0, "F") && m_io.paramIs(c, 1, "V")) return m_monitor.romVersions(c);
        m_flash.rom(c);
    });
}

// --- blocks ----------------------------------------------------------------------------------

std::optional<BlockRequest> Device::takeRequestLocked() {
    std::optional<BlockRequest> taken = m_transfers.take();
    // An empty take is no news, so polling for a request does not by itself wake the listener.
    if (taken) noteNewsLocked();
    return taken;
}

std::optional<BlockRequest> Device::takeRequest() {
    return withNews([&] { return takeRequestLocked(); });
}

bool Device::requestWaitingLocked() const { return m_transfers.requestWaiting(); }

bool Device::requestWaiting() const {
    std::lock_guard lock(m_lock);
    return requestWaitingLocked();
}

uint32_t Device::blockRemaining() const {
    std::lock_guard lock(m_lock);
    return m_transfers.remaining();
}

size_t Device::blockRead(uint8_t* dst, size_t count) {
    return withNews([&] { return blockReadLocked(dst, count); });
}

size_t Device::blockWrite(const uint8_t* src, size_t count) {
    return withNews([&] { return blockWriteLocked(src, count); });
}

void Device::abortBlock() {
    {
        std::lock_guard lock(m_lock);
        // With no block to abort the method leaves without notifying anyone.
        if (!m_transfers.abort()) return;
    }
    notify();
}

// Clears work in progress only: faults, registers, user memory and the pulse fixture stay as they
// are. The flash part also calls this through the callback given in the constructor, so it must
// not take the lock. No listener is called from here.
void Device::resetLocked() {
    m_io.reset();
    m_transfers.drop();
    m_debug.stopLoop();
    m_selfTest.reset();
    m_flash.giveUp();
}

void Device::reset() {
    std::lock_guard lock(m_lock);
    resetLocked();
}

// --- self test -------------------------------------------------------------------------------

void Device::startSelfTestLocked() {
    // The test gets the faults as they stand at the start. On a quiet device nothing starts, and
    // the previous status stays.
    if (!quiet()) m_selfTest.start(m_faults.all());
}

void Device::startSelfTest() {
    std::lock_guard lock(m_lock);
    startSelfTestLocked();
}

SelfTestStatus Device::selfTestLocked() const { return m_selfTest.status(); }

SelfTestStatus Device::selfTest() const {
    std::lock_guard lock(m_lock);
    return selfTestLocked();
}

// --- debug access ----------------------------------------------------------------------------

bool Device::peekLocked(uint32_t address, int size, int repeat, uint32_t* value) {
    // The quiet test comes first, so a refused peek neither touches the bus nor writes to *value.
    // False can also mean a size the debug port does not accept.
    return !quiet() && m_debug.peek(address, size, repeat, value);
}

bool Device::peek(uint32_t address, int size, int repeat, uint32_t* value) {
    std::lock_guard lock(m_lock);
    return peekLocked(address, size, repeat, value);
}

bool Device::pokeLocked(uint32_t address, int size, int repeat, uint32_t value) {
    return !quiet() && m_debug.poke(address, size, repeat, value);
}

bool Device::poke(uint32_t address, int size, int repeat, uint32_t value) {
    std::lock_guard lock(m_lock);
    return pokeLocked(address, size, repeat, value);
}

bool Device::rampDataLocked(uint32_t address, uint32_t def, uint32_t enable, int size, int repeat) {
    return !quiet() && m_debug.rampData(address, def, enable, size, repeat);
}

bool Device::rampData(uint32_t address, uint32_t def, uint32_t enable, int size, int repeat) {
    std::lock_guard lock(m_lock);
    return rampDataLocked(address, def, enable, size, repeat);
}

bool Device::rampAddressLocked(uint32_t def, uint32_t enable, int size, int repeat) {
    return !quiet() && m_debug.rampAddress(def, enable, size, repeat);
}

bool Device::rampAddress(uint32_t def, uint32_t enable, int size, int repeat) {
    std::lock_guard lock(m_lock);
    return rampAddressLocked(def, enable, size, repeat);
}

void Device::setDebugTrace(std::function<void(const DebugAccess&)> trace) {
    std::lock_guard lock(m_lock);
    m_debug.setTrace(std::move(trace));
}

// Unlike the accesses above, stopping has no quiet test, so a loop can be ended in any state.
void Device::stopDebugLoopLocked() { m_debug.stopLoop(); }

void Device::stopDebugLoop() {
    std::lock_guard lock(m_lock);
    stopDebugLoopLocked();
}

bool Device::debugLoopRunning() const {
    std::lock_guard lock(m_lock);
    return m_debug.loopRunning();
}

uint32_t Device::debugValueLocked() const { return m_debug.value(); }

uint32_t Device::debugValue() const {
    std::lock_guard lock(m_lock);
    return debugValueLocked();
}

// --- the event and clock bench ---------------------------------------------------------------

PulseFixture Device::pulseFixture() const {
    std::lock_guard lock(m_lock);
    return m_pulse.fixture();
}

void Device::setPulseFixture(const PulseFixture& fixture) {
    std::lock_guard lock(m_lock);
    m_pulse.setFixture(fixture);
}

// --- inspection ------------------------------------------------------------------------------

std::vector<uint8_t> Device::memory(uint32_t address, uint32_t length) const {
    std::lock_guard lock(m_lock);
    // Subtracting instead of adding avoids wrap-around: address 0x10 with length 0xFFFFFFF8 would
    // sum to 8 and look valid. An address equal to the memory size passes with length 0 and gives
    // an empty result.
    if (address > m_profile.memorySize || length > m_profile.memorySize - address)
        throw std::out_of_range("beyond user memory");
    return {m_transfers.memory() + address, m_transfers.memory() + address + length};
}

void Device::setMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_lock);
    if (address > m_profile.memorySize || bytes.size() > m_profile.memorySize - address)
        throw std::out_of_range("beyond user memory");
    // The bytes go straight into user memory, past the debug port, so no trace entry is made. The
    // range is checked in full first, so a refused call changes nothing.
    std::copy(bytes.begin(), bytes.end(), m_transfers.memory() + address);
}

std::array<uint8_t, 256> Device::eeprom(int box) const {
    std::lock_guard lock(m_lock);
    return m_eeprom.image(box);
}

}  // namespace zsim
