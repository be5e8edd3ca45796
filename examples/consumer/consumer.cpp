// A C++ program built against an installed Zk API with find_package: opens device 1 and prints
// what it is.
#include <zkapi.h>

#include <array>
#include <cstdio>

int main() {
    const ZkStatus hand = ZkOpenZelk(1);
    if (hand < 0) {
        std::array<wchar_t, 200> text{};
        ZkGetErrorString(hand, text.data(), text.size());
        std::fprintf(stderr, "open failed: %d %ls\n", hand, text.data());
        return 1;
    }
    std::array<wchar_t, 40> name{};
    ZkNameOfZelk(hand, name.data(), name.size());
    std::printf("device: %ls\n", name.data());
    std::printf("transfer flags: 0x%X\n", static_cast<unsigned>(ZkTransferFlags(hand)));
    return ZkCloseZelk(hand) == ZK_OK ? 0 : 1;
}
