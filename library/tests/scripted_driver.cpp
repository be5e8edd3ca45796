#include "library/tests/scripted_driver.h"

#include "library/include/zkapi.h"
#include "platform/nt/nt.h"
#include "platform/sim/clock/clock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace libtest {
namespace {

using namespace nt;

std::map<int, ScriptedDevice>& Devices() {
    static std::map<int, ScriptedDevice> devices;
    return devices;
}

// Opens never touch a real user's device state.
class StateDir : public testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/zelk-library-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("ZELK_STATE_DIR", pattern, 1);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

private:
    std::filesystem::path m_dir;
};
[[maybe_unused]] testing::Environment* const g_stateDir = testing::AddGlobalTestEnvironment(new StateDir);

struct Extension {
    int number;
    DEVICE_OBJECT* lower;
};

Extension* Ext(DEVICE_OBJECT* device) { return static_cast<Extension*>(device->DeviceExtension); }

NTSTATUS Complete(IRP* irp, NTSTATUS status, uint64_t information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PassDown(DEVICE_OBJECT* device, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(Ext(device)->lower, irp);
}

NTSTATUS DispatchCreate(DEVICE_OBJECT* device, IRP* irp) {
    return Complete(irp, Device(Ext(device)->number).createStatus);
}

NTSTATUS DispatchSuccess(DEVICE_OBJECT*, IRP* irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    const uint8_t minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor != IRP_MN_REMOVE_DEVICE) return PassDown(device, irp);
    Extension* ext = Ext(device);
    const NTSTATUS status = PassDown(device, irp);
    IoDeleteSymbolicLink(L"\\DosDevices\\Kiv" + std::to_wstring(ext->number));
    IoDetachDevice(ext->lower);
    IoDeleteDevice(device);
    return status;
}

NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Ext(device)->lower, irp);
}

// The usual answers of a device whose character rings the script holds.
void Serve(ScriptedDevice& dev, uint32_t code, const std::string& in, uint8_t* reply, uint32_t outLength,
           uint32_t& information, NTSTATUS& failure) {
    const auto put16 = [&](int16_t v) { std::memcpy(reply + 2, &v, sizeof v); };
    const auto put32 = [&](int32_t v) { std::memcpy(reply + 2, &v, sizeof v); };
    ZkStatus status = 0;
    information = 24;
    if (code != CTL_GET_LINE && outLength < 24) {
        failure = STATUS_BUFFER_TOO_SMALL;
        return;
    }
    // Lines due by now join the input ring.
    const uint64_t now = zsim::Clock::instance().nowMillis();
    std::erase_if(dev.later, [&](const ScriptedDevice::Later& later) {
        if (later.atMillis > now) return false;
        dev.input += later.text;
        return true;
    });
    switch (code) {
    case CTL_SEND_STRING:
        if (in.empty()) {
            failure = STATUS_INVALID_PARAMETER;
            return;
        }
        if (auto it = dev.replies.find(in); it != dev.replies.end()) dev.input += it->second;
        break;
    case CTL_SEND_CHAR:
        if (dev.outputSpace <= 0) status = -522;
        break;
    case CTL_INPUT_COUNT: put16(static_cast<int16_t>(dev.input.size())); break;
    case CTL_LINE_COUNT:
        put16(static_cast<int16_t>(std::count(dev.input.begin(), dev.input.end(), '\r')));
        break;
    case CTL_OUTPUT_SPACE: put16(dev.outputSpace); break;
    case CTL_GET_LINE: {
        // At most outLength - 3 characters up to the carriage return, which becomes the zero.
        const size_t end = dev.input.find('\r');
        if (outLength < 3 || end == std::string::npos) {
            status = -523;
            information = outLength < 2 ? 0 : outLength;
            if (outLength >= 3) reply[2] = 0;
            break;
        }
        const size_t take = std::min<size_t>(end, outLength - (dev.terminateLines ? 3 : 2));
        std::memcpy(reply + 2, dev.input.data(), take);
        if (dev.terminateLines) reply[2 + take] = 0;
        dev.input.erase(0, take == end ? end + 1 : take);
        information = outLength;
        break;
    }
    case CTL_KILL_IO:
    case CTL_RESET: dev.input.clear(); break;
    case CTL_FORCE_RESET: information = 0; break;  // as both drivers: no reply bytes
    case CTL_UNSET_AREA: break;
    case CTL_DRIVER_VERSION: put32(dev.version); break;
    case CTL_CHECK_STATE: put16(dev.state); break;
    case CTL_GET_TYPE: put16(dev.wireType); break;
    case CTL_TRANSFER_FLAGS: put32(static_cast<int32_t>(dev.flags)); break;
    default: failure = STATUS_INVALID_DEVICE_REQUEST; return;
    }
    std::memcpy(reply, &status, sizeof status);
}

NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const uint32_t code = stack->Parameters.DeviceIoControl.IoControlCode;
    const uint32_t inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const uint32_t outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);

    ScriptedDevice& dev = Device(Ext(device)->number);
    std::string in(reinterpret_cast<const char*>(buffer), inLength);
    dev.requests.push_back({code, in});

    std::vector<uint8_t> reply(std::max<uint32_t>(outLength, 24), 0);
    uint32_t information = 0;
    NTSTATUS failure = STATUS_SUCCESS;
    Serve(dev, code, in, reply.data(), outLength, information, failure);
    if (auto it = dev.answers.find(code); it != dev.answers.end()) {
        const Answer& answer = it->second;
        if (answer.fail) failure = *answer.fail;
        if (answer.status) std::memcpy(reply.data(), &*answer.status, sizeof(ZkStatus));
        if (answer.information) information = *answer.information;
    }
    if (!NT_SUCCESS(failure)) return Complete(irp, failure);
    information = std::min(information, outLength);
    std::memcpy(buffer, reply.data(), information);
    return Complete(irp, STATUS_SUCCESS, information);
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    HANDLE key = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_QUERY_VALUE, &key);
    if (!NT_SUCCESS(status)) return status;
    uint8_t record[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(uint32_t)] = {};
    uint32_t length = 0;
    status = ZwQueryValueKey(key, L"Number", KeyValuePartialInformation, record, sizeof record, &length);
    ZwClose(key);
    if (!NT_SUCCESS(status)) return status;
    uint32_t number = 0;
    std::memcpy(&number, reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(record)->Data, sizeof number);

    DEVICE_OBJECT* device = nullptr;
    const std::wstring name = L"\\Device\\KivZelk" + std::to_wstring(number);
    status = IoCreateDevice(driver, sizeof(Extension), name, FILE_DEVICE_UNKNOWN, 0, true, &device);
    if (!NT_SUCCESS(status)) return status;
    Ext(device)->number = static_cast<int>(number);
    Ext(device)->lower = IoAttachDeviceToDeviceStack(device, pdo);
    IoCreateSymbolicLink(L"\\DosDevices\\Kiv" + std::to_wstring(number), name);
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const std::wstring&) {
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchSuccess;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchSuccess;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    return STATUS_SUCCESS;
}

}  // namespace

size_t ScriptedDevice::count(uint32_t code) const {
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                             [&](const Request& r) { return r.code == code; }));
}

std::vector<uint32_t> ScriptedDevice::codes() const {
    std::vector<uint32_t> out;
    for (const Request& r : requests) out.push_back(r.code);
    return out;
}

std::vector<std::string> ScriptedDevice::sent() const {
    std::vector<std::string> out;
    for (const Request& r : requests)
        if (r.code == CTL_SEND_STRING) out.push_back(r.input);
    return out;
}

ScriptedDevice& Device(int number) { return Devices()[number]; }

void LibraryTest::Boot(const std::vector<int>& numbers) {
    RegisterDriver({L"zklibtest",
                    {zsim::Connection::UsbFull, zsim::Connection::UsbHigh, zsim::Connection::Isa,
                     zsim::Connection::AmccPci, zsim::Connection::SecondPci},
                    DriverEntry});
    zsim::MachineDesc machine;
    machine.source = "library test";
    for (int number : numbers) {
        zsim::DeviceDesc desc;
        desc.number = number;
        machine.devices.push_back(desc);
        Device(number);
    }
    BootKernel(machine);
}

int16_t LibraryTest::BootAndOpen(int number) {
    Boot({number});
    const int16_t hand = ZkOpenZelk(static_cast<int16_t>(number));
    EXPECT_EQ(hand, number - 1);
    Device(number).requests.clear();
    return hand;
}

void LibraryTest::TearDown() {
    for (int16_t hand = 0; hand < 8; ++hand) ZkCloseZelk(hand);
    ShutdownKernel();
    Devices().clear();
    zsim::Clock::instance().reset();
}

}  // namespace libtest
