// The thread that does the device work of long commands and of the runner's steps, so that
// the window goes on answering, repainting and showing progress while a device call waits.
// What that work shows (log lines, the test bar, dialogs) runs on the window's thread: the
// work hands it over with OnGui and waits for it there, so the windows are only ever touched
// from their own thread.
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

class DeviceThread {
public:
    // The thread that creates it is the window's thread: the work's window calls and its
    // completions run there.
    DeviceThread();
    // Waits for the work in hand and its completion (see Finish).
    ~DeviceThread();
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

    // Window thread: runs `work` on the device thread, then `done` back on the window's thread.
    // One piece of work at a time: nothing is started while Busy().
    void Run(std::function<void()> work, std::function<void()> done = {});
    // Window thread: from Run until its `done` has run.
    bool Busy() const { return m_busy; }
    // Window thread: waits until no work is in hand, running the work's window calls and its
    // completions meanwhile (so work that a completion starts is waited for too); for the
    // window's end, when no event loop will deliver them any more.
    void Finish();

    // Runs `call` on the window's thread: at once when called elsewhere than on a device
    // thread, else handed over and waited for. Its result is returned.
    template <class Call>
    static auto OnGui(Call&& call) -> std::invoke_result_t<Call&> {
        using Result = std::invoke_result_t<Call&>;
        DeviceThread* current = Current();
        if (current == nullptr) return call();
        if constexpr (std::is_void_v<Result>) {
            current->CallOnWindowThread([&] { call(); });
        } else {
            std::optional<Result> result;
            current->CallOnWindowThread([&] { result.emplace(call()); });
            return std::move(*result);
        }
    }
    // The device thread the caller runs on, or none.
    static DeviceThread* Current();
    // A window the device work asks the user, as OnGui, with the busy cursor lifted while it
    // shows: a question is no time for it.
    template <class Show>
    static auto Ask(Show&& show) -> std::invoke_result_t<Show&> {
        return OnGui([&] {
            const int lifted = LiftBusyCursor();
            struct Restore {
                int count;
                ~Restore() { RestoreBusyCursor(count); }
            } restore{lifted};
            return show();
        });
    }

private:
    // The busy cursors lifted, and their return.
    static int LiftBusyCursor();
    static void RestoreBusyCursor(int count);
    struct WindowCall {
        std::function<void()> call;
        bool done = false;
    };
    void Loop();
    void CallOnWindowThread(std::function<void()> call);
    // Window thread: the calls handed over so far.
    void RunWindowCalls();
    // Window thread: runs the completion of finished work, once.
    void Complete();

    // Lives on the window's thread; what is posted to it goes with it.
    std::unique_ptr<QObject> m_window;
    bool m_busy = false;
    std::function<void()> m_done;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_work;  // the work to start, empty when none
    bool m_workFinished = false;   // the work ran; its completion is due
    bool m_quit = false;
    std::deque<WindowCall*> m_calls;
    std::thread m_thread;
};
