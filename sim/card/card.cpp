#include "sim/card/card.h"

#include <stdexcept>

#include "sim/card/internal.h"

namespace zsim {

// --- cards -----------------------------------------------------------------------------------

namespace {
struct Busy {
    explicit Busy(bool& flag) : m_flag(flag), m_was(flag) { flag = true; }
    ~Busy() { m_flag = m_was; }
    bool& m_flag;
    bool m_was;
};

// Out of line: the check runs on every register access, the throw never on a good one.
[[noreturn, gnu::cold, gnu::noinline]] void outOfRange(const char* what) { throw std::out_of_range(what); }

[[gnu::always_inline]] inline void checkAccess(const std::vector<PortRange>& ranges, size_t range, uint32_t offset, int width) {
    if (width != 1 && width != 2 && width != 4) outOfRange("register width must be 1, 2 or 4");
    if (range >= ranges.size() || offset >= ranges[range].length || ranges[range].length - offset < uint32_t(width))
        outOfRange("register access outside the card's range");
}
}  // namespace

std::unique_ptr<Card> Card::create(const DeviceDesc& desc, const CardOptions& options) {
    if (desc.connection != Connection::Isa && desc.connection != Connection::AmccPci &&
        desc.connection != Connection::SecondPci)
        throw std::invalid_argument("device " + std::to_string(desc.number) + " is not on an interface card");
    return std::unique_ptr<Card>(new Card(desc, options));
}

Card::Card(const DeviceDesc& desc, const CardOptions& options)
    : m_connection(desc.connection), m_options(options), m_device(std::make_unique<Device>(desc)) {
    int model = static_cast<int>(desc.model);
    bool zeroReply = options.zeroReply.value_or(model >= static_cast<int>(Model::Lumo1));
    switch (m_connection) {
    case Connection::Isa: m_impl = card::makeIsa(*m_device, options, zeroReply); break;
    case Connection::AmccPci: m_impl = card::makeAmcc(*m_device, options, zeroReply); break;
    default: m_impl = card::makeSecondPci(*m_device, options, zeroReply); break;
    }
    m_ranges = m_impl->ranges();
    // The device also calls this from inside the card's own calls into it: those settle anyway.
    m_device->setOutputListener([this] {
        std::lock_guard lock(m_lock);
        m_impl->iface.deviceHasNews();
        if (!m_busy) {
            Busy busy(m_busy);
            settle();
        }
    });
}

Card::~Card() { m_device->setOutputListener(nullptr); }

uint32_t Card::read(size_t range, uint32_t offset, int width) {
    checkAccess(m_ranges, range, offset, width);
    std::lock_guard lock(m_lock);
    Busy busy(m_busy);
    if (m_neverAnswers) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    bool level;
    uint32_t v = m_impl->read(range, offset, width, level);
    setLine(level);
    return v;
}

void Card::write(size_t range, uint32_t offset, int width, uint32_t value) {
    checkAccess(m_ranges, range, offset, width);
    std::lock_guard lock(m_lock);
    Busy busy(m_busy);
    if (m_neverAnswers) return;
    setLine(m_impl->write(range, offset, width, value));
}

void Card::settle() { setLine(m_impl->settle(m_neverAnswers)); }

void Card::lineChanged(bool level) {
    m_line = level;
    if (m_listener) m_listener->lineChanged(level);
}

void Card::setInterruptListener(LineListener* listener) {
    std::lock_guard lock(m_lock);
    m_listener = listener;
}

bool Card::interruptAsserted() const {
    std::lock_guard lock(m_lock);
    return m_line;
}

void Card::setHostMemory(HostMemory* memory) {
    std::lock_guard lock(m_lock);
    m_impl->host = memory;
    Busy busy(m_busy);
    settle();
}

void Card::setDmaChannel(IsaDmaChannel* channel) {
    std::lock_guard lock(m_lock);
    m_impl->channel = channel;
    Busy busy(m_busy);
    settle();
}

std::array<uint8_t, 256> Card::configSpace() const {
    std::lock_guard lock(m_lock);
    return m_impl->config();
}

void Card::setFault(CardFault fault, bool on) {
    std::lock_guard lock(m_lock);
    if (fault == CardFault::NeverAnswers)
        m_neverAnswers = on;
    else
        m_impl->busError = on;
    Busy busy(m_busy);
    settle();
}

Card::StdDebugAccesses Card::stdDebugAccesses() const {
    std::lock_guard lock(m_lock);
    return m_impl->iface.stdDebugAccesses();
}

std::optional<int> isaSwitchInterrupt(uint8_t switches) {
    switch (switches & 0x0F) {
    case 0xE: return 9;
    case 0xD: return 3;
    case 0xB: return 4;
    case 0x7: return 5;
    default: return std::nullopt;
    }
}

std::optional<int> isaSwitchDmaChannel(uint8_t switches) {
    switch (switches & 0x30) {
    case 0x20: return 1;
    case 0x10: return 3;
    case 0x00: return 0;
    default: return std::nullopt;
    }
}

}  // namespace zsim
