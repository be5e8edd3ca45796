#include "library/bench/circular.h"
#include "library/include/zkapi.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace zbench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLargestArea = 1 << 20;

uint32_t AreaOf(uint32_t block) { return std::min<uint32_t>(5 * block, kLargestArea / block * block); }

std::vector<uint8_t> Pattern(uint32_t block) {
    std::vector<uint8_t> pattern(block);
    for (uint32_t i = 0; i < block; ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return pattern;
}

// Compares `size` bytes at `area` with the pattern from stream position `taken` on (blocks
// follow each other, so a run can cross from one block's pattern into the next's).
bool SameAsPattern(const uint8_t* area, const std::vector<uint8_t>& pattern, uint64_t taken, uint64_t size) {
    const uint64_t block = pattern.size();
    for (uint64_t i = 0; i < size;) {
        uint64_t at = (taken + i) % block, n = std::min<uint64_t>(size - i, block - at);
        if (std::memcmp(area + i, &pattern[at], n) != 0) return false;
        i += n;
    }
    return true;
}

// A block's own work: its copy into the area where the stream's would go (in two runs where it
// wraps) and its byte-for-byte check; false when the copy differs.
bool PlaceBlock(std::vector<uint8_t>& area, const std::vector<uint8_t>& pattern, uint64_t& placed) {
    const uint32_t block = static_cast<uint32_t>(pattern.size()), areaSize = static_cast<uint32_t>(area.size());
    for (uint32_t done = 0; done < block;) {
        uint64_t at = (placed + done) % areaSize;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block - done, areaSize - at));
        std::memcpy(&area[at], &pattern[done], n);
        benchmark::ClobberMemory();
        if (!SameAsPattern(&area[at], pattern, done, n)) return false;
        done += n;
    }
    placed += block;
    return true;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The gaps' median and 99.9th percentile in microseconds.
void Percentiles(std::vector<Clock::time_point>& at, StreamFigures& figures) {
    if (at.size() < 3) return;
    std::vector<double> gaps(at.size() - 1);
    for (size_t i = 1; i < at.size(); ++i)
        gaps[i - 1] = std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count();
    auto nth = [&](double q) {
        auto it = gaps.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(gaps.size() - 1));
        std::nth_element(gaps.begin(), it, gaps.end());
        return *it;
    };
    figures.gapMedianUs = nth(0.5);
    figures.gapP999Us = nth(0.999);
}

// The machine's own stalls: how often a thread that never gives up its core still loses it for
// more than kStallUs (timer ticks, and on a virtual machine the host's own work), and for how
// long. A stream with a stall in more than one gap of a thousand has a stall for its 99.9th
// percentile, whatever the stack does.
struct MachineStalls {
    double perSecond = 0, medianUs = 0;
};
constexpr double kStallUs = 5;

MachineStalls MeasureMachineStalls() {
    std::vector<double> stalls;
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    while (last - start < std::chrono::milliseconds(100)) {
        const Clock::time_point now = Clock::now();
        const double gapUs = std::chrono::duration<double, std::micro>(now - last).count();
        if (gapUs > kStallUs) stalls.push_back(gapUs);
        last = now;
    }
    MachineStalls machine;
    machine.perSecond = static_cast<double>(stalls.size()) / std::chrono::duration<double>(last - start).count();
    if (!stalls.empty()) {
        auto mid = stalls.begin() + static_cast<std::ptrdiff_t>(stalls.size() / 2);
        std::nth_element(stalls.begin(), mid, stalls.end());
        machine.medianUs = *mid;
    }
    return machine;
}

// The gaps of the blocks' own work with nothing under it, each gap as many blocks' copy and
// check as take the stream's median gap, for as long as the stalls are measured: the 99.9th
// percentile ÷ median this machine alone gives such a stream now.
double WorkGapRatio(uint32_t block, double workRate, double gapMedianUs) {
    const double workUs = 1e6 * block / workRate;
    const uint64_t blocksAGap = std::max<uint64_t>(1, static_cast<uint64_t>(gapMedianUs / workUs + 0.5));
    const std::vector<uint8_t> pattern = Pattern(block);
    std::vector<uint8_t> area(AreaOf(block));
    std::vector<Clock::time_point> at;
    at.reserve(static_cast<size_t>(100'000 / gapMedianUs) + 2);
    uint64_t placed = 0;
    const Clock::time_point start = Clock::now();
    at.push_back(start);
    while (at.back() - start < std::chrono::milliseconds(100) && at.size() < at.capacity()) {
        for (uint64_t i = 0; i < blocksAGap; ++i)
            if (!PlaceBlock(area, pattern, placed)) return 0;
        at.push_back(Clock::now());
    }
    StreamFigures work;
    Percentiles(at, work);
    return work.gapMedianUs > 0 ? work.gapP999Us / work.gapMedianUs : 0;
}

std::mutex g_overMutex;
std::map<std::pair<int, uint32_t>, double> g_overUs;  // cost above the blocks' work, by key and block

}  // namespace

StreamFigures StreamCircular(benchmark::State& state, int16_t hand, uint32_t block) {
    StreamFigures figures;
    std::vector<uint8_t> pattern = Pattern(block);
    const uint32_t areaSize = AreaOf(block), ahead = areaSize / block - 1;
    // The driver writes into the area until the area is released, so it outlives every run.
    static std::vector<uint8_t> area(kLargestArea);
    if (hand < 0 || ZkToZelk(hand, pattern.data(), block, 0, 0) != ZK_OK ||
        ZkSetCircular(hand, 0, 1, area.data(), areaSize) != ZK_OK || ZkSetTransferEvent(hand, 0, 1, 1, 0, 1) != 1) {
        state.SkipWithError("no circular area");
        return figures;
    }
    char command[40];
    std::snprintf(command, sizeof command, "TOHOST,0,%u,0;", block);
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
    for (; asked < ahead; ++asked) ZkSendString(hand, command);
    // When each block was taken; past the room kept, the gaps are those of the first blocks.
    std::vector<Clock::time_point> takenAt;
    takenAt.reserve(1 << 21);
    // Touched before the stream starts: a page first touched in the loop is a page fault
    // inside the gap it falls in, one every 512 blocks, more than the 99.9th percentile.
    takenAt.resize(takenAt.capacity());
    takenAt.clear();
    bool flowing = true;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!(flowing = take(taken + block))) {
            state.SkipWithError("the stream stopped or a byte was wrong");
            break;
        }
        if (takenAt.size() < takenAt.capacity()) takenAt.push_back(Clock::now());
        ZkSendString(hand, command);
        ++asked;
    }
    const double rate = static_cast<double>(state.iterations()) * block / Seconds(start);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block);
    // The blocks asked for ahead end the stream before the area goes: a reset finds nothing
    // running then and would leave them coming.
    if (flowing) flowing = take(asked * block);
    ZkSetTransferEvent(hand, 0, 0, 0, 0, 0);
    if (!flowing) ZkResetZelk(hand);
    if (ZkUnSetTransfer(hand, 0) != ZK_OK && flowing) {
        state.SkipWithError("the circular area could not be released");
        return figures;
    }
    if (!flowing) return figures;
    figures.rate = rate;
    Percentiles(takenAt, figures);
    return figures;
}

double CircularBlockWork(benchmark::State& state, uint32_t block) {
    const std::vector<uint8_t> pattern = Pattern(block);
    std::vector<uint8_t> area(AreaOf(block));
    uint64_t placed = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!PlaceBlock(area, pattern, placed)) {
            state.SkipWithError("the copy differs");
            return 0;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block);
    return static_cast<double>(state.iterations()) * block / Seconds(start);
}

double CircularToHost(benchmark::State& state, int16_t hand, uint32_t block) {
    std::vector<uint8_t> pattern = Pattern(block);
    const uint32_t areaSize = AreaOf(block);
    std::vector<uint8_t> area(areaSize);
    if (hand < 0 || ZkToZelk(hand, pattern.data(), block, 0, 0) != ZK_OK) {
        state.SkipWithError("the pattern could not be written");
        return 0;
    }
    uint64_t placed = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        // The area holds whole blocks, so none wraps.
        uint8_t* at = &area[placed % areaSize];
        if (ZkToHost(hand, at, block, 0, 0) != ZK_OK || !SameAsPattern(at, pattern, 0, block)) {
            state.SkipWithError("the transfer failed or a byte was wrong");
            return 0;
        }
        placed += block;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block);
    return static_cast<double>(state.iterations()) * block / Seconds(start);
}

double OverWorkUs(uint32_t block, double rate, double workRate) { return 1e6 * block / rate - 1e6 * block / workRate; }

double PieceCost(double overAt64KiBUs, double overAt256KiBUs) {
    return (overAt256KiBUs - overAt64KiBUs) / ((262144 - 65536) / kPiece);
}

void StreamCounters(benchmark::State& state, int key, uint32_t block, const StreamFigures& stream, double workRate,
                    double toHostPieceUs) {
    if (stream.rate <= 0 || workRate <= 0) return;
    state.counters["x_block_work"] = stream.rate / workRate;
    const double overUs = OverWorkUs(block, stream.rate, workRate);
    state.counters["us_over_work"] = overUs;
    state.counters["gap_p50_us"] = stream.gapMedianUs;
    state.counters["gap_p999_us"] = stream.gapP999Us;
    if (stream.gapMedianUs > 0) state.counters["p999_x_p50"] = stream.gapP999Us / stream.gapMedianUs;
    const MachineStalls machine = MeasureMachineStalls();  // right after the stream, as the machine is now
    state.counters["machine_stalls_per_s"] = machine.perSecond;
    state.counters["machine_stall_us"] = machine.medianUs;
    state.counters["pct_gaps_stalled"] = 100 * machine.perSecond * stream.gapMedianUs * 1e-6;
    if (stream.gapMedianUs > 0) state.counters["p999_x_p50_work"] = WorkGapRatio(block, workRate, stream.gapMedianUs);
    std::lock_guard lock(g_overMutex);
    g_overUs[{key, block}] = overUs;
    auto at64 = g_overUs.find({key, 65536});
    if (block == 262144 && at64 != g_overUs.end()) {
        state.counters["us_a_piece"] = PieceCost(at64->second, overUs);
        if (toHostPieceUs != 0) state.counters["us_a_piece_tohost"] = toHostPieceUs;
    }
}

}  // namespace zbench
