// Block and circular transfers over the whole stack on device 1, each against memcpy of the
// same size: ZkToHost and ZkToZelk of one block (4 KiB to 1 MiB), and the circular stream
// (circular.h), also against its blocks' own work without the stack.
#include "library/bench/circular.h"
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
    const double rate = static_cast<double>(state.iterations()) * size / timer.seconds();
    Compare(state, "memcpy_" + std::to_string(size), rate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// The circular stream's blocks with no stack under them, against memcpy of a block: the
// stream's floor on this machine.
void BlockWork(benchmark::State& state) {
    const double rate = CircularBlockWork(state);
    if (rate <= 0) return;
    SetReference("block_work", rate);
    Compare(state, "memcpy_" + std::to_string(kCircularBlock), rate);
}

void Stream(benchmark::State& state) {
    const double rate = StreamCircular(state, Hand(0));
    if (rate <= 0) return;
    Compare(state, "memcpy_" + std::to_string(kCircularBlock), rate);
    Compare(state, "block_work", rate);
}

void Sizes(benchmark::internal::Benchmark* b) { b->RangeMultiplier(4)->Range(4096, 1 << 20)->UseRealTime(); }

}  // namespace

void RegisterTransferBenchmarks() {
    Sizes(benchmark::RegisterBenchmark("ToHost", BlockTransfer<ZkToHost>));
    Sizes(benchmark::RegisterBenchmark("ToZelk", BlockTransfer<ZkToZelk>));
    benchmark::RegisterBenchmark("CircularBlockWork", BlockWork)->UseRealTime();
    benchmark::RegisterBenchmark("CircularStream", Stream)->UseRealTime();
}

}  // namespace zbench
