// The test plug-ins' link to a simulated bench they can drive: the control socket that a
// device's bench publishes when its description asks for the scripted technician, found from
// the device's number alone, speaking `hardware/bench/control_link.h`. Plain socket calls.
#pragma once

#include "hardware/bench/control_link.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace benchlink {

using zhw::bench::Request;

// The link failed: no reply in time, a reply that is none, or the bench gone.
class LinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Client {
public:
    // How long a reply may take.
    static constexpr int kReplyMs = 10000;

    // The link to device `number`'s bench; null when it has none (a real bench, or a simulated
    // one without the scripted technician) or it is not this user's.
    static std::unique_ptr<Client> Open(int number);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the request and waits for its reply: its number, if any. The bench's refusal throws
    // std::invalid_argument with its text; a failed link LinkError, and every later request
    // fails at once.
    std::optional<double> Ask(const Request& request);

private:
    explicit Client(int fd) : m_fd(fd) {}
    std::string ReplyLine();
    [[noreturn]] void Fail(const std::string& what);

    int m_fd;
    std::string m_received;
    bool m_failed = false;
};

}  // namespace benchlink
