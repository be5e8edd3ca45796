// User memory and the block transfers between it (or a command's own bytes) and the host: the
// request the device sends, the data phase the transport drives, and the faults that stall,
// cut, spoil or lengthen a block. TOHOST, TOZELK, CLOAD and RDADR are its commands. Guarded by
// the device's lock, except running(), which a transport asks at every access.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "hardware/block_request.h"
#include "sim/device/fault_lines.h"
#include "sim/device/interpreter.h"
#include "sim/device/profile.h"

namespace zsim {

// A block transfer the device asks for, as the request stream encodes it.
struct BlockRequest {
    int type = zhw::block::kToHost;  // or zhw::block::kToDevice
    int area = 0;                    // transfer area 0 to 7
    uint32_t offset = 0;             // byte offset in the area
    uint32_t length = 0;             // bytes to move (1 to 0x3FFFFF)

    bool toDevice() const { return zhw::block::ToDevice(type); }
    // The request header that follows the escape: the type and area byte, then the offset and
    // the length as variable-length numbers, most significant byte first.
    std::vector<uint8_t> header() const;
    // The same into `out`, which holds kMaxHeader bytes; returns how many it wrote.
    static constexpr size_t kMaxHeader = 7;  // the header byte and two numbers of at most three bytes
    size_t header(uint8_t* out) const;
};

// A block under way (Transfers::Block). Complete before Transfers, which makes it in place.
struct TransferBlock {
    BlockRequest request;
    std::string command;
    uint8_t* data = nullptr;       // device side of the bytes
    std::vector<uint8_t> staging;  // when the bytes are not device memory
    uint32_t moved = 0;
    uint32_t limit = 0;  // where the device ends the block
    bool started = false;
    std::function<void(TransferBlock&)> done;  // after the last byte, under the lock
};

class Transfers : public CommandSet {
public:
    using Block = TransferBlock;

    Transfers(const Profile& profile, const FaultLines& faults, Interpreter& io);
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    uint8_t* memory() { return m_memory.get(); }  // user memory, the profile's size
    const uint8_t* memory() const { return m_memory.get(); }

    // A command asks for a block: to or from `data` (user memory), or its own staging bytes
    // when `data` is null; `done` runs after the last byte. Returns the block, for a command
    // that fills its staging bytes.
    Block& start(const std::string& command, int type, int area, uint32_t offset, uint32_t length, uint8_t* data,
                 std::function<void(Block&)> done);
    bool requested() const { return m_block.has_value(); }
    // The next request, once the reply characters before it have been read; starts the block.
    std::optional<BlockRequest> take();
    bool requestWaiting() const;
    bool running() const { return m_running.load(std::memory_order_acquire); }
    uint32_t remaining() const;
    // The data phase: bytes from the device to `host` (uint8_t*) for a to-host block, or from
    // `host` (const uint8_t*) to the device for a to-device one. Inline: a bus master's every
    // piece of a block.
    template <typename Host>
    size_t move(Host* host, size_t count) {
        constexpr bool toDevice = std::is_const_v<Host>;
        if (!m_block || !m_block->started || m_block->request.toDevice() != toDevice) return 0;
        Block& b = *m_block;
        // The lines that stall or spoil a block are looked for only while one of their kinds is there.
        const bool faulty = m_faults.any(kMoveFaults);
        const size_t n = std::min<size_t>(count, faulty ? stallAllowance(b) : b.limit - b.moved);
        uint8_t* dev = bytes(b) + b.moved;
        uint8_t* received;
        if constexpr (toDevice) {
            std::memcpy(dev, host, n);
            received = dev;
        } else {
            std::memcpy(host, dev, n);
            received = host;
        }
        if (faulty) corruptMoved(b, b.moved, received, n);
        b.moved += static_cast<uint32_t>(n);
        if (b.moved == b.limit) finish();
        return n;
    }
    // The host gives the block up; false when there was none.
    bool abort();
    void drop();  // an interface reset
    // A block the transport must be told of: a request not yet taken, or (after the faults
    // changed) a running block that may move again.
    bool waitsOnHost(bool faultsChanged) const { return m_block && (!m_block->started || faultsChanged); }

private:
    uint8_t* bytes(Block& b) { return b.data ? b.data : b.staging.data(); }
    void finish();
    void transfer(const Command& c, bool toDevice);
    void cmdCload(const Command& c);
    void cmdRdadr(const Command& c);
    static constexpr uint32_t kMoveFaults =
        FaultLines::bit(FaultKind::TransferStall) | FaultLines::bit(FaultKind::TransferCorrupt);
    uint32_t stallAllowance(const Block& b) const;  // what may move of the block now
    void corruptMoved(const Block& b, uint32_t from, uint8_t* bytes, size_t count) const;
    void addExtraBytes(Block& b) const;

    const Profile& m_profile;
    const FaultLines& m_faults;
    std::unique_ptr<uint8_t, void (*)(void*)> m_memory;
    std::optional<Block> m_block;
    std::atomic<bool> m_running{false};  // m_block is there and started
};

}  // namespace zsim
