// What the technician cables for a step of a test dialog: the cables the page's picture and
// prompt ask for, in the bench's names of the device's sources and inputs (the simulated pulse
// fixture's), and the technician who carries that out at the simulated bench's control link.
#pragma once

#include "plugins/pulsix/drawings.h"

#include "plugins/benchlink/client.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pulsix {

struct Cable {
    std::string from, to;
    bool operator==(const Cable&) const = default;
};

struct Cabling {
    std::vector<Cable> cables;  // every other cable is off
    struct Switch {
        int number = 0;
        bool closed = false;
        bool operator==(const Switch&) const = default;
    };
    std::vector<Switch> switches;  // of the standard models' polarity switch pack
    bool operator==(const Cabling&) const = default;
};

// What the picture of `state` asks to be cabled (page 2: nothing at all); none when it asks
// nothing new (page 1, and page 5 after its last input).
std::optional<Cabling> PictureCabling(const DrawState& state);

// Someone who cables the bench as a step asks; none for a person reading the prompts.
class Technician {
public:
    virtual ~Technician() = default;
    virtual void Serve(const Cabling& cabling) = 0;
};

// The scripted technician at the control link of a simulated device's bench.
class BenchTechnician : public Technician {
public:
    // Device `number`'s technician; null when its bench has none.
    static std::unique_ptr<BenchTechnician> Open(int number);
    // Takes every cable off, then puts on those asked and sets the switches. A bench that
    // refuses or cannot be reached leaves the prompt to the person.
    void Serve(const Cabling& cabling) override;

private:
    explicit BenchTechnician(std::unique_ptr<benchlink::Client> client) : m_client(std::move(client)) {}
    std::unique_ptr<benchlink::Client> m_client;
};

}  // namespace pulsix
