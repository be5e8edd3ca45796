// The references the suite's figures are printed against, measured in the same run: memcpy of
// each transfer size, and the hand-off floor, a round trip between two threads through a mutex
// and a condition variable with nothing else in it.
#include "library/bench/loops.h"
#include "library/bench/suite.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zbench {
namespace {

void Memcpy(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    SetReference("memcpy_" + std::to_string(size), MemcpyLoop(state, size));
}

void HandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable turn;
    bool ping = false, stop = false;
    std::thread partner([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            turn.wait(lock, [&] { return ping || stop; });
            if (stop) return;
            ping = false;
            turn.notify_all();
        }
    });
    LoopTimer timer;
    {
        std::unique_lock lock(mutex);
        for (auto _ : state) {
            ping = true;
            turn.notify_all();
            turn.wait(lock, [&] { return !ping; });
        }
        stop = true;
        turn.notify_all();
    }
    partner.join();
    SetReference("hand_off", static_cast<double>(state.iterations()) / timer.seconds());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

void RegisterReferences() {
    auto* memcpy = benchmark::RegisterBenchmark("Memcpy", Memcpy)->UseRealTime();
    for (int64_t size : {4096, 16384, 65536, 262144, 1048576}) memcpy->Arg(size);
    benchmark::RegisterBenchmark("HandOff", HandOff)->UseRealTime();
}

}  // namespace zbench
