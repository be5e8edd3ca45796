// Block and circular transfers over the whole stack on device 1, each against memcpy of the
// same size: ZkToHost and ZkToZelk of one block (4 KiB to 1 MiB), and a circular area fed with
// to-host blocks that are taken, checked byte for byte and handed back as the next is asked for.
#include "library/bench/suite.h"
#include "library/include/zkapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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

constexpr uint32_t kArea = 250000, kBlock = 50000, kAhead = 4;
constexpr uint32_t kPatternAddress = 0;

// Takes one block of the stream, checks it against the device memory it came from, and hands
// it back; false when the stream stopped or a byte is wrong.
bool ConsumeBlock(int16_t hand, const std::vector<uint8_t>& area, const std::vector<uint8_t>& pattern) {
    uint32_t taken = 0;
    while (taken < kBlock) {
        uint32_t offset = 0;
        int32_t size = ZkGetCircBlk(hand, 0, &offset);
        if (size == 0 && ZkWaitTransferEvent(hand, 0, 1000) == 0) continue;
        if (size <= 0) return false;
        size = std::min<int32_t>(size, static_cast<int32_t>(kBlock - taken));
        if (std::memcmp(area.data() + offset, pattern.data() + taken, static_cast<size_t>(size)) != 0) return false;
        ZkFreeCircBlk(hand, 0, offset, static_cast<uint32_t>(size), &offset);
        taken += static_cast<uint32_t>(size);
    }
    return true;
}

// A circular area of 250000 bytes kept fed with 50000-byte to-host blocks of a known pattern:
// each block is taken, compared and handed back as the next is asked for, so the device
// streams without a pause. Blocks are 50000 bytes, so they wrap at changing places.
void CircularStream(benchmark::State& state) {
    const int16_t hand = Hand(0);
    std::vector<uint8_t> pattern(kBlock);
    for (uint32_t i = 0; i < kBlock; ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 251);
    if (ZkToZelk(hand, pattern.data(), kBlock, kPatternAddress, 0) != ZK_OK) {
        state.SkipWithError("the pattern could not be written");
        return;
    }
    // The driver writes into the area until the area is released, so it outlives every run.
    static std::vector<uint8_t> area(kArea);
    if (ZkSetCircular(hand, 0, 1, area.data(), kArea) != ZK_OK || ZkSetTransferEvent(hand, 0, 1, 1, 0, 1) != 1) {
        state.SkipWithError("no circular area");
        return;
    }
    char command[40];
    std::snprintf(command, sizeof command, "TOHOST,%u,%u,0;", kPatternAddress, kBlock);
    for (uint32_t i = 0; i < kAhead; ++i) ZkSendString(hand, command);
    bool flowing = true;
    LoopTimer timer;
    for (auto _ : state) {
        if (!(flowing = ConsumeBlock(hand, area, pattern))) {
            state.SkipWithError("the stream stopped or brought a wrong byte");
            break;
        }
        ZkSendString(hand, command);
    }
    const double rate = static_cast<double>(state.iterations()) * kBlock / timer.seconds();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    // The blocks asked for ahead end the stream before the area goes: a reset finds nothing
    // running then and would leave them coming.
    for (uint32_t i = 0; flowing && i < kAhead; ++i) flowing = ConsumeBlock(hand, area, pattern);
    ZkSetTransferEvent(hand, 0, 0, 0, 0, 0);
    if (!flowing) ZkResetZelk(hand);
    if (ZkUnSetTransfer(hand, 0) != ZK_OK) state.SkipWithError("the circular area could not be released");
    if (flowing) Compare(state, "memcpy_" + std::to_string(kBlock), rate);
}

void Sizes(benchmark::internal::Benchmark* b) { b->RangeMultiplier(4)->Range(4096, 1 << 20)->UseRealTime(); }

}  // namespace

void RegisterTransferBenchmarks() {
    Sizes(benchmark::RegisterBenchmark("ToHost", BlockTransfer<ZkToHost>));
    Sizes(benchmark::RegisterBenchmark("ToZelk", BlockTransfer<ZkToZelk>));
    benchmark::RegisterBenchmark("CircularStream", CircularStream)->UseRealTime();
}

}  // namespace zbench
