// Devices side by side: each thread drives a device of its own (round trips, and ZkToHost of
// 1 MiB), with one thread first as the reference; the aggregate rate of eight is printed
// against one device's, and the 1 MiB scaling also against the machine's own: memcpy of 1 MiB
// between buffers of each thread's own, with one thread and with eight.
#include "library/bench/loops.h"
#include "library/bench/suite.h"
#include "library/include/zkapi.h"

#include <string>
#include <vector>

namespace zbench {
namespace {

Aggregate g_aggregate;

// Reports the run's aggregate against one thread's (the run with one thread sets that); the
// scaling, eight threads' aggregate over one thread's, is kept as "<what>_scaling".
void Report(benchmark::State& state, const std::string& what, double rate) {
    double total = g_aggregate.add(state, rate);
    if (state.thread_index() != 0) return;
    if (state.threads() == 1) {
        SetReference("one_" + what, total);
    } else {
        Compare(state, "one_" + what, total);
        if (Reference("one_" + what) > 0) SetReference(what + "_scaling", total / Reference("one_" + what));
    }
}

void Memcpy(benchmark::State& state) {
    if (state.thread_index() == 0) g_aggregate.reset();
    Report(state, "thread_memcpy", MemcpyLoop(state, 1 << 20));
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
    Report(state, "device_round_trips", static_cast<double>(state.iterations()) / timer.seconds());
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
    Report(state, "device_mib", static_cast<double>(state.iterations()) * kSize / timer.seconds());
    if (state.thread_index() == 0 && state.threads() > 1) {
        const double machine = Reference("thread_memcpy_scaling"), devices = Reference("device_mib_scaling");
        if (machine > 0 && devices > 0) state.counters["x_memcpy_scaling"] = devices / machine;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

}  // namespace

void RegisterScalingBenchmarks() {
    benchmark::RegisterBenchmark("Devices/RoundTrips", RoundTrips)->Threads(1)->Threads(kMaxDevices)->UseRealTime();
    benchmark::RegisterBenchmark("Devices/Memcpy1MiB", Memcpy)->Threads(1)->Threads(kMaxDevices)->UseRealTime();
    benchmark::RegisterBenchmark("Devices/ToHost1MiB", ToHostMiB)->Threads(1)->Threads(kMaxDevices)->UseRealTime();
}

}  // namespace zbench
