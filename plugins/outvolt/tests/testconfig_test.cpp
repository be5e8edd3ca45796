// The plug-in's connection end to end: the library, the USB driver and the simulated device on
// a machine of each case's own, every command's effect read back from the analogue bench.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/tests/connection_fixture.h"
#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"
#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"
#include "platform/nt/usb.h"
#include "plugins/outvolt/testconfig.h"
#include "sim/device/device.h"
#include "sim/usb/function.h"

namespace {

using zsim::TrimKind;

// Gives each case its own state folder and device. SetUp boots nothing: a case calls Open first,
// with the model and bench lines it needs, and only then uses `conn`, Bench() or Record().
class PluginConnection : public ::testing::Test {
protected:
    void SetUp() override {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the X's.
        char folder[] = "/tmp/zelk-outvolt-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        // The last argument replaces the value an earlier case left in the environment.
        setenv("ZELK_STATE_DIR", folder, 1);
    }
    void TearDown() override {
        // The connection goes first, while the kernel it was opened on still runs; the folder goes
        // last, once nothing above it needs its files.
        conn.reset();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    // Boots one USB device of `model` with the bench lines and opens it quietly.
    void Open(const std::string& model, const std::string& bench = "") {
        // Number 1 is the device Bench() looks up.
        zmachine::BootMachine(zsim::parseMachine("<machine><device number=\"1\" connection=\"usb-high\" model=\"" +
                                                     model + "\"><bench>" + bench + "</bench></device></machine>",
                                                 "outvolt test machine"));
        conn.emplace(notifier);
        ASSERT_EQ(conn->OpenForTests(), 0);
        ASSERT_TRUE(notifier.boxes.empty());
    }
    // Looked up anew on each call, so no reference is kept from one machine to the next.
    zsim::AnalogBench& Bench() { return zmachine::UsbFunctionOf(1)->device().bench(); }
    // Walks the EEPROM image and gives the payload of the record of this type, or an empty vector
    // when there is none. Byte 0 of a record is its type, byte 1 the payload length, and the
    // payload starts at byte 2.
    std::vector<uint8_t> Record(int type) {
        uint8_t image[kEepromSize] = {};
        EXPECT_TRUE(conn->ReadTopBoxEeprom(image, 0));
        int32_t position = 0;
        int found = 0;
        std::vector<uint8_t> data;
        while (const uint8_t* r = NextEepromRecord(image, position))
            if (r[0] == type) {
                ++found;
                data.assign(r + 2, r + 2 + r[1]);
            }
        EXPECT_LE(found, 1) << "one record of a type";
        return data;
    }

    std::filesystem::path m_dir;
    RecordingNotifier notifier;
    // Declared after `notifier`, which it is built with, so that it is also destroyed before it.
    std::optional<TConfigZelk> conn;
};

TEST(DacLimits, PerModel) {
    struct Case {
        uint32_t model;
        double v0;
        int32_t high;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 4.78, 31520}, {3, 4.78, 31500}, {4, 4.78, 31520}, {8, 4.78, 31520}};
    for (const Case& c : cases) {
        // A fresh object for each row: Set leaves the limits alone for an unknown model, so a
        // shared one could pass on the previous row's values.
        DacLimits l;
        l.Set(c.model);
        EXPECT_DOUBLE_EQ(l.volts[0], c.v0) << c.model;
        EXPECT_EQ(l.high, c.high) << c.model;
        EXPECT_EQ(l.low, -c.high) << c.model;
    }
    DacLimits kept;
    kept.high = 5;
    kept.Set(9);
    EXPECT_EQ(kept.high, 5) << "an unknown model keeps the limits";
}

// Not symmetric about zero: 100/256 is about 0.39 and gives 0, yet -100/256 gives -2, neither 0
// nor -1. The half, 128/256, goes up to 1.
TEST(RoundCounts, NegativesRoundDownByTwo) {
    EXPECT_EQ(RoundCounts(100, 256), 0);
    EXPECT_EQ(RoundCounts(128, 256), 1);
    EXPECT_EQ(RoundCounts(-100, 256), -2);
}

TEST_F(PluginConnection, RangeAndGainsReachTheBench) {
    Open("BRAVA3");
    // One call switches the ADC and the DACs together.
    conn->SelectRange(true);
    EXPECT_EQ(Bench().adcRange(), 10);
    EXPECT_EQ(Bench().dacRange(0), 10);
    conn->SelectRange(false);
    EXPECT_EQ(Bench().adcRange(), 5);

    std::vector<int32_t> gains;
    EXPECT_EQ(conn->GetGainList(0, gains), 4);
    EXPECT_EQ(gains, (std::vector<int32_t>{100, 200, 500, 1000}));
    EXPECT_EQ(conn->SetGain(2, 500), 500);
    EXPECT_EQ(Bench().gain(2), 500);
    // Channel -1 addresses every channel and returns 0 instead of the gain. It also replaces the
    // 500 just set on channel 2, which the loop would catch.
    EXPECT_EQ(conn->SetGain(-1, 200), 0);
    // GetMaxAdcChan gives the highest channel number, hence the inclusive bound.
    for (int c = 0; c <= conn->GetMaxAdcChan(); ++c) EXPECT_EQ(Bench().gain(c), 200) << c;
    // An index into the list above, where entry 3 is gain 1000.
    EXPECT_EQ(conn->SetGainIndex(1, 3), 3);
    EXPECT_EQ(Bench().gainIndex(1), 3);
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(PluginConnection, ModelsWithoutProgrammableGainsListGainOne) {
    Open("LUMO3");
    // Filled beforehand to show that the list is replaced, not appended to.
    std::vector<int32_t> gains{7, 7};
    EXPECT_EQ(conn->GetGainList(0, gains), 1);
    EXPECT_EQ(gains, (std::vector<int32_t>{100}));
}

// The BravaZelk-3A and LumoZelk-4 sample with one command per block, the others with sixteen.
class Sampling : public PluginConnection, public ::testing::WithParamInterface<const char*> {};

TEST_P(Sampling, MeanAndDeviationOfTheCabledDac) {
    // The fixed seed makes the noise the same on every run. Its deviation of 3 counts is what the
    // statistics must find again.
    Open(GetParam(), R"(<cable dac="dac0" channel="1"/><noise sd="3" seed="7"/>)");
    conn->WriteDac(0, 8192);  // 1.25 V at 5 V: 8192 counts
    bool ok = false;
    AdcStats stats;
    const int32_t mean = conn->SampleAdc(1, false, ok, &stats);
    ASSERT_TRUE(ok);
    EXPECT_NEAR(mean, 8192, 2);
    EXPECT_NEAR(stats.mean, 8192, 2);
    EXPECT_NEAR(stats.sd, 3, 1);
    EXPECT_GT(stats.max, stats.mean);
    EXPECT_LT(stats.min, stats.mean);
    EXPECT_EQ(stats.channel, 1);
    // With the second argument true the result is the plain sum of 256 samples, about 2,097,152
    // here, so it is divided before comparing. Averaging that many samples cuts a noise of 3
    // counts to about 3/16, well inside the tolerance of 2.
    const int32_t sum = conn->SampleAdc(1, true, ok, nullptr);
    EXPECT_NEAR(sum / 256.0, 8192, 2);

    int callbacks = 0;
    const double settled = conn->ReadAdcMean(1, true, ok, [&](const AdcStats& s) {
        ++callbacks;
        EXPECT_EQ(s.channel, 1);
    });
    EXPECT_TRUE(ok);
    EXPECT_NEAR(settled, 8192, 2);
    EXPECT_GE(callbacks, 2);
    // The first measurement and at most 11 repeats make 12 calls.
    EXPECT_LE(callbacks, 12) << "settling stops after 11 repeats";
    EXPECT_TRUE(notifier.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Models, Sampling, ::testing::Values("BRAVA3", "BRAVA3A", "LUMO4"));

TEST_F(PluginConnection, DacSwingOverTheCable) {
    Open("BRAVA3", R"(<cable dac="dac0" channel="0"/>)");
    bool ok = false;
    // The swing runs from code -31520 to +31520, so 63040 counts.
    EXPECT_NEAR(conn->MeasureDacSwing(ok, {}), 2.0 * 31520, 2);
    EXPECT_TRUE(ok);
}

TEST_F(PluginConnection, DirectConversionReadsTheInputByRegisters) {
    Open("BRAVA2", R"(<cable dac="dac1" channel="2"/>)");
    // A negative code also shows that the sign survives the register path.
    conn->WriteDac(1, -4096);
    bool ok = false;
    EXPECT_NEAR(conn->ReadAdcDirect(2, 0, &ok), -4096, 2);
    EXPECT_TRUE(ok);
    conn->Free(true);
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(PluginConnection, DigitalTrimsAndTheirCache) {
    Open("BRAVA3");
    // The arguments are the DAC, 1 for gain or 0 for offset, 0 for 5 V or 1 for 10 V, and the trim
    // word.
    conn->SetDacTrim(1, 1, 0, 0x9000);  // gain, 5 V
    conn->SetDacTrim(1, 0, 1, 0x7000);  // offset, 10 V
    EXPECT_EQ(Bench().dacTrim(1, TrimKind::Gain, 5), 0x9000);
    EXPECT_EQ(Bench().dacTrim(1, TrimKind::Offset, 10), 0x7000);
    // The same pair again is not sent: a change behind the cache's back stays.
    Bench().setDacTrim(1, TrimKind::Offset, 10, 0x1234);
    conn->SetDacTrim(1, 0, 1, 0x7000);
    EXPECT_EQ(Bench().dacTrim(1, TrimKind::Offset, 10), 0x1234);
    // A DAC number of -1 clears all of them to 0x8000, the middle of the 16-bit range, and must
    // also replace the 0x1234 planted above.
    conn->ClearDacTrims(-1);
    for (int dac = 0; dac < conn->GetInfo41(); ++dac)
        for (TrimKind k : {TrimKind::Gain, TrimKind::Offset})
            for (int r : {5, 10}) EXPECT_EQ(Bench().dacTrim(dac, k, r), 0x8000) << dac;
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(PluginConnection, DacTrimRecordIsWrittenOnceAndApplied) {
    Open("BRAVA3");
    // The four words are gain and offset at 5 V, then gain and offset at 10 V.
    conn->DacTrim(2).w = {0x8100, 0x7F00, 0x8200, 0x7E00};
    ASSERT_EQ(conn->SaveDacTrims(), 0);
    EXPECT_EQ(Bench().dacTrim(2, TrimKind::Gain, 5), 0x8100);
    EXPECT_EQ(Bench().dacTrim(2, TrimKind::Offset, 5), 0x7F00);
    EXPECT_EQ(Bench().dacTrim(2, TrimKind::Gain, 10), 0x8200);
    EXPECT_EQ(Bench().dacTrim(2, TrimKind::Offset, 10), 0x7E00);
    // One word changes before the second save. Record then fails if that save added a second
    // record beside the first instead of replacing it.
    conn->DacTrim(2).w[0] = 0x8101;
    ASSERT_EQ(conn->SaveDacTrims(), 0);
    const std::vector<uint8_t> data = Record(20);
    // Eight sets of four 16-bit words make 64 bytes. A set takes 8 bytes, so DAC 2 starts at byte
    // 16.
    ASSERT_EQ(data.size(), 64u);
    EXPECT_EQ(data[16], 0x01);  // DAC 2's first word, little-endian
    EXPECT_EQ(data[17], 0x81);
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(PluginConnection, LumoThreePairsGoToBothRanges) {
    Open("LUMO3");
    conn->DacTrim(0).w = {0x8010, 0x8020, 0x8030, 0x8040};
    conn->DacTrim(1).w = {0x8050, 0x8060, 0x8070, 0x8080};
    ASSERT_EQ(conn->SaveDacTrims19(), 0);
    EXPECT_EQ(Bench().dacTrim(0, TrimKind::Gain, 5), 0x8010);
    EXPECT_EQ(Bench().dacTrim(0, TrimKind::Offset, 5), 0x8020);
    EXPECT_EQ(Bench().dacTrim(1, TrimKind::Gain, 10), 0x8070);
    EXPECT_EQ(Bench().dacTrim(1, TrimKind::Offset, 10), 0x8080);
    // Two DACs of four 16-bit words each.
    EXPECT_EQ(Record(19).size(), 16u);
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(PluginConnection, InfoTrimRecordOnTheLumoFour) {
    Open("LUMO4");
    conn->InfoTrim().w = {0x8000, 0x8000, 0x8000, 0x8000};
    ASSERT_EQ(conn->SaveInfoTrims(), 0);
    EXPECT_EQ(Record(24).size(), 8u);
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(PluginConnection, DacRampStopsAtZero) {
    Open("BRAVA3");
    conn->StartDacRamp(1);
    // The ramp may be stopped at any point, so the zero read next must come from StopDacRamp
    // itself.
    conn->StopDacRamp(1);
    EXPECT_EQ(Bench().dacCode(1), 0);
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(PluginConnection, ChannelAndDacNumbersWithoutTopBoxes) {
    Open("BRAVA3");
    // Starts at -1 so that the 0 checked below proves the call wrote it.
    int box = -1;
    EXPECT_EQ(conn->PhysicalDac(1, &box), 1);
    EXPECT_EQ(box, 0);
    EXPECT_EQ(conn->AdcPhysicalChannel(9), 9);
    EXPECT_EQ(conn->DacCheckAdcChannel(), -124);
}

}  // namespace
