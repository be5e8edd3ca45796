// A lock held a few steps at a time, nearly always by one thread, and never across a wait (the
// page tables and ledgers, the I/O manager's lists, the DMA adapter, the interrupt lines, the
// ISA DMA channel). Taking a free lock is one compare-exchange and giving it back one exchange,
// where a library mutex costs some fifty instructions a pair; a thread that finds it held spins
// a while, then sleeps on the word. Not recursive.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace nt {

class WordLock {
public:
    WordLock() = default;
    WordLock(const WordLock&) = delete;
    WordLock& operator=(const WordLock&) = delete;

    void lock() {
        if (!try_lock()) [[unlikely]]
            lockHeld();
    }
    bool try_lock() {
        uint32_t free = kFree;
        return m_state.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock() {
        if (m_state.exchange(kFree, std::memory_order_release) == kWaitedFor) [[unlikely]]
            m_state.notify_one();
    }

private:
    // Only a release that finds kWaitedFor wakes a sleeper.
    static constexpr uint32_t kFree = 0, kHeld = 1, kWaitedFor = 2;
    void lockHeld();
    std::atomic<uint32_t> m_state{kFree};
};

// A lock held for a few steps by threads that neither wait nor stay long while they hold it
// (a DPC queue's list, an interrupt line's state and its service, whose routines run above
// DISPATCH_LEVEL, where nothing waits): taking it is one exchange and releasing it
// one store, where a word lock's release is a second exchange so as to find a sleeper. A thread
// that finds it held yields until it is free, so none sleeps on it.
class YieldLock {
public:
    void lock() {
        while (m_held.exchange(true, std::memory_order_acquire))
            while (m_held.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    bool try_lock() {
        return !m_held.load(std::memory_order_relaxed) && !m_held.exchange(true, std::memory_order_acquire);
    }
    void unlock() { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held{false};
};

}  // namespace nt
