/*
 * Moves bytes between a device and host memory over one DMA channel, keeping the bus address, the
 * bytes left and the status flags in step. Each move checks arming, direction and fault, cuts the
 * request to the count left, and has advance() book what was moved. One mutex orders the changes,
 * while the status queries read atomics without it and so do not wait for a copy under way.
 */
#include "platform/nt/busmaster.h"

#include <algorithm>
#include <mutex>

namespace nt {

void IsaDmaChannel::setHostMemory(HostMemory* memory) {
    std::lock_guard lock(m_mutex);
    m_memory = memory;
}

void IsaDmaChannel::program(uint64_t busAddress, uint32_t count, bool toMemory) {
    std::lock_guard lock(m_mutex);
    m_address = busAddress;
    m_count.store(count, std::memory_order_release);
    m_toMemory.store(toMemory, std::memory_order_release);
    m_tc.store(count == 0, std::memory_order_release);
    m_fault.store(false, std::memory_order_release);
    // Stored last, so a lock-free reader that sees this arming also sees the count, direction and
    // flags stored above.
    m_armed.store(true, std::memory_order_release);
}

void IsaDmaChannel::mask() {
    std::lock_guard lock(m_mutex);
    m_armed.store(false, std::memory_order_release);
}

// Under the lock: the bytes moved leave the count.
void IsaDmaChannel::advance(size_t n) {
    m_address += n;
    // n must not exceed the count, or the unsigned subtraction wraps. After 512 programmed and 200
    // moved, 312 are left; a transfer() of 400 then moves 312 and raises terminal count.
    const uint32_t left = m_count.load(std::memory_order_relaxed) - static_cast<uint32_t>(n);
    m_count.store(left, std::memory_order_release);
    m_tc.store(left == 0, std::memory_order_release);
}

bool IsaDmaChannel::armed() const { return m_armed.load(std::memory_order_acquire); }

bool IsaDmaChannel::toMemory() const { return m_toMemory.load(std::memory_order_acquire); }

uint32_t IsaDmaChannel::residual() const { return m_count.load(std::memory_order_acquire); }

bool IsaDmaChannel::terminalCount() const { return m_tc.load(std::memory_order_acquire); }

bool IsaDmaChannel::memoryFault() const { return m_fault.load(std::memory_order_acquire); }

// Under the lock: armed, in this direction and not stopped by a fault.
bool IsaDmaChannel::servesLocked(bool toMemory) const {
    return m_armed.load(std::memory_order_relaxed) && m_toMemory.load(std::memory_order_relaxed) == toMemory &&
           !m_fault.load(std::memory_order_relaxed);
}

size_t IsaDmaChannel::deviceToMemory(const uint8_t* src, size_t count) {
    return transfer(const_cast<uint8_t*>(src), count, true);
}

size_t IsaDmaChannel::memoryToDevice(uint8_t* dst, size_t count) { return transfer(dst, count, false); }

size_t IsaDmaChannel::moveInPlace(size_t count, bool toMemory, const std::function<size_t(uint8_t*, size_t)>& move) {
    std::lock_guard lock(m_mutex);
    if (!servesLocked(toMemory) || !m_memory) return 0;
    uint8_t* bytes = nullptr;
    size_t run = m_memory->direct(m_address, std::min<size_t>(count, m_count.load(std::memory_order_relaxed)), &bytes);
    if (run == 0) return 0;
    // The callback runs under the lock, so it must not call back into a member that takes it, and
    // must not return more than run.
    size_t n = move(bytes, run);
    advance(n);
    return n;
}

size_t IsaDmaChannel::transfer(uint8_t* data, size_t count, bool toMemory) {
    std::lock_guard lock(m_mutex);
    if (!servesLocked(toMemory)) return 0;
    size_t n = std::min<size_t>(count, m_count.load(std::memory_order_relaxed));
    if (n == 0) return 0;
    // A failure latches the fault and leaves address and count as they were; further moves return
    // 0 until program() clears it.
    if (!m_memory || !(toMemory ? m_memory->write(m_address, data, n) : m_memory->read(m_address, data, n))) {
        m_fault.store(true, std::memory_order_release);
        return 0;
    }
    advance(n);
    return n;
}

}  // namespace nt
