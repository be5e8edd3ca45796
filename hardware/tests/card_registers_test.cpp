// The register maps the card driver and the simulated cards share, walked register by register:
// each row writes what the driver writes (the shared names) and checks what the simulated card
// does with it.
#include "hardware/block_request.h"
#include "hardware/card/amcc.h"
#include "hardware/card/interface.h"
#include "hardware/card/isa.h"
#include "hardware/card/pci2.h"
#include "sim/card/tests/rig.h"

#include <cctype>
#include <functional>
#include <string>

namespace zsim::test {
namespace {

using namespace zhw::iface;
namespace amcc = zhw::amcc;
namespace isa = zhw::isa;
namespace pci2 = zhw::pci2;
namespace block = zhw::block;

// One row of the table: the name labels the test, the connection selects the card the rig is built
// with, and the check runs on that rig. The check may be a lambda or a plain function such as
// `BlockHeader`.
struct Walk {
    const char* name;
    Connection connection;
    std::function<void(Rig&)> check;
};

// The type query, with the driver's bytes. The rigs' device is a BravaZelk-3: wire type 11,
// type byte 14.
uint8_t TypeByte(Rig& r) {
    r.reg(kCsr, kCsrSelect);
    r.reg(kType, kTypeQuery);
    r.reg(kAddrHigh, kTypeQueryHigh);
    // Register 2 took the query byte and now gives the reply, so this read has to follow both
    // query writes.
    uint8_t b = r.reg(kType);
    // Leaves the select mode, so that the registers serve normal traffic again.
    r.reg(kCsr, kCsrNormal);
    return b;
}

// Input-ready interrupts on and a reply waiting: the character condition holds.
void CharacterCondition(Rig& r) {
    // A failed ASSERT returns from this helper only; the calling row carries on with the failure
    // recorded.
    ASSERT_TRUE(r.reset());
    r.reg(kCsr, kCsrInputIrq);
    r.send("ERR;");
    ASSERT_TRUE(r.reg(kCsr) & kCsrInput);
}

// A to-host block request for 100 bytes of area 0, read up to its header's end.
void BlockHeader(Rig& r) {
    ASSERT_TRUE(r.reset());
    r.send("TOHOST,0,100;ERR;");
    r.reg(kCsr, kCsrNormal);
    // Of the two bits only input may be set: a byte waits in register 8, and a clear end-of-block
    // bit means that a block is open.
    ASSERT_EQ(r.reg(kCsr) & (kCsrInput | kCsrEndOfBlock), kCsrInput);
    ASSERT_EQ(r.reg(kInput), block::kCardEscape);
    // Type 8 with area 0 in bits 4-6 gives the byte 0x08.
    ASSERT_EQ(r.reg(kInput), block::HeaderByte(block::kToHost, 0));
    // Offset 0 and length 100 are both below 0x80, so each takes one byte. A length of 200 would
    // take two and need another read here.
    ASSERT_EQ(r.reg(kInput), 0);    // offset
    ASSERT_EQ(r.reg(kInput), 100);  // length
}

// Each row gets a rig of its own, so rows may leave registers changed and may stand in any order.
// Names must still differ once everything but letters and digits is dropped.
const Walk kWalks[] = {
    // The interface registers, on each card.
    {"type query (ISA)", Connection::Isa, [](Rig& r) { EXPECT_EQ(TypeByte(r), kTypeByteFirstLater + 4); }},
    {"type query (AMCC)", Connection::AmccPci, [](Rig& r) { EXPECT_EQ(TypeByte(r), kTypeByteFirstLater + 4); }},
    {"type query (second PCI)", Connection::SecondPci, [](Rig& r) { EXPECT_EQ(TypeByte(r), kTypeByteFirstLater + 4); }},
    {"DV_CSR output ready and the written enables", Connection::Isa,
     [](Rig& r) {
         ASSERT_TRUE(r.reset());
         r.reg(kCsr, kCsrOutputIrq | kCsrInputIrq);
         uint8_t csr = r.reg(kCsr);
         EXPECT_TRUE(csr & kCsrOutput);
         EXPECT_EQ(csr & kCsrEnables, kCsrOutputIrq | kCsrInputIrq);
     }},
    {"register 0 characters, register 8 replies, 7 bits", Connection::AmccPci,
     [](Rig& r) {
         CharacterCondition(r);
         EXPECT_EQ(r.readAll(), "0 0\r");
         EXPECT_FALSE(r.reg(kCsr) & kCsrInput);
     }},
    {"escape and block-request header", Connection::Isa, BlockHeader},

    // AMCC S5933 bridge.
    {"AMCC MWAR keeps the probe pattern", Connection::AmccPci,
     [](Rig& r) {
         r.op(amcc::kProbeOffset, amcc::kProbePattern, 4);
         // The low two bits are masked on both sides because MWAR need not keep them.
         EXPECT_EQ(r.in(amcc::kProbeOffset, 4) & ~amcc::kProbeIgnored, amcc::kProbePattern & ~amcc::kProbeIgnored);
     }},
    {"AMCC INTCSR enables: mailbox 4 byte 3 raises the line, other selections do not", Connection::AmccPci,
     [](Rig& r) {
         CharacterCondition(r);
         // 0x0F still selects mailbox 4 byte 3 but leaves bit 4 clear, so the line stays down
         // although the condition holds.
         r.op(amcc::kIntEnable, amcc::kEnableNone);
         EXPECT_FALSE(r.card->interruptAsserted());
         r.op(amcc::kIntEnable, amcc::kMailboxOn);  // another mailbox's byte 0
         EXPECT_FALSE(r.card->interruptAsserted());
         r.op(amcc::kIntEnable, amcc::kEnableMailbox);
         EXPECT_TRUE(r.card->interruptAsserted());
         EXPECT_TRUE(r.in(amcc::kIntStatus)&amcc::kInta);
         EXPECT_TRUE(r.in(amcc::kIntStatus)&amcc::kFlagMailbox);
     }},
    // The add-on writes the mailbox again while the condition holds: the reply is read first.
    {"AMCC mailbox 4 byte 3 read clears the mailbox flag", Connection::AmccPci,
     [](Rig& r) {
         CharacterCondition(r);
         // One 32-bit write does three jobs: byte 1 (0x1F) enables the mailbox interrupt, byte 2
         // (0x3F) clears the flags and byte 3 (0x3C) sets the FIFO control. The line is still up
         // afterwards because the reply is unread.
         r.op(amcc::kIntcsr, amcc::kIntcsrMailbox, 4);
         EXPECT_TRUE(r.card->interruptAsserted());
         r.op(amcc::kIntEnable, amcc::kEnableNone);
         r.readAll();
         EXPECT_EQ(r.in(amcc::kMailbox4Byte3), amcc::kMailboxCharacter);
         EXPECT_FALSE(r.in(amcc::kIntStatus)&amcc::kFlagMailbox);
     }},
    {"AMCC interrupt flags clear by writing them", Connection::AmccPci,
     [](Rig& r) {
         CharacterCondition(r);
         r.op(amcc::kIntEnable, amcc::kEnableMailbox);
         ASSERT_TRUE(r.card->interruptAsserted());
         r.op(amcc::kIntEnable, amcc::kEnableNone);
         r.readAll();
         r.op(amcc::kIntStatus, amcc::kFlagsClear);
         EXPECT_FALSE(r.in(amcc::kIntStatus)&amcc::kFlagMailbox);
     }},
    {"AMCC resets: the mailbox flag", Connection::AmccPci,
     [](Rig& r) {
         CharacterCondition(r);
         r.op(amcc::kIntEnable, amcc::kEnableMailbox);
         ASSERT_TRUE(r.in(amcc::kIntStatus)&amcc::kFlagMailbox);
         r.op(amcc::kIntEnable, amcc::kEnableNone);
         r.readAll();
         r.op(amcc::kResets, amcc::kResetMailboxFlag);
         EXPECT_FALSE(r.in(amcc::kIntStatus)&amcc::kFlagMailbox);
         // Takes the reset bit back, as the register is written with a level and not a one-time
         // command.
         r.op(amcc::kResets, amcc::kResetNone);
     }},
    {"AMCC FIFOFLGS at rest", Connection::AmccPci,
     [](Rig& r) {
         uint8_t f = static_cast<uint8_t>(r.in(amcc::kFifoFlags));
         // The four-dwords bit is in the mask but not in the expected value, so it must be clear:
         // 0xA1 under the mask 0xB1.
         EXPECT_EQ(f & (amcc::kWriteCountZero | amcc::kToHostEmpty | amcc::kToDeviceEmpty | amcc::kFourDwords),
                   amcc::kWriteCountZero | amcc::kToHostEmpty | amcc::kToDeviceEmpty);
     }},
    {"AMCC card control: run to the host, run to the device, short cycle", Connection::AmccPci,
     [](Rig& r) {
         for (uint8_t run : {amcc::kRunToHost, amcc::kRunToDevice}) {
             // Writes 0x45, then 0x47. The exact comparison also requires bit 7, block done, to
             // read 0 while no block has run.
             r.reg(kCardControl, amcc::kShortCycle | run);
             EXPECT_EQ(r.reg(kCardControl), amcc::kShortCycle | run);
         }
         r.reg(kCardControl, 0);
         EXPECT_EQ(r.reg(kCardControl), 0);
     }},
    {"AMCC block to the host through MWAR, MWTC and the write engine", Connection::AmccPci,
     [](Rig& r) {
         BlockHeader(r);
         std::vector<uint8_t> host(4096, 0);
         r.memory.map(host.data(), host.size(), {3});
         // The engine stays off while the FIFOs, direction, address and count are set, and is
         // enabled only once they describe this block.
         r.op(amcc::kTransferEnable, amcc::kTransferOff);
         r.op(amcc::kResets, amcc::kResetFifos);
         r.op(amcc::kFifoControl, amcc::kFifoToHost);
         r.op(amcc::kMwar, static_cast<uint32_t>(r.memory.bus(3)), 4);
         // The count equals the 100 bytes announced in the request header, so one chunk covers the
         // whole block and the count reaches zero with it.
         r.op(amcc::kMwtc, 100, 4);
         r.op(amcc::kTransferEnable, amcc::kWriteEngineSlow);
         r.reg(kCardControl, amcc::kRunToHost);
         // The value is dropped; the read is made for its effect of clearing the mailbox flag.
         r.in(amcc::kMailbox4Byte3);
         r.op(amcc::kIntEnable, amcc::kEnableMailbox | amcc::kEnableWriteDone);
         // Nothing waits or polls here: the row expects the block to have moved by the time the
         // register writes above return.
         ASSERT_TRUE(r.card->interruptAsserted());
         EXPECT_TRUE(r.in(amcc::kIntStatus)&amcc::kFlagWriteDone);
         EXPECT_TRUE(r.in(amcc::kFifoFlags)&amcc::kWriteCountZero);
         EXPECT_TRUE(r.reg(kCardControl) & amcc::kBlockDone);
     }},

    // Second PCI interface.
    {"second PCI interrupt byte: character flag and its enable", Connection::SecondPci,
     [](Rig& r) {
         CharacterCondition(r);
         // 0xF0 clears the flags and, with bits 0-3 at zero, turns every enable off in the same
         // write.
         r.op(pci2::kInterrupt, pci2::kFlagsAll);
         EXPECT_FALSE(r.card->interruptAsserted());
         // The write of 1 clears the character flag too, yet it must read as set below: the
         // waiting reply raises it again.
         r.op(pci2::kInterrupt, pci2::kFlagsAll | pci2::kEnableChar);
         EXPECT_TRUE(r.card->interruptAsserted());
         EXPECT_TRUE(r.in(pci2::kInterrupt)&pci2::kFlagChar);
     }},
    {"second PCI block to the host: address, count, start, done and chunk flags", Connection::SecondPci,
     [](Rig& r) {
         BlockHeader(r);
         std::vector<uint8_t> host(4096, 0);
         r.memory.map(host.data(), host.size(), {2});
         r.op(pci2::kAddress, static_cast<uint32_t>(r.memory.bus(2)), 4);
         r.op(pci2::kCount, 100, 4);
         // Old flags are cleared before the start, so the done and chunk flags checked below
         // belong to this block.
         r.op(pci2::kInterrupt, pci2::kFlagsAll | pci2::kEnableDone);
         r.reg(kCardControl, pci2::kStartToHost);
         ASSERT_TRUE(r.card->interruptAsserted());
         // Both flags are expected because the single chunk is also the whole block.
         EXPECT_EQ(r.in(pci2::kInterrupt)&pci2::kFlagsEnd, pci2::kFlagsEnd);
         EXPECT_EQ(r.in(pci2::kCount, 4), 0u);
         r.reg(kCardControl, pci2::kStop);
         r.reg(kCardControl, pci2::kReset);
     }},

    // ISA card.
    {"ISA probe, latch and the newer card's answer", Connection::Isa,
     [](Rig& r) {
         r.reg(kCardControl, 0);
         EXPECT_EQ(r.reg(kCardControl) & isa::kIdleMask, 0);
         r.reg(isa::kProbe, isa::kProbeStart);
         r.reg(isa::kSwitches, isa::kProbeLatchA);
         r.reg(kCardControl, isa::kProbeArm);
         EXPECT_EQ(r.reg(kCardControl) & isa::kProbeMask, isa::kProbeAnswerA);
         // Only the latch changes, from 0x78 to 0x70, and the answer must go from 0x05 to 0x04. A
         // register that merely kept the 0x05 written to it would fail here.
         r.reg(isa::kSwitches, isa::kProbeLatchB);
         EXPECT_EQ(r.reg(kCardControl) & isa::kProbeMask, isa::kProbeAnswerB);
         EXPECT_EQ(r.reg(isa::kNewer) & isa::kNewerMask, isa::kNewerAnswer);
         // Puts the latch and the control register back, ending the probe.
         r.reg(isa::kSwitches, isa::kProbeLatchA);
         r.reg(kCardControl, 0);
     }},
    {"ISA switches: DMA channel 1 and interrupt 9", Connection::Isa,
     [](Rig& r) {
         uint8_t sw = r.reg(isa::kSwitches);
         EXPECT_EQ(sw & isa::kSwitchChannel, isa::kSwitchChannel1);
         EXPECT_EQ(sw & isa::kSwitchIrq, isa::kSwitchIrq9);
     }},
    {"ISA card control: the gate lets the character condition reach the line", Connection::Isa,
     [](Rig& r) {
         CharacterCondition(r);
         // Closes the gate while the character condition holds, so the line can only come up
         // through the gate opened next.
         r.reg(kCardControl, 0);
         EXPECT_FALSE(r.card->interruptAsserted());
         r.reg(kCardControl, isa::kGate);
         EXPECT_TRUE(r.card->interruptAsserted());
         r.reg(kCardControl, 0);
     }},
};

// GoogleTest finds this overload by the parameter's namespace and prints the row's name in its
// messages instead of the object's bytes.
void PrintTo(const Walk& walk, std::ostream* os) { *os << walk.name; }

// `CardTest` is the fixture and `WithParamInterface` adds `GetParam` to it, giving each test its
// row.
class HardwareRegisters : public CardTest, public ::testing::WithParamInterface<Walk> {};

TEST_P(HardwareRegisters, DriverViewAndSimulatedCardAgree) {
    Rig rig(GetParam().connection);
    GetParam().check(rig);
}

INSTANTIATE_TEST_SUITE_P(Cards, HardwareRegisters, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<Walk>& info) {
                             // GoogleTest refuses spaces and punctuation in parameter names, so
                             // "type query (ISA)" becomes "typequeryISA".
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
}  // namespace zsim::test
