#include "sim/device/device_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace zsim {

alignas(2) constinit thread_local char detail::t_lockTag = 0;

namespace {

// Whether this process may ask for the barrier that ends a bias; asked once.
bool BarrierOffered() {
    static const bool offered = [] {
        const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
               syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    }();
    return offered;
}

// Tells the core that this is a spin, so that it yields to the holder's hyperthread.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// Held by another thread, which lets go within a few steps as a rule: a short spin, then the
// thread counts itself among the sleepers until the holder's bit is clear, and takes the lock
// and leaves the count in one exchange. Any change of the word (a release, another sleeper)
// wakes it to look again.
void DeviceLock::contend() {
    for (int spin = 64; spin > 0 && (m_word.load(std::memory_order_relaxed) & kHeld) != 0; --spin) pause();
    if (takeWord()) return;
    uint32_t word = m_word.fetch_add(kSleeper, std::memory_order_relaxed) + kSleeper;
    for (;;) {
        if ((word & kHeld) == 0) {
            if (m_word.compare_exchange_weak(word, word - kSleeper + kHeld, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
            continue;  // the word changed: look again at what it is now
        }
        m_word.wait(word, std::memory_order_relaxed);
        word = m_word.load(std::memory_order_relaxed);
    }
}

void DeviceLock::bias() { m_bias.store(BarrierOffered() ? tag() : kEnded, std::memory_order_relaxed); }

void DeviceLock::endBias(uintptr_t bias) {
    m_bias.store(bias | kEnded, std::memory_order_relaxed);
    // Every running thread passes a full barrier: from here on the biased thread sees the bias
    // ended, or it is seen holding. A child of fork may have to register for the barrier anew.
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0 &&
        (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0 ||
         syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0))
        std::abort();
    for (int spin = 0; m_biasHeld.load(std::memory_order_acquire); ++spin)
        if (spin < 64)
            pause();
        else
            std::this_thread::yield();
}

}  // namespace zsim
