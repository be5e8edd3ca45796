// The whole stack over USB on the default machine: the round trip of one command and its
// reply line, and the characters per second of a long stream of replies.
#include "library/bench/bench_device.h"
#include "library/include/zkapi.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

int16_t g_hand = -1;

void ErrRoundTrip(benchmark::State& state) {
    char line[32];
    for (auto _ : state) {
        if (ZkSendString(g_hand, ";ERR;") != ZK_OK || ZkGetString(g_hand, line, sizeof line) != ZK_OK) {
            state.SkipWithError("the device did not answer");
            break;
        }
    }
}
BENCHMARK(ErrRoundTrip)->UseRealTime();

// 63 commands at a time (252 characters out, as many back), read line by line.
void ReplyStream(benchmark::State& state) {
    std::string commands;
    for (int i = 0; i < 63; ++i) commands += "ERR;";
    char line[32];
    for (auto _ : state) {
        if (ZkSendString(g_hand, commands.c_str()) != ZK_OK) {
            state.SkipWithError("send failed");
            break;
        }
        for (int i = 0; i < 63; ++i)
            if (ZkGetString(g_hand, line, sizeof line) != ZK_OK) {
                state.SkipWithError("the device did not answer");
                return;
            }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 252);
}
BENCHMARK(ReplyStream)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksOnDevice(argc, argv, "zelk-usb-bench", g_hand); }
