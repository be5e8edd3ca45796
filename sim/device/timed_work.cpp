/*
 * Runs jobs at their due time on the platform clock, on one thread started by the first job.
 * Callers queue work in m_jobs under the device's lock, while m_firstDue carries the earliest due
 * time to the thread under m_sleep. The loop sleeps until then, runs what is due under the
 * device's lock, wakes await(), and calls the listener after releasing that lock.
 */
#include "sim/device/timed_work.h"

#include <algorithm>

#include "platform/clock/clock.h"

namespace zsim {

TimedWork::TimedWork(DeviceLock& lock, std::function<std::function<void()>()> news)
    : m_lock(lock), m_news(std::move(news)) {}

TimedWork::~TimedWork() { stop(); }

void TimedWork::stop() {
    {
        std::lock_guard sleep(m_sleep);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void TimedWork::afterLocked(uint64_t micros, std::function<void()> work) {
    const uint64_t due = zclock::Clock::instance().nowMicros() + micros;
    m_jobs.push_back({due, std::move(work)});
    {
        std::lock_guard sleep(m_sleep);
        m_firstDue = std::min(m_firstDue, due);
    }
    if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
    m_wake.notify_all();
}

uint64_t TimedWork::earliestDueLocked() const {
    return std::min_element(m_jobs.begin(), m_jobs.end(), [](const Job& a, const Job& b) { return a.due < b.due; })
        ->due;
}

std::optional<uint64_t> TimedWork::nextLocked() const {
    if (m_jobs.empty()) return std::nullopt;
    return earliestDueLocked();
}

bool TimedWork::await(std::unique_lock<DeviceLock>& lock, uint64_t micros, std::chrono::milliseconds deadline) const {
    return m_done.wait_for(lock, deadline, [&] { return m_jobs.empty() || earliestDueLocked() > micros; });
}

void TimedWork::loop() {
    std::unique_lock sleep(m_sleep);
    while (!m_stopping) {
        if (m_firstDue == kNone) {
            m_wake.wait(sleep);
            continue;
        }
        const uint64_t due = m_firstDue;
        // A sooner job also ends the wait: with due at 500 and a new job at 300, this pass may
        // find nothing ready, sets m_firstDue again and then waits for 300.
        zclock::Clock::instance().waitUntil(sleep, m_wake, due, [&] { return m_stopping || m_firstDue < due; });
        if (m_stopping) break;
        // Released before the device's lock is taken, because afterLocked() takes the two in the
        // other order and holding both here could deadlock.
        sleep.unlock();
        std::unique_lock lock(m_lock);
        const uint64_t now = zclock::Clock::instance().nowMicros();
        std::vector<Job> ready;
        for (auto it = m_jobs.begin(); it != m_jobs.end();) {
            if (it->due <= now) {
                ready.push_back(std::move(*it));
                it = m_jobs.erase(it);
            } else {
                ++it;
            }
        }
        std::function<void()> listener;
        if (!ready.empty()) {
            for (Job& j : ready) j.work();
            m_done.notify_all();
            listener = m_news();
        }
        {
            // The jobs that ran may have added others.
            std::lock_guard relook(m_sleep);
            // Worked out from m_jobs under both locks, so a job added while the thread was busy is
            // not missed.
            m_firstDue = m_jobs.empty() ? kNone : earliestDueLocked();
        }
        lock.unlock();
        if (listener) {
            std::lock_guard call(m_listenerCall);
            listener();
        }
        sleep.lock();
    }
}

}  // namespace zsim
