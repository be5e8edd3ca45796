#include "library/bench/circular.h"
#include "library/include/zkapi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zbench {
namespace {

std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> pattern(kCircularBlock);
    for (uint32_t i = 0; i < kCircularBlock; ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return pattern;
}

// Compares `size` bytes at `area` with the pattern from stream position `taken` on (blocks
// follow each other, so a run can cross from one block's pattern into the next's).
bool SameAsPattern(const uint8_t* area, const std::vector<uint8_t>& pattern, uint64_t taken, uint64_t size) {
    for (uint64_t i = 0; i < size;) {
        uint64_t at = (taken + i) % kCircularBlock, n = std::min<uint64_t>(size - i, kCircularBlock - at);
        if (std::memcmp(area + i, &pattern[at], n) != 0) return false;
        i += n;
    }
    return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

double StreamCircular(benchmark::State& state, int16_t hand) {
    std::vector<uint8_t> pattern = Pattern();
    // The driver writes into the area until the area is released, so it outlives every run.
    static std::vector<uint8_t> area(kCircularArea);
    if (hand < 0 || ZkToZelk(hand, pattern.data(), kCircularBlock, 0, 0) != ZK_OK ||
        ZkSetCircular(hand, 0, 1, area.data(), kCircularArea) != ZK_OK || ZkSetTransferEvent(hand, 0, 1, 1, 0, 1) != 1) {
        state.SkipWithError("no circular area");
        return 0;
    }
    char command[40];
    std::snprintf(command, sizeof command, "TOHOST,0,%u,0;", kCircularBlock);
    uint64_t asked = 0, taken = 0;
    auto take = [&](uint64_t until) {
        while (taken < until) {
            uint32_t offset = 0;
            int32_t size = ZkGetCircBlk(hand, 0, &offset);
            if (size == 0 && ZkWaitTransferEvent(hand, 0, 1000) == 0) continue;
            if (size <= 0) return false;
            uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), until - taken);
            if (!SameAsPattern(&area[offset], pattern, taken, n)) return false;
            ZkFreeCircBlk(hand, 0, offset, static_cast<uint32_t>(n), &offset);
            taken += n;
        }
        return true;
    };
    for (; asked < kCircularAhead; ++asked) ZkSendString(hand, command);
    bool flowing = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!(flowing = take(taken + kCircularBlock))) {
            state.SkipWithError("the stream stopped or a byte was wrong");
            break;
        }
        ZkSendString(hand, command);
        ++asked;
    }
    const double rate = static_cast<double>(state.iterations()) * kCircularBlock / Seconds(start);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCircularBlock);
    // The blocks asked for ahead end the stream before the area goes: a reset finds nothing
    // running then and would leave them coming.
    if (flowing) flowing = take(asked * kCircularBlock);
    ZkSetTransferEvent(hand, 0, 0, 0, 0, 0);
    if (!flowing) ZkResetZelk(hand);
    if (ZkUnSetTransfer(hand, 0) != ZK_OK && flowing) {
        state.SkipWithError("the circular area could not be released");
        return 0;
    }
    return flowing ? rate : 0;
}

double CircularBlockWork(benchmark::State& state) {
    const std::vector<uint8_t> pattern = Pattern();
    std::vector<uint8_t> area(kCircularArea);
    uint64_t placed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The block goes where the stream's would, in two runs where it wraps.
        for (uint32_t done = 0; done < kCircularBlock;) {
            uint64_t at = (placed + done) % kCircularArea;
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kCircularBlock - done, kCircularArea - at));
            std::memcpy(&area[at], &pattern[done], n);
            benchmark::ClobberMemory();
            if (!SameAsPattern(&area[at], pattern, done, n)) {
                state.SkipWithError("the copy differs");
                return 0;
            }
            done += n;
        }
        placed += kCircularBlock;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCircularBlock);
    return static_cast<double>(state.iterations()) * kCircularBlock / Seconds(start);
}

}  // namespace zbench
