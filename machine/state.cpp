#include "machine/state.h"

#include "machine/read_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace zsim {

namespace {

// The lock file in each device's folder that DeviceClaim holds.
constexpr const char* kClaimFile = "claim.lock";

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what, int err) {
    throw StateError(path.string() + ": " + what + ": " + std::strerror(err));
}

// State names are joined to the device folder; anything but a plain file name would leave it.
void checkName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw std::invalid_argument("bad state file name \"" + name + "\"");
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now, so a failed close is seen (it can report a lost write).
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

void fsyncFolder(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) fail(dir, "cannot sync the folder", errno);
}

// Renames without replacing anything: false with EEXIST when `to` is taken.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system without RENAME_NOREPLACE: a hard link refuses a taken name just as well.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

std::filesystem::path stateRoot() {
    if (const char* dir = nonEmptyEnv("ZELK_STATE_DIR")) return dir;
    // A relative XDG_STATE_HOME is invalid by its own rules and is ignored.
    if (const char* xdg = nonEmptyEnv("XDG_STATE_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "zelk";
    if (const char* home = nonEmptyEnv("HOME")) return std::filesystem::path(home) / ".local/state/zelk";
    throw StateError("no folder for device state: set ZELK_STATE_DIR or HOME");
}

StateFolder::StateFolder(const DeviceDesc& device)
    : m_name("device" + std::to_string(device.number) + "-" + modelKey(device.model, device.subType)) {}

std::filesystem::path StateFolder::path() const {
    std::filesystem::path dir = stateRoot() / m_name;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // create_directories reports no error for a path that exists as something else.
    if (!error && !std::filesystem::is_directory(dir, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error) throw StateError(dir.string() + ": cannot use it as the device's state folder: " + error.message());
    return dir;
}

detail::ReadFailure detail::readWholeFile(const std::filesystem::path& file, size_t limit, std::string& out) {
    out.clear();
    // Not blocking: opening a FIFO would otherwise wait for a writer.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return {errno == ENOENT, std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {false, std::strerror(errno)};
    if (!S_ISREG(st.st_mode)) return {false, S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file"};
    const std::string tooLarge = "larger than " + std::to_string(limit) + " bytes";
    if (static_cast<uint64_t>(st.st_size) > limit) return {false, tooLarge};
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {false, std::strerror(errno)};
        if (n == 0) return {};
        // It may grow while it is read.
        if (out.size() + static_cast<size_t>(n) > limit) return {false, tooLarge};
        out.append(buffer, static_cast<size_t>(n));
    }
}

StoredFile StateFolder::read(const std::string& name, size_t limit) const {
    checkName(name);
    std::filesystem::path file = path() / name;
    std::string bytes;
    detail::ReadFailure failure = detail::readWholeFile(file, limit, bytes);
    StoredFile stored;
    if (failure.missing) return stored;
    if (!failure.reason.empty()) {
        stored.kind = StoredFile::Kind::Unusable;
        stored.problem = failure.reason;
        return stored;
    }
    stored.kind = StoredFile::Kind::Whole;
    stored.bytes.assign(bytes.begin(), bytes.end());
    return stored;
}

void StateFolder::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    checkName(name);
    std::filesystem::path dir = path();
    std::filesystem::path file = dir / name;
    // The temporary sits beside the image so that the rename stays within one file system.
    std::string temp = (dir / ("." + name + ".tmp.XXXXXX")).string();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) fail(dir, "cannot create a temporary file", errno);

    auto failWrite = [&](const std::string& what) {
        int err = errno;
        ::unlink(temp.c_str());
        fail(file, what, err);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failWrite("cannot write");
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) failWrite("cannot sync");
    if (fd.close() != 0) failWrite("cannot write");
    if (::rename(temp.c_str(), file.c_str()) != 0) failWrite("cannot replace");
    fsyncFolder(dir);
}

bool StateFolder::keepAside(const std::string& name, const std::string& problem) const {
    checkName(name);
    std::filesystem::path dir;
    try {
        dir = path();
    } catch (const StateError& e) {
        std::fprintf(stderr, "%s: %s; it is left alone: %s\n", name.c_str(), problem.c_str(), e.what());
        return false;
    }
    const std::string file = (dir / name).string();
    for (int n = 0;; ++n) {
        std::string aside = name + (n == 0 ? "" : "." + std::to_string(n)) + ".bad";
        if (renameNoReplace(dir / name, dir / aside)) {
            std::fprintf(stderr, "%s: %s; kept as %s, a new one starts\n", file.c_str(), problem.c_str(),
                         aside.c_str());
            return true;
        }
        if (errno != EEXIST) {
            std::fprintf(stderr, "%s: %s; cannot keep it aside (%s), so it is left alone\n", file.c_str(),
                         problem.c_str(), std::strerror(errno));
            return false;
        }
    }
}

std::optional<DeviceClaim> DeviceClaim::tryClaim(const StateFolder& folder) {
    std::filesystem::path file = folder.path() / kClaimFile;
    // Read-only is enough for flock, so a lock file that may not be written still serves.
    int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) fail(file, "cannot open the device's lock file", errno);
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    if (err || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (err) fail(file, "cannot open the device's lock file", err);
        throw StateError(file.string() + ": the device's lock file is not a regular file");
    }
    // flock belongs to this open file: it ends when the last descriptor closes, also when the
    // process dies, and a second open in this process conflicts as another process's would.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        fail(file, "cannot lock the device's lock file", err);
    }
    return DeviceClaim(fd);
}

DeviceClaim::DeviceClaim(DeviceClaim&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

DeviceClaim& DeviceClaim::operator=(DeviceClaim&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

DeviceClaim::~DeviceClaim() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace zsim
