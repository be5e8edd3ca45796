// Prints the machine this process boots: ZELK_MACHINE's description, or the built-in one.
#include "platform/sim/machine/machine.h"

#include <cstdio>

int main() {
    try {
        const zsim::MachineDesc& machine = zsim::currentMachine();
        std::printf("Machine: %s\n%s", machine.source.c_str(), machine.describe().c_str());
        return 0;
    } catch (const zsim::MachineError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
