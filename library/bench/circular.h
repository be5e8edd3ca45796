// The circular stream both suites measure (USB in zelk-bench, the cards in zelk-card-bench): a
// 250000-byte circular area kept fed with 50000-byte to-host blocks of a known pattern, four
// asked for ahead, each block checked byte for byte as it is taken and handed back. Beside it,
// the same blocks' own work with no stack under them: the floor of any such stream.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace zbench {

constexpr uint32_t kCircularArea = 250000, kCircularBlock = 50000, kCircularAhead = 4;

// Streams on `hand` for the benchmark's loop, the block pattern written to device address 0
// first; bytes per second, or 0 once the run was skipped with the reason.
double StreamCircular(benchmark::State& state, int16_t hand);

// Each block's copy into the circular area, at the places the stream's blocks take, and its
// byte-for-byte check, with nothing else; bytes per second.
double CircularBlockWork(benchmark::State& state);

}  // namespace zbench
