/*
 * Collects facts about the running system from uname and an os-release file. GetOsFacts picks the
 * file, OsReleaseValue finds the key's line and Unquote strips the shell quoting.
 */
#include "platform/win32/os_info.h"

#include <fstream>

#include <sys/utsname.h>

namespace win32 {

namespace {

// A shell-style value: quoted with " (backslash escapes) or ', or bare.
std::string Unquote(const std::string& value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string text;
    // The loop skips both outer quotes. A backslash makes way for the character after it, so
    // "a\"b" gives a"b; one right before the closing quote stays as text.
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        text += value[i];
    }
    return text;
}

}  // namespace

std::string OsReleaseValue(const std::filesystem::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    const std::string prefix = key + "=";
    // Matching at the line start keeps NAME from finding PRETTY_NAME=. The first match wins.
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return Unquote(line.substr(prefix.size()));
    return {};
}

OsFacts GetOsFacts() {
    OsFacts facts;
    utsname names{};
    if (uname(&names) == 0) {
        facts.sysname = names.sysname;
        facts.release = names.release;
        facts.version = names.version;
        facts.machine = names.machine;
    }
    std::error_code error;
    const char* file = std::filesystem::exists("/etc/os-release", error) ? "/etc/os-release" : "/usr/lib/os-release";
    facts.prettyName = OsReleaseValue(file, "PRETTY_NAME");
    return facts;
}

}  // namespace win32
