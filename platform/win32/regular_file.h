// Reading a whole file that the programs take as input (setup files, flash images, command
// files): only a regular file of bounded size is opened, so a FIFO, a device or a folder named
// in its place is refused at once instead of blocking the reader or being read without end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace win32 {

enum class FileProblem { None, CannotOpen, NotRegular, TooLarge, Unreadable };

struct FileContents {
    std::vector<uint8_t> bytes;
    FileProblem problem = FileProblem::None;
    std::string reason;   // "is a FIFO", "No such file or directory", ...; empty when read
    std::string message;  // "<path>: <reason>" when refused, else empty
    explicit operator bool() const { return problem == FileProblem::None; }
};

// The bytes of `path` when it is a regular file of at most `maxBytes` (links followed); else
// no bytes and what was wrong.
FileContents ReadRegularFile(const std::filesystem::path& path, uint64_t maxBytes);

}  // namespace win32
