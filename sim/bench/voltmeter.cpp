#include "sim/bench/voltmeter.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <system_error>

#include "platform/clock/clock.h"

namespace zsim {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("bench voltmeter: " + what + ": " + std::strerror(errno));
}

}  // namespace

std::string BenchVoltmeter::formatReading(double volts) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.5E", volts);
    return text;
}

BenchVoltmeter::BenchVoltmeter(const VoltmeterDesc& desc, std::function<double()> probe,
                               const std::filesystem::path& folder, const std::string& linkName)
    : m_model(desc.model), m_probe(std::move(probe)), m_fault(desc.fault), m_delayMs(desc.delayMs) {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) fail("no pseudo-terminal");
    char name[128];
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname_r(m_master, name, sizeof name) != 0) {
        int e = errno;
        ::close(m_master);
        errno = e;
        fail("pseudo-terminal not usable");
    }
    m_terminal = name;
    // The meter holds its own end open so that a client's close never hangs up the line, and
    // sets it raw: no echo of the requests back to the client.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (m_slave >= 0 && ::tcgetattr(m_slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
    }
    if (m_slave < 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        int e = errno;
        if (m_slave >= 0) ::close(m_slave);
        ::close(m_master);
        errno = e;
        fail("pseudo-terminal not usable");
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    m_link = folder / linkName;
    std::filesystem::remove(m_link, ec);
    std::filesystem::create_symlink(m_terminal, m_link, ec);
    if (ec) {
        for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]}) ::close(fd);
        throw std::runtime_error("bench voltmeter: cannot publish " + m_link.string() + ": " + ec.message());
    }
    m_thread = std::thread([this] { run(); });
}

BenchVoltmeter::~BenchVoltmeter() {
    char stop = 1;
    (void)!::write(m_wake[1], &stop, 1);
    m_thread.join();
    std::error_code ec;
    std::filesystem::remove(m_link, ec);
    for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]}) ::close(fd);
}

void BenchVoltmeter::setFault(MeterFault fault, uint32_t delayMs) {
    std::lock_guard lock(m_mutex);
    m_fault = fault;
    m_delayMs = delayMs;
}

// The client reads the same terminal as the meter's own end: a poll there sees what the
// client has still to read.
bool BenchVoltmeter::awaitUnread(std::chrono::milliseconds deadline) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd fd{m_slave, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready > 0) return (fd.revents & POLLIN) != 0;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// The reply to one request line, or nothing; `silent` when the meter does not answer at all.
std::string BenchVoltmeter::answer(const std::string& line, bool& silent) {
    MeterFault fault;
    {
        std::lock_guard lock(m_mutex);
        fault = m_fault;
    }
    silent = fault == MeterFault::NoAnswer;
    if (line.find("*IDN?") != std::string::npos) {
        ++m_requests;
        if (fault == MeterFault::WrongIdentity || m_model == MeterModel::None) return kWrongIdentity;
        return m_model == MeterModel::M34401 ? kIdentity34401 : kIdentity2700;
    }
    if (line.find(":READ?") != std::string::npos) {
        ++m_requests;
        if (fault == MeterFault::NonNumeric) return kNonNumeric;
        return formatReading(m_probe());
    }
    silent = true;  // configuration without a query: no reply
    return {};
}

// Reads request lines (ended by a line feed) and writes each reply, ended by CR LF, at once or,
// for a slow meter, once its delay of platform time has passed.
void BenchVoltmeter::run() {
    struct Pending {
        uint64_t dueMicros;
        std::string text;
    };
    std::deque<Pending> pending;
    std::string line;
    zclock::Clock& clock = zclock::Clock::instance();
    for (;;) {
        int timeoutMs = -1;
        if (!pending.empty()) {
            uint64_t now = clock.nowMicros();
            while (!pending.empty() && pending.front().dueMicros <= now) {
                const std::string& t = pending.front().text;
                ++m_replies;  // before the client can see it
                (void)!::write(m_master, t.data(), t.size());
                pending.pop_front();
            }
            if (!pending.empty()) timeoutMs = 1;  // a slice, so a scaled or advanced clock is seen
        }
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        char buf[256];
        ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) continue;
        uint64_t arrived = clock.nowMicros();  // a slow reply's delay runs from the request
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                if (line.size() < 1024) line.push_back(buf[i]);
                continue;
            }
            bool silent = false;
            std::string reply = answer(line, silent);
            line.clear();
            if (silent) continue;
            uint64_t delay = 0;
            {
                std::lock_guard lock(m_mutex);
                if (m_fault == MeterFault::Slow) delay = uint64_t{m_delayMs} * 1000;
            }
            pending.push_back({arrived + delay, reply + "\r\n"});
        }
    }
}

}  // namespace zsim
