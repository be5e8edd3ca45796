// The AMCC S5933 card: range probe, interrupt control and status, and the bus-master engines
// reaching host memory through map registers, chunk by chunk as the driver programs them.
#include <numeric>
#include <thread>

#include "sim/card/tests/rig.h"

namespace zsim::test {
namespace {

// Checks the bus-master card by playing the driver's part against it and comparing the bytes that
// reach the other side. The helper struct turns register writes into driver steps, and a test
// chains them: reset, a text command to the device, the block header, one programmed chunk per
// interrupt, then the closing sequence and the device's reply. Bytes pass between device memory
// and host buffers mapped to chosen bus pages. The order matters: the header is read before the
// first chunk, and an interrupt is serviced before the next chunk is programmed.
constexpr uint32_t kMwar = 0x24, kMwtc = 0x28, kMrar = 0x2C, kMrtc = 0x30, kEnable = 0x39, kStatus = 0x3A,
                   kFifoFlags = 0x3C, kTransfer = 0x3D, kResets = 0x3F, kMailbox = 0x1F;

// The driver's side of the bridge, on a card of its own.
struct Amcc : Rig {
    explicit Amcc(const CardOptions& options = {}) : Rig(Connection::AmccPci, Model::Brava3, options) {}

    uint8_t control() { return static_cast<uint8_t>(card->read(2, 0, 1)); }
    void control(uint8_t v) { card->write(2, 0, 1, v); }

    // The interrupt routine: the status, all sources off, the mailbox read, the flags cleared.
    uint8_t service() {
        // The status is read twice around the masking write and the two values are merged, so a
        // flag that rises between the first read and the mask is still returned to the caller and
        // cleared with the rest.
        uint8_t s = static_cast<uint8_t>(in(kStatus));
        EXPECT_TRUE(s & 0x80) << "the interrupt is this card's";
        op(kEnable, 0x0F);
        s |= static_cast<uint8_t>(in(kStatus));
        in(kMailbox);
        // Writing the collected bits back clears just the flags that were seen. The line must be
        // low afterwards, which the check below relies on.
        op(kStatus, s);
        EXPECT_FALSE(card->interruptAsserted());
        return s;
    }
    void arm(uint8_t enables) {
        // The mailbox is read before the enables go on, so that a byte left over from earlier does
        // not raise the next interrupt.
        in(kMailbox);
        op(kEnable, enables);
    }

    // One chunk of a block, as the driver programs it; `first` also starts the card's run.
    void chunkToHost(uint64_t bus, uint32_t length, bool first, bool more) {
        // Transfers are off while the address and count change; the later write of 6 lets the
        // engine run with both in place. The FIFO reset belongs to the first chunk alone, since on
        // later chunks it would discard block bytes already waiting there.
        op(kTransfer, 0);
        if (first) {
            op(kResets, 6);
            op(0x3B, 0x30);
        }
        op(kMwar, static_cast<uint32_t>(bus), 4);
        op(kMwtc, length, 4);
        op(kTransfer, 6);
        if (first) control(0x04 | 0x41);
        // The two values differ in bit 0x40, the interrupt on the write count reaching zero. The
        // last chunk leaves it off, so the end of the block is reported through the mailbox
        // instead.
        arm(more ? 0x5F : 0x1F);
    }
    void chunkToDevice(uint64_t bus, uint32_t length, bool first, bool more) {
        op(kTransfer, 0);
        if (first) {
            op(kResets, 6);
            op(0x3B, 0x3C);
            // In this direction the card's run starts before the address and count are programmed,
            // the reverse of the order used towards the host.
            control(0x04 | 0x43);
        }
        op(kMrar, static_cast<uint32_t>(bus), 4);
        // The read count is rounded up to whole dwords: 1001 bytes become 1004, and 4096 stays as
        // it is. The device takes the block's own length, so the extra bytes do not become part of
        // it.
        op(kMrtc, (length + 3) & ~3u, 4);
        op(kTransfer, 0x60);
        arm(more ? 0x9F : 0x1F);
    }
    void finishBlock() {
        // Writes 4 until the register reads back exactly 4, with the done bit gone, and gives up
        // after ten tries. This needs a card whose short-cycle bit sticks; one without it reads 0
        // here and fails the check.
        for (int i = 0; i < 10 && control() != 0x04; ++i) control(0x04);
        EXPECT_EQ(control(), 0x04);
        reg(1, 0);
        op(kTransfer, 0);
        // 0x0E clears the mailbox, write-count and read-count flags (0x02, 0x04, 0x08). The two
        // abort flags, 0x10 and 0x20, are not touched.
        op(kStatus, 0x0E);
    }
};

class AmccTest : public CardTest {
protected:
    Amcc rig;
};

TEST_F(AmccTest, OperationRangeEchoesTheProbePatternAndTheInterfaceRangeDoesNot) {
    for (size_t range : {size_t{0}, size_t{1}}) {
        // The probe needs both values to come back, so a register that happens to hold the pattern
        // does not pass. The low two bits are masked out because this is the write address
        // register, which holds dword addresses.
        rig.card->write(range, 0x24, 4, 0xFF55AA00);
        uint32_t a = rig.card->read(range, 0x24, 4);
        rig.card->write(range, 0x24, 4, 0);
        uint32_t b = rig.card->read(range, 0x24, 4);
        bool echoes = (a & ~3u) == 0xFF55AA00 && (b & ~3u) == 0;
        EXPECT_EQ(echoes, range == 0) << "range " << range;
    }
    EXPECT_EQ(rig.card->ranges()[2].length, 4u);
}

TEST_F(AmccTest, ShortCycleBitSticksOnlyWhenTheCardHasIt) {
    // Bit 2 has to read back as written, which tells the driver that the card supports short
    // cycles; with the option off the same write reads as 0.
    rig.control(4);
    EXPECT_EQ(rig.control(), 4);
    Amcc without(options([](CardOptions& o) { o.shortCycle = false; }));
    without.control(4);
    EXPECT_EQ(without.control(), 0);
}

TEST_F(AmccTest, ConfigSpaceNamesTheBridgeAndItsFastBackToBackBit) {
    auto c = rig.card->configSpace();
    // Configuration words are stored low byte first: 0xE8 and 0x10 give 0x10E8. Byte 6 is the low
    // half of the PCI status word, whose bit 7 tells of fast back-to-back support.
    EXPECT_EQ(c[0] | c[1] << 8, 0x10E8);
    EXPECT_EQ(c[2] | c[3] << 8, 0x8082);
    EXPECT_FALSE(c[6] & 0x80);
    Amcc fast(options([](CardOptions& o) { o.fastBackToBack = true; }));
    EXPECT_TRUE(fast.card->configSpace()[6] & 0x80);
}

// A reply the device makes outside any register access (here on a thread of its own) settles
// the card at once: the latch fills, the mailbox is written and the line rises before the host
// touches a register again.
TEST_F(AmccTest, DeviceNewsFromAnotherThreadRaisesTheLineByItself) {
    ASSERT_TRUE(rig.reset());
    // One dword write covers four byte registers, lowest first: 0x38 gets 0x00, the enables at
    // 0x39 get 0x1F, the status at 0x3A gets 0x3F, which clears old flags, and 0x3B gets 0x3C.
    rig.op(0x38, 0x3C3F1F00, 4);
    rig.reg(1, 0x04);  // input-ready interrupt
    ASSERT_FALSE(rig.card->interruptAsserted());
    std::thread other([&] { rig.card->device().write("ERR;"); });
    // Joining first means the device's reply is complete before the line is looked at, so the
    // check needs no waiting or polling.
    other.join();
    EXPECT_TRUE(rig.card->interruptAsserted()) << "the device's news settled the card";
    uint8_t s = rig.service();
    EXPECT_TRUE(s & 0x02);
    EXPECT_EQ(rig.readAll(), "0 0\r");
}

TEST_F(AmccTest, CharacterInterruptThroughTheMailboxIsRaisedAndCleared) {
    ASSERT_TRUE(rig.reset());
    rig.op(0x38, 0x3C3F1F00, 4);  // bridge interrupts on, as a reset that succeeded leaves them
    EXPECT_FALSE(rig.card->interruptAsserted());
    rig.reg(1, 0x04);  // input-ready interrupt
    rig.send("ERR;");
    ASSERT_TRUE(rig.card->interruptAsserted());
    uint8_t s = rig.service();
    EXPECT_TRUE(s & 0x02);
    EXPECT_EQ(rig.readAll(), "0 0\r");
    rig.arm(0x1F);
    EXPECT_FALSE(rig.card->interruptAsserted()) << "nothing waits: no second interrupt";
    // Output-ready interrupt: holds while the interface can take a byte and is enabled.
    rig.reg(1, 0x02);
    EXPECT_TRUE(rig.card->interruptAsserted());
    // The interface's enable is withdrawn before servicing. Were it still on, the output-ready
    // condition would hold and arming again could raise another interrupt.
    rig.reg(1, 0x00);
    rig.service();
    rig.arm(0x1F);
    EXPECT_FALSE(rig.card->interruptAsserted());
    // Two interrupts, each with a rise and a fall, give at least four changes.
    EXPECT_GE(rig.lineChanges.size(), 4u);
}

TEST_F(AmccTest, BusMasterWritesToScatteredPagesChunkByChunk) {
    ASSERT_TRUE(rig.reset());
    const uint32_t length = 3 * 4096 + 100;
    std::vector<uint8_t> pattern(length);
    // Mixing in the high byte makes the pages differ: offset 0 holds 0x00, offset 4096 holds 0x10
    // and offset 8192 holds 0x20, so swapped pages would show in the comparison.
    for (size_t i = 0; i < length; ++i) pattern[i] = static_cast<uint8_t>(i ^ (i >> 8));
    rig.card->device().setMemory(0, pattern);
    std::vector<uint8_t> host(4 * 4096, 0xEE);
    rig.memory.map(host.data(), host.size(), {7, 2, 9, 4});  // pages out of order on the bus

    rig.send("TOHOST,0," + std::to_string(length) + ";ERR;");
    rig.reg(1, 0x10);
    ASSERT_EQ(rig.header().length, length);
    int chunks = 0;
    for (uint32_t done = 0; done < length; ++chunks) {
        // A chunk stays within one page because neighbouring pages of the buffer are not
        // neighbours on the bus. The length 12388 gives three chunks of 4096 and one of 100.
        uint32_t n = std::min<uint32_t>(4096, length - done);
        bool more = done + n < length;
        // The index picks the bus page in the order given to the map: 8192 bytes done gives index
        // 2, page 9.
        rig.chunkToHost(rig.memory.bus(std::vector<int>{7, 2, 9, 4}[done / 4096]), n, done == 0, more);
        done += n;
        ASSERT_TRUE(rig.card->interruptAsserted()) << "chunk " << chunks;
        uint8_t s = rig.service();
        if (more) {
            EXPECT_TRUE(s & 0x04) << "write count reached zero";
            EXPECT_FALSE(rig.control() & 0x80);
        } else {
            EXPECT_TRUE(s & 0x02) << "the mailbox tells the end";
            EXPECT_TRUE(rig.control() & 0x80) << "done";
        }
    }
    EXPECT_EQ(chunks, 4);
    EXPECT_TRUE(rig.in(kFifoFlags)&0x20) << "FIFO empty";
    rig.finishBlock();
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), host.begin()));
    EXPECT_EQ(host[length], 0xEE) << "nothing written past the block";
    rig.reg(1, 0x06);
    EXPECT_EQ(rig.readAll(), "0 0\r");
}

TEST_F(AmccTest, UnalignedHeadByPortIoThenDma) {
    ASSERT_TRUE(rig.reset());
    std::vector<uint8_t> pattern(200);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i + 1);
    rig.card->device().setMemory(0, pattern);
    std::vector<uint8_t> host(4096, 0);
    rig.memory.map(host.data(), host.size(), {3});
    rig.send("TOHOST,0,200;ERR;");
    rig.reg(1, 0x10);
    rig.header();
    host[2] = rig.reg(8);  // the buffer starts 2 bytes before a dword boundary
    host[3] = rig.reg(8);
    // Two bytes went by port I/O, so 198 remain, and they go to offset 4 of the page, the first
    // dword boundary after them.
    rig.chunkToHost(rig.memory.bus(3, 4), 198, true, false);
    ASSERT_TRUE(rig.card->interruptAsserted());
    rig.service();
    EXPECT_TRUE(rig.control() & 0x80);
    rig.finishBlock();
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), host.begin() + 2));
}

TEST_F(AmccTest, TailLeftInTheFifoIsDrained) {
    ASSERT_TRUE(rig.reset());
    std::vector<uint8_t> pattern(110);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0xA0 + i);
    rig.card->device().setMemory(0, pattern);
    std::vector<uint8_t> host(4096, 0);
    rig.memory.map(host.data(), host.size(), {1});
    rig.send("TOHOST,0,110;ERR;");
    rig.reg(1, 0x10);
    rig.header();
    rig.chunkToHost(rig.memory.bus(1), 96, true, false);  // 14 bytes stay unmapped
    EXPECT_TRUE(rig.control() & 0x80) << "the device has put its last bytes into the FIFO";
    EXPECT_FALSE(rig.in(kFifoFlags)&0x20);
    size_t at = 96;
    // The 14 leftover bytes take four dword reads. The inner bound drops the last two bytes of the
    // fourth word, which lie past the block.
    while (at < 110 && !(rig.in(kFifoFlags)&0x20)) {
        uint32_t word = rig.in(0x20, 4);
        for (int i = 0; i < 4 && at < 110; ++i) host[at++] = static_cast<uint8_t>(word >> (8 * i));
    }
    EXPECT_EQ(at, 110u);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), host.begin()));
}

TEST_F(AmccTest, BlockReadThroughTheFifoRegisterWithTheEngineOffKeepsItsOrder) {
    // With the write engine off the FIFO only fills: the host takes every byte through the FIFO
    // register, many times the FIFO's size, and each read makes room for the next byte.
    ASSERT_TRUE(rig.reset());
    std::vector<uint8_t> pattern(300);
    std::iota(pattern.begin(), pattern.end(), uint8_t{3});  // each byte one above the one before
    rig.card->device().setMemory(0, pattern);
    rig.send("TOHOST,0,300;ERR;");
    rig.reg(1, 0x10);
    rig.header();
    rig.op(kTransfer, 0);
    rig.op(kResets, 6);
    rig.control(0x04 | 0x41);
    std::vector<uint8_t> got;
    // The reads cycle through 1, 4 and 4 bytes, so 99 reads take 297 bytes and the last three come
    // singly. The limit of 1000 keeps a FIFO that stops delivering from hanging the test.
    for (int i = 0; i < 1000 && got.size() < pattern.size() && !(rig.in(kFifoFlags) & 0x20); ++i) {
        if (i % 3 == 0 || pattern.size() - got.size() < 4) {
            got.push_back(static_cast<uint8_t>(rig.in(0x20)));
        } else {
            uint32_t word = rig.in(0x20, 4);
            for (int k = 0; k < 4; ++k) got.push_back(static_cast<uint8_t>(word >> (8 * k)));
        }
    }
    EXPECT_EQ(got, pattern);
    EXPECT_TRUE(rig.in(kFifoFlags) & 0x20) << "FIFO empty once the block's last byte is read";
}

TEST_F(AmccTest, BusMasterReadsFromScatteredPagesAndDropsTheRoundedTail) {
    ASSERT_TRUE(rig.reset());
    const uint32_t length = 4096 + 1001;
    std::vector<uint8_t> host(2 * 4096);
    for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<uint8_t>(i * 13);
    rig.memory.map(host.data(), host.size(), {5, 0});
    rig.send("TOZELK,$1000," + std::to_string(length) + ";ERR;");
    rig.reg(1, 0x10);
    ASSERT_EQ(rig.header().type, 9);
    rig.chunkToDevice(rig.memory.bus(5), 4096, true, true);
    ASSERT_TRUE(rig.card->interruptAsserted());
    EXPECT_TRUE(rig.service() & 0x08) << "read count reached zero";
    // The second chunk asks for 1001 bytes and is programmed as 1004. It ends with the mailbox
    // flag, not the read count, because the device stops at the block's length.
    rig.chunkToDevice(rig.memory.bus(0), length - 4096, false, false);
    ASSERT_TRUE(rig.card->interruptAsserted());
    EXPECT_TRUE(rig.service() & 0x02);
    EXPECT_TRUE(rig.control() & 0x80);
    rig.finishBlock();
    EXPECT_EQ(rig.card->device().memory(0x1000, length), std::vector<uint8_t>(host.begin(), host.begin() + length));
    rig.reg(1, 0x06);
    EXPECT_EQ(rig.readAll(), "0 0\r");
}

TEST_F(AmccTest, BusErrorsAbortTheEngineAndInterrupt) {
    const std::pair<const char*, uint8_t> cases[] = {{"unmapped page", 0x20}, {"target abort", 0x10}};
    for (auto [what, flag] : cases) {
        // Each case gets a card of its own, hiding the fixture's, so a fault or flag from one case
        // cannot reach the next.
        Amcc rig;
        ASSERT_TRUE(rig.reset());
        std::vector<uint8_t> host(4096);
        rig.memory.map(host.data(), host.size(), {1});
        if (flag == 0x10) rig.card->setFault(CardFault::BusError, true);
        rig.send("TOHOST,0,100;ERR;");
        rig.reg(1, 0x10);
        rig.header();
        // Page 40 is not in the map, so the first case fails on the address. The second uses the
        // mapped page 1 and fails through the injected fault.
        rig.chunkToHost(rig.memory.bus(flag == 0x10 ? 1 : 40), 100, true, false);
        ASSERT_TRUE(rig.card->interruptAsserted()) << what;
        // The status is read directly and not through the service helper, which would mask the
        // sources. The enables stay on, so the line falls below because its causes are gone.
        uint8_t s = static_cast<uint8_t>(rig.in(kStatus));
        EXPECT_EQ(s & 0x3E, flag) << what << ": no chunk or mailbox flag, only the abort";
        rig.reg(1, 0x01);
        rig.op(kStatus, 0x3E);
        EXPECT_FALSE(rig.card->interruptAsserted());
    }
}

TEST_F(AmccTest, QuiesceResetsClearTheFifosAndFlags) {
    // The dword's top byte lands on the reset register at 0x3F, giving it 0x0F and the three
    // registers below it zero; the next write releases the resets.
    rig.op(0x3C, 0x0F000000, 4);
    rig.op(kResets, 0);
    rig.op(0x38, 0x3C3F0000, 4);
    EXPECT_EQ(rig.in(kStatus)&0x3F, 0u);
    EXPECT_EQ(rig.in(kFifoFlags)&0x21, 0x21u) << "both FIFOs empty";
    EXPECT_EQ(rig.in(kEnable), 0u);
}

}  // namespace
}  // namespace zsim::test
