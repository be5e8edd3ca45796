#include "machine/boot/card_bus.h"

#include "machine/boot/machine_boot.h"
#include "platform/nt/dma.h"
#include "platform/nt/hal.h"

#include <cstring>
#include <map>
#include <mutex>

namespace zmachine {

using namespace nt;

namespace {

constexpr uint32_t kIsaRequestedIrqMin = 3, kIsaRequestedIrqMax = 15;

// Holds plain pointers to cards owned by their CardBusDevice, which adds and removes the entry.
// The mutex guards the map, not the cards.
struct Registry {
    std::mutex mutex;
    std::map<int, zsim::Card*> cards;
};

Registry& Cards() {
    // Never destroyed: the kernel's threads and its shutdown at exit use it after other statics are gone.
    static Registry& r = *new Registry;
    return r;
}

// One of a card's register ranges in port space: the card, with the range's index as the tag.
// The accesses go to the card straight (each function is a jump).
uint32_t ReadCardPort(void* card, uintptr_t range, uint32_t offset, int width) {
    return static_cast<zsim::Card*>(card)->read(range, offset, width);
}
void WriteCardPort(void* card, uintptr_t range, uint32_t offset, int width, uint32_t value) {
    static_cast<zsim::Card*>(card)->write(range, offset, width, value);
}

// The bus side of one card. The listener base is private because only the card is meant to call
// lineChanged, through the pointer the constructor hands it.
class CardBusDevice : public BusDevice, private zsim::Card::LineListener {
public:
    CardBusDevice(const zsim::DeviceDesc& desc, const zsim::CardOptions& options)
        : m_number(desc.number), m_card(zsim::Card::create(desc, options)) {
        m_isa = desc.connection == zsim::Connection::Isa;
        uint8_t switches = options.isaSwitches;
        // Vector 0 stands for no interrupt, when the switches select none; lineChanged and the
        // destructor then leave the interrupt lines alone.
        m_vector = m_isa ? static_cast<uint32_t>(zsim::isaSwitchInterrupt(switches).value_or(0))
                         : PciInterruptVector(m_number);
        m_card->setHostMemory(&DmaBusMemory());
        if (m_isa)
            if (int channel = zsim::isaSwitchDmaChannel(switches).value_or(0))
                m_card->setDmaChannel(&SystemDmaChannel(channel));
        uint64_t base = CardPortBase(m_number, desc.connection);
        const auto& ranges = m_card->ranges();
        for (size_t i = 0; i < ranges.size(); ++i) {
            m_bases.push_back(base);
            m_ids.push_back(RegisterPortRange(base, ranges[i].length, {ReadCardPort, WriteCardPort, m_card.get(), i}));
            // Ranges start at least 0x40 apart. A 0x10-byte range at 0xD000 is followed by one at
            // 0xD040, and a 0x80-byte range by one at 0xD080.
            base += std::max<uint32_t>(ranges[i].length, 0x40);
        }
        if (desc.fault("interrupt-unavailable")) SetInterruptConnectFailure(true, m_vector);
        if (desc.fault("card-never-answers")) m_card->setFault(zsim::CardFault::NeverAnswers, true);
        if (desc.fault("card-bus-error")) m_card->setFault(zsim::CardFault::BusError, true);
        // Set once m_vector is known, as lineChanged needs it to choose the line.
        m_card->setInterruptListener(this);
        std::lock_guard lock(Cards().mutex);
        // Entered last, so CardOfDevice finds only a card whose ports and listener are in place.
        Cards().cards[m_number] = m_card.get();
    }

    // The order matters. The listener goes first, so that the card cannot raise the line again
    // after it is lowered. The port ranges and the registry entry hold pointers to the card, so
    // they go before m_card is destroyed, which happens after this body.
    ~CardBusDevice() override {
        m_card->setInterruptListener(nullptr);
        if (m_vector) SetInterruptLine(m_vector, false);
        for (int id : m_ids) UnregisterPortRange(id);
        std::lock_guard lock(Cards().mutex);
        Cards().cards.erase(m_number);
    }

    // ISA: the 16-byte port range, any interrupt the card could have and a DMA channel; the
    // driver narrows them to what the switches say.
    std::vector<IO_RESOURCE_DESCRIPTOR> requirements() override {
        // A PCI card asks for nothing here, because resources reports its fixed ranges and vector
        // directly.
        if (!m_isa) return {};
        IO_RESOURCE_DESCRIPTOR port{}, irq{}, dma{};
        port.Type = CmResourceTypePort;
        port.ShareDisposition = CmResourceShareDeviceExclusive;
        port.Flags = CM_RESOURCE_PORT_IO;
        // Minimum and maximum span exactly 16 ports, so there is only one place to put the range:
        // 0x200 to 0x20F for device 1.
        port.u.Port = {16, 1, m_bases[0], m_bases[0] + 15};
        irq.Type = CmResourceTypeInterrupt;
        irq.ShareDisposition = CmResourceShareDeviceExclusive;
        irq.Flags = CM_RESOURCE_INTERRUPT_LATCHED;
        irq.u.Interrupt = {kIsaRequestedIrqMin, kIsaRequestedIrqMax};
        dma.Type = CmResourceTypeDma;
        dma.ShareDisposition = CmResourceShareDeviceExclusive;
        dma.u.Dma = {1, 3};
        return {port, irq, dma};
    }

    // Gives the ISA card what the filtered list asks for, and the PCI card its fixed ports and
    // vector. The list is not used for PCI.
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources(const IO_RESOURCE_REQUIREMENTS_LIST* filtered) override {
        std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> out;
        if (m_isa) {
            // The assignment takes each requirement's minimum.
            std::vector<IO_RESOURCE_DESCRIPTOR> wanted;
            // Only the first alternative is read. Without a filtered list the full requirements
            // serve, and their minimums are interrupt 3 and DMA channel 1, whatever the switches
            // say.
            if (filtered && filtered->AlternativeLists > 0)
                wanted.assign(filtered->List[0].Descriptors, filtered->List[0].Descriptors + filtered->List[0].Count);
            else
                wanted = requirements();
            for (const IO_RESOURCE_DESCRIPTOR& w : wanted) {
                CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
                d.Type = w.Type;
                d.ShareDisposition = w.ShareDisposition;
                d.Flags = w.Flags;
                if (w.Type == CmResourceTypePort)
                    d.u.Port = {w.u.Port.MinimumAddress, w.u.Port.Length};
                else if (w.Type == CmResourceTypeInterrupt)
                    d.u.Interrupt = {w.u.Interrupt.MinimumVector, w.u.Interrupt.MinimumVector, 1};
                else if (w.Type == CmResourceTypeDma)
                    d.u.Dma = {w.u.Dma.MinimumChannel, 0, 0};
                else
                    continue;
                out.push_back(d);
            }
            return out;
        }
        const auto& ranges = m_card->ranges();
        for (size_t i = 0; i < ranges.size(); ++i) {
            CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
            d.Type = CmResourceTypePort;
            d.ShareDisposition = CmResourceShareDeviceExclusive;
            d.Flags = CM_RESOURCE_PORT_IO;
            d.u.Port = {m_bases[i], ranges[i].length};
            out.push_back(d);
        }
        CM_PARTIAL_RESOURCE_DESCRIPTOR irq{};
        irq.Type = CmResourceTypeInterrupt;
        irq.ShareDisposition = CmResourceShareShared;
        irq.Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
        irq.u.Interrupt = {m_vector, m_vector, 1};
        out.push_back(irq);
        return out;
    }

    NTSTATUS readConfig(uint32_t whichSpace, void* buffer, uint32_t offset, uint32_t length,
                        uint32_t* bytesRead) override {
        if (m_isa || whichSpace != PCI_WHICHSPACE_CONFIG) return STATUS_NOT_SUPPORTED;
        auto space = m_card->configSpace();
        // Refusing an offset at or past the end keeps the subtraction below from wrapping. A read
        // that runs over the end is shortened: 16 bytes asked for 4 bytes before the end give 4.
        if (offset >= space.size()) return STATUS_INVALID_PARAMETER;
        uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(space.size() - offset));
        std::memcpy(buffer, space.data() + offset, n);
        *bytesRead = n;
        return STATUS_SUCCESS;
    }

private:
    void lineChanged(bool level) override {
        if (m_vector) SetInterruptLine(m_vector, level);
    }

    const int m_number;
    std::unique_ptr<zsim::Card> m_card;
    bool m_isa = false;
    uint32_t m_vector = 0;
    // Runs parallel to the card's ranges: the first port of range i is m_bases[i].
    std::vector<uint64_t> m_bases;
    std::vector<int> m_ids;
};

}  // namespace

void RegisterCardBus(CardOptionsFor options) {
    // The lambda keeps its own copy of options and calls it for each device built, so whatever the
    // function refers to must live on.
    RegisterBus({zsim::Connection::Isa, zsim::Connection::AmccPci, zsim::Connection::SecondPci},
                [options](const zsim::DeviceDesc& desc) -> std::unique_ptr<BusDevice> {
                    return std::make_unique<CardBusDevice>(desc, options ? options(desc) : zsim::CardOptions{});
                });
}

// Device 1 gets the start of the area and later ones follow at fixed steps: ISA device 3 is at
// 0x200 + 0x20 * 2 = 0x240, PCI device 2 at 0xD200. A PCI card's ranges together must stay within
// 0x200 ports, or they run into the next device's.
uint64_t CardPortBase(int number, zsim::Connection connection) {
    if (connection == zsim::Connection::Isa) return 0x200 + 0x20 * static_cast<uint64_t>(number - 1);
    return 0xD000 + 0x200 * static_cast<uint64_t>(number - 1);
}

// Device 1 gets 17, so PCI vectors lie above the ISA interrupts, which end at 15.
uint32_t PciInterruptVector(int number) { return 16 + static_cast<uint32_t>(number); }

// The lock is released on return, so the pointer is good only while the caller knows that the
// device still exists.
zsim::Card* CardOfDevice(int number) {
    std::lock_guard lock(Cards().mutex);
    auto it = Cards().cards.find(number);
    return it == Cards().cards.end() ? nullptr : it->second;
}

}  // namespace zmachine
