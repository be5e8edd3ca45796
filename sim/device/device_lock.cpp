#include "sim/device/device_lock.h"

namespace zsim {

// A sleeper marks the word kSleptOn before it sleeps and takes the lock by that same exchange,
// so every release after a sleep wakes one thread: at worst one wakes to find it taken again.
void DeviceLock::wait() {
    for (int round = 0; round < 64; ++round) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (m_word.load(std::memory_order_relaxed) == kOpen && try_lock()) return;
    }
    for (;;) {
        if (m_word.exchange(kSleptOn, std::memory_order_acquire) == kOpen) return;
        m_word.wait(kSleptOn, std::memory_order_relaxed);
    }
}

}  // namespace zsim
