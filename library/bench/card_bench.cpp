// The whole stack over the interface cards (library, I/O manager, zelkcard, the simulated cards
// and devices): round trips, block transfers and circular streams on each card, and eight
// devices driven at once. Each figure comes with its reference measured in the same run: the
// bare hand-off of two threads, memcpy of the same size, one device.
#include "library/bench/circular.h"
#include "library/bench/loops.h"
#include "library/bench/peer.h"
#include "library/bench/state_folder.h"
#include "library/include/zkapi.h"
#include "machine/boot/machine_boot.h"
#include "machine/machine.h"
#include "platform/nt/nt.h"
#include "sim/card/card.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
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
    zmachine::BootMachine(zsim::loadMachine(std::filesystem::path(ZELK_BENCH_DIR) / file));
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

// memcpy in bytes per second of each transfer size, measured once at the start of the run; the
// blocks' own work of each stream block size, measured by its benchmark before the streams; the
// sigrok demo peer, measured at the start (0 without it).
std::map<uint32_t, double> g_memcpyRates, g_blockWorkRates;
double g_sigrokRate = 0;
constexpr uint32_t kTransferSizes[] = {64, 65536, 262144, kMiB};

double MeasureMemcpy(size_t size) {
    std::vector<uint8_t> from(size, 0x5A), to(size);
    const size_t copies = 200 * kMiB / size;
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < copies; ++i) {
            std::memcpy(to.data(), from.data(), size);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, static_cast<double>(copies * size) / s);
    }
    return best;
}

// The counter "of_memcpy": the run's rate as a fraction of memcpy's of the same size.
void RateBesideMemcpy(benchmark::State& state, uint64_t bytes, uint32_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["of_memcpy"] =
        benchmark::Counter(static_cast<double>(bytes) / g_memcpyRates[size], benchmark::Counter::kIsRate);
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
    zbench::MemcpyLoop(state, kMiB);
    RateBesideMemcpy(state, state.iterations() * uint64_t{kMiB}, kMiB);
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

// One block of `size` bytes each way the benchmark asks; the microseconds of a call.
template <ZkStatus (*Transfer)(int16_t, void*, uint32_t, uint32_t, int32_t)>
void Blocks(benchmark::State& state, int16_t hand, uint32_t size) {
    std::vector<uint8_t> buffer(size, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (hand < 0 || Transfer(hand, buffer.data(), size, 0, 0) != ZK_OK) {
            state.SkipWithError("the transfer failed");
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double callUs = 1e6 * seconds / static_cast<double>(state.iterations());
    if (state.threads() == 1) state.counters["us_a_call"] = callUs;
    RateBesideMemcpy(state, state.iterations() * uint64_t{size}, size);
}

void ErrRoundTrip(benchmark::State& state) { RoundTrips(state, CardHand(state)); }
BENCHMARK(ErrRoundTrip)->DenseRange(0, 2)->UseRealTime();

// Arguments: card, size.
template <ZkStatus (*Transfer)(int16_t, void*, uint32_t, uint32_t, int32_t)>
void BlockTransfer(benchmark::State& state) {
    Blocks<Transfer>(state, CardHand(state), static_cast<uint32_t>(state.range(1)));
}
void TransferArgs(benchmark::internal::Benchmark* b) {
    for (int64_t card = 0; card < 3; ++card)
        for (uint32_t size : kTransferSizes) b->Args({card, size});
    b->UseRealTime();
}
BENCHMARK_TEMPLATE(BlockTransfer, ZkToHost)->Name("ToHost")->Apply(TransferArgs);
BENCHMARK_TEMPLATE(BlockTransfer, ZkToZelk)->Name("ToZelk")->Apply(TransferArgs);

// The stream's blocks with no stack under them (circular.h), the reference of the streams of
// that block size.
void CircularBlockWork(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(0));
    g_blockWorkRates[block] = zbench::CircularBlockWork(state, block);
}

// The same blocks by plain ZkToHost calls on each card (circular.h): their cost above the
// blocks' own work, kept by card and block for the cost of a further piece beside the stream's;
// arguments: card, block size.
std::map<std::pair<int64_t, uint32_t>, double> g_toHostOverUs;
void CircularToHost(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(1));
    const double rate = zbench::CircularToHost(state, CardHand(state), block);
    if (rate <= 0 || g_blockWorkRates[block] <= 0) return;
    state.counters["us_over_work"] = g_toHostOverUs[{state.range(0), block}] =
        zbench::OverWorkUs(block, rate, g_blockWorkRates[block]);
}

// The circular stream (circular.h) on each card against its blocks' own work; arguments: card,
// block size.
void CircularStream(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(1));
    const zbench::StreamFigures stream = zbench::StreamCircular(state, CardHand(state), block);
    const auto at64 = g_toHostOverUs.find({state.range(0), 65536}),
               at256 = g_toHostOverUs.find({state.range(0), 262144});
    const double toHostPiece = at64 != g_toHostOverUs.end() && at256 != g_toHostOverUs.end()
                                   ? zbench::PieceCost(at64->second, at256->second)
                                   : 0;
    zbench::StreamCounters(state, static_cast<int>(state.range(0)), block, stream, g_blockWorkRates[block],
                           toHostPiece);
    if (block == 4096 && g_sigrokRate > 0 && stream.rate > 0)
        state.counters["x_sigrok_demo"] = stream.rate / g_sigrokRate;
}

// ---- The standard model's debug loops ------------------------------------------------------

// The longest loop a debug request can ask for: an address ramp of 65535 rounds (a repeat count
// of 0), each round 256 reads of register 4 after the two address registers are written.
constexpr double kLongestLoopAccesses = 65535.0 * 256 * 3;

// The simulated card's register 4 in the debug mode, with nothing of the stack above it: the
// floor of a debug access.
double g_cardAccessRate = 0;
void StdCardAccess(benchmark::State& state) {
    zsim::DeviceDesc desc;
    desc.number = 1;
    desc.connection = zsim::Connection::Isa;
    desc.model = zsim::Model::Std;
    auto card = zsim::Card::create(desc);
    card->write(0, 1, 1, 0x80);  // DV_CSR: select
    card->write(0, 2, 1, 0x40);
    card->write(0, 3, 1, 0);
    uint8_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) card->write(0, 4, 1, i++);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    if (seconds > 0) g_cardAccessRate = static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(StdCardAccess)->UseRealTime();

// One round of the address ramp through the whole stack (library, I/O manager, zelkcard, port
// routing, the simulated ISA card and device): 768 register accesses. The counters give the
// accesses per second, the time of the longest loop at this rate, and the rate against the
// card's own access above.
void StdAddressRamp(benchmark::State& state) {
    static int16_t hand = -1;
    if (g_booted.file != "std-isa.xml") {
        hand = Machine("std-isa.xml", 1) ? g_booted.hands[1] : -1;
        if (hand >= 0 && ZkGrabZelk(hand) != ZK_OK) hand = -1;
    }
    for (auto _ : state) {
        if (hand < 0 || ZkRampAddress(hand, 0x40, 0xFF, 1, 1) != ZK_OK) {
            state.SkipWithError("the debug ramp failed");
            break;
        }
    }
    const double accesses = 768.0 * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(accesses));
    state.counters["s_longest_loop"] =
        benchmark::Counter(accesses / kLongestLoopAccesses, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (g_cardAccessRate > 0)
        state.counters["x_card_access"] =
            benchmark::Counter(accesses / g_cardAccessRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(StdAddressRamp)->UseRealTime();

// ---- Eight devices, one thread each (Threads:1 is the one device beside them) ------------------

int16_t ThreadHand(benchmark::State& state) {
    // The first thread boots; the others wait for it at the benchmark's start.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (!Machine("cards-8.xml", 8)) return -1;
    return g_booted.hands[state.thread_index() + 1];
}

// The machine's own scaling: memcpy of 1 MiB between buffers of each thread's own, one thread
// and eight; each thread's rate over its own loop's time, added up.
zbench::Aggregate g_aggregate;
double g_oneThreadMemcpy = 0, g_memcpyScaling = 0, g_oneDeviceMiB = 0;

void EightThreadsMemcpy1MiB(benchmark::State& state) {
    if (state.thread_index() == 0) g_aggregate.reset();
    const double total = g_aggregate.add(state, zbench::MemcpyLoop(state, kMiB));
    if (state.thread_index() != 0) return;
    if (state.threads() == 1)
        g_oneThreadMemcpy = total;
    else if (g_oneThreadMemcpy > 0)
        state.counters["x_one_thread"] = g_memcpyScaling = total / g_oneThreadMemcpy;
}

void EightDevicesRoundTrip(benchmark::State& state) { RoundTrips(state, ThreadHand(state)); }

// Each device's rate over its own loop's time, added up, against one device's; that scaling
// against the machine's own.
void EightDevicesToHost1MiB(benchmark::State& state) {
    if (state.thread_index() == 0) g_aggregate.reset();
    const int16_t hand = ThreadHand(state);
    const auto start = std::chrono::steady_clock::now();
    Blocks<ZkToHost>(state, hand, kMiB);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double total = g_aggregate.add(state, static_cast<double>(state.iterations()) * kMiB / seconds);
    if (state.thread_index() != 0) return;
    if (state.threads() == 1) {
        g_oneDeviceMiB = total;
    } else if (g_oneDeviceMiB > 0) {
        state.counters["x_one_device"] = total / g_oneDeviceMiB;
        if (g_memcpyScaling > 0) state.counters["x_memcpy_scaling"] = total / g_oneDeviceMiB / g_memcpyScaling;
    }
}

// After the fixed benchmarks, in this order: the streams, then the eight devices.
void RegisterInOrder() {
    for (uint32_t block : zbench::kStreamBlocks) {
        benchmark::RegisterBenchmark("CircularBlockWork", CircularBlockWork)->Arg(block)->UseRealTime();
        auto* toHost = benchmark::RegisterBenchmark("CircularToHost", CircularToHost)->UseRealTime();
        auto* streams = benchmark::RegisterBenchmark("CircularStream", CircularStream)->UseRealTime();
        for (int64_t card = 0; card < 3; ++card) {
            toHost->Args({card, block});
            streams->Args({card, block});
        }
    }
    benchmark::RegisterBenchmark("EightThreadsMemcpy1MiB", EightThreadsMemcpy1MiB)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
    benchmark::RegisterBenchmark("EightDevicesRoundTrip", EightDevicesRoundTrip)->Threads(1)->Threads(8)->UseRealTime();
    benchmark::RegisterBenchmark("EightDevicesToHost1MiB", EightDevicesToHost1MiB)
        ->Threads(1)
        ->Threads(8)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    zbench::OwnStateFolder folder("zelk-card-bench");
    benchmark::Initialize(&argc, argv);
    for (uint32_t size : kTransferSizes) g_memcpyRates[size] = MeasureMemcpy(size);
    g_sigrokRate = zbench::SigrokDemoRate();
    if (g_sigrokRate > 0) std::printf("sigrok demo peer: %.0f MB/s\n", g_sigrokRate / 1e6);
    RegisterInOrder();
    benchmark::RunSpecifiedBenchmarks();
    CloseAll();
    benchmark::Shutdown();
    return 0;
}
