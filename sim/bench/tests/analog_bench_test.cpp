// The analogue bench as tables: DAC code to volts per range and trim, ADC counts per gain and
// trim, the noise's statistics, the wiring, the sample-and-hold and the pots.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "sim/bench/analog_bench.h"

namespace zsim {
namespace {

// The default hardware takes its range from selectRange, so the constructor refuses a description
// that jumpers a DAC's range (see DacErrors).
AnalogHardware switched() { return AnalogHardware{}; }

struct DacCase {
    const char* name;
    bool quadratic;
    int range;
    int16_t code;
    // Trim words are neutral at 0x8000. A gain word of 0 takes 0.5 % off and 0xC000 adds 0.25 %.
    // An offset word of 0 takes 20 mV off, and 0xA000, a quarter of the way up, adds 5 mV, which
    // is the same size in the 10 V range.
    uint16_t gainTrim, offsetTrim;
    double volts;
};

class DacVolts : public ::testing::TestWithParam<DacCase> {};

TEST_P(DacVolts, FollowCodeRangeAndTrims) {
    const DacCase& t = GetParam();
    AnalogHardware hw;
    hw.quadraticDacGain = t.quadratic;
    AnalogBench bench(hw, {});
    bench.selectRange(t.range);
    bench.setDacCode(1, t.code);
    // The trims go to the range selected above, since a trim stored for the other range would not
    // act on the output.
    bench.setDacTrim(1, TrimKind::Gain, t.range, t.gainTrim);
    bench.setDacTrim(1, TrimKind::Offset, t.range, t.offsetTrim);
    // The tolerance covers table entries rounded to six decimals, such as 4.999847 for 5 * 32767 /
    // 32768.
    EXPECT_NEAR(bench.dacVolts(1), t.volts, 1e-6);
}

// A code is a signed fraction of 32768, so the highest positive code stops one step short of full
// scale while -32768 reaches it exactly.
constexpr double kTop = 32767.0 / 32768;
// With x as the trim's distance from 0x8000 divided by 0x8000, the linear gain is 1 + 0.005 x and
// the quadratic one adds 0.001 x squared. For 0xC000, x is 0.5, giving 1 + 0.0025 + 0.00025; for
// 0, x is -1 and the square still adds 0.001.
INSTANTIATE_TEST_SUITE_P(
    Table, DacVolts,
    ::testing::Values(DacCase{"top_5V", false, 5, 0x7FFF, 0x8000, 0x8000, 4.999847},
                      DacCase{"bottom_5V", false, 5, -32768, 0x8000, 0x8000, -5.0},
                      DacCase{"swing_point", false, 5, 31520, 0x8000, 0x8000, 4.8095703125},
                      DacCase{"zero", false, 5, 0, 0x8000, 0x8000, 0},
                      DacCase{"top_10V", false, 10, 0x7FFF, 0x8000, 0x8000, 9.999695},
                      DacCase{"gain_trim_low", false, 5, 0x7FFF, 0, 0x8000, 5 * kTop*(1 - 0.005)},
                      DacCase{"gain_trim_high", false, 10, 0x7FFF, 0xC000, 0x8000, 10 * kTop*(1 + 0.0025)},
                      DacCase{"offset_trim_low", false, 5, 0, 0x8000, 0, -0.020},
                      DacCase{"offset_trim_quarter", false, 10, 0, 0x8000, 0xA000, 0.005},
                      DacCase{"quadratic_low", true, 5, 0x7FFF, 0, 0x8000, 5 * kTop*(1 - 0.005 + 0.001)},
                      DacCase{"quadratic_high", true, 5, 0x7FFF, 0xC000, 0x8000, 5 * kTop*(1 + 0.0025 + 0.00025)},
                      DacCase{"quadratic_neutral", true, 5, 0x7FFF, 0x8000, 0x8000, 4.999847}),
    [](const auto& info) { return std::string(info.param.name); });

// The trim formulas of the calibration are exact only when the linear trims are: equal trim
// steps give equal volt steps over the whole span, and they act only in their own range.
TEST(DacTrims, AreLinearMonotonicAndPerRange) {
    AnalogBench bench(switched(), {});
    bench.setDacCode(0, 0x7FFF);
    // The trim stays set after the call, so the 10 V check at the end runs with a 5 V trim that is
    // far from neutral.
    auto at = [&](uint16_t t) {
        bench.setDacTrim(0, TrimKind::Gain, 5, t);
        return bench.dacVolts(0);
    };
    double step = at(0x1000) - at(0);
    EXPECT_GT(step, 0);
    // The last pair compared is 0xE000 and 0xF000: one step more would be 0x10000, which does not
    // fit the 16-bit word and would arrive as 0. Equal steps, with the first one positive, also
    // show that the output rises from point to point.
    for (uint32_t t = 0x1000; t + 0x1000 <= 0xFFFF; t += 0x1000) EXPECT_NEAR(at(t + 0x1000) - at(t), step, 1e-9);
    bench.selectRange(10);
    EXPECT_NEAR(bench.dacVolts(0), 10 * kTop, 1e-9) << "a 5 V trim acts in the 10 V range";
}

// The LumoZelk-3's trims: the offset trim moves the bottom of the swing, the gain trim its top,
// and each leaves the other end where it was.
TEST(DacTrims, AtTheEndsOfTheSwingMoveOneEndEach) {
    AnalogHardware hw;
    hw.endpointDacTrims = true;
    AnalogBench bench(hw, {});
    // Both trims are written on each call, so no check inherits a trim from the one before it.
    auto volts = [&](int16_t code, uint16_t gain, uint16_t offset) {
        bench.setDacCode(0, code);
        bench.setDacTrim(0, TrimKind::Gain, 5, gain);
        bench.setDacTrim(0, TrimKind::Offset, 5, offset);
        return bench.dacVolts(0);
    };
    // At the bottom code the full offset trim shows (-20 mV) and the gain trim does nothing; at
    // the top code it is the other way round.
    EXPECT_NEAR(volts(-32768, 0x8000, 0), -5.020, 1e-9);
    EXPECT_NEAR(volts(-32768, 0, 0x8000), -5.0, 1e-9);
    EXPECT_NEAR(volts(0x7FFF, 0x8000, 0), 5 * kTop, 1e-9);
    EXPECT_NEAR(volts(0x7FFF, 0xC000, 0x8000), 5 * kTop + 5 * 0.0025, 1e-9);
    // The offset trim's share falls linearly from the bottom of the swing to its top. Code 0 lies
    // 32768 of 65535 steps up, which leaves 32767 / 65535 of the trim's 10 mV, just under 5 mV.
    EXPECT_NEAR(volts(0, 0x8000, 0xC000), 0.010 * 32767 / 65535, 1e-9);
}

TEST(DacErrors, AddToTheOutputAndAJumperedRangeHolds) {
    AnalogHardware hw;
    hw.switchedRange = false;
    BenchDesc desc;
    // DAC 1 gets a gain error of 0.2 %, an offset of -3 mV and a 10 V jumper. Code 16384 is then 5
    // V before the errors and 5.007 V after them.
    desc.dacs.push_back({1, 0.002, -0.003, 10});
    AnalogBench bench(hw, desc);
    bench.selectRange(5);  // ignored: a jumper sets it
    bench.setDacCode(1, 16384);
    EXPECT_EQ(bench.dacRange(1), 10);
    EXPECT_EQ(bench.dacRange(0), 5);
    EXPECT_NEAR(bench.dacVolts(1), 5 * 1.002 - 0.003, 1e-9);
    // The new errors replace those of the description instead of adding to them, and the jumpered
    // 10 V range stays.
    bench.setDacError(1, 0, 0);
    EXPECT_NEAR(bench.dacVolts(1), 5, 1e-9);
    EXPECT_THROW(AnalogBench(switched(), desc), std::invalid_argument) << "a jumper on a switched model";
}

struct AdcCase {
    const char* name;
    bool twelveBit;
    int range;
    // In hundredths: 100 is a gain of 1, 1000 a gain of 10. Untrimmed counts are volts * gain /
    // range * 32768, clamped to 16 bits, so 1 V at gain 10 in the 5 V range would be 65536 and
    // reads 32767.
    int gainCode;
    double volts;       // at the channel (DAC 0 through a cable)
    uint32_t gainTrim;  // 0: no channel trim
    int32_t offsetTrim;
    int counts;
};

class AdcCounts : public ::testing::TestWithParam<AdcCase> {};

TEST_P(AdcCounts, FollowInputGainAndTrims) {
    const AdcCase& t = GetParam();
    AnalogHardware hw;
    hw.adc12Bit = t.twelveBit;
    hw.gainCodes = {100, 200, 500, 1000};
    AnalogBench bench(hw, {});
    bench.selectRange(t.range);
    bench.connect(0, 2);
    // The input voltage comes from DAC 0, so the wanted volts are turned into the nearest code of
    // the selected range. Its trims are neutral and add nothing.
    bench.setDacCode(0, static_cast<int16_t>(std::lround(t.volts / t.range * 32768)));
    // The trim below is stored under the index of this gain, so a refused gain must end the test
    // here.
    ASSERT_TRUE(bench.setGain(2, t.gainCode));
    if (t.gainTrim) bench.setChannelTrim(2, bench.gainIndex(2), t.range, t.gainTrim, t.offsetTrim);
    EXPECT_EQ(bench.convert(2), t.counts);
}

// A gain trim of 0x10000 multiplies by 1, so a 64th more turns 16384 into 16640. The offset rows
// fit half the offset times the gain trim over 0x10000: 40 gives 20, and -40 at 0x8000 gives -10.
// Twelve-bit results step by 16 and round down, not towards zero: -0.001 V is code -7 and reads
// -16.
INSTANTIATE_TEST_SUITE_P(
    Table, AdcCounts,
    ::testing::Values(AdcCase{"half_scale", false, 5, 100, 2.5, 0, 0, 16384},
                      AdcCase{"negative", false, 5, 100, -1.25, 0, 0, -8192},
                      AdcCase{"gain_2", false, 5, 200, 1.25, 0, 0, 16384},
                      AdcCase{"gain_10_clamps", false, 5, 1000, 1.0, 0, 0, 32767},
                      AdcCase{"gain_10_clamps_low", false, 5, 1000, -1.0, 0, 0, -32768},
                      AdcCase{"range_10V", false, 10, 100, 5.0, 0, 0, 16384},
                      AdcCase{"trim_nominal_5V", false, 5, 100, 2.5, 0x10000, 0, 16384},
                      AdcCase{"trim_gain_5V", false, 5, 100, 2.5, 0x10000 + 0x10000 / 64, 0, 16640},
                      AdcCase{"trim_offset_5V", false, 5, 100, 0, 0x10000, 40, 20},
                      AdcCase{"trim_offset_10V", false, 10, 100, 0, 0x8000, -40, -10},
                      AdcCase{"trim_at_other_gain", false, 5, 500, 0.625, 0x10000 + 0x10000 / 64, 0, 20800},
                      AdcCase{"twelve_bit_steps", true, 5, 100, 0.001, 0, 0, 0},
                      AdcCase{"twelve_bit_negative", true, 5, 100, -0.001, 0, 0, -16}),
    [](const auto& info) { return std::string(info.param.name); });

// A trim belongs to one gain index and range of one channel.
TEST(AdcTrims, ActOnlyAtTheirGainAndRange) {
    AnalogHardware hw;
    hw.gainCodes = {100, 200};
    AnalogBench bench(hw, {});
    bench.connect(0, 1);
    bench.setDacCode(0, 8192);
    bench.setChannelTrim(1, 1, 5, 0x8000, 0);  // halves the counts at gain 2
    EXPECT_EQ(bench.convert(1), 8192);
    ASSERT_TRUE(bench.setGainIndex(1, 1));
    EXPECT_EQ(bench.gain(1), 200);
    // The count equals the one at gain 1 for another reason: gain 2 doubles 8192 to 16384 and the
    // trim halves it again.
    EXPECT_EQ(bench.convert(1), 8192);
    bench.selectRange(10);
    EXPECT_EQ(bench.convert(1), 16384) << "at 10 V the DAC gives twice the volts, untrimmed";
    // A gain code that is not in the list, an index past its end and a channel past 15 are
    // reported by false, not by an exception.
    EXPECT_FALSE(bench.setGain(1, 300));
    EXPECT_FALSE(bench.setGainIndex(1, 2));
    EXPECT_FALSE(bench.setGain(16, 100));
}

// The converter's own words and errors reach every channel and the reference inputs, which
// read no input at all.
TEST(AdcConverter, TrimsAndErrorsReachReferences) {
    BenchDesc desc;
    // An entry without a channel applies to the whole converter and adds to the entry of a single
    // channel: channel 3 gets 100 + 7 counts of offset and a gain error of 1 %.
    desc.adcs.push_back({std::nullopt, 0, 100});
    desc.adcs.push_back({3, 0.01, 7});
    AnalogBench bench(switched(), desc);
    bench.setDacCode(0, 16384);
    bench.connect(0, 3);
    for (int reference : {-122, -124, 134}) EXPECT_EQ(bench.convert(reference), 100) << reference;
    EXPECT_EQ(bench.convert(3), std::lround(16384 * 1.01 + 107));
    bench.setConverterTrim(5, 0x8000, 0);  // offset word at its low end: -512 counts
    EXPECT_EQ(bench.convert(-124), 100 - 512);
    bench.setConverterTrim(5, 0xC000, 0x8000);  // gain word a quarter up: +1 %
    // The gain word's 1 % and the channel's own 1 % add up to 1.02 and do not scale the offset.
    // Multiplied as 1.01 * 1.01, the result would be 16820 instead of 16819.
    EXPECT_EQ(bench.convert(3), std::lround(16384 * 1.02 + 107));
    bench.selectRange(10);
    EXPECT_EQ(bench.convert(-124), 100) << "the 5 V words do not act at 10 V";
    EXPECT_FALSE(bench.validChannel(-1));
    EXPECT_THROW(bench.convert(16), std::invalid_argument);
}

TEST(AdcNoise, HasTheSetDeviationAndRepeatsWithItsSeed) {
    AnalogBench bench(switched(), {});
    bench.setAdcError(std::nullopt, 0, 1000);
    bench.setNoise(2.5, 7);
    // With this many samples the mean's standard error is about 0.018 counts and the deviation's
    // about 0.013, so the tolerances below leave more than five of them.
    constexpr int kSamples = 20000;
    std::vector<int> first;
    double sum = 0, squares = 0;
    for (int i = 0; i < kSamples; ++i) {
        int v = bench.convert(-124);
        first.push_back(v);
        sum += v;
        squares += double(v) * v;
    }
    double mean = sum / kSamples;
    double sd = std::sqrt(squares / kSamples - mean * mean);
    EXPECT_NEAR(mean, 1000, 0.1);
    EXPECT_NEAR(sd, std::sqrt(2.5 * 2.5 + 1.0 / 12), 0.08);  // rounding adds a twelfth
    // Setting the noise again, even to the same values, restarts its sequence from the seed.
    bench.setNoise(2.5, 7);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bench.convert(-124), first[i]) << i;
    bench.setNoise(0, 7);
    EXPECT_EQ(bench.convert(-124), 1000);
}

TEST(Wiring, CablesTPiecePlugAndFloatingInputs) {
    BenchDesc desc;
    desc.cables = {{0, 0}, {0, 3}};  // the T-piece
    AnalogBench bench(switched(), desc);
    bench.setDacCode(0, 20000);
    bench.setDacCode(1, -20000);
    EXPECT_EQ(bench.convert(0), 20000);
    EXPECT_EQ(bench.convert(3), 20000);
    EXPECT_LT(bench.convert(5), 12288) << "an input without a cable floats low";
    EXPECT_NEAR(bench.inputVolts(5), kFloatingVolts, 1e-12);
    bench.connect(1, 5);
    EXPECT_EQ(bench.convert(5), -20000);
    EXPECT_EQ(bench.cableOn(5), 1);
    bench.setShortingPlug(true);
    // The plug overrides cables and also grounds input 9, which has none. Taking it out brings the
    // cables back, since it does not remove them.
    for (int ch : {0, 3, 5, 9}) EXPECT_EQ(bench.convert(ch), 0) << ch;
    bench.setShortingPlug(false);
    bench.disconnect(3);
    EXPECT_EQ(bench.cableOn(3), std::nullopt);
    EXPECT_LT(bench.convert(3), 12288);
    bench.disconnectAll();
    EXPECT_LT(bench.convert(0), 12288);
    EXPECT_THROW(bench.connect(4, 0), std::invalid_argument);
    EXPECT_THROW(bench.connect(0, 16), std::invalid_argument);
}

// The hold mode of the second sample-and-hold gives the previous conversion; one that is not
// fitted gives the live input.
TEST(SampleHold, HoldsThePreviousConversionWhenFitted) {
    AnalogHardware hw;
    hw.secondSampleHold = 3;
    BenchDesc desc;
    desc.cables = {{0, 0}, {0, 3}};
    for (bool fitted : {true, false}) {
        SCOPED_TRACE(fitted ? "fitted" : "not fitted");
        desc.sampleHoldFitted = fitted;
        AnalogBench bench(hw, desc);
        bench.setDacCode(0, -32768);
        // This conversion leaves the low level behind as the previous one. Input 3 has not been
        // converted itself, yet its hold reading below shows that level after the DAC has moved to
        // the top.
        EXPECT_EQ(bench.convert(0), -32768);
        bench.setDacCode(0, 0x7FF0);
        int held = bench.convert(3, true);
        if (fitted)
            EXPECT_LT(held, -27999);
        else
            EXPECT_EQ(held, 0x7FF0);
        EXPECT_EQ(bench.convert(0, true), 0x7FF0) << "only the second sample-and-hold holds";
    }
}

TEST(Pots, TurnWithinTheirEndsAndMoveWhatTheyTrim) {
    BenchDesc desc;
    desc.pots = {{"adc-offset", 0.5}};
    desc.cables = {{1, 0}};
    AnalogBench bench(switched(), desc);
    // A full turn of this pot is worth 256 counts, so 0.5 gives 128 and -0.25 gives -64.
    EXPECT_EQ(bench.convert(-124), 128);
    bench.turnPot("adc-offset", -0.75);
    EXPECT_DOUBLE_EQ(bench.pot("adc-offset"), -0.25);
    EXPECT_EQ(bench.convert(-124), -64);
    // turnPot moves relative to the present position and stops at the end, while setPot takes an
    // absolute position and throws beyond -1 to 1.
    bench.turnPot("adc-offset", -5);
    EXPECT_DOUBLE_EQ(bench.pot("adc-offset"), -1);
    bench.setDacCode(1, 16384);
    bench.setPot("dac1-gain", 1);
    bench.setPot("dac1-offset", -0.5);
    // The gain pot's end is worth 1 % and the offset pot's 50 mV, so half a turn down takes 25 mV
    // off: 2.525 - 0.025 = 2.5 V.
    EXPECT_NEAR(bench.dacVolts(1), 2.5 * 1.01 - 0.025, 1e-9);
    // The offset pot was left at its lower end and would shift the count by -256, so it is centred
    // before the gain pot is checked.
    bench.setPot("adc-offset", 0);
    bench.setPot("adc-gain", -0.5);
    EXPECT_EQ(bench.convert(0), std::lround((2.5 * 1.01 - 0.025) / 5 * 32768 * 0.995));
    EXPECT_THROW(bench.setPot("dac4-gain", 0), std::invalid_argument);
    EXPECT_THROW(bench.setPot("volume", 0), std::invalid_argument);
    EXPECT_THROW(bench.setPot("adc-gain", 1.5), std::invalid_argument);
}

}  // namespace
}  // namespace zsim
