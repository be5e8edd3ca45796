// The benchmark suite's shared parts: the devices it opens, the figures measured in the same
// run that others are printed against (memcpy of the same size, the hand-off floor, one
// device), and the registration of each part in the order they run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace zbench {

// Devices of the suite's own machine (eight BravaZelk-3 on USB high speed), or of the machine
// ZELK_MACHINE names; each is opened at the start.
constexpr int kMaxDevices = 8;
// The hand of the n-th device that opened (0 first), or -1.
int16_t Hand(int n);
int DevicesOpen();

// One ";ERR;" and its reply line; false when the device did not answer.
bool ErrRoundTrip(int16_t hand);

// Per-second rate of what a run measured, kept under a name for the figures that follow.
void SetReference(const std::string& name, double perSecond);
// The reference kept under `name`, 0 when none was measured.
double Reference(const std::string& name);
// Prints `perSecond` beside the reference as the counter "x_<reference>" (their ratio).
void Compare(benchmark::State& state, const std::string& reference, double perSecond);

// Wall time of one thread's benchmark loop.
class LoopTimer {
public:
    LoopTimer() : m_start(std::chrono::steady_clock::now()) {}
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }

private:
    std::chrono::steady_clock::time_point m_start;
};

// Each part registers its benchmarks; main calls them in this order, references first.
void RegisterReferences();
void RegisterTextBenchmarks();
void RegisterTransferBenchmarks();
void RegisterScalingBenchmarks();

}  // namespace zbench
