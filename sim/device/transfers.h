// User memory and the block transfers between it (or a command's own bytes) and the host: the
// request the device sends, the data phase the transport drives, and the faults that stall,
// cut, spoil or lengthen a block. TOHOST, TOZELK, CLOAD and RDADR are its commands. Guarded by
// the device's lock, except running(), which a transport asks at every access.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
    // The data phase: bytes from the device to `hostOut`, or from `hostIn` to the device.
    size_t move(uint8_t* hostOut, const uint8_t* hostIn, size_t count);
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
    void corruptMoved(const Block& b, uint32_t from, uint8_t* bytes, size_t count) const;
    void addExtraBytes(Block& b) const;

    const Profile& m_profile;
    const FaultLines& m_faults;
    std::unique_ptr<uint8_t, void (*)(void*)> m_memory;
    std::optional<Block> m_block;
    std::atomic<bool> m_running{false};  // m_block is there and started
};

}  // namespace zsim
