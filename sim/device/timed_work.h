// The device's clock-driven jobs: work that runs once some platform time has passed (a flash
// result, the steps of a restart), on a thread of its own that waits on the platform clock.
// The work runs under the device's lock, which the owner passes in; the thread sleeps on a
// mutex of its own (the clock's timed wait needs one), starts with the first job and ends with
// stop().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/device/device_lock.h"

namespace zsim {

class TimedWork {
public:
    // `news` is called under the lock after jobs ran; the function it gives back (when not
    // empty) is called without the lock, guarded by listenerCall().
    TimedWork(DeviceLock& lock, std::function<std::function<void()>()> news);
    ~TimedWork();
    TimedWork(const TimedWork&) = delete;
    TimedWork& operator=(const TimedWork&) = delete;

    // Ends the thread; jobs still waiting never run. Called without the lock.
    void stop();
    // Runs `work` under the lock once `micros` of platform time have passed (lock held).
    void afterLocked(uint64_t micros, std::function<void()> work);
    // When the earliest job is due, in platform microseconds (lock held).
    std::optional<uint64_t> nextLocked() const;
    // Waits up to `deadline` of real time until no job is due at `micros` or before.
    bool await(std::unique_lock<DeviceLock>& lock, uint64_t micros, std::chrono::milliseconds deadline) const;
    // Held while the thread calls the listener news gave, so that a listener is not replaced
    // in the middle of its call.
    std::mutex& listenerCall() { return m_listenerCall; }

private:
    struct Job {
        uint64_t due;  // platform microseconds
        std::function<void()> work;
    };
    uint64_t earliestDueLocked() const;  // m_jobs not empty
    void loop();

    static constexpr uint64_t kNone = UINT64_MAX;

    DeviceLock& m_lock;
    const std::function<std::function<void()>()> m_news;
    std::vector<Job> m_jobs;                    // m_lock held
    mutable std::condition_variable_any m_done;  // jobs have run
    // What the thread sleeps on, taken after m_lock where both are held.
    std::mutex m_sleep;
    std::condition_variable m_wake;
    uint64_t m_firstDue = kNone;  // the earliest job's due time, m_sleep held
    bool m_stopping = false;      // m_sleep held
    std::mutex m_listenerCall;
    std::thread m_thread;
};

}  // namespace zsim
