// The device number and names at add-device.
#include "test_transport.h"

#include "machine/boot/machine_boot.h"
#include "platform/clock/clock.h"

#include <cstdlib>
#include <optional>

namespace zdrvtest {
namespace {

using namespace nt;
using namespace zdrv;

// Boots a machine of its own for each case, as the number and the connection under test are fixed
// at boot.
class DeviceObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a literal pointer, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/zelk-drvcommon-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_stateDir = pattern;
        setenv("ZELK_STATE_DIR", pattern, 1);
        RegisterDriver(CommonTestDriver());
    }
    void TearDown() override {
        // The kernel goes down first, so whatever the pool still holds afterwards is a leak.
        ShutdownKernel();
        EXPECT_EQ(PoolLedgerText(), "empty");
        std::error_code ignored;
        // The overload with an error code doesn't throw, so a failed cleanup can't fail the test.
        std::filesystem::remove_all(m_stateDir, ignored);
    }
    std::filesystem::path m_stateDir;
};

TEST_F(DeviceObjectTest, NumberAndNames) {
    struct Case {
        zsim::Connection connection;
        int number;
        std::optional<int> named;  // the n of \DosDevices\Kiv<n>; none: add-device fails
    };
    // Numbers outside 1 to 8 end differently by connection: with Isa and AmccPci the device is
    // named 1 instead, with the USB connections add-device fails. ISA number 9 thus becomes Kiv1,
    // while USB number 9 gets no name.
    const Case cases[] = {
        {zsim::Connection::Isa, 3, 3},
        {zsim::Connection::Isa, 9, 1},
        {zsim::Connection::AmccPci, 0, 1},
        {zsim::Connection::UsbHigh, 8, 8},
        {zsim::Connection::UsbFull, 9, std::nullopt},
        {zsim::Connection::UsbHigh, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << zsim::connectionName(c.connection) << ", Number " << c.number);
        zsim::MachineDesc machine;
        zsim::DeviceDesc device;
        device.number = c.number;
        device.connection = c.connection;
        machine.devices = {device};
        zmachine::BootMachine(machine);
        std::vector<EventLogEntry> log = EventLogEntries();
        if (c.named) {
            EXPECT_TRUE(log.empty());
            std::wstring n = std::to_wstring(*c.named);
            EXPECT_EQ(std::wstring(ExtOf(*c.named)->deviceName), L"\\Device\\KivZelk" + n);
            EXPECT_EQ(std::wstring(ExtOf(*c.named)->linkName), L"\\DosDevices\\Kiv" + n);
            // Opening goes through the machine's own numbering, which has no device 0 or 9.
            if (c.number == *c.named) {
                FILE_OBJECT* file = nullptr;
                EXPECT_EQ(IoOpenDevice(L"\\DosDevices\\Kiv" + n, GENERIC_READ, false, &file), STATUS_SUCCESS);
                if (file) IoCloseFile(file);
            }
            // The number's text is freed; the names stay with the device.
            std::map<uint32_t, PoolUse> ledger = PoolLedger();
            // count() doesn't insert, while the [] below adds an empty entry for a missing tag,
            // which then fails the comparison with 1.
            EXPECT_EQ(ledger.count(MakePoolTag("numb")), 0u);
            EXPECT_EQ(ledger[MakePoolTag("clnm")].allocations, 1u);
            EXPECT_EQ(ledger[MakePoolTag("dsnm")].allocations, 1u);
        } else {
            // Must stop the test on an empty log, since the next lines read its first entry.
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].errorCode, kEventBadNumber);
            EXPECT_EQ(log[0].dumpData, (std::vector<uint32_t>{static_cast<uint32_t>(c.number), 0}));
            // Checked before the shutdown: the failed add-device has to free its own allocations.
            EXPECT_EQ(PoolLedgerText(), "empty");
        }
        // Ends this machine so that the next case boots from nothing, with an empty log.
        ShutdownKernel();
    }
}

}  // namespace
}  // namespace zdrvtest
