// Prints the machine this process boots (ZELK_MACHINE, or the built-in BravaZelk-3 on USB): one
// line per device, with what it says about itself. A number with no device behind it (the
// driver is not there for it) is left out; a device that cannot be opened or does not answer is
// named on standard error, and the exit status is then 1, as it is when no device opens at all.
#include "library/include/zkapi.h"

#include <cstdio>
#include <cwchar>

namespace {

constexpr int16_t kFirstDevice = 1;
constexpr int16_t kLastDevice = 8;

// False, with the device, what failed and the library's text for it on standard error, unless
// `status` is 0.
bool Succeeded(int16_t device, const char* what, ZkStatus status) {
    if (status == ZK_OK) return true;
    wchar_t text[256] = {};
    ZkGetErrorString(status, text, 256);
    std::fflush(stdout);
    std::fprintf(stderr, "Device %d: %s failed: %d %ls\n", device, what, status, text);
    return false;
}

// The device's line; false when a query that asks the device failed.
bool PrintDevice(int16_t device, int16_t hand) {
    wchar_t name[64] = {};
    uint32_t memory = 0;
    const int32_t monitor = ZkMonitorRev(hand);
    const bool known =
        Succeeded(device, "Asking the model name", ZkNameOfZelk(hand, name, 64)) &&
        Succeeded(device, "Asking the monitor revision", monitor < 0 ? static_cast<ZkStatus>(monitor) : ZK_OK) &&
        Succeeded(device, "Asking the memory size", ZkGetUserMemorySize(hand, &memory));
    if (!known) return false;
    std::printf(
        "Device %d: %ls (model %d, firmware %d, monitor revision %d), driver type %d version 0x%08X, %u bytes of user "
        "memory\n",
        device, name, ZkTypeOfZelk(hand), ZkFirmwareCode(hand), monitor, ZkDriverType(hand),
        static_cast<unsigned>(ZkDriverVersion(hand)), memory);
    return true;
}

}  // namespace

int main() {
    ZkInitLib();
    int opened = 0;
    bool answered = true;
    for (int16_t device = kFirstDevice; device <= kLastDevice; ++device) {
        const ZkStatus hand = ZkOpenZelk(device);
        if (hand == ZK_ERR_NO_DRIVER) continue;
        if (!Succeeded(device, "Opening", hand < 0 ? hand : ZK_OK)) {
            answered = false;
            continue;
        }
        ++opened;
        answered = PrintDevice(device, hand) && answered;
        ZkCloseZelk(hand);
    }
    if (opened == 0 && answered) {
        wchar_t text[256] = {};
        ZkGetErrorString(ZK_ERR_NO_DRIVER, text, 256);
        std::fprintf(stderr, "No device opened (devices %d to %d): %d %ls\n", kFirstDevice, kLastDevice,
                     ZK_ERR_NO_DRIVER, text);
    }
    return opened > 0 && answered ? 0 : 1;
}
