#include "sim/card/internal.h"

#include <vector>

namespace zsim::card {

namespace {

// While the FIFO is empty the engines move whole pieces at once: the FIFO only shows in what
// is left in it when the count runs out or one side pauses, and that stays as it would be.
constexpr size_t kPiece = 64 * 1024;

uint8_t* Scratch() {
    thread_local std::vector<uint8_t> scratch(kPiece);
    return scratch.data();
}

// Moves n bytes from the front of the FIFO through `take`, which returns how many it took.
template <class Take>
size_t drain(Fifo& fifo, size_t n, Take take) {
    uint8_t buf[kFifoBytes];
    fifo.front(buf, n);
    size_t taken = take(buf, n);
    fifo.drop(taken);
    return taken;
}

// One piece straight from the device to host memory; false when the device had nothing now.
bool pieceToHost(Interface& iface, Fifo& fifo, uint32_t& address, uint32_t& count, BusMaster& bus,
                 bool& refused) {
    uint8_t* target = nullptr;
    if (size_t run = bus.direct(address, std::min<size_t>(count, kPiece), &target)) {
        size_t n = iface.blockRead(target, run);
        address += static_cast<uint32_t>(n);
        count -= static_cast<uint32_t>(n);
        return n > 0;
    }
    uint8_t* piece = Scratch();
    size_t n = iface.blockRead(piece, std::min<size_t>(count, kPiece));
    if (n == 0) return false;
    if (!bus.access(address, piece, n, true)) {
        // The refused bytes are what the FIFO holds when the engine stops.
        fifo.push(piece, std::min(n, kFifoBytes));
        refused = true;
        return false;
    }
    address += static_cast<uint32_t>(n);
    count -= static_cast<uint32_t>(n);
    return true;
}

// One piece straight from host memory to the device; false when nothing moved.
bool pieceToDevice(Interface& iface, Fifo& fifo, uint32_t& address, uint32_t& count, BusMaster& bus) {
    uint8_t* piece = nullptr;
    size_t n = bus.direct(address, std::min<size_t>(count, kPiece), &piece);
    if (n == 0) {
        piece = Scratch();
        n = std::min<size_t>(count, kPiece);
        if (!bus.access(address, piece, n, false)) return false;  // the FIFO path meets the refusal
    }
    size_t taken = iface.blockWrite(piece, n);
    // Of what the device did not take, the FIFO keeps what it holds; the rest is fetched again
    // later, as the engine would only have fetched it then. Once the block ended nothing is
    // kept, so the count shows what the device did not take.
    size_t kept = iface.blockEnded() ? 0 : std::min(n - taken, kFifoBytes);
    fifo.push(piece + taken, kept);
    address += static_cast<uint32_t>(taken + kept);
    count -= static_cast<uint32_t>(taken + kept);
    return taken > 0;
}

}  // namespace

bool engineToHost(Interface& iface, Fifo& fifo, uint32_t& address, uint32_t& count, bool enabled,
                  BusMaster& bus) {
    bool zero = false;
    for (bool moved = true; moved;) {
        if (enabled && count && fifo.empty()) {
            bool refused = false;
            moved = pieceToHost(iface, fifo, address, count, bus, refused);
            zero = zero || count == 0;
            if (refused) return zero;
            if (moved) continue;
        }
        uint8_t buf[kFifoBytes];
        size_t n = iface.blockRead(buf, kFifoBytes - fifo.size());
        fifo.push(buf, n);
        moved = n > 0;
        if (enabled && count && !fifo.empty()) {
            size_t m = drain(fifo, std::min<size_t>(count, fifo.size()),
                             [&](uint8_t* data, size_t k) { return bus.access(address, data, k, true) ? k : 0; });
            if (m == 0) return zero;
            address += static_cast<uint32_t>(m);
            count -= static_cast<uint32_t>(m);
            zero = zero || count == 0;
            moved = true;
        }
    }
    return zero;
}

bool engineToDevice(Interface& iface, Fifo& fifo, uint32_t& address, uint32_t& count, bool enabled,
                    BusMaster& bus) {
    bool zero = false;
    for (bool moved = true; moved;) {
        moved = false;
        if (iface.blockEnded()) {
            // The device wants no more: what was fetched past its end is dropped and counts as
            // not fetched, so the count shows what the device did not take.
            address -= static_cast<uint32_t>(fifo.size());
            count += static_cast<uint32_t>(fifo.size());
            fifo.clear();
            break;
        }
        if (enabled && count && fifo.empty()) {
            moved = pieceToDevice(iface, fifo, address, count, bus);
            zero = zero || count == 0;
            if (moved) continue;
        }
        size_t room = kFifoBytes - fifo.size();
        if (enabled && count && room) {
            uint8_t buf[kFifoBytes];
            size_t n = std::min<size_t>(count, room);
            if (!bus.access(address, buf, n, false)) return zero;
            fifo.push(buf, n);
            address += static_cast<uint32_t>(n);
            count -= static_cast<uint32_t>(n);
            zero = zero || count == 0;
            moved = true;
        }
        if (!fifo.empty()) {
            size_t n = drain(fifo, fifo.size(), [&](uint8_t* data, size_t k) { return iface.blockWrite(data, k); });
            moved = moved || n > 0 || iface.blockEnded();
        }
    }
    return zero;
}

}  // namespace zsim::card
