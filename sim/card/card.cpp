/*
 * Builds a device and, by its connection, one of three card models, then passes register accesses
 * and settings on to that model. The model and the device's output callback share one lock. A
 * change to host memory, DMA channel or fault is stored under that lock and then settled before
 * the call returns, as is news from the device.
 */
#include "sim/card/card.h"

#include <stdexcept>

#include "sim/card/internal.h"

namespace zsim {

// --- cards -----------------------------------------------------------------------------------

void card::outOfRange(const char* what) { throw std::out_of_range(what); }

std::unique_ptr<Card> Card::create(const DeviceDesc& desc, const CardOptions& options) {
    if (desc.connection != Connection::Isa && desc.connection != Connection::AmccPci &&
        desc.connection != Connection::SecondPci)
        throw std::invalid_argument("device " + std::to_string(desc.number) + " is not on an interface card");
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<Card>(new Card(desc, options));
}

Card::Card(const DeviceDesc& desc, const CardOptions& options)
    : m_connection(desc.connection), m_options(options), m_device(std::make_unique<Device>(desc)) {
    int model = static_cast<int>(desc.model);
    // An explicit option wins; otherwise the default rests on the order of the Model enumerators,
    // so a new one must go on the right side of Lumo1.
    bool zeroReply = options.zeroReply.value_or(model >= static_cast<int>(Model::Lumo1));
    switch (m_connection) {
    case Connection::Isa: m_impl = card::makeIsa(*m_device, options, zeroReply); break;
    case Connection::AmccPci: m_impl = card::makeAmcc(*m_device, options, zeroReply); break;
    // Only SecondPci gets here, since create() has turned away every other connection.
    default: m_impl = card::makeSecondPci(*m_device, options, zeroReply); break;
    }
    m_ranges = m_impl->ranges();
    // Called without the device's lock, which is the card's: the card's own calls into the
    // device are its Locked members, which leave their news to the interface instead.
    m_device->setOutputListener([impl = m_impl.get()] {
        std::lock_guard hold(impl->lock);
        impl->iface.deviceHasNews();
        impl->settle();
    });
}

// The callback holds a raw pointer to the model, and m_impl is destroyed before m_device, so it
// must be unhooked first.
Card::~Card() { m_device->setOutputListener(nullptr); }

uint32_t Card::read(size_t range, uint32_t offset, int width) { return m_impl->read(range, offset, width); }

void Card::write(size_t range, uint32_t offset, int width, uint32_t value) {
    m_impl->write(range, offset, width, value);
}

void Card::setInterruptListener(LineListener* listener) {
    std::lock_guard hold(m_impl->lock);
    m_impl->listener = listener;
}

bool Card::interruptAsserted() const {
    std::lock_guard hold(m_impl->lock);
    return m_impl->level;
}

void Card::setHostMemory(HostMemory* memory) {
    std::lock_guard hold(m_impl->lock);
    m_impl->host = memory;
    m_impl->settle();
}

void Card::setDmaChannel(IsaDmaChannel* channel) {
    std::lock_guard hold(m_impl->lock);
    m_impl->channel = channel;
    m_impl->settle();
}

std::array<uint8_t, 256> Card::configSpace() const {
    std::lock_guard hold(m_impl->lock);
    return m_impl->config();
}

void Card::setFault(CardFault fault, bool on) {
    std::lock_guard hold(m_impl->lock);
    // The two faults are separate flags: setting or clearing one leaves the other as it was.
    if (fault == CardFault::NeverAnswers)
        m_impl->neverAnswers = on;
    else
        m_impl->busError = on;
    m_impl->settle();
}

Card::StdDebugAccesses Card::stdDebugAccesses() const {
    std::lock_guard hold(m_impl->lock);
    return m_impl->iface.stdDebugAccesses();
}

// Exactly one of the low four bits must be 0 to select a line: 0x2E gives 0xE, so interrupt 9,
// while 0xF gives nullopt.
std::optional<int> isaSwitchInterrupt(uint8_t switches) {
    switch (switches & 0x0F) {
    case 0xE: return 9;
    case 0xD: return 3;
    case 0xB: return 4;
    case 0x7: return 5;
    default: return std::nullopt;
    }
}

// Bits 4 and 5 decide: 0x2E masks to 0x20, so channel 1. Both set gives nullopt, which differs
// from the valid result 0.
std::optional<int> isaSwitchDmaChannel(uint8_t switches) {
    switch (switches & 0x30) {
    case 0x20: return 1;
    case 0x10: return 3;
    case 0x00: return 0;
    default: return std::nullopt;
    }
}

}  // namespace zsim
