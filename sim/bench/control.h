// The bench's control link (`hardware/bench/control_link.h`): a Unix-domain socket, in an owner-only folder
// beside the ports folder, through which a technician away from the bench carries out what a
// wizard's prompts ask, on the analogue bench and on the event and clock fixture. The device
// starts one when its description has <technician scripted="yes"/>; a thread of its own serves
// every connection.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

#include "machine/pulse_fixture.h"
#include "sim/bench/analog_bench.h"

namespace zsim {

// Where device `number`'s bench listens, in the state folder. Throws StateError when no variable
// names a state folder.
std::filesystem::path benchControlPath(int number);

// The event and clock fixture as the link rewires it: the device's model code (whose sources and
// inputs a cable joins) and a change of the fixture made under the device's own lock.
struct PulseFixtureAccess {
    int modelCode = 0;
    std::function<void(const std::function<void(PulseFixture&)>&)> change;
};

class BenchControl {
public:
    // Makes the socket at `path` (its folder owner-only; a socket left there before is replaced)
    // and serves `bench` and `pulse` on it. Throws std::runtime_error when the socket cannot be made.
    BenchControl(AnalogBench& bench, const std::filesystem::path& path, PulseFixtureAccess pulse = {});
    ~BenchControl();  // stops serving and removes the socket, unless another has replaced it
    BenchControl(const BenchControl&) = delete;
    BenchControl& operator=(const BenchControl&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // The reply to one request line (without its line feed), after carrying it out on `bench`
    // or on the fixture of `pulse` (without it, a pulse request is refused).
    static std::string answer(AnalogBench& bench, std::string_view line, const PulseFixtureAccess& pulse = {});

    // Connections served at once; a further one is closed at once.
    static constexpr size_t kMaxClients = 8;

private:
    void run();

    AnalogBench& m_bench;
    PulseFixtureAccess m_pulse;
    std::filesystem::path m_path;
    int m_listen = -1, m_wake[2] = {-1, -1};
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::thread m_thread;
};

}  // namespace zsim
