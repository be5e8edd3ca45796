/*
 * Connects to a device's bench socket and exchanges one request for one reply at a time. Ask()
 * checks the request with the protocol's own parser, sends it whole and has ReplyLine() gather
 * bytes in m_received up to a line feed. Replies carry no mark of their request and are matched by
 * order alone, so calls must not overlap, and after a link failure m_failed refuses further
 * requests.
 */
#include "sim/bench/control_client.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zsim {

std::unique_ptr<BenchClient> BenchClient::Open(int number) {
    std::string path;
    try {
        path = benchControlPath(number).string();
    } catch (const std::exception&) {
        return nullptr;  // no state folder: no simulated bench either
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return nullptr;
    // copy adds no terminating zero; the zero-filled address and the size test above supply it.
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    ucred peer{};
    socklen_t size = sizeof peer;
    // On a connected socket SO_PEERCRED names the user of the listening side, so a bench run by
    // someone else counts as none.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<BenchClient>(new BenchClient(fd));
}

BenchClient::~BenchClient() { ::close(m_fd); }

void BenchClient::Fail(const std::string& what) {
    // Set before the throw: a reply arriving late would otherwise be taken for the answer to the
    // next request.
    m_failed = true;
    throw BenchClientError("bench link: " + what);
}

std::optional<double> BenchClient::Ask(const BenchCommand& command) {
    if (m_failed) throw BenchClientError("bench link: lost");
    const std::string line = command.line();
    // A name that would not read back as this one request (a space or a line end in it) stays here.
    const auto parsed = parseBenchCommand(line);
    if (const std::string* wrong = std::get_if<std::string>(&parsed)) throw std::invalid_argument(*wrong);
    const std::string request = line + "\n";
    for (size_t sent = 0; sent < request.size();) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a vanished
        // bench an error return instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("the bench is gone");
        sent += static_cast<size_t>(n);
    }
    const std::optional<BenchReply> reply = parseBenchReply(ReplyLine());
    if (!reply) Fail("a reply that is none");
    // A refusal is a complete reply, so the link stays usable and m_failed is not set.
    if (!reply->ok) throw std::invalid_argument(reply->error);
    return reply->value;
}

// The next reply line, without its line feed, within kReplyMs.
std::string BenchClient::ReplyLine() {
    using Clock = std::chrono::steady_clock;
    // Fixed once for the whole line: if bytes arrive after 9000 of the 10000 ms, the next wait is
    // at most 1000 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyMs);
    for (;;) {
        // Looked for before waiting, as an earlier read may have brought a whole line; bytes
        // behind the line feed stay for the next call.
        if (const size_t end = m_received.find('\n'); end != std::string::npos) {
            std::string line = m_received.substr(0, end);
            m_received.erase(0, end + 1);
            return line;
        }
        if (m_received.size() > kMaxBenchLine) Fail("a reply that is none");
        // The cast drops fractions, so less than one millisecond left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) Fail("no reply");
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) Fail("no reply");
        char buffer[256];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("the bench is gone");
        m_received.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace zsim
