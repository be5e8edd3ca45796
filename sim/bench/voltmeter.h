// The bench voltmeter: a serial instrument on a pseudo-terminal that answers the identification
// query and the reading request with the voltage at its probe. Its terminal is published as a
// link in the bench ports folder (<state folder>/ports), where the serial port list finds it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "machine/bench_desc.h"

namespace zsim {

class BenchVoltmeter {
public:
    // The identification line of each model (without its line end).
    static constexpr const char* kIdentity34401 = "ZELK BENCH,34401,0,1.0";
    static constexpr const char* kIdentity2700 = "ZELK BENCH,MODEL 2700,0,1.0";
    static constexpr const char* kWrongIdentity = "ZELK BENCH,CALIBRATOR 9,0,1.0";
    static constexpr const char* kNonNumeric = "OVLD";

    // Opens the terminal and publishes it as `folder`/`linkName`, then answers on a thread of
    // its own. `probe` gives the volts at the probe (called on that thread). Throws
    // std::runtime_error when the terminal or the link cannot be made.
    BenchVoltmeter(const VoltmeterDesc& desc, std::function<double()> probe, const std::filesystem::path& folder,
                   const std::string& linkName);
    ~BenchVoltmeter();  // stops answering and removes the link
    BenchVoltmeter(const BenchVoltmeter&) = delete;
    BenchVoltmeter& operator=(const BenchVoltmeter&) = delete;

    const std::filesystem::path& terminal() const { return m_terminal; }  // the pseudo-terminal's device
    const std::filesystem::path& link() const { return m_link; }

    // The test API: what the meter does wrong from now on.
    void setFault(MeterFault fault, uint32_t delayMs = 2000);
    // Requests taken so far (identification and reading alike).
    int requests() const { return m_requests; }
    // Replies sent so far, each counted as it goes out (a slow meter's late ones once they are
    // due): a reply on the line is always counted.
    int replies() const { return m_replies; }
    // Waits up to `deadline` of real time until the terminal holds bytes its client has not
    // read yet (a reply through the line discipline, not only written); false when none came.
    bool awaitUnread(std::chrono::milliseconds deadline) const;

    // The reading reply for a voltage: "+4.99987E+00".
    static std::string formatReading(double volts);

private:
    void run();
    std::string answer(const std::string& line, bool& silent);

    const MeterModel m_model;
    std::function<double()> m_probe;
    std::filesystem::path m_terminal, m_link;
    int m_master = -1, m_slave = -1, m_wake[2] = {-1, -1};
    mutable std::mutex m_mutex;
    MeterFault m_fault;
    uint32_t m_delayMs;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_replies{0};
    std::thread m_thread;
};

}  // namespace zsim
