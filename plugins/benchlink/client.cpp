/*
 * Connects to a bench's local socket and exchanges one text line for one reply line at a time. Ask
 * sends a request and has ReplyLine collect the answer from a buffer that survives between calls.
 * A refusal by the bench leaves the link usable, while a transport failure marks it lost for good.
 * Nothing here locks, so calls on one client must not overlap.
 */
#include "plugins/benchlink/client.h"

#include "platform/win32/serial.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

namespace benchlink {

std::unique_ptr<Client> Client::Open(int number) {
    const std::filesystem::path folder = win32::StateFolder();
    if (folder.empty()) return nullptr;  // no state folder: no simulated bench either
    const std::string path = zhw::bench::SocketPath(folder, number).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, to leave room for the terminating zero that the zeroed structure
    // supplies.
    if (path.size() >= sizeof address.sun_path) return nullptr;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // The peer's user must be this process's effective user; a socket served by another one is
    // treated as no bench.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Client>(new Client(fd));
}

Client::~Client() { ::close(m_fd); }

// Marks the link before throwing. A late reply could otherwise be taken for the answer to the next
// request.
void Client::Fail(const std::string& what) {
    m_failed = true;
    throw LinkError("bench link: " + what);
}

std::optional<double> Client::Ask(const Request& request) {
    if (m_failed) throw LinkError("bench link: lost");
    const std::string line = request.Line();
    // A name that would not read back as this one request (a space or a line end in it) stays here.
    const auto parsed = zhw::bench::ParseRequest(line);
    // Thrown before a byte is sent, so the link stays in step and usable.
    if (const std::string* wrong = std::get_if<std::string>(&parsed)) throw std::invalid_argument(*wrong);
    const std::string sending = line + "\n";
    // The socket may take only part of the line. MSG_NOSIGNAL turns a vanished peer into an error
    // return instead of a SIGPIPE that would end the process.
    for (size_t sent = 0; sent < sending.size();) {
        const ssize_t n = ::send(m_fd, sending.data() + sent, sending.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("the bench is gone");
        sent += static_cast<size_t>(n);
    }
    const std::optional<zhw::bench::Reply> reply = zhw::bench::ParseReply(ReplyLine());
    if (!reply) Fail("a reply that is none");
    if (!reply->ok) throw std::invalid_argument(reply->error);
    return reply->value;
}

// The next reply line, without its line feed, within kReplyMs.
std::string Client::ReplyLine() {
    using Clock = std::chrono::steady_clock;
    // One fixed deadline for the whole line, so a reply that trickles in cannot extend the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyMs);
    for (;;) {
        if (const size_t end = m_received.find('\n'); end != std::string::npos) {
            std::string line = m_received.substr(0, end);
            // Bytes after the line feed stay buffered for the next call.
            m_received.erase(0, end + 1);
            return line;
        }
        // Reached only without a line feed in the buffer, so this bounds how far an endless line
        // can grow.
        if (m_received.size() > zhw::bench::kMaxLine) Fail("a reply that is none");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) Fail("no reply");
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        // An interrupted poll goes round again, and the time left is worked out afresh.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) Fail("no reply");
        char buffer[256];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("the bench is gone");
        m_received.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace benchlink
