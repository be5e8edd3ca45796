// The simulated bench's control link, from the plug-in's side: the socket a device's bench
// publishes when its description asks for the scripted technician
// (`platform/sim/bench/control_protocol.h`), found from the device's number alone. Plain
// socket calls: the plug-in reaches the bench without linking the simulator.
#pragma once

#include "plugins/outvolt/bench_technician.h"

#include "platform/sim/bench/control_protocol.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace outvolt {

// The link failed: no reply in time, a reply that is none, or the bench gone.
class BenchLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BenchLink : public BenchHands {
public:
    // How long a reply may take.
    static constexpr int kReplyMs = 10000;

    // The link to device `number`'s bench; null when it has none (a real bench, or a simulated
    // one without the scripted technician) or it is not this user's.
    static std::unique_ptr<BenchLink> Open(int number);
    ~BenchLink() override;
    BenchLink(const BenchLink&) = delete;
    BenchLink& operator=(const BenchLink&) = delete;

    void Connect(int dac, int channel) override;
    void Disconnect(int channel) override;
    void DisconnectAll() override;
    void SetShortingPlug(bool in) override;
    void SetVoltmeterProbe(int dac) override;
    void SetPot(const std::string& pot, double position) override;
    double DacVolts(int dac) override;

private:
    explicit BenchLink(int fd) : m_fd(fd) {}
    // Sends the request and waits for its reply: its number, if any. The bench's refusal throws
    // std::invalid_argument with its text; a failed link BenchLinkError, and every later request
    // fails at once.
    std::optional<double> Ask(const zsim::BenchCommand& command);
    std::string ReplyLine();
    [[noreturn]] void Fail(const std::string& what);

    int m_fd;
    std::string m_received;
    bool m_failed = false;
};

}  // namespace outvolt
