#include "platform/sim/machine/state.h"

#include "platform/sim/machine/read_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zsim {

namespace {

// The lock file in each device's folder that DeviceClaim holds.
constexpr const char* kClaimFile = "claim.lock";

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

[[noreturn]] void throwErrno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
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
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) throwErrno(errno, "cannot sync " + dir.string());
}

}  // namespace

std::filesystem::path stateRoot() {
    if (const char* dir = nonEmptyEnv("ZELK_STATE_DIR")) return dir;
    // A relative XDG_STATE_HOME is invalid by its own rules and is ignored.
    if (const char* xdg = nonEmptyEnv("XDG_STATE_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / "zelk";
    if (const char* home = nonEmptyEnv("HOME")) return std::filesystem::path(home) / ".local/state/zelk";
    throw std::runtime_error("no folder for device state: set ZELK_STATE_DIR or HOME");
}

std::filesystem::path deviceStateDir(int number) {
    if (number < 1 || number > 8) throw std::out_of_range("device number " + std::to_string(number) + " is not 1 to 8");
    std::filesystem::path dir = stateRoot() / ("device" + std::to_string(number));
    std::filesystem::create_directories(dir);
    return dir;
}

int detail::readWholeFile(const std::filesystem::path& file, std::string& out) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    out.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        out.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<std::vector<uint8_t>> readStateFile(int number, const std::string& name) {
    checkName(name);
    std::filesystem::path file = deviceStateDir(number) / name;
    std::string bytes;
    if (int err = detail::readWholeFile(file, bytes)) {
        if (err == ENOENT) return std::nullopt;
        throwErrno(err, "cannot read " + file.string());
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void writeStateFile(int number, const std::string& name, const std::vector<uint8_t>& bytes) {
    checkName(name);
    std::filesystem::path dir = deviceStateDir(number);
    std::filesystem::path file = dir / name;
    // The temporary sits beside the image so that the rename stays within one file system.
    std::string temp = (dir / ("." + name + ".tmp.XXXXXX")).string();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) throwErrno(errno, "cannot create a temporary file in " + dir.string());

    auto fail = [&](const std::string& what) {
        int err = errno;
        ::unlink(temp.c_str());
        throwErrno(err, what + " " + file.string());
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write");
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) fail("cannot sync");
    if (fd.close() != 0) fail("cannot write");
    if (::rename(temp.c_str(), file.c_str()) != 0) fail("cannot replace");
    fsyncFolder(dir);
}

std::optional<DeviceClaim> DeviceClaim::tryClaim(int number) {
    std::filesystem::path file = deviceStateDir(number) / kClaimFile;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throwErrno(errno, "cannot open " + file.string());
    // flock belongs to this open file: it ends when the last descriptor closes, also when the
    // process dies, and a second open in this process conflicts as another process's would.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::nullopt;
        throwErrno(err, "cannot lock " + file.string());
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
