// The rates of one multi-threaded run added up: each thread adds its rate (its iterations over
// its own loop's wall time, which lasts until the slowest thread ends) and gets the sum once
// every thread has added.
#pragma once

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace zbench {

struct Aggregate {
    std::mutex mutex;
    std::condition_variable all;
    double sum = 0;
    int in = 0;

    // Before the run's loops start (they start together).
    void reset() {
        std::lock_guard lock(mutex);
        sum = 0;
        in = 0;
    }
    double add(const benchmark::State& state, double rate) {
        std::unique_lock lock(mutex);
        sum += rate;
        if (++in == state.threads()) all.notify_all();
        all.wait(lock, [&] { return in == state.threads(); });
        return sum;
    }
};

}  // namespace zbench
