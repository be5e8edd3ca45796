// Command files: commands the firmware lacks, loaded into the device through area 0.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"
#include "platform/win32/regular_file.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace zk {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxList = 255;
constexpr size_t kMaxFileName = 31;
constexpr size_t kMaxPath = 259;
constexpr size_t kMaxProgramFolder = 254;
constexpr size_t kHeaderSize = 9;
constexpr size_t kLengthOffset = 7;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The model's extension: ".CMD", ".GXC", else ".AR" and a letter from "M" for model 2 on,
// wrapping within the alphabet (model -1 gives ".ARJ").
std::string Extension(int16_t model) {
    if (model == ZK_TYPE_STD) return ".CMD";
    if (model == ZK_TYPE_PLUS) return ".GXC";
    const int letter = (('M' - 'A') + model - 2) % 26;
    return std::string(".AR") + static_cast<char>('A' + (letter < 0 ? letter + 26 : letter));
}

// Both separators count; "/" is what the file system takes.
fs::path ToPath(std::wstring text) {
    for (wchar_t& c : text)
        if (c == L'\\') c = L'/';
    return fs::path(text);
}

bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The path itself, or else a file of its folder whose name differs only in letter case: names
// and extensions are written in any case, and the file system tells them apart.
bool FindFile(const fs::path& path, fs::path& found) {
    if (IsFile(path)) {
        found = path;
        return true;
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (strcasecmp(it->path().filename().string().c_str(), name.c_str()) == 0 && IsFile(it->path())) {
            found = it->path();
            return true;
        }
    }
    return false;
}

// The program's own folder with its final separator, or empty when it cannot be used.
std::wstring ProgramFolder() {
    std::vector<wchar_t> path(kMaxPath + 2);
    const win32::DWORD length = win32::GetModuleFileNameW(nullptr, path.data(), static_cast<win32::DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    const std::wstring text(path.data(), length);
    const size_t slash = text.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash + 1 >= kMaxProgramFolder) return {};
    return text.substr(0, slash + 1);
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A folder as a search candidate's start, with its final separator.
std::wstring FolderCandidate(const char* dir) {
    std::wstring text = fs::path(dir).wstring();
    if (!text.empty() && !IsSeparator(text.back())) text += L'/';
    return text;
}

}  // namespace

// The command folder of the prefix this library was installed into, written into the installed
// library by the install (library/package); empty in the build tree. Not const, so that the
// compiler reads what the install wrote.
[[gnu::used, gnu::section("zelk_installed_commands")]] char installedCommandFolder[4096] = {};

namespace {

// Finds the command file: the name as given when it holds "." and exists, else its file name
// in the program folder's "Zelk", the ZelkDIR folder, the installed command folder and "/Zelk".
// Candidates longer than a path may be are not tried; a file name that is too long is refused,
// since cutting it could open another command's file.
bool LocateCommandFile(const std::wstring& name, int16_t model, fs::path& found) {
    std::wstring fileName;
    if (name.find(L'.') != std::wstring::npos) {
        if (name.size() <= kMaxPath && FindFile(ToPath(name), found)) return true;
        size_t start = name.size();
        while (start > 0 && !IsSeparator(name[start - 1])) --start;
        fileName = name.substr(start);
    } else {
        fileName = name + Widen(Extension(model));
    }
    if (fileName.empty() || fileName.size() > kMaxFileName) return false;

    std::vector<std::wstring> candidates;
    if (const std::wstring program = ProgramFolder(); !program.empty())
        candidates.push_back(program + L"Zelk/" + fileName);
    if (const char* dir = std::getenv("ZelkDIR"); dir != nullptr && dir[0] != '\0')
        candidates.push_back(FolderCandidate(dir) + fileName);
    if (installedCommandFolder[0] != '\0') candidates.push_back(FolderCandidate(installedCommandFolder) + fileName);
    for (const std::wstring& candidate : candidates)
        if (candidate.size() <= kMaxPath && FindFile(ToPath(candidate), found)) return true;
    // The last place is taken without a check; opening it tells.
    const fs::path root = ToPath(L"/Zelk/" + fileName);
    if (!FindFile(root, found)) found = root;
    return true;
}

ZkStatus ReadCommandCode(const fs::path& path, std::vector<uint8_t>& code) {
    // Only a regular file is opened: a FIFO or a device in the file's place would block the
    // caller. The header's length field bounds what a command file can hold.
    const win32::FileContents file = win32::ReadRegularFile(path, kHeaderSize + 0xFFFF);
    switch (file.problem) {
    case win32::FileProblem::None: break;
    case win32::FileProblem::CannotOpen:
    case win32::FileProblem::NotRegular: return ZK_ERR_CMD_OPEN;
    case win32::FileProblem::TooLarge: return ZK_ERR_CMD_FORMAT;
    case win32::FileProblem::Unreadable: return ZK_ERR_CMD_READ;
    }
    // An empty file, or a header that announces no code, holds no command.
    if (file.bytes.empty()) return ZK_ERR_CMD_FORMAT;
    if (file.bytes.size() < kHeaderSize) return ZK_ERR_CMD_READ;
    const size_t length = file.bytes[kLengthOffset] | size_t{file.bytes[kLengthOffset + 1]} << 8;
    if (length == 0) return ZK_ERR_CMD_FORMAT;
    if (file.bytes.size() - kHeaderSize < length) return ZK_ERR_CMD_READ;
    try {
        code.assign(file.bytes.begin() + kHeaderSize,
                    file.bytes.begin() + static_cast<ptrdiff_t>(kHeaderSize + length));
    } catch (const std::bad_alloc&) {
        return ZK_ERR_CMD_MEMORY;
    }
    return ZK_OK;
}

// CLOAD of code registered as area 0, and the device's verdict.
ZkStatus LoadCode(int16_t hand, std::vector<uint8_t>& code) {
    ZkStatus result = ZkSetTransArea(hand, 0, code.data(), static_cast<uint32_t>(code.size()), 0);
    if (result != ZK_OK) return result;

    char command[24];
    std::snprintf(command, sizeof command, "CLOAD,0,$%X;", static_cast<unsigned>(code.size()));
    result = ZkSendString(hand, command);
    if (result == ZK_OK) result = ErrReply(hand, ZK_ERR_CMD_FORMAT);
    // The code buffer goes when this returns.
    ReleaseTransferArea(hand, 0);
    return result;
}

void SetLastName(const std::string& name, const std::string& extension) {
    const std::string text = (name.substr(0, sizeof szLastName - 1) + extension).substr(0, sizeof szLastName - 1);
    Locked lock(g_lastNameLock);
    std::memcpy(szLastName, text.c_str(), text.size() + 1);
}

}  // namespace
}  // namespace zk

using namespace zk;

extern "C" {

ZKAPI ZkStatus ZkLdCmd(int16_t hand, const wchar_t* name) {
    const Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    fs::path path;
    if (name == nullptr || !LocateCommandFile(name, slot->asType, path)) return ZK_ERR_CMD_OPEN;
    std::vector<uint8_t> code;
    const ZkStatus status = ReadCommandCode(path, code);
    return status != ZK_OK ? status : LoadCode(hand, code);
}

ZKAPI int32_t ZkLd(int16_t hand, const wchar_t* folder, const char* list) {
    const Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    const std::string extension = Extension(slot->asType);
    const std::string names = std::string(list != nullptr ? list : "").substr(0, kMaxList);
    if (names.empty()) {
        ClearLastName();
        return 0;
    }

    std::wstring prefix = folder != nullptr ? folder : L"";
    if (!prefix.empty() && !IsSeparator(prefix.back()) && prefix.back() != L':') prefix += L'/';

    int32_t position = 0;
    for (size_t start = 0; start <= names.size();) {
        size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        ++position;

        SetLastName(name, extension);
        ZkSendString(hand, name.c_str());
        ZkSendString(hand, ";ERR;");
        int32_t numbers[5] = {};
        ZkStatus status = ZkLongsFromZelk(hand, numbers, 5);
        if (status == 0) status = ZK_ERR_TIMEOUT;
        if (status > 0 && numbers[0] == 255) {
            const std::wstring file =
                folder != nullptr && folder[0] != L'\0' ? prefix + Widen(name) + Widen(extension) : Widen(name);
            status = ZkLdCmd(hand, file.c_str());
        }
        if (status < 0) return (position << 16) | static_cast<uint16_t>(status);
    }
    ClearLastName();
    return 0;
}

}  // extern "C"
