// What the machine's bus masters reach on the host side: host memory by bus address, through
// the DMA adapter's map registers, and the channels of the system DMA controller that an ISA
// card moves its bytes through. The kernel side backs both; the simulated cards use them.
#pragma once

#include "platform/nt/word_lock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace nt {

// Host memory as a bus master or a DMA channel reaches it: by 32-bit bus address, through the
// map registers of the kernel side. False means no mapping covers the range (a master abort).
class HostMemory {
public:
    virtual ~HostMemory() = default;
    virtual bool read(uint64_t busAddress, uint8_t* dst, size_t count) = 0;
    virtual bool write(uint64_t busAddress, const uint8_t* src, size_t count) = 0;
    // The host bytes from `busAddress` that a bus master may reach in place, in one run of at
    // most `count`: *bytes points at them and the length comes back; 0 when there are none
    // (then read and write say what the bus gives). Valid while the mapping stays.
    virtual size_t direct(uint64_t, size_t, uint8_t** bytes) {
        *bytes = nullptr;
        return 0;
    }
};

// One channel of the system DMA controller, as the ISA card uses it: the kernel side programs
// an address, a count and a direction; the card moves bytes through it while it asks for
// service; the count left is the residual that the adapter reads back.
class IsaDmaChannel {
public:
    explicit IsaDmaChannel(int number) : m_number(number) {}
    int number() const { return m_number; }

    void setHostMemory(HostMemory* memory);
    // Arms the channel for `count` bytes from `busAddress`; `toMemory` is a transfer from the
    // device into host memory. Clears the terminal count.
    void program(uint64_t busAddress, uint32_t count, bool toMemory);
    void mask();  // the channel stops serving requests
    bool armed() const;
    bool toMemory() const;
    uint32_t residual() const;   // bytes of the programmed count not moved
    bool terminalCount() const;  // the programmed count ran out
    bool memoryFault() const;    // an access found no mapping; the channel stopped

    // The card's side: each moves at most what the count leaves and returns the bytes moved.
    size_t deviceToMemory(const uint8_t* src, size_t count);
    size_t memoryToDevice(uint8_t* dst, size_t count);
    // In place: `move` gets up to `count` host bytes at the channel's address (a run that host
    // memory offers directly) and returns how many the device moved; 0 when no run is offered.
    size_t moveInPlace(size_t count, bool toMemory, const std::function<size_t(uint8_t*, size_t)>& move);

private:
    size_t transfer(uint8_t* data, size_t count, bool toMemory);
    bool servesLocked(bool toMemory) const;
    void advance(size_t n);

    const int m_number;
    mutable WordLock m_mutex;
    HostMemory* m_memory = nullptr;
    uint64_t m_address = 0;
    // Changed under the lock; each read on its own without it (the card asks for them
    // around every byte it serves, and one value alone is what the lock would give too).
    std::atomic<uint32_t> m_count{0};
    std::atomic<bool> m_armed{false}, m_toMemory{true}, m_tc{false}, m_fault{false};
};

}  // namespace nt
