// The running system's description, where the Win32 version calls would give a Windows
// version: the kernel's uname and the distribution's os-release.
#pragma once

#include <filesystem>
#include <string>

namespace win32 {

struct OsFacts {
    std::string sysname;     // "Linux"
    std::string release;     // kernel release, "6.1.0-18-amd64"
    std::string version;     // kernel build, "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
    std::string machine;     // "x86_64"
    std::string prettyName;  // os-release PRETTY_NAME, "Debian GNU/Linux 12 (bookworm)"; empty when none
};

// /etc/os-release, else /usr/lib/os-release.
OsFacts GetOsFacts();
// The value of `key` in an os-release file, unquoted; empty when the file or key is missing.
std::string OsReleaseValue(const std::filesystem::path& file, const std::string& key);

}  // namespace win32
