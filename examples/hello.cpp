// Opens device 1 of the machine this process boots (ZELK_MACHINE, or the built-in BravaZelk-3
// on USB), prints what it says about itself and sends it a few commands. Exits with 1, and the
// reason on standard error, as soon as the device cannot be opened or does not answer.
#include "library/include/zkapi.h"

#include <cstdio>
#include <cwchar>
#include <initializer_list>

namespace {

// False, with what failed and the library's text for it on standard error, unless `status` is 0.
bool Succeeded(const char* what, ZkStatus status) {
    if (status == ZK_OK) return true;
    wchar_t text[256] = {};
    ZkGetErrorString(status, text, 256);
    std::fflush(stdout);
    std::fprintf(stderr, "%s failed: %d %ls\n", what, status, text);
    return false;
}

bool PrintReply(int16_t hand, const char* command) {
    std::printf("> %s\n", command);
    char what[64];
    std::snprintf(what, sizeof what, "Sending \"%s\"", command);
    if (!Succeeded(what, ZkSendString(hand, command))) return false;
    char line[256] = {};
    std::snprintf(what, sizeof what, "Reading the reply to \"%s\"", command);
    if (!Succeeded(what, ZkGetString(hand, line, sizeof line))) return false;
    std::printf("  %s\n", line);
    return true;
}

// Prints the device's identity; false when a query that asks the device failed.
bool PrintIdentity(int16_t hand) {
    wchar_t name[64] = {};
    uint32_t memory = 0;
    const int32_t monitor = ZkMonitorRev(hand);
    const bool known = Succeeded("Asking the model name", ZkNameOfZelk(hand, name, 64)) &&
                       Succeeded("Asking the monitor revision", monitor < 0 ? static_cast<ZkStatus>(monitor) : ZK_OK) &&
                       Succeeded("Asking the memory size", ZkGetUserMemorySize(hand, &memory));
    if (!known) return false;
    std::printf("Name:             %ls\n", name);
    std::printf("Model:            %d\n", ZkTypeOfZelk(hand));
    std::printf("Firmware:         %d\n", ZkFirmwareCode(hand));
    std::printf("Monitor revision: %d\n", monitor);
    std::printf("Driver type:      %d\n", ZkDriverType(hand));
    std::printf("Driver version:   0x%08X\n", static_cast<unsigned>(ZkDriverVersion(hand)));
    std::printf("Memory size:      %u bytes\n", memory);
    return true;
}

}  // namespace

int main() {
    ZkInitLib();
    const ZkStatus hand = ZkOpenZelk(1);
    if (!Succeeded("Opening device 1", hand < 0 ? hand : ZK_OK)) return 1;
    bool answered = PrintIdentity(hand);
    for (const char* command : {"ERR;", "MEMTOP;", "NOSUCH;ERR;"}) answered = answered && PrintReply(hand, command);
    ZkCloseZelk(hand);
    return answered ? 0 : 1;
}
