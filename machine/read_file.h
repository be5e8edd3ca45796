// Internal to zelk_machine: one whole-file read for the machine description and the state files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace zsim::detail {

struct ReadFailure {
    bool missing = false;  // there is no such file
    std::string reason;    // for people: "not a regular file", "larger than 1048576 bytes", strerror
};

// The whole of a regular file of at most `limit` bytes into `out`. Anything else (a folder, a
// FIFO, a device, a file that grows past the limit) is refused without waiting on it.
// An empty reason: read.
ReadFailure readWholeFile(const std::filesystem::path& file, size_t limit, std::string& out);

}  // namespace zsim::detail
