// Devices side by side: each thread drives a device of its own (round trips, and ZkToHost of
// 1 MiB), with one thread first as the reference; the aggregate rate of eight is printed
// against one device's.
#include "library/bench/suite.h"
#include "library/include/zkapi.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zbench {
namespace {

// The threads of one run add their rates here; each gets the sum once all have added.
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

Aggregate g_aggregate;

// Reports the run's aggregate against one device's (the run with one thread sets that).
void Report(benchmark::State& state, const std::string& what, double rate) {
    double total = g_aggregate.add(state, rate);
    if (state.thread_index() != 0) return;
    if (state.threads() == 1)
        SetReference("one_device_" + what, total);
    else
        Compare(state, "one_device_" + what, total);
}

void RoundTrips(benchmark::State& state) {
    if (state.thread_index() == 0) g_aggregate.reset();
    const int16_t hand = Hand(state.thread_index());
    if (hand < 0) {
        state.SkipWithError("not enough devices");
        return;
    }
    LoopTimer timer;
    for (auto _ : state) {
        if (!ErrRoundTrip(hand)) {
            state.SkipWithError("the device did not answer");
            return;
        }
    }
    Report(state, "round_trips", static_cast<double>(state.iterations()) / timer.seconds());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void ToHostMiB(benchmark::State& state) {
    if (state.thread_index() == 0) g_aggregate.reset();
    const int16_t hand = Hand(state.thread_index());
    if (hand < 0) {
        state.SkipWithError("not enough devices");
        return;
    }
    constexpr uint32_t kSize = 1 << 20;
    std::vector<uint8_t> buffer(kSize);
    LoopTimer timer;
    for (auto _ : state) {
        if (ZkToHost(hand, buffer.data(), kSize, 0, 0) != ZK_OK) {
            state.SkipWithError("the transfer failed");
            return;
        }
    }
    Report(state, "mib", static_cast<double>(state.iterations()) * kSize / timer.seconds());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

}  // namespace

void RegisterScalingBenchmarks() {
    benchmark::RegisterBenchmark("Devices/RoundTrips", RoundTrips)->Threads(1)->Threads(kMaxDevices)->UseRealTime();
    benchmark::RegisterBenchmark("Devices/ToHost1MiB", ToHostMiB)->Threads(1)->Threads(kMaxDevices)->UseRealTime();
}

}  // namespace zbench
