// Inside the card models: the interface logic that all three cards share (the 16 interface
// registers in front of the device), and the base of each card's bridge model.
// Everything here runs with the card's lock held.
#pragma once

#include <array>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "hardware/card/interface.h"
#include "sim/device/device_lock.h"
#include "sim/card/card.h"

namespace zsim::card {

// The interface registers and their bits.
using namespace zhw::iface;

class Interface {
public:
    // The caller holds the card's lock, the device's, whenever the interface runs.
    Interface(Device& device, bool zeroReply);

    uint8_t read(int reg);
    void write(int reg, uint8_t value);
    // Lets the interface catch up with the device: delivers a waiting byte, turns a waiting
    // block request into the escape and header, fills register 8, closes an ended block.
    // Inline: it runs at least once after every register access, and when nothing waits (no
    // byte for the device, no news, no block, no bytes of the interface's own, normal mode)
    // it is one look at the waiting bits.
    [[gnu::always_inline]] void update() {
        if (!(m_waits & kUpdate)) return;
        if (m_waits & kOutFull) deliver();
        if ((m_waits & (kNews | kOpen)) == kNews) beginRequest();
        refill();
        if (m_waits & kOpen) closeBlock();
    }

    // The character interrupt condition: input ready with enable 0x04, or output ready with 0x02.
    bool charCondition() {
        if (m_waits & kNotNormal) return false;
        DeviceState st = m_device.state();
        if (st == DeviceState::SwitchedOff || st == DeviceState::NotConnected) return false;
        refill();
        return ((m_waits & kLatchFull) && (m_control & kCsrInputIrq)) ||
               (!(m_waits & kOutFull) && (m_control & kCsrOutputIrq));
    }
    // Nothing waits and no block is routed: update() does nothing, refill() latches nothing and
    // the DMA paths have no block.
    bool idle() const { return !(m_waits & (kUpdate | kRouted)); }
    // The device told its listener that it has characters or a block request for the host.
    void deviceHasNews() { m_waits |= kNews; }
    // Counts the interface's changes (bytes latched, taken or moved, a block begun or ended, the
    // routing or the extra status changed): a pass that leaves it alone changed nothing.
    uint64_t progress() const { return m_progress; }

    // --- The data phase as a DMA engine sees it ---------------------------------------------
    // While routed, block bytes no longer pass through registers 8 and 0.
    void setDmaRouting(bool on) {
        if (on == routed()) return;
        ++m_progress;
        setWaits(kRouted, on);
    }
    bool blockOpen() const { return m_waits & kOpen; }
    bool blockToHost() const { return m_blockToHost; }
    bool headerRead() const { return (m_waits & (kOpen | kOwnBytes)) == kOpen; }
    // The device has moved the last byte of the current block, or cut it short.
    bool blockEnded() const { return m_blockEnded; }
    uint64_t blockCount() const { return m_blockCount; }  // blocks begun; the current one's number
    // A block byte already fetched into register 8 before the engine took over.
    std::optional<uint8_t> takeLatchedBlockByte();
    uint32_t blockRemaining() const { return m_device.blockRemainingLocked(); }  // bytes the device still moves
    size_t blockRead(uint8_t* dst, size_t count);
    size_t blockWrite(const uint8_t* src, size_t count);
    // Bits the card adds to DV_CSR (the older ISA card's DMA done).
    uint8_t extraStatus() const { return m_extra; }
    void setExtraStatus(uint8_t bits) {
        if (bits != m_extra) ++m_progress;
        m_extra = bits;
    }
    Card::StdDebugAccesses stdDebugAccesses() const { return m_stdAccesses; }

private:
    enum class Mode { Normal, Select, SelfTest, DebugPlus, DebugLater };
    enum class Handshake { None, Acked, AwaitZero, Done };

    bool isStd() const { return m_wire == 4; }
    bool isPlus() const { return m_wire == 6; }
    uint8_t typeByte() const;
    [[gnu::always_inline]] uint8_t status(bool ready);  // DV_CSR, read by the driver's every wait
    [[gnu::always_inline]] void writeData(uint8_t value);  // register 0, every character of a command
    void writeControl(uint8_t value);
    void deliver();
    // A call of the device's Locked members, under the card's lock, which is the device's. The
    // device leaves its news for the holder of its lock, and the interface marks it.
    template <typename Call>
    auto withDevice(Call call) {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            takeNews();
        } else {
            auto result = call();
            takeNews();
            return result;
        }
    }
    void takeNews() {
        if (m_device.takeNewsLocked()) m_waits |= kNews;
    }
    // Latches the next byte into register 8 when it is free and one is there. Inline, the
    // usual case of every settle: nothing waits (no byte of the interface's own, no block, no
    // news from the device).
    // A block routed to a DMA path passes no byte through register 8 either.
    void refill() {
        if (m_waits & kLatchFull) return;
        const uint8_t w = m_waits & (kNews | kOpen | kOwnBytes | kNotNormal | kRouted);
        if (!(w & ~kRouted) || (w & ~kNews) == (kOpen | kRouted)) return;
        refillLatch();
    }
    void refillLatch();
    void beginRequest();
    void closeBlock();
    void strobe();
    void startSelfTest();
    void dropBytes();

    // Debug channel of the Plus model and later ones.
    void debugByte(uint8_t b);
    void debugCommand();
    void queueDebugValue();
    std::optional<uint8_t> popDebug();

    Device& m_device;
    const int m_wire;
    const bool m_zeroReply;

    Mode m_mode = Mode::Normal;
    Handshake m_handshake = Handshake::None;
    bool m_ack = false;
    uint8_t m_control = 0;  // the last DV_CSR write
    uint8_t m_extra = 0;
    uint8_t m_reg2 = 0, m_reg3 = 0;
    bool m_plusEntering = false;
    bool m_escapeWritten = false;  // 0x9B written: 0x64 next enters the debug channel
    bool m_selfTestArmed = false;  // Std: 0 written to 0xEE01
    size_t m_faultsSent = 0;

    // What waits, one bit each, so that the catch-up after an access that finds nothing to do
    // is one look:
    // - kLatchFull: register 8 holds m_latch;
    // - kOutFull: register 0 holds m_outLatch, until the device takes it;
    // - kNews: the device may have characters or a block request waiting: cleared before each
    //   look, set again by the device's listener (which every change of either reaches), so the
    //   many register accesses between two changes do not each ask the device;
    // - kOpen: a block is open (from its escape until its last byte has moved);
    // - kOwnBytes: m_queue holds bytes of the interface's own, which come before any device byte;
    // - kNotNormal: m_mode is not Mode::Normal;
    // - kRouted: block bytes take a DMA path, not registers 8 and 0.
    static constexpr uint8_t kLatchFull = 0x01, kOutFull = 0x02, kNews = 0x04, kOpen = 0x08, kOwnBytes = 0x10,
                             kNotNormal = 0x20, kRouted = 0x40;
    // What update() has work for.
    static constexpr uint8_t kUpdate = kOutFull | kNews | kOpen | kOwnBytes | kNotNormal;
    bool routed() const { return m_waits & kRouted; }
    uint8_t m_waits = kNews;
    void setWaits(uint8_t bits, bool on) { m_waits = static_cast<uint8_t>(on ? m_waits | bits : m_waits & ~bits); }
    void setMode(Mode mode) {
        m_mode = mode;
        setWaits(kNotNormal, mode != Mode::Normal);
    }
    void queueOwn(uint8_t b) {
        m_queue.push_back(b);
        m_waits |= kOwnBytes;
    }
    void dropOwn() {
        m_queue.clear();
        m_queueAt = 0;
        m_waits &= ~kOwnBytes;
    }
    // Register 8 as the host takes it: its byte, or 0 when it holds none.
    uint8_t takeLatch() {
        uint8_t b = m_waits & kLatchFull ? m_latch : 0;
        m_waits &= ~kLatchFull;
        m_latchIsBlock = false;
        return b;
    }
    void setLatch(uint8_t b, bool isBlock) {
        m_latch = b;
        m_latchIsBlock = isBlock;
        m_waits |= kLatchFull;
        ++m_progress;
    }

    uint64_t m_progress = 0;
    // Bytes of the interface's own before any device byte, from m_queueAt on.
    std::vector<uint8_t> m_queue;
    size_t m_queueAt = 0;
    uint8_t m_latch = 0;          // register 8
    bool m_latchIsBlock = false;
    uint8_t m_outLatch = 0;  // register 0
    bool m_outIsBlock = false;

    bool m_blockToHost = false, m_blockEnded = false;
    uint64_t m_blockCount = 0;

    std::vector<uint8_t> m_debugIn;
    std::deque<uint8_t> m_debugOut;
    bool m_peekLoop = false;
    Card::StdDebugAccesses m_stdAccesses;
};

// A bus-master engine's data path, with a FIFO of 32 bytes each way. To the host: the device's
// bytes fill the FIFO, the engine writes it to host memory at `address` while `count` lasts. To
// the device: the engine reads host memory into the FIFO while `count` lasts, the device takes
// from it; what the device no longer wants (the rounded-up tail) is dropped. The card reaches
// host memory for them (`BusMaster`). Both run until nothing moves and return whether the count
// reached zero.
constexpr size_t kFifoBytes = 32;

// The FIFO's bytes, oldest first, in a ring. It holds kFifoBytes as an engine fills it, and room
// for more: a block byte register 8 holds joins it when the run starts.
class Fifo {
public:
    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    void clear() { m_head = m_size = 0; }
    void push(uint8_t b) { m_bytes[(m_head + m_size++) % kRing] = b; }
    void push(const uint8_t* src, size_t n) {
        size_t at = (m_head + m_size) % kRing, first = std::min(n, kRing - at);
        std::memcpy(m_bytes.data() + at, src, first);
        std::memcpy(m_bytes.data(), src + first, n - first);
        m_size += n;
    }
    uint8_t pop() {
        uint8_t b = m_bytes[m_head];
        drop(1);
        return b;
    }
    // The oldest n bytes, left in place.
    void front(uint8_t* dst, size_t n) const {
        size_t first = std::min(n, kRing - m_head);
        std::memcpy(dst, m_bytes.data() + m_head, first);
        std::memcpy(dst + first, m_bytes.data(), n - first);
    }
    void drop(size_t n) {
        m_size -= n;
        m_head = m_size ? (m_head + n) % kRing : 0;  // an empty ring starts again at its start
    }

private:
    static constexpr size_t kRing = 2 * kFifoBytes;
    std::array<uint8_t, kRing> m_bytes{};
    size_t m_head = 0, m_size = 0;
};

// A PCI card's side of its engines' host memory, called directly (the cards are final).
class BusMaster {
public:
    // Moves host bytes (write: to the host); false stops the engine, the card flags why.
    virtual bool access(uint32_t address, uint8_t* data, size_t count, bool write) = 0;
    // Host bytes to move in place (HostMemory::direct), so a block is copied once, between the
    // device and host memory; 0 sends the engine through access().
    virtual size_t direct(uint32_t address, size_t count, uint8_t** bytes) = 0;

protected:
    ~BusMaster() = default;
};

bool engineToHost(Interface& iface, Fifo& fifo, uint32_t& address, uint32_t& count, bool enabled,
                  BusMaster& bus);
bool engineToDevice(Interface& iface, Fifo& fifo, uint32_t& address, uint32_t& count, bool enabled,
                    BusMaster& bus);

}  // namespace zsim::card

namespace zsim {

struct Card::Impl {
    Impl(Device& device, bool zeroReply) : lock(device.lock()), iface(device, zeroReply) {}
    virtual ~Impl() = default;
    virtual std::vector<PortRange> ranges() const = 0;
    // A register access (wider ones split into bytes, lowest first) under the card's lock, the
    // catch-up after it and the line then. One call an access: the range check, the card's own
    // bytes, engines and line are reached without a further virtual call (card::Model below).
    // An access that leaves the card's ranges throws std::out_of_range.
    virtual uint32_t read(size_t range, uint32_t offset, int width) = 0;
    virtual void write(size_t range, uint32_t offset, int width, uint32_t value) = 0;
    // Lock held: lets the interface and the card's engines catch up, then the line (low for a
    // card that never answers, whose line is not asked).
    virtual void settle() = 0;
    virtual std::array<uint8_t, 256> config() const { return {}; }

    void setLine(bool on) {
        if (on != level) lineEdge(on);
    }
    [[gnu::noinline]] void lineEdge(bool on) {
        level = on;
        if (listener) listener->lineChanged(on);
    }

    // The card's lock is the device's: an access takes it once, and the device's Locked members
    // run under it. The device's own threads take it too and call its listener without it.
    DeviceLock& lock;
    LineListener* listener = nullptr;
    bool level = false;  // the interrupt line
    bool neverAnswers = false;
    card::Interface iface;
    HostMemory* host = nullptr;
    IsaDmaChannel* channel = nullptr;
    bool busError = false;

    // What host memory offers in place to a bus master. A bus error refuses every access: those
    // go through the card's access, which flags it.
    size_t directHost(uint32_t address, size_t count, uint8_t** bytes) {
        *bytes = nullptr;
        return busError || !host ? size_t{0} : host->direct(address, count, bytes);
    }
};

namespace card {

// Out of line: the check runs on every register access, the throw never on a good one.
[[noreturn, gnu::cold, gnu::noinline]] void outOfRange(const char* what);

// The access and the catch-up of a card model `Self` (a final class) with its ranges
// (`kRanges`), its byte access (`readByte`, `writeByte`), its engines' pass (`pump`: whether the
// card's own state changed; the interface counts its own changes; `quiet`: whether, with the
// interface idle, the pass would change nothing) and its line (`line`), called directly.
template <class Self>
struct Model : Card::Impl {
    using Impl::Impl;

    std::vector<PortRange> ranges() const final { return {Self::kRanges.begin(), Self::kRanges.end()}; }

    // A byte inside a range, nearly every access, is told apart by one look at the width and
    // the range; the others are out of line.
    uint32_t read(size_t range, uint32_t offset, int width) final {
        if (width != 1 || !byteInRange(range, offset)) [[unlikely]]
            return readWide(range, offset, width);
        return access(1, [&] { return uint32_t{static_cast<Self&>(*this).readByte(range, offset)}; });
    }

    void write(size_t range, uint32_t offset, int width, uint32_t value) final {
        if (width != 1 || !byteInRange(range, offset)) [[unlikely]]
            return writeWide(range, offset, width, value);
        access(1, [&] {
            static_cast<Self&>(*this).writeByte(range, offset, static_cast<uint8_t>(value));
            return 0u;
        });
    }

    void settle() final {
        if (!neverAnswers) return catchUp();
        pass();
        setLine(false);
    }

    bool pump() { return false; }
    bool quiet() { return true; }

private:
    // The access under the card's lock and the catch-up after it; a card that never answers
    // reads all ones and ignores writes.
    template <class Body>
    [[gnu::always_inline]] uint32_t access(int width, Body body) {
        std::lock_guard hold(lock);
        if (neverAnswers) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        uint32_t v = body();
        catchUp();
        return v;
    }

    static bool byteInRange(size_t range, uint32_t offset) {
        return range < Self::kRanges.size() && offset < Self::kRanges[range].length;
    }

    // Wider accesses, a byte at a time (lowest first), and accesses that leave the ranges.
    [[gnu::noinline]] uint32_t readWide(size_t range, uint32_t offset, int width) {
        check(range, offset, width);
        return access(width, [&] {
            uint32_t v = 0;
            for (int i = 0; i < width; ++i)
                v |= uint32_t{static_cast<Self&>(*this).readByte(range, offset + i)} << (8 * i);
            return v;
        });
    }
    [[gnu::noinline]] void writeWide(size_t range, uint32_t offset, int width, uint32_t value) {
        check(range, offset, width);
        access(width, [&] {
            for (int i = 0; i < width; ++i)
                static_cast<Self&>(*this).writeByte(range, offset + i, static_cast<uint8_t>(value >> (8 * i)));
            return 0u;
        });
    }

    static void check(size_t range, uint32_t offset, int width) {
        if (width != 1 && width != 2 && width != 4) outOfRange("register width must be 1, 2 or 4");
        if (range >= Self::kRanges.size() || uint64_t{offset} + uint32_t(width) > Self::kRanges[range].length)
            outOfRange("register access outside the card's range");
    }

    // A pass that changes nothing would change nothing when repeated. One that changes
    // something gets a second round: an engine that ends a block lets the interface close it
    // and go on. Inline up to the second round: when nothing waits the first is a few looks.
    void pass() {
        const uint64_t before = iface.progress();
        iface.update();
        if (static_cast<Self&>(*this).pump() || iface.progress() != before) again();
    }
    [[gnu::noinline]] void again() {
        iface.update();
        static_cast<Self&>(*this).pump();
        iface.update();
    }
    // Inline when the interface is idle and the card quiet: the pass would change nothing, and
    // only the line is asked. Every other catch-up is out of line, so the access keeps a light
    // frame.
    [[gnu::always_inline]] void catchUp() {
        if (iface.idle() && static_cast<Self&>(*this).quiet()) [[likely]]
            return setLine(static_cast<Self&>(*this).line());
        fullCatchUp();
    }
    [[gnu::noinline]] void fullCatchUp() {
        pass();
        setLine(static_cast<Self&>(*this).line());
    }
};

std::unique_ptr<Card::Impl> makeIsa(Device& device, const CardOptions& options, bool zeroReply);
std::unique_ptr<Card::Impl> makeAmcc(Device& device, const CardOptions& options, bool zeroReply);
std::unique_ptr<Card::Impl> makeSecondPci(Device& device, const CardOptions& options, bool zeroReply);
}  // namespace card

}  // namespace zsim
