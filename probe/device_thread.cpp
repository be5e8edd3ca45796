/*
 * Runs one piece of work at a time on a second thread and brings its completion back to the
 * window's thread. Run stores the work in m_work; Loop takes it, runs it unlocked and posts
 * Complete to m_window. During the work, CallOnWindowThread goes the other way: it queues a call
 * and blocks until RunWindowCalls has run it. m_mutex guards the work, the calls and the finished
 * and quit flags, while m_busy and m_done belong to the window's thread and take no lock.
 */
#include "probe/device_thread.h"

#include <QApplication>

namespace {

thread_local DeviceThread* t_current = nullptr;

}  // namespace

// m_thread is declared last, so the mutex, the flags and m_window exist before Loop starts.
DeviceThread::DeviceThread() : m_window(std::make_unique<QObject>()), m_thread([this] { Loop(); }) {}

DeviceThread::~DeviceThread() {
    Finish();
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

DeviceThread* DeviceThread::Current() { return t_current; }

int DeviceThread::LiftBusyCursor() {
    int lifted = 0;
    for (; QApplication::overrideCursor() != nullptr; ++lifted) QApplication::restoreOverrideCursor();
    return lifted;
}

void DeviceThread::RestoreBusyCursor(int count) {
    for (; count > 0; --count) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void DeviceThread::Run(std::function<void()> work, std::function<void()> done) {
    if (m_busy) return;
    m_busy = true;
    m_done = std::move(done);
    {
        std::lock_guard lock(m_mutex);
        m_work = std::move(work);
    }
    m_changed.notify_all();
}

void DeviceThread::Loop() {
    t_current = this;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_work; });
        if (!m_work) return;
        std::function<void()> work = std::move(m_work);
        m_work = nullptr;
        // Unlocked because the work may hand over window calls, and these take the same mutex.
        lock.unlock();
        work();
        lock.lock();
        m_workFinished = true;
        m_changed.notify_all();
        QMetaObject::invokeMethod(
            m_window.get(), [this] { Complete(); }, Qt::QueuedConnection);
    }
}

void DeviceThread::CallOnWindowThread(std::function<void()> call) {
    WindowCall pending{std::move(call)};
    std::unique_lock lock(m_mutex);
    m_calls.push_back(&pending);
    m_changed.notify_all();
    QMetaObject::invokeMethod(
        m_window.get(), [this] { RunWindowCalls(); }, Qt::QueuedConnection);
    // The queue holds a pointer to this stack object, so the wait must last until the call is
    // done.
    m_changed.wait(lock, [&pending] { return pending.done; });
}

void DeviceThread::RunWindowCalls() {
    std::unique_lock lock(m_mutex);
    while (!m_calls.empty()) {
        WindowCall* pending = m_calls.front();
        m_calls.pop_front();
        lock.unlock();
        pending->call();
        lock.lock();
        pending->done = true;
        m_changed.notify_all();
    }
}

void DeviceThread::Complete() {
    {
        std::lock_guard lock(m_mutex);
        // Finish may have completed the work already; the event Loop posted then finds the flag
        // cleared and does nothing.
        if (!m_workFinished) return;
        m_workFinished = false;
    }
    // Cleared before the completion runs, so that it can call Run again.
    m_busy = false;
    std::function<void()> done = std::move(m_done);
    m_done = nullptr;
    if (done) done();
}

void DeviceThread::Finish() {
    while (m_busy) {
        bool finished = false;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_workFinished || !m_calls.empty(); });
            finished = m_workFinished;
        }
        RunWindowCalls();
        if (finished) Complete();
    }
}
