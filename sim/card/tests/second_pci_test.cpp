// The second PCI interface: interrupt byte, DMA count, address and control, FIFO count, and
// the configuration download.
#include "sim/card/tests/rig.h"

namespace zsim::test {
namespace {

// Byte offsets in the card's single range. kDma is also where reg(15) lands on this connection, so
// the tests read the engine's state under either name.
constexpr uint32_t kFifo = 0x30, kInterrupt = 0x3C, kCount = 0x40, kAddress = 0x44, kDma = 0x48, kFifoCount = 0x58,
                   kConfigStatus = 0x5C, kConfigData = 0x60;

// Plays the driver's part for bus-master transfers: chunk() sets up and starts one piece,
// service() acknowledges its interrupt, and stop() shuts the engine down after the block.
struct SecondPci : Rig {
    SecondPci() : Rig(Connection::SecondPci) {}

    // The interrupt routine: the pending flags whose enable is set, written back to clear them.
    uint8_t service() {
        uint8_t s = static_cast<uint8_t>(in(kInterrupt));
        // Enables are in the low four bits and their flags four bits higher. With 0x11 the shift
        // gives 0x10 and the result is 0x10; with 0x82 nothing is left, because the flag's own
        // enable is off.
        s &= static_cast<uint8_t>(s << 4);
        EXPECT_NE(s, 0) << "the interrupt is this card's";
        op(kInterrupt, s);
        EXPECT_FALSE(card->interruptAsserted());
        return s;
    }
    void chunk(uint64_t bus, uint32_t length, bool toDevice, bool first, bool more) {
        // Done once per block. Later chunks skip it and carry on with the transfer under way.
        if (first) {
            op(kDma, 0);
            op(kDma, 4);
        }
        op(kDma, toDevice ? 2 : 0);
        op(kAddress, static_cast<uint32_t>(bus), 4);
        // Counts to the device are rounded up to whole 32-bit words, so 1001 becomes 1004; to the
        // host the exact length is used, so nothing is written past the block.
        op(kCount, toDevice ? (length + 3) & ~3u : length, 4);
        // Bit 1 enables done and bit 2 chunk end, which is wanted only when another chunk follows.
        op(kInterrupt, more ? 6 : 2);
        // The start bit goes last: the transfer runs within this write, so address, count and
        // enables must already be in place.
        op(kDma, toDevice ? 3 : 1);
    }
    void stop() {
        op(kDma, 0);
        op(kDma, 4);
        // Clears the four flags and, with the low bits zero, turns their enables off.
        op(kInterrupt, 0xF0);
    }
};

class SecondPciTest : public CardTest {
protected:
    // The test framework builds a new fixture for each test, so no register or memory map carries
    // over.
    SecondPci rig;
};

TEST_F(SecondPciTest, OneRangeWithTheInterfaceAndTheBridge) {
    ASSERT_EQ(rig.card->ranges().size(), 1u);
    EXPECT_EQ(rig.card->ranges()[0].length, 128u);
    auto c = rig.card->configSpace();
    EXPECT_NE(c[0] | c[1] << 8, 0x10E8) << "not the AMCC bridge";
    EXPECT_EQ(rig.typeQuery(), 0x0E);
}

TEST_F(SecondPciTest, CharacterFlagFollowsTheInterfaceAndItsEnable) {
    ASSERT_TRUE(rig.reset());
    // Clears old flags and enables only the character interrupt.
    rig.op(kInterrupt, 0xF1);
    rig.reg(1, 0x04);
    EXPECT_FALSE(rig.card->interruptAsserted());
    rig.send("ERR;");
    ASSERT_TRUE(rig.card->interruptAsserted());
    EXPECT_EQ(rig.service(), 0x10);
    EXPECT_EQ(rig.readAll(), "0 0\r");
    // service() wrote the enables back as zero, so the enable must be set again before the line
    // can prove anything.
    rig.op(kInterrupt, 1);
    EXPECT_FALSE(rig.card->interruptAsserted()) << "read empty: the condition is gone";
}

TEST_F(SecondPciTest, DmaBothWaysWithChunkAndDoneFlags) {
    ASSERT_TRUE(rig.reset());
    const uint32_t length = 4096 + 300;
    std::vector<uint8_t> pattern(length);
    for (size_t i = 0; i < length; ++i) pattern[i] = static_cast<uint8_t>(i * 3 + 1);
    rig.card->device().setMemory(0, pattern);
    std::vector<uint8_t> host(2 * 4096, 0);
    rig.memory.map(host.data(), host.size(), {6, 1});

    rig.send("TOHOST,0," + std::to_string(length) + ";ERR;");
    rig.reg(1, 0x10);
    rig.header();
    // The exact match with 0x40 below also shows that done is not flagged while 300 bytes are
    // still to come.
    rig.chunk(rig.memory.bus(6), 4096, false, true, true);
    ASSERT_TRUE(rig.card->interruptAsserted());
    EXPECT_EQ(rig.service(), 0x40) << "chunk end";
    rig.chunk(rig.memory.bus(1), length - 4096, false, false, false);
    ASSERT_TRUE(rig.card->interruptAsserted());
    EXPECT_TRUE(rig.service() & 0x20) << "done";
    EXPECT_EQ(rig.in(kFifoCount), 0u);
    rig.stop();
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), host.begin()));
    rig.reg(1, 0x06);
    EXPECT_EQ(rig.readAll(), "0 0\r");

    rig.send("TOZELK,$8000,1001;ERR;");
    rig.header();
    // Sends back the start of the page just received. The count is rounded to 1004, yet the device
    // must store the 1001 bytes the command named.
    rig.chunk(rig.memory.bus(6), 1001, true, true, false);
    ASSERT_TRUE(rig.card->interruptAsserted());
    EXPECT_TRUE(rig.service() & 0x20);
    rig.stop();
    EXPECT_EQ(rig.card->device().memory(0x8000, 1001), std::vector<uint8_t>(host.begin(), host.begin() + 1001));
    EXPECT_EQ(rig.readAll(), "0 0\r");
}

TEST_F(SecondPciTest, StartAfterAPortIoBlockEndedRaisesTheDoneFlagAtOnce) {
    // Nothing waits in the interface once the block has ended and closed: the start's own
    // access still sees the ended block and flags it done.
    ASSERT_TRUE(rig.reset());
    rig.card->device().setMemory(0, std::vector<uint8_t>(10, 0x5A));
    rig.send("TOHOST,0,10;");
    rig.reg(1, 0x10);
    rig.header();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(rig.reg(1) & 0x80) << "block byte " << i;
        EXPECT_EQ(rig.reg(8), 0x5A);
    }
    ASSERT_TRUE(rig.reg(1) & 0x01) << "the block has closed";
    // Shows that reading the bytes through the port did not set the flag, so it must come from the
    // start below.
    EXPECT_FALSE(rig.in(kInterrupt) & 0x20);
    rig.op(kDma, 1);
    EXPECT_TRUE(rig.in(kInterrupt) & 0x20) << "done";
}

TEST_F(SecondPciTest, FifoCountCoversTheUnmappedTail) {
    ASSERT_TRUE(rig.reset());
    std::vector<uint8_t> pattern(60);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0x40 + i);
    rig.card->device().setMemory(0, pattern);
    std::vector<uint8_t> host(4096, 0);
    rig.memory.map(host.data(), host.size(), {2});
    rig.send("TOHOST,0,60;ERR;");
    rig.reg(1, 0x10);
    rig.header();
    // Only 48 of the 60 bytes are given to the engine, which leaves 12 for the host to fetch by
    // hand.
    rig.chunk(rig.memory.bus(2), 48, false, true, false);
    EXPECT_GE(rig.in(kFifoCount), 12u) << "the bytes remaining wait in the FIFO";
    rig.op(kDma, 0);
    EXPECT_EQ(rig.in(kCount, 4), 0u);
    size_t at = 48;
    while (at < 60 && (rig.reg(15) & 0x80)) {
        uint32_t word = rig.in(kFifo, 4);
        // The low byte of each word comes first: the first word should be 0x73727170, since byte
        // 48 of the pattern is 0x70. The bound on at keeps a last, partly used word from running
        // past the block.
        for (int i = 0; i < 4 && at < 60; ++i) host[at++] = static_cast<uint8_t>(word >> (8 * i));
    }
    EXPECT_EQ(rig.in(kFifoCount), 0u);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), host.begin()));
}

TEST_F(SecondPciTest, BusErrorStopsTheEngine) {
    ASSERT_TRUE(rig.reset());
    rig.card->setFault(CardFault::BusError, true);
    rig.send("TOHOST,0,100;ERR;");
    rig.reg(1, 0x10);
    rig.header();
    rig.chunk(rig.memory.bus(3), 100, false, true, false);
    // Only the bus-error flag may be up; chunk end or done would tell the driver that data had
    // arrived.
    EXPECT_EQ(rig.in(kInterrupt)&0xF0, 0x80u);
    EXPECT_EQ(rig.reg(15) & 0x01, 0) << "stopped";
    // chunk() enabled done alone, so a driver waiting for the interrupt sees none and has to
    // notice the stop another way.
    EXPECT_FALSE(rig.card->interruptAsserted()) << "the driver never enables the bus-error flag";
}

TEST_F(SecondPciTest, ConfigurationDownload) {
    auto download = [&](std::vector<uint8_t> image) {
        // Begins a new download, which lets the second call start over after the first has ended.
        rig.op(kConfigStatus, 1);
        for (uint8_t b : image) {
            EXPECT_TRUE(rig.in(kConfigStatus)&0x10) << "ready for a byte";
            rig.op(kConfigData, b);
        }
        return static_cast<uint8_t>(rig.in(kConfigStatus));
    };
    std::vector<uint8_t> image(6000, 0x33);
    image[256] = 4, image[257] = 20, image[258] = 2, image[260] = 0;
    EXPECT_EQ(download(image) & 0x0C, 0x04);
    // Only this byte differs between the two images, so it alone turns the result from bit 2 to
    // bit 3.
    image[257] = 21;
    EXPECT_EQ(download(image) & 0x0C, 0x08);
}

}  // namespace
}  // namespace zsim::test
