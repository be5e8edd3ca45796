/*
 * Turns host accesses to the interface registers into mode changes, a reset handshake, characters,
 * block bytes and a debug channel. A byte from the host waits in m_outLatch until deliver() gets
 * the device to take it; bytes for the host pass through m_latch, which refillLatch() fills from
 * the interface's own queue first and the device second. beginRequest() opens a block by queueing
 * its header and closeBlock() ends it. The bits in m_waits tie these steps together, so each
 * change of a latch, the queue or the mode has to keep its bit in step. Device calls go through
 * withDevice(), which picks up news the device leaves.
 */
#include <algorithm>

#include "hardware/block_request.h"
#include "sim/card/internal.h"

namespace zsim::card {

using zhw::block::kCardEscape;

Interface::Interface(Device& device, bool zeroReply)
    : m_device(device), m_wire(device.wireType()), m_zeroReply(zeroReply) {}

// A wire type without a case of its own answers its number plus three: 7 reads as 10.
uint8_t Interface::typeByte() const {
    switch (m_wire) {
    case 4: return m_reg2;  // the Std model answers with its plain address latch
    case 6: return kTypeBytePlus;
    case 5: return kTypeByteLumo1;
    default: return static_cast<uint8_t>(m_wire + 3);
    }
}

uint8_t Interface::read(int reg) {
    // The Std model's direct debug read, the one access that loops by the million: the device
    // refuses it when it is off or absent, and only then is its state asked for.
    if (reg == kDebugData && isStd() && m_mode == Mode::Select) {
        // Counted before the device is asked, so a refused read counts too.
        ++m_stdAccesses.reads;
        uint32_t value;
        // The two latches form a 16-bit address: m_reg3 = 0xEE and m_reg2 = 0x01 give 0xEE01.
        if (withDevice([&] { return m_device.peekLocked((uint32_t{m_reg3} << 8) | m_reg2, 1, 1, &value); }))
            return static_cast<uint8_t>(value);
        DeviceState st = m_device.state();
        if (st == DeviceState::SwitchedOff) return 0x00;
        if (st == DeviceState::NotConnected) return 0xFF;
        return static_cast<uint8_t>(m_device.debugValueLocked());
    }
    const DeviceState st = m_device.state();
    switch (st) {
    case DeviceState::SwitchedOff: return 0x00;   // a box without power drives nothing
    case DeviceState::NotConnected: return 0xFF;  // nothing behind the card
    default: break;
    }
    switch (reg) {
    case kData:
        if (m_mode == Mode::DebugLater) return popDebug().value_or(0);
        return 0;
    case kCsr: return status(st == DeviceState::Ready);
    case kType: return m_mode == Mode::Select ? typeByte() : m_reg2;
    case kDebugData:
        if (m_mode == Mode::DebugPlus) return popDebug().value_or(0);
        return 0;
    case kPlusStatus:
        if (!isPlus()) return 0;
        if (m_mode != Mode::DebugPlus) return kDebugReady | kPlusBusy;  // busy: not in debug access
        return static_cast<uint8_t>((m_debugOut.empty() ? 0 : kDebugByte) | kDebugReady);
    case kInput: {
        // The first refill fetches a byte that came since the last catch-up, so the host does not
        // read 0 for it; the second fills the register that the take has just freed.
        refill();
        uint8_t b = takeLatch();
        refill();
        return b;
    }
    default: return 0;
    }
}

// The Std latches are handled before the device's state is looked at, so an address written while
// the device is off is still kept. The writes further down are dropped in that case.
void Interface::write(int reg, uint8_t value) {
    // The Std model's debug address latch and direct debug write (see read()).
    if (isStd() && m_mode == Mode::Select && (reg == kType || reg == kAddrHigh || reg == kDebugData)) {
        if (reg == kType) {
            m_reg2 = value;
        } else if (reg == kAddrHigh) {
            m_reg3 = value;
        } else {
            uint32_t address = (uint32_t{m_reg3} << 8) | m_reg2;
            ++m_stdAccesses.writes;
            bool taken = withDevice([&] { return m_device.pokeLocked(address, 1, 1, value); });
            // The state is asked only after a refusal. A device that is on and connected but
            // refuses the poke still lets the self test be armed or disarmed.
            DeviceState st = taken ? DeviceState::Ready : m_device.state();
            if (st != DeviceState::SwitchedOff && st != DeviceState::NotConnected)
                m_selfTestArmed = address == kStdSelfTestAddress && value == 0;
        }
        return;
    }
    DeviceState st = m_device.state();
    if (st == DeviceState::SwitchedOff || st == DeviceState::NotConnected) return;
    switch (reg) {
    case kData: writeData(value); break;
    case kCsr: writeControl(value); break;
    case kType: m_reg2 = value; break;
    case kAddrHigh: m_reg3 = value; break;
    case kDebugData:
        if (m_mode == Mode::DebugPlus) debugByte(value);
        break;
    case kPlusStatus:
        // Entry takes two writes to this register in order. Another value here in between cancels
        // it; writes to other registers do not.
        if (!isPlus()) break;
        if (value == kPlusEnter1) {
            m_plusEntering = true;
        } else if (value == kPlusEnter2 && m_plusEntering) {
            m_plusEntering = false;
            dropBytes();
            setMode(Mode::DebugPlus);
        } else {
            m_plusEntering = false;
        }
        break;
    default: break;
    }
}

inline uint8_t Interface::status(bool ready) {
    // Faults go out as bytes before the end is shown: the acknowledge and end-of-block bits wait
    // until the queue and register 8 are both empty, so a host that stops at them has read every
    // fault.
    if (m_mode == Mode::SelfTest) {
        refill();
        bool finished = m_device.selfTestLocked().finished && !(m_waits & (kOwnBytes | kLatchFull));
        return static_cast<uint8_t>((m_waits & kLatchFull ? kCsrInput : 0) | kCsrOutput |
                                    (finished ? kCsrAck | kCsrEndOfBlock : 0));
    }
    if (m_mode == Mode::DebugLater)
        return static_cast<uint8_t>((m_debugOut.empty() ? 0 : kCsrInput) | kCsrOutput | (m_ack ? kCsrAck : 0));
    // Refilling first lets the input bit show a byte the device has only just made available.
    refill();
    uint8_t v = m_extra;
    if (m_waits & kLatchFull) v |= kCsrInput;
    if (!(m_waits & kOutFull) && ready) v |= kCsrOutput;  // a device that is not ready takes no byte
    if (m_ack) v |= kCsrAck;
    if (m_mode == Mode::Normal) v |= m_control & kCsrEnables;
    if (m_mode == Mode::Normal && m_handshake == Handshake::Done && !(m_waits & kOpen)) v |= kCsrEndOfBlock;
    return v;
}

// The order of the tests matters. Block data comes first because any 8-bit value may occur in it,
// including those that mean reset or escape outside a block. The debug entry and the reset come
// before the AwaitZero test, so a host stuck in the handshake can still start over.
inline void Interface::writeData(uint8_t value) {
    switch (m_mode) {
    case Mode::DebugLater: return debugByte(value);
    case Mode::Normal: break;
    default: return;  // a self test takes 0x8D as a poll; the selected modes ignore register 0
    }
    if (headerRead() && !m_blockToHost) {
        // Block bytes are 8-bit; a byte after the device's end of block is lost.
        if (!routed() && m_device.blockRunning()) {
            // There is one latch and no queue: a byte still waiting here is replaced, so the host
            // must see output ready before each write.
            m_outLatch = value;
            m_outIsBlock = true;
            m_waits |= kOutFull;
        }
        deliver();
        return;
    }
    // The escape counts for the next byte only. If that is not kDebugEnter it is treated as if no
    // escape had come, and the escape itself never reaches the device.
    if (m_escapeWritten) {
        m_escapeWritten = false;
        if (value == kDebugEnter) {
            dropBytes();
            setMode(Mode::DebugLater);
            return;
        }
    }
    if (value == kHandshakeReset) {
        // The device gives up whatever it was doing and acknowledges, unless it cannot.
        withDevice([&] { m_device.resetLocked(); });
        dropBytes();
        m_waits &= ~kOpen;
        // Acked is set even when the device is not ready, but m_ack is then false and the second
        // handshake byte is not accepted as such.
        m_handshake = Handshake::Acked;
        m_ack = m_device.state() == DeviceState::Ready;
        return;
    }
    if (value == kHandshakeSecond && m_handshake == Handshake::Acked && m_ack) {
        // With a zero reply the host finds a 0 in register 8 and has to write 0 back; other bytes
        // are swallowed until it does.
        if (m_zeroReply) {
            queueOwn(0);
            m_handshake = Handshake::AwaitZero;
        } else {
            m_handshake = Handshake::Done;
        }
        return;
    }
    if (m_handshake == Handshake::AwaitZero) {
        if (value == 0) m_handshake = Handshake::Done;
        return;
    }
    if (value == kCardEscape) {
        m_escapeWritten = true;
        return;
    }
    m_outLatch = value & kCharacterMask;
    m_outIsBlock = false;
    m_waits |= kOutFull;
    deliver();
}

void Interface::writeControl(uint8_t value) {
    uint8_t previous = m_control;
    m_control = value;
    // The arming is spent by any control write, whatever its value, so only a strobe that is the
    // very next control write starts the Std self test.
    bool armed = m_selfTestArmed;
    m_selfTestArmed = false;
    if (m_mode == Mode::SelfTest) {
        if (value == kCsrStrobe) {
            // A strobe leaves the self test at once, while kCsrNormal is obeyed only after the
            // device reports the test finished.
            strobe();
        } else if (value == kCsrNormal && m_device.selfTestLocked().finished) {
            setMode(Mode::Normal);
        } else if (value == kCsrSelect) {
            // The host gave up on the test and queries the type: the test stops.
            withDevice([&] { m_device.resetLocked(); });
            dropBytes();
            setMode(Mode::Select);
        } else {
            m_control = previous;  // the test keeps its own state
        }
        return;
    }
    // The Std model has no self test value of its own: kCsrSelfTest is merely stored there, and
    // the armed strobe below starts the test.
    if (value == kCsrSelfTest && !isStd()) return startSelfTest();
    if (value == kCsrStrobe) return armed && isStd() ? startSelfTest() : strobe();
    if (value == kCsrSelect && m_mode == Mode::Normal) setMode(Mode::Select);
    if (value == kCsrNormal && m_mode == Mode::Select) setMode(Mode::Normal);
}

// Reset strobe: aborts any block, drops the acknowledge; the handshake may start at once.
void Interface::strobe() {
    withDevice([&] { m_device.abortBlockLocked(); });
    dropBytes();
    m_waits &= ~kOpen;
    m_blockEnded = false;
    m_ack = false;
    m_handshake = Handshake::None;
    setMode(Mode::Normal);
}

void Interface::startSelfTest() {
    dropBytes();
    m_waits &= ~kOpen;
    m_ack = false;
    m_handshake = Handshake::None;
    // Must be zero before the test starts: refillLatch() uses it as an index into the device's
    // fault list and would skip faults otherwise.
    m_faultsSent = 0;
    setMode(Mode::SelfTest);
    withDevice([&] { m_device.startSelfTestLocked(); });
}

// Leaves kOpen, kNews and kRouted alone. A caller that also gives up the block clears kOpen
// itself, and news of the device survives the drop.
void Interface::dropBytes() {
    dropOwn();
    m_waits &= ~(kLatchFull | kOutFull);
    m_latchIsBlock = false;
    m_escapeWritten = false;
    m_debugIn.clear();
    m_debugOut.clear();
    m_peekLoop = false;
}

// A refused byte stays in the latch, output ready stays off, and the next update() tries again. A
// block byte whose block has ended meanwhile counts as taken, or it would fill the register for
// good.
void Interface::deliver() {
    if (!(m_waits & kOutFull)) return;
    uint8_t b = m_outLatch;
    size_t taken;
    if (m_outIsBlock)
        taken = m_device.blockRunning() ? withDevice([&] { return m_device.blockWriteLocked(&b, 1); }) : 1;
    else
        taken = withDevice([&] { return m_device.writeLocked(&b, 1); });
    if (taken) {
        m_waits &= ~kOutFull;
        ++m_progress;
    }
}

// Expects register 8 to be free, which refill() checks. The sources are tried in a fixed order:
// own bytes, then the open block, then characters; the select and debug modes latch nothing.
void Interface::refillLatch() {
    if (m_mode == Mode::SelfTest) {
        SelfTestStatus st = m_device.selfTestLocked();
        // The list may grow while the test runs, so each call queues only the faults not sent yet.
        // A parameter 0x1234 goes out as 0x34, 0x12, on the Std model as 0x34 alone: three bytes a
        // fault there, five elsewhere.
        for (; m_faultsSent < st.faults.size(); ++m_faultsSent) {
            const SelfTestFault& f = st.faults[m_faultsSent];
            queueOwn(static_cast<uint8_t>(f.code));
            for (uint32_t p : {f.p1, f.p2}) {
                queueOwn(static_cast<uint8_t>(p));
                if (!isStd()) queueOwn(static_cast<uint8_t>(p >> 8));
            }
        }
    } else if (m_mode != Mode::Normal) {
        return;
    }
    if (m_waits & kOwnBytes) {
        setLatch(m_queue[m_queueAt++], false);
        // Dropping the emptied queue clears kOwnBytes, which is what makes headerRead() true, even
        // though the last header byte still sits in register 8.
        if (m_queueAt == m_queue.size()) dropOwn();
        return;
    }
    if (m_mode != Mode::Normal) return;
    uint8_t b;
    // Returning here holds characters back while a block is open. kNews stays set, so they are
    // looked for once it closes.
    if (m_waits & kOpen) {
        if (m_blockToHost && !routed() && withDevice([&] { return m_device.blockReadLocked(&b, 1); }))
            setLatch(b, true);
        return;
    }
    if (!(m_waits & kNews)) return;
    m_waits &= ~kNews;  // before the look: news that comes during it sets it again
    if (withDevice([&] { return m_device.readCharsLocked(&b, 1); })) {
        setLatch(b, false);
        m_waits |= kNews;  // there may be more
    }
}

void Interface::beginRequest() {
    // Requires an empty queue and a free register 8, so that a character already latched is read
    // before the escape and header.
    if (m_mode == Mode::Normal && m_handshake == Handshake::Done && !(m_waits & (kOpen | kOwnBytes | kLatchFull))) {
        auto request = withDevice([&] {
            return m_device.requestWaitingLocked() ? m_device.takeRequestLocked() : std::optional<BlockRequest>{};
        });
        if (request) {
            uint8_t header[BlockRequest::kMaxHeader];
            // queueOwn() also sets kOwnBytes, which covers the header bytes inserted directly
            // after it.
            queueOwn(kCardEscape);
            m_queue.insert(m_queue.end(), header, header + request->header(header));
            m_waits |= kOpen;
            m_blockToHost = !request->toDevice();
            m_blockEnded = false;
            ++m_blockCount;
            ++m_progress;
        }
    }
}

// A block ends in two steps. m_blockEnded is set when the device has finished; kOpen goes only
// when the header has left the queue and no block byte is in register 8. If the device's last byte
// is latched but unread, the block is ended yet still open.
void Interface::closeBlock() {
    if (!m_device.blockRunning()) {
        if (!m_blockEnded) ++m_progress;
        m_blockEnded = true;
        if (!(m_waits & kOwnBytes) && !(m_waits & kLatchFull && m_latchIsBlock)) {
            m_waits &= ~kOpen;
            ++m_progress;
        }
    }
}

// A header byte or character in register 8 is left for the host, as it is no part of the block's
// data.
std::optional<uint8_t> Interface::takeLatchedBlockByte() {
    if (!(m_waits & kLatchFull) || !m_latchIsBlock) return std::nullopt;
    return takeLatch();
}

// Returns how many bytes moved, 0 for a block in the other direction or a header still queued. The
// end is noted even when nothing moved, so a block cut short is seen; kOpen is left to
// closeBlock().
size_t Interface::blockRead(uint8_t* dst, size_t count) {
    if (!headerRead() || !m_blockToHost) return 0;
    size_t n = withDevice([&] { return m_device.blockReadLocked(dst, count); });
    if (n > 0) ++m_progress;
    if (!m_device.blockRunning() && !m_blockEnded) {
        m_blockEnded = true;
        ++m_progress;
    }
    return n;
}

// Counterpart of blockRead() for blocks to the device; it may take fewer than count bytes, and the
// caller keeps the rest.
size_t Interface::blockWrite(const uint8_t* src, size_t count) {
    if (!headerRead() || m_blockToHost) return 0;
    size_t n = withDevice([&] { return m_device.blockWriteLocked(src, count); });
    if (n > 0) ++m_progress;
    if (!m_device.blockRunning() && !m_blockEnded) {
        m_blockEnded = true;
        ++m_progress;
    }
    return n;
}

// --- debug channel ---------------------------------------------------------------------------
// A command is 0x05, the address (4 bytes, lowest first), the size, the operation and its
// 4-byte parameters: peek 2 [repeat], poke 1 [repeat, value], ramp 6 [default, mask, 3 or 4,
// repeat]. 0xFF stops a loop, 0 leaves the channel.

void Interface::debugByte(uint8_t b) {
    if (m_debugIn.empty()) {
        if (b == kDebugCommand) {
            m_debugIn.push_back(b);
        } else if (b == kDebugStopLoop) {
            withDevice([&] { m_device.stopDebugLoopLocked(); });
            // An endless peek has queued no value so far; stopping it delivers the last one.
            // Without such a loop the stop byte gives no reply.
            if (m_peekLoop) queueDebugValue();
            m_peekLoop = false;
        } else if (b == kDebugLeave) {
            dropBytes();
            setMode(Mode::Normal);
            // The handshake is forgotten, so the host has to go through the reset again before
            // blocks can start.
            m_ack = false;
            m_handshake = Handshake::None;
        }
        return;
    }
    m_debugIn.push_back(b);
    // The operation is the seventh byte, and only then is the length known: 7 + 4 * params makes
    // 11 bytes for a peek, 15 for a poke and 23 for a ramp.
    if (m_debugIn.size() < 7) return;
    size_t params;
    switch (m_debugIn[6]) {
    case 1: params = 2; break;
    case 2: params = 1; break;
    case 6: params = 4; break;
    default: m_debugIn.clear(); return;  // an operation the device does not know
    }
    if (m_debugIn.size() == 7 + 4 * params) debugCommand();
}

void Interface::debugCommand() {
    // Reads a word lowest byte first by going from the top down: 01 EE 00 00 becomes 0x0000EE01.
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | m_debugIn[at + i];
        return v;
    };
    uint32_t address = word(1);
    int size = m_debugIn[5];
    uint8_t op = m_debugIn[6];
    int repeat;
    switch (op) {
    case 2:
        repeat = static_cast<int>(word(7));
        // A repeat of 0 loops until the stop byte, so the value is queued then and not here. A
        // refused peek queues nothing.
        if (withDevice([&] { return m_device.peekLocked(address, size, repeat); })) {
            if (repeat != 0)
                queueDebugValue();
            else
                m_peekLoop = true;
        }
        break;
    case 1: withDevice([&] { return m_device.pokeLocked(address, size, static_cast<int>(word(7)), word(11)); }); break;
    case 6: {
        uint32_t def = word(7), mask = word(11), kind = word(15);
        repeat = static_cast<int>(word(19));
        // Kind 3 ramps the data at the address; kind 4 passes no address on. Another kind does
        // nothing, though its bytes are still consumed.
        if (kind == 3) withDevice([&] { return m_device.rampDataLocked(address, def, mask, size, repeat); });
        if (kind == 4) withDevice([&] { return m_device.rampAddressLocked(def, mask, size, repeat); });
        break;
    }
    default: break;
    }
    // An empty buffer makes debugByte() take the next byte as the start of a new command.
    m_debugIn.clear();
}

// The reply is four bytes, lowest first, whatever size the peek had.
void Interface::queueDebugValue() {
    uint32_t v = m_device.debugValueLocked();
    for (int i = 0; i < 4; ++i) m_debugOut.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::optional<uint8_t> Interface::popDebug() {
    if (m_debugOut.empty()) return std::nullopt;
    uint8_t b = m_debugOut.front();
    m_debugOut.pop_front();
    return b;
}

}  // namespace zsim::card
