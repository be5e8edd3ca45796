// The ISA card: 16 byte-wide registers, switches for the interrupt and the DMA channel, slave
// DMA through a system DMA channel. Registers 0 to 8 are the interface's; 12 to 15 the card's.
#include "hardware/card/isa.h"
#include "sim/card/internal.h"

#include <algorithm>

namespace zsim::card {

namespace {

using namespace zhw::isa;
constexpr int kControl = kCardControl;

class IsaCard final : public Model<IsaCard> {
public:
    IsaCard(Device& device, const CardOptions& options, bool zeroReply)
        : Model(device, zeroReply), m_newer(options.newerIsaCard), m_switches(options.isaSwitches) {}

    static constexpr std::array<PortRange, 1> kRanges{{{RangeRole::Interface, 16}}};

    // Registers below kProbe are the interface's.
    [[gnu::always_inline]] uint8_t readByte(size_t, uint32_t reg) {
        if (reg < kProbe) [[likely]]
            return iface.read(static_cast<int>(reg));
        switch (reg) {
        case kNewer:
            return m_newer ? static_cast<uint8_t>(kNewerAnswer | (m_setupPos == kSetup.size() ? 0x10 : 0)) : 0xFF;
        case kSwitches: return m_switches;
        case kControl: return control();
        default: return 0;  // kProbe
        }
    }

    [[gnu::always_inline]] void writeByte(size_t, uint32_t reg, uint8_t value) {
        if (reg < kProbe) [[likely]]
            return iface.write(static_cast<int>(reg), value);
        switch (reg) {
        case kProbe: m_probe = value == 3; break;
        case kNewer:
            // The newer card's set-up: 1, 3, 7, 9, 1, 5; any other byte starts it again.
            if (m_newer) m_setupPos = value == kSetup[m_setupPos % kSetup.size()] ? m_setupPos % kSetup.size() + 1 : 0;
            break;
        case kSwitches: m_probeLatch = value; break;
        case kControl: {
            if (value == 0) m_probe = false;
            // Entering DMA mode routes the open block; writes that keep the mode (the
            // interrupt routine masking its request) leave the routing and the done flag alone.
            bool entering = (value & kDmaMode) && !(m_ctl & kDmaMode);
            m_ctl = value;
            if (entering && iface.blockOpen() && m_dmaBlock != iface.blockCount()) {
                m_done = false;
                m_dmaBlock = iface.blockCount();
                iface.setDmaRouting(true);
                if (auto b = iface.takeLatchedBlockByte()) m_pending.push_back(*b);
            }
            break;
        }
        default: break;
        }
    }

    bool pump() {
        bool mine = dmaBlock();
        bool routed = mine && iface.blockOpen();
        iface.setDmaRouting(routed);
        bool changed = false;
        if (routed && (m_ctl & (kDmaMode | kDmaRequest)) == (kDmaMode | kDmaRequest) && channel && channel->armed())
            changed = move();
        if (!mine && !m_pending.empty()) {
            m_pending.clear();
            changed = true;
        }
        if (doneDue(mine)) m_done = changed = true;
        if (!m_newer) iface.setExtraStatus(extraStatus());
        return changed;
    }
    // With the interface idle no block is open or routed: what waits from another block may go,
    // the done flag and the older card's status bit may change.
    bool quiet() {
        bool mine = dmaBlock();
        return (mine || m_pending.empty()) && !doneDue(mine) && (m_newer || iface.extraStatus() == extraStatus());
    }

    bool line() {
        if (!(m_ctl & kGate)) return false;
        return iface.charCondition() || dmaInterrupt() || (!m_newer && (m_ctl & kForce));
    }

private:
    static constexpr std::array<uint8_t, 6> kSetup{1, 3, 7, 9, 1, 5};

    bool dmaBlock() const { return m_dmaBlock != 0 && m_dmaBlock == iface.blockCount(); }  // this block went to DMA
    bool doneDue(bool mine) const { return mine && !m_done && iface.blockEnded() && m_pending.empty(); }
    uint8_t extraStatus() const { return m_done ? kCsrDmaDone : 0; }

    bool dmaInterrupt() const {
        if (!(m_ctl & kDmaIrq)) return false;
        return m_done || (iface.blockOpen() && m_dmaBlock == iface.blockCount() && channel && channel->terminalCount());
    }

    // Register 15 as read: the written bits 1 to 5, bit 0 (in the probe: register 14's bit 3),
    // bit 6 a DMA interrupt pending, bit 7 the block done (newer card) or the line (older card).
    uint8_t control() {
        uint8_t v = m_ctl & 0x3E;
        v |= m_probe ? ((m_probeLatch & 0x08) ? 1 : 0) : (m_ctl & 1);
        if (dmaInterrupt()) v |= kDmaIrqPending;
        if (m_newer ? m_done : line()) v |= kDmaDone;
        return v;
    }

    // One DMA request per byte while the block has bytes and the channel has count. Bytes
    // taken from one side wait in m_pending until the other side has them. Whether as many
    // wait as before: what the card's pass counts as a change.
    [[gnu::noinline]] bool move() {
        const size_t before = m_pending.size();
        moveBytes();
        return m_pending.size() != before;
    }
    void moveBytes() {
        bool toHost = iface.blockToHost();
        for (;;) {
            if (m_pending.empty()) {
                // In place while host memory offers the bytes: one request per byte the device
                // moves, and no copy between.
                size_t wanted =
                    toHost ? channel->residual() : std::min<size_t>(channel->residual(), iface.blockRemaining());
                size_t moved = channel->moveInPlace(wanted, toHost, [&](uint8_t* bytes, size_t k) {
                    return toHost ? iface.blockRead(bytes, k) : iface.blockWrite(bytes, k);
                });
                if (moved > 0) continue;
                uint8_t buf[256];
                // A request per byte: no byte leaves host memory that the device will not take.
                size_t want =
                    std::min<size_t>({sizeof buf, channel->residual(), toHost ? sizeof buf : iface.blockRemaining()});
                size_t n = want == 0 ? 0 : toHost ? iface.blockRead(buf, want) : channel->memoryToDevice(buf, want);
                if (n == 0) return;
                m_pending.assign(buf, buf + n);
            }
            size_t n = toHost ? channel->deviceToMemory(m_pending.data(), m_pending.size())
                              : iface.blockWrite(m_pending.data(), m_pending.size());
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(n));
            if (!toHost && iface.blockEnded()) m_pending.clear();  // the device wants no more
            if (!m_pending.empty() || n == 0) return;
        }
    }

    const bool m_newer;
    const uint8_t m_switches;
    bool m_probe = false;
    uint8_t m_probeLatch = 0;
    size_t m_setupPos = 0;
    uint8_t m_ctl = 0;
    uint64_t m_dmaBlock = 0;  // the interface's number of the block routed to DMA
    // The DMA block is done: from its last byte until the host routes the next block to DMA,
    // since the device may ask for that one before the host has seen this one end.
    bool m_done = false;
    std::vector<uint8_t> m_pending;
};

}  // namespace

std::unique_ptr<Card::Impl> makeIsa(Device& device, const CardOptions& options, bool zeroReply) {
    return std::make_unique<IsaCard>(device, options, zeroReply);
}

}  // namespace zsim::card
