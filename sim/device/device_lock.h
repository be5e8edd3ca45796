// The lock that guards a device and the transport around it (a card's state too: the card's
// lock is its device's). A card takes it once for every register access, so a free lock is one
// compare-exchange to take and one subtraction to give back, where a library mutex costs some
// fifty instructions a pair.
// The word holds the holder's bit and, above it, how many threads sleep on it; a release
// wakes one of them only when there are any. Not recursive. Works with std::lock_guard,
// std::unique_lock and std::condition_variable_any; like its word, it is not copied.
#pragma once

#include <atomic>
#include <cstdint>

namespace zsim {

class DeviceLock {
public:
    bool try_lock() {
        uint32_t word = 0;
        return m_word.compare_exchange_strong(word, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void lock() {
        if (try_lock()) [[likely]]
            return;
        contend();
    }
    void unlock() {
        if (m_word.fetch_sub(kHeld, std::memory_order_release) != kHeld) [[unlikely]]
            m_word.notify_one();
    }

private:
    static constexpr uint32_t kHeld = 1, kSleeper = 2;
    void contend();
    std::atomic<uint32_t> m_word{0};
};

}  // namespace zsim
