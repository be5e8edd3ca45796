// Waits in real time until something another thread does has happened: `done` is looked at
// every millisecond until it holds or the deadline passes, which is generous because a busy
// machine may leave that thread unscheduled for seconds. The deadline only keeps a broken run
// from hanging; a test asserts the result with a message of its own.
#pragma once

#include <chrono>
#include <thread>

namespace zsim::test {

template <class Done>
bool Eventually(Done done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zsim::test
