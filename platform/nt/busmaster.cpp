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
    m_count = count;
    m_toMemory = toMemory;
    m_armed = true;
    m_tc = count == 0;
    m_fault = false;
}

void IsaDmaChannel::mask() {
    std::lock_guard lock(m_mutex);
    m_armed = false;
}

bool IsaDmaChannel::armed() const {
    std::lock_guard lock(m_mutex);
    return m_armed;
}

bool IsaDmaChannel::toMemory() const {
    std::lock_guard lock(m_mutex);
    return m_toMemory;
}

uint32_t IsaDmaChannel::residual() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

bool IsaDmaChannel::terminalCount() const {
    std::lock_guard lock(m_mutex);
    return m_tc;
}

bool IsaDmaChannel::memoryFault() const {
    std::lock_guard lock(m_mutex);
    return m_fault;
}

size_t IsaDmaChannel::deviceToMemory(const uint8_t* src, size_t count) {
    return transfer(const_cast<uint8_t*>(src), count, true);
}

size_t IsaDmaChannel::memoryToDevice(uint8_t* dst, size_t count) { return transfer(dst, count, false); }

size_t IsaDmaChannel::moveInPlace(size_t count, bool toMemory, const std::function<size_t(uint8_t*, size_t)>& move) {
    std::lock_guard lock(m_mutex);
    if (!m_armed || m_toMemory != toMemory || m_fault || !m_memory) return 0;
    uint8_t* bytes = nullptr;
    size_t run = m_memory->direct(m_address, std::min<size_t>(count, m_count), &bytes);
    if (run == 0) return 0;
    size_t n = move(bytes, run);
    m_address += n;
    m_count -= static_cast<uint32_t>(n);
    m_tc = m_count == 0;
    return n;
}

size_t IsaDmaChannel::transfer(uint8_t* data, size_t count, bool toMemory) {
    std::lock_guard lock(m_mutex);
    if (!m_armed || m_toMemory != toMemory || m_fault) return 0;
    size_t n = std::min<size_t>(count, m_count);
    if (n == 0) return 0;
    if (!m_memory || !(toMemory ? m_memory->write(m_address, data, n) : m_memory->read(m_address, data, n))) {
        m_fault = true;
        return 0;
    }
    m_address += n;
    m_count -= static_cast<uint32_t>(n);
    m_tc = m_count == 0;
    return n;
}

}  // namespace nt
