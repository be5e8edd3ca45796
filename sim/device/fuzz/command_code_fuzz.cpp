// Any bytes as the code of a command file: read back or refused, never a crash; what is read
// back makes a command file whose code reads back the same.
#include "sim/device/command_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto code = zsim::parseCommandCode(std::span<const uint8_t>(data, size));
    if (!code) return 0;
    std::vector<uint8_t> file = zsim::makeCommandFile(*code);
    auto again = zsim::parseCommandCode(std::span<const uint8_t>(file).subspan(zsim::kCommandHeaderSize));
    if (!again || again->name != code->name || again->revision != code->revision || again->behaviour != code->behaviour)
        std::abort();
    return 0;
}
