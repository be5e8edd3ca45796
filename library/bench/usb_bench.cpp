// The whole stack over USB on the default machine: the round trip of one command and its
// reply line, and the characters per second of a long stream of replies.
#include "library/include/zkapi.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

int main(int argc, char** argv) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "zelk-usb-bench";
    std::filesystem::create_directories(folder);
    setenv("ZELK_STATE_DIR", folder.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    g_hand = ZkOpenZelk(1);
    if (g_hand < 0) {
        std::fprintf(stderr, "Opening device 1 failed: %d\n", g_hand);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    ZkCloseZelk(g_hand);
    benchmark::Shutdown();
    return 0;
}
