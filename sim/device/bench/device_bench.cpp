// Round trips at the byte interface: one query and its reply, and a 256-byte TOHOST with its ERR.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "sim/device/device.h"

namespace {

zsim::DeviceDesc brava3() {
    ::setenv("ZELK_STATE_DIR", (std::filesystem::temp_directory_path() / "simdevice-bench").c_str(), 1);
    zsim::DeviceDesc d;
    return d;
}

void QueryRoundTrip(benchmark::State& state) {
    zsim::Device d(brava3());
    for (auto _ : state) {
        d.write(";INFO,S,36;");
        benchmark::DoNotOptimize(d.readAll());
    }
}
BENCHMARK(QueryRoundTrip);

void ToHostRoundTrip(benchmark::State& state) {
    zsim::Device d(brava3());
    uint8_t area[256];
    for (auto _ : state) {
        d.write("TOHOST,$2000,$100,0;ERR;");
        auto r = d.takeRequest();
        d.blockRead(area, r->length);
        benchmark::DoNotOptimize(d.readAll());
    }
}
BENCHMARK(ToHostRoundTrip);

}  // namespace

BENCHMARK_MAIN();
