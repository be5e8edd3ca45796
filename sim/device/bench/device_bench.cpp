// Round trips at the byte interface: one query and its reply, and a 256-byte TOHOST with its ERR.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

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

// A small transfer as an interface card drives it: each command character written on its own
// under the device's lock, as the card's data register hands it over, then the request and
// the block's 64 bytes.
void ToHostByteAtATime(benchmark::State& state) {
    zsim::Device d(brava3());
    const std::string command = "TOHOST,$0,$40,0;";
    uint8_t area[64];
    for (auto _ : state) {
        for (char c : command) {
            std::lock_guard lock(d.lock());
            const auto b = static_cast<uint8_t>(c);
            benchmark::DoNotOptimize(d.writeLocked(&b, 1));
            benchmark::DoNotOptimize(d.takeNewsLocked());
        }
        std::lock_guard lock(d.lock());
        auto r = d.takeRequestLocked();
        d.blockReadLocked(area, r->length);
        benchmark::DoNotOptimize(d.takeNewsLocked());
    }
}
BENCHMARK(ToHostByteAtATime);

}  // namespace

BENCHMARK_MAIN();
