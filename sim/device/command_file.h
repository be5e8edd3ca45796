// Command files for the simulated device. A file is a 9-byte header (bytes 0 to 6 the command
// name padded with blanks, bytes 7 and 8 the code length, little-endian) followed by the code.
// The code is a short text the simulated firmware understands:
//     ZKCMD <name> <major>.<minor> <behaviour>
// naming the command, its revision and the built-in behaviour that loading it enables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zsim {

struct CommandCode {
    std::string name;       // upper case, 1 to 7 letters or digits
    std::string revision;   // "2.31"
    std::string behaviour;  // upper case
};

constexpr size_t kCommandHeaderSize = 9;
constexpr size_t kCommandNameSize = 7;

// The whole file; throws std::invalid_argument for a name, revision or behaviour that the
// device would refuse.
std::vector<uint8_t> makeCommandFile(const CommandCode& code);
// The code bytes (what CLOAD hands the device) read back; empty when they are malformed.
std::optional<CommandCode> parseCommandCode(std::span<const uint8_t> code);

}  // namespace zsim
