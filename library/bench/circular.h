// The circular stream both suites measure (USB in zelk-bench, the cards in zelk-card-bench): a
// circular area of five blocks (at most 1 MiB, the drivers' largest area) kept fed with to-host
// blocks of a known pattern, the rest of the area asked for ahead, each block checked byte for
// byte as it is taken and handed back. Beside it, the same blocks' own work with no stack under
// them, at the same block size and footprint: the floor of any such stream.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace zbench {

// The block sizes streamed: small blocks, where the per-block cost shows, and large ones.
constexpr uint32_t kStreamBlocks[] = {4096, 65536, 262144};

struct StreamFigures {
    double rate = 0;                        // bytes per second, 0 once the run was skipped with the reason
    double gapMedianUs = 0, gapP999Us = 0;  // the gaps between consecutive blocks taken
};

// Streams `block`-byte blocks on `hand` for the benchmark's loop, the block pattern written to
// device address 0 first.
StreamFigures StreamCircular(benchmark::State& state, int16_t hand, uint32_t block);

// Each block's copy into an area of the stream's size, at the places the stream's blocks take,
// and its byte-for-byte check, with nothing else; bytes per second.
double CircularBlockWork(benchmark::State& state, uint32_t block);

// The same blocks fetched one ZkToHost call at a time into the same places and checked the
// same way: what the plain call pays for the stream's work, beside the same reference; bytes
// per second.
double CircularToHost(benchmark::State& state, int16_t hand, uint32_t block);

// Prints a stream beside its blocks' own work (`workRate`, of the same block size): the ratio
// "x_block_work", the microseconds a block costs above that work, the gap percentiles and their
// ratio beside the machine's own stalls (how often and how long a busy thread loses its core,
// measured just after, and the share of the stream's median gaps such a stall would fall in) and
// the same ratio of the blocks' own work paced to the stream's median gap, measured just after;
// at 256 KiB also what each further 16 KiB piece above 64 KiB costs, beside the same figure of
// CircularToHost (`toHostPieceUs`, none when 0). Keeps the cost above the work per `key`.
void StreamCounters(benchmark::State& state, int key, uint32_t block, const StreamFigures& stream, double workRate,
                    double toHostPieceUs);

// What a further 16 KiB piece costs between 64 KiB and 256 KiB blocks: a block's cost above its
// own work at 256 KiB less that at 64 KiB, in twelve pieces (microseconds).
double PieceCost(double overAt64KiBUs, double overAt256KiBUs);

// A block's cost above its own work, from the rates of the two (bytes per second).
double OverWorkUs(uint32_t block, double rate, double workRate);
constexpr uint32_t kPiece = 16384;

}  // namespace zbench
