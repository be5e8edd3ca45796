// Start on every card kind: resources, registry values, the start stages, the event log and
// Plug and Play.
#include "driver/card/tests/card_fixture.h"

#include "driver/card/card.h"
#include "machine/boot/card_bus.h"
#include "machine/boot/machine_boot.h"
#include "platform/nt/dma.h"
#include "platform/nt/hal.h"
#include "platform/nt/memory.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

using namespace zcard::test;
using zsim::Connection;

namespace {

// Boots a simulated machine with one card, opens the driver's device and compares what comes back
// through control codes, the event log and the kernel's ledgers with fixed expectations. Switches,
// registry values and faults are set before the boot that should see them, since they act while
// the card starts. A test that loops boots a fresh machine for each case, so no case depends on
// the one before. The constants are bits of the CTL_TRANSFER_FLAGS reply, which lets a test
// compare the whole value or a single bit.
constexpr uint32_t kBase = 0x100, kEvents = 0x010, kDma = 0x001, kMulti = 0x002, kCircular = 0x080, kFifo = 0x004,
                   kShort = 0x020, kSecond = 0x040;

}  // namespace

TEST_F(CardTest, StartsOnEveryCardKindWithItsResourcesAndFlags) {
    struct Case {
        Connection connection;
        uint32_t version, flags;
    };
    // The flag sums are 0x197 for ISA, 0x1B3 for AMCC PCI and 0x1D3 for the second PCI interface:
    // 0x193 is common to them, and one bit (0x004, 0x020 or 0x040) tells the kinds apart.
    const Case cases[] = {
        {Connection::Isa, 0x00020007, kBase | kEvents | kDma | kMulti | kCircular | kFifo},
        {Connection::AmccPci, 0x01020007, kBase | kEvents | kDma | kMulti | kCircular | kShort},
        {Connection::SecondPci, 0x01020007, kBase | kEvents | kDma | kMulti | kCircular | kSecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zsim::connectionName(c.connection));
        Boot(c.connection);
        ASSERT_NE(Open(), nullptr);
        // The status word fills the first two bytes of a reply, so values start at offset 2.
        // CTL_CHECK_STATE answers from the device state and CTL_GET_TYPE from the type index, so
        // both are asked; in the driver's mapping, index 7 goes out as 7 + 4 = 11.
        Reply state = Control(CTL_CHECK_STATE);
        EXPECT_EQ(state.zk(), 0);
        EXPECT_EQ(state.i16(2), 11);  // BravaZelk-3: wire type 11
        EXPECT_EQ(Control(CTL_GET_TYPE).i16(2), 11);
        EXPECT_EQ(Control(CTL_DRIVER_VERSION).u32(2), c.version);
        EXPECT_EQ(Control(CTL_TRANSFER_FLAGS).u32(2), c.flags);

        // Three 32-bit addresses lie at offsets 2, 6 and 10. Which of them are filled, and from
        // which part of the card, depends on the interface, so each kind has its own expectations.
        Reply addresses = Control(CTL_GET_ADDRESSES);
        uint64_t base = Base(c.connection);
        switch (c.connection) {
        case Connection::Isa:
            EXPECT_EQ(addresses.u32(2), base);
            EXPECT_EQ(addresses.u32(6), 0u);
            EXPECT_EQ(addresses.u32(10), 0u);
            break;
        case Connection::AmccPci:  // operation registers, interface range, control register
            EXPECT_EQ(addresses.u32(2), base + 0x40);
            EXPECT_EQ(addresses.u32(6), base + 0x80);
            EXPECT_EQ(addresses.u32(10), base);
            break;
        default:
            EXPECT_EQ(addresses.u32(2), base);
            EXPECT_EQ(addresses.u32(10), base);
            break;
        }
        EXPECT_TRUE(EventIds().empty());
        // The driver refuses a query for removal while the device is open, so the close comes
        // first. Only after the remove must every pool block and DMA adapter be back.
        Close();
        ASSERT_EQ(nt::PnpRemoveDevice(1), nt::STATUS_SUCCESS);
        EXPECT_TRUE(nt::PoolLedger().empty()) << nt::PoolLedgerText();
        EXPECT_EQ(nt::DmaAdaptersOutstanding(), 0u);
    }
}

// Each of the three boots loses one flag by another route: a registry value, a property of the
// simulated card, and a HAL that gives out no adapters. The device opens in all three, so none of
// these is a reason to fail start.
TEST_F(CardTest, RegistryValuesTurnDmaAndShortCyclesOff) {
    Boot(Connection::AmccPci, zsim::Model::Brava3, {{"UseDMA", 0}, {"ForcePCICycles", 1}});
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Control(CTL_TRANSFER_FLAGS).u32(2) & kDma, 0u);

    m_options.shortCycle = false;
    Boot(Connection::AmccPci);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Control(CTL_TRANSFER_FLAGS).u32(2) & kShort, 0u);

    // The knob has to be in place before the boot, because the adapter is asked for during start.
    // A refusal then costs just the DMA bit.
    nt::DmaKnobs refuse;
    refuse.refuseAdapters = true;
    nt::SetDmaKnobs(refuse);
    Boot(Connection::SecondPci);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Control(CTL_TRANSFER_FLAGS).u32(2) & kDma, 0u);
}

TEST_F(CardTest, NumberOutsideOneToEightNamesDeviceOne) {
    // 0 and 9 are the nearest values outside either end of the range, so an off-by-one in the
    // check would show here.
    for (uint32_t number : {0u, 9u}) {
        zsim::MachineDesc machine;
        zsim::DeviceDesc device;
        device.connection = Connection::SecondPci;
        device.registry["Number"] = number;
        machine.devices.push_back(device);
        BootMachine(machine);
        EXPECT_EQ(OpenStatus(1), nt::STATUS_SUCCESS) << number;
        Close();
    }
}

// Every listed stage is tried on every card kind with its own boot. A stage that stops start must
// make the open fail and give back all that the earlier stages took; a stage that the kind does
// not stop at must leave the device usable.
TEST_F(CardTest, DiagnoseStageStopsStartAndLeavesNothingBehind) {
    for (Connection connection : {Connection::Isa, Connection::AmccPci, Connection::SecondPci}) {
        for (uint32_t stage : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 10u, 11u, 12u}) {
            SCOPED_TRACE(zsim::connectionName(connection) + " stage " + std::to_string(stage));
            Boot(connection, zsim::Model::Brava3, {{"Diagnose", stage}});
            // Stage 3 stops the AMCC card alone, and stage 9 stops both PCI kinds but not ISA. For
            // example, ISA with stage 3 makes the first bracket true, so stops is false and the
            // open has to succeed.
            bool stops =
                !(stage == 3 && connection != Connection::AmccPci) && !(stage == 9 && connection == Connection::Isa);
            EXPECT_EQ(OpenStatus() == nt::STATUS_SUCCESS, !stops);
            Close();
            if (stops) {  // the failed start was followed by a remove
                EXPECT_TRUE(nt::PoolLedger().empty()) << nt::PoolLedgerText();
                EXPECT_EQ(nt::DmaAdaptersOutstanding(), 0u);
                // The report of a detected ISA card is still there after its start has failed,
                // while the PCI kinds make no such report.
                EXPECT_EQ(nt::DetectedDeviceReports().size(), connection == Connection::Isa ? 1u : 0u);
            }
        }
    }
}

TEST_F(CardTest, DiagnoseLogsEachPortTranslation) {
    // Unlike the low stages, 27 lets start finish. The event carries the bus address and the
    // mapped address, and both equal the base here.
    Boot(Connection::Isa, zsim::Model::Brava3, {{"Diagnose", 27}});
    ASSERT_NE(Open(), nullptr);
    uint32_t base = static_cast<uint32_t>(Base(Connection::Isa));
    EXPECT_EQ(DumpOf(0x40050011), (std::vector<uint32_t>{base, base}));
    // Every reset does nothing: the type is never queried.
    EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), 0);
}

TEST_F(CardTest, EventLogEntriesSayTheDriversTexts) {
    struct Case {
        const char* what;
        uint8_t switches;
        std::map<std::string, uint32_t> registry;
        std::vector<std::string> faults;
        uint32_t id;
        const char* text;
    };
    // 0x3E is 0x2E with bit 0x10 added, which selects the second DMA channel beside the first. The
    // third case keeps the normal switches and fails through the injected fault instead.
    const Case cases[] = {
        {"Diagnose",
         0x2E,
         {{"Diagnose", 27}},
         {},
         0x40050011,
         "Device address translation for \\Device\\KivZelk1. Extra: address, mapped address."},
        {"both channels",
         0x3E,
         {},
         {},
         0xC005000B,
         "Both DMA channel 1 and 3 were selected. Check the interface card jumper settings. Extra: DV_SW"},
        {"no interrupt",
         0x2E,
         {},
         {"interrupt-unavailable"},
         0xC005001B,
         "IoConnectInterrupt failed - bad interrupt setup?  Extra: IRQVector, IRQLevel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_options.isaSwitches = c.switches;
        Boot(Connection::Isa, zsim::Model::Brava3, c.registry, c.faults);
        // The status is ignored on purpose: the case without an interrupt fails to start, the
        // others may open, and the text alone is judged.
        OpenStatus();
        // The placeholder makes a missing event fail with a readable message. If an id was logged
        // more than once, the last entry counts.
        std::string text = "(no entry)";
        for (const nt::EventLogEntry& e : nt::EventLogEntries())
            if (e.errorCode == c.id) text = e.text;
        EXPECT_EQ(text, c.text);
        Close();
    }
}

TEST_F(CardTest, FailedPortTranslationIsLoggedAndTheBusAddressUsed) {
    zsim::MachineDesc machine;
    machine.devices.push_back(zsim::DeviceDesc{});
    machine.devices[0].connection = Connection::Isa;
    // The old kernel is shut down first and the failure is switched on just for this boot, so that
    // the translation fails while this card starts and nowhere else.
    nt::ShutdownKernel();
    nt::SetBusTranslationFailure(true);
    zmachine::BootMachine(machine);
    nt::SetBusTranslationFailure(false);
    ASSERT_NE(Open(), nullptr);
    uint32_t base = static_cast<uint32_t>(Base(Connection::Isa));
    // The size is asserted before the entry is indexed, so a missing event ends the test here.
    ASSERT_EQ(DumpOf(0xC005000F).size(), 2u);
    EXPECT_EQ(DumpOf(0xC005000F)[0], base);
    EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), 11);
}

TEST_F(CardTest, InterruptThatCannotBeConnectedFailsStartWithItsEvent) {
    for (Connection connection : {Connection::Isa, Connection::SecondPci}) {
        SCOPED_TRACE(zsim::connectionName(connection));
        Boot(connection, zsim::Model::Brava3, {}, {"interrupt-unavailable"});
        EXPECT_NE(OpenStatus(), nt::STATUS_SUCCESS);
        std::vector<uint32_t> dump = DumpOf(0xC005001B);
        ASSERT_EQ(dump.size(), 2u);
        // The event holds the vector and then the level, and the two are equal on these machines.
        // On ISA they are the card's interrupt 9; on PCI they come from the slot.
        uint32_t vector = connection == Connection::Isa ? 9 : zmachine::PciInterruptVector(1);
        EXPECT_EQ(dump[0], vector);
        EXPECT_EQ(dump[1], vector);
    }
}

TEST_F(CardTest, IsaRequirementsAreNarrowedToTheSwitches) {
    struct Case {
        uint8_t switches;
        uint32_t useDma;
        uint32_t irq, channel;
        std::vector<uint32_t> events;
    };
    // 0x2E leads to interrupt 9 and channel 1, 0x1D to interrupt 3 and channel 3. Channel 0 stands
    // for no DMA: either the registry turned it off, which logs nothing, or both channels were
    // selected, which logs an event but still lets the card start.
    const Case cases[] = {
        {0x2E, 1, 9, 1, {}},
        {0x1D, 1, 3, 3, {}},
        {0x2E, 0, 9, 0, {}},
        {0x3E, 1, 9, 0, {0xC005000B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        m_options.isaSwitches = c.switches;
        Boot(Connection::Isa, zsim::Model::Brava3, {{"UseDMA", c.useDma}});
        ASSERT_NE(Open(), nullptr);
        EXPECT_EQ(EventIds(), c.events);
        // The list asked for any interrupt: it was rewritten, so start reports what the card has.
        std::vector<nt::DetectedDeviceReport> reports = nt::DetectedDeviceReports();
        ASSERT_EQ(reports.size(), 1u);
        // The zeros stay when a descriptor is absent, so a list without a DMA entry matches the
        // expected channel 0.
        uint32_t irq = 0, channel = 0, port = 0;
        for (const nt::CM_PARTIAL_RESOURCE_DESCRIPTOR& d : reports[0].resources) {
            if (d.Type == nt::CmResourceTypeInterrupt) irq = d.u.Interrupt.Vector;
            if (d.Type == nt::CmResourceTypeDma) channel = d.u.Dma.Channel;
            if (d.Type == nt::CmResourceTypePort) port = d.u.Port.Length;
        }
        EXPECT_EQ(irq, c.irq);
        EXPECT_EQ(channel, c.channel);
        EXPECT_EQ(port, 16u);
        // The flag must follow the assigned channel: channels 1 and 3 give the DMA bit, 0 clears
        // it.
        EXPECT_EQ(Control(CTL_TRANSFER_FLAGS).u32(2) & kDma, c.channel ? kDma : 0u);
        EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), 11);
    }
}

TEST_F(CardTest, IsaCardWithImpossibleSwitchesOrNoCardIsRefused) {
    // The event's first value is the switch byte as read, which is why 0x0C is expected back.
    m_options.isaSwitches = 0x0C;
    Boot(Connection::Isa);
    EXPECT_NE(OpenStatus(), nt::STATUS_SUCCESS);
    EXPECT_FALSE(DumpOf(0xC005000C).empty());
    EXPECT_EQ(DumpOf(0xC005000C)[0], 0x0Cu);
    EXPECT_TRUE(nt::PoolLedger().empty()) << nt::PoolLedgerText();
}

TEST_F(CardTest, QueryStopAndRemoveAreRefusedWhileOpen) {
    Boot(Connection::SecondPci);
    ASSERT_NE(Open(), nullptr);
    // An open handle blocks the queries for stop and remove. After the close the card can stop and
    // start again, and it must answer with its type as after the first start.
    EXPECT_EQ(nt::PnpSendRequest(1, nt::IRP_MN_QUERY_STOP_DEVICE), nt::STATUS_UNSUCCESSFUL);
    EXPECT_EQ(nt::PnpSendRequest(1, nt::IRP_MN_QUERY_REMOVE_DEVICE), nt::STATUS_UNSUCCESSFUL);
    Close();
    EXPECT_EQ(nt::PnpStopDevice(1), nt::STATUS_SUCCESS);
    EXPECT_EQ(nt::PnpStartDevice(1), nt::STATUS_SUCCESS);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), 11);
    Close();
    // A surprise removal is not asked about beforehand. Afterwards the device's name must be gone,
    // so the open fails to find it instead of reaching a dead device.
    EXPECT_EQ(nt::PnpSurpriseRemoveDevice(1), nt::STATUS_SUCCESS);
    EXPECT_EQ(OpenStatus(), nt::STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_TRUE(nt::PoolLedger().empty()) << nt::PoolLedgerText();
}

TEST_F(CardTest, PowerRequestsPassDown) {
    Boot(Connection::AmccPci);
    nt::POWER_STATE d3{};
    d3.DeviceState = nt::PowerDeviceD3;
    EXPECT_EQ(nt::PnpSendPowerRequest(1, nt::IRP_MN_SET_POWER, nt::DevicePowerState, d3), nt::STATUS_SUCCESS);
    // The request succeeds, yet the state recorded for the top device of the stack stays D0: the
    // driver hands the request on without recording D3 for itself.
    EXPECT_EQ(nt::PoRecordedDevicePowerState(nt::IoGetAttachedDevice(nt::PnpPhysicalDevice(1))), nt::PowerDeviceD0);
}

// The DPC of the card's last interrupt may run after the card has stopped and its ports are
// gone: it leaves the card alone, and the card starts again as before.
TEST_F(CardTest, DpcThatRunsAfterTheStopLeavesTheCardAlone) {
    for (Connection connection : {Connection::Isa, Connection::AmccPci, Connection::SecondPci}) {
        SCOPED_TRACE(zsim::connectionName(connection));
        Boot(connection);
        // The device object is fetched before the stop, and the DPC is then queued by hand. The
        // flush makes it run while the card is stopped; without it the DPC could run after the
        // restart and prove nothing.
        nt::DEVICE_OBJECT* device = nt::IoGetAttachedDevice(nt::PnpPhysicalDevice(1));
        ASSERT_EQ(nt::PnpStopDevice(1), nt::STATUS_SUCCESS);
        nt::IoRequestDpc(device, nullptr, reinterpret_cast<void*>(uintptr_t{0xFF}));
        nt::KeFlushQueuedDpcs();
        ASSERT_EQ(nt::PnpStartDevice(1), nt::STATUS_SUCCESS);
        ASSERT_NE(Open(), nullptr);
        EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), 11);
        Close();
    }
}

// A stop that comes while the DPC asks for its DMA channel waits for that DPC before the
// card's adapter goes. The DPC runs on the thread of the request that queued it, when that
// request ends: the command goes out on a thread of its own, so that the stop can come meanwhile.
TEST_F(CardTest, StopWaitsForTheDpcThatAsksForItsDmaChannel) {
    for (Connection connection : {Connection::Isa, Connection::AmccPci, Connection::SecondPci}) {
        SCOPED_TRACE(zsim::connectionName(connection));
        Boot(connection, zsim::Model::Brava3, {{"UseDMA", 1}});
        ASSERT_NE(Open(), nullptr);
        std::vector<uint8_t> area(256);
        // The descriptor is area 0, the buffer's address, its 256 bytes, and 0 for not circular.
        ZkAreaDesc64 descriptor{0, reinterpret_cast<uintptr_t>(area.data()), 256, 0};
        ASSERT_EQ(Control(CTL_SET_AREA, &descriptor, sizeof descriptor).zk(), 0);

        std::promise<void> inGrant;
        std::atomic<bool> stopped{false};
        uint32_t adaptersAtGrant = 0;
        bool once = false;
        nt::DmaKnobs knobs = nt::GetDmaKnobs();
        knobs.beforeGrant = [&] {
            // Only the first grant is staged. A later one returns at once, since setting the
            // promise a second time would throw.
            if (std::exchange(once, true)) return;
            // The block is given up (as a reset does), so that its area can go before the stop.
            GiveUpBlockAtDpcLevel();
            inGrant.set_value();
            // Until the stop has finished or waits for this DPC.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // The wait ends when the stop is seen waiting for this DPC, when the stop has wrongly
            // gone through, or at the deadline. The adapter count taken next tells the first two
            // apart: 1 if the stop waited, 0 if not.
            while (!stopped && nt::DpcFlushesWaiting() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            adaptersAtGrant = nt::DmaAdaptersOutstanding();
        };
        nt::SetDmaKnobs(knobs);

        const char command[] = "TOZELK,0,256;";
        int16_t sent = -1;
        std::thread sender([&] { sent = Control(CTL_SEND_STRING, command, sizeof command - 1).zk(); });
        // The limit turns a DPC that never asks into a failed test instead of a hang.
        const bool asked = inGrant.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (asked) {
            // The file is still open (its request runs): what its close would free goes first,
            // then the stop the query would have let through.
            const uint8_t areaZero[ZK_IO_PARAMS_SIZE] = {};
            // The zeroed parameters name area 0. An area in use by a running block would be
            // refused, so this works only because the block was given up above.
            EXPECT_EQ(Control(CTL_UNSET_AREA, areaZero, sizeof areaZero).zk(), 0);
            EXPECT_EQ(nt::PnpSendRequest(1, nt::IRP_MN_STOP_DEVICE), nt::STATUS_SUCCESS);
        }
        // The flag is set and the thread joined even when no channel was asked for; the assertion
        // may leave the test, and destroying a thread that was not joined would end the program.
        // The join also makes it valid to read what the other thread wrote.
        stopped = true;
        sender.join();
        ASSERT_TRUE(asked) << "the block never asked for a DMA channel";
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(adaptersAtGrant, 1u) << "the adapter went while the DPC was asking for its channel";
        EXPECT_EQ(nt::DmaAdaptersOutstanding(), 0u);
        EXPECT_EQ(nt::MdlsOutstanding(), 0u);
        // The card starts again under the open file, which then closes on a card with ports.
        ASSERT_EQ(nt::PnpStartDevice(1), nt::STATUS_SUCCESS);
        EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), 11);
        Close();
    }
}
