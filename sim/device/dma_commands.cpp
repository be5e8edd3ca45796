// What the host's transfer checks lean on: RDADR reads user memory back by text, so that a
// block that came back wrong can be compared with what the device holds; and the faults that
// spoil a block or a reply on its way.
#include "sim/device/device.h"

namespace zsim {

namespace {

// An undriven data bus reads all ones.
constexpr uint8_t kFloatingBus = 0xFF;

}  // namespace

// RDADR,size,address: the little-endian value of 1, 2 or 4 bytes of user memory at the address.
void Device::cmdRdadr(const Command& c) {
    int64_t size, address;
    if (!numberParam(c, 0, 1, 4, size) || !numberParam(c, 1, 0, m_profile.memorySize - 1, address)) return;
    if (size == 3) return setError(err::kBadParameter, 1);
    if (address + size > m_profile.memorySize) return setError(err::kBadParameter, 2);
    uint32_t value = 0;
    for (int64_t i = 0; i < size; ++i) value |= uint32_t{m_memory.get()[address + i]} << (8 * i);
    reply(c.name, std::to_string(value));
}

// A short-reply line keeps only the first numbers of the command's reply lines.
std::string Device::shortenedReply(const std::string& command, const std::string& line) const {
    const Fault* f = activeFault(FaultKind::ShortReply, command);
    if (!f || f->command != command) return line;
    size_t end = 0;
    for (uint32_t kept = 0; kept < f->count && end != std::string::npos; ++kept) {
        size_t start = line.find_first_not_of(' ', end);
        end = start == std::string::npos ? std::string::npos : line.find(' ', start);
    }
    return f->count == 0 ? std::string() : line.substr(0, end);
}

// The bytes from..from+count of the block have just moved into `bytes`; a transfer-corrupt
// line flips its bits in the byte at its place, on whichever side received it.
void Device::corruptMoved(const Block& b, uint32_t from, uint8_t* bytes, size_t count) const {
    const Fault* f = activeFault(FaultKind::TransferCorrupt, b.command);
    if (f && f->count >= from && f->count - from < count) bytes[f->count - from] ^= f->mask;
}

// A to-host block of a transfer-extra command asks the host to take more bytes than the
// command's length; they come from past the block's end, where nothing drives the bus.
void Device::addExtraBytes(Block& b) const {
    const Fault* f = b.request.toDevice() ? nullptr : activeFault(FaultKind::TransferExtra, b.command);
    if (!f) return;
    const uint32_t length = b.request.length;
    if (b.data) {
        b.staging.assign(b.data, b.data + length);
        b.data = nullptr;
    }
    b.staging.resize(length + f->count, kFloatingBus);
    if (b.limit == length) b.limit += f->count;
    b.request.length += f->count;
}

}  // namespace zsim
