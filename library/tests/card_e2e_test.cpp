// The whole road over the interface cards: the library, the I/O manager, zelkcard, the
// simulated cards and the simulated device, on machine descriptions of the tests' own.
#include "contract/zkioctl.h"
#include "library/include/zkapi.h"
#include "library/tests/e2e_fixture.h"
#include "machine/boot/card_bus.h"
#include "platform/clock/clock.h"
#include "platform/clock/tests/eventually.h"
#include "platform/nt/dma.h"
#include "platform/nt/nt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kCards[] = {"isa", "amcc-pci", "second-pci"};

// Every card kind a block can take: both ISA cards (the older one without its newer set-up).
struct Card {
    const char* connection;
    const char* options;
};
const Card kCardKinds[] = {{"isa", ""}, {"isa", "<card newer=\"no\"/>"}, {"amcc-pci", ""}, {"second-pci", ""}};

// Room behind a to-host block, where nothing may land.
constexpr size_t kGuardBytes = 3;

class CardEndToEnd : public EndToEndTest {
protected:
    void TearDown() override {
        EndToEndTest::TearDown();
        EXPECT_TRUE(nt::PoolLedger().empty()) << nt::PoolLedgerText();
        nt::ResetDma();
    }
    // Boots this machine with these adapter knobs and opens device 1.
    void open(const std::string& devices, const nt::DmaKnobs& knobs = {}) {
        shutDown();
        nt::ResetDma();
        nt::SetDmaKnobs(knobs);
        boot(devices);
        m_hand = ZkOpenZelk(1);
        ASSERT_GE(m_hand, 0);
    }
    static std::string device(const char* connection, const char* model = "BRAVA3", const std::string& inner = "") {
        return std::string("<device number=\"1\" connection=\"") + connection + "\" model=\"" + model + "\">" + inner +
               "</device>";
    }
};

TEST_F(CardEndToEnd, EveryCardTellsWhoItIs) {
    for (const char* card : kCards) {
        SCOPED_TRACE(card);
        open(device(card, "LUMO3"));
        EXPECT_EQ(ZkTypeOfZelk(m_hand), ZK_TYPE_LUMO3);
        EXPECT_EQ(ZkStatZelk(m_hand), ZK_OK);
        EXPECT_EQ(reply("ERR;"), "0 0");
        EXPECT_EQ(reply("NOSUCH;ERR;"), "255 0");
    }
}

// A device that is not ready takes no byte: the reset says so at its readiness check, and the
// open fails with that state.
TEST_F(CardEndToEnd, DeviceThatIsNotReadyIsRefused) {
    for (const char* card : kCards) {
        SCOPED_TRACE(card);
        reboot(device(card, "BRAVA3", "<fault name=\"not-ready\"/>"));
        zclock::Clock::instance().setScale(50);  // the library still waits for its ERR reply
        EXPECT_EQ(ZkOpenZelk(1), -504);
        zclock::Clock::instance().reset();
    }
}

TEST_F(CardEndToEnd, BlocksOfManySizesArriveByteForByte) {
    for (const Card& card : kCardKinds) {
        for (const char* dma : {"0", "1"}) {
            SCOPED_TRACE(std::string(card.connection) + card.options + " UseDMA " + dma);
            open(device(card.connection, "BRAVA3",
                        std::string("<registry name=\"UseDMA\" value=\"") + dma + "\"/>" + card.options));
            for (uint32_t length : {1u, 3u, 44u, 45u, 1000u, 4097u}) {
                SCOPED_TRACE(length);
                std::vector<uint8_t> out(length), in(length + kGuardBytes, 0);
                std::iota(out.begin(), out.end(), static_cast<uint8_t>(length));
                ASSERT_EQ(ZkToZelk(m_hand, out.data(), length, 0x100, 0), ZK_OK);
                ASSERT_EQ(ZkToHost(m_hand, in.data(), length, 0x100, 0), ZK_OK);
                EXPECT_TRUE(std::equal(in.begin(), in.begin() + length, out.begin()));
                // Nothing lands past the block.
                EXPECT_TRUE(std::all_of(in.begin() + length, in.end(), [](uint8_t b) { return b == 0; }));
            }
            EXPECT_EQ(reply("ERR;"), "0 0");
        }
    }
}

TEST_F(CardEndToEnd, SelfTestAndDebugAccess) {
    for (const char* card : kCards) {
        SCOPED_TRACE(card);
        open(device(card, "LUMO2"));
        zclock::Clock::instance().setScale(1000);
        ASSERT_EQ(ZkStartSelfTest(m_hand), ZK_OK);
        int32_t result[3] = {0, 0, 0};
        for (int i = 0; i < 100000 && result[0] == 0; ++i) ASSERT_EQ(ZkCheckSelfTest(m_hand, result), ZK_OK);
        EXPECT_EQ(result[0], -1);
        zclock::Clock::instance().reset();

        ASSERT_EQ(ZkGrabZelk(m_hand), ZK_OK);
        EXPECT_EQ(ZkPokeZelk(m_hand, 0x80, 0x5A5A, 2, 1), ZK_OK);
        EXPECT_EQ(ZkPeekZelk(m_hand, 0x80, 2, 1), ZK_OK);
        int32_t value = 0;
        EXPECT_EQ(ZkGetDebugData(m_hand, &value), ZK_OK);
        EXPECT_EQ(value, 0x5A5A);
        EXPECT_EQ(ZkFreeZelk(m_hand), ZK_OK);
        EXPECT_EQ(reply("ERR;"), "0 0");
    }
}

TEST_F(CardEndToEnd, SeveralCallersShareTheDeviceWhileBlocksRun) {
    for (const char* card : kCards) {
        SCOPED_TRACE(card);
        open(device(card));
        std::atomic<bool> stop{false};
        std::vector<std::thread> callers;
        for (int i = 0; i < 3; ++i)
            callers.emplace_back([&] {
                while (!stop) {
                    EXPECT_GE(ZkCharCount(m_hand), 0);
                    EXPECT_GE(ZkOutBufSpace(m_hand), 0);
                    EXPECT_GE(ZkGetTransferState(m_hand), 0);
                }
            });
        std::vector<uint8_t> out(3000), in(3000);
        for (int round = 0; round < 20; ++round) {
            std::fill(out.begin(), out.end(), static_cast<uint8_t>(round));
            ASSERT_EQ(ZkToZelk(m_hand, out.data(), 3000, 0x400, 0), ZK_OK);
            ASSERT_EQ(ZkToHost(m_hand, in.data(), 3000, 0x400, 0), ZK_OK);
            ASSERT_TRUE(std::equal(in.begin(), in.begin() + 3000, out.begin()));
            EXPECT_EQ(reply("ERR;"), "0 0");
        }
        stop = true;
        for (std::thread& t : callers) t.join();
    }
}

// Devices on every card side by side (two of them on one kind of card, one moving its blocks
// by port I/O), each driven by a thread of its own: their interrupt lines, ports and data stay
// apart. Bounded: a fixed number of rounds, every wait with its time-out, and a deadline.
TEST_F(CardEndToEnd, DevicesOnEveryCardDrivenSideBySideKeepTheirDataApart) {
    constexpr int kDevices = 4, kRounds = 150;
    constexpr uint32_t kBlock = 20000;
    reboot(R"(<device number="1" connection="isa" model="BRAVA3"><registry name="UseDMA" value="1"/></device>
            <device number="2" connection="amcc-pci" model="BRAVA3"><registry name="UseDMA" value="1"/></device>
            <device number="3" connection="second-pci" model="BRAVA3"><registry name="UseDMA" value="1"/></device>
            <device number="4" connection="amcc-pci" model="LUMO3"/>)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    EXPECT_EQ(DriveDevicesSideBySide(kDevices, kRounds, kBlock, deadline), 0);
    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the rounds did not end in time";
}

TEST_F(CardEndToEnd, CircularStreamWrapsAndHoldsWhatDoesNotFit) {
    constexpr uint32_t kBlock = 1024, kBlocks = 6, kRing = 4096;
    for (const char* card : kCards) {
        SCOPED_TRACE(card);
        open(device(card));
        std::vector<uint8_t> stream(kBlock * kBlocks);
        for (uint32_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 13 + i / 251);
        ASSERT_EQ(ZkToZelk(m_hand, stream.data(), kBlock * kBlocks, 0x2000, 0), ZK_OK);

        std::vector<uint8_t> ring(kRing);
        ASSERT_EQ(ZkSetCircular(m_hand, 0, 1, ring.data(), kRing), ZK_OK);
        ASSERT_EQ(ZkSetTransferEvent(m_hand, 0, 1, 1, 0, 1), 1);
        std::string commands;
        for (uint32_t k = 0; k < kBlocks; ++k) {
            char command[40];
            std::snprintf(command, sizeof command, "TOHOST,$%X,$%X,0;", 0x2000 + k * kBlock, kBlock);
            commands += command;
        }
        ASSERT_EQ(ZkSendString(m_hand, commands.c_str()), ZK_OK);
        // The ring holds four blocks: the fifth waits on the card until the reader makes room.
        std::vector<uint8_t> got;
        while (got.size() < kBlock * kBlocks) {
            uint32_t offset = 0;
            int32_t size = ZkGetCircBlk(m_hand, 0, &offset);
            ASSERT_GE(size, 0);
            if (size == 0) {
                // A generous bound: a loaded machine delays the restart of the held request.
                ASSERT_EQ(ZkWaitTransferEvent(m_hand, 0, 20000), 0) << "the stream stopped after " << got.size();
                continue;
            }
            ASSERT_LE(offset + static_cast<uint32_t>(size), kRing);
            got.insert(got.end(), ring.begin() + offset, ring.begin() + offset + size);
            uint32_t next = 0;
            ASSERT_GE(ZkFreeCircBlk(m_hand, 0, offset, static_cast<uint32_t>(size), &next), 0);
        }
        EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin()));
        EXPECT_EQ(ZkSetTransferEvent(m_hand, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(ZkUnSetTransfer(m_hand, 0), ZK_OK);
        EXPECT_EQ(reply("ERR;"), "0 0");
    }
}

// A long stream with several blocks asked for ahead: every block arrives, in order, and none
// is given up on the way.
TEST_F(CardEndToEnd, CircularStreamWithBlocksAheadLosesNothing) {
    constexpr uint32_t kBlock = 1000, kKinds = 8, kRing = 5 * kBlock, kAhead = 4, kBlocks = 3000;
    for (const char* card : kCards) {
        SCOPED_TRACE(card);
        open(device(card, "BRAVA3", "<registry name=\"UseDMA\" value=\"1\"/>"));
        std::vector<uint8_t> source(kBlock * kKinds);
        for (uint32_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 997);
        ASSERT_EQ(ZkToZelk(m_hand, source.data(), static_cast<uint32_t>(source.size()), 0x2000, 0), ZK_OK);

        std::vector<uint8_t> ring(kRing);
        ASSERT_EQ(ZkSetCircular(m_hand, 0, 1, ring.data(), kRing), ZK_OK);
        ASSERT_EQ(ZkSetTransferEvent(m_hand, 0, 1, 1, 0, 1), 1);
        auto ask = [&](uint32_t k) {
            char command[40];
            std::snprintf(command, sizeof command, "TOHOST,$%X,$%X,0;", 0x2000 + (k % kKinds) * kBlock, kBlock);
            return ZkSendString(m_hand, command);
        };
        uint32_t asked = 0;
        for (; asked < kAhead; ++asked) ASSERT_EQ(ask(asked), ZK_OK);
        uint64_t taken = 0;
        while (taken < uint64_t{kBlocks} * kBlock) {
            uint32_t offset = 0;
            int32_t size = ZkGetCircBlk(m_hand, 0, &offset);
            ASSERT_GE(size, 0);
            if (size == 0) {
                // A block given up on the way leaves the stream waiting for ever.
                ASSERT_EQ(ZkWaitTransferEvent(m_hand, 0, 10000), 0)
                    << "the stream stopped after " << taken / kBlock << " blocks";
                continue;
            }
            for (int32_t i = 0; i < size; ++i, ++taken) {
                const uint32_t at = static_cast<uint32_t>((taken / kBlock % kKinds) * kBlock + taken % kBlock);
                ASSERT_EQ(ring[offset + i], source[at]) << "byte " << taken;
            }
            uint32_t next = 0;
            ASSERT_GE(ZkFreeCircBlk(m_hand, 0, offset, static_cast<uint32_t>(size), &next), 0);
            for (; asked < kBlocks && asked < taken / kBlock + kAhead; ++asked) ASSERT_EQ(ask(asked), ZK_OK);
        }
        EXPECT_EQ(reply("ERR;"), "0 0");
        EXPECT_EQ(ZkSetTransferEvent(m_hand, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(ZkUnSetTransfer(m_hand, 0), ZK_OK);
    }
}

// A reset while the card holds a request for a full ring: the device forgets the blocks it
// was asked for, and the ring, once emptied, takes a new stream.
TEST_F(CardEndToEnd, ResetWhileARequestIsHeldLeavesTheRingUsable) {
    constexpr uint32_t kBlock = 1024, kRing = 2048;
    for (const char* card : kCards) {
        SCOPED_TRACE(card);
        open(device(card));
        std::vector<uint8_t> ring(kRing);
        ASSERT_EQ(ZkSetCircular(m_hand, 0, 1, ring.data(), kRing), ZK_OK);
        ASSERT_EQ(ZkSendString(m_hand, "TOHOST,$2000,$400,0;TOHOST,$2400,$400,0;TOHOST,$2800,$400,0;"), ZK_OK);
        uint32_t offset = 0;
        // Full, and the third request waiting on the card.
        EXPECT_TRUE(zclock::test::Eventually([&] {
            return ZkGetCircBlk(m_hand, 0, &offset) >= static_cast<int32_t>(kRing) && ZkGetTransferState(m_hand) == 1;
        })) << "the ring never filled with the third request waiting";
        ASSERT_EQ(ZkGetCircBlk(m_hand, 0, &offset), static_cast<int32_t>(kRing));
        ASSERT_EQ(ZkGetTransferState(m_hand), 1);

        EXPECT_EQ(ZkResetZelk(m_hand), ZK_OK);

        uint32_t next = 0;
        ASSERT_GE(ZkFreeCircBlk(m_hand, 0, offset, kRing, &next), 0);
        // The third block was dropped with the reset: nothing more arrives.
        EXPECT_EQ(reply("ERR;"), "0 0");
        EXPECT_EQ(ZkGetCircBlk(m_hand, 0, &offset), 0);

        ASSERT_EQ(ZkSendString(m_hand, "TOHOST,$2000,$400,0;"), ZK_OK);
        EXPECT_TRUE(zclock::test::Eventually([&] {
            return ZkGetCircBlk(m_hand, 0, &offset) >= static_cast<int32_t>(kBlock);
        })) << "the block after the reset never arrived";
        EXPECT_EQ(ZkGetCircBlk(m_hand, 0, &offset), static_cast<int32_t>(kBlock));
        EXPECT_EQ(reply("ERR;"), "0 0");
        EXPECT_EQ(ZkUnSetTransfer(m_hand, 0), ZK_OK);
    }
}

// A to-host block into area 0, kept set so that CTL_GET_TRANSFER can describe it; returns the
// chunks it lists, which must tile the area.
std::vector<uint32_t> ChunksOfToHost(int16_t hand, uint8_t* buffer, uint32_t length) {
    EXPECT_EQ(ZkSetTransArea(hand, 0, buffer, length, 0), ZK_OK);
    EXPECT_EQ(ZkSetTransferEvent(hand, 0, 1, 1, 0, length), 1);
    char command[40];
    std::snprintf(command, sizeof command, "TOHOST,$1000,$%X,0;", length);
    EXPECT_EQ(ZkSendString(hand, command), ZK_OK);
    EXPECT_EQ(ZkWaitTransferEvent(hand, 0, 1000), 0);
    ZkTransferDesc64 d{};
    EXPECT_EQ(ZkGetTransfer(hand, &d), ZK_OK);
    EXPECT_EQ(ZkUnSetTransfer(hand, 0), ZK_OK);
    // The record is packed: its fields are copied out before they are compared.
    const uint32_t size = d.size;
    const uint64_t address = d.address;
    EXPECT_EQ(size, length);
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(buffer));
    std::vector<uint32_t> sizes;
    uint64_t at = address;
    for (uint16_t i = 0; i < d.entries; ++i) {
        const uint64_t entryAddress = d.entry[i].address;
        const uint32_t count = d.entry[i].count;
        EXPECT_EQ(entryAddress, at) << i;
        at += count;
        sizes.push_back(count);
    }
    EXPECT_EQ(at, address + length);
    return sizes;
}

TEST_F(CardEndToEnd, DmaBlocksGoInChunksThroughTheMapRegisters) {
    struct Case {
        const char* name;
        nt::DmaKnobs knobs;
        uint32_t skew, length;
        size_t minChunks;
    };
    nt::DmaKnobs two, shortened, bounce;
    two.mapRegisters = 2;
    shortened.shortenTo = 1000;
    bounce.bounce = true;
    const Case cases[] = {
        {"one mapping", {}, 0, 20000, 1},
        {"two map registers", two, 0, 40000, 5},
        {"shortened mappings", shortened, 0, 9000, 9},
        {"bounce buffers", bounce, 0, 9000, 1},
        {"unaligned head", {}, 2, 1000, 2},
    };
    // The ISA cards move their blocks through the system DMA channel, the PCI cards as bus masters.
    for (const Card& card : kCardKinds) {
        const bool isa = std::string(card.connection) == "isa";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(card.connection) + card.options + ": " + c.name);
            open(device(card.connection, "BRAVA3", card.options), c.knobs);
            std::vector<uint8_t> out(c.length + c.skew), in(c.length + c.skew, 0);
            for (uint32_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
            ASSERT_EQ(ZkToZelk(m_hand, out.data() + c.skew, c.length, 0x1000, 0), ZK_OK);
            ASSERT_EQ(ZkToHost(m_hand, in.data() + c.skew, c.length, 0x1000, 0), ZK_OK);
            auto end = in.begin() + c.skew + c.length;
            EXPECT_TRUE(std::equal(in.begin() + c.skew, end, out.begin() + c.skew));
            std::fill(in.begin(), in.end(), 0);
            std::vector<uint32_t> chunks = ChunksOfToHost(m_hand, in.data() + c.skew, c.length);
            EXPECT_EQ(reply("ERR;"), "0 0");
            EXPECT_TRUE(std::equal(in.begin() + c.skew, end, out.begin() + c.skew));
            if (c.skew && isa) {
                EXPECT_EQ(chunks, std::vector<uint32_t>{c.length});  // the system channel takes any address
            } else {
                EXPECT_GE(chunks.size(), c.minChunks);
                if (c.skew) {
                    EXPECT_EQ(chunks.at(0), 4 - c.skew);  // the head goes by port I/O first
                }
            }
            EXPECT_EQ(nt::MapRegistersOutstanding(), 0u);
        }
    }
}

// A block the device stops feeding: the library gives up, the driver ends it with its map
// registers and channel freed, and the card takes the next block.
TEST_F(CardEndToEnd, ATransferThatStallsIsEndedWithItsResourcesFreed) {
    for (const Card& card : kCardKinds) {
        SCOPED_TRACE(std::string(card.connection) + card.options);
        open(device(card.connection, "BRAVA3",
                    std::string(card.options) + R"(<fault name="transfer-stall" command="TOHOST" after="1000"/>)"));
        zclock::Clock::instance().setScale(20);
        std::vector<uint8_t> in(40000, 0);
        EXPECT_EQ(ZkToHost(m_hand, in.data(), 40000, 0x1000, 0), ZK_ERR_TRANSFER);
        EXPECT_EQ(ZkGetTransferState(m_hand), 0);
        EXPECT_EQ(nt::MapRegistersOutstanding(), 0u);
        EXPECT_EQ(nt::AdapterChannelsOutstanding(), 0u);
        zclock::Clock::instance().reset();
        EXPECT_EQ(reply("ERR;"), "0 0");
        std::vector<uint8_t> out(3000, 0x5A);
        EXPECT_EQ(ZkToZelk(m_hand, out.data(), 3000, 0x1000, 0), ZK_OK);
    }
}

// A block that the device ends before its length is a failed transfer, whichever way it moves.
TEST_F(CardEndToEnd, BlockThatEndsShortIsAnError) {
    for (const Card& card : kCardKinds) {
        for (const char* dma : {"0", "1"}) {
            for (uint32_t cut : {0u, 16u, 999u}) {
                SCOPED_TRACE(std::string(card.connection) + card.options + " UseDMA " + dma + " cut at " +
                             std::to_string(cut));
                open(device(card.connection, "BRAVA3",
                            std::string(card.options) + "<registry name=\"UseDMA\" value=\"" + dma +
                                "\"/><fault name=\"transfer-short\" bytes=\"" + std::to_string(cut) + "\"/>"));
                zclock::Clock::instance().setScale(50);
                std::vector<uint8_t> block(1000, 0x5A);
                EXPECT_EQ(ZkToZelk(m_hand, block.data(), 1000, 0x1000, 0), ZK_ERR_TRANSFER);
                EXPECT_EQ(ZkToHost(m_hand, block.data(), 1000, 0x1000, 0), ZK_ERR_TRANSFER);
                zclock::Clock::instance().reset();
                EXPECT_EQ(ZkGetTransferState(m_hand), 0);
                EXPECT_EQ(nt::MapRegistersOutstanding(), 0u);
                EXPECT_EQ(nt::AdapterChannelsOutstanding(), 0u);
            }
        }
    }
}

// True once the event log holds that message, within a generous deadline.
bool EventLogged(uint32_t id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        for (const nt::EventLogEntry& e : nt::EventLogEntries())
            if (e.errorCode == id) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
}

TEST_F(CardEndToEnd, DmaThatCannotRunIsAnErrorNeverSuccess) {
    nt::DmaKnobs high;
    high.above4GB = true;
    struct Case {
        const char* card;
        const char* name;
        nt::DmaKnobs knobs;
        bool busError;
        uint32_t event;  // the driver gives the block up by itself with this entry; 0: it never ends
    };
    // The AMCC card flags a refused access at once; the second PCI interface's engine just stops.
    const Case cases[] = {{"amcc-pci", "address at 4 GB", high, false, 0xC005001C},
                          {"second-pci", "address at 4 GB", high, false, 0xC005001C},
                          {"amcc-pci", "bus error", {}, true, 0xC0050007},
                          {"second-pci", "bus error", {}, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.card) + ": " + c.name);
        // The bus error comes from the machine description; the test lifts it afterwards.
        open(device(c.card, "BRAVA3", c.busError ? "<fault name=\"card-bus-error\"/>" : ""), c.knobs);
        std::vector<uint8_t> in(5000, 0);
        if (c.event) {
            ASSERT_EQ(ZkSetTransArea(m_hand, 0, in.data(), 5000, 0), ZK_OK);
            ASSERT_EQ(ZkSetTransferEvent(m_hand, 0, 1, 1, 0, 5000), 1);
            ASSERT_EQ(ZkSendString(m_hand, "TOHOST,$1000,$1388,0;"), ZK_OK);
            ASSERT_TRUE(EventLogged(c.event)) << "no event-log entry " << std::hex << c.event;
            // The state is read under the device lock, after the driver let the block go.
            EXPECT_EQ(ZkGetTransferState(m_hand), 0);
            EXPECT_EQ(ZkTestTransferEvent(m_hand, 0), 0) << "a block that never ran counts as done";
            EXPECT_EQ(nt::MapRegistersOutstanding(), 0u);
            EXPECT_EQ(ZkSetTransferEvent(m_hand, 0, 0, 1, 0, 0), 0);
            EXPECT_EQ(ZkUnSetTransfer(m_hand, 0), ZK_OK);
            EXPECT_EQ(ZkResetZelk(m_hand), ZK_OK);  // the device still waits for its block
        }
        // Through the library: the event never comes, whatever the timing.
        zclock::Clock::instance().setScale(50);
        EXPECT_EQ(ZkToHost(m_hand, in.data(), 5000, 0x1000, 0), ZK_ERR_TRANSFER);
        zclock::Clock::instance().reset();
        EXPECT_EQ(nt::MapRegistersOutstanding(), 0u);
        if (c.busError) zmachine::CardOfDevice(1)->setFault(zsim::CardFault::BusError, false);
        EXPECT_EQ(reply("ERR;"), "0 0");
        EXPECT_EQ(ZkGetTransferState(m_hand), 0);
    }
}

}  // namespace
