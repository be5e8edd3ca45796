// RDADR and the faults that spoil a block or a reply, as the host's transfer checks meet them.
#include <gtest/gtest.h>

#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

// Sends command lines to a simulated Brava3 through a test host and compares the reply text, the
// device memory and the host's buffer. ERR ends each line sent, so its numbers tell whether the
// command before it was refused. Faults set on the device alter a block or a reply on the way.
// GoogleTest builds the fixture anew for each test, so no fault set on one device reaches the
// next.
class DmaCommands : public StateDirTest {
protected:
    Device d{desc(Model::Brava3)};
    Host host;
};

TEST_F(DmaCommands, RdadrReadsUserMemoryLittleEndian) {
    d.setMemory(1000, {0x12, 0x34, 0x56, 0x78});
    // The bytes 12 34 read as 0x3412, which is 13330, and all four as 0x78563412; $3E8 is 1000 in
    // hexadecimal.
    EXPECT_EQ(host.send(d, "RDADR,1,1000;RDADR,2,1000;RDADR,4,$3E8;ERR;"), "18\r13330\r2018915346\r0 0\r");
    const uint32_t top = d.profile().memorySize;
    EXPECT_EQ(host.send(d, "RDADR,1," + std::to_string(top - 1) + ";ERR;"), "0\r0 0\r");
    EXPECT_EQ(host.send(d, "RDADR,1," + std::to_string(top) + ";ERR;"), "254 2\r");
    // Four bytes from top - 2 would run two past the end. The second number of ERR follows the bad
    // argument: 2 for the address, 1 for the width.
    EXPECT_EQ(host.send(d, "RDADR,4," + std::to_string(top - 2) + ";ERR;"), "254 2\r");
    EXPECT_EQ(host.send(d, "RDADR,3,0;ERR;"), "254 1\r");
}

TEST_F(DmaCommands, ACorruptByteArrivesChangedOnTheSideThatReceivesIt) {
    host.areas[0].assign(64, 0x5A);
    d.setFault({"transfer-corrupt", {{"command", "TOZELK"}, {"at", "3"}, {"mask", "0x81"}}});
    EXPECT_EQ(host.send(d, "TOZELK,100,64,0;ERR;"), "0 0\r");
    std::vector<uint8_t> written(64, 0x5A);
    written[3] ^= 0x81;
    EXPECT_EQ(d.memory(100, 64), written) << "the device holds the changed byte";
    d.clearFault("transfer-corrupt");

    d.setMemory(200, std::vector<uint8_t>(64, 0x11));
    // With no mask given the change is 0x01, so the last of the 64 bytes arrives as 0x10 instead
    // of 0x11.
    d.setFault({"transfer-corrupt", {{"command", "TOHOST"}, {"at", "63"}}});
    EXPECT_EQ(host.send(d, "TOHOST,200,64,0;ERR;"), "0 0\r");
    std::vector<uint8_t> read(64, 0x11);
    read[63] ^= 0x01;
    EXPECT_EQ(host.areas[0], read);
    EXPECT_EQ(d.memory(200, 64), std::vector<uint8_t>(64, 0x11)) << "memory keeps what it had";
}

TEST_F(DmaCommands, ExtraBytesFollowAToHostBlockFromAnUndrivenBus) {
    d.setMemory(0, {1, 2, 3, 4});
    // Eight bytes with the block placed at offset 1 leave one untouched byte on either side of the
    // 4 + 2 that arrive.
    host.areas[0].assign(8, 0);
    d.setFault({"transfer-extra", {{"command", "TOHOST"}, {"bytes", "2"}}});
    EXPECT_EQ(host.send(d, "TOHOST,0,4,1;ERR;"), "0 0\r");
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].length, 6u) << "the request asks for the extra bytes";
    EXPECT_EQ(host.areas[0], (std::vector<uint8_t>{0, 1, 2, 3, 4, 0xFF, 0xFF, 0}));
    host.areas[0].assign(8, 0);
    EXPECT_EQ(host.send(d, "TOZELK,0,4,0;ERR;"), "0 0\r");
    EXPECT_EQ(host.requests.back().length, 4u) << "blocks to the device are untouched";
}

TEST_F(DmaCommands, AShortReplyKeepsItsFirstNumbers) {
    d.setFault({"short-reply", {}});
    EXPECT_EQ(host.send(d, "MEMTOP;ERR;"), std::to_string(d.profile().memoryBase + d.profile().memorySize) + " " +
                                               std::to_string(d.profile().memoryBase) + "\r0\r");
    d.clearFault("short-reply");
    // The name matches in lower case, and zero numbers leaves only the carriage return; ERR is not
    // named and keeps both numbers.
    d.setFault({"short-reply", {{"command", "memtop"}, {"numbers", "0"}}});
    EXPECT_EQ(host.send(d, "MEMTOP;ERR;"), "\r0 0\r");
}

TEST_F(DmaCommands, BadLinesAreRefused) {
    EXPECT_THROW(d.setFault({"transfer-corrupt", {{"mask", "0"}}}), std::invalid_argument);
    EXPECT_THROW(d.setFault({"transfer-extra", {{"bytes", "17"}}}), std::invalid_argument);
    EXPECT_THROW(d.setFault({"short-reply", {{"numbers", "16"}}}), std::invalid_argument);
    EXPECT_TRUE(d.faults().empty());
}

}  // namespace
}  // namespace zsim::test
