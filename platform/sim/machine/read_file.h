// Internal to zelk_machine: one whole-file read for the machine description and the state files.
#pragma once

#include <filesystem>
#include <string>

namespace zsim::detail {

// The whole file into `out`; 0, or the errno of what failed.
int readWholeFile(const std::filesystem::path& file, std::string& out);

}  // namespace zsim::detail
