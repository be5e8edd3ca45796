// Block and circular transfers over the whole stack on device 1: ZkToHost and ZkToZelk of one
// block (64 bytes, the fixed cost of a call, to 1 MiB) against memcpy of the same size, and
// the circular streams (circular.h) against their blocks' own work, the 4 KiB one also against
// the sigrok demo peer (peer.h).
#include "library/bench/circular.h"
#include "library/bench/peer.h"
#include "library/bench/suite.h"
#include "library/include/zkapi.h"

#include <string>
#include <vector>

namespace zbench {
namespace {

template <ZkStatus (*Transfer)(int16_t, void*, uint32_t, uint32_t, int32_t)>
void BlockTransfer(benchmark::State& state) {
    const int16_t hand = Hand(0);
    const auto size = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buffer(size, 0x5A);
    LoopTimer timer;
    for (auto _ : state) {
        if (Transfer(hand, buffer.data(), size, 0, 0) != ZK_OK) {
            state.SkipWithError("the transfer failed");
            return;
        }
    }
    const double seconds = timer.seconds(), rate = static_cast<double>(state.iterations()) * size / seconds;
    const double callUs = 1e6 * seconds / static_cast<double>(state.iterations());
    state.counters["us_a_call"] = callUs;
    Compare(state, "memcpy_" + std::to_string(size), rate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void ToHost(benchmark::State& state) { BlockTransfer<ZkToHost>(state); }
void ToZelk(benchmark::State& state) { BlockTransfer<ZkToZelk>(state); }

// The stream's blocks with no stack under them, the reference of the stream of that size.
void BlockWork(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(0));
    const double rate = CircularBlockWork(state, block);
    if (rate > 0) SetReference("block_work_" + std::to_string(block), rate);
}

// The same blocks by plain ZkToHost calls, for the cost of a further piece beside the stream's.
void ToHostBlocks(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(0));
    const double rate = CircularToHost(state, Hand(0), block), work = Reference("block_work_" + std::to_string(block));
    if (rate > 0 && work > 0) {
        state.counters["us_over_work"] = OverWorkUs(block, rate, work);
        SetReference("tohost_over_us_" + std::to_string(block), OverWorkUs(block, rate, work));
    }
}

void Stream(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(0));
    const StreamFigures stream = StreamCircular(state, Hand(0), block);
    const double over64 = Reference("tohost_over_us_65536"), over256 = Reference("tohost_over_us_262144");
    StreamCounters(state, 0, block, stream, Reference("block_work_" + std::to_string(block)),
                   over64 != 0 && over256 != 0 ? PieceCost(over64, over256) : 0);
    if (block == 4096) Compare(state, "sigrok_demo", stream.rate);
}

// The peer, measured once in the run; the benchmark's own loop only keeps the framework's count.
void SigrokDemo(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
    const double rate = SigrokDemoRate();
    if (rate <= 0) {
        state.SkipWithError("sigrok-cli is not installed or did not run");
        return;
    }
    SetReference("sigrok_demo", rate);
    state.counters["bytes_per_second"] = rate;
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : {64, 4096, 16384, 65536, 262144, 1048576}) b->Arg(size);
    b->UseRealTime();
}

}  // namespace

void RegisterTransferBenchmarks() {
    Sizes(benchmark::RegisterBenchmark("ToHost", ToHost));
    Sizes(benchmark::RegisterBenchmark("ToZelk", ToZelk));
    benchmark::RegisterBenchmark("SigrokDemo", SigrokDemo)->Iterations(1)->UseRealTime();
    for (uint32_t block : kStreamBlocks) {
        benchmark::RegisterBenchmark("CircularBlockWork", BlockWork)->Arg(block)->UseRealTime();
        benchmark::RegisterBenchmark("CircularToHost", ToHostBlocks)->Arg(block)->UseRealTime();
        benchmark::RegisterBenchmark("CircularStream", Stream)->Arg(block)->UseRealTime();
    }
}

}  // namespace zbench
