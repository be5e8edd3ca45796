// Block and circular transfer throughput over USB on the default machine, each next to a plain
// memcpy of the same sizes measured in the same run.
#include "library/bench/bench_device.h"
#include "library/include/zkapi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int16_t g_hand = -1;

void Sizes(benchmark::internal::Benchmark* b) { b->RangeMultiplier(4)->Range(4096, 1 << 20)->UseRealTime(); }

template <ZkStatus (*Transfer)(int16_t, void*, uint32_t, uint32_t, int32_t)>
void BlockTransfer(benchmark::State& state) {
    const auto size = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer(size, 0x5A);
    for (auto _ : state) {
        if (Transfer(g_hand, buffer.data(), size, 0, 0) != ZK_OK) {
            state.SkipWithError("the transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK_TEMPLATE(BlockTransfer, ZkToHost)->Name("ToHost")->Apply(Sizes);
BENCHMARK_TEMPLATE(BlockTransfer, ZkToZelk)->Name("ToZelk")->Apply(Sizes);

void Memcpy(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> from(size, 0x5A), to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(Memcpy)->Apply(Sizes);

// Takes one block of the stream and hands it back; false when the stream stopped.
bool ConsumeBlock(uint32_t block) {
    uint32_t taken = 0;
    while (taken < block) {
        uint32_t offset = 0;
        int32_t size = ZkGetCircBlk(g_hand, 0, &offset);
        if (size == 0 && ZkWaitTransferEvent(g_hand, 0, 1000) == 0) continue;
        if (size <= 0) return false;
        size = std::min<int32_t>(size, static_cast<int32_t>(block - taken));
        ZkFreeCircBlk(g_hand, 0, offset, static_cast<uint32_t>(size), &offset);
        taken += static_cast<uint32_t>(size);
    }
    return true;
}

// A circular area of 250000 bytes kept fed with 50000-byte to-host blocks: each block is taken
// and handed back as the next is asked for, so the device streams without a pause.
void CircularStream(benchmark::State& state) {
    constexpr uint32_t kArea = 250000, kBlock = 50000, kAhead = 4;
    // The driver writes into the area until the area is released, so it outlives every run.
    static std::vector<uint8_t> area(kArea);
    if (ZkSetCircular(g_hand, 0, 1, area.data(), kArea) != ZK_OK || ZkSetTransferEvent(g_hand, 0, 1, 1, 0, 1) != 1) {
        state.SkipWithError("no circular area");
        return;
    }
    char command[40];
    std::snprintf(command, sizeof command, "TOHOST,0,%u,0;", kBlock);
    for (uint32_t i = 0; i < kAhead; ++i) ZkSendString(g_hand, command);
    bool flowing = true;
    for (auto _ : state) {
        if (!(flowing = ConsumeBlock(kBlock))) {
            state.SkipWithError("the stream stopped");
            break;
        }
        ZkSendString(g_hand, command);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    // The blocks asked for ahead end the stream before the area goes: a reset finds nothing
    // running then and would leave them coming.
    for (uint32_t i = 0; flowing && i < kAhead; ++i) flowing = ConsumeBlock(kBlock);
    ZkSetTransferEvent(g_hand, 0, 0, 0, 0, 0);
    if (!flowing) ZkResetZelk(g_hand);
    if (ZkUnSetTransfer(g_hand, 0) != ZK_OK) state.SkipWithError("the circular area could not be released");
}
BENCHMARK(CircularStream)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksOnDevice(argc, argv, "zelk-xfer-bench", g_hand); }
