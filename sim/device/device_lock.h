// The lock that guards a device and the transport around it (a card's state too: the card's
// lock is its device's). A card takes it once for every register access, so a free lock is one
// compare-exchange to take and one subtraction to give back, where a library mutex costs some
// fifty instructions a pair.
// The word holds the holder's bit and, above it, how many threads sleep on it; a release
// wakes one of them only when there are any. Not recursive. Works with std::lock_guard,
// std::unique_lock and std::condition_variable_any; like its word, it is not copied.
//
// A card's lock is taken again and again by the one thread that runs its driver, and each
// locked instruction costs that thread as much as some twenty plain ones. So the lock is
// biased to the first thread that gives it back: that thread takes and gives it back with
// plain stores while no other thread comes. The first other taker ends the bias for good: it
// marks it ended, makes every thread of the process pass a full barrier (membarrier), and
// waits until the biased holder is out. Where the system offers no such barrier, no lock is
// biased.
#pragma once

#include <atomic>
#include <cstdint>

namespace zsim {

namespace detail {
// Its address tells the threads apart.
alignas(2) extern constinit thread_local char t_lockTag;
}  // namespace detail

class DeviceLock {
public:
    bool try_lock() {
        if (heldBiased()) return false;
        if (takeBiased()) [[likely]]
            return true;
        if (!takeWord()) return false;
        endOthersBias();
        return true;
    }
    void lock() {
        if (takeBiased()) [[likely]]
            return;
        if (!takeWord()) contend();
        endOthersBias();
    }
    void unlock() {
        if (heldBiased()) {
            m_biasHeld.store(false, std::memory_order_release);
            return;
        }
        if (m_bias.load(std::memory_order_relaxed) == kUnbiased) [[unlikely]]
            bias();
        if (m_word.fetch_sub(kHeld, std::memory_order_release) != kHeld) [[unlikely]]
            m_word.notify_one();
    }

private:
    static constexpr uint32_t kHeld = 1, kSleeper = 2;
    static constexpr uintptr_t kUnbiased = 0, kEnded = 1;
    static uintptr_t tag() { return reinterpret_cast<uintptr_t>(&detail::t_lockTag); }

    // Whether this thread holds the lock by its bias; only it writes m_biasHeld.
    bool heldBiased() const {
        return m_biasHeld.load(std::memory_order_relaxed) &&
               (m_bias.load(std::memory_order_relaxed) & ~kEnded) == tag();
    }

    // The biased thread's way in. Its store and its second look at the bias are kept in order
    // by the ender's barrier, so either this thread sees the bias ended or the ender sees it
    // holding.
    bool takeBiased() {
        if (m_bias.load(std::memory_order_relaxed) != tag()) return false;
        m_biasHeld.store(true, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (m_bias.load(std::memory_order_acquire) == tag()) [[likely]]
            return true;
        m_biasHeld.store(false, std::memory_order_release);
        return false;
    }
    bool takeWord() {
        uint32_t word = 0;
        return m_word.compare_exchange_strong(word, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void contend();
    // Under the word, on its release: the lock is biased to the thread that first gives it
    // back, so that it never holds the word and its bias at once.
    void bias();
    // Under the word: ends the bias of another thread.
    void endOthersBias() {
        const uintptr_t bias = m_bias.load(std::memory_order_relaxed);
        if (bias != kUnbiased && (bias & kEnded) == 0 && bias != tag()) [[unlikely]]
            endBias(bias);
    }
    void endBias(uintptr_t bias);

    std::atomic<uint32_t> m_word{0};
    std::atomic<bool> m_biasHeld{false};
    std::atomic<uintptr_t> m_bias{kUnbiased};
};

}  // namespace zsim
