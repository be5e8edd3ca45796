/*
 * Runs a small kernel driver inside the test process that answers the library's requests from a
 * script and records them. Boot registers the driver and starts a machine; AddDevice then makes
 * one device object per unit, which finds its ScriptedDevice by number. Each control request is
 * logged, answered by Serve, and then altered by an entry in the script's answers, if there is
 * one. Block transfers started by a sent command end at once or when a later request finds their
 * time has passed. The device table is shared by tests and driver, so scripts are set before Boot
 * or between calls, and TearDown empties the table only after the kernel has shut down.
 */
#include "library/tests/scripted_driver.h"

#include "library/include/zkapi.h"
#include "machine/boot/machine_boot.h"
#include "platform/clock/clock.h"
#include "platform/nt/nt.h"
#include "sim/device/command_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace libtest {
namespace {

using namespace nt;

std::map<int, ScriptedDevice>& Devices() {
    // Map nodes do not move when others are added, so a reference to one device stays valid until
    // the table is cleared.
    static std::map<int, ScriptedDevice> devices;
    return devices;
}

// Opens never touch a real user's device state.
class StateDir : public testing::Environment {
public:
    void SetUp() override {
        // This must be a writable array, because mkdtemp replaces the X characters in place; the
        // finished path is then used below.
        char pattern[] = "/tmp/zelk-library-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        setenv("ZELK_STATE_DIR", pattern, 1);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

private:
    std::filesystem::path m_dir;
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the object and deletes it.
[[maybe_unused]] testing::Environment* const g_stateDir = testing::AddGlobalTestEnvironment(new StateDir);

// The extension holds the unit number and not a pointer to the script, so each request looks the
// script up afresh.
struct Extension {
    int number;
    DEVICE_OBJECT* lower;
};

Extension* Ext(DEVICE_OBJECT* device) { return static_cast<Extension*>(device->DeviceExtension); }

// The result must be in the packet before IoCompleteRequest, after which the packet may no longer
// be touched. For this reason the status is returned from the parameter.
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
    // This is where a scripted open failure comes from; with a success status the open goes on to
    // its control requests.
    return Complete(irp, Device(Ext(device)->number).createStatus);
}

NTSTATUS DispatchSuccess(DEVICE_OBJECT*, IRP* irp) { return Complete(irp, STATUS_SUCCESS); }

NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    const uint8_t minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    if (minor != IRP_MN_REMOVE_DEVICE) return PassDown(device, irp);
    Extension* ext = Ext(device);
    // The lower driver gets the removal first, while this device is still attached. Detaching and
    // deleting come last, because the extension, and with it the number and the lower device, goes
    // away with the device object.
    const NTSTATUS status = PassDown(device, irp);
    IoDeleteSymbolicLink(L"\\DosDevices\\Kiv" + std::to_wstring(ext->number));
    IoDetachDevice(ext->lower);
    IoDeleteDevice(device);
    return status;
}

NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    // The next power request must be released before this one is passed down, and power requests
    // travel through PoCallDriver.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(Ext(device)->lower, irp);
}

void DropArea(ScriptedDevice& dev, size_t area) {
    // This gives back the reference that SetAreaEvent took on the event; without it the event
    // object would outlive the test.
    if (dev.areas[area] && dev.areas[area]->event != nullptr) ObDereferenceObject(dev.areas[area]->event);
    dev.areas[area].reset();
}

NTSTATUS DispatchClose(DEVICE_OBJECT* device, IRP* irp) {
    ScriptedDevice& dev = Device(Ext(device)->number);
    // Closing the device drops areas that were never released, together with their events, and
    // then any transfer still running.
    for (size_t area = 0; area < ZK_MAX_AREAS; ++area) DropArea(dev, area);
    dev.running.reset();
    return Complete(irp, STATUS_SUCCESS);
}

// Moves the running transfer's data through area 0 and sets the area's event when the data
// touch its window in its direction. A transfer without a fitting area 0 moves nothing.
void FinishTransfer(ScriptedDevice& dev) {
    // A copy is needed, since the reset on the next line destroys the transfer it came from.
    const ScriptedDevice::Transfer t = *dev.running;
    dev.running.reset();
    std::optional<ScriptedDevice::Area>& area = dev.areas[0];
    if (!area || t.length > area->length) return;
    const bool toHost = t.command == "TOHOST";
    if (t.command == "CLOAD") {
        // The loaded bytes are kept for the test to inspect. If they carry a command name, that
        // name stops being unknown, and a scripted load error waits for the next ";ERR;".
        dev.loaded.emplace_back(reinterpret_cast<const char*>(area->buffer), t.length);
        if (auto code = zsim::parseCommandCode({area->buffer, t.length})) dev.unknown.erase(code->name);
        if (!dev.cloadErr.empty()) dev.pendingErr = dev.cloadErr;
    } else {
        // The sum is made in size_t so that a high 32-bit address plus a length cannot wrap.
        // Growing the memory first also means that reading a part never written yields zeros.
        if (dev.memory.size() < size_t{t.address} + t.length) dev.memory.resize(size_t{t.address} + t.length);
        if (toHost)
            std::memcpy(area->buffer, dev.memory.data() + t.address, t.length);
        else
            std::memcpy(dev.memory.data() + t.address, area->buffer, t.length);
    }
    ++dev.transfersDone;
    // The transferred data start at offset 0, so the window is touched when it begins before their
    // end: with 64 bytes a window starting at 63 sets the event and one starting at 64 does not.
    if (area->event != nullptr && area->eventToHost == toHost && area->eventStart < t.length && area->eventLength > 0)
        KeSetEvent(area->event, 0, false);
}

// A block command starts a transfer that ends now or after the device's transfer time.
void StartTransfer(ScriptedDevice& dev, const std::string& text) {
    // Both numbers are hexadecimal: "TOHOST,$100,$40,0;" means address 256 and length 64. Text
    // that matches none of the forms starts no transfer.
    unsigned address = 0, length = 0;
    ScriptedDevice::Transfer t{};
    if (std::sscanf(text.c_str(), "TOHOST,$%x,$%x,0;", &address, &length) == 2)
        t.command = "TOHOST";
    else if (std::sscanf(text.c_str(), "TOZELK,$%x,$%x,0;", &address, &length) == 2)
        t.command = "TOZELK";
    else if (std::sscanf(text.c_str(), "CLOAD,0,$%x;", &length) == 1)
        t.command = "CLOAD";
    else
        return;
    t.address = address;
    t.length = length;
    t.endMillis = zclock::Clock::instance().nowMillis() + dev.transferMillis;
    dev.running = t;
    // With no transfer time the data have moved before the send request returns. Otherwise Serve
    // finishes the transfer on the first request after its end time.
    if (dev.transferMillis == 0) FinishTransfer(dev);
}

ZkStatus SetArea(ScriptedDevice& dev, uint32_t code, const std::string& in) {
    uint16_t area = 0, flag = 0;
    uint64_t address = 0;
    uint32_t length = 0;
    // The size of the input tells whether the record has the 64-bit or the 32-bit form; any other
    // size is refused.
    if (in.size() == sizeof(ZkAreaDesc64)) {
        ZkAreaDesc64 d;
        std::memcpy(&d, in.data(), sizeof d);
        area = d.area, address = d.address, length = d.length, flag = d.circular;
    } else if (in.size() == sizeof(ZkAreaDesc32)) {
        ZkAreaDesc32 d;
        std::memcpy(&d, in.data(), sizeof d);
        area = d.area, address = d.address, length = d.length, flag = d.circular;
    } else {
        return -610;
    }
    // The range check must precede the lookup below, which uses the area number as an index. A
    // circular request also needs its flag set.
    if (area >= ZK_MAX_AREAS || length > ZK_MAX_AREA_LENGTH || (code == CTL_SET_CIRCULAR && flag == 0)) return -529;
    if (dev.areas[area]) return -527;
    ScriptedDevice::Area a;
    // Driver and library share one process here, so the caller's address can be used directly as a
    // pointer.
    a.buffer = reinterpret_cast<uint8_t*>(address);
    a.length = length;
    a.circular = code == CTL_SET_CIRCULAR;
    dev.areas[area] = a;
    return 0;
}

ZkStatus SetAreaEvent(ScriptedDevice& dev, const std::string& in, bool caller32) {
    uint32_t area = 0, start = 0, length = 0;
    uint64_t handle = 0;
    bool toHost = false;
    if (caller32) {
        ZkEventDesc32 d;
        std::memcpy(&d, in.data(), sizeof d);
        area = static_cast<uint32_t>(d.area), handle = d.event, toHost = d.toHost != 0, start = d.start,
        length = d.length;
    } else {
        ZkEventDesc64 d;
        std::memcpy(&d, in.data(), sizeof d);
        // The 64-bit form packs the direction into the same word as the area, so the number is
        // masked to its low 16 bits; the 32-bit form has a field for each.
        area = d.area & 0xFFFF, handle = d.event, toHost = (d.area & ZK_EVENT_TO_HOST_BIT) != 0, start = d.start,
        length = d.length;
    }
    if (area >= ZK_MAX_AREAS) return -529;
    if (!dev.areas[area]) return -528;
    void* object = nullptr;
    // The new handle is resolved before the old event is released, so a bad handle leaves the
    // area's event as it was. Handle 0 skips this step and simply removes the event.
    if (handle != 0 && !NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(handle), EVENT_MODIFY_STATE,
                                                             ExEventObjectType, UserMode, &object, nullptr)))
        return -525;
    ScriptedDevice::Area& a = *dev.areas[area];
    if (a.event != nullptr) ObDereferenceObject(a.event);
    a.event = static_cast<KEVENT*>(object);
    a.eventToHost = toHost;
    a.eventStart = start;
    a.eventLength = length;
    return 0;
}

// The area of the last transfer in the record form of the caller.
template <class Desc>
void DescribeTransfer(const ScriptedDevice& dev, uint8_t* reply) {
    // Starting from zeros makes the record well defined when area 0 is not set: then only the
    // capacity is filled in.
    Desc desc{};
    if (const auto& area = dev.areas[0]) {
        desc.size = area->length;
        // The cast cuts the pointer to the width of the record's address field, which differs
        // between the two forms.
        desc.address = static_cast<decltype(desc.address)>(reinterpret_cast<uintptr_t>(area->buffer));
        desc.entries = 1;
        desc.entry[0].address = desc.address;
        desc.entry[0].count = area->length;
    }
    desc.capacity = ZK_TRANSFER_ENTRIES;
    std::memcpy(reply, &desc, sizeof desc);
}

// The usual answers of a device whose character rings the script holds.
void Serve(ScriptedDevice& dev, uint32_t code, const std::string& in, bool caller32, uint8_t* reply, uint32_t outLength,
           uint32_t& information, NTSTATUS& failure) {
    // The value starts two bytes in, behind the 16-bit status, where a 32-bit value is not
    // aligned; hence memcpy.
    const auto put16 = [&](int16_t v) { std::memcpy(reply + 2, &v, sizeof v); };
    const auto put32 = [&](int32_t v) { std::memcpy(reply + 2, &v, sizeof v); };
    ZkStatus status = 0;
    information = 24;
    // A line request uses the caller's buffer length as its line limit, so it may be shorter than
    // the fixed 24-byte reply.
    if (code != CTL_GET_LINE && outLength < 24) {
        failure = STATUS_BUFFER_TOO_SMALL;
        return;
    }
    // Lines due by now join the input ring.
    const uint64_t now = zclock::Clock::instance().nowMillis();
    std::erase_if(dev.later, [&](const ScriptedDevice::Later& later) {
        if (later.atMillis > now) return false;
        dev.input += later.text;
        return true;
    });
    // Time only advances the device when a request arrives. This comes before the switch so that
    // the request already sees the finished transfer.
    if (dev.running && dev.running->endMillis <= now) FinishTransfer(dev);
    // Cases that use this first check the input length, as it reads two bytes without looking.
    const auto area16 = [&] {
        uint16_t area;
        std::memcpy(&area, in.data(), sizeof area);
        return area;
    };
    switch (code) {
    case CTL_SEND_STRING:
        if (in.empty()) {
            failure = STATUS_INVALID_PARAMETER;
            return;
        }
        // A waiting error takes the place of the scripted ";ERR;" reply once; after that the usual
        // reply returns.
        if (in == ";ERR;" && !dev.pendingErr.empty()) {
            dev.input += dev.pendingErr;
            dev.pendingErr.clear();
        } else if (auto it = dev.replies.find(in); it != dev.replies.end()) {
            dev.input += it->second;
        }
        // An unknown command is accepted like any other, and the error shows only when ";ERR;" is
        // sent next.
        if (dev.unknown.count(in) != 0) dev.pendingErr = "255 0\r";
        StartTransfer(dev, in);
        break;
    case CTL_SEND_CHAR:
        if (dev.outputSpace <= 0) status = -522;
        break;
    case CTL_INPUT_COUNT: put16(static_cast<int16_t>(dev.input.size())); break;
    case CTL_LINE_COUNT: put16(static_cast<int16_t>(std::count(dev.input.begin(), dev.input.end(), '\r'))); break;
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
        // With a 10-byte buffer and a 12-character line, 7 characters are taken and a zero added,
        // or 8 without the zero. The rest stays in the ring for the next read.
        const size_t take = std::min<size_t>(end, outLength - (dev.terminateLines ? 3 : 2));
        std::memcpy(reply + 2, dev.input.data(), take);
        if (dev.terminateLines) reply[2 + take] = 0;
        // The carriage return is removed only along with the end of its line, so a line that was
        // cut still counts as one.
        dev.input.erase(0, take == end ? end + 1 : take);
        information = outLength;
        break;
    }
    case CTL_KILL_IO: dev.input.clear(); break;
    case CTL_RESET:
        dev.input.clear();
        dev.running.reset();  // a reset ends the block mode
        break;
    case CTL_FORCE_RESET: information = 0; break;  // as both drivers: no reply bytes
    case CTL_SET_AREA:
    case CTL_SET_CIRCULAR: status = SetArea(dev, code, in); break;
    case CTL_UNSET_AREA:
        if (in.size() < 22) {
            failure = STATUS_INVALID_PARAMETER;
            return;
        }
        // The order matters: the range is checked before the area is looked up, and area 0 stays
        // held while a transfer may still use its buffer.
        if (area16() >= ZK_MAX_AREAS)
            status = -529;
        else if (!dev.areas[area16()])
            status = -528;
        else if (dev.running && area16() == 0)
            status = -526;
        else
            DropArea(dev, area16());
        break;
    case CTL_SET_AREA_EVENT:
        if (in.size() < 22) {
            failure = STATUS_INVALID_PARAMETER;
            return;
        }
        status = SetAreaEvent(dev, in, caller32);
        break;
    case CTL_TRANSFER_ACTIVE: put16(dev.running ? 1 : 0); break;
    case CTL_GET_TRANSFER:
        if (outLength == sizeof(ZkTransferDesc64))
            DescribeTransfer<ZkTransferDesc64>(dev, reply);
        else if (outLength == sizeof(ZkTransferDesc32))
            DescribeTransfer<ZkTransferDesc32>(dev, reply);
        else
            failure = STATUS_BUFFER_TOO_SMALL;
        information = outLength;
        return;  // the record has no status word
    case CTL_GET_CIRCULAR_BLOCK:
    case CTL_FREE_CIRCULAR_BLOCK:
        if (in.size() < 22) {
            failure = STATUS_INVALID_PARAMETER;
            return;
        }
        // An area that exists but was not set as circular gets the same status as one that is not
        // set.
        if (area16() >= ZK_MAX_AREAS || !dev.areas[area16()] || !dev.areas[area16()]->circular) {
            status = -528;
            break;
        }
        std::memcpy(reply + 2, &dev.circOffset, 4);
        std::memcpy(reply + 6, &dev.circSize, 4);
        break;
    case CTL_SELFTEST_START:
    case CTL_DEBUG_ENTER:
    case CTL_DEBUG_LEAVE:
    case CTL_DEBUG_PEEK:
    case CTL_DEBUG_POKE:
    case CTL_DEBUG_RAMP_DATA:
    case CTL_DEBUG_RAMP_ADDRESS:
    case CTL_DEBUG_STOP_LOOP: break;
    case CTL_SELFTEST_RESULT: std::memcpy(reply + 2, dev.selfTest.data(), 12); break;
    case CTL_DEBUG_DATA: put32(dev.debugData); break;
    case CTL_DRIVER_VERSION: put32(dev.version); break;
    case CTL_CHECK_STATE: put16(dev.state); break;
    case CTL_GET_TYPE: put16(dev.wireType); break;
    case CTL_TRANSFER_FLAGS: put32(static_cast<int32_t>(dev.flags)); break;
    default: failure = STATUS_INVALID_DEVICE_REQUEST; return;
    }
    // The status goes in last and fills the first two bytes, which the values above leave free.
    std::memcpy(reply, &status, sizeof status);
}

NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const uint32_t code = stack->Parameters.DeviceIoControl.IoControlCode;
    const uint32_t inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const uint32_t outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);

    ScriptedDevice& dev = Device(Ext(device)->number);
    // Input and output share the system buffer, so the input is copied before a reply is written
    // over it.
    std::string in(reinterpret_cast<const char*>(buffer), inLength);
    // Logging comes before the answer, so requests that fail are recorded as well.
    dev.requests.push_back({code, in});

    // At least 24 bytes are set aside even for a shorter caller buffer, because Serve writes fixed
    // fields without checking the length.
    std::vector<uint8_t> reply(std::max<uint32_t>(outLength, 24), 0);
    uint32_t information = 0;
    NTSTATUS failure = STATUS_SUCCESS;
    Serve(dev, code, in, IoIs32bitProcess(irp), reply.data(), outLength, information, failure);
    // The script alters the answer after Serve has run, so the device's state changes even when
    // the caller is told of an error.
    if (auto it = dev.answers.find(code); it != dev.answers.end()) {
        const Answer& answer = it->second;
        if (answer.fail) failure = *answer.fail;
        if (answer.status) std::memcpy(reply.data(), &*answer.status, sizeof(ZkStatus));
        if (answer.information) information = *answer.information;
    }
    if (!NT_SUCCESS(failure)) return Complete(irp, failure);
    // A scripted length may exceed the caller's buffer; copying more than outLength would run past
    // its end.
    information = std::min(information, outLength);
    std::memcpy(buffer, reply.data(), information);
    return Complete(irp, STATUS_SUCCESS, information);
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* pdo) {
    HANDLE key = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_QUERY_VALUE, &key);
    if (!NT_SUCCESS(status)) return status;
    // The value arrives behind a header, so the buffer has room for that and one 32-bit number.
    uint8_t record[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(uint32_t)] = {};
    uint32_t length = 0;
    status = ZwQueryValueKey(key, L"Number", KeyValuePartialInformation, record, sizeof record, &length);
    ZwClose(key);
    if (!NT_SUCCESS(status)) return status;
    uint32_t number = 0;
    std::memcpy(&number, reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(record)->Data, sizeof number);

    DEVICE_OBJECT* device = nullptr;
    const std::wstring name = L"\\Device\\KivZelk" + std::to_wstring(number);
    // The device is created as exclusive, which allows one open handle at a time.
    status = IoCreateDevice(driver, sizeof(Extension), name, FILE_DEVICE_UNKNOWN, 0, true, &device);
    if (!NT_SUCCESS(status)) return status;
    Ext(device)->number = static_cast<int>(number);
    Ext(device)->lower = IoAttachDeviceToDeviceStack(device, pdo);
    IoCreateSymbolicLink(L"\\DosDevices\\Kiv" + std::to_wstring(number), name);
    device->Flags |= DO_BUFFERED_IO;
    // Clearing this flag comes last, when the extension and the stack are ready, since until then
    // the device accepts no opens.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const std::wstring&) {
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchSuccess;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    return STATUS_SUCCESS;
}

}  // namespace

size_t ScriptedDevice::count(uint32_t code) const {
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const Request& r) { return r.code == code; }));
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

// The first use of a number creates a device with default settings, so a test can prepare its
// script before Boot.
ScriptedDevice& Device(int number) { return Devices()[number]; }

void LibraryTest::Boot(const std::vector<int>& numbers) {
    // The driver must be registered before the machine boots, because booting is what finds
    // drivers for the devices.
    RegisterDriver({L"zklibtest", zmachine::AnyConnectionIds(), DriverEntry});
    zsim::MachineDesc machine;
    machine.source = "library test";
    for (int number : numbers) {
        zsim::DeviceDesc desc;
        desc.number = number;
        machine.devices.push_back(desc);
        Device(number);
    }
    zmachine::BootMachine(machine);
}

int16_t LibraryTest::BootAndOpen(int number) {
    Boot({number});
    const int16_t hand = ZkOpenZelk(static_cast<int16_t>(number));
    EXPECT_EQ(hand, number - 1);
    // The requests of the open are dropped, so a test sees only those its own calls cause.
    Device(number).requests.clear();
    return hand;
}

void LibraryTest::TearDown() {
    // The handles are closed while the driver can still answer, and closing one that is not open
    // only returns a status. The table is cleared after the shutdown, since the close and remove
    // requests still use it.
    for (int16_t hand = 0; hand < 8; ++hand) ZkCloseZelk(hand);
    ShutdownKernel();
    Devices().clear();
    zclock::Clock::instance().reset();
}

}  // namespace libtest
