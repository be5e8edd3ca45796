// The external-convert input and its trigger sources at the byte interface: the done bit of
// ADCSR after BRI pulses, digital-output edges and clock 2, with and without the bench cable;
// the LumoZelk-4's text-driven sampling count; the LED, DAC, DIG and TIMER2 commands.
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "sim/device/command_file.h"
#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

class ExtConvert : public StateDirTest {
protected:
    void TearDown() override {
        zclock::Clock::instance().reset();
        StateDirTest::TearDown();
    }
    static void wire(Device& d, const char* source) { d.setFault({"ext-convert-wired", {{"source", source}}}); }
    static uint32_t peekByte(Device& d, uint32_t address) {
        EXPECT_TRUE(d.peek(address, 1, 1));
        return d.debugValue();
    }
    static bool done(Device& d, uint32_t adcsr) { return (peekByte(d, adcsr) & 0x80) != 0; }
};

struct TriggerCase {
    Model model;
    const char* source;            // what fires the conversion
    uint32_t adcsr, arm, trigger;  // ADCSR, its arming value, the trigger register
};

class Triggers : public ExtConvert, public ::testing::WithParamInterface<TriggerCase> {};

// Arms the ADC, fires the trigger once and reads the done bit: set only with the cable in.
TEST_P(Triggers, SetTheDoneBitOnlyWhenWired) {
    const TriggerCase& t = GetParam();
    for (bool cable : {false, true}) {
        SCOPED_TRACE(cable ? "wired" : "not wired");
        Device d(desc(t.model));
        if (cable) wire(d, t.source);
        ASSERT_TRUE(d.poke(t.adcsr, 1, 1, 0));
        ASSERT_TRUE(d.poke(t.adcsr, 1, 1, t.arm));
        EXPECT_FALSE(done(d, t.adcsr));
        if (std::string(t.source) == "clock2") {
            ASSERT_TRUE(d.poke(t.trigger, 1, 1, 6));
            zclock::Clock::instance().advance(1000);
        } else {
            for (uint32_t v : {0u, 1u, 0u}) ASSERT_TRUE(d.poke(t.trigger, 1, 1, v));
        }
        EXPECT_EQ(done(d, t.adcsr), cable);
        // Writing ADCSR clears the flag again.
        ASSERT_TRUE(d.poke(t.adcsr, 1, 1, 0));
        EXPECT_FALSE(done(d, t.adcsr));
    }
}

INSTANTIATE_TEST_SUITE_P(PerSource, Triggers,
                         ::testing::Values(TriggerCase{Model::Std, "bri", 0xEE40, 8, 0xEE33},
                                           TriggerCase{Model::Plus, "bri", 0xFE700140, 8, 0xFE700133},
                                           TriggerCase{Model::Lumo1, "digital-out", 0xC1000504, 8, 0xC1000628},
                                           TriggerCase{Model::Brava3, "digital-out", 0xE0000022, 4, 0xE0000025},
                                           TriggerCase{Model::Brava1, "clock2", 0x4001002C, 8, 0x40011018},
                                           TriggerCase{Model::Lumo3, "clock2", 0x310000B4, 4, 0x3100001C}));

TEST_F(ExtConvert, WrongSourceOrUnarmedAdcGivesNoConversion) {
    Device d(desc(Model::Brava2));
    wire(d, "clock2");
    const uint32_t adcsr = 0x81000082, dodat = 0x8100005B;
    ASSERT_TRUE(d.poke(adcsr, 1, 1, 4));
    for (uint32_t v : {0u, 1u, 0u}) ASSERT_TRUE(d.poke(dodat, 1, 1, v));
    EXPECT_FALSE(done(d, adcsr));  // the cable carries clock 2, not the outputs
    wire(d, "digital-out");
    ASSERT_TRUE(d.poke(adcsr, 1, 1, 8));  // bit 3 does not arm a model from 4 on
    for (uint32_t v : {0u, 1u, 0u}) ASSERT_TRUE(d.poke(dodat, 1, 1, v));
    EXPECT_FALSE(done(d, adcsr));
}

TEST_F(ExtConvert, ARunningWiredClockSetsTheBitAsSoonAsTheAdcIsArmed) {
    Device d(desc(Model::Lumo2));
    wire(d, "clock2");
    const uint32_t adcsr = 0x310000B4, c2csr = 0x3100001C;
    ASSERT_TRUE(d.poke(c2csr, 1, 1, 6));
    ASSERT_TRUE(d.poke(adcsr, 1, 1, 4));
    zclock::Clock::instance().advance(50);
    EXPECT_TRUE(done(d, adcsr));
    // Stopped before the arm, the clock fires nothing.
    ASSERT_TRUE(d.poke(c2csr, 1, 1, 0));
    ASSERT_TRUE(d.poke(adcsr, 1, 1, 4));
    zclock::Clock::instance().advance(1000);
    EXPECT_FALSE(done(d, adcsr));
}

class Lumo4Sampling : public ExtConvert {
protected:
    void SetUp() override {
        ExtConvert::SetUp();
        m_device.emplace(desc(Model::Lumo4));  // after the state folder is set
        std::vector<uint8_t> file = makeCommandFile({"ADCMEM", "1.02", "ADCMEM"});
        host.areas[0].assign(file.begin() + kCommandHeaderSize, file.end());
        ASSERT_EQ(host.send(d(), "CLOAD,0," + std::to_string(host.areas[0].size()) + ";ERR;"), "0 0\r");
    }
    Device& d() { return *m_device; }
    std::optional<Device> m_device;
    Host host;
};

TEST_F(Lumo4Sampling, ClockWindowOfTenMillisecondsCountsAboutTwelveHundred) {
    zclock::Clock::instance().setScale(1e-6);  // only the advances count
    wire(d(), "clock2");
    EXPECT_EQ(host.send(d(), "ADCMEM,I,2,0,4000,0,0,X;ERR;"), "0 0\r");
    EXPECT_EQ(host.send(d(), "TIMER2,C,2,2,2,2;"), "");
    zclock::Clock::instance().advance(10'000);
    EXPECT_EQ(host.send(d(), "TIMER2,S;"), "");
    zclock::Clock::instance().advance(10'000);  // stopped: no more conversions
    EXPECT_EQ(host.send(d(), "ADCMEM,P;"), "1200\r");
    EXPECT_EQ(host.send(d(), "ADCMEM,K;ERR;"), "0 0\r");
}

TEST_F(Lumo4Sampling, OneOutputPulseIsOneConversionAndOnlyWhenWired) {
    EXPECT_EQ(host.send(d(), "ADCMEM,I,2,0,4000,0,0,X;DIG,O,0,8;DIG,O,1,8;DIG,O,0,8;ADCMEM,P;"), "0\r");
    wire(d(), "digital-out");
    EXPECT_EQ(host.send(d(), "ADCMEM,I,2,0,4000,0,0,X;DIG,O,0,8;DIG,O,1,8;DIG,O,0,8;ADCMEM,P;"), "1\r");
    // The sample count caps the conversions.
    EXPECT_EQ(host.send(d(), "ADCMEM,I,1,0,1,0,0,X;DIG,O,1,8;DIG,O,0,8;DIG,O,1,8;ADCMEM,P;ERR;"), "1\r0 0\r");
}

TEST_F(Lumo4Sampling, BareNameIsQuietAndBadFormsAreRefused) {
    EXPECT_EQ(host.send(d(), "ADCMEM;ERR;"), "0 0\r");
    EXPECT_EQ(host.send(d(), "ADCMEM,I,2,0,4000,0,0;ERR;"), "254 7\r");
    EXPECT_EQ(host.send(d(), "ADCMEM,Q;ERR;"), "254 1\r");
}

struct CommandCase {
    const char* sent;
    const char* replies;
};

class TestCommands : public StateDirTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(TestCommands, CheckTheirParameters) {
    Device d(desc(Model::Lumo4));  // 16 ADC channels, 8 DACs
    Host host;
    EXPECT_EQ(host.send(d, GetParam().sent), GetParam().replies);
}

INSTANTIATE_TEST_SUITE_P(
    Lumo4, TestCommands,
    ::testing::Values(CommandCase{"CONFIG,L-;CONFIG,L+,-2;CONFIG,L+,5;ERR;", "0 0\r"},
                      CommandCase{"CONFIG,L+,-8;CONFIG,L+,15;ERR;", "0 0\r"},
                      CommandCase{"CONFIG,L+,-9;ERR;", "254 2\r"}, CommandCase{"CONFIG,L+,16;ERR;", "254 2\r"},
                      CommandCase{";DAC,1,-32768;DAC,7,32767;ERR;", "0 0\r"}, CommandCase{";DAC,8,0;ERR;", "254 1\r"},
                      CommandCase{";DAC,0,32768;ERR;", "254 2\r"},
                      // Lists of DACs and their values, silently.
                      CommandCase{"DAC,0 1 0 1,0 0 0 0;DAC,0 7, -5 32767;ERR;", "0 0\r"},
                      CommandCase{"DAC,0 1,5;ERR;", "254 2\r"}, CommandCase{"DAC,0 8,5 5;ERR;", "254 1\r"},
                      CommandCase{"DAC,0 1,5 x;ERR;", "254 2\r"}, CommandCase{"DAC;ERR;", "254 1\r"},
                      // Nonsense gives no line but the error, and ERR clears it.
                      CommandCase{"sdjfhaskjdf,h4568475362;ERR;ERR;", "255 0\r0 0\r"},
                      CommandCase{"TIMER2,C,2,2,2,2;TIMER2,S;ERR;", "0 0\r"},
                      CommandCase{"TIMER2,C,2,2,0,2;ERR;", "254 4\r"}, CommandCase{"TIMER2,X;ERR;", "254 1\r"},
                      CommandCase{"DIG,O,0,8;DIG,Q;ERR;", "254 1\r"},
                      CommandCase{"ADCMEM,P;ERR;", "255 0\r"}));  // not loaded

TEST(ExtConvertWiring, LinesNeedAKnownSource) {
    EXPECT_THROW(parseFault({"ext-convert-wired", {}}), std::invalid_argument);
    EXPECT_THROW(parseFault({"ext-convert-wired", {{"source", "dac"}}}), std::invalid_argument);
    EXPECT_EQ(parseFault({"ext-convert-wired", {{"source", "bri"}}}).text, "bri");
}

}  // namespace
}  // namespace zsim::test
