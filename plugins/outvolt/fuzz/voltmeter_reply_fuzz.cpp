// Any bytes as what a serial meter answers, through a real pseudo-terminal into the voltmeter
// link: the bytes before the first NUL answer the identification, the rest the reading
// request. Every byte reaches the terminal before the link polls, so each input runs the same
// way. A reply line anywhere in the bytes must be taken (a full buffer without one is dropped,
// never a jam), the identity is a line of the bytes and names the model it holds, and a reading
// is a finite number.
#include "plugins/outvolt/voltmeter_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/win32/serial.h"

namespace {

// The far end of the line, held open for the whole run, and the port number the link opens.
struct Terminal {
    int master = -1, slave = -1, port = 0;
};
Terminal g_terminal;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "voltmeter_reply_fuzz: %s\n", what);
    std::abort();
}

int waiting(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// Whatever the link sent the meter.
void drainRequests() {
    char buffer[512];
    while (::read(g_terminal.master, buffer, sizeof buffer) > 0) {
    }
}

// Writes the bytes as the meter and waits until all of them wait at the link's end.
void answer(const std::string& bytes) {
    int before = waiting(g_terminal.slave);
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::write(g_terminal.master, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) fail("the meter's end refused a write");
        sent += static_cast<size_t>(n);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waiting(g_terminal.slave) < before + static_cast<int>(bytes.size())) {
        if (std::chrono::steady_clock::now() > deadline) fail("the answer never reached the link's end");
        std::this_thread::yield();
    }
}

// Polls as the dialog's timer does until the state leaves `from` or nothing is left to take.
void pollWhile(CVoltmeter& link, int from) {
    for (int i = 0; i < 100000 && link.State() == from; ++i) {
        bool bytesLeft = waiting(g_terminal.slave) > 0;
        link.PollVoltmeter();
        if (!bytesLeft && link.State() == from) return;
    }
}

// The identity is one line of the answer: the text before a carriage return, or its first 200
// characters.
bool isLineOf(const std::string& identity, const std::string& answer) {
    for (size_t at = answer.find(identity); at != std::string::npos; at = answer.find(identity, at + 1)) {
        size_t end = at + identity.size();
        if ((end < answer.size() && answer[end] == '\r') || identity.size() == CLinePort::kMaxLine) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* state = std::getenv("ZELK_STATE_DIR");
    const std::filesystem::path dir =
        state ? std::filesystem::path(state)
              : std::filesystem::temp_directory_path() / ("voltmeter-fuzz-" + std::to_string(::getpid()));
    win32::SetStateFolderSource([dir] { return dir; });
    Terminal& t = g_terminal;
    t.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (t.master < 0 || ::grantpt(t.master) != 0 || ::unlockpt(t.master) != 0 ||
        ::ptsname_r(t.master, name, sizeof name) != 0)
        fail("no pseudo-terminal");
    ::fcntl(t.master, F_SETFL, ::fcntl(t.master, F_GETFL) | O_NONBLOCK);
    t.slave = ::open(name, O_RDWR | O_NOCTTY);
    termios tio{};
    if (t.slave < 0 || ::tcgetattr(t.slave, &tio) != 0) fail("the terminal's far end does not open");
    ::cfmakeraw(&tio);
    ::tcsetattr(t.slave, TCSANOW, &tio);
    std::filesystem::path link = win32::BenchPortsFolder() / ("meter-" + std::to_string(::getpid()));
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(name, link);
    t.port = win32::SerialPortNumber(link);
    if (t.port <= 0) fail("the terminal is not among the serial ports");
    static const std::filesystem::path published = link;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove(published, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), std::min<size_t>(size, 3000));
    const size_t split = std::min(bytes.find('\0'), bytes.size());
    const std::string identification = bytes.substr(0, split);
    const std::string reading = split < bytes.size() ? bytes.substr(split + 1) : std::string();

    CVoltmeter link;
    if (!link.OpenVoltmeter(g_terminal.port)) fail("the link does not open the terminal");
    answer(identification);
    pollWhile(link, CVoltmeter::kIdentifying);
    const bool hasLine = identification.find('\r') != std::string::npos;
    if ((link.State() == CVoltmeter::kReady) != hasLine) fail("a reply line was not taken, or one was made up");
    if (hasLine) {
        const std::string& identity = link.Identity();
        if (!isLineOf(identity, identification)) fail("the identity is no line of the reply");
        if (link.Model() != CVoltmeter::ModelOf(identity.c_str())) fail("the model is not the one the identity names");
        if (!link.RequestReading()) fail("a reading could not be asked for");
        answer(reading);
        pollWhile(link, CVoltmeter::kReadingAsked);
        if (link.State() == CVoltmeter::kValueReady && !std::isfinite(link.GetValue()))
            fail("a reading that is no number");
    }
    link.CloseVoltmeter();
    drainRequests();
    ::tcflush(g_terminal.slave, TCIFLUSH);  // what the link left unread
    return 0;
}
