#include "sim/device/timed_work.h"

#include <algorithm>

#include "platform/clock/clock.h"

namespace zsim {

TimedWork::TimedWork(std::mutex& lock, std::function<std::function<void()>()> news)
    : m_lock(lock), m_news(std::move(news)) {}

TimedWork::~TimedWork() { stop(); }

void TimedWork::stop() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void TimedWork::afterLocked(uint64_t micros, std::function<void()> work) {
    m_jobs.push_back({zclock::Clock::instance().nowMicros() + micros, std::move(work)});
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

bool TimedWork::await(std::unique_lock<std::mutex>& lock, uint64_t micros, std::chrono::milliseconds deadline) const {
    return m_done.wait_for(lock, deadline, [&] { return m_jobs.empty() || earliestDueLocked() > micros; });
}

void TimedWork::loop() {
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        if (m_jobs.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const uint64_t due = earliestDueLocked();
        zclock::Clock::instance().waitUntil(lock, m_wake, due,
                                            [&] { return m_stopping || m_jobs.empty() || earliestDueLocked() < due; });
        if (m_stopping) break;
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
        if (ready.empty()) continue;
        for (Job& j : ready) j.work();
        m_done.notify_all();
        std::function<void()> listener = m_news();
        lock.unlock();
        {
            std::lock_guard call(m_listenerCall);
            if (listener) listener();
        }
        lock.lock();
    }
}

}  // namespace zsim
