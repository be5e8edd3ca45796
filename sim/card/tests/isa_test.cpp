// The ISA card: probe answers, switches, the interrupt gate, and slave DMA through a system
// DMA channel with its residual count.
#include "sim/card/tests/rig.h"

namespace zsim::test {
namespace {

// Joins a card on the ISA connection to a system DMA channel. Tests program the channel first and
// then write register 15; that write runs the transfer before it returns, so results are checked
// without waiting.
struct Isa : Rig {
    explicit Isa(const CardOptions& options = {}) : Rig(Connection::Isa, Model::Brava3, options) {
        // The channel goes through the same map registers as the card, so an address from
        // memory.bus() resolves to the page a test has mapped.
        channel.setHostMemory(&memory);
        card->setDmaChannel(&channel);
    }

    // The driver's probe; nullopt when no card answers, else whether it is the newer card.
    std::optional<bool> probe() {
        reg(1, 0x01);
        reg(15, 0);
        std::optional<bool> found;
        if ((reg(15) & 0xCF) == 0) {
            reg(12, 3);
            reg(14, 0x78);
            reg(15, 5);
            if ((reg(15) & 0x4F) == 5) {
                // Bit 0 of register 15 must drop, from 5 to 4, when only register 14 changes from
                // 0x78 to 0x70. A port that merely repeats the last value written would still read
                // 5 and be rejected.
                reg(14, 0x70);
                // The mask 0xAF leaves out bit 4, which the set-up sequence turns on: 0xB1 & 0xAF
                // is still 0xA1, so a card that has been set up is recognised as well.
                if ((reg(15) & 0x4F) == 4) found = (reg(13) & 0xAF) == 0xA1;
            }
            reg(14, 0x78);
        }
        reg(15, 0);
        return found;
    }

    // Counts the reports of a high level; drops of the line are in lineChanges too but do not
    // count.
    int rises() const { return static_cast<int>(std::count(lineChanges.begin(), lineChanges.end(), true)); }

    IsaDmaChannel channel{1};
};

class IsaTest : public CardTest {};

TEST_F(IsaTest, ProbeFindsTheCardAndTellsTheNewerOne) {
    EXPECT_EQ(Isa().probe(), std::optional<bool>(true));
    EXPECT_EQ(Isa(options([](CardOptions& o) { o.newerIsaCard = false; })).probe(), std::optional<bool>(false));
    Isa absent;
    absent.card->setFault(CardFault::NeverAnswers, true);
    EXPECT_EQ(absent.probe(), std::nullopt);
    Isa twice;
    twice.probe();
    // The optional converts to true when it holds a value, so this checks that a card answered
    // again, not which one.
    EXPECT_TRUE(twice.probe()) << "a probe leaves the card as it found it";
}

TEST_F(IsaTest, NewerCardSetUpSequenceIsAcknowledged) {
    Isa rig;
    EXPECT_EQ(rig.reg(13) & 0x10, 0);
    for (uint8_t b : {1, 3, 7, 9, 1, 5}) rig.reg(13, b);
    EXPECT_EQ(rig.reg(13), 0xB1);
}

TEST_F(IsaTest, SwitchesSelectInterruptAndChannel) {
    struct Case {
        uint8_t switches;
        std::optional<int> irq, channel;
    };
    // The interrupt follows the single clear bit among the low four: bit 0 gives 9, bit 1 gives 3,
    // bit 2 gives 4, bit 3 gives 5. With two clear, as in 0x0C, there is none. Bits 4 and 5 pick
    // the channel: 0 gives 0, 1 gives 3, 2 gives 1, and 3 gives none.
    const Case cases[] = {
        {0x2E, 9, 1}, {0x1D, 3, 3}, {0x0B, 4, 0}, {0x07, 5, 0}, {0x3E, 9, std::nullopt}, {0x0C, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isaSwitchInterrupt(c.switches), c.irq) << int(c.switches);
        EXPECT_EQ(isaSwitchDmaChannel(c.switches), c.channel) << int(c.switches);
        Isa rig(options([&](CardOptions& o) { o.isaSwitches = c.switches; }));
        EXPECT_EQ(rig.reg(14), c.switches);
    }
}

TEST_F(IsaTest, CharacterInterruptPassesTheGate) {
    Isa rig;
    ASSERT_TRUE(rig.reset());
    rig.reg(1, 0x04);
    rig.send("ERR;");
    EXPECT_FALSE(rig.card->interruptAsserted()) << "gate closed";
    // Bit 3 of register 15 is the gate. The reply is already waiting, so opening the gate raises
    // the line at once.
    rig.reg(15, 8);
    EXPECT_TRUE(rig.card->interruptAsserted());
    EXPECT_LT(rig.reg(15), 0xC0) << "a character interrupt reads below 0xC0";
    rig.reg(1, 0);
    EXPECT_FALSE(rig.card->interruptAsserted());
    rig.reg(1, 0x04);
    EXPECT_TRUE(rig.card->interruptAsserted()) << "the characters still wait";
    EXPECT_EQ(rig.readAll(), "0 0\r");
    EXPECT_FALSE(rig.card->interruptAsserted());
    // One rise came from opening the gate and one from enabling again in register 1.
    EXPECT_EQ(rig.rises(), 2);
}

// A to-host block in page chunks: terminal count ends each chunk, done the last.
TEST_F(IsaTest, DmaBlockInChunksOnBothCards) {
    for (bool newer : {true, false}) {
        Isa rig(options([&](CardOptions& o) { o.newerIsaCard = newer; }));
        ASSERT_TRUE(rig.reset());
        // 8692 bytes, so the loop runs chunks of 4096, 4096 and 500.
        const uint32_t length = 2 * 4096 + 500;
        std::vector<uint8_t> pattern(length);
        for (size_t i = 0; i < length; ++i) pattern[i] = static_cast<uint8_t>(i * 11);
        rig.card->device().setMemory(0, pattern);
        std::vector<uint8_t> host(3 * 4096, 0);
        // Buffer pages 0, 1 and 2 sit behind registers 4, 0 and 8. They are not neighbours on the
        // bus, so each chunk needs its own address.
        const std::vector<int> order{4, 0, 8};
        rig.memory.map(host.data(), host.size(), order);

        rig.send("TOHOST,0," + std::to_string(length) + ";ERR;");
        rig.reg(15, 8);
        rig.reg(1, 0x10);
        rig.header();
        int before = rig.rises();
        for (uint32_t done = 0, i = 0; done < length; ++i) {
            uint32_t n = std::min<uint32_t>(4096, length - done);
            bool last = done + n == length;
            // Must come before the write to register 15 below, which starts the transfer with the
            // address and count set here.
            rig.channel.program(rig.memory.bus(order[i]), n, true);
            // The older card is told which chunk is the last by bit 2 (0x5D against 0x59); the
            // newer one takes the same value for each chunk.
            uint8_t value = newer ? 0xD9 : (last ? 0x5D : 0x59);
            if (newer && done == 0) rig.reg(15, 0x18);
            rig.reg(15, value);
            done += n;
            ASSERT_TRUE(rig.card->interruptAsserted()) << "chunk " << i;
            // For the newer card 0xD9 & 0x9E is 0x98: bits 0 and 6 go off while the gate bit stays
            // on, so the next chunk can interrupt again.
            rig.reg(15, newer ? value & 0x9E : 8);  // the interrupt routine
            EXPECT_FALSE(rig.card->interruptAsserted());
            bool isDone = newer ? (rig.reg(15) & 0x80) : (rig.reg(1) & 0x10);
            EXPECT_EQ(isDone, last) << "chunk " << i;
            // Holds for the last chunk too, because the channel was given exactly the 500 bytes
            // left.
            EXPECT_TRUE(rig.channel.terminalCount());
        }
        EXPECT_EQ(rig.rises() - before, 3);
        rig.reg(15, 8);
        rig.channel.mask();
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), host.begin())) << (newer ? "newer" : "older");
        rig.reg(1, 0x06);
        EXPECT_EQ(rig.readAll(), "0 0\r");
    }
}

TEST_F(IsaTest, OlderCardForcedInterruptForADoneAlreadySeen) {
    Isa rig(options([](CardOptions& o) { o.newerIsaCard = false; }));
    ASSERT_TRUE(rig.reset());
    std::vector<uint8_t> host(4096);
    rig.memory.map(host.data(), host.size(), {0});
    rig.send("TOHOST,0,100;ERR;");
    rig.reg(1, 0x10);
    rig.header();
    rig.channel.program(rig.memory.bus(0), 100, true);
    rig.reg(15, 0x5D);
    rig.reg(15, 8);
    ASSERT_TRUE(rig.reg(1) & 0x10);
    EXPECT_FALSE(rig.reg(15) & 0x80);
    // No transfer is started here: done was already seen in register 1, and this write alone
    // raises the line, with bit 3 keeping the gate open.
    rig.reg(15, 0xC8);
    EXPECT_TRUE(rig.card->interruptAsserted());
    rig.reg(15, 8);
    EXPECT_FALSE(rig.card->interruptAsserted());
}

TEST_F(IsaTest, BlockEndedEarlyLeavesAResidualCount) {
    Isa rig;
    ASSERT_TRUE(rig.reset());
    // Set before the command is sent, so the device ends the block after 700 bytes although the
    // header still announces 1000.
    rig.card->device().setFault({"transfer-short", {{"bytes", "700"}}});
    std::vector<uint8_t> host(4096);
    rig.memory.map(host.data(), host.size(), {2});
    rig.send("TOHOST,0,1000;ERR;");
    rig.reg(1, 0x10);
    ASSERT_EQ(rig.header().length, 1000u);
    rig.channel.program(rig.memory.bus(2), 1000, true);
    rig.reg(15, 0x18);
    rig.reg(15, 0xD9);
    ASSERT_TRUE(rig.card->interruptAsserted());
    EXPECT_TRUE(rig.reg(15) & 0x80);
    EXPECT_FALSE(rig.channel.terminalCount());
    // 1000 programmed less 700 moved. The interrupt came from done, since the count never ran out.
    EXPECT_EQ(rig.channel.residual(), 300u);
}

TEST_F(IsaTest, DmaToTheDevice) {
    Isa rig;
    ASSERT_TRUE(rig.reset());
    std::vector<uint8_t> host(4096);
    for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<uint8_t>(i ^ 0x5A);
    rig.memory.map(host.data(), host.size(), {3});
    rig.send("TOZELK,$400,2000;ERR;");
    rig.reg(1, 0x10);
    ASSERT_EQ(rig.header().type, 9);
    rig.channel.program(rig.memory.bus(3), 2000, false);
    rig.reg(15, 0x18);
    // 0xDB is the to-host value 0xD9 with bit 1 added for the other direction; it has to agree
    // with the false given to the channel.
    rig.reg(15, 0xDB);
    EXPECT_TRUE(rig.card->interruptAsserted());
    EXPECT_TRUE(rig.reg(15) & 0x80);
    EXPECT_EQ(rig.channel.residual(), 0u);
    EXPECT_EQ(rig.card->device().memory(0x400, 2000), std::vector<uint8_t>(host.begin(), host.begin() + 2000));
}

TEST_F(IsaTest, ChannelWithoutMappingStops) {
    Isa rig;
    ASSERT_TRUE(rig.reset());
    rig.send("TOHOST,0,100;ERR;");
    rig.reg(1, 0x10);
    rig.header();
    // Register 9 was never mapped, so the memory access fails and neither terminal count nor done
    // can raise the line.
    rig.channel.program(rig.memory.bus(9), 100, true);
    rig.reg(15, 0x18);
    rig.reg(15, 0xD9);
    EXPECT_TRUE(rig.channel.memoryFault());
    EXPECT_FALSE(rig.card->interruptAsserted());
}

}  // namespace
}  // namespace zsim::test
