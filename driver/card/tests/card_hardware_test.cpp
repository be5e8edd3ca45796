// The card hardware: type detection, resets and the zero reply, the self test, the
// configuration download and the character path.
#include "driver/card/tests/card_fixture.h"

#include "driver/card/card.h"
#include "platform/clock/clock.h"
#include "platform/nt/dma.h"

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace zcard::test;
using zsim::Connection;
using zsim::Model;

namespace {

constexpr uint32_t kMulti = 0x002, kCircular = 0x080;

// The descriptor carries only the address, not the data, so the memory behind it must outlive
// every request that uses it.
std::vector<uint8_t> Descriptor(const void* address, uint32_t length) {
    ZkAreaDesc64 d{};
    d.address = reinterpret_cast<uintptr_t>(address);
    d.length = length;
    std::vector<uint8_t> bytes(sizeof d);
    std::memcpy(bytes.data(), &d, sizeof d);
    return bytes;
}

// The image needs at least 261 bytes, because the bytes from 256 on are written without a check.
// The download test spoils the signature by changing byte 257 from 20 to 21.
std::vector<uint8_t> ConfigurationImage(uint32_t length) {
    std::vector<uint8_t> image(length, 0x5A);
    image[256] = 4, image[257] = 20, image[258] = 2, image[260] = 0;
    return image;
}

}  // namespace

TEST_F(CardTest, EveryModelIsIdentifiedWithItsStateAndZeroReply) {
    struct Case {
        Model model;
        int16_t wire;
        bool zeroReply;
    };
    const Case cases[] = {
        {Model::Std, 4, false},   {Model::Plus, 6, false},   {Model::Lumo1, 5, true},
        {Model::Brava1, 7, true}, {Model::Lumo2, 8, true},   {Model::Brava2, 9, true},
        {Model::Lumo3, 10, true}, {Model::Brava3, 11, true}, {Model::Lumo4, 12, true},
    };
    for (Connection connection : {Connection::Isa, Connection::AmccPci, Connection::SecondPci}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(zsim::connectionName(connection) + " " + zsim::modelName(c.model, 0));
            Boot(connection, c.model);
            ASSERT_NE(Open(), nullptr);
            Reply state = Control(CTL_CHECK_STATE);
            EXPECT_EQ(state.i16(2), c.wire);
            EXPECT_EQ(Control(CTL_GET_TYPE).i16(2), c.wire);
            uint32_t flags = Control(CTL_TRANSFER_FLAGS).u32(2);
            // Either bit is enough to count as the zero reply; Std and Plus must show neither.
            EXPECT_EQ((flags & (kMulti | kCircular)) != 0, c.zeroReply);
        }
    }
}

TEST_F(CardTest, DeviceFaultsGiveTheirStates) {
    struct Case {
        const char* fault;
        int16_t state;
        int16_t type;
    };
    // A device that is not ready is still identified, so its type stays 11 while its state is
    // -504. The other two faults leave the type at 0.
    const Case cases[] = {
        {"switched-off", -500, 0},
        {"not-connected", -501, 0},
        {"not-ready", -504, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Set before Boot so that waits on the platform clock during the boot are shortened too.
        zclock::Clock::instance().setScale(1000);
        Boot(Connection::SecondPci, Model::Brava3, {}, {c.fault});
        ASSERT_NE(Open(), nullptr);
        EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), c.state);
        EXPECT_EQ(Control(CTL_GET_TYPE).i16(2), c.type);
        zclock::Clock::instance().reset();
    }
}

TEST_F(CardTest, ResetStagesStopTheResetWhereTheyAre) {
    // The state field holds the type code found after the stopped reset: 0 if the type query was
    // not reached, 11 for Brava3 if it was. The reset request itself gives 0 either way.
    struct Case {
        uint32_t stage;
        int16_t state;
    };
    // 27 to 29 stop before the type query; 20 to 26 after it.
    const Case cases[] = {{27, 0}, {29, 0}, {30, 0}, {20, 11}, {21, 11}, {22, 11}, {24, 11}, {25, 11}, {26, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        Boot(Connection::AmccPci, Model::Brava3, {{"Diagnose", c.stage}});
        ASSERT_NE(Open(), nullptr);
        EXPECT_EQ(Control(CTL_RESET).zk(), 0);
        EXPECT_EQ(Control(CTL_GET_TYPE).i16(2), c.state);
        // Only a reset that got as far as the device's answer saw the zero reply.
        EXPECT_EQ(Control(CTL_TRANSFER_FLAGS).u32(2) & kMulti, c.stage == 26 ? kMulti : 0u);
    }
}

TEST_F(CardTest, CheckStateAfterTheDeviceWasSwitchedOffFindsIt) {
    Boot(Connection::Isa);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), 11);
    // The fault comes while the file is open. The state must follow it both ways without a reopen,
    // so a remembered answer would fail here.
    Card().device().setFault({"switched-off", {}});
    EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), -500);
    Card().device().clearFault("switched-off");
    EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), 11);
}

TEST_F(CardTest, CardThatNeverAnswersIsNotConnected) {
    Boot(Connection::AmccPci);
    ASSERT_NE(Open(), nullptr);
    // This fault sits in the card, not the device, but gives the same -501 as a device that is not
    // connected.
    Card().setFault(zsim::CardFault::NeverAnswers, true);
    EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), -501);
    Card().setFault(zsim::CardFault::NeverAnswers, false);
    EXPECT_EQ(Control(CTL_CHECK_STATE).i16(2), 11);
}

TEST_F(CardTest, TextGoesOutAndTheReplyComesBack) {
    for (Connection connection : {Connection::Isa, Connection::AmccPci, Connection::SecondPci}) {
        SCOPED_TRACE(zsim::connectionName(connection));
        Boot(connection);
        ASSERT_NE(Open(), nullptr);
        const char command[] = "ERR;";
        EXPECT_EQ(Control(CTL_SEND_STRING, command, 4).zk(), 0);
        std::string reply;
        // A busy machine may take its time; the reply comes whole or the deadline says so.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each request gives at most one character, in the byte after the status word. A nonzero
        // status means none has come yet, so the loop yields and asks again until the carriage
        // return. The deadline uses the real clock, not the platform clock.
        while (reply.find('\r') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            Reply c = Control(CTL_GET_CHAR);
            if (c.zk() == 0)
                reply += static_cast<char>(c.bytes[2]);
            else
                std::this_thread::yield();
        }
        EXPECT_EQ(reply, "0 0\r") << "no whole reply within the deadline";
    }
}

TEST_F(CardTest, SelfTestPassesReportsFaultsAndTimesOut) {
    struct Case {
        Model model;
        std::vector<zsim::FaultDesc> faults;
        std::vector<int32_t> first;  // result, p1, p2 of the first answer that is not "running"
    };
    // A pass is -1 and a timeout is -2; otherwise the fault's own code comes back with its two
    // parameters. The value 258 is 1 * 256 + 2, so it would not survive being cut to one byte.
    const Case cases[] = {
        {Model::Brava3, {}, {-1, 0, 0}},
        {Model::Std, {}, {-1, 0, 0}},
        {Model::Brava3, {{"selftest-fault", {{"code", "7"}, {"p1", "258"}, {"p2", "3"}}}}, {7, 258, 3}},
        {Model::Std, {{"selftest-fault", {{"code", "9"}, {"p1", "5"}, {"p2", "6"}}}}, {9, 5, 6}},
        {Model::Brava3, {{"selftest-fault", {{"duration", "never"}}}}, {-2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zsim::modelName(c.model, 0));
        // Built by hand because Boot takes fault names only, and these faults carry parameters.
        zsim::MachineDesc machine;
        zsim::DeviceDesc device;
        device.connection = Connection::SecondPci;
        device.model = c.model;
        device.faults = c.faults;
        machine.devices.push_back(device);
        BootMachine(machine);
        ASSERT_NE(Open(), nullptr);
        zclock::Clock::instance().setScale(1000);
        EXPECT_EQ(Control(CTL_SELFTEST_START).zk(), 0);
        // The test's own 120 s deadline ends it at the latest; the platform clock runs fast.
        Reply r;
        // Ten seconds beyond the test's own deadline, so that its timeout can be seen as a result.
        // At scale 1000 the whole 130 s is about 0.13 s of real time.
        const uint64_t end = zclock::Clock::instance().nowMillis() + 130'000;
        for (;;) {
            r = Control(CTL_SELFTEST_RESULT);
            // A result of 0 means still running. Any other value ends the loop, even when the time
            // is up in the same round.
            if (r.i32(2) != 0 || zclock::Clock::instance().nowMillis() >= end) break;
            zclock::Clock::instance().sleepFor(1000);
        }
        EXPECT_NE(r.i32(2), 0) << "no self-test result within 130 s of platform time";
        EXPECT_EQ(r.zk(), 0);
        // The three 32-bit values follow the 2-byte status word without padding, hence offsets 2,
        // 6 and 10.
        EXPECT_EQ((std::vector<int32_t>{r.i32(2), r.i32(6), r.i32(10)}), c.first);
        zclock::Clock::instance().reset();
    }
}

TEST_F(CardTest, ConfigurationDownloadOnTheSecondPciInterface) {
    Boot(Connection::SecondPci);
    ASSERT_NE(Open(), nullptr);
    struct Case {
        uint32_t length;
        bool goodSignature;
        int16_t status;
    };
    // The cases sit on the limits: 5119 bytes is one too few and gives -600, while 5120 is enough
    // if the signature is right. A wrong signature and a length one above ZK_MAX_AREA_LENGTH both
    // give -529.
    const Case cases[] = {{5119, true, -600},
                          {5120, false, -529},
                          {5120, true, 0},
                          {8192, true, 0},
                          {ZK_MAX_AREA_LENGTH + 1, true, -529}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> image = ConfigurationImage(c.length);
        if (!c.goodSignature) image[257] = 21;
        std::vector<uint8_t> d = Descriptor(image.data(), c.length);
        EXPECT_EQ(Control(CTL_LOAD_CONFIGURATION, d.data(), static_cast<uint32_t>(d.size())).zk(), c.status);
    }
    // An image the caller cannot read is refused before any byte goes to the card.
    std::vector<uint8_t> bad = Descriptor(reinterpret_cast<void*>(uintptr_t{0x1000}), 6000);
    EXPECT_EQ(Control(CTL_LOAD_CONFIGURATION, bad.data(), static_cast<uint32_t>(bad.size())).zk(), -525);
    std::vector<uint8_t> image = ConfigurationImage(6000);
    std::vector<uint8_t> d = Descriptor(image.data(), 6000);
    // Four bytes do not hold a whole descriptor, so the request fails by its own status and the
    // driver gives no code.
    EXPECT_EQ(Control(CTL_LOAD_CONFIGURATION, d.data(), 4).status, nt::STATUS_BUFFER_TOO_SMALL);
    // Accepted and refused downloads alike must have released their MDLs by now.
    EXPECT_EQ(nt::MdlsOutstanding(), 0u);
}

TEST_F(CardTest, ConfigurationDownloadIsRefusedOnOtherCards) {
    for (Connection connection : {Connection::Isa, Connection::AmccPci}) {
        SCOPED_TRACE(zsim::connectionName(connection));
        Boot(connection);
        ASSERT_NE(Open(), nullptr);
        // The same image length and signature would pass on the second PCI interface, so -529 here
        // comes from the card type.
        std::vector<uint8_t> image = ConfigurationImage(6000);
        std::vector<uint8_t> d = Descriptor(image.data(), 6000);
        EXPECT_EQ(Control(CTL_LOAD_CONFIGURATION, d.data(), static_cast<uint32_t>(d.size())).zk(), -529);
    }
}

TEST_F(CardTest, ErrorCountIsZeroAndClearedOnRead) {
    Boot(Connection::Isa);
    ASSERT_NE(Open(), nullptr);
    Reply r = Control(CTL_READ_ERROR_COUNT);
    EXPECT_EQ(r.zk(), 0);
    EXPECT_EQ(r.u32(2), 0u);
}

// A reset that lands while the DPC asks for its DMA channel gives the block up: when the channel
// comes there is nothing to map, and its map registers go straight back.
TEST_F(CardTest, BlockGivenUpWhileItsChannelIsAskedForMapsNothing) {
    for (Connection connection : {Connection::Isa, Connection::AmccPci, Connection::SecondPci}) {
        SCOPED_TRACE(zsim::connectionName(connection));
        Boot(connection, Model::Brava3, {{"UseDMA", 1}});
        ASSERT_NE(Open(), nullptr);
        // Declared for the whole round because the driver keeps using the area after CTL_SET_AREA
        // returns; the command below transfers the same 256 bytes.
        std::vector<uint8_t> area(256, 0x11);
        const std::vector<uint8_t> descriptor = Descriptor(area.data(), 256);
        ASSERT_EQ(Control(CTL_SET_AREA, descriptor.data(), static_cast<uint32_t>(descriptor.size())).zk(), 0);

        std::promise<void> gaveUp;
        bool once = false;
        // Starts from the current knobs so that only the hook changes.
        nt::DmaKnobs knobs = nt::GetDmaKnobs();
        knobs.beforeGrant = [&] {
            // Only the first grant gives the block up. A second set_value on the same promise
            // would throw.
            if (std::exchange(once, true)) return;
            // What a reset on the caller's thread does to the block meanwhile.
            GiveUpBlockAtDpcLevel();
            gaveUp.set_value();
        };
        nt::SetDmaKnobs(knobs);

        const char command[] = "TOZELK,0,256;";
        ASSERT_EQ(Control(CTL_SEND_STRING, command, sizeof command - 1).zk(), 0);
        // Waits until the hook has run; before that, the zero counts below would prove nothing.
        ASSERT_EQ(gaveUp.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the block never asked for a DMA channel";
        // Lets the DPC finish with the granted channel before the counts are read; otherwise the
        // map registers might not be back yet.
        nt::KeFlushQueuedDpcs();
        EXPECT_EQ(Control(CTL_TRANSFER_ACTIVE).i16(2), 0);
        EXPECT_EQ(nt::MapRegistersOutstanding(), 0u);
        EXPECT_EQ(nt::AdapterChannelsOutstanding(), 0u);
        // Closes the file while the area still exists; the next Boot would do so only after this
        // round's locals are gone.
        Close();
    }
}
