// The interface registers every card shares: type query, reset handshakes, characters, port
// I/O blocks, the self test and the debug channels, on each of the three cards.
#include "sim/card/tests/rig.h"

namespace zsim::test {
namespace {

// Runs the same checks of the shared interface registers on three kinds of card, so that a host
// can use one protocol whatever the connection. The connection is the test parameter, and tests
// build their own rigs from it, often one per model or fault, so that no device state carries
// over. Most of them reset first, send text commands, and then move bytes by polling register 1
// and using registers 0 and 8. The device's own memory and its replies to the error query serve as
// the independent check.
class EveryCard : public CardTest, public ::testing::WithParamInterface<Connection> {};

INSTANTIATE_TEST_SUITE_P(Cards, EveryCard,
                         ::testing::Values(Connection::Isa, Connection::AmccPci, Connection::SecondPci),
                         [](const auto& info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores, so the values are spelled out. A further connection
                             // added to the list needs a case here, or it would share the
                             // default's name.
                             switch (info.param) {
                             case Connection::Isa: return std::string("Isa");
                             case Connection::AmccPci: return std::string("Amcc");
                             default: return std::string("SecondPci");
                             }
                         });

TEST_P(EveryCard, TypeQueryAnswersTheModelsTypeByte) {
    const std::pair<Model, uint8_t> cases[] = {
        {Model::Std, 0x55},   {Model::Plus, 0x08},   {Model::Lumo1, 0x09}, {Model::Brava1, 0x0A},
        {Model::Lumo2, 0x0B}, {Model::Brava3, 0x0E}, {Model::Lumo4, 0x0F},
    };
    for (auto [model, byte] : cases) {
        // A new card per model, queried without a reset first: the type byte has to be available
        // before any handshake.
        Rig rig(GetParam(), model);
        EXPECT_EQ(rig.typeQuery(), byte) << modelName(model, 0);
    }
}

TEST_P(EveryCard, DeviceFaultsShowInTheInterfaceRegisters) {
    // The first two faults give opposite pictures: a device switched off reads as zeros, a missing
    // one as ones. The third still gives its type byte, so the host can tell it apart only by the
    // ready bit and the failing reset.
    Rig off(GetParam());
    off.card->device().setFault({"switched-off", {}});
    EXPECT_EQ(off.typeQuery(), 0x00);
    EXPECT_EQ(off.reg(1), 0x00);

    Rig unplugged(GetParam());
    unplugged.card->device().setFault({"not-connected", {}});
    EXPECT_EQ(unplugged.typeQuery(), 0xFF);

    Rig unready(GetParam());
    unready.card->device().setFault({"not-ready", {}});
    EXPECT_EQ(unready.typeQuery(), 0x0E);
    EXPECT_EQ(unready.reg(1) & 0x40, 0) << "a device that is not ready takes no byte";
    EXPECT_FALSE(unready.reset()) << "a device that is not ready never acknowledges";
}

TEST_P(EveryCard, ResetHandshakesLeaveTheInterfaceReady) {
    Rig modern(GetParam(), Model::Lumo3);
    // The mask takes the ready bit 0x40 and the two interrupt enables 0x02 and 0x04. The expected
    // 0x40 means the interface takes a byte and both enables are off.
    EXPECT_EQ(modern.reg(1) & 0x46, 0x40);
    ASSERT_TRUE(modern.reset());
    EXPECT_TRUE(modern.zeroReply);
    // Mask 0xC9 covers byte waiting (0x80), ready for a byte (0x40), acknowledge (0x08) and end of
    // block (0x01). The value 0x49 means the last three are set and nothing waits to be read.
    EXPECT_EQ(modern.reg(1) & 0xC9, 0x49);

    // The same reset against a device without the zero reply: it must succeed by the other
    // handshake and leave the same register state.
    Rig old(GetParam(), Model::Lumo3, options([](CardOptions& o) { o.zeroReply = false; }));
    ASSERT_TRUE(old.reset());
    EXPECT_FALSE(old.zeroReply);
    EXPECT_EQ(old.reg(1) & 0xC9, 0x49);

    // Interrupt enables written before the reset fail its readiness check.
    modern.reg(1, 0x06);
    EXPECT_EQ(modern.reg(1) & 0x46, 0x46);
    // The strobe drops the acknowledge; the next reset works again.
    modern.reg(1, 0x01);
    EXPECT_FALSE(modern.reg(1) & 0x08);
    EXPECT_TRUE(modern.reset());
}

TEST_P(EveryCard, CharactersBothWays) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.reset());
    rig.send("ERR;");
    EXPECT_EQ(rig.readAll(), "0 0\r");
    // The unknown command sends nothing itself; it leaves code 255 for the error query behind it,
    // so one reply line comes back.
    rig.send("NOSUCH;ERR;");
    EXPECT_EQ(rig.readAll(), "255 0\r");
    // The type query in between leaves waiting characters alone.
    rig.send("ERR;");
    EXPECT_EQ(rig.typeQuery(), 0x0E);
    EXPECT_EQ(rig.readAll(), "0 0\r");
}

TEST_P(EveryCard, PortIoBlocksBothWays) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.reset());
    std::vector<uint8_t> pattern(300);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 0x80);
    rig.card->device().setMemory(0x100, pattern);

    rig.send("TOHOST,$100,300;ERR;");
    rig.reg(1, 0x10);
    BlockRequest r = rig.header();
    EXPECT_EQ(r.type, 8);
    EXPECT_EQ(r.length, 300u);
    EXPECT_FALSE(rig.reg(1) & 0x01) << "end of block stays clear while the block runs";
    std::vector<uint8_t> got;
    // Bit 0x01 ends the loop if the device stops early, and register 8 is read only while bit 0x80
    // shows a byte, so an empty latch is not counted as data.
    while (got.size() < r.length && !(rig.reg(1) & 0x01))
        if (rig.reg(1) & 0x80) got.push_back(rig.reg(8));
    EXPECT_EQ(got, pattern);
    // The error query was sent together with the block command, so its reply follows the block and
    // shows that character traffic has resumed.
    EXPECT_EQ(rig.readAll(), "0 0\r");
    EXPECT_EQ(rig.reg(1) & 0xC9, 0x49);

    std::vector<uint8_t> down(100, 0);
    for (size_t i = 0; i < down.size(); ++i) down[i] = static_cast<uint8_t>(0xFF - i);
    rig.send("TOZELK,$2000,100;ERR;");
    r = rig.header();
    EXPECT_EQ(r.type, 9);
    size_t sent = 0;
    // The index moves on only when bit 0x40 shows that the device can take a byte; a pass of the
    // loop without it sends nothing and loses nothing.
    while (sent < r.length && !(rig.reg(1) & 0x01))
        if (rig.reg(1) & 0x40) rig.reg(0, down[sent++]);
    EXPECT_EQ(rig.readAll(), "0 0\r");
    EXPECT_EQ(rig.card->device().memory(0x2000, 100), down);
}

TEST_P(EveryCard, ShortBlockRaisesEndOfBlockEarly) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.reset());
    // The device stops after 10 of the 50 bytes asked for. A host waiting for the full count would
    // not finish, so the loop has to end on the end-of-block bit.
    rig.card->device().setFault({"transfer-short", {{"bytes", "10"}}});
    rig.send("TOHOST,0,50;ERR;");
    BlockRequest r = rig.header();
    size_t got = 0;
    while (got < r.length && !(rig.reg(1) & 0x01))
        if (rig.reg(1) & 0x80) rig.reg(8), ++got;
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(rig.readAll(), "252 1\r");
}

TEST_P(EveryCard, StrobeAbortsARunningBlock) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.reset());
    rig.send("TOHOST,0,50;ERR;");
    rig.header();
    // The strobe ends the block but does not reset the device: the error query queued behind the
    // block is still answered, with 252 2. The reset further down then clears that error.
    rig.reg(1, 0x01);
    EXPECT_FALSE(rig.card->device().blockRunning());
    EXPECT_EQ(rig.readAll(), "252 2\r") << "the aborted block's reply, without a reset";
    ASSERT_TRUE(rig.reset());
    rig.send("ERR;");
    EXPECT_EQ(rig.readAll(), "0 0\r");
}

TEST_P(EveryCard, SelfTestReportsFaultsThenFinishes) {
    for (Model model : {Model::Std, Model::Lumo3}) {
        Rig rig(GetParam(), model);
        ASSERT_TRUE(rig.reset());
        rig.card->device().setFault(
            {"selftest-fault", {{"code", "7"}, {"p1", "0x1234"}, {"p2", "0x56"}, {"duration", "0"}}});
        // The oldest model starts the test through its debug registers: 1 and 0xEE form the
        // address 0xEE01, register 4 writes a zero there, and the strobe follows. The other model
        // needs a single write of 0x81.
        if (model == Model::Std) {
            rig.reg(1, 0x80);
            rig.reg(2, 1);
            rig.reg(3, 0xEE);
            rig.reg(4, 0);
            rig.reg(1, 0x01);
        } else {
            rig.reg(1, 0x81);
        }
        rig.reg(0, 0x8D);  // a poll, not a reset
        uint8_t f = rig.reg(1);
        ASSERT_TRUE(f & 0x80) << modelName(model, 0);
        std::vector<uint8_t> bytes;
        while (rig.reg(1) & 0x80) bytes.push_back(rig.reg(8));
        // The older model reports one byte per parameter, so 0x1234 arrives as 0x34. The later one
        // sends 16-bit values low byte first: 0x34, 0x12, then 0x56, 0x00.
        std::vector<uint8_t> expected =
            model == Model::Std ? std::vector<uint8_t>{7, 0x34, 0x56} : std::vector<uint8_t>{7, 0x34, 0x12, 0x56, 0x00};
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(rig.reg(1) & 0x09, 0x09) << "finished";
        rig.reg(1, 0x10);
        EXPECT_TRUE(rig.reset());
    }
}

TEST_P(EveryCard, SelfTestThatNeverEndsShowsNothingUntilTheHostGivesUp) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.reset());
    rig.card->device().setFault({"selftest-fault", {{"duration", "never"}}});
    rig.reg(1, 0x81);
    rig.reg(0, 0x8D);
    // The whole register is compared: besides the ready bit nothing may be set, neither a waiting
    // byte nor the end bit, so the host can give up only by its own time limit.
    EXPECT_EQ(rig.reg(1), 0x40);
    EXPECT_TRUE(rig.reset()) << "the reset's type query ends the test";
}

TEST_P(EveryCard, DebugChannelOfEachModelFamily) {
    const uint32_t offset = 0x40;  // in user memory
    // Std: registers 2 and 3 hold the address, register 4 reads and writes device memory.
    {
        Rig rig(GetParam(), Model::Std);
        ASSERT_TRUE(rig.reset());
        // The debug registers take absolute addresses while the memory helpers take offsets into
        // user memory, so the profile's base is added for the registers alone.
        const uint32_t address = rig.card->device().profile().memoryBase + offset;
        rig.card->device().setMemory(offset, {0x5A});
        rig.reg(1, 0);
        rig.reg(1, 0x80);
        // The address goes in as two halves, low byte in register 2 and high byte in register 3,
        // before register 4 is touched.
        rig.reg(2, address & 0xFF);
        rig.reg(3, address >> 8);
        EXPECT_EQ(rig.reg(4), 0x5A);
        rig.reg(4, 0xA5);
        rig.reg(1, 0x10);
        EXPECT_EQ(rig.card->device().memory(offset, 1)[0], 0xA5);
    }
    // Plus (registers 4 and 5) and later models (registers 0 and 1): a peek command.
    for (Model model : {Model::Plus, Model::Lumo2}) {
        Rig rig(GetParam(), model);
        ASSERT_TRUE(rig.reset());
        const uint32_t address = rig.card->device().profile().memoryBase + offset;
        rig.card->device().setMemory(offset, {0x11, 0x22, 0x33, 0x44});
        bool plus = model == Model::Plus;
        // The channel uses a different register pair in each family, but the status bits mean the
        // same in both: 0x40 ready for a byte, 0x80 a byte waiting.
        int data = plus ? 4 : 0, status = plus ? 5 : 1;
        rig.reg(1, 0x10);
        if (plus) {
            rig.reg(5, 0xD0);
            rig.reg(5, 0xD1);
            EXPECT_FALSE(rig.reg(5) & 0x01) << "entered";
        } else {
            rig.reg(0, 0x9B);
            rig.reg(0, 0x64);
            EXPECT_FALSE(rig.reg(1) & 0x01) << "entered";
        }
        rig.reg(data);
        // A failed assertion here leaves only the lambda, not the test, so later bytes are still
        // attempted after one that was refused.
        auto put = [&](uint8_t b) {
            ASSERT_TRUE(rig.reg(status) & 0x40);
            rig.reg(data, b);
        };
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(v >> (8 * i)));
        };
        // The peek is 11 bytes: a command byte, the address as four bytes low byte first, two
        // single bytes and a 32-bit word. The poke below has the same layout with its data word
        // added, 15 bytes, and the single zero after it leaves the channel.
        put(0x05);
        put32(address);
        put(4);
        put(2);
        put32(1);
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(rig.reg(status) & 0x80) << modelName(model, 0) << " byte " << i;
            // Bytes arrive lowest address first, so 0x11 becomes the low byte and the four make
            // 0x44332211.
            value |= uint32_t{rig.reg(data)} << (8 * i);
        }
        EXPECT_EQ(value, 0x44332211u);
        // A poke, then leaving; the reset that follows brings characters back.
        put(0x05);
        put32(address);
        put(1);
        put(1);
        put32(1);
        put32(0x99);
        put(0);
        EXPECT_EQ(rig.card->device().memory(offset, 1)[0], 0x99);
        ASSERT_TRUE(rig.reset());
        rig.send("ERR;");
        EXPECT_EQ(rig.readAll(), "0 0\r");
    }
}

TEST_P(EveryCard, CardThatNeverAnswersReadsAllOnes) {
    Rig rig(GetParam());
    rig.card->setFault(CardFault::NeverAnswers, true);
    EXPECT_EQ(rig.typeQuery(), 0xFF);
    // All ones must fill the width of the access, here four bytes. The interrupt line is the
    // exception: it stays low, so a silent card does not interrupt the host.
    EXPECT_EQ(rig.card->read(0, 0, 4), 0xFFFFFFFFu);
    EXPECT_FALSE(rig.card->interruptAsserted());
    rig.card->setFault(CardFault::NeverAnswers, false);
    EXPECT_TRUE(rig.reset());
}

TEST_P(EveryCard, AccessOutsideTheRangesIsRefused) {
    Rig rig(GetParam());
    const auto& ranges = rig.card->ranges();
    EXPECT_THROW(rig.card->read(ranges.size(), 0, 1), std::out_of_range);
    // A two-byte read at the last byte would run one past the end, so the width counts as well as
    // the offset. Widths of 3 and 0 are refused even at offset 0.
    EXPECT_THROW(rig.card->read(0, ranges[0].length - 1, 2), std::out_of_range);
    EXPECT_THROW(rig.card->write(0, 0, 3, 0), std::out_of_range);
    EXPECT_THROW(rig.card->read(0, 0, 0), std::out_of_range);
    for (size_t r = 0; r < ranges.size(); ++r) {
        SCOPED_TRACE(r);
        uint32_t end = ranges[r].length;
        EXPECT_NO_THROW(rig.card->read(r, end - 1, 1));
        // The last full dword is accepted and one starting a byte later is refused. For a range of
        // 4 bytes these are offsets 0 and 1.
        EXPECT_NO_THROW(rig.card->read(r, end - 4, 4));
        EXPECT_THROW(rig.card->read(r, end, 1), std::out_of_range);
        EXPECT_THROW(rig.card->write(r, end - 3, 4, 0), std::out_of_range);
        // In 32 bits 0xFFFFFFFF plus 4 wraps to 3, which would look like an end inside the range.
        EXPECT_THROW(rig.card->read(r, 0xFFFFFFFFu, 4), std::out_of_range);  // no wrap past the end
    }
}

}  // namespace
}  // namespace zsim::test
