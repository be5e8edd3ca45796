/*
 * Times the sigrok-cli demo driver through the shell at two sample counts and turns the difference
 * into a rate, which is 0 when the tool is absent or a run fails.
 */
#include "library/bench/peer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zbench {
namespace {

// Seconds the demo takes for `samples`, or a negative number when it failed.
double DemoSeconds(long long samples) {
    const std::string command =
        "sigrok-cli --driver demo:logic_channels=8:analog_channels=0 "
        "--config samplerate=1GHz --samples " +
        std::to_string(samples) + " -O null >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

double SigrokDemoRate() {
    if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "sigrok-cli is not installed (apt-get install sigrok-cli): no demo peer this run\n");
        return 0;
    }
    constexpr long long kShort = 100'000'000, kLong = 600'000'000;
    const double shortRun = DemoSeconds(kShort), longRun = DemoSeconds(kLong);
    // A failed long run is -1 and so also lands here; past this test the divisor below is
    // positive.
    if (shortRun < 0 || longRun <= shortRun) {
        std::fprintf(stderr, "sigrok-cli's demo did not run: no demo peer this run\n");
        return 0;
    }
    // Start-up time is in both runs and cancels: 0.4 s and 1.4 s give 500,000,000 samples over 1.0
    // s.
    return static_cast<double>(kLong - kShort) / (longRun - shortRun);
}

}  // namespace zbench
