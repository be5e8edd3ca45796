#include "sim/device/device_lock.h"

namespace zsim {

namespace {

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
    if (try_lock()) return;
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

}  // namespace zsim
