// The whole stack over the interface cards (library, I/O manager, zelkcard, the simulated cards
// and devices): round trips, block transfers and circular streams on each card, and eight
// devices driven at once. Each figure comes with its reference measured in the same run: the
// bare hand-off of two threads, memcpy of the same size, one device.
#include "library/include/zkapi.h"
#include "platform/nt/cardbus.h"
#include "platform/nt/nt.h"
#include "platform/sim/machine/machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kMiB = 1 << 20;
const char* const kCardNames[] = {"isa", "amcc-pci", "second-pci"};  // devices 1 to 3 of cards.xml

// The machine booted now and its open devices (hand per device number).
struct Booted {
    std::string file;
    std::array<int16_t, 9> hands;
    Booted() { hands.fill(-1); }
};
Booted g_booted;

void CloseAll() {
    for (int16_t& h : g_booted.hands)
        if (h >= 0) ZkCloseZelk(h), h = -1;
    nt::ShutdownKernel();
}

// Boots the machine of this file (from this folder) unless it runs already, and opens its
// devices; false when a device does not open.
bool Machine(const char* file, int devices) {
    if (g_booted.file == file) return true;
    CloseAll();
    nt::BootKernel(zsim::loadMachine(std::filesystem::path(ZELK_BENCH_DIR) / file));
    g_booted.file = file;
    for (int n = 1; n <= devices; ++n) {
        int16_t hand = ZkOpenZelk(static_cast<int16_t>(n));
        if (hand < 0) {
            std::fprintf(stderr, "Opening device %d of %s failed: %d\n", n, file, hand);
            g_booted.file.clear();
            return false;
        }
        g_booted.hands[n] = hand;
    }
    return true;
}

int16_t CardHand(benchmark::State& state) {
    if (!Machine("cards.xml", 3)) return -1;
    state.SetLabel(kCardNames[state.range(0)]);
    return g_booted.hands[state.range(0) + 1];
}

// memcpy of 1 MiB in bytes per second, measured once at the start of the run.
double g_memcpyRate = 0;

double MeasureMemcpy() {
    std::vector<uint8_t> from(kMiB, 0x5A), to(kMiB);
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i) {
            std::memcpy(to.data(), from.data(), kMiB);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, 200.0 * kMiB / s);
    }
    return best;
}

void RateBesideMemcpy(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["of_memcpy"] =
        benchmark::Counter(static_cast<double>(bytes) / g_memcpyRate, benchmark::Counter::kIsRate);
}

// ---- References -------------------------------------------------------------------------------

// Two threads handing a turn to each other through a condition variable: the floor of any
// exchange that wakes a sleeping thread and waits for its answer.
void HandOff(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable cv;
    int turn = 0;
    bool stop = false;
    std::thread peer([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        turn = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return turn == 0; });
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    cv.notify_all();
    peer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HandOff)->UseRealTime();

void Memcpy(benchmark::State& state) {
    std::vector<uint8_t> from(kMiB, 0x5A), to(kMiB);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kMiB);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    RateBesideMemcpy(state, state.iterations() * uint64_t{kMiB});
}
BENCHMARK(Memcpy)->UseRealTime();

// ---- One device on each card --------------------------------------------------------------

// ";ERR;" and its reply line, as often as the benchmark asks.
void RoundTrips(benchmark::State& state, int16_t hand) {
    char line[32];
    for (auto _ : state) {
        if (hand < 0 || ZkSendString(hand, ";ERR;") != ZK_OK || ZkGetString(hand, line, sizeof line) != ZK_OK) {
            state.SkipWithError("the device did not answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// One block of 1 MiB each way the benchmark asks.
template <ZkStatus (*Transfer)(int16_t, void*, uint32_t, uint32_t, int32_t)>
void Blocks(benchmark::State& state, int16_t hand) {
    std::vector<uint8_t> buffer(kMiB, 0x5A);
    for (auto _ : state) {
        if (hand < 0 || Transfer(hand, buffer.data(), kMiB, 0, 0) != ZK_OK) {
            state.SkipWithError("the transfer failed");
            break;
        }
    }
    RateBesideMemcpy(state, state.iterations() * uint64_t{kMiB});
}

void ErrRoundTrip(benchmark::State& state) { RoundTrips(state, CardHand(state)); }
BENCHMARK(ErrRoundTrip)->DenseRange(0, 2)->UseRealTime();

template <ZkStatus (*Transfer)(int16_t, void*, uint32_t, uint32_t, int32_t)>
void BlockTransfer(benchmark::State& state) {
    Blocks<Transfer>(state, CardHand(state));
}
BENCHMARK_TEMPLATE(BlockTransfer, ZkToHost)->Name("ToHost1MiB")->DenseRange(0, 2)->UseRealTime();
BENCHMARK_TEMPLATE(BlockTransfer, ZkToZelk)->Name("ToZelk1MiB")->DenseRange(0, 2)->UseRealTime();

// A circular area of 250000 bytes kept fed with 50000-byte to-host blocks, four asked for
// ahead; every byte is checked against the device memory the blocks come from.
void CircularStream(benchmark::State& state) {
    constexpr uint32_t kArea = 250000, kBlock = 50000, kAhead = 4;
    int16_t hand = CardHand(state);
    if (hand < 0) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<uint8_t> source(kBlock);
    for (uint32_t i = 0; i < kBlock; ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::vector<uint8_t> area(kArea);
    if (ZkToZelk(hand, source.data(), kBlock, 0, 0) != ZK_OK || ZkSetCircular(hand, 0, 1, area.data(), kArea) != ZK_OK ||
        ZkSetTransferEvent(hand, 0, 1, 1, 0, 1) != 1) {
        state.SkipWithError("no circular area");
        return;
    }
    char command[40];
    std::snprintf(command, sizeof command, "TOHOST,0,%u,0;", kBlock);
    uint64_t asked = 0, taken = 0;
    auto take = [&](uint64_t until) {
        while (taken < until) {
            uint32_t offset = 0;
            int32_t size = ZkGetCircBlk(hand, 0, &offset);
            if (size == 0 && ZkWaitTransferEvent(hand, 0, 1000) == 0) continue;
            if (size <= 0) return false;
            size = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(size), until - taken));
            // Byte for byte, a run of the source block at a time.
            for (uint64_t i = 0; i < static_cast<uint64_t>(size);) {
                uint64_t at = (taken + i) % kBlock, n = std::min<uint64_t>(static_cast<uint64_t>(size) - i, kBlock - at);
                if (std::memcmp(&area[offset + i], &source[at], n) != 0) return false;
                i += n;
            }
            ZkFreeCircBlk(hand, 0, offset, static_cast<uint32_t>(size), &offset);
            taken += static_cast<uint64_t>(size);
        }
        return true;
    };
    for (; asked < kAhead; ++asked) ZkSendString(hand, command);
    bool flowing = true;
    for (auto _ : state) {
        if (!(flowing = take(taken + kBlock))) {
            state.SkipWithError("the stream stopped or a byte was wrong");
            break;
        }
        ZkSendString(hand, command);
        ++asked;
    }
    RateBesideMemcpy(state, state.iterations() * uint64_t{kBlock});
    // The blocks asked for ahead end the stream before the area goes.
    if (flowing) flowing = take(asked * kBlock);
    ZkSetTransferEvent(hand, 0, 0, 0, 0, 0);
    if (!flowing) ZkResetZelk(hand);
    ZkUnSetTransfer(hand, 0);
}
BENCHMARK(CircularStream)->DenseRange(0, 2)->UseRealTime();

// ---- Eight devices, one thread each (Threads:1 is the one device beside them) ------------------

int16_t ThreadHand(benchmark::State& state) {
    // The first thread boots; the others wait for it at the benchmark's start.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (!Machine("cards-8.xml", 8)) return -1;
    return g_booted.hands[state.thread_index() + 1];
}

void EightDevicesRoundTrip(benchmark::State& state) { RoundTrips(state, ThreadHand(state)); }
BENCHMARK(EightDevicesRoundTrip)->Threads(1)->Threads(8)->UseRealTime();

void EightDevicesToHost1MiB(benchmark::State& state) { Blocks<ZkToHost>(state, ThreadHand(state)); }
BENCHMARK(EightDevicesToHost1MiB)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "zelk-card-bench";
    std::filesystem::create_directories(folder);
    setenv("ZELK_STATE_DIR", folder.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    g_memcpyRate = MeasureMemcpy();
    benchmark::RunSpecifiedBenchmarks();
    CloseAll();
    benchmark::Shutdown();
    return 0;
}
