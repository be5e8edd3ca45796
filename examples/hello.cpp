// Opens device 1 of the machine this process boots (ZELK_MACHINE, or the built-in BravaZelk-3
// on USB), prints what it says about itself and sends it a few commands.
#include "library/include/zkapi.h"

#include <cstdio>
#include <cwchar>
#include <initializer_list>

namespace {

void PrintReply(int16_t hand, const char* command) {
    std::printf("> %s\n", command);
    ZkStatus status = ZkSendString(hand, command);
    if (status != ZK_OK) {
        wchar_t text[256];
        ZkGetErrorString(status, text, 256);
        std::printf("  send failed: %d %ls\n", status, text);
        return;
    }
    char line[256];
    status = ZkGetString(hand, line, sizeof line);
    if (status == ZK_OK)
        std::printf("  %s\n", line);
    else
        std::printf("  no reply: %d\n", status);
}

}  // namespace

int main() {
    ZkInitLib();
    ZkStatus hand = ZkOpenZelk(1);
    if (hand < 0) {
        wchar_t text[256];
        ZkGetErrorString(hand, text, 256);
        std::fprintf(stderr, "Opening device 1 failed: %d %ls\n", hand, text);
        return 1;
    }
    wchar_t name[64];
    ZkNameOfZelk(hand, name, 64);
    uint32_t memory = 0;
    ZkGetUserMemorySize(hand, &memory);
    std::printf("Name:             %ls\n", name);
    std::printf("Model:            %d\n", ZkTypeOfZelk(hand));
    std::printf("Firmware:         %d\n", ZkFirmwareCode(hand));
    std::printf("Monitor revision: %d\n", ZkMonitorRev(hand));
    std::printf("Driver type:      %d\n", ZkDriverType(hand));
    std::printf("Driver version:   0x%08X\n", static_cast<unsigned>(ZkDriverVersion(hand)));
    std::printf("Memory size:      %u bytes\n", memory);
    for (const char* command : {"ERR;", "MEMTOP;", "NOSUCH;ERR;"}) PrintReply(hand, command);
    ZkCloseZelk(hand);
    return 0;
}
