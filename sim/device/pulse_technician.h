// A scripted bench technician for the event and clock checks: cables the fixture of a device
// as each check wants it for a passing device, keeping the board's options. Tests then unplug,
// add or spoil a cable (addCable) to make a check fail on purpose.
#pragma once

#include <string>

#include "sim/device/device.h"

namespace zsim {

class PulseTechnician {
public:
    explicit PulseTechnician(Device& device) : m_device(device) {}

    // Nothing on the clock, event, trigger or box inputs (the shorts and spurious-event checks).
    void unplugAll();
    // Clock check. Standard models, Clock F input p: BRI to Clock F2, and OUT to Clock Fp for
    // p other than 2. Event box models, digital output s: DO s to the box's ClkF line (and to
    // the box's ADC input from model 4 on, as the drawing shows).
    void wireClockTest(int input);
    // Standard event check of input index i (Event {1,0,2,3,4}[i]): OUT to that event; with the
    // polarity switch pack, its switch closed for the low test and open for the high one.
    void wireStandardEventTest(int input, bool low);
    // Event box check of event i by source: DO0 to front Event i (0), the Trigger input (255)
    // or the box's EVT i (10).
    void wireEventBoxTest(int event, int source);
    // Standard model 0's 4 MHz check of Clock F input p: the bus clock to Clock Fp.
    void wire4MhzTest(int input);
    // External convert check h: standard h=0 BRI to EXT CONV, h=1 nothing; event box h=0 DO0 to
    // the box's ADC input, h=1 the clock output to it.
    void wireExtConvertTest(int check);

    // One more cable (loseEvery / extraEvery spoil it).
    void addCable(const std::string& from, const std::string& to, uint32_t loseEvery = 0, uint32_t extraEvery = 0);

private:
    PulseFixture bare() const;  // the board's options, no cables
    void set(PulseFixture fixture, std::initializer_list<PulseWire> wires);
    int model() const { return static_cast<int>(m_device.profile().model); }

    Device& m_device;
};

}  // namespace zsim
