// The PCI card built on the AMCC S5933 bridge: the bridge's operation registers (mailboxes,
// FIFO, bus-master write and read engines, interrupt control and status, FIFO status and
// resets), the interface registers 4 bytes apart, and the card control register.
#include "hardware/card/amcc.h"
#include "sim/card/internal.h"

#include <tuple>

namespace zsim::card {

namespace {

// Range 0 holds the operation registers.
constexpr size_t kInterface = 1, kControl = 2;

using namespace zhw::amcc;

class AmccCard final : public Model<AmccCard>, BusMaster {
public:
    AmccCard(Device& device, const CardOptions& options, bool zeroReply)
        : Model(device, zeroReply), m_fastBackToBack(options.fastBackToBack), m_shortCycle(options.shortCycle) {}

    static constexpr std::array<PortRange, 3> kRanges{
        {{RangeRole::Operation, 64}, {RangeRole::Interface, 64}, {RangeRole::Control, 4}}};

    std::array<uint8_t, 256> config() const override {
        std::array<uint8_t, 256> c{};
        c[0] = 0xE8, c[1] = 0x10, c[2] = 0x82, c[3] = 0x80;  // vendor, device
        c[4] = 0x07;                                         // I/O, memory, bus master
        c[6] = m_fastBackToBack ? 0x80 : 0x00;               // status: fast back-to-back capable
        c[0x0B] = 0x11;                                      // class: data acquisition controller
        return c;
    }

    [[gnu::always_inline]] uint8_t readByte(size_t range, uint32_t offset) {
        if (range == kInterface)
            return offset % 4 == 0 && offset / 4 < 15 ? iface.read(static_cast<int>(offset / 4)) : 0;
        if (range == kControl) return offset == 0 ? control() : 0;
        return readOperation(offset);
    }

    [[gnu::always_inline]] void writeByte(size_t range, uint32_t offset, uint8_t value) {
        if (range == kInterface) {
            if (offset % 4 == 0 && offset / 4 < 15) iface.write(static_cast<int>(offset / 4), value);
        } else if (range == kControl) {
            if (offset == 0) writeControl(value);
        } else {
            writeOperation(offset, value);
        }
    }

    [[gnu::always_inline]] bool pump() {
        bool changed = false;
        bool run = m_ctl & kRun;
        iface.setDmaRouting(run && iface.blockOpen());
        if (run && iface.headerRead()) changed = runEngines();
        if (doneDue(run)) m_done = changed = true;
        if (mailboxDue()) {
            m_mailbox = m_done ? kMailboxDone : kMailboxCharacter;
            m_flags |= kFlagMailbox;
            changed = true;
        }
        return changed;
    }
    // With the interface idle no block is open or routed: only the done flag and the mailbox
    // may change.
    bool quiet() { return !doneDue(m_ctl & kRun) && !mailboxDue(); }

    bool line() const { return (m_flags & m_lineFlags) != 0; }

private:
    bool doneDue(bool run) const { return run && iface.blockEnded() && !m_done; }
    // The add-on writes incoming mailbox 4 byte 3 whenever its condition holds and the mailbox
    // flag is clear: a character condition or the block done.
    bool mailboxDue() { return !(m_flags & kFlagMailbox) && (iface.charCondition() || m_done); }

    // The engines' pass once the host has read the block's header; whether it changed anything.
    // Out of line: the pass of every other access stays light.
    [[gnu::noinline]] bool runEngines() {
        const auto before = engineState();
        if (iface.blockToHost())
            toHost();
        else if (m_ctl & kDirectionToDevice)
            toDevice();
        return engineState() != before;
    }

    // What the engines change.
    std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, size_t, size_t, uint8_t> engineState() const {
        return {m_mwar, m_mwtc, m_mrar, m_mrtc, m_toHost.size(), m_toDevice.size(), m_flags};
    }

    // The flags that drive the line with these enables. The add-on writes incoming mailbox 4
    // byte 3: only that selection flags an interrupt. An abort always does.
    static uint8_t lineFlags(uint8_t enables) {
        bool mailboxOn = (enables & kMailboxOn) && (enables & kMailboxSelect) == kSelectMailbox4Byte3;
        return static_cast<uint8_t>((mailboxOn ? kFlagMailbox : 0) | (enables & kEnableWriteDone ? kFlagWriteDone : 0) |
                                    (enables & kEnableReadDone ? kFlagReadDone : 0) | kFlagsAbort);
    }

    uint32_t& counter(uint32_t offset) {
        switch (offset & ~3u) {
        case kMwar: return m_mwar;
        case kMwtc: return m_mwtc;
        case kMrar: return m_mrar;
        default: return m_mrtc;
        }
    }

    uint8_t readOperation(uint32_t offset) {
        if (offset < kOutgoingMailboxBytes) return m_outgoing[offset];
        if (offset == kMailbox4Byte3) {
            uint8_t v = m_mailbox;
            m_flags &= static_cast<uint8_t>(~kFlagMailbox);  // reading it clears the mailbox flag
            return v;
        }
        if (offset < kFifo) return 0;
        if (offset < kMwar) {
            if (m_toHost.empty()) return 0;
            return m_toHost.pop();
        }
        if (offset < kMrtc + 4) return static_cast<uint8_t>(counter(offset) >> (8 * (offset % 4)));
        switch (offset) {
        case kIntEnable: return m_enables;
        case kIntStatus: return static_cast<uint8_t>(m_flags | (line() ? kInta : 0));
        case kFifoControl: return m_fifoControl;
        case kFifoFlags: return fifoFlags();
        case kTransferEnable: return m_transfer;
        case kResets: return m_resets;
        default: return 0;
        }
    }

    void writeOperation(uint32_t offset, uint8_t value) {
        if (offset < kOutgoingMailboxBytes) {
            m_outgoing[offset] = value;
        } else if (offset >= kMwar && offset < kMrtc + 4) {
            uint32_t& c = counter(offset);
            int shift = 8 * (offset % 4);
            c = (c & ~(0xFFu << shift)) | (uint32_t{value} << shift);
        } else if (offset == kIntEnable) {
            m_enables = value;
            m_lineFlags = lineFlags(value);
        } else if (offset == kIntStatus) {
            m_flags &= static_cast<uint8_t>(~(value & kFlagsClear));
        } else if (offset == kFifoControl) {
            m_fifoControl = value;
        } else if (offset == kTransferEnable) {
            m_transfer = value;
        } else if (offset == kResets) {
            m_resets = value;
            if (value & kResetToHostFifo) m_toHost.clear();
            if (value & kResetToDeviceFifo) m_toDevice.clear();
            if (value & kResetMailboxFlag) m_flags &= static_cast<uint8_t>(~kFlagMailbox);
            if (value & kResetAddOn) m_done = false;  // the add-on's reset
        }
    }

    // FIFOFLGS: bit 7 the write count is zero, bit 5 the to-host FIFO is empty, bit 4 it holds
    // four dwords or more, bit 0 the to-device FIFO is empty.
    uint8_t fifoFlags() const {
        uint8_t v = 0;
        if (m_mwtc == 0) v |= kWriteCountZero;
        if (m_toHost.empty()) v |= kToHostEmpty;
        if (m_toHost.size() >= 16) v |= kFourDwords;
        if (m_toDevice.empty()) v |= kToDeviceEmpty;
        return v;
    }

    uint8_t control() const {
        uint8_t keep = kRunBits | (m_shortCycle ? kShortCycle : 0);
        return static_cast<uint8_t>((m_ctl & keep) | (m_done ? kBlockDone : 0));
    }

    void writeControl(uint8_t value) {
        m_ctl = value;
        // Starting the run: a block byte register 8 already holds joins the FIFO.
        iface.setDmaRouting((value & kRun) && iface.blockOpen());
        if ((value & kRun) && !(value & kDirectionToDevice))
            if (auto b = iface.takeLatchedBlockByte()) m_toHost.push(*b);
        if (!(value & kRun)) m_done = false;
    }

    // A refused access aborts the engine: a target abort on a bus error, else a master abort.
    bool access(uint32_t address, uint8_t* data, size_t n, bool write) override {
        bool ok = !busError && host && (write ? host->write(address, data, n) : host->read(address, data, n));
        if (!ok) m_flags |= busError ? kTargetAbort : kMasterAbort;
        return ok;
    }
    size_t direct(uint32_t address, size_t count, uint8_t** bytes) override {
        return directHost(address, count, bytes);
    }

    void toHost() {
        bool enabled = (m_transfer & kWriteEngine) && !(m_flags & kFlagsAbort);
        if (engineToHost(iface, m_toHost, m_mwar, m_mwtc, enabled, *this)) m_flags |= kFlagWriteDone;
    }

    void toDevice() {
        bool enabled = (m_transfer & kReadEngine) && !(m_flags & kFlagsAbort);
        if (engineToDevice(iface, m_toDevice, m_mrar, m_mrtc, enabled, *this)) m_flags |= kFlagReadDone;
    }

    const bool m_fastBackToBack, m_shortCycle;
    std::array<uint8_t, 16> m_outgoing{};
    uint8_t m_mailbox = 0;
    uint32_t m_mwar = 0, m_mwtc = 0, m_mrar = 0, m_mrtc = 0;
    uint8_t m_enables = 0, m_flags = 0, m_fifoControl = 0, m_transfer = 0, m_resets = 0;
    uint8_t m_lineFlags = lineFlags(0);
    uint8_t m_ctl = 0;
    bool m_done = false;
    Fifo m_toHost, m_toDevice;
};

}  // namespace

std::unique_ptr<Card::Impl> makeAmcc(Device& device, const CardOptions& options, bool zeroReply) {
    return std::make_unique<AmccCard>(device, options, zeroReply);
}

}  // namespace zsim::card
