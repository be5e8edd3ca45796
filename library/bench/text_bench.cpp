// Text over the whole stack on device 1: the round trip of one command and its reply line,
// against the hand-off floor, and the characters per second of a long stream of replies.
#include "library/bench/suite.h"
#include "library/include/zkapi.h"

#include <string>

namespace zbench {
namespace {

void RoundTrip(benchmark::State& state) {
    const int16_t hand = Hand(0);
    LoopTimer timer;
    for (auto _ : state) {
        if (!ErrRoundTrip(hand)) {
            state.SkipWithError("the device did not answer");
            return;
        }
    }
    const double rate = static_cast<double>(state.iterations()) / timer.seconds();
    SetReference("one_device_round_trips", rate);
    Compare(state, "hand_off", rate);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// 63 commands at a time (252 characters out, as many back), read line by line.
void ReplyStream(benchmark::State& state) {
    const int16_t hand = Hand(0);
    std::string commands;
    for (int i = 0; i < 63; ++i) commands += "ERR;";
    char line[32];
    for (auto _ : state) {
        if (ZkSendString(hand, commands.c_str()) != ZK_OK) {
            state.SkipWithError("send failed");
            return;
        }
        for (int i = 0; i < 63; ++i)
            if (ZkGetString(hand, line, sizeof line) != ZK_OK) {
                state.SkipWithError("the device did not answer");
                return;
            }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 252);
}

}  // namespace

void RegisterTextBenchmarks() {
    benchmark::RegisterBenchmark("ErrRoundTrip", RoundTrip)->UseRealTime();
    benchmark::RegisterBenchmark("ReplyStream", ReplyStream)->UseRealTime();
}

}  // namespace zbench
