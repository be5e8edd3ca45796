// The monitor's answers that move bytes or need a loaded command: the EEPROM header read into
// an area and the sequencer query of ADCBST. Its one-line answers are in interpreter_test.cpp.
#include <gtest/gtest.h>

#include "sim/device/tests/host.h"

#include "commands/catalogue.h"
#include "sim/device/command_file.h"

namespace zsim::test {
namespace {

TEST_F(StateDirTest, HeaderReadGivesLevelRevisionAndSerial) {
    Device d(desc(Model::Lumo1));
    Host host;
    host.areas[0].assign(6, 0xFF);
    EXPECT_EQ(host.send(d, "CONFIG,RH,0,6;ERR;"), "0 0\r");
    EXPECT_EQ(host.areas[0], (std::vector<uint8_t>{'Z', 'K', 0, 1, 2202 & 0xFF, 2202 >> 8}));
    EXPECT_EQ(host.send(d, "CONFIG,RH,0,7;ERR;"), "254 3\r");
}

TEST_F(StateDirTest, LoadedAdcbstAnswersTheSequencerQuery) {
    Device d(desc(Model::Std));
    Host host;
    std::vector<uint8_t> file = makeCommandFile(zcommands::commands().front());
    host.areas[0].assign(file.begin() + 9, file.end());
    EXPECT_EQ(host.send(d, "CLOAD,0," + std::to_string(file.size() - 9) + ";ERR;"), "0 0\r");
    EXPECT_EQ(host.send(d, "ADCBST;ADCBST,Z;ADCBST,Q;ERR;"), "1 2 16 0\r254 1\r");
}

}  // namespace
}  // namespace zsim::test
