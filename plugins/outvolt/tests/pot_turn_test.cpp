// Turning a pot onto its target, on the simulated bench's pots: whichever way the pot acts, a
// target beyond its reach, and one pass of offset then gain on a DAC with errors.
#include <gtest/gtest.h>

#include "plugins/outvolt/pot_turn.h"

#include "sim/bench/analog_bench.h"

#include <functional>
#include <optional>
#include <string>

namespace outvolt {
namespace {

using zsim::AnalogBench;
using zsim::AnalogHardware;
using zsim::BenchDesc;

// The hand on one of the bench's pots.
std::function<void(double)> Pot(AnalogBench& bench, std::string name) {
    return [&bench, name = std::move(name)](double position) { bench.setPot(name, position); };
}

// The technician turns a pot until the reading meets its target, whichever way the pot acts.
TEST(PotTurn, TurnsAPotOntoItsTarget) {
    BenchDesc desc;
    desc.cables = {{0, 2}};
    desc.dacs = {{0, 0.004, 0.010, std::nullopt}};
    AnalogBench bench(AnalogHardware{}, desc);
    PotResult zero = AdjustPot(
        Pot(bench, "adc-offset"), [&] { return double(bench.convert(-124)); }, 37, 0.5);
    EXPECT_TRUE(zero.reached);
    EXPECT_EQ(bench.convert(-124), 37);
    EXPECT_DOUBLE_EQ(bench.pot("adc-offset"), zero.position);

    bench.setDacCode(0, 31520);
    PotResult swing = AdjustPot(
        Pot(bench, "dac0-offset"), [&] { return -bench.dacVolts(0); }, -4.8096, 0.0001);
    EXPECT_TRUE(swing.reached) << "a pot whose reading falls as it turns";
    EXPECT_NEAR(bench.dacVolts(0), 4.8096, 0.0001);

    PotResult beyond = AdjustPot(
        Pot(bench, "adc-gain"), [&] { return double(bench.convert(2)); }, 40000, 1);
    EXPECT_FALSE(beyond.reached);
    EXPECT_EQ(beyond.position, 1) << "left at the end nearest the target";
    EXPECT_EQ(beyond.reading, bench.convert(2));
}

// One pass of the pots, offset then gain, leaves a DAC with errors right at every code, when
// its gain pot turns about the code its offset is set at first.
TEST(PotTurn, OffsetThenGainConvergesInOnePass) {
    struct Case {
        int pivot;
        int16_t offsetCode, gainCode;
    };
    const Case cases[] = {{-32768, -32768, 0x7FF0}, {0, 0, -32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pivot);
        AnalogHardware hw;
        hw.dacGainPotPivot = c.pivot;
        BenchDesc desc;
        desc.dacs = {{0, 0.003, 0.012, std::nullopt}};
        AnalogBench bench(hw, desc);
        auto volts = [](int16_t code) { return 5.0 * code / 32768; };
        bench.setDacCode(0, c.offsetCode);
        ASSERT_TRUE(AdjustPot(
                        Pot(bench, "dac0-offset"), [&] { return bench.dacVolts(0); }, volts(c.offsetCode), 1e-5)
                        .reached);
        bench.setDacCode(0, c.gainCode);
        ASSERT_TRUE(AdjustPot(
                        Pot(bench, "dac0-gain"), [&] { return bench.dacVolts(0); }, volts(c.gainCode), 1e-5)
                        .reached);
        for (int16_t code : {int16_t(-32768), int16_t(0), int16_t(0x7FF0)}) {
            bench.setDacCode(0, code);
            EXPECT_NEAR(bench.dacVolts(0), volts(code), 1e-4) << code;
        }
    }
}

}  // namespace
}  // namespace outvolt
