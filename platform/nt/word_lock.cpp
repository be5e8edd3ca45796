#include "platform/nt/word_lock.h"

namespace nt {

// Held elsewhere: a short spin first (the holder is a few steps from its release), then sleep.
// Whoever sleeps leaves kWaitedFor in the word, so the release that follows wakes a sleeper; a
// thread that takes the lock by the exchange to kWaitedFor may wake one needlessly, never miss one.
void WordLock::lockHeld() {
    for (int spin = 0; spin < 100; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (m_state.load(std::memory_order_relaxed) == kFree && try_lock()) return;
    }
    while (m_state.exchange(kWaitedFor, std::memory_order_acquire) != kFree)
        m_state.wait(kWaitedFor, std::memory_order_relaxed);
}

}  // namespace nt
