// What the monitor tells about the box: the information items, the memory fitted, the EEPROM
// header, the synchronisation state, the logic versions and the sequencer query of ADCBST.
#include <gtest/gtest.h>

#include "platform/sim/device/tests/host.h"

#include "commands/catalogue.h"
#include "platform/sim/device/command_file.h"

namespace zsim::test {
namespace {

// One row of the table: `model` and `subType` pick the device, `sent` is the whole command text,
// and `replies` is all the text that comes back, compared character for character.
struct MonitorCase {
    Model model;
    int subType;
    const char* sent;
    const char* replies;
};

class MonitorReplies : public StateDirTest, public ::testing::WithParamInterface<MonitorCase> {};

// A new device is built for each row, so an error left by one row cannot show up in the next.
TEST_P(MonitorReplies, ExactReplyText) {
    Device d(desc(GetParam().model, GetParam().subType));
    Host host;
    EXPECT_EQ(host.send(d, GetParam().sent), GetParam().replies) << GetParam().sent;
}

// In these rows a refused command adds no text of its own and the closing ERR tells what went
// wrong. For Lumo4, MEMTOP,D gives the first line, MEMTOP,E gives nothing, and ERR gives "254 1".
INSTANTIATE_TEST_SUITE_P(
    PerModel, MonitorReplies,
    ::testing::Values(
        MonitorCase{Model::Plus, 0, "INFO,S,32;INFO,S,18;INFO,S,19;INFO,S,20;", "0\r16\r1\r1\r"},
        MonitorCase{Model::Brava1, 0, "INFO,S,42;INFO,S,43;INFO,S,44;", "-1985229329\r19088743\r0\r"},
        MonitorCase{Model::Lumo2, 0, "INFO,S,27;INFO,S,26;INFO,S,31;ERR;", "4404\r4\r254 2\r"},
        MonitorCase{Model::Brava2, 0, "INFO,S,31;INFO,S,37;", "38\r0\r"},
        MonitorCase{Model::Brava3, 1, "INFO,S,38;", "33620741\r"},
        MonitorCase{Model::Plus, 0, "MEMTOP,D;", "262144 262144 0\r"},
        MonitorCase{Model::Brava3, 0, "MEMTOP,D;", "33554432 1073741824 0\r"},
        MonitorCase{Model::Lumo4, 0, "MEMTOP,D;MEMTOP,E;ERR;", "16777216 33554432 0\r254 1\r"},
        MonitorCase{Model::Lumo2, 0, "CONFIG,S?;", "0\r"},
        MonitorCase{Model::Lumo1, 0, "CONFIG,S?;ERR;", "254 1\r"},
        MonitorCase{Model::Brava1, 0, "ROM,F,V;", "3 12 2 7\r"},
        MonitorCase{Model::Lumo1, 0, "ROM,F,V;ERR;", "255 0\r"},
        MonitorCase{Model::Brava1, 0, "GAIN,N,0;DGAIN,N,0;DGAIN,N,9;ERR;", "4\r0\r254 2\r"},
        MonitorCase{Model::Plus, 0, "CONFIG,RC,0,10,0;ERR;", "253 3\r"},
        MonitorCase{Model::Std, 0, "ADCBST,Z;ERR;", "255 0\r"}));

TEST_F(StateDirTest, HeaderReadGivesLevelRevisionAndSerial) {
    Device d(desc(Model::Lumo1));
    Host host;
    // Filled with 0xFF, which the expected header does not contain, so a byte the read leaves
    // untouched fails the comparison.
    host.areas[0].assign(6, 0xFF);
    EXPECT_EQ(host.send(d, "CONFIG,RH,0,6;ERR;"), "0 0\r");
    // The last two bytes are 2202 with the low byte first: 2202 is 0x089A, so 0x9A and then 0x08.
    EXPECT_EQ(host.areas[0], (std::vector<uint8_t>{'Z', 'K', 0, 1, 2202 & 0xFF, 2202 >> 8}));
    EXPECT_EQ(host.send(d, "CONFIG,RH,0,7;ERR;"), "254 3\r");
}

TEST_F(StateDirTest, LoadedAdcbstAnswersTheSequencerQuery) {
    Device d(desc(Model::Std));
    Host host;
    std::vector<uint8_t> file = makeCommandFile(zcommands::commands().front());
    // The area gets the file from its tenth byte on, and the length given to CLOAD leaves out the
    // same nine bytes; the two must agree.
    host.areas[0].assign(file.begin() + 9, file.end());
    EXPECT_EQ(host.send(d, "CLOAD,0," + std::to_string(file.size() - 9) + ";ERR;"), "0 0\r");
    EXPECT_EQ(host.send(d, "ADCBST;ADCBST,Z;ADCBST,Q;ERR;"), "1 2 16 0\r254 1\r");
}

}  // namespace
}  // namespace zsim::test
