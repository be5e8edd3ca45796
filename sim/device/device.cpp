#include "sim/device/device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "platform/clock/clock.h"
#include "sim/bench/control.h"
#include "sim/device/command_file.h"
#include "machine/state.h"

namespace zsim {

namespace {

constexpr size_t kInputCap = 1024;
constexpr size_t kOutputCap = 4096;   // the interpreter waits while this much is unread
constexpr size_t kCommandCap = 255;   // characters of one command
constexpr uint32_t kMaxVarNumber = 0x3FFFFF;
constexpr size_t kMaxLoaded = 32;
constexpr uint32_t kMaxCodeLength = 4096;
constexpr uint64_t kDefaultSelfTestMicros = 500'000;
constexpr size_t kMaxPacket = 32;

// Behaviours that a loaded command can enable. Each runs quietly for now: the presence check
// of a load executes a bare command and must not print.
const std::set<std::string>& behaviours() {
    static const std::set<std::string> table{"ADCBST", "ADCMEM", "MEMDAC"};
    return table;
}

void appendVar(std::vector<uint8_t>& out, uint32_t v) {
    using namespace zhw::block;
    if (v < kTwoBytes) {
        out.push_back(static_cast<uint8_t>(v));
    } else if (v < uint32_t{kLeadBits + 1} << 8) {
        out.push_back(static_cast<uint8_t>(kTwoBytes | (v >> 8)));
        out.push_back(static_cast<uint8_t>(v));
    } else {
        out.push_back(static_cast<uint8_t>(kThreeBytes | ((v >> 16) & kLeadBits)));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// Decimal with an optional sign, or "$" and hex digits; 32-bit values only.
std::optional<int64_t> parseNumber(const std::string& s) {
    if (s.empty()) return std::nullopt;
    size_t i = 0;
    int base = 10;
    bool negative = false;
    if (s[0] == '$') {
        base = 16;
        i = 1;
    } else if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size() || s.size() - i > 10) return std::nullopt;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        int c = std::tolower(static_cast<unsigned char>(s[i]));
        int d = std::isdigit(c) ? c - '0' : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v * base + d;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > UINT32_MAX) return std::nullopt;
    return v;
}

int widthOf(int size) {
    switch (size) {
    case 1: return 1;
    case 2: return 2;
    case 3:
    case 4: return 4;
    default: return 0;
    }
}

std::string imageName(int box) { return "eeprom" + std::to_string(box) + ".bin"; }

// A new box: six header bytes (maker mark, model or kind, box), then no records.
std::array<uint8_t, 256> blankImage(int box, int id) {
    std::array<uint8_t, 256> image;
    image.fill(0xFF);
    image[0] = 'Z';
    image[1] = 'K';
    image[2] = static_cast<uint8_t>(id);
    image[3] = static_cast<uint8_t>(box);
    image[4] = 0;
    image[5] = 0;
    image[6] = 0;  // the record list ends at once
    return image;
}

constexpr size_t kEepromSize = 256;
constexpr size_t kMaxPacketsFile = 256 * kMaxPacket;  // one packet per code at most

std::string sizeProblem(size_t size, size_t wanted, const char* what) {
    return std::to_string(size) + " bytes, " + what + " has " + std::to_string(wanted);
}

// The stored packets: one after another, each beginning with its length, one per code.
std::optional<std::vector<std::vector<uint8_t>>> splitPackets(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> packets;
    std::set<uint8_t> codes;
    for (size_t pos = 0; pos < bytes.size();) {
        size_t len = bytes[pos];
        if (len < 2 || len > kMaxPacket || pos + len > bytes.size() || !codes.insert(bytes[pos + 1]).second)
            return std::nullopt;
        packets.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(pos), bytes.begin() + static_cast<ptrdiff_t>(pos + len));
        pos += len;
    }
    return packets;
}

}  // namespace

std::vector<uint8_t> BlockRequest::header() const {
    using namespace zhw::block;
    std::vector<uint8_t> out{HeaderByte(type, area)};
    // The USB driver ignores an escape packet whose second byte is "?", so an offset of 63 takes
    // the two-byte form; every reader accepts it.
    if (offset == kUsbNoRequest) {
        out.push_back(kTwoBytes);
        out.push_back(kUsbNoRequest);
    } else {
        appendVar(out, offset);
    }
    appendVar(out, length);
    return out;
}

Device::Device(const DeviceDesc& desc)
    : m_profile(profileFor(desc.model, desc.subType)),
      m_number(desc.number),
      m_onUsb(desc.connection == Connection::UsbFull || desc.connection == Connection::UsbHigh),
      m_state(desc),
      m_memory(static_cast<uint8_t*>(std::calloc(m_profile.memorySize, 1)), &std::free),
      m_bench(analogHardware(m_profile), desc.bench) {
    if (!m_memory) throw std::bad_alloc();
    m_runningSlot = m_profile.switchRotary >> 8 & 0x0F;
    m_switchByte = m_profile.switchRotary & 0xFF;
    uint32_t d1low = m_profile.registerAddress("D1LOW");
    m_trig = {m_profile.registerAddress("ADCSR"), d1low ? d1low + 1 : 0, m_profile.registerAddress("DODAT"),
              m_profile.registerAddress("C2CSR"), m_profile.registerAddress("D0LOW"), m_profile.registerAddress("AFEAT")};
    for (const RegisterMeaning& r : m_profile.registers)
        for (int i = 0; i < r.width; ++i) m_bus[r.address + i] = static_cast<uint8_t>(r.initial >> (8 * i));
    // The analogue board's revision is the version register's high byte.
    if (const RegisterMeaning* version = m_profile.registerNamed("ACPVER"); version && desc.bench.boardRevision)
        m_bus[version->address + 1] = static_cast<uint8_t>(*desc.bench.boardRevision);
    m_boxes[0].present = true;
    for (const TopBoxDesc& b : desc.topBoxes) {
        if (b.box < 1 || b.box > 6) throw std::invalid_argument("top box number must lie from 1 to 6");
        TopBoxIdentity identity = topBoxIdentity(b);
        m_boxes[b.box] = {true, identity.kind, identity.revision, identity.serial};
    }
    for (const FaultDesc& f : desc.faults) addFaultLocked(parseFault(f));
    m_pulse = std::make_unique<PulseHardware>(m_profile, desc.pulseFixture);
    m_busByte = [this](uint32_t a) { return static_cast<uint8_t>(busRead(a, 1)); };
    loadStoredImages();
    applyStoredTrims(m_bench, storedTrimLayout(m_profile), m_eeprom[0]);
    if (m_profile.model == Model::Brava3 && m_profile.subType == 1) applyFlashTrims(m_bench, flashSlot(kTrimSlot).image);
    startVoltmeter(desc.bench);
    startBenchControl(desc.bench);
}

// A meter that cannot start leaves the bench without it, as an instrument left switched off.
void Device::startVoltmeter(const BenchDesc& bench) {
    if (!bench.voltmeter || bench.voltmeter->model == MeterModel::None) return;
    int dac = bench.voltmeter->probeDac;
    if (dac >= m_profile.dacChannels)
        throw std::invalid_argument("voltmeter probe dac" + std::to_string(dac) + ": the device has DACs 0 to " +
                                    std::to_string(m_profile.dacChannels - 1));
    try {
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
                                     std::lock_guard lock(m_mutex);
                                     PulseFixture fixture = m_pulse->fixture();
                                     change(fixture);
                                     m_pulse->setFixture(fixture);
                                 }};
        m_benchControl = std::make_unique<BenchControl>(m_bench, benchControlPath(m_number), std::move(pulse));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

Device::~Device() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_timerWake.notify_all();
    if (m_timer.joinable()) m_timer.join();
}

void Device::afterLocked(uint64_t micros, std::function<void(Device&)> work) {
    m_timed.push_back({zclock::Clock::instance().nowMicros() + micros, std::move(work)});
    if (!m_timer.joinable()) m_timer = std::thread([this] { timerLoop(); });
    m_timerWake.notify_all();
}

uint64_t Device::earliestDueLocked() const {
    return std::min_element(m_timed.begin(), m_timed.end(), [](const Timed& a, const Timed& b) { return a.due < b.due; })->due;
}

std::optional<uint64_t> Device::nextTimedWork() const {
    std::lock_guard lock(m_mutex);
    if (m_timed.empty()) return std::nullopt;
    return earliestDueLocked();
}

bool Device::awaitTimedWork(uint64_t micros, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_mutex);
    return m_timedDone.wait_for(lock, deadline, [&] { return m_timed.empty() || earliestDueLocked() > micros; });
}

void Device::timerLoop() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_timed.empty()) {
            m_timerWake.wait(lock);
            continue;
        }
        const uint64_t due = earliestDueLocked();
        zclock::Clock::instance().waitUntil(lock, m_timerWake, due,
                                    [&] { return m_stopping || m_timed.empty() || earliestDueLocked() < due; });
        if (m_stopping) break;
        const uint64_t now = zclock::Clock::instance().nowMicros();
        std::vector<Timed> ready;
        for (auto it = m_timed.begin(); it != m_timed.end();) {
            if (it->due <= now) {
                ready.push_back(std::move(*it));
                it = m_timed.erase(it);
            } else {
                ++it;
            }
        }
        if (ready.empty()) continue;
        for (Timed& t : ready) t.work(*this);
        m_timedDone.notify_all();
        std::function<void()> listener = newsLocked(true);
        lock.unlock();
        {
            std::lock_guard call(m_listenerCall);
            if (listener) listener();
        }
        lock.lock();
    }
}

std::optional<std::vector<uint8_t>> Device::loadImage(const std::string& file, size_t limit,
                                                     const ImageCheck& check) const {
    StoredFile stored;
    try {
        stored = m_state.read(file, limit);
    } catch (const StateError&) {
        return std::nullopt;  // a folder that cannot be used is reported when the device is opened
    }
    if (stored.kind == StoredFile::Kind::Missing) return std::nullopt;
    std::string problem = stored.kind == StoredFile::Kind::Whole ? check(stored.bytes) : stored.problem;
    if (problem.empty()) return std::move(stored.bytes);
    if (!m_state.keepAside(file, problem)) m_leftAlone.insert(file);
    return std::nullopt;
}

void Device::loadStoredImages() {
    auto eepromImage = [](const std::vector<uint8_t>& bytes) {
        return bytes.size() == kEepromSize ? std::string() : sizeProblem(bytes.size(), kEepromSize, "an EEPROM image");
    };
    for (int box = 0; box < 7; ++box) {
        m_eeprom[box] = blankImage(box, box == 0 ? static_cast<int>(m_profile.model) : m_boxes[box].kind);
        if (auto stored = loadImage(imageName(box), kEepromSize, eepromImage))
            std::copy(stored->begin(), stored->end(), m_eeprom[box].begin());
    }
    if (!m_profile.eepromPackets) return;
    // A lumoZelk is made with packet 2, its converter's gain and offset registers, at their
    // middle, where its converter's words stand until INFO,T moves them.
    m_packets = {{4, 2, 128, 128}};
    auto packetList = [](const std::vector<uint8_t>& bytes) {
        return splitPackets(bytes) ? std::string() : std::string("not a list of EEPROM packets");
    };
    if (auto stored = loadImage("packets.bin", kMaxPacketsFile, packetList)) m_packets = *splitPackets(*stored);
}

// A refused write (folder missing, disk full) leaves the old file whole; the caller reports it.
// An image that was not what it must be and could not be kept aside is never written over.
bool Device::store(const std::string& name, const std::vector<uint8_t>& bytes) const {
    if (m_leftAlone.count(name)) return false;
    try {
        m_state.write(name, bytes);
        return true;
    } catch (const StateError&) {
        return false;
    }
}

bool Device::storeImage(int box, const std::array<uint8_t, 256>& image) {
    return store(imageName(box), std::vector<uint8_t>(image.begin(), image.end()));
}

bool Device::storePackets(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> bytes;
    for (const auto& p : packets) bytes.insert(bytes.end(), p.begin(), p.end());
    return store("packets.bin", bytes);
}

// --- faults ---------------------------------------------------------------------------------

namespace {
uint32_t KindBit(FaultKind kind) { return 1u << static_cast<unsigned>(kind); }
}  // namespace

void Device::faultsChangedLocked() {
    uint32_t kinds = 0;
    for (const Fault& f : m_faults) kinds |= KindBit(f.kind);
    m_faultKinds.store(kinds, std::memory_order_release);
}

void Device::addFaultLocked(const Fault& fault) {
    m_faults.push_back(fault);
    faultsChangedLocked();
    FaultKind k = fault.kind;
    if (k == FaultKind::LostCharacters) m_inCount = m_outCount = 0;  // count from the switch-on
    if (k == FaultKind::SwitchedOff || k == FaultKind::NotConnected || k == FaultKind::NotReady) resetLocked();
}

void Device::setFault(const FaultDesc& desc) {
    Fault f = parseFault(desc);
    {
        std::lock_guard lock(m_mutex);
        addFaultLocked(f);
    }
    notify(true);
}

void Device::clearFault(const std::string& name) {
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_faults, [&](const Fault& f) { return name == faultName(f.kind); });
        faultsChangedLocked();
        if (m_restartLost && name == faultName(FaultKind::RestartLost)) endRestartLocked();
        process();  // a stall or silence may have held the interpreter
    }
    notify(true);
}

std::vector<Fault> Device::faults() const {
    std::lock_guard lock(m_mutex);
    return m_faults;
}

bool Device::hasFault(FaultKind kind) const {
    return (m_faultKinds.load(std::memory_order_acquire) & KindBit(kind)) != 0;
}

// The first line of that kind that applies to the command (an empty command filter applies to all).
const Fault* Device::activeFault(FaultKind kind, const std::string& command) const {
    if (!(m_faultKinds.load(std::memory_order_relaxed) & KindBit(kind))) return nullptr;  // the usual case
    for (const Fault& f : m_faults)
        if (f.kind == kind && (f.command.empty() || command.empty() || f.command == command)) return &f;
    return nullptr;
}

bool Device::quiet() const { return state() != DeviceState::Ready; }

DeviceState Device::state() const {
    uint32_t kinds = m_faultKinds.load(std::memory_order_acquire);
    if (kinds & KindBit(FaultKind::SwitchedOff)) return DeviceState::SwitchedOff;
    if (kinds & KindBit(FaultKind::NotConnected)) return DeviceState::NotConnected;
    if (kinds & KindBit(FaultKind::NotReady)) return DeviceState::NotReady;
    return static_cast<DeviceState>(m_restartState.load(std::memory_order_acquire));
}

// --- characters ------------------------------------------------------------------------------

void Device::setOutputListener(std::function<void()> listener) {
    // A transport that goes away first waits for a call the timer thread is making.
    std::lock_guard call(m_listenerCall);
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

std::function<void()> Device::newsLocked(bool faultsChanged) const {
    // A running block waits on its transport only while a fault holds it.
    bool blockWaits = m_block && (!m_block->started || faultsChanged);
    if (m_out.empty() && !blockWaits) return {};
    return m_listener;
}

void Device::notify(bool faultsChanged) {
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        listener = newsLocked(faultsChanged);
    }
    if (listener) listener();
}

size_t Device::write(const uint8_t* data, size_t count) {
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        if (quiet()) return count;
        const Fault* lost = activeFault(FaultKind::LostCharacters, {});
        bool loseIn = lost && lost->direction != CharDirection::Out;
        size_t taken = 0;
        for (; taken < count && m_in.size() < kInputCap; ++taken) {
            if (loseIn && ++m_inCount % lost->count == 0) continue;
            m_in.push_back(static_cast<char>(data[taken] & 0x7F));
        }
        process();
        count = taken;
        listener = newsLocked();
    }
    if (listener) listener();
    return count;
}

size_t Device::inputSpace() const {
    std::lock_guard lock(m_mutex);
    return quiet() ? 0 : kInputCap - m_in.size();
}

size_t Device::readChars(uint8_t* out, size_t max) {
    size_t n;
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        n = std::min(max, m_out.size());
        std::memcpy(out, m_out.data(), n);
        m_out.erase(0, n);
        process();  // replies may have held the interpreter
        listener = newsLocked();
    }
    if (listener) listener();
    return n;
}

std::string Device::readAll() {
    std::string all;
    uint8_t buf[256];
    while (size_t n = readChars(buf, sizeof buf)) all.append(reinterpret_cast<char*>(buf), n);
    return all;
}

size_t Device::charsWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_out.size();
}

void Device::emit(const std::string& chars) {
    const Fault* lost = activeFault(FaultKind::LostCharacters, {});
    bool loseOut = lost && lost->direction != CharDirection::In;
    for (char c : chars) {
        if (loseOut && ++m_outCount % lost->count == 0) continue;
        m_out.push_back(c);
    }
}

// One reply line, ended by a carriage return alone.
void Device::reply(const std::string& command, const std::string& line) {
    if (activeFault(FaultKind::NoReply, command)) return;
    for (const Fault& f : m_faults)
        if (f.kind == FaultKind::ReplyWithoutNumbers && f.command == command) return emit(f.text + "\r");
    emit(shortenedReply(command, line) + "\r");
}

void Device::setError(int first, int second) {
    if (m_errFirst != 0) return;  // ERR reports the first error since the last ERR
    m_errFirst = first;
    m_errSecond = second;
}

// --- interpreter -----------------------------------------------------------------------------

void Device::process() {
    size_t used = 0;
    while (used < m_in.size() && !m_block && !m_flashWorking && m_out.size() < kOutputCap && !quiet()) {
        char c = m_in[used++];
        if (c == ';') {
            if (m_cmdTooLong)
                setError(err::kBadParameter, 0);
            else
                execute(m_cmd);
            m_cmd.clear();
            m_cmdTooLong = false;
        } else if (c >= ' ' && c <= '~') {
            if (m_cmd.size() < kCommandCap)
                m_cmd.push_back(c);
            else
                m_cmdTooLong = true;
        }
        // Line ends, tabs and other control characters between commands are ignored.
    }
    m_in.erase(0, used);
}

void Device::execute(const std::string& text) {
    Command c;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string field = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (c.name.empty() && c.params.empty() && start == 0)
            c.name = upper(field);
        else
            c.params.push_back(field);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (c.name.empty() && c.params.empty()) return;  // ";;" and blank commands

    static const std::map<std::string, Handler> builtIn{
        {"ERR", &Device::cmdErr},       {"INFO", &Device::cmdInfo},     {"CLIST", &Device::cmdClist},
        {"MEMTOP", &Device::cmdMemtop}, {"TOHOST", &Device::cmdToHost}, {"TOZELK", &Device::cmdToZelk},
        {"CLOAD", &Device::cmdCload},   {"KILL", &Device::cmdKill},     {"CONFIG", &Device::cmdConfig},
        {"GAIN", &Device::cmdGain},     {"DAC", &Device::cmdDac},       {"DIG", &Device::cmdDig},
        {"TIMER2", &Device::cmdTimer2}, {"EVENT", &Device::cmdEvent},   {"CLOCK", &Device::cmdClock},
        {"ADC", &Device::cmdAdc},       {"DGAIN", &Device::cmdDgain},   {"ROM", &Device::cmdRom},
        {"RDADR", &Device::cmdRdadr},   {"RESET", &Device::cmdReset},
    };
    Handler handler = nullptr;
    if (auto it = builtIn.find(c.name); it != builtIn.end() && (c.name != "INFO" || m_profile.hasInfo))
        handler = it->second;
    else if (auto loaded = m_loaded.find(c.name); loaded != m_loaded.end())
        handler = loaded->second.behaviour == "ADCMEM"   ? &Device::cmdAdcmem
                  : loaded->second.behaviour == "ADCBST" ? &Device::cmdAdcbst
                                                         : &Device::cmdQuiet;
    if (!handler) return setError(err::kUnknownCommand, 0);
    if (const Fault* f = activeFault(FaultKind::ErrOnCommand, c.name)) return setError(f->code, f->detail);
    (this->*handler)(c);
}

bool Device::numberParam(const Command& c, size_t index, int64_t min, int64_t max, int64_t& out) {
    auto v = index < c.params.size() ? parseNumber(c.params[index]) : std::nullopt;
    if (!v || *v < min || *v > max) {
        setError(err::kBadParameter, static_cast<int>(index + 1));
        return false;
    }
    out = *v;
    return true;
}

bool Device::paramIs(const Command& c, size_t index, const char* word) const {
    return index < c.params.size() && upper(c.params[index]) == word;
}

void Device::cmdErr(const Command& c) {
    reply(c.name, std::to_string(m_errFirst) + " " + std::to_string(m_errSecond));
    m_errFirst = m_errSecond = 0;
}

void Device::cmdInfo(const Command& c) {
    int64_t item;
    if (paramIs(c, 0, "T") || paramIs(c, 0, "A")) return infoTrim(c);
    if (paramIs(c, 0, "W")) {
        // The switch byte of INFO,S,40, as the firmware keeps it.
        if (!numberParam(c, 1, 0, 255, item)) return;
        m_switchByte = static_cast<int>(item);
        return;
    }
    if (!paramIs(c, 0, "S")) return setError(err::kBadParameter, 1);
    if (!numberParam(c, 1, 0, 255, item)) return;
    int model = static_cast<int>(m_profile.model);
    std::optional<int> value;
    switch (item) {
    case 21: value = m_profile.adcChannels; break;
    case 22: value = m_profile.dacChannels; break;
    case 40: value = m_profile.switchRotary & 0x8000 ? 0x8000 | m_runningSlot << 8 | m_switchByte : m_profile.switchRotary; break;
    case 41: value = m_profile.mainUnitDacs; break;
    case 28: if (model >= 5) value = m_profile.monitorMinor; break;
    case 36: if (m_profile.firmwareReply) value = m_profile.firmwareReply; break;
    default: break;
    }
    if (!value) value = monitorInfoItem(static_cast<int>(item));
    if (!value) return setError(err::kBadParameter, 2);
    reply(c.name, std::to_string(*value));
}

// The loaded commands with their revisions, the monitor's own "RESET" line and the end line.
void Device::cmdClist(const Command& c) {
    for (const auto& [name, loaded] : m_loaded) reply(c.name, name + " " + loaded.revision);
    reply(c.name, "RESET " + std::to_string(m_profile.monitorMajor) + "." + std::to_string(m_profile.monitorMinor));
    reply(c.name, " ");
}

// "MEMTOP;" gives the top and the base of user memory, "MEMTOP,?;" its size.
void Device::cmdMemtop(const Command& c) {
    if (c.params.empty())
        return reply(c.name, std::to_string(m_profile.memoryBase + m_profile.memorySize) + " " +
                                 std::to_string(m_profile.memoryBase));
    if (c.params.size() == 1 && c.params[0] == "?") return reply(c.name, std::to_string(m_profile.memorySize));
    if (c.params.size() == 1 && paramIs(c, 0, "D")) return memtopDetail(c);
    setError(err::kBadParameter, 1);
}

void Device::cmdToHost(const Command& c) { transfer(c, false); }
void Device::cmdToZelk(const Command& c) { transfer(c, true); }

// TOHOST/TOZELK,address,length[,offset in area 0]: one block request for the whole length.
void Device::transfer(const Command& c, bool toDevice) {
    int64_t address, length, offset = 0;
    if (!numberParam(c, 0, 0, m_profile.memorySize, address) || !numberParam(c, 1, 0, kMaxVarNumber, length)) return;
    if (c.params.size() > 2 && !numberParam(c, 2, 0, kMaxVarNumber, offset)) return;
    if (c.params.size() > 3) return setError(err::kBadParameter, 4);
    if (address + length > m_profile.memorySize) return setError(err::kBadParameter, 2);
    if (length == 0) return;
    startBlock(c.name, toDevice ? zhw::block::kToDevice : zhw::block::kToHost, 0, static_cast<uint32_t>(offset), static_cast<uint32_t>(length),
               m_memory.get() + address, nullptr);
}

// CLOAD,area,length: the code comes as one to-device block; then the command is known.
void Device::cmdCload(const Command& c) {
    int64_t area, length;
    if (!numberParam(c, 0, 0, 7, area) || !numberParam(c, 1, 1, kMaxCodeLength, length)) return;
    startBlock(c.name, zhw::block::kToDevice, static_cast<int>(area), 0, static_cast<uint32_t>(length), nullptr, [](Device& d, Block& b) {
        auto code = parseCommandCode(b.staging);
        if (!code || !behaviours().count(code->behaviour)) return d.setError(err::kFailed, err::kFailedCodeFormat);
        if (!d.m_loaded.count(code->name) && d.m_loaded.size() >= kMaxLoaded)
            return d.setError(err::kFailed, err::kFailedTableFull);
        d.m_loaded[code->name] = {code->revision, code->behaviour};
    });
}

void Device::cmdKill(const Command&) { m_loaded.clear(); }

void Device::cmdQuiet(const Command&) {}

void Device::cmdGain(const Command& c) {
    int64_t channel;
    if (!paramIs(c, 0, "M")) return gainCommand(c);
    if (!numberParam(c, 1, 0, 255, channel)) return;
    reply(c.name, std::to_string(m_profile.gainReply));
}

void Device::cmdConfig(const Command& c) {
    int64_t area, box, start, length, code;
    if (paramIs(c, 0, "T")) {
        if (!numberParam(c, 1, 1, 6, box)) return;
        const TopBox& t = m_boxes[box];
        if (!t.present) return reply(c.name, "0 0 0 0 0");
        return reply(c.name, std::to_string(t.kind + m_profile.topBoxKindOffset) + " " + std::to_string(t.revision) +
                                 " " + std::to_string(t.serial) + " 0 0");
    }
    if (paramIs(c, 0, "L-") || paramIs(c, 0, "L+")) return configLeds(c);
    if (configMonitor(c)) return;
    bool read = paramIs(c, 0, "RT");
    if (read || paramIs(c, 0, "WT")) {
        // CONFIG,RT|WT,area,box,start,length: bytes start.. of the box's image through the area.
        if (!numberParam(c, 1, 0, 7, area) || !numberParam(c, 2, 0, 6, box) || !numberParam(c, 3, 0, 255, start) ||
            !numberParam(c, 4, 1, 256 - start, length))
            return;
        if (!m_boxes[box].present) return setError(err::kFailed, err::kFailedNoBox);
        int b = static_cast<int>(box);
        uint32_t s = static_cast<uint32_t>(start);
        if (read) {
            startBlock(c.name, zhw::block::kToHost, static_cast<int>(area), 0, static_cast<uint32_t>(length), nullptr, nullptr);
            std::copy_n(m_eeprom[b].begin() + s, length, m_block->staging.begin());
        } else {
            startBlock(c.name, zhw::block::kToDevice, static_cast<int>(area), 0, static_cast<uint32_t>(length), nullptr,
                       [b, s](Device& d, Block& blk) {
                           auto image = d.m_eeprom[b];
                           std::copy(blk.staging.begin(), blk.staging.end(), image.begin() + s);
                           if (!d.storeImage(b, image)) return d.setError(err::kFailed, err::kFailedStorage);
                           d.m_eeprom[b] = image;
                       });
        }
        return;
    }
    if (m_profile.eepromPackets && paramIs(c, 0, "RC")) {
        // CONFIG,RC,area,length,code: the packet of that code into the area.
        if (!numberParam(c, 1, 0, 7, area) || !numberParam(c, 2, 2, kMaxPacket, length) ||
            !numberParam(c, 3, 0, 255, code))
            return;
        auto it = std::find_if(m_packets.begin(), m_packets.end(), [&](const auto& p) { return p[1] == code; });
        if (it == m_packets.end()) return setError(err::kFailed, err::kFailedNoPacket);
        startBlock(c.name, zhw::block::kToHost, static_cast<int>(area), 0, static_cast<uint32_t>(length), nullptr, nullptr);
        std::copy_n(it->begin(), std::min<size_t>(it->size(), length), m_block->staging.begin());
        return;
    }
    if (m_profile.eepromPackets && paramIs(c, 0, "WB")) {
        // CONFIG,WB,area: the packet's first byte tells its length, so it comes in two blocks.
        if (!numberParam(c, 1, 0, 7, area)) return;
        int a = static_cast<int>(area);
        startBlock(c.name, zhw::block::kToDevice, a, 0, 1, nullptr, [a](Device& d, Block& first) {
            uint8_t len = first.staging[0];
            if (len < 2 || len > kMaxPacket) return d.setError(err::kFailed, err::kFailedCodeFormat);
            d.startBlock(first.command, zhw::block::kToDevice, a, 1, len - 1u, nullptr, [len](Device& d2, Block& rest) {
                std::vector<uint8_t> packet{len};
                packet.insert(packet.end(), rest.staging.begin(), rest.staging.end());
                auto packets = d2.m_packets;
                std::erase_if(packets, [&](const auto& p) { return p[1] == packet[1]; });
                packets.push_back(packet);
                if (!d2.storePackets(packets)) return d2.setError(err::kFailed, err::kFailedStorage);
                d2.m_packets = std::move(packets);
            });
        });
        return;
    }
    setError(err::kBadParameter, 1);
}

// --- blocks ----------------------------------------------------------------------------------

void Device::startBlock(const std::string& command, int type, int area, uint32_t offset, uint32_t length,
                        uint8_t* data, std::function<void(Device&, Block&)> done) {
    Block b;
    b.request = {type, area, offset, length};
    b.command = command;
    b.data = data;
    if (!data) b.staging.assign(length, 0);
    b.limit = length;
    if (const Fault* f = activeFault(FaultKind::TransferShort, command)) b.limit = std::min(length, f->count);
    b.done = std::move(done);
    addExtraBytes(b);
    m_block = std::move(b);
}

std::optional<BlockRequest> Device::takeRequest() {
    BlockRequest r;
    {
        std::lock_guard lock(m_mutex);
        if (!m_out.empty() || !m_block || m_block->started) return std::nullopt;
        m_block->started = true;
        m_blockRunning.store(true, std::memory_order_release);
        r = m_block->request;
        if (m_block->limit == 0) finishBlock();  // cut short before its first byte
    }
    notify();
    return r;
}

bool Device::requestWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_out.empty() && m_block && !m_block->started;
}

bool Device::blockRunning() const { return m_blockRunning.load(std::memory_order_acquire); }

uint32_t Device::blockRemaining() const {
    std::lock_guard lock(m_mutex);
    return m_block && m_block->started ? m_block->limit - m_block->moved : 0;
}

// Moves up to count bytes of the running block between the host side and the device side.
size_t Device::moveBlock(uint8_t* hostOut, const uint8_t* hostIn, size_t count) {
    if (!m_block || !m_block->started || m_block->request.toDevice() != (hostIn != nullptr)) return 0;
    Block& b = *m_block;
    uint32_t allowed = b.limit - b.moved;
    if (const Fault* stall = activeFault(FaultKind::TransferStall, b.command))
        allowed = stall->count > b.moved ? std::min(allowed, stall->count - b.moved) : 0;
    size_t n = std::min<size_t>(count, allowed);
    uint8_t* dev = blockBytes(b) + b.moved;
    if (hostIn)
        std::memcpy(dev, hostIn, n);
    else
        std::memcpy(hostOut, dev, n);
    corruptMoved(b, b.moved, hostIn ? dev : hostOut, n);
    b.moved += static_cast<uint32_t>(n);
    if (b.moved == b.limit) finishBlock();
    return n;
}

size_t Device::blockRead(uint8_t* dst, size_t count) {
    size_t n;
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        n = moveBlock(dst, nullptr, count);
        listener = newsLocked();
    }
    if (listener) listener();
    return n;
}

size_t Device::blockWrite(const uint8_t* src, size_t count) {
    size_t n;
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        n = moveBlock(nullptr, src, count);
        listener = newsLocked();
    }
    if (listener) listener();
    return n;
}

// The block's end: its command completes (or reports the cut), then the interpreter goes on.
void Device::finishBlock() {
    Block b = std::move(*m_block);
    m_block.reset();
    m_blockRunning.store(false, std::memory_order_release);
    if (b.moved < b.request.length)
        setError(err::kTransfer, 1);
    else if (b.done)
        b.done(*this, b);  // may start the command's next block
    process();
}

void Device::abortBlock() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_block) return;
        m_block.reset();
        m_blockRunning.store(false, std::memory_order_release);
        setError(err::kTransfer, 2);
        process();
    }
    notify();
}

void Device::resetLocked() {
    m_in.clear();
    m_cmd.clear();
    m_cmdTooLong = false;
    m_out.clear();
    m_block.reset();
    m_blockRunning.store(false, std::memory_order_release);
    m_errFirst = m_errSecond = 0;
    m_debugLoop = false;
    m_selfTestStarted = false;
    // The flash work under way is given up, its result with it.
    if (m_flashWorking) ++m_flashGeneration;
    m_flashWorking = false;
}

void Device::reset() {
    std::lock_guard lock(m_mutex);
    resetLocked();
}

// --- self test -------------------------------------------------------------------------------

void Device::startSelfTest() {
    std::lock_guard lock(m_mutex);
    if (quiet()) return;
    m_selfTestStarted = true;
    m_selfTestStart = zclock::Clock::instance().nowMicros();
    m_selfTestFaults.clear();
    m_selfTestDuration = kDefaultSelfTestMicros;
    for (const Fault& f : m_faults) {
        if (f.kind != FaultKind::SelftestFault) continue;
        if (f.neverEnds) m_selfTestDuration.reset();
        if (f.durationMs) m_selfTestDuration = uint64_t{*f.durationMs} * 1000;
        if (f.code) m_selfTestFaults.push_back({f.code, f.p1, f.p2, f.atMs});
    }
    std::stable_sort(m_selfTestFaults.begin(), m_selfTestFaults.end(),
                     [](const SelfTestFault& a, const SelfTestFault& b) { return a.atMs < b.atMs; });
}

SelfTestStatus Device::selfTest() const {
    std::lock_guard lock(m_mutex);
    SelfTestStatus s;
    if (!m_selfTestStarted) return s;
    uint64_t elapsed = zclock::Clock::instance().nowMicros() - m_selfTestStart;
    for (const SelfTestFault& f : m_selfTestFaults)
        if (uint64_t{f.atMs} * 1000 <= elapsed) s.faults.push_back(f);
    if (m_selfTestDuration && elapsed >= *m_selfTestDuration) {
        s.finished = true;
        s.progress = 100;
        return s;
    }
    s.running = true;
    s.progress = m_selfTestDuration ? static_cast<int>(elapsed * 100 / *m_selfTestDuration) : 0;
    return s;
}

// --- debug access ----------------------------------------------------------------------------

uint32_t Device::busRead(uint32_t address, int width) const {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        uint32_t a = address + i;
        uint8_t byte = 0;
        if (a - m_profile.memoryBase < m_profile.memorySize) {
            byte = m_memory.get()[a - m_profile.memoryBase];
        } else {
            auto it = m_bus.find(a);
            byte = registerRead(a, it == m_bus.end() ? 0 : it->second);
        }
        v |= uint32_t{byte} << (8 * i);
    }
    return v;
}

void Device::busWrite(uint32_t address, int width, uint32_t value) {
    for (int i = 0; i < width; ++i) {
        uint32_t a = address + i;
        uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        if (a - m_profile.memoryBase < m_profile.memorySize) {
            m_memory.get()[a - m_profile.memoryBase] = byte;
        } else {
            m_bus[a] = byte;
            registerWritten(a, byte);
        }
    }
}

template <class Op>
bool Device::debugOp(int size, int repeat, Op op) {
    std::lock_guard lock(m_mutex);
    int w = widthOf(size);
    if (!w || quiet()) return false;
    op(w);
    m_debugLoop = repeat <= 0;
    return true;
}

bool Device::peek(uint32_t address, int size, int repeat, uint32_t* value) {
    return debugOp(size, repeat, [&](int w) {
        m_debugValue = busRead(address, w);
        if (value) *value = m_debugValue;
        if (m_debugTrace) m_debugTrace({false, address, size, m_debugValue});
    });
}

bool Device::poke(uint32_t address, int size, int repeat, uint32_t value) {
    return debugOp(size, repeat, [&](int w) {
        busWrite(address, w, value);
        if (m_debugTrace) m_debugTrace({true, address, size, value});
    });
}

void Device::setDebugTrace(std::function<void(const DebugAccess&)> trace) {
    std::lock_guard lock(m_mutex);
    m_debugTrace = std::move(trace);
}

// Writes (def & ~enable) | (enable & i) for i = 0 to 255 at one address; the last value stays.
bool Device::rampData(uint32_t address, uint32_t def, uint32_t enable, int size, int repeat) {
    return debugOp(size, repeat, [&](int w) {
        for (uint32_t i = 0; i < 256; ++i) busWrite(address, w, (def & ~enable) | (enable & (i * 0x01010101u)));
    });
}

// Reads the addresses (def & ~enable) | (enable & k) for k = 0 to 255 in every byte lane.
bool Device::rampAddress(uint32_t def, uint32_t enable, int size, int repeat) {
    return debugOp(size, repeat, [&](int w) {
        for (uint32_t k = 0; k < 256; ++k) m_debugValue = busRead((def & ~enable) | (enable & (k * 0x01010101u)), w);
    });
}

void Device::stopDebugLoop() {
    std::lock_guard lock(m_mutex);
    m_debugLoop = false;
}

bool Device::debugLoopRunning() const {
    std::lock_guard lock(m_mutex);
    return m_debugLoop;
}

uint32_t Device::debugValue() const {
    std::lock_guard lock(m_mutex);
    return m_debugValue;
}

// --- inspection ------------------------------------------------------------------------------

std::vector<uint8_t> Device::memory(uint32_t address, uint32_t length) const {
    std::lock_guard lock(m_mutex);
    if (address > m_profile.memorySize || length > m_profile.memorySize - address)
        throw std::out_of_range("beyond user memory");
    return {m_memory.get() + address, m_memory.get() + address + length};
}

void Device::setMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    if (address > m_profile.memorySize || bytes.size() > m_profile.memorySize - address)
        throw std::out_of_range("beyond user memory");
    std::copy(bytes.begin(), bytes.end(), m_memory.get() + address);
}

std::array<uint8_t, 256> Device::eeprom(int box) const {
    std::lock_guard lock(m_mutex);
    return m_eeprom.at(box);
}

}  // namespace zsim
