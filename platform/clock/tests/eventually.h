// Waits until a state comes about that another thread reaches and that no event marks, only a
// poll shows (a driver's line count, a request a driver holds): `done` is looked at again each
// time the scheduler has let the other threads run, never after a fixed pause. The deadline
// only keeps a broken run from hanging; a test asserts the result with a message of its own.
// A state that has an event (a count raised, a listener called, the device's timer done) is
// waited on through that event instead.
#pragma once

#include <chrono>
#include <thread>

namespace zclock::test {

template <class Done>
bool Eventually(Done done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::yield();
    }
    return true;
}

}  // namespace zclock::test
