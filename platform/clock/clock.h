// The one platform clock: library tick counts, the kernel's system time and the simulated
// hardware all read it. Tests scale it (platform time runs faster than real time) or advance it
// (jump over a deadline), so a 120 s self-test deadline is tested in milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace zclock {

class Clock {
public:
    static Clock& instance();

    // Platform time in microseconds since the clock started. Monotonic.
    uint64_t nowMicros() const;
    uint64_t nowMillis() const { return nowMicros() / 1000; }
    // Milliseconds as a 32-bit count that wraps, like a system tick count.
    uint32_t tickCount() const;

    // Platform time runs `factor` times as fast as real time (factor > 0).
    void setScale(double factor);
    double scale() const;
    // Moves platform time forward at once; sleepers and timed waits see it promptly.
    void advance(uint64_t micros);
    // Offsets the tick count so tests can place it just before the 32-bit wrap.
    void setTickCount(uint32_t ticks);
    // Back to real time, scale 1 (tests call it in their tear-down).
    void reset();

    // Calls `listener` after every change of the clock's course (advance, scale, reset), from
    // the thread that made it, so that a waiter on real time can re-measure. The listener
    // must not block and must not add or remove listeners. Returns the key for removal;
    // removal waits for a call under way.
    int addChangeListener(std::function<void()> listener);
    void removeChangeListener(int key);

    // Sleeps for `micros` of platform time.
    void sleepFor(uint64_t micros) const;
    // Hands the calling thread's sleeps to `passer` until it is cleared (null): it gets each
    // sleep's length, may move the clock on, and returns what is left to sleep. A test lets the
    // thread it drives pass a long device wait at once, never past work that is due sooner.
    static void setSleepPasser(std::function<uint64_t(uint64_t micros)> passer);

    // Waits on `cv` until `pred()` holds or platform time reaches `deadlineMicros`.
    // Returns pred() at the end. Real waits are sliced so that advance() and scale changes
    // are seen within a millisecond or two.
    template <class Pred>
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMicros,
                   Pred pred) const {
        while (!pred()) {
            uint64_t now = nowMicros();
            if (now >= deadlineMicros) return pred();
            cv.wait_for(lock, realSlice(deadlineMicros - now));
        }
        return true;
    }

private:
    struct Base {
        int64_t realNanos;        // real time (steady clock) at the last re-base
        uint64_t platformMicros;  // platform time then
        double scale;
        int64_t tickOffset;
    };

    Clock();
    std::chrono::microseconds realSlice(uint64_t platformMicros) const;
    Base base() const;
    void setBase(const Base& b);  // m_mutex held
    static uint64_t micros(const Base& b);

    void notifyChange() const;

    std::mutex m_mutex;  // one change at a time
    mutable std::mutex m_listenersMutex;
    std::map<int, std::function<void()>> m_listeners;
    int m_nextListener = 0;
    std::atomic<uint32_t> m_changes{0};
    std::atomic<int64_t> m_realBase;
    std::atomic<uint64_t> m_platformBase{0};
    std::atomic<double> m_scale{1.0};
    std::atomic<int64_t> m_tickOffset{0};
};

}  // namespace zclock
