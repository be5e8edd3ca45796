/*
 * Moves bytes between a device interface and host memory through a FIFO, with one function for
 * each direction. A call repeats until a pass moves nothing or a host access fails, and advances
 * address and count as host memory is read or written. It returns true when count ran down to 0
 * during the call. The FIFO, address and count belong to the caller and carry an unfinished
 * transfer into the next call.
 */
#include "platform/sim/card/internal.h"

namespace zsim::card {

namespace {
// Moves n bytes from the front of the FIFO through `take`, which returns how many it took.
template <class Take>
size_t drain(std::deque<uint8_t>& fifo, size_t n, Take take) {
    uint8_t buf[kFifoBytes];
    std::copy_n(fifo.begin(), n, buf);
    size_t taken = take(buf, n);
    fifo.erase(fifo.begin(), fifo.begin() + static_cast<long>(taken));
    return taken;
}
}  // namespace

bool engineToHost(Interface& iface, std::deque<uint8_t>& fifo, uint32_t& address, uint32_t& count, bool enabled,
                  const HostAccess& access) {
    bool zero = false;
    for (bool moved = true; moved;) {
        uint8_t buf[kFifoBytes];
        // The device fills the FIFO even while the engine is disabled or count is 0.
        size_t n = iface.blockRead(buf, kFifoBytes - fifo.size());
        fifo.insert(fifo.end(), buf, buf + n);
        moved = n > 0;
        if (enabled && count && !fifo.empty()) {
            size_t m = drain(fifo, std::min<size_t>(count, fifo.size()),
                             [&](uint8_t* data, size_t k) { return access(address, data, k, true) ? k : 0; });
            // The host access failed: the bytes stay in the FIFO and address and count stand
            // still, so a later call can try them again.
            if (m == 0) return zero;
            address += static_cast<uint32_t>(m);
            count -= static_cast<uint32_t>(m);
            zero = zero || count == 0;
            moved = true;
        }
    }
    return zero;
}

bool engineToDevice(Interface& iface, std::deque<uint8_t>& fifo, uint32_t& address, uint32_t& count, bool enabled,
                    const HostAccess& access) {
    bool zero = false;
    for (bool moved = true; moved;) {
        moved = false;
        size_t room = kFifoBytes - fifo.size();
        if (enabled && count && room) {
            uint8_t buf[kFifoBytes];
            size_t n = std::min<size_t>(count, room);
            if (!access(address, buf, n, false)) return zero;
            fifo.insert(fifo.end(), buf, buf + n);
            address += static_cast<uint32_t>(n);
            count -= static_cast<uint32_t>(n);
            zero = zero || count == 0;
            moved = true;
        }
        if (!fifo.empty()) {
            size_t n = drain(fifo, fifo.size(), [&](uint8_t* data, size_t k) { return iface.blockWrite(data, k); });
            // Once the block has ended, bytes the device left are dropped, although address and
            // count have already passed them.
            if (iface.blockEnded()) fifo.clear();
            moved = moved || n > 0;
        }
    }
    return zero;
}

}  // namespace zsim::card
