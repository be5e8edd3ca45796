// The suite's start: a state folder and a machine of its own, every device opened, the parts
// registered in order, then every device closed.
#include "library/bench/suite.h"
#include "library/bench/state_folder.h"
#include "library/include/zkapi.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace zbench {
namespace {

// Filled from the front without holes: the first g_open entries are open hands, and Hand refuses
// any index beyond them.
int16_t g_hands[kMaxDevices] = {-1, -1, -1, -1, -1, -1, -1, -1};
int g_open = 0;
std::mutex g_referencesMutex;
std::map<std::string, double> g_references;

// Eight devices, so that scaling is measured beside one device of the same machine.
std::filesystem::path WriteMachine(const std::filesystem::path& folder) {
    std::filesystem::path file = folder / "machine.xml";
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<machine>\n";
    for (int n = 1; n <= kMaxDevices; ++n)
        out << "  <device number=\"" << n << "\" connection=\"usb-high\" model=\"BRAVA3\"/>\n";
    out << "</machine>\n";
    // The stream's destructor flushes and closes the file on return, before the path is put to
    // use.
    return file;
}

}  // namespace

bool ErrRoundTrip(int16_t hand) {
    char line[32];
    // The reply is read only after a successful send, and reading it leaves no old line for the
    // next round trip.
    return ZkSendString(hand, ";ERR;") == ZK_OK && ZkGetString(hand, line, sizeof line) == ZK_OK;
}

int16_t Hand(int n) { return n >= 0 && n < g_open ? g_hands[n] : -1; }
int DevicesOpen() { return g_open; }

void SetReference(const std::string& name, double perSecond) {
    std::lock_guard lock(g_referencesMutex);
    g_references[name] = perSecond;
}

double Reference(const std::string& name) {
    std::lock_guard lock(g_referencesMutex);
    auto it = g_references.find(name);
    // A missing name gives 0, so callers test for a positive value before they divide.
    return it != g_references.end() ? it->second : 0;
}

void Compare(benchmark::State& state, const std::string& reference, double perSecond) {
    const double base = Reference(reference);
    // A rate of 50,000 against a reference of 200,000 shows as 0.25; with no reference the counter
    // is left out.
    if (base > 0) state.counters["x_" + reference] = perSecond / base;
}

}  // namespace zbench

int main(int argc, char** argv) {
    zbench::OwnStateFolder folder("zelk-bench");
    // A machine already named in the environment is kept. setenv copies the string, so the
    // temporary path may end with this statement.
    if (std::getenv("ZELK_MACHINE") == nullptr) setenv("ZELK_MACHINE", zbench::WriteMachine(folder.path()).c_str(), 1);
    benchmark::Initialize(&argc, argv);
    for (int16_t unit = 1; unit <= zbench::kMaxDevices; ++unit) {
        int16_t hand = ZkOpenZelk(unit);
        // A unit that fails to open is skipped: if only 1 and 3 open, Hand(1) is unit 3.
        if (hand >= 0) zbench::g_hands[zbench::g_open++] = hand;
    }
    if (zbench::g_open == 0) {
        std::fprintf(stderr, "No device opened\n");
        return 1;
    }
    // Comparisons look references up while they run, so those must have been measured earlier.
    zbench::RegisterReferences();
    zbench::RegisterTextBenchmarks();
    zbench::RegisterTransferBenchmarks();
    zbench::RegisterScalingBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    for (int n = 0; n < zbench::g_open; ++n) ZkCloseZelk(zbench::g_hands[n]);
    benchmark::Shutdown();
    return 0;
}
