// The bench's control link from a technician's side (`control_protocol.h`): the socket a device's
// bench publishes when its description asks for the scripted technician, found from the
// device's number alone. Plain socket calls: a plug-in reaches the bench without linking the
// simulator.
#pragma once

#include "sim/bench/control_protocol.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zsim {

// The link failed: no reply in time, a reply that is none, or the bench gone.
class BenchClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BenchClient {
public:
    // How long a reply may take.
    static constexpr int kReplyMs = 10000;

    // The link to device `number`'s bench; null when it has none (a real bench, or a simulated
    // one without the scripted technician) or it is not this user's.
    static std::unique_ptr<BenchClient> Open(int number);
    ~BenchClient();
    BenchClient(const BenchClient&) = delete;
    BenchClient& operator=(const BenchClient&) = delete;

    // Sends the request and waits for its reply: its number, if any. The bench's refusal throws
    // std::invalid_argument with its text; a failed link BenchClientError, and every later
    // request fails at once.
    std::optional<double> Ask(const BenchCommand& command);

private:
    explicit BenchClient(int fd) : m_fd(fd) {}
    std::string ReplyLine();
    [[noreturn]] void Fail(const std::string& what);

    int m_fd;
    std::string m_received;
    bool m_failed = false;
};

}  // namespace zsim
