// The second PCI interface: one 128-byte range holding the interface registers 4 bytes apart
// (0x00 to 0x2C) and the bridge's own: FIFO, interrupt byte, DMA count, address and control,
// FIFO byte count, and the configuration download.
#include "hardware/card/pci2.h"
#include "sim/card/internal.h"

#include <tuple>

namespace zsim::card {

namespace {

using namespace zhw::pci2;
constexpr uint32_t kDma = kDmaControl;

constexpr size_t kMinConfig = 5120;

class SecondPciCard final : public Model<SecondPciCard>, BusMaster {
public:
    SecondPciCard(Device& device, bool zeroReply) : Model(device, zeroReply) {}

    static constexpr std::array<PortRange, 1> kRanges{{{RangeRole::Combined, 128}}};

    std::array<uint8_t, 256> config() const override {
        std::array<uint8_t, 256> c{};
        c[0] = 0x4B, c[1] = 0x5A, c[2] = 0x02, c[3] = 0x00;
        c[4] = 0x07;
        c[0x0B] = 0x11;
        return c;
    }

    [[gnu::always_inline]] uint8_t readByte(size_t, uint32_t offset) {
        if (offset < kFifo) return offset % 4 == 0 ? iface.read(static_cast<int>(offset / 4)) : 0;
        if (offset < kFifo + 4) return pop();
        if (offset >= kCount && offset < kDma) {
            uint32_t v = offset < kAddress ? m_count : m_address;
            return static_cast<uint8_t>(v >> (8 * (offset % 4)));
        }
        switch (offset) {
        case kQuiesce: return m_quiesce;
        case kInterrupt: return static_cast<uint8_t>(flags() | m_enables);
        case kDma: return static_cast<uint8_t>((m_dma & (kStart | kToDevice)) | (m_toHost.empty() ? 0 : kFifoData));
        case kFifoCount: return static_cast<uint8_t>(m_toHost.size());
        case kConfigStatus: return configStatus();
        default: return 0;
        }
    }

    [[gnu::always_inline]] void writeByte(size_t, uint32_t offset, uint8_t value) {
        if (offset < kFifo) {
            if (offset % 4 == 0) iface.write(static_cast<int>(offset / 4), value);
            return;
        }
        if (offset >= kCount && offset < kDma) {
            uint32_t& v = offset < kAddress ? m_count : m_address;
            int shift = 8 * (offset % 4);
            v = (v & ~(0xFFu << shift)) | (uint32_t{value} << shift);
            return;
        }
        switch (offset) {
        case kQuiesce: m_quiesce = value; break;
        case kInterrupt:
            m_flags &= static_cast<uint8_t>(~(value & (kFlagsAll & ~kFlagChar)));
            m_enables = value & (kFlagsAll >> kFlagShift);
            break;
        case kDma:
            if (value & kReset) {
                m_toHost.clear();
                m_toDevice.clear();
                m_dma = 0;
            } else {
                m_dma = value & (kStart | kToDevice);
                if ((m_dma & kStart) && iface.blockOpen()) {
                    // From the first start on, the block's bytes take the DMA path only.
                    m_dmaBlock = iface.blockCount();
                    iface.setDmaRouting(true);
                    if (auto b = iface.takeLatchedBlockByte()) m_toHost.push(*b);
                }
            }
            break;
        case kConfigStatus:
            if (value & 1) {
                m_configuring = true;
                m_configBytes = 0;
                m_configBad = false;
            }
            break;
        case kConfigData: configByte(value); break;
        default: break;
        }
    }

    bool pump() {
        bool changed = false;
        bool started = m_dma & kStart;
        iface.setDmaRouting(m_dmaBlock == iface.blockCount() && iface.blockOpen());
        if (started && iface.headerRead()) changed = runEngine();
        if (doneDue(started)) {
            m_doneBlock = iface.blockCount();
            m_flags |= kFlagDone;
            changed = true;
        }
        return changed;
    }

    // With the interface idle no block is open or routed: only the done flag may change.
    bool quiet() const { return !doneDue(m_dma & kStart); }

    bool line() { return ((flags() >> 4) & m_enables) != 0; }

private:
    bool doneDue(bool started) const { return started && iface.blockEnded() && m_doneBlock != iface.blockCount(); }

    // The engine's pass once the host has read the block's header; whether it changed anything.
    // Out of line: the pass of every other access stays light.
    [[gnu::noinline]] bool runEngine() {
        const auto before = engineState();
        if (iface.blockToHost() && !(m_dma & kToDevice))
            toHost();
        else if (!iface.blockToHost() && (m_dma & kToDevice))
            toDevice();
        return engineState() != before;
    }

    // What the engine changes.
    std::tuple<uint32_t, uint32_t, size_t, size_t, uint8_t, uint8_t> engineState() const {
        return {m_address, m_count, m_toHost.size(), m_toDevice.size(), m_flags, m_dma};
    }

    // The character flag follows the interface's condition; the others hold until cleared.
    uint8_t flags() { return static_cast<uint8_t>(m_flags | (iface.charCondition() ? kFlagChar : 0)); }

    uint8_t pop() {
        if (m_toHost.empty()) return 0;
        return m_toHost.pop();
    }

    uint8_t configStatus() const {
        if (!m_configuring) return 0;
        uint8_t v = kConfigReady;
        if (m_configBad)
            v |= kConfigError;
        else if (m_configBytes >= kMinConfig)
            v |= kConfigured;
        return v;
    }

    // The image's signature bytes are checked as they arrive.
    void configByte(uint8_t value) {
        if (!m_configuring) return;
        static constexpr std::array<std::pair<size_t, uint8_t>, 4> kSignature{
            {{256, 4}, {257, 20}, {258, 2}, {260, 0}}};
        for (auto [at, expected] : kSignature)
            if (m_configBytes == at && value != expected) m_configBad = true;
        ++m_configBytes;
    }

    // A refused access stops the engine with the bus-error flag.
    bool access(uint32_t address, uint8_t* data, size_t n, bool write) override {
        if (!busError && host && (write ? host->write(address, data, n) : host->read(address, data, n))) return true;
        m_flags |= kFlagBusError;
        m_dma &= ~kStart;
        return false;
    }
    size_t direct(uint32_t address, size_t count, uint8_t** bytes) override {
        return directHost(address, count, bytes);
    }

    void toHost() {
        if (engineToHost(iface, m_toHost, m_address, m_count, true, *this)) m_flags |= kFlagChunk;
    }

    void toDevice() {
        if (engineToDevice(iface, m_toDevice, m_address, m_count, true, *this)) m_flags |= kFlagChunk;
    }

    uint8_t m_quiesce = 0, m_flags = 0, m_enables = 0, m_dma = 0;
    uint32_t m_count = 0, m_address = 0;
    uint64_t m_dmaBlock = 0, m_doneBlock = 0;  // the interface's block numbers
    Fifo m_toHost, m_toDevice;
    bool m_configuring = false, m_configBad = false;
    size_t m_configBytes = 0;
};

}  // namespace

std::unique_ptr<Card::Impl> makeSecondPci(Device& device, const CardOptions&, bool zeroReply) {
    return std::make_unique<SecondPciCard>(device, zeroReply);
}

}  // namespace zsim::card
