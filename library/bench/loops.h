// What the benchmarks of both suites share: the memcpy loop of the references, and the rates
// of a multi-threaded run added up.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace zbench {

// memcpy of `size` bytes between buffers of the thread's own for the benchmark's loop; bytes
// per second of the loop's wall time.
inline double MemcpyLoop(benchmark::State& state, size_t size) {
    std::vector<uint8_t> from(size, 0x5A), to(size);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    return static_cast<double>(state.iterations()) * static_cast<double>(size) / seconds;
}

// Each thread adds its rate (its iterations over its own loop's wall time, which lasts until the
// slowest thread ends) and gets the sum once every thread has added.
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
