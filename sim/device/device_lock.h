// The lock that guards a device and the transport around it. A card takes it for every
// character and register access, so a free lock is taken with one compare-exchange and given
// back with one exchange, where a library mutex costs some fifty instructions a pair. A thread
// that finds it held spins briefly (holds are a few steps), then sleeps on the word until the
// holder gives it back. Not recursive. Works with std::lock_guard, std::unique_lock and
// std::condition_variable_any.
#pragma once

#include <atomic>
#include <cstdint>

namespace zsim {

class DeviceLock {
public:
    DeviceLock() = default;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    void lock() {
        uint32_t seen = kOpen;
        if (!m_word.compare_exchange_strong(seen, kTaken, std::memory_order_acquire, std::memory_order_relaxed))
            [[unlikely]]
            wait();
    }
    bool try_lock() {
        uint32_t seen = kOpen;
        return m_word.compare_exchange_strong(seen, kTaken, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() {
        // Only a holder that some thread slept on has one to wake.
        if (m_word.exchange(kOpen, std::memory_order_release) == kSleptOn) [[unlikely]]
            m_word.notify_one();
    }

private:
    static constexpr uint32_t kOpen = 0, kTaken = 1, kSleptOn = 2;
    void wait();
    std::atomic<uint32_t> m_word{kOpen};
};

}  // namespace zsim
