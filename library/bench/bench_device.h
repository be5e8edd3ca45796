// The shared start of the library benchmarks: a state folder of the benchmark's own, device 1
// of the process's machine open for the registered benchmarks, then closed.
#pragma once

#include "library/include/zkapi.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

inline int RunBenchmarksOnDevice(int argc, char** argv, const char* name, int16_t& hand) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(folder);
    setenv("ZELK_STATE_DIR", folder.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    hand = ZkOpenZelk(1);
    if (hand < 0) {
        std::fprintf(stderr, "Opening device 1 failed: %d\n", hand);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    ZkCloseZelk(hand);
    benchmark::Shutdown();
    return 0;
}
