// Any bytes as request lines on the bench's control link (with a standard model's event and clock
// fixture behind it): each line gets one reply line that reads back as a reply, and a request the
// parser takes reads back as itself once written.
#include "hardware/bench/control_link.h"
#include "sim/bench/control.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zsim::AnalogBench bench(zsim::AnalogHardware{}, zsim::BenchDesc{});
    zsim::PulseFixture fixture;
    fixture.polaritySwitches = true;
    const zsim::PulseFixtureAccess pulse{0, [&](const auto& change) { change(fixture); }};
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);

        const std::string reply = zsim::BenchControl::answer(bench, line, pulse);
        if (reply.size() > zhw::bench::kMaxLine || reply.find('\n') != std::string::npos ||
            !zhw::bench::ParseReply(reply))
            __builtin_trap();
        const auto parsed = zhw::bench::ParseRequest(line);
        if (const auto* command = std::get_if<zhw::bench::Request>(&parsed)) {
            const auto again = zhw::bench::ParseRequest(command->Line());
            const auto* back = std::get_if<zhw::bench::Request>(&again);
            if (!back || back->Line() != command->Line() || back->position != command->position) __builtin_trap();
        }
    }
    return 0;
}
