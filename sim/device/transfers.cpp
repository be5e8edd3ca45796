#include "sim/device/transfers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zsim {

namespace {

constexpr uint32_t kMaxVarNumber = 0x3FFFFF;
constexpr uint32_t kMaxCodeLength = 4096;
// An undriven data bus reads all ones.
constexpr uint8_t kFloatingBus = 0xFF;

uint8_t* appendVar(uint8_t* out, uint32_t v) {
    using namespace zhw::block;
    if (v < kTwoBytes) {
        *out++ = static_cast<uint8_t>(v);
    } else if (v < uint32_t{kLeadBits + 1} << 8) {
        *out++ = static_cast<uint8_t>(kTwoBytes | (v >> 8));
        *out++ = static_cast<uint8_t>(v);
    } else {
        *out++ = static_cast<uint8_t>(kThreeBytes | ((v >> 16) & kLeadBits));
        *out++ = static_cast<uint8_t>(v >> 8);
        *out++ = static_cast<uint8_t>(v);
    }
    return out;
}

}  // namespace

size_t BlockRequest::header(uint8_t* out) const {
    using namespace zhw::block;
    uint8_t* end = out;
    *end++ = HeaderByte(type, area);
    // The USB driver ignores an escape packet whose second byte is "?", so an offset of 63 takes
    // the two-byte form; every reader accepts it.
    if (offset == kUsbNoRequest) {
        *end++ = kTwoBytes;
        *end++ = kUsbNoRequest;
    } else {
        end = appendVar(end, offset);
    }
    end = appendVar(end, length);
    return static_cast<size_t>(end - out);
}

std::vector<uint8_t> BlockRequest::header() const {
    uint8_t bytes[kMaxHeader];
    return {bytes, bytes + header(bytes)};
}

Transfers::Transfers(const Profile& profile, const FaultLines& faults, Interpreter& io)
    : CommandSet(io),
      m_profile(profile),
      m_faults(faults),
      m_memory(static_cast<uint8_t*>(std::calloc(profile.memorySize, 1)), &std::free) {
    if (!m_memory) throw std::bad_alloc();
    io.define("TOHOST", [this](const Command& c) { transfer(c, false); });
    io.define("TOZELK", [this](const Command& c) { transfer(c, true); });
    io.define("CLOAD", [this](const Command& c) { cmdCload(c); });
    io.define("RDADR", [this](const Command& c) { cmdRdadr(c); });
}

Transfers::Block& Transfers::start(const std::string& command, int type, int area, uint32_t offset, uint32_t length,
                                   uint8_t* data, std::function<void(Block&)> done) {
    // Made in place: a block of user memory (a stream's every block) moves no field twice.
    Block& b = m_block.emplace();
    b.request = {type, area, offset, length};
    b.command = command;
    b.data = data;
    if (!data) b.staging.assign(length, 0);
    b.limit = length;
    if (const Fault* f = m_faults.active(FaultKind::TransferShort, command)) b.limit = std::min(length, f->count);
    b.done = std::move(done);
    addExtraBytes(b);
    return b;
}

std::optional<BlockRequest> Transfers::take() {
    if (m_io.charsWaiting() || !m_block || m_block->started) return std::nullopt;
    m_block->started = true;
    m_running.store(true, std::memory_order_release);
    BlockRequest r = m_block->request;
    if (m_block->limit == 0) finish();  // cut short before its first byte
    return r;
}

bool Transfers::requestWaiting() const { return !m_io.charsWaiting() && m_block && !m_block->started; }

uint32_t Transfers::remaining() const { return m_block && m_block->started ? m_block->limit - m_block->moved : 0; }

// A transfer-stall line lets the block move up to its place and then holds it.
uint32_t Transfers::stallAllowance(const Block& b) const {
    const uint32_t allowed = b.limit - b.moved;
    const Fault* stall = m_faults.active(FaultKind::TransferStall, b.command);
    if (!stall) return allowed;
    return stall->count > b.moved ? std::min(allowed, stall->count - b.moved) : 0;
}

// The block's end: its command completes (or reports the cut), then the interpreter goes on.
void Transfers::finish() {
    m_running.store(false, std::memory_order_release);
    if (m_block->moved < m_block->request.length) {
        m_block.reset();
        setError(err::kTransfer, 1);
    } else if (m_block->done) {
        Block b = std::move(*m_block);
        m_block.reset();
        b.done(b);  // may start the command's next block
    } else {
        m_block.reset();
    }
    m_io.process();
}

bool Transfers::abort() {
    if (!m_block) return false;
    drop();
    setError(err::kTransfer, 2);
    m_io.process();
    return true;
}

void Transfers::drop() {
    m_block.reset();
    m_running.store(false, std::memory_order_release);
}

// TOHOST/TOZELK,address,length[,offset in area 0]: one block request for the whole length.
void Transfers::transfer(const Command& c, bool toDevice) {
    int64_t address, length, offset = 0;
    if (!numberParam(c, 0, 0, m_profile.memorySize, address) || !numberParam(c, 1, 0, kMaxVarNumber, length)) return;
    if (c.params.size() > 2 && !numberParam(c, 2, 0, kMaxVarNumber, offset)) return;
    if (c.params.size() > 3) return setError(err::kBadParameter, 4);
    if (address + length > m_profile.memorySize) return setError(err::kBadParameter, 2);
    if (length == 0) return;
    start(c.name, toDevice ? zhw::block::kToDevice : zhw::block::kToHost, 0, static_cast<uint32_t>(offset),
          static_cast<uint32_t>(length), m_memory.get() + address, nullptr);
}

// CLOAD,area,length: the code comes as one to-device block; then the command is known.
void Transfers::cmdCload(const Command& c) {
    int64_t area, length;
    if (!numberParam(c, 0, 0, 7, area) || !numberParam(c, 1, 1, kMaxCodeLength, length)) return;
    start(c.name, zhw::block::kToDevice, static_cast<int>(area), 0, static_cast<uint32_t>(length), nullptr,
          [this](Block& b) { m_io.load(b.staging); });
}

// RDADR,size,address: the little-endian value of 1, 2 or 4 bytes of user memory at the address,
// so that a block that came back wrong can be compared with what the device holds.
void Transfers::cmdRdadr(const Command& c) {
    int64_t size, address;
    if (!numberParam(c, 0, 1, 4, size) || !numberParam(c, 1, 0, m_profile.memorySize - 1, address)) return;
    if (size == 3) return setError(err::kBadParameter, 1);
    if (address + size > m_profile.memorySize) return setError(err::kBadParameter, 2);
    uint32_t value = 0;
    for (int64_t i = 0; i < size; ++i) value |= uint32_t{m_memory.get()[address + i]} << (8 * i);
    reply(c.name, std::to_string(value));
}

// The bytes from..from+count of the block have just moved into `bytes`; a transfer-corrupt
// line flips its bits in the byte at its place, on whichever side received it.
void Transfers::corruptMoved(const Block& b, uint32_t from, uint8_t* bytes, size_t count) const {
    const Fault* f = m_faults.active(FaultKind::TransferCorrupt, b.command);
    if (f && f->count >= from && f->count - from < count) bytes[f->count - from] ^= f->mask;
}

// A to-host block of a transfer-extra command asks the host to take more bytes than the
// command's length; they come from past the block's end, where nothing drives the bus.
void Transfers::addExtraBytes(Block& b) const {
    const Fault* f = b.request.toDevice() ? nullptr : m_faults.active(FaultKind::TransferExtra, b.command);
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
