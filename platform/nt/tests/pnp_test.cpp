// Boot, Plug and Play and power with the scripted test driver: enumeration, registry values
// and properties from the machine description, stop and remove with their queries, surprise
// removal, the pool ledger after remove, and the event log.
#include "test_driver.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "machine/boot/machine_boot.h"
#include "machine/state.h"

using namespace nt;
using namespace zktest;

namespace {

// The base fixture boots a machine with device 1 alone before each test and shuts the kernel down
// after it. A test that needs other devices calls Reboot first.
class Pnp : public KernelTest {
protected:
    // Opens through the link name that the driver's AddDevice creates, so the status also tells
    // whether that link exists. On success the caller has to close the file, since an open file
    // makes the driver refuse the stop and remove queries.
    static NTSTATUS TryOpen(int number, FILE_OBJECT** file) {
        return IoOpenDevice(L"\\DosDevices\\Kiv" + std::to_wstring(number), GENERIC_READ, false, file);
    }
    // Holds only once the devices are removed: a live device keeps its link name and work buffer
    // in the pool, so the ledger text is not "empty" until then.
    static void ExpectNothingOutstanding() {
        EXPECT_EQ(PoolLedgerText(), "empty");
        EXPECT_EQ(MdlsOutstanding(), 0u);
        EXPECT_EQ(IrpsOutstanding(), 0u);
    }
};

// Sets the number and connection and leaves the rest at its defaults, for tests where the
// connection matters. TestMachine sets no connection.
zsim::DeviceDesc Device(int number, zsim::Connection connection) {
    zsim::DeviceDesc device;
    device.number = number;
    device.connection = connection;
    return device;
}

TEST_F(Pnp, BootStartsADeviceOfEachNumberOfTheMachine) {
    Reboot(TestMachine({2, 5}));
    for (int number : {2, 5}) {
        FILE_OBJECT* file = nullptr;
        ASSERT_EQ(TryOpen(number, &file), STATUS_SUCCESS) << number;
        IoCloseFile(file);
        const PhysicalDevice* record = IoGetPhysicalDeviceRecord(PnpPhysicalDevice(number));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->number, number);
    }
    // SetUp had booted device 1, so this also shows that Reboot took the earlier device's link
    // away.
    FILE_OBJECT* file = nullptr;
    EXPECT_EQ(TryOpen(1, &file), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Pnp, DeviceKeyHoldsTheMachinesRegistryValues) {
    zsim::MachineDesc machine = TestMachine({4});
    // A stored zero has to come back as a value and not be taken for a missing one.
    machine.devices[0].registry["UseDMA"] = 0;
    Reboot(machine);
    HANDLE key;
    ASSERT_EQ(IoOpenDeviceRegistryKey(PnpPhysicalDevice(4), PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key),
              STATUS_SUCCESS);
    // The buffer is read as a KEY_VALUE_PARTIAL_INFORMATION, so it needs that structure's
    // alignment. 32 bytes are ample for a DWORD, which takes 16.
    alignas(8) uint8_t buffer[32];
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    uint32_t length = 0;
    struct Case {
        const wchar_t* name;
        NTSTATUS status;
        uint32_t value;
    };
    // The test never puts Number in the registry map, so the machine has to supply it from the
    // device's number. Diagnose is missing because TestMachine adds it only when it is nonzero.
    for (Case c : {Case{L"Number", STATUS_SUCCESS, 4}, Case{L"UseDMA", STATUS_SUCCESS, 0},
                   Case{L"Diagnose", STATUS_OBJECT_NAME_NOT_FOUND, 0}}) {
        ASSERT_EQ(ZwQueryValueKey(key, c.name, KeyValuePartialInformation, buffer, sizeof buffer, &length), c.status);
        if (c.status != STATUS_SUCCESS) continue;
        EXPECT_EQ(info->Type, REG_DWORD);
        EXPECT_EQ(info->DataLength, 4u);
        uint32_t value;
        std::memcpy(&value, info->Data, 4);
        EXPECT_EQ(value, c.value);
    }
    // The header of three 32-bit fields takes 12 bytes and the DWORD 4, so 15 is one byte short.
    // The call has to fail and still report the full 16.
    EXPECT_EQ(ZwQueryValueKey(key, L"Number", KeyValuePartialInformation, buffer, 15, &length),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(Pnp, PropertiesFollowTheConnection) {
    zsim::MachineDesc machine;
    machine.devices = {Device(1, zsim::Connection::Isa), Device(2, zsim::Connection::AmccPci),
                       Device(3, zsim::Connection::SecondPci)};
    Reboot(machine);
    uint32_t busType = 0, length = 0;
    // The ISA device is expected to have no legacy bus type at all, so the query fails instead of
    // giving a bus number.
    EXPECT_EQ(IoGetDeviceProperty(PnpPhysicalDevice(1), DevicePropertyLegacyBusType, 4, &busType, &length),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(IoGetDeviceProperty(PnpPhysicalDevice(2), DevicePropertyLegacyBusType, 4, &busType, &length),
              STATUS_SUCCESS);
    EXPECT_EQ(busType, static_cast<uint32_t>(PCIBus));

    wchar_t ids[512];
    for (int number : {2, 3}) {
        ASSERT_EQ(IoGetDeviceProperty(PnpPhysicalDevice(number), DevicePropertyHardwareID, sizeof ids, ids, &length),
                  STATUS_SUCCESS);
        // The string is built up to the first terminator, so the match has to be in the first id
        // of the list. Both devices sit on PCI, and only the id tells device 2 from device 3.
        bool amcc = std::wstring(ids).find(L"VEN_10E8&DEV_8082") != std::wstring::npos;
        EXPECT_EQ(amcc, number == 2);
    }
    // Eight bytes cannot hold the id list. The call has to fail and report in length how much it
    // needs, which is more than 8.
    EXPECT_EQ(IoGetDeviceProperty(PnpPhysicalDevice(2), DevicePropertyHardwareID, 8, ids, &length),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_GT(length, 8u);
}

TEST_F(Pnp, QueriesAreRefusedWhileOpenAndCancelled) {
    FILE_OBJECT* file = nullptr;
    ASSERT_EQ(TryOpen(1, &file), STATUS_SUCCESS);
    // The driver sees one open file and fails the query, and the kernel then sends the matching
    // cancel request. The counter shows that the cancel arrived.
    EXPECT_EQ(PnpStopDevice(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(DriverCounters().cancelStops, 1);
    EXPECT_EQ(PnpRemoveDevice(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(DriverCounters().cancelRemoves, 1);
    // A refused query must not be followed by the remove request itself.
    EXPECT_EQ(DriverCounters().removes, 0);
    IoCloseFile(file);
    // With the file closed the open count is back at 0, so the same query now passes and the stop
    // goes through.
    EXPECT_EQ(PnpStopDevice(1), STATUS_SUCCESS);
    EXPECT_EQ(PnpStartDevice(1), STATUS_SUCCESS);
}

TEST_F(Pnp, RemoveLeavesThePoolLedgerEmptyAndTheNameGone) {
    // One open and close before the remove lets the ledger check also cover what the create,
    // cleanup and close requests allocated.
    FILE_OBJECT* file = nullptr;
    ASSERT_EQ(TryOpen(1, &file), STATUS_SUCCESS);
    IoCloseFile(file);
    EXPECT_NE(PoolLedgerText(), "empty");  // the driver's names and work buffer
    EXPECT_EQ(PnpRemoveDevice(1), STATUS_SUCCESS);
    ExpectNothingOutstanding();
    EXPECT_EQ(TryOpen(1, &file), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Pnp, SurpriseRemovalRemovesAtTheLastClose) {
    FILE_OBJECT* file = nullptr;
    ASSERT_EQ(TryOpen(1, &file), STATUS_SUCCESS);
    EXPECT_EQ(PnpSurpriseRemoveDevice(1), STATUS_SUCCESS);
    EXPECT_EQ(DriverCounters().surprises, 1);
    // The driver has been told of the surprise removal, but the remove request has to wait,
    // because the open file still refers to its device object.
    EXPECT_EQ(DriverCounters().removes, 0);
    // Closing the last file is what sends the remove request, so the count goes from 0 to 1 here
    // without any further PnP call.
    IoCloseFile(file);
    EXPECT_EQ(DriverCounters().removes, 1);
    EXPECT_EQ(PnpPhysicalDevice(1), nullptr);
    ExpectNothingOutstanding();
}

TEST_F(Pnp, DeviceWhoseStartFailsIsRemovedAgain) {
    ShutdownKernel();
    // The shutdown may itself remove device 1 and raise the counter, so the baseline is taken
    // between shutdown and boot. Reboot would leave no room for that.
    int removes = DriverCounters().removes;
    // The second argument sets Diagnose to 1, which makes the driver fail the start after the bus
    // has already succeeded.
    zmachine::BootMachine(TestMachine({1}, 1));
    FILE_OBJECT* file = nullptr;
    EXPECT_EQ(TryOpen(1, &file), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(DriverCounters().removes, removes + 1);
    ExpectNothingOutstanding();
}

TEST_F(Pnp, BusFailureOfStartReachesTheDriver) {
    // The bus answers start requests with this status until it is set again. The driver waits for
    // the bus and returns its status unchanged.
    PnpSetBusResult(1, IRP_MN_START_DEVICE, STATUS_IO_DEVICE_ERROR);
    // SetUp has already started device 1, so it is stopped before it can be started again.
    EXPECT_EQ(PnpStopDevice(1), STATUS_SUCCESS);
    EXPECT_EQ(PnpStartDevice(1), STATUS_IO_DEVICE_ERROR);
    PnpSetBusResult(1, IRP_MN_START_DEVICE, STATUS_SUCCESS);
    EXPECT_EQ(PnpStartDevice(1), STATUS_SUCCESS);
}

TEST_F(Pnp, PowerRequestsArePassedDownToTheBus) {
    POWER_STATE d3{};
    d3.DeviceState = PowerDeviceD3;
    EXPECT_EQ(PnpSendPowerRequest(1, IRP_MN_SET_POWER, DevicePowerState, d3), STATUS_SUCCESS);
    EXPECT_EQ(DriverCounters().powerRequests, 1);
    // The driver only forwards power requests and records nothing, so D3 on the physical device
    // shows that the request got down there.
    EXPECT_EQ(PoRecordedDevicePowerState(PnpPhysicalDevice(1)), PowerDeviceD3);
    // The driver sets no status of its own for a power request, so this refusal comes from below
    // it.
    EXPECT_EQ(PnpSendPowerRequest(1, IRP_MN_WAIT_WAKE, SystemPowerState, POWER_STATE{}), STATUS_NOT_SUPPORTED);
}

// A bus that asks for a port and an interrupt and assigns what the requirements say.
class PortBus : public BusDevice {
public:
    // Minimum equals maximum in both descriptors, which leaves no choice: the ports are 0x300 to
    // 0x30F and the vector is 5.
    std::vector<IO_RESOURCE_DESCRIPTOR> requirements() override {
        IO_RESOURCE_DESCRIPTOR port{}, interrupt{};
        port.Type = CmResourceTypePort;
        port.u.Port.Length = 16;
        port.u.Port.MinimumAddress = port.u.Port.MaximumAddress = 0x300;
        interrupt.Type = CmResourceTypeInterrupt;
        interrupt.u.Interrupt.MinimumVector = interrupt.u.Interrupt.MaximumVector = 5;
        return {port, interrupt};
    }
    // Assigns the minimum of each range, which is the only value that requirements() allows.
    // Without a filtered list nothing is assigned.
    std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> resources(const IO_RESOURCE_REQUIREMENTS_LIST* filtered) override {
        std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> assigned;
        if (filtered == nullptr) return assigned;
        for (uint32_t i = 0; i < filtered->List[0].Count; ++i) {
            const IO_RESOURCE_DESCRIPTOR& wanted = filtered->List[0].Descriptors[i];
            CM_PARTIAL_RESOURCE_DESCRIPTOR given{};
            given.Type = wanted.Type;
            if (wanted.Type == CmResourceTypePort) {
                given.u.Port.Start = wanted.u.Port.MinimumAddress;
                // The length is carried over with the start, so 16 ports from 0x300 are assigned.
                given.u.Port.Length = wanted.u.Port.Length;
            } else {
                // The else branch can take the descriptor for an interrupt because requirements()
                // asks for nothing but a port and an interrupt.
                given.u.Interrupt.Vector = given.u.Interrupt.Level = wanted.u.Interrupt.MinimumVector;
            }
            assigned.push_back(given);
        }
        return assigned;
    }
};

TEST_F(Pnp, StartCarriesTheResourcesTheBusAssigned) {
    // The bus has to be registered before the reboot that creates the devices. It covers the
    // full-speed connection alone, so device 2 gets none of its resources.
    zmachine::RegisterBus({zsim::Connection::UsbFull},
                          [](const zsim::DeviceDesc&) { return std::make_unique<PortBus>(); });
    zsim::MachineDesc machine;
    machine.devices = {Device(1, zsim::Connection::UsbFull), Device(2, zsim::Connection::UsbHigh)};
    Reboot(machine);
    EXPECT_EQ(DriverCounters().startResources, 0);  // device 2, started last, has no bus of its own
    // Each start overwrites startResources. Restarting device 1 makes its start the latest, and
    // the count becomes 2: one port and one interrupt.
    EXPECT_EQ(PnpStopDevice(1), STATUS_SUCCESS);
    EXPECT_EQ(PnpStartDevice(1), STATUS_SUCCESS);
    EXPECT_EQ(DriverCounters().startResources, 2);
}

// The test driver logs the id and two dump words; what ZELK_EVENTLOG prints comes back.
std::string LogPrinted(FILE_OBJECT* file, uint32_t id, uint32_t dump0, uint32_t dump1) {
    // Three words make 12 bytes, the least that TEST_LOG accepts.
    uint32_t words[3] = {id, dump0, dump1};
    uint32_t returned;
    // The variable is set around this one call and removed again, so that other tests do not print
    // their entries.
    setenv("ZELK_EVENTLOG", "1", 1);
    testing::internal::CaptureStderr();
    NTSTATUS status = IoDeviceControl(file, TEST_LOG, words, sizeof words, nullptr, 0, &returned);
    std::string printed = testing::internal::GetCapturedStderr();
    unsetenv("ZELK_EVENTLOG");
    EXPECT_EQ(status, STATUS_SUCCESS);
    return printed;
}

TEST_F(Pnp, EventLogKeepsTheEntryWithItsDumpWords) {
    FILE_OBJECT* file = nullptr;
    ASSERT_EQ(TryOpen(1, &file), STATUS_SUCCESS);
    // The driver uses the id as both error code and unique value and adds STATUS_IO_DEVICE_ERROR
    // itself, which is the 0xC0000185 in the printed line.
    std::string printed = LogPrinted(file, 0xC0050013, 1, 0xDEAD);
    EXPECT_EQ(printed, "eventlog: \\Device\\KivTest1: 0xC0050013 status 0xC0000185 dump 0x00000001 0x0000DEAD\n");
    IoCloseFile(file);
    auto entries = EventLogEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, L"\\Device\\KivTest1");
    EXPECT_EQ(entries[0].errorCode, 0xC0050013u);
    EXPECT_EQ(entries[0].uniqueErrorValue, 0xC0050013u);
    EXPECT_EQ(entries[0].finalStatus, STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(entries[0].dumpData, (std::vector<uint32_t>{1, 0xDEAD}));
    // One byte over the largest entry size has to give a null pointer, not a shortened entry.
    EXPECT_EQ(IoAllocateErrorLogEntry(PnpPhysicalDevice(1), ERROR_LOG_MAXIMUM_SIZE + 1), nullptr);
}

TEST_F(Pnp, EventLogEntriesSayTheirDriversMessageText) {
    // The text uses %1 twice to show that each occurrence is replaced, and ends in a line break
    // that the expected text no longer has.
    static constexpr MESSAGE_TEXT kTable[] = {{0xC0050013, "Start of %1 failed; %1 stays off. Extra: a, b\r\n"}};
    FILE_OBJECT* file = nullptr;
    ASSERT_EQ(TryOpen(1, &file), STATUS_SUCCESS);
    DRIVER_OBJECT* driver = file->DeviceObject->DriverObject;
    IoSetMessageTable(driver, kTable);
    struct Case {
        uint32_t id;
        std::string text, printed;
    };
    // The first id is in the table. The second is one higher and is not, so its text stays empty
    // and the printed line ends after the dump words.
    const Case cases[] = {
        {0xC0050013, "Start of \\Device\\KivTest1 failed; \\Device\\KivTest1 stays off. Extra: a, b",
         "eventlog: \\Device\\KivTest1: 0xC0050013 status 0xC0000185 dump 0x00000001 0x00000002: Start of "
         "\\Device\\KivTest1 failed; \\Device\\KivTest1 stays off. Extra: a, b\n"},
        {0xC0050014, "", "eventlog: \\Device\\KivTest1: 0xC0050014 status 0xC0000185 dump 0x00000001 0x00000002\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Emptied in each round, so that exactly one entry is expected both times.
        ClearEventLog();
        EXPECT_EQ(LogPrinted(file, c.id, 1, 2), c.printed);
        auto entries = EventLogEntries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text, c.text);
    }
    // Takes the table off the driver again, so that it does not outlast this test.
    IoSetMessageTable(driver, {});
    IoCloseFile(file);
}

// What the kernel itself cannot use is in the event log too, with the line said on stderr.
TEST_F(Pnp, AnUnusableStateFolderAndARefusedMachineAreInTheEventLog) {
    ASSERT_NE(PnpPhysicalDevice(1), nullptr);
    // The folder name is worked out from the same description that SetUp booted, so it is the one
    // the kernel will want for device 1.
    std::filesystem::path folder = m_stateDir / zsim::StateFolder(TestMachine({1}).devices[0]).name();
    // A plain file takes the folder's place. This works only while the folder does not exist yet,
    // because a stream cannot open a directory for writing.
    std::ofstream(folder) << "a file where the folder belongs";
    FILE_OBJECT* file = nullptr;
    testing::internal::CaptureStderr();
    // The status differs from a missing name: the link is still there, and the open fails on the
    // state folder.
    EXPECT_EQ(TryOpen(1, &file), STATUS_IO_DEVICE_ERROR);
    std::string said = testing::internal::GetCapturedStderr();
    auto entries = EventLogEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, L"\\Device\\KivTest1");
    EXPECT_EQ(entries[0].errorCode, EVENT_STATE_FOLDER_UNUSABLE);
    EXPECT_EQ(entries[0].finalStatus, STATUS_IO_DEVICE_ERROR);
    EXPECT_NE(entries[0].text.find(folder.string() + ": cannot use it as the device's state folder"), std::string::npos)
        << entries[0].text;
    EXPECT_EQ(said, entries[0].text + "\n");

    // The kernel has to be down, or EnsureKernelBooted would have nothing to boot and would not
    // read the machine file.
    ShutdownKernel();
    std::filesystem::path machine = m_stateDir / "bad.xml";
    // The device element stands on the second line of the file, which is the line number expected
    // in the message below.
    std::ofstream(machine)
        << "<machine>\n  <device number=\"1\" connection=\"usb-high\" model=\"Brava9\"/>\n</machine>\n";
    setenv("ZELK_MACHINE", machine.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(EnsureKernelBooted());
    said = testing::internal::GetCapturedStderr();
    unsetenv("ZELK_MACHINE");
    entries = EventLogEntries();
    // One entry again: the state folder entry from the first half must be gone by now.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, kKernelEventSource);
    EXPECT_EQ(entries[0].errorCode, EVENT_MACHINE_REFUSED);
    EXPECT_EQ(entries[0].finalStatus, STATUS_DEVICE_CONFIGURATION_ERROR);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the text and leaves its end open.
    EXPECT_EQ(entries[0].text.rfind(machine.string() + ": line 2: <device>: unknown model", 0), 0u) << entries[0].text;
    EXPECT_EQ(said, entries[0].text + "\n");
}

}  // namespace
