// The analogue bench through the device's commands: DAC codes and ADC conversions on a cable,
// ranges, programmable gains, the trim commands, and trims taken from the EEPROM image again
// after a restart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <cstring>

#include "sim/bench/stored_trims.h"
#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

// The host belongs to the fixture and so outlives the devices that a test starts and ends. Its
// areas hold the bytes that commands such as CONFIG,WT and TOZELK send to the device.
class BenchCommands : public StateDirTest {
protected:
    Host host;
    std::string send(Device& d, const std::string& text) { return host.send(d, text); }
};

TEST_F(BenchCommands, DacCodesReachTheAdcThroughTheCable) {
    DeviceDesc dd = desc(Model::Brava3);
    // Each pair is DAC, then channel: DAC 0 feeds channels 0 and 3, and channel 5 stays open.
    dd.bench.cables = {{0, 0}, {0, 3}};
    Device d(dd);
    // Channels 0 and 3 return the DAC's code. The open channel 5 does not read 0 but 1638, a tenth
    // of the 16384 converted just before it.
    EXPECT_EQ(send(d, "DAC,0,16384;ADC,0;ADC, 0 3 5;ERR;"), "16384\r16384 16384 1638\r0 0\r");
    // 16384 is half of the 32768 full scale, so on the 5 V range it gives 2.5 V.
    EXPECT_DOUBLE_EQ(d.bench().dacVolts(0), 2.5);
    EXPECT_EQ(send(d, "GAIN,V,3;ADC,3;ERR;"), "16384\r0 0\r") << "10 V: the DAC doubles, the ADC halves";
    EXPECT_EQ(d.bench().dacRange(0), 10);
    // A refused ADC sends no line of its own, so the first reply is already that of ERR. Channel
    // -124 is accepted although it is negative.
    EXPECT_EQ(send(d, "ADC,16;ERR;ADC,-124;ERR;"), "254 1\r0\r0 0\r");
    // 4294967296 is 2 to the power 32 and would become channel 0 if it were cut to 32 bits, so it
    // has to be refused before any narrowing.
    EXPECT_EQ(send(d, "ADC, 1 x;ERR;ADC,4294967296;ERR;"), "254 1\r254 1\r");
    d.bench().setShortingPlug(true);  // the test API while the device runs
    EXPECT_EQ(send(d, "ADC,0;"), "0\r");
}

// The BravaZelk mk II's driver selects the range by its AFEAT byte, not by GAIN,V.
TEST_F(BenchCommands, BravaMk2RangeFollowsItsFeatureByte) {
    Device d(desc(Model::Brava2));
    const uint32_t afeat = d.profile().registerAddress("AFEAT");
    // Address 0 is taken as a register the profile lacks; the test stops here instead of poking
    // it.
    ASSERT_NE(afeat, 0u);
    // The lowest code gives the full negative voltage, so the volts show the range directly. The
    // code is set once and stays while the range changes under it.
    d.bench().setDacCode(0, -32768);
    ASSERT_TRUE(d.poke(afeat, 1, 1, 3));
    EXPECT_EQ(d.bench().dacRange(0), 10);
    EXPECT_DOUBLE_EQ(d.bench().dacVolts(0), -10);
    ASSERT_TRUE(d.poke(afeat, 1, 1, 0));
    EXPECT_EQ(d.bench().dacRange(0), 5);
    EXPECT_DOUBLE_EQ(d.bench().dacVolts(0), -5);
}

TEST_F(BenchCommands, RefusesBenchLinesForWhatTheModelLacks) {
    DeviceDesc dd = desc(Model::Lumo1);  // two DACs, 40 channels
    dd.bench.cables = {{2, 0}};
    try {
        Device d(dd);
        // The bench lines are checked while the device is constructed, so the failure below is
        // reached only if the bad cable was accepted.
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "dac 2: the device has DACs 0 to 1");
    }
    dd.bench.cables = {{1, 39}};
    EXPECT_NO_THROW(Device{dd});
    // The cable from DAC 1 to channel 39 was accepted just above, so a throw here can come only
    // from the pot.
    dd.bench.pots = {{"dac3-gain", 0}};
    EXPECT_THROW(Device{dd}, std::invalid_argument);
}

TEST_F(BenchCommands, ProgrammableGainsByCodeAndIndex) {
    Device d(desc(Model::Brava3, 1));
    // GAIN,N replies how many gains there are and GAIN,L lists their codes, which are hundredths:
    // 200 doubles the reading.
    EXPECT_EQ(send(d, ";GAIN,N,2;GAIN,L,2;"), "4\r100 200 500 1000\r");
    EXPECT_EQ(send(d, ";GAIN,S,2,500;GAIN,G,2;"), "500\r");
    // GAIN,S takes a gain's code, while GAIN,W and GAIN,R use its index from 0, so index 1 reads
    // back as code 200.
    EXPECT_EQ(send(d, ";GAIN,W,2,1;GAIN,R,2;GAIN,G,2;ERR;"), "1\r200\r0 0\r");
    // 300 is not in the list and index 4 is one past its end; both are reported against parameter
    // 3, and neither changes the gain silently.
    EXPECT_EQ(send(d, ";GAIN,S,2,300;ERR;GAIN,W,2,4;ERR;"), "254 3\r254 3\r");
    Device lumo(desc(Model::Lumo3));
    EXPECT_EQ(send(lumo, ";GAIN,N,0;GAIN,G,0;ERR;"), "0\r100\r0 0\r") << "no programmable gains fitted";
}

struct TrimCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and must be unique in its table.
    const char* name;
    Model model;
    int subType;
    const char* commands;  // sent after the range is chosen
    int dac;
    TrimKind kind;
    int range;
    uint16_t value;
};

class TrimCommands : public BenchCommands, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(TrimCommands, SetTheTrimTheIndexNames) {
    const TrimCase& t = GetParam();
    Device d(desc(t.model, t.subType));
    // The only output is ERR's own line, which shows that the trim command was accepted and
    // replied nothing.
    EXPECT_EQ(send(d, t.commands + std::string("ERR;")), "0 0\r");
    EXPECT_EQ(d.bench().dacTrim(t.dac, t.kind, t.range), t.value);
}

// On Brava3 and Lumo4 the index is a base plus the DAC: 0 for the 5 V gain, 32 for the 5 V offset,
// 64 and 96 for the same at 10 V. So 33 is DAC 1's 5 V offset and 71 is DAC 7's 10 V gain. Lumo3
// has no range in its index: 0 and 1 are gains, 2 and 3 offsets, for the range that GAIN,V
// selected before.
INSTANTIATE_TEST_SUITE_P(
    Table, TrimCommands,
    ::testing::Values(TrimCase{"gain_5V", Model::Brava3, 0, "DGAIN,T,2,4660;", 2, TrimKind::Gain, 5, 4660},
                      TrimCase{"offset_5V", Model::Brava3, 0, "DGAIN,T,33,100;", 1, TrimKind::Offset, 5, 100},
                      TrimCase{"gain_10V", Model::Lumo4, 0, "DGAIN,T,71,$FFFF;", 7, TrimKind::Gain, 10, 0xFFFF},
                      TrimCase{"offset_10V", Model::Brava3, 1, "DGAIN,T,96,0;", 0, TrimKind::Offset, 10, 0},
                      TrimCase{"lumo3_gain_selected_range", Model::Lumo3, 0, "GAIN,V,3;DGAIN,T,1,7;", 1, TrimKind::Gain,
                               10, 7},
                      TrimCase{"lumo3_offset", Model::Lumo3, 0, "GAIN,V,0;DGAIN,T,2,9;", 0, TrimKind::Offset, 5, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BenchCommands, TrimCommandsRefuseWhatTheModelLacks) {
    Device b3(desc(Model::Brava3));
    // Index 4 would be the 5 V gain of a fifth DAC, which this sub-type lacks, and 65536 does not
    // fit a 16-bit trim. Both INFO forms are refused at their first parameter.
    EXPECT_EQ(send(b3, "DGAIN,T,4,1;ERR;DGAIN,T,0,65536;ERR;INFO,T,1,2;ERR;INFO,A,1,2,3,0;ERR;"),
              "254 2\r254 3\r254 1\r254 1\r");
    Device lumo2(desc(Model::Lumo2));
    // Here the whole command is unknown, hence 255 0 and not a parameter error.
    EXPECT_EQ(send(lumo2, "DGAIN,T,0,1;ERR;"), "255 0\r");
    Device lumo4(desc(Model::Lumo4));
    EXPECT_EQ(send(lumo4, "INFO,T,256,0;ERR;INFO,T,-3,0;ERR;"), "254 2\r254 2\r");
}

// INFO,T moves the converter's words for the range selected; INFO,A one channel's trim at its
// gain index and the range given.
TEST_F(BenchCommands, ConverterAndChannelTrims) {
    Device lumo4(desc(Model::Lumo4));
    // The words belong to the range selected when INFO,T is sent. The reading moves to -512 on the
    // 5 V range and is 0 again after the switch to 10 V.
    EXPECT_EQ(send(lumo4, "GAIN,V,0;ADC,-124;INFO,T,128,0;ERR;ADC,-124;GAIN,V,3;ADC,-124;"), "0\r0 0\r-512\r0\r");
    DeviceDesc dd = desc(Model::Brava3, 1);
    dd.bench.cables = {{0, 4}};
    Device b3a(dd);
    // At gain 200 the code 8192 reads as 16384. A trim gain of 65536 is unity at 5 V and an offset
    // of 20 adds 10 codes, giving 16394. Back at gain index 0 the reading is 8192, because the
    // trim was stored for index 1 alone.
    EXPECT_EQ(send(b3a, "DAC,0,8192;GAIN,W,4,1;INFO,A,65536,20,4,0;ERR;ADC,4;GAIN,W,4,0;ADC,4;"), "0 0\r16394\r8192\r");
    // Unity at 10 V is 32768, so 49152 is a factor of 1.5: 8192 becomes 12288. The last parameter,
    // 1, names the 10 V range, and the gain index is still 0 from the line before.
    EXPECT_EQ(send(b3a, "GAIN,V,3;INFO,A,49152,0,4,1;ERR;ADC,4;"), "0 0\r12288\r");
}

// The records the calibration writes to the main unit's EEPROM: type, data length, data, a
// check byte that makes the record's sum 0; the list ends with type 0.
std::vector<uint8_t> record(uint8_t type, const std::vector<uint16_t>& words) {
    // The length counts the data bytes only, without type, length and check byte. It is a single
    // byte, so a record holds at most 127 words.
    std::vector<uint8_t> r{type, static_cast<uint8_t>(2 * words.size())};
    for (uint16_t w : words) {
        r.push_back(static_cast<uint8_t>(w));
        r.push_back(static_cast<uint8_t>(w >> 8));
    }
    // The sum covers type and length as well. For type 5 with the word 1 the bytes are 5, 2, 1, 0,
    // which add up to 8, so the check byte is 248.
    uint8_t sum = 0;
    for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
    r.push_back(static_cast<uint8_t>(-sum));
    return r;
}

void writeEeprom(Host& host, Device& d, std::vector<uint8_t> records) {
    // Starts from the image the device holds now, so the six bytes ahead of the list are kept. The
    // new list is written over the old one from byte 6, which means that records written earlier
    // do not survive a second call.
    std::array<uint8_t, 256> image = d.eeprom(0);
    // Type 0 ends the list; without it a reader would go on into whatever the old image held
    // there. List and end mark together must fit in 250 bytes.
    records.push_back(0);
    std::copy(records.begin(), records.end(), image.begin() + 6);
    host.areas[0].assign(image.begin(), image.end());
    EXPECT_EQ(host.send(d, "CONFIG,WT,0,0,0,256;ERR;"), "0 0\r");
}

struct StoredCase {
    const char* name;
    Model model;
    int subType;
    std::vector<uint16_t> words;  // the record of the model's layout
    uint8_t type;
    int dac;
    // Expected after the restart, in the order in which perDac lays out one DAC's words.
    uint16_t gain5, offset5, gain10, offset10;
};

class StoredTrims : public BenchCommands, public ::testing::WithParamInterface<StoredCase> {};

// Trims set by command are gone after a restart; those in the EEPROM record come back.
TEST_P(StoredTrims, ComeBackFromTheEepromAfterARestart) {
    const StoredCase& t = GetParam();
    {
        Device d(desc(t.model, t.subType));
        // Sets DAC 0's 5 V gain by command only, so the value must be gone once this device has
        // ended.
        EXPECT_EQ(send(d, "DGAIN,T,0,1234;ERR;"), "0 0\r");
        writeEeprom(host, d, record(t.type, t.words));
    }
    // A second device with the same description uses the same state folder, which stands for the
    // restart.
    Device d(desc(t.model, t.subType));
    EXPECT_EQ(d.bench().dacTrim(t.dac, TrimKind::Gain, 5), t.gain5);
    EXPECT_EQ(d.bench().dacTrim(t.dac, TrimKind::Offset, 5), t.offset5);
    EXPECT_EQ(d.bench().dacTrim(t.dac, TrimKind::Gain, 10), t.gain10);
    EXPECT_EQ(d.bench().dacTrim(t.dac, TrimKind::Offset, 10), t.offset10);
    // In each layout of the table word 0 is DAC 0's 5 V gain. For DAC 0 itself the checks above
    // already cover it.
    if (t.dac != 0) {
        EXPECT_EQ(d.bench().dacTrim(0, TrimKind::Gain, 5), t.words[0]) << "not the command's 1234";
    }
}

// Four words per DAC, with 0x8000 for the DACs not under test. perDac(8, 3, {1, 2, 3, 4}) gives 32
// words with the trims in words 12 to 15.
std::vector<uint16_t> perDac(int dacs, int dac, std::array<uint16_t, 4> trims) {
    std::vector<uint16_t> w(4 * dacs, 0x8000);
    std::copy(trims.begin(), trims.end(), w.begin() + 4 * dac);
    return w;
}

// The record type goes with the layout: type 20 holds eight DACs, type 23 four. Type 19 groups by
// range first, so DAC 1 has words 2 and 3 for 5 V and words 6 and 7 for 10 V.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredTrims,
    ::testing::Values(
        StoredCase{"brava3", Model::Brava3, 0, perDac(8, 3, {1, 2, 3, 4}), 20, 3, 1, 2, 3, 4},
        StoredCase{"brava3a", Model::Brava3, 1, perDac(8, 1, {5, 6, 7, 8}), 20, 1, 5, 6, 7, 8},
        StoredCase{"lumo4", Model::Lumo4, 0, perDac(4, 2, {9, 10, 11, 12}), 23, 2, 9, 10, 11, 12},
        // trim0.w0, trim0.w1, trim1.w0, trim1.w1, trim0.w2, trim0.w3, trim1.w2, trim1.w3
        StoredCase{"lumo3", Model::Lumo3, 0, {0x8000, 0x8000, 21, 22, 0x8000, 0x8000, 23, 24}, 19, 1, 21, 22, 23, 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BenchCommands, ConverterWordsComeBackAndABadRecordChangesNothing) {
    {
        Device d(desc(Model::Lumo4));
        // Only the second word differs from 0x8000, the value that moves nothing; after the
        // restart it shifts the reading to -256.
        writeEeprom(host, d, record(24, {0x8000, 0x4000, 0x8000, 0x8000}));
    }
    {
        Device d(desc(Model::Lumo4));
        EXPECT_EQ(send(d, "ADC,-124;"), "-256\r");
        std::vector<uint8_t> bad = record(23, perDac(4, 0, {1, 2, 3, 4}));
        // Flipping one bit of the check byte leaves type, length and data intact, so only the sum
        // can give the record away.
        bad.back() ^= 1;  // the check byte no longer holds
        writeEeprom(host, d, bad);
    }
    Device d(desc(Model::Lumo4));
    EXPECT_EQ(d.bench().dacTrim(0, TrimKind::Gain, 5), 0x8000);
    // The bad list was written over the converter's record, so the shift of -256 is gone too and
    // the reading is back at 0.
    EXPECT_EQ(send(d, "ADC,-124;"), "0\r");
}

// A description with a voltmeter starts it with the device, its terminal published in the
// ports folder, measuring the DAC at its probe.
TEST_F(BenchCommands, VoltmeterStartsWithTheDeviceAndMeasuresItsProbe) {
    // The last argument is the device number, which appears as kiv2 in the link's name. The
    // meter's probe is on DAC 1.
    DeviceDesc dd = desc(Model::Brava3, 0, 2);
    dd.bench.voltmeter = VoltmeterDesc{MeterModel::M34401, 1};
    {
        Device d(dd);
        ASSERT_NE(d.voltmeter(), nullptr);
        std::filesystem::path link = m_dir / "ports" / "kiv2-voltmeter";
        EXPECT_EQ(d.voltmeter()->link(), link);
        send(d, "DAC,1,-16384;");
        int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        // Raw mode is needed for the exact comparison below: a terminal's default settings echo
        // what is sent and turn the reply's carriage return into a newline.
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
        std::string request = ":READ?\n", reply;
        ASSERT_EQ(::write(fd, request.data(), request.size()), ssize_t(request.size()));
        // Bounded in real time, so a meter that never answers fails the test and does not hang it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reply.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            char c;
            // One byte at a time, so that reading stops right at the newline that ends the reply.
            if (::poll(&p, 1, 10) > 0 && ::read(fd, &c, 1) == 1) reply.push_back(c);
        }
        ::close(fd);
        EXPECT_EQ(reply, "-2.50000E+00\r\n");
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "ports" / "kiv2-voltmeter"));
    // Probe 4 is one past the last DAC, since sub-type 0 of this model has DACs 0 to 3.
    dd.bench.voltmeter->probeDac = 4;
    EXPECT_THROW(Device{dd}, std::invalid_argument);
    dd.bench.voltmeter = VoltmeterDesc{MeterModel::None, 0};
    EXPECT_EQ(Device(dd).voltmeter(), nullptr);
}

// The scripted technician's switch starts the bench's control link with the device, named
// after its number in the state folder's bench folder; it goes with the device.
TEST_F(BenchCommands, ScriptedTechnicianPublishesTheControlLink) {
    DeviceDesc dd = desc(Model::Brava3, 0, 2);
    const std::filesystem::path socket = m_dir / "bench" / "kiv2-technician";
    {
        Device d(dd);
        EXPECT_EQ(d.benchControl(), nullptr);
        // Without the switch not even the bench folder is created, so its absence is part of the
        // check.
        EXPECT_FALSE(std::filesystem::exists(m_dir / "bench"));
    }
    dd.bench.scriptedTechnician = true;
    {
        Device d(dd);
        ASSERT_NE(d.benchControl(), nullptr);
        EXPECT_EQ(d.benchControl()->path(), socket);
        EXPECT_EQ(std::filesystem::status(socket).type(), std::filesystem::file_type::socket);
        send(d, "DAC,1,-16384;");
        // Asks the device's bench directly and not through the socket. Code -16384 is half of full
        // scale, hence -2.5 V.
        EXPECT_EQ(BenchControl::answer(d.bench(), "volts 1"), "ok -2.5") << "the link serves the device's own bench";
    }
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// A flash image of ADC trims: header with its name, channel index, then per channel {count,
// {code, trim 5 V, trim 10 V}...}; the check word makes the sum of all words 0.
std::vector<uint8_t> trimImage(int channel, const std::vector<std::array<uint32_t, 3>>& gains) {
    // 16 header words and 1024 index words, one index entry per channel; the channel's block is
    // appended behind them, at word 1040.
    std::vector<uint32_t> w(16 + 1024, 0);
    w[0] = 0xE1A00000u;
    w[1] = 0x05AA550Du;
    w[2] = 8192;
    std::memcpy(&w[5], "Brava3A ADC Trim", 16);
    // Counted in words from the start of the index at word 16, so 1024 points to word 1040, where
    // the gain count is pushed next.
    w[16 + channel] = 1024;
    w.push_back(static_cast<uint32_t>(gains.size()));
    for (const auto& g : gains) w.insert(w.end(), g.begin(), g.end());
    // The size in bytes can be set only once all gains are appended: two gains make 1047 words, so
    // 4188 bytes.
    w[4] = static_cast<uint32_t>(4 * w.size());
    uint32_t sum = 0;
    for (uint32_t v : w) sum += v;
    // Comes last, because the sum has to include the size. The word itself is still 0 while
    // summing, so its negative brings the total to 0 modulo 2 to the power 32.
    w[3] = 0u - sum;
    std::vector<uint8_t> bytes;
    for (uint32_t v : w)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return bytes;
}

// The gain takes the low 18 bits and the signed offset the 14 above. The offset is made unsigned
// before the shift so that a negative one keeps its bit pattern: gain 0x8000 with offset -40 gives
// 0xFF608000.
constexpr uint32_t trimWord(uint32_t gain, int32_t offset) { return static_cast<uint32_t>(offset) << 18 | gain; }

TEST_F(BenchCommands, AdcTrimsComeBackFromFlashAfterARestart) {
    DeviceDesc dd = desc(Model::Brava3, 1);
    dd.bench.cables = {{0, 5}};
    // Gain 100 gets unity in both ranges. Gain 200 gets 65/64 with offset 20 at 5 V, and unity
    // with offset -40 at 10 V.
    std::vector<uint8_t> image = trimImage(5, {{100, trimWord(0x10000, 0), trimWord(0x8000, 0)},
                                               {200, trimWord(0x10000 + 0x10000 / 64, 20), trimWord(0x8000, -40)}});
    {
        Device d(dd);
        host.areas[0] = image;
        std::string size = std::to_string(image.size());
        // Two steps: the image is first copied into the device's memory, then programmed into
        // flash from there.
        EXPECT_EQ(send(d, "TOZELK,0," + size + ",0;ROM,F,P,0," + size + ";ERR;"), "0\r0 0\r");
        EXPECT_EQ(send(d, "DAC,0,4096;GAIN,S,5,200;ADC,5;"), "8192\r") << "programmed trims wait for a restart";
        EXPECT_EQ(send(d, "ROM,F,I,13;"), size + " Brava3A ADC Trim\r");
    }
    {
        Device d(dd);
        // 4096 at gain 200 is 8192; times 65/64 that is 8320, and offset 20 adds 10, giving 8330.
        // At 10 V the offset of -40 takes off 10, giving 8182, as an offset step there counts half
        // as much as at 5 V. Gain 100 has unity trims and reads 4096.
        EXPECT_EQ(send(d, "DAC,0,4096;GAIN,S,5,200;ADC,5;GAIN,V,3;ADC,5;GAIN,S,5,100;ADC,5;"), "8330\r8182\r4096\r");
        // Word 1042 is the 5 V trim of gain 100. The entry for gain 200 stays intact, yet the next
        // start must drop it too, because the one sum covers the whole image.
        image[4 * 1040 + 8] ^= 1;  // the sum no longer holds
        ASSERT_TRUE(d.writeFlashSlot(Device::kTrimSlot, {"Brava3A ADC Trim", image}));
    }
    Device d(dd);
    EXPECT_EQ(send(d, "DAC,0,4096;GAIN,S,5,200;ADC,5;"), "8192\r");
}

TEST(EepromRecord, WalksToTheTypeAndStopsAtTheEnd) {
    std::array<uint8_t, 256> image{};
    std::vector<uint8_t> list = record(5, {1});
    std::vector<uint8_t> second = record(20, {7, 8});
    list.insert(list.end(), second.begin(), second.end());
    list.push_back(0);
    std::copy(list.begin(), list.end(), image.begin() + 6);
    auto r = eepromRecord(image, 20);
    ASSERT_TRUE(r);
    // What comes back is the data alone, without type, length and check byte, with the low byte of
    // each word first.
    EXPECT_EQ(std::vector<uint8_t>(r->begin(), r->end()), (std::vector<uint8_t>{7, 0, 8, 0}));
    EXPECT_FALSE(eepromRecord(image, 21));
    // Byte 7 is the first record's length. With 255 its data would end at byte 263 of a 256-byte
    // image, so the walk has to stop there and never reaches type 20.
    image[7] = 255;  // a length that runs past the image
    EXPECT_FALSE(eepromRecord(image, 20));
}

}  // namespace
}  // namespace zsim::test

namespace zsim::test {
namespace {

// The register path of the earlier models: DAC registers, a conversion started in ADCSR with
// its result in ADLOW (and ADDAT), the second sample-and-hold in hold mode, the internal ground.
struct RegisterCase {
    const char* name;
    Model model;
    uint32_t d0low, dacStride;            // DAC 0's register and the step to the next DAC
    int dacWidth;                         // 1: low then high byte written separately
    uint32_t adcsr, adchn, adlow, addat;  // addat 0: ADLOW holds the whole word
    int holdChannel;                      // the second sample-and-hold, -1 none
};

class RegisterConversions : public BenchCommands, public ::testing::WithParamInterface<RegisterCase> {
protected:
    uint32_t peekValue(Device& d, uint32_t address, int size) {
        EXPECT_TRUE(d.peek(address, size, 1));
        return d.debugValue();
    }
    void writeDac(Device& d, const RegisterCase& t, int dac, int16_t code) {
        uint32_t at = t.d0low + t.dacStride * static_cast<uint32_t>(dac);
        // Taken as 16 bits first, so that -32768 is written as 0x8000 and the high byte comes out
        // as 0x80 without sign bits above it.
        auto bits = static_cast<uint16_t>(code);
        if (t.dacWidth == 1) {
            d.poke(at, 1, 1, bits & 0xFF);
            d.poke(at + 1, 1, 1, bits >> 8);
        } else {
            d.poke(at, 2, 1, bits);
        }
    }
    // The channel goes in before the start, and ADCSR is cleared so that the done flag seen
    // afterwards belongs to this conversion. Mode 0 starts with the value 1, mode 1 with 3. The
    // result is cast to 16 signed bits, whether it came as one word or as ADDAT and ADLOW.
    int16_t convert(Device& d, const RegisterCase& t, int channel, int mode) {
        d.poke(t.adchn, 1, 1, static_cast<uint32_t>(channel));
        d.poke(t.adcsr, 1, 1, 0);
        EXPECT_FALSE(peekValue(d, t.adcsr, 1) & 0x80);
        d.poke(t.adcsr, 1, 1, static_cast<uint32_t>(mode * 2 + 1));
        EXPECT_TRUE(peekValue(d, t.adcsr, 1) & 0x80) << "done at once";
        if (t.addat) return static_cast<int16_t>(peekValue(d, t.addat, 1) << 8 | peekValue(d, t.adlow, 1));
        return static_cast<int16_t>(peekValue(d, t.adlow, 2));
    }
};

TEST_P(RegisterConversions, ConvertWhatTheDacRegistersSet) {
    const RegisterCase& t = GetParam();
    DeviceDesc dd = desc(t.model);
    // DAC 1 feeds the plain channel 0 and both hold channels of the table, 3 and 7, so a held
    // value and a fresh one come from the same DAC.
    dd.bench.cables = {{1, 0}, {1, 3}, {1, 7}};
    Device d(dd);
    writeDac(d, t, 1, -32768);
    EXPECT_EQ(d.bench().dacCode(1), -32768);
    EXPECT_EQ(convert(d, t, 0, 0), -32768);
    writeDac(d, t, 1, 0x7FF0);
    EXPECT_EQ(convert(d, t, 0, 0), 0x7FF0);
    if (t.holdChannel >= 0) {
        writeDac(d, t, 1, -32768);
        // The result is dropped on purpose: this conversion makes the second sample-and-hold take
        // -32768 before the DAC moves away.
        convert(d, t, 0, 0);
        writeDac(d, t, 1, 0x7FF0);
        EXPECT_LT(convert(d, t, t.holdChannel, 1), -27999) << "held from the conversion before";
        d.bench().setSampleHoldFitted(false);
        // With the part removed the same channel and mode follow the DAC again, which shows that
        // the held value came from it.
        EXPECT_EQ(convert(d, t, t.holdChannel, 1), 0x7FF0);
    }
    if (t.model == Model::Lumo1) {
        EXPECT_EQ(convert(d, t, 134, 0), 0) << "the internal ground";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, RegisterConversions,
    ::testing::Values(
        RegisterCase{"std", Model::Std, 0xEE30, 2, 1, 0xEE40, 0xEE41, 0xEE42, 0xEE43, 7},
        RegisterCase{"plus", Model::Plus, 0xFE700130, 2, 1, 0xFE700140, 0xFE700141, 0xFE700142, 0xFE700143, 7},
        RegisterCase{"lumo1", Model::Lumo1, 0xC1001680, 4, 2, 0xC1000504, 0xC1000510, 0xC10006A0, 0, 3},
        RegisterCase{"brava2", Model::Brava2, 0x81000100, 8, 2, 0x81000082, 0x81000068, 0x81000080, 0, -1},
        RegisterCase{"brava3", Model::Brava3, 0xE0000100, 4, 2, 0xE0000022, 0xE0000068, 0xE0000080, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zsim::test

namespace zsim::test {
namespace {

// A conversion by registers as the test plug-in makes it on the later models: the channel
// (a byte below the BravaZelk mk II, else a word, whatever the register's own width), the
// converter and its sequencer reset, the start, the done flag, the result; and the DAC ramp.
struct DirectCase {
    const char* name;
    Model model;
    int subType;
    int channelWidth;
    uint32_t adcsr, adchn, hscsr, siptra, siptrb;  // siptra: SICTR on the lumoZelk; 0: none
    // Lumo4 has 0 here, so for that model the sequence is checked up to the done flag and no
    // result is read.
    uint32_t adlow;                                // 0: no result register
    uint32_t d0low, dacStride;
};

class DirectConversions : public BenchCommands, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectConversions, FollowThePluginsRegisterSequence) {
    const DirectCase& t = GetParam();
    DeviceDesc dd = desc(t.model, t.subType);
    dd.bench.cables = {{0, 3}};
    Device d(dd);
    d.bench().setDacCode(0, 12345);
    // Selects channel 3, the one cabled to DAC 0.
    ASSERT_TRUE(d.poke(t.adchn, t.channelWidth, 1, 3));
    // Bit 7 goes up and down again to reset the converter, which leaves ADCSR at 0 and the done
    // flag clear.
    for (uint32_t v : {0u, 0x80u, 0u}) d.poke(t.adcsr, 1, 1, v);
    if (t.model == Model::Lumo1) {
        // Lumo1 resets its sequencer through this one register and its row's HSCSR address goes
        // unused; the order of the four values matters.
        for (uint32_t v : {0x81u, 0x80u, 0x81u, 0x40u}) d.poke(t.siptra, 1, 1, v);
    } else {
        for (uint32_t v : {1u, 0u}) d.poke(t.hscsr, 1, 1, v);
        if (t.siptra) d.poke(t.siptra, 2, 1, 0);
        if (t.siptrb) d.poke(t.siptrb, 2, 1, 0);
    }
    d.peek(t.adcsr, 1, 1);
    EXPECT_FALSE(d.debugValue() & 0x80) << "not done before the start";
    d.poke(t.adcsr, 1, 1, 1);
    d.peek(t.adcsr, 1, 1);
    EXPECT_TRUE(d.debugValue() & 0x80) << "done at once";
    if (t.adlow) {
        d.peek(t.adlow, 2, 1);
        EXPECT_EQ(static_cast<int16_t>(d.debugValue()), 12345);
    }

    uint32_t dac1 = t.d0low + t.dacStride;
    d.poke(dac1, 2, 1, 0xF000);
    // 0xF000 read as a signed 16-bit code is -4096.
    EXPECT_EQ(d.bench().dacCode(1), -4096);
    // The ramp goes on as a debug loop until stopDebugLoop is called, while the bench already
    // shows its last step: 0xFF00 is -256 as a signed code.
    ASSERT_TRUE(d.rampData(t.d0low, 0, 0xFF00, 3, 0));
    EXPECT_TRUE(d.debugLoopRunning());
    EXPECT_EQ(d.bench().dacCode(0), -256) << "the ramp's last step, 0xFF00";
    d.stopDebugLoop();
    EXPECT_FALSE(d.debugLoopRunning());
}

TEST_F(BenchCommands, TheInternalGroundReadsAtOnceWithoutTheDoneFlag) {
    Device d(desc(Model::Lumo1));
    d.bench().setAdcError(std::nullopt, 0, 7);  // the converter's own offset
    for (uint32_t v : {1u, 0u}) d.poke(0xC100050C, 1, 1, v);
    for (uint32_t v : {0x80u, 0u}) d.poke(0xC1000504, 1, 1, v);
    d.poke(0xC1000510, 1, 1, 134);
    int64_t sum = 0;
    // The result is read straight after each start without a look at the done flag, so the
    // conversion has to be complete by the time the poke returns.
    for (int i = 0; i < 256; ++i) {
        d.poke(0xC1000504, 1, 1, 1);
        d.peek(0xC10006A0, 2, 1);
        sum += static_cast<int16_t>(d.debugValue());
    }
    // Ground itself reads 0, so the average of the 256 readings is the converter's offset alone:
    // 1792 / 256 is 7.
    EXPECT_EQ(sum / 256, 7);
}

// An address of 0 makes the test skip that step, as for the serial port registers and the result
// of Lumo4.
INSTANTIATE_TEST_SUITE_P(Models, DirectConversions,
                         ::testing::Values(DirectCase{"lumo1", Model::Lumo1, 0, 1, 0xC1000504, 0xC1000510, 0xC100050C,
                                                      0xC1000610, 0, 0xC10006A0, 0xC1001680, 4},
                                           DirectCase{"brava1", Model::Brava1, 0, 1, 0x4001002C, 0x40010040, 0x40010028,
                                                      0x40010060, 0x40010064, 0x40010080, 0x40010100, 4},
                                           DirectCase{"lumo2", Model::Lumo2, 0, 1, 0x310000B4, 0x310000B8, 0x310000B0,
                                                      0x310000E0, 0x310000E4, 0x310000C0, 0x31000100, 4},
                                           DirectCase{"brava2", Model::Brava2, 0, 2, 0x81000082, 0x81000068, 0x81000070,
                                                      0x8100006C, 0x8100006E, 0x81000080, 0x81000100, 8},
                                           DirectCase{"lumo3", Model::Lumo3, 0, 2, 0x310000B4, 0x310000B8, 0x310000B0,
                                                      0x310000E0, 0x310000E4, 0x310000C0, 0x31000100, 4},
                                           DirectCase{"brava3", Model::Brava3, 0, 2, 0xE0000022, 0xE0000068, 0xE0000070,
                                                      0xE000006C, 0xE000006E, 0xE0000080, 0xE0000100, 4},
                                           DirectCase{"brava3a", Model::Brava3, 1, 2, 0xE0000022, 0xE0000068,
                                                      0xE0000070, 0xE000006C, 0xE000006E, 0xE0000080, 0xE0000100, 4},
                                           DirectCase{"lumo4", Model::Lumo4, 0, 2, 0xC0000022, 0xC0000068, 0xC0000070,
                                                      0, 0, 0, 0xC0000100, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zsim::test
