#include "sim/usb/function.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "platform/clock/clock.h"

namespace zsim::usb {

namespace {

constexpr uint64_t kResetBusyMicros = 50'000;
constexpr size_t kMaxEscapePacket = 8;  // escape, type and area, two numbers of up to 3 bytes
constexpr size_t kMaxVendorCharacters = 64;
constexpr size_t kMaxTransfer = 0x4000;  // packets moved in one call of the device, at most

uint32_t argument(const SetupPacket& s) { return s.value | uint32_t{s.index} << 16; }

int repeatCount(uint32_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

// The function's state and the device's are guarded by the same lock.
void UsbFunction::lock() { m_device->lock().lock(); }

bool UsbFunction::unlock() {
    // Both are taken: each flag is cleared whatever the other says.
    const bool pending = std::exchange(m_wakePending, false);
    const bool news = m_device->takeNewsLocked();
    m_device->lock().unlock();
    return pending || news;
}

namespace {

Speed speedOf(const DeviceDesc& desc) {
    switch (desc.connection) {
    case Connection::UsbFull: return Speed::Full;
    case Connection::UsbHigh: return Speed::High;
    default: throw std::invalid_argument("device " + std::to_string(desc.number) + " is not on USB");
    }
}

}  // namespace

UsbFunction::UsbFunction(const DeviceDesc& desc, Options options)
    : m_speed(speedOf(desc)),
      m_descriptors(buildDescriptors(desc.model, m_speed, options)),
      m_device(std::make_unique<Device>(desc)) {
    for (const Endpoint& e : m_descriptors.endpoints) m_endpoints.emplace_back().info = e;
    for (const Fault& f : m_device->faults()) {
        if (f.kind == FaultKind::UsbRequestHang || f.kind == FaultKind::UsbRequestStall) {
            RequestFault fault = f.kind == FaultKind::UsbRequestHang ? RequestFault::Hang : RequestFault::Stall;
            m_requestFault = RequestFaultLine{fault, f.code, f.count};
        } else if (f.kind == FaultKind::UsbEndpointStall) {
            EndpointState* e = endpointLocked(static_cast<uint8_t>(f.code));
            if (!e)
                throw std::invalid_argument("usb-endpoint-stall: no endpoint " + std::to_string(f.code) +
                                            " in the configuration");
            e->haltDue = f;
        }
    }
    // The device's own calls of it come from other threads (the function's calls of the
    // device, under its lock, hand their news to unlock() instead).
    m_device->setOutputListener([this] { wake(); });
}

UsbFunction::~UsbFunction() { m_device->setOutputListener(nullptr); }

void UsbFunction::setWakeListener(std::function<void()> listener) {
    std::lock_guard replace(m_wakeReplace);
    m_wakeOn.store(false);
    // The wakes that may have seen the old listener end first; none after them calls it.
    while (m_wakeCalls.load() != 0) std::this_thread::yield();
    m_wake = std::move(listener);
    m_wakeOn.store(static_cast<bool>(m_wake));
}

void UsbFunction::wake() {
    m_wakeCalls.fetch_add(1);
    if (m_wakeOn.load()) m_wake();
    m_wakeCalls.fetch_sub(1);
}

// --- port ------------------------------------------------------------------------------------

bool UsbFunction::connectedLocked() const {
    DeviceState s = m_device->state();
    return m_plugged && s != DeviceState::SwitchedOff && s != DeviceState::NotConnected;
}

uint32_t UsbFunction::portStatusLocked() const { return connectedLocked() ? kPortConnected | kPortEnabled : 0; }

void UsbFunction::resetEndpointsLocked() {
    for (EndpointState& e : m_endpoints) {
        e.halted = e.wedged = false;
        e.lastFull = false;
        e.pending.clear();
    }
    m_outWaiting = false;
    m_device->resetLocked();
    m_block.reset();
    m_faultsReported = 0;
    m_debugAddress = m_debugSize = m_debugRepeat = m_debugDefault = m_debugMask = 0;
}

bool UsbFunction::resetPortLocked() {
    if (!connectedLocked()) return false;
    if (std::any_of(m_endpoints.begin(), m_endpoints.end(), [](const EndpointState& e) { return e.wedged; }))
        return false;
    resetEndpointsLocked();
    m_busyUntil = zclock::Clock::instance().nowMicros() + kResetBusyMicros;
    m_wakePending = true;
    return true;
}

void UsbFunction::unplug() {
    Held held(*this);
    m_plugged = false;
    m_wakePending = true;
}

void UsbFunction::plug() {
    Held held(*this);
    if (m_plugged) return;
    m_plugged = true;
    m_configuration = 0;
    m_busyUntil = 0;
    resetEndpointsLocked();
    m_wakePending = true;
}

// --- faults ----------------------------------------------------------------------------------

void UsbFunction::faultVendorRequests(RequestFault fault, int request) {
    Held held(*this);
    m_requestFault = RequestFaultLine{fault, request, 0};
}

void UsbFunction::releaseVendorRequests() {
    Held held(*this);
    m_requestFault.reset();
    m_wakePending = true;
}

void UsbFunction::stallEndpoint(uint8_t endpoint, bool wedged) {
    Held held(*this);
    EndpointState* e = endpointLocked(endpoint);
    if (!e) throw std::invalid_argument("no endpoint " + std::to_string(endpoint) + " in the configuration");
    e->halted = true;
    e->wedged = e->wedged || wedged;
    m_wakePending = true;
}

// A usb-endpoint-stall line halts its endpoint, once, when its bytes have passed.
bool UsbFunction::haltedLocked(EndpointState& e) {
    if (e.haltDue && e.passed >= e.haltDue->count) {
        e.halted = true;
        e.wedged = e.wedged || e.haltDue->wedged;
        e.haltDue.reset();
    }
    return e.halted;
}

// Counts one data packet against lost-usb-packets; true when this one is lost.
bool UsbFunction::loseLocked(bool in) {
    if (!m_device->hasFault(FaultKind::LostUsbPackets)) return false;
    for (const Fault& f : m_device->faultsLocked()) {
        if (f.kind != FaultKind::LostUsbPackets) continue;
        if (f.direction == (in ? CharDirection::Out : CharDirection::In)) continue;
        return ++m_lostCount % f.count == 0;
    }
    return false;
}

// --- control transfers -----------------------------------------------------------------------

ControlResult UsbFunction::controlLocked(const SetupPacket& setup, uint8_t* data) {
    if (!connectedLocked()) return {TransferStatus::Error, 0};
    drainLocked();
    switch (setup.requestType & kTypeMask) {
    case kTypeStandard: return standardLocked(setup, data);
    case kTypeVendor: return vendorFaultedLocked(setup, data);
    default: return {TransferStatus::Stalled, 0};
    }
}

// A vendor request the request fault names meets it once the requests it lets pass are done.
ControlResult UsbFunction::vendorFaultedLocked(const SetupPacket& setup, uint8_t* data) {
    RequestFaultLine* f = m_requestFault ? &*m_requestFault : nullptr;
    if (!f || (f->request != kEveryVendorRequest && f->request != setup.request)) return vendorLocked(setup, data);
    if (f->after == 0) return {f->fault == RequestFault::Hang ? TransferStatus::Pending : TransferStatus::Stalled, 0};
    ControlResult r = vendorLocked(setup, data);
    if (r.status != TransferStatus::Pending) --f->after;
    return r;
}

ControlResult UsbFunction::standardLocked(const SetupPacket& s, uint8_t* data) {
    const ControlResult stall{TransferStatus::Stalled, 0};
    if (s.request == kGetDescriptor && s.requestType == (kDirIn | kRecipientDevice)) {
        const std::vector<uint8_t>* d = nullptr;
        if (s.value == kDescDevice << 8) d = &m_descriptors.device;
        if (s.value == kDescConfiguration << 8) d = &m_descriptors.configuration;
        if (!d) return stall;
        size_t n = std::min<size_t>(s.length, d->size());
        std::copy_n(d->begin(), n, data);
        return {TransferStatus::Done, n};
    }
    if (s.request == kSetConfiguration && s.requestType == kRecipientDevice) {
        if (s.value > 1) return stall;
        m_configuration = static_cast<uint8_t>(s.value);
        for (EndpointState& e : m_endpoints) e.halted = e.wedged;
        return {TransferStatus::Done, 0};
    }
    if (s.request == kClearFeature && s.requestType == kRecipientEndpoint && s.value == kFeatureEndpointHalt) {
        EndpointState* e = endpointLocked(static_cast<uint8_t>(s.index));
        if (!e || e->wedged) return stall;
        e->halted = false;
        m_wakePending = true;
        return {TransferStatus::Done, 0};
    }
    return stall;
}

// The two status words: word 0 byte 0 busy, byte 2 a self-test fault code; word 1 the
// fault's parameters. Each fault is shown once, and the status stays busy until all are shown.
void UsbFunction::statusLocked(uint8_t* reply) {
    std::fill_n(reply, 8, 0);
    SelfTestStatus test = m_device->selfTestLocked();
    bool busy = test.running || zclock::Clock::instance().nowMicros() < m_busyUntil;
    if (m_faultsReported < test.faults.size()) {
        const SelfTestFault& f = test.faults[m_faultsReported++];
        busy = true;
        reply[2] = static_cast<uint8_t>(f.code);
        uint32_t params = (f.p1 & 0xFFFF) | f.p2 << 16;
        for (int i = 0; i < 4; ++i) reply[4 + i] = static_cast<uint8_t>(params >> (8 * i));
    }
    reply[0] = busy ? kStatusBusy : 0;
    m_device->stopDebugLoopLocked();
}

ControlResult UsbFunction::vendorLocked(const SetupPacket& s, uint8_t* data) {
    const ControlResult stall{TransferStatus::Stalled, 0}, done{TransferStatus::Done, 0};
    bool in = (s.requestType & kDirIn) != 0;
    if ((s.requestType & kRecipientMask) != kRecipientDevice) return stall;
    uint32_t arg = argument(s);
    int size = static_cast<int>(m_debugSize), repeat = repeatCount(m_debugRepeat);
    switch (s.request) {
    case vendor::kStatus: {
        // A device that never becomes ready does not answer for its state.
        if (!in || m_device->state() == DeviceState::NotReady) return stall;
        uint8_t reply[8];
        statusLocked(reply);
        size_t n = std::min<size_t>(s.length, sizeof reply);
        std::copy_n(reply, n, data);
        return {TransferStatus::Done, n};
    }
    case vendor::kDebugValue: {
        if (!in) return stall;
        uint32_t v = m_device->debugValueLocked();
        size_t n = std::min<size_t>(s.length, 4);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(v >> (8 * i));
        return {TransferStatus::Done, n};
    }
    case vendor::kCharacters: {
        if (in || s.length == 0 || s.length > kMaxVendorCharacters) return stall;
        // The whole data stage or nothing: NAK until the device has room.
        if (m_device->state() == DeviceState::Ready && m_device->inputSpaceLocked() < s.length)
            return {TransferStatus::Pending, 0};
        m_device->writeLocked(data, s.length);
        m_wakePending = true;
        return {TransferStatus::Done, s.length};
    }
    default: break;
    }
    if (in) return stall;
    switch (s.request) {
    case vendor::kSetAddress: m_debugAddress = arg; return done;
    case vendor::kSetSize: m_debugSize = arg; return done;
    case vendor::kSetRepeat: m_debugRepeat = arg; return done;
    case vendor::kSetDefault: m_debugDefault = arg; return done;
    case vendor::kSetMask: m_debugMask = arg; return done;
    case vendor::kPeek: return m_device->peekLocked(m_debugAddress, size, repeat) ? done : stall;
    case vendor::kPoke: return m_device->pokeLocked(m_debugAddress, size, repeat, arg) ? done : stall;
    case vendor::kRampData:
        return m_device->rampDataLocked(m_debugAddress, m_debugDefault, m_debugMask, size, repeat) ? done : stall;
    case vendor::kRampAddress: return m_device->rampAddressLocked(m_debugDefault, m_debugMask, size, repeat) ? done : stall;
    case vendor::kSelfTest:
        m_device->startSelfTestLocked();
        m_faultsReported = 0;
        return done;
    default: return stall;
    }
}

// --- bulk transfers --------------------------------------------------------------------------

UsbFunction::EndpointState* UsbFunction::endpointLocked(uint8_t address) {
    for (EndpointState& e : m_endpoints)
        if (e.info.address == address) return &e;
    return nullptr;
}

// True while the block the host was asked for runs in that direction.
bool UsbFunction::blockLocked(bool toDevice) const {
    return m_block && m_block->toDevice() == toDevice && m_device->blockRunning();
}

UsbFunction::Packet UsbFunction::inPacketLocked(EndpointState& e, uint8_t* buffer, size_t capacity, size_t& n) {
    n = 0;
    switch (e.info.role) {
    case Role::CharIn:
        if ((n = m_device->readCharsLocked(buffer, capacity)) > 0) {
            e.lastFull = n == e.info.maxPacket;
            return Packet::Ack;
        }
        // Characters end with a short packet, so the escape packet is a transfer of its own.
        if (e.lastFull) {
            e.lastFull = false;
            return Packet::Ack;
        }
        if (!m_device->requestWaitingLocked()) return Packet::Nak;
        if (capacity < kMaxEscapePacket) return Packet::Babble;
        if (!(m_block = m_device->takeRequestLocked())) return Packet::Nak;
        static_assert(1 + BlockRequest::kMaxHeader <= kMaxEscapePacket);
        buffer[0] = zhw::block::kUsbEscape;
        n = 1 + m_block->header(buffer + 1);
        return Packet::Ack;
    case Role::DataIn:
        if (!blockLocked(false)) return Packet::Nak;
        n = m_device->blockReadLocked(buffer, capacity);
        return n ? Packet::Ack : Packet::Nak;
    default: return Packet::Nak;
    }
}

TransferStatus UsbFunction::bulkInLocked(uint8_t endpoint, uint8_t* buffer, size_t length, size_t& done) {
    if (!connectedLocked()) return TransferStatus::Error;
    drainLocked();
    EndpointState* e = endpointLocked(endpoint);
    if (!e || !e->info.in() || m_configuration == 0) return TransferStatus::Stalled;
    while (done < length) {
        if (haltedLocked(*e)) return TransferStatus::Stalled;
        size_t capacity = std::min<size_t>(packetsAtOnceLocked(*e) * e->info.maxPacket, length - done), n = 0;
        switch (inPacketLocked(*e, buffer + done, capacity, n)) {
        case Packet::Nak: return TransferStatus::Pending;
        case Packet::Babble: return TransferStatus::Error;
        case Packet::Ack: break;
        }
        if (n > 0) {
            m_wakePending = true;
            if (loseLocked(true)) return TransferStatus::Error;  // the bytes left the device and are gone
        }
        done += n;
        e->passed += n;
        if (n == 0 || n % e->info.maxPacket != 0) break;  // a short packet ends the transfer
    }
    return TransferStatus::Done;
}

// The packets a data pipe moves in one call of the device, all but the last full. Character
// pipes, and data pipes while lost-usb-packets counts every packet, go one packet at a time.
size_t UsbFunction::packetsAtOnceLocked(const EndpointState& e) const {
    bool data = e.info.role == Role::DataIn || e.info.role == Role::DataOut;
    return data && !m_device->hasFault(FaultKind::LostUsbPackets) ? kMaxTransfer / e.info.maxPacket : 1;
}

// Bytes the device could not take yet (a stalled block) wait in the endpoint's buffer and go
// on at the host's next call of any kind, as an endpoint buffer empties by itself.
void UsbFunction::drainLocked() {
    // Nearly every call finds nothing waiting: bytes wait only after a block stalled mid-packet.
    if (!m_outWaiting) return;
    m_outWaiting = false;
    for (EndpointState& e : m_endpoints) {
        if (e.pending.empty()) continue;
        if (blockLocked(true)) {
            size_t k = m_device->blockWriteLocked(e.pending.data(), e.pending.size());
            e.pending.erase(e.pending.begin(), e.pending.begin() + static_cast<std::ptrdiff_t>(k));
            if (k) m_wakePending = true;
        }
        if (!blockLocked(true)) e.pending.clear();  // nothing past a block's end reaches the device
        m_outWaiting = m_outWaiting || !e.pending.empty();
    }
}

// Whether the endpoint takes a packet of n bytes now; NAK otherwise.
bool UsbFunction::outReadyLocked(EndpointState& e, size_t n) {
    switch (e.info.role) {
    case Role::CharOut: return m_device->state() != DeviceState::Ready || m_device->inputSpaceLocked() >= n;
    case Role::DataOut: return e.pending.empty() && (n == 0 || blockLocked(true));
    default: return n == 0;
    }
}

// Bytes of `data` acknowledged. When the device takes only part of them, the packet it stopped
// in is still acknowledged: its rest waits in the endpoint while the block runs and is dropped
// past the block's end; the packets after it get NAK.
size_t UsbFunction::outAcceptLocked(EndpointState& e, const uint8_t* data, size_t n) {
    if (e.info.role == Role::CharOut) {
        m_device->writeLocked(data, n);
    } else if (e.info.role == Role::DataOut) {
        size_t k = m_device->blockWriteLocked(data, n);
        if (k == n) return n;
        const size_t packet = e.info.maxPacket;
        if (!blockLocked(true)) return std::min(n, (k + packet - 1) / packet * packet);
        size_t acknowledged = std::min(n, (k / packet + 1) * packet);
        e.pending.assign(data + k, data + acknowledged);
        m_outWaiting = true;
        return acknowledged;
    }
    return n;
}

TransferStatus UsbFunction::bulkOutLocked(uint8_t endpoint, const uint8_t* buffer, size_t length, size_t& done) {
    if (!connectedLocked()) return TransferStatus::Error;
    drainLocked();
    EndpointState* e = endpointLocked(endpoint);
    if (!e || e->info.in() || m_configuration == 0) return TransferStatus::Stalled;
    do {
        if (haltedLocked(*e)) return TransferStatus::Stalled;
        size_t n = std::min<size_t>(packetsAtOnceLocked(*e) * e->info.maxPacket, length - done);
        if (!outReadyLocked(*e, n)) return TransferStatus::Pending;
        if (n > 0 && loseLocked(false)) return TransferStatus::Error;  // the device never saw it
        if (n > 0) m_wakePending = true;
        const size_t accepted = outAcceptLocked(*e, buffer + done, n);
        done += accepted;
        e->passed += accepted;
    } while (done < length);
    return TransferStatus::Done;
}

}  // namespace zsim::usb
