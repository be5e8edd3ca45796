// A client of a bench's control socket, as a technician away from the bench connects: lines
// written as they are given, reply lines read with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zsim {

class Link {
public:
    explicit Link(const std::filesystem::path& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Link() { ::close(m_fd); }

    void send(const std::string& text) { ASSERT_EQ(::write(m_fd, text.data(), text.size()), ssize_t(text.size())); }

    // One reply line without its line feed, or what came before the deadline.
    std::string line() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (size_t end = m_got.find('\n'); end != std::string::npos) {
                std::string line = m_got.substr(0, end);
                m_got.erase(0, end + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            char buffer[256];
            ssize_t n = 0;
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
                (n = ::read(m_fd, buffer, sizeof buffer)) <= 0) {
                ADD_FAILURE() << "no reply line within 10 s; got \"" << m_got << "\"";
                return m_got;
            }
            m_got.append(buffer, static_cast<size_t>(n));
        }
    }

    // The server closed this end.
    bool closed() {
        pollfd p{m_fd, POLLIN, 0};
        char c;
        return ::poll(&p, 1, 10000) > 0 && ::read(m_fd, &c, 1) == 0;
    }

    bool connected = false;

private:
    int m_fd;
    std::string m_got;
};

}  // namespace zsim
