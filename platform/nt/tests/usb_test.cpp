// The USB bus interface: request blocks sent to a USB device's physical device object and
// served by the simulated host controller, as a function driver sends them.
#include "platform/nt/usb.h"

#include "machine/boot/usb_bus.h"
#include "platform/nt/tests/test_driver.h"
#include "sim/usb/function.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nt;
namespace zu = zsim::usb;

// A negative timeout is relative to now and counts units of 100 ns: 20,000,000 of them make two
// seconds.
constexpr int64_t kTwoSeconds = -20'000'000;

// One internal request to the physical device, sent like a driver's own reusable request: its
// completion routine keeps it, records where it ran and sets an event.
class Request {
public:
    explicit Request(DEVICE_OBJECT* pdo, uint32_t code = IOCTL_INTERNAL_USB_SUBMIT_URB) : m_pdo(pdo), m_code(code) {
        // StackSize covers the device that is called; one location more than it needs is
        // allocated.
        m_irp = IoAllocateIrp(pdo->StackSize + 1, false);
        // A notification event stays set until it is cleared, so completed() can look at it first
        // and wait() still finds it set.
        KeInitializeEvent(&m_done, NotificationEvent, false);
    }
    // The request must have ended by now: the completion routine gets `this` as its context and
    // the IRP is freed here.
    ~Request() { IoFreeIrp(m_irp); }

    // Sends the request and returns at once with the driver's answer. For a request block the host
    // answers STATUS_PENDING even when the completion routine has already run, so callers use
    // completed() or wait() to learn the outcome.
    NTSTATUS send(void* argument) {
        // Puts the IRP back into its starting state, the cancel flag included. Without it a
        // request that was cancelled once would be cancelled again on its next send, because the
        // host looks at that flag before it tries the transfer.
        IoReuseIrp(m_irp, STATUS_NOT_SUPPORTED);
        // Cleared before the call, since the completion routine may run inside IoCallDriver;
        // clearing afterwards would wipe out its signal and wait() would time out.
        KeClearEvent(&m_done);
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(m_irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = m_code;
        // What the argument points to depends on the code: a URB for a submit, a uint32_t that
        // receives the port status, and nothing for a port reset.
        next->Parameters.Others.Argument1 = argument;
        // The three flags ask for the routine on success, on error and on cancel, so the event is
        // set however the request ends.
        IoSetCompletionRoutine(m_irp, Completed, this, true, true, true);
        return IoCallDriver(m_pdo, m_irp);
    }
    // The final status; fails the test when nothing completes within two seconds.
    NTSTATUS wait() {
        int64_t timeout = kTwoSeconds;
        EXPECT_EQ(KeWaitForSingleObject(&m_done, Executive, KernelMode, false, &timeout), STATUS_SUCCESS);
        // The status can still be read here because the completion routine kept the IRP from being
        // finished off by the I/O manager.
        return m_irp->IoStatus.Status;
    }
    // Sends and, only when the answer is STATUS_PENDING, waits for the final status; another
    // answer is taken as final. The argument must stay valid until this returns.
    NTSTATUS run(void* argument) {
        NTSTATUS status = send(argument);
        return status == STATUS_PENDING ? wait() : status;
    }
    bool completed() { return KeReadStateEvent(&m_done) != 0; }
    IRP* irp() { return m_irp; }
    // This and the thread id are written before the event is set, so read them after wait() or
    // after completed() has returned true.
    KIRQL completionIrql = PASSIVE_LEVEL;
    std::thread::id completionThread;
    std::function<void()> onCompletion;  // runs inside the completion routine

private:
    static NTSTATUS Completed(DEVICE_OBJECT*, IRP*, void* context) {
        auto* self = static_cast<Request*>(context);
        self->completionIrql = KeGetCurrentIrql();
        self->completionThread = std::this_thread::get_id();
        if (self->onCompletion) self->onCompletion();
        // Set last: the thread it releases may read the recorded fields or send the request again
        // straight away.
        KeSetEvent(&self->m_done, 0, false);
        // Stops the completion here, which leaves the IRP with its Request to be reused or freed.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    DEVICE_OBJECT* m_pdo;
    uint32_t m_code;
    IRP* m_irp;
    KEVENT m_done;
};

// Boots a machine with one USB device and talks to its physical device object through Request.
// Tests that use pipes call configure() first, because pipe(), send(), buildRead() and echo() look
// handles up in `interface`. After bootWith() those handles belong to a machine that is gone, so
// configure() has to run again.
class UsbBus : public zktest::KernelTest {
protected:
    void SetUp() override {
        // Comes before the base SetUp, which boots the machine: the bus has to be registered by
        // then.
        zmachine::RegisterUsbBus();
        KernelTest::SetUp();
        pdo = PnpPhysicalDevice(1);
        // A fatal failure in SetUp keeps the test body from running with a null device.
        ASSERT_NE(pdo, nullptr);
    }
    // Replaces the machine of SetUp by one with the given speed and pipe layout. `pdo` is fetched
    // again because the earlier pointer belonged to the machine that was shut down.
    void bootWith(zsim::Connection connection, int subclass = 0) {
        zsim::MachineDesc machine = zktest::TestMachine({1});
        machine.devices[0].connection = connection;
        machine.devices[0].usbSubclass = subclass;
        Reboot(machine);
        pdo = PnpPhysicalDevice(1);
    }
    // Looked up on each call instead of being stored, so it follows a reboot.
    zu::UsbFunction& function() { return *zmachine::UsbFunctionOf(1); }

    // The temporary Request lives until run() has returned, which is after the wait. The result is
    // the NTSTATUS; the USB status is left in the block's header.
    NTSTATUS submit(URB& urb) { return Request(pdo).run(&urb); }

    std::vector<uint8_t> configurationDescriptor() {
        std::vector<uint8_t> buffer(521);
        URB urb;
        UsbBuildGetDescriptorRequest(&urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, buffer.data(), 521);
        EXPECT_EQ(submit(urb), STATUS_SUCCESS);
        // The host replaces the requested length by the number of bytes it delivered: of the 521
        // asked for, the four-pipe layout returns 46.
        buffer.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
        return buffer;
    }
    // Selects the configuration with interface 0; the pipes' handles land in `pipes`.
    void configure() {
        m_configuration = configurationDescriptor();
        auto* config = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(m_configuration.data());
        // The second, zeroed entry ends the list, since the request builder walks until it meets a
        // null InterfaceDescriptor.
        USBD_INTERFACE_LIST_ENTRY list[2] = {};
        list[0].InterfaceDescriptor =
            USBD_ParseConfigurationDescriptorEx(config, m_configuration.size(), config, 0, 0, -1, -1, -1);
        ASSERT_NE(list[0].InterfaceDescriptor, nullptr);
        URB* urb = USBD_CreateConfigurationRequestEx(config, m_configuration.size(), list);
        ASSERT_NE(urb, nullptr);
        // Must be set before the submit: the host records each pipe's limit while it selects the
        // configuration and holds later transfers to that value.
        for (uint32_t p = 0; p < list[0].Interface->NumberOfPipes; ++p)
            list[0].Interface->Pipes[p].MaximumTransferSize = 0x4000;
        ASSERT_EQ(submit(*urb), STATUS_SUCCESS);
        // Copied before the free, because list[0].Interface points into the request block itself.
        // The copy includes the pipe handles the host has just filled in.
        interface = *list[0].Interface;
        ExFreePool(urb);
    }
    // Finds the handle by endpoint address, where the top bit marks the in direction: 0x01 is out
    // and 0x81 is in. An unknown endpoint fails the test and gives null.
    USBD_PIPE_HANDLE pipe(uint8_t endpoint) {
        for (uint32_t p = 0; p < interface.NumberOfPipes; ++p)
            if (interface.Pipes[p].EndpointAddress == endpoint) return interface.Pipes[p].PipeHandle;
        ADD_FAILURE() << "no pipe for endpoint " << int(endpoint);
        return nullptr;
    }
    // Writes to endpoint 0x01, so it works only with layouts that have that pipe. The copy gives
    // the block a writable buffer, and it outlives the transfer because submit() waits.
    NTSTATUS send(const std::string& text) {
        std::string copy = text;
        URB urb;
        UsbBuildInterruptOrBulkTransferRequest(&urb, pipe(0x01), copy.data(), static_cast<uint32_t>(copy.size()),
                                               USBD_TRANSFER_DIRECTION_OUT);
        return submit(urb);
    }
    // Builds a 256-byte character read into `buffer`.
    void buildRead(URB& urb, std::vector<uint8_t>& buffer) {
        // The block keeps a pointer to this storage, so the vector must not be resized or
        // destroyed while the read is pending.
        buffer.assign(256, 0);
        // The short-transfer flag is needed because replies are far shorter than the buffer: "0
        // 0\r" fills 4 of 256 bytes, which would otherwise count as an error.
        UsbBuildInterruptOrBulkTransferRequest(&urb, pipe(0x81), buffer.data(), 256,
                                               USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    }
    // A character read is pending while the device is sent "ERR;": its reply comes back.
    std::string echo(Request& read) {
        URB urb;
        std::vector<uint8_t> buffer;
        buildRead(urb, buffer);
        // Both the block and the buffer are locals that the host writes to, so the read has to end
        // in this function, which the wait below sees to.
        EXPECT_EQ(read.send(&urb), STATUS_PENDING);
        EXPECT_EQ(send("ERR;"), STATUS_SUCCESS);
        EXPECT_EQ(read.wait(), STATUS_SUCCESS);
        return text(urb, buffer);
    }
    // Valid only after completion, when TransferBufferLength holds the count moved and no longer
    // the size asked for.
    std::string text(const URB& urb, const std::vector<uint8_t>& buffer) {
        return std::string(buffer.begin(), buffer.begin() + urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
    }
    uint32_t portStatus() {
        // Starts at a value that differs from 0, the answer for an unplugged device, so a request
        // that wrote nothing shows up.
        uint32_t status = 0xFFFF;
        EXPECT_EQ(Request(pdo, IOCTL_INTERNAL_USB_GET_PORT_STATUS).run(&status), STATUS_SUCCESS);
        return status;
    }

    DEVICE_OBJECT* pdo = nullptr;
    // A copy of what the last configure() got; its handles end with a reboot or another
    // configuration request.
    USBD_INTERFACE_INFORMATION interface {};
    std::vector<uint8_t> m_configuration;
};

// ---- descriptors and configuration ----------------------------------------------------------

TEST_F(UsbBus, DeviceDescriptorCarriesTheModelInBcdDevice) {
    USB_DEVICE_DESCRIPTOR d{};
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &d, sizeof d);
    ASSERT_EQ(submit(urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
    // The host writes back the bytes delivered; a device descriptor is 18 bytes long.
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, 18u);
    EXPECT_EQ(d.bDescriptorType, USB_DEVICE_DESCRIPTOR_TYPE);
    EXPECT_EQ(d.bcdDevice, 0x0500);  // BravaZelk-3
}

TEST_F(UsbBus, SelectedConfigurationGivesTheBulkPipesOfTheLayoutSizedBySpeed) {
    struct Case {
        zsim::Connection connection;
        int subclass;
        uint16_t maxPacket;
        std::vector<uint8_t> endpoints;
    };
    // Full speed goes with packets of 64 bytes and high speed with 512. Subclass 0 has four pipes;
    // 1 and 2 lack the out pipe 0x01. The endpoints stand in descriptor order, which the
    // comparison below relies on.
    const Case cases[] = {
        {zsim::Connection::UsbFull, 0, 64, {0x01, 0x81, 0x02, 0x82}},
        {zsim::Connection::UsbHigh, 0, 512, {0x01, 0x81, 0x02, 0x82}},
        {zsim::Connection::UsbHigh, 1, 512, {0x81, 0x02, 0x82}},
        {zsim::Connection::UsbFull, 2, 64, {0x81, 0x02, 0x82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subclass);
        bootWith(c.connection, c.subclass);
        configure();
        EXPECT_EQ(interface.SubClass, c.subclass);
        ASSERT_EQ(interface.NumberOfPipes, c.endpoints.size());
        for (uint32_t p = 0; p < interface.NumberOfPipes; ++p) {
            EXPECT_EQ(interface.Pipes[p].EndpointAddress, c.endpoints[p]);
            EXPECT_EQ(interface.Pipes[p].MaximumPacketSize, c.maxPacket);
            EXPECT_EQ(interface.Pipes[p].PipeType, UsbdPipeTypeBulk);
            EXPECT_EQ(interface.Pipes[p].MaximumTransferSize, 0x4000u);
            EXPECT_NE(interface.Pipes[p].PipeHandle, nullptr);
            // Handles are built from the configuration's generation and the pipe's place: a new
            // host's first selection moves the generation from 1 to 2, so its pipes get 0x20001,
            // 0x20002 and so on.
            for (uint32_t q = 0; q < p; ++q) EXPECT_NE(interface.Pipes[p].PipeHandle, interface.Pipes[q].PipeHandle);
        }
    }
    // Three pipes: characters go out by vendor request and come back on the character-in pipe.
    Request read(pdo);
    URB urb;
    std::vector<uint8_t> buffer;
    // The last machine of the loop is still running. It has subclass 2 and no pipe 0x01, so echo()
    // cannot be used here.
    buildRead(urb, buffer);
    ASSERT_EQ(read.send(&urb), STATUS_PENDING);
    char text[] = "ERR;";
    URB out;
    // The length 4 leaves out the string's terminating zero.
    UsbBuildVendorRequest(&out, USBD_TRANSFER_DIRECTION_OUT, 0x5D, 0, 0, text, 4);
    EXPECT_EQ(submit(out), STATUS_SUCCESS);
    ASSERT_EQ(read.wait(), STATUS_SUCCESS);
    // `this->` is needed because the local array `text` hides the method.
    EXPECT_EQ(this->text(urb, buffer), "0 0\r");
}

TEST_F(UsbBus, ParserAndRequestBuilderStayInsideTheBytesGiven) {
    std::vector<uint8_t> bytes = configurationDescriptor();
    // The sum is 9 + 9 + 4 × 7 = 46, so the interface takes bytes 9 to 17 and the last endpoint
    // bytes 39 to 45. A length of 14 cuts the interface; 45 leaves it whole but takes the last
    // byte of the endpoint, so parsing works and building does not.
    ASSERT_EQ(bytes.size(), 46u);  // configuration, interface, four endpoints
    auto* config = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
    struct Case {
        size_t length;
        bool parses, builds;
    };
    // Cut before the interface, inside it, inside the last endpoint, whole.
    for (Case c : {Case{8, false, false}, Case{14, false, false}, Case{45, true, false}, Case{46, true, true}}) {
        SCOPED_TRACE(c.length);
        const USB_INTERFACE_DESCRIPTOR* d =
            USBD_ParseConfigurationDescriptorEx(config, c.length, config, 0, 0, -1, -1, -1);
        EXPECT_EQ(d != nullptr, c.parses);
        if (d == nullptr) continue;
        USBD_INTERFACE_LIST_ENTRY list[2] = {{d, nullptr}, {nullptr, nullptr}};
        URB* urb = USBD_CreateConfigurationRequestEx(config, c.length, list);
        EXPECT_EQ(urb != nullptr, c.builds);
        if (urb != nullptr) ExFreePool(urb);
    }
    // There is no interface 1, so the walk passes every descriptor and ends without a match.
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, bytes.size(), config, 1, 0, -1, -1, -1), nullptr);
    // A descriptor of length 0 ends the walk instead of looping on it.
    bytes[9] = 0;
    // Byte 9 is the interface's own length field, right after the 9-byte configuration header. A
    // length below 2 is treated as malformed, so the parser gives up there.
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(config, bytes.size(), config, 0, 0, -1, -1, -1), nullptr);
}

// ---- bulk transfers -------------------------------------------------------------------------

// Whichever thread moves it (the host thread, or the sender whose transfer let it move).
TEST_F(UsbBus, BulkTransfersCompleteAtDispatchLevel) {
    configure();
    Request read(pdo);
    EXPECT_EQ(echo(read), "0 0\r");
    // The sender ran at passive level; the host raises the level itself around each completion.
    EXPECT_EQ(read.completionIrql, DISPATCH_LEVEL);
    EXPECT_EQ(UsbRequestsQueued(1), 0u);
}

// A sender at DISPATCH_LEVEL that holds no spin lock (a DPC) may see a transfer the function
// can finish at once complete before its send returns; any other goes to the host thread.
TEST_F(UsbBus, TransferThatCanFinishAtOnceCompletesInADpcThatHoldsNoLock) {
    configure();
    struct Case {
        const char* what;
        bool dispatch, spinLock, here;
    };
    const Case cases[] = {
        {"passive level", false, false, true},
        {"dispatch level", true, false, true},
        {"dispatch level under a spin lock", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply is made ready first, so that the read below finds data and can finish at once.
        ASSERT_EQ(send("ERR;"), STATUS_SUCCESS);
        Request read(pdo);
        URB urb;
        std::vector<uint8_t> buffer;
        buildRead(urb, buffer);
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KIRQL old = PASSIVE_LEVEL;
        // Taking the spin lock raises the level by itself, so a case needs one of the two
        // branches, never both.
        if (c.spinLock)
            KeAcquireSpinLock(&lock, &old);
        else if (c.dispatch)
            KeRaiseIrql(DISPATCH_LEVEL, &old);
        EXPECT_EQ(read.send(&urb), STATUS_PENDING);
        // Sampled before the lock or the level is given back, so it tells what happened during the
        // send.
        bool completedInSend = read.completed();
        // The level has to come down before wait(), because a thread may not block at
        // DISPATCH_LEVEL.
        if (c.spinLock)
            KeReleaseSpinLock(&lock, old);
        else if (c.dispatch)
            KeLowerIrql(old);
        EXPECT_EQ(read.wait(), STATUS_SUCCESS);
        EXPECT_EQ(text(urb, buffer), "0 0\r");
        // The host thread may have been as quick; only where it ran tells.
        if (c.here) {
            EXPECT_TRUE(completedInSend);
        }
        // This is the deciding check: under a spin lock the host only queues the read and wakes
        // its own thread, so the completion must have run elsewhere.
        EXPECT_EQ(read.completionThread == std::this_thread::get_id(), c.here);
        EXPECT_EQ(read.completionIrql, DISPATCH_LEVEL);
    }
    // A transfer that must wait is queued from a DPC too; the send that lets it move moves it.
    // The host thread, woken by the data as well, may be the one that takes it.
    Request read(pdo);
    URB urb;
    std::vector<uint8_t> buffer;
    buildRead(urb, buffer);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(read.send(&urb), STATUS_PENDING);
    KeLowerIrql(old);
    // Nothing has been written to the device yet, so the read was tried, found no data and stayed
    // queued.
    EXPECT_FALSE(read.completed());
    EXPECT_EQ(send("ERR;"), STATUS_SUCCESS);
    EXPECT_EQ(read.wait(), STATUS_SUCCESS);
    EXPECT_EQ(text(urb, buffer), "0 0\r");
    EXPECT_EQ(read.completionIrql, DISPATCH_LEVEL);
}

// The requests of a driver's start and reset are answered by the sender's own thread, so a busy
// machine that leaves the host thread unscheduled cannot time them out.
TEST_F(UsbBus, ControlRequestsTheFunctionAnswersAtOnceCompleteBeforeTheSendReturns) {
    std::vector<uint8_t> configuration = configurationDescriptor();
    auto* config = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    list[0].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(config, configuration.size(), config, 0, 0, -1, -1, -1);
    ASSERT_NE(list[0].InterfaceDescriptor, nullptr);
    URB* select = USBD_CreateConfigurationRequestEx(config, configuration.size(), list);
    ASSERT_NE(select, nullptr);
    USB_DEVICE_DESCRIPTOR device{};
    URB descriptor, status;
    UsbBuildGetDescriptorRequest(&descriptor, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &device, sizeof device);
    uint8_t words[8] = {};
    UsbBuildVendorRequest(&status, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0x00, 0, 0, words, 8);
    // The three kinds take different paths in the host, but all go over the default pipe and need
    // no earlier configure().
    const std::pair<const char*, URB*> requests[] = {
        {"device descriptor", &descriptor}, {"select configuration", select}, {"status read", &status}};
    for (const auto& [what, urb] : requests) {
        SCOPED_TRACE(what);
        Request request(pdo);
        EXPECT_EQ(request.send(urb), STATUS_PENDING);
        // Checked without waiting, since a wait would also accept a completion by the host thread.
        EXPECT_TRUE(request.completed());
        EXPECT_EQ(request.wait(), STATUS_SUCCESS);
        EXPECT_EQ(request.completionThread, std::this_thread::get_id());
    }
    // Freed after the loop, because the host reads the block and writes the handles into it while
    // the request runs.
    ExFreePool(select);
}

// A completion routine that sends again never has that request completed inside itself.
TEST_F(UsbBus, TransferSentFromACompletionRoutineGoesToTheHostThread) {
    configure();
    // Two replies of 4 bytes each are queued, and each of the two 4-byte reads below takes one.
    ASSERT_EQ(send("ERR;ERR;"), STATUS_SUCCESS);
    Request first(pdo), second(pdo);
    std::vector<uint8_t> firstBuffer(4), secondBuffer(4);
    URB firstUrb, secondUrb;
    UsbBuildInterruptOrBulkTransferRequest(&firstUrb, pipe(0x81), firstBuffer.data(), 4,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    UsbBuildInterruptOrBulkTransferRequest(&secondUrb, pipe(0x81), secondBuffer.data(), 4,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    // The host counts the completion routines running on a thread; while that count is above zero
    // it queues a new transfer and wakes its own thread instead of trying it.
    first.onCompletion = [&] { EXPECT_EQ(second.send(&secondUrb), STATUS_PENDING); };
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(first.send(&firstUrb), STATUS_PENDING);
    KeLowerIrql(old);
    EXPECT_EQ(first.wait(), STATUS_SUCCESS);
    EXPECT_EQ(second.wait(), STATUS_SUCCESS);
    EXPECT_EQ(first.completionThread, std::this_thread::get_id());
    EXPECT_NE(second.completionThread, std::this_thread::get_id());
    // Transfers of one pipe complete in the order they were sent, so the joined text is the two
    // replies in sequence.
    EXPECT_EQ(text(firstUrb, firstBuffer) + text(secondUrb, secondBuffer), "0 0\r0 0\r");
}

TEST_F(UsbBus, BadBulkRequestsAreRefused) {
    configure();
    // As large as the longest request below, so the oversized case is refused for its length and
    // not for lack of memory behind it.
    std::vector<uint8_t> buffer(0x4001);
    struct Case {
        const char* what;
        USBD_PIPE_HANDLE pipe;
        uint32_t length, flags;
        NTSTATUS status;
        USBD_STATUS usbStatus;
    };
    // The handle 0x12345 splits into generation 1 and index 0x2345; configure() has moved the
    // generation past 1, so it cannot match. The second length is one byte above the 0x4000 that
    // configure() set.
    const Case cases[] = {
        {"made-up handle", reinterpret_cast<void*>(0x12345), 16, USBD_TRANSFER_DIRECTION_IN, STATUS_INVALID_PARAMETER,
         USBD_STATUS_INVALID_PIPE_HANDLE},
        {"above the maximum transfer size", pipe(0x82), 0x4001, USBD_TRANSFER_DIRECTION_IN, STATUS_INVALID_PARAMETER,
         USBD_STATUS_INVALID_PARAMETER},
        {"direction against the pipe", pipe(0x01), 16, USBD_TRANSFER_DIRECTION_IN, STATUS_INVALID_PARAMETER,
         USBD_STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        URB urb;
        UsbBuildInterruptOrBulkTransferRequest(&urb, c.pipe, buffer.data(), c.length, c.flags);
        EXPECT_EQ(submit(urb), c.status);
        EXPECT_EQ(urb.UrbHeader.Status, c.usbStatus);
    }
    // Deconfiguring ends the pipes' handles.
    USBD_PIPE_HANDLE old = pipe(0x81);
    URB deselect;
    // A null descriptor selects configuration value 0. The host then drops its pipes and moves the
    // generation on, so `old` no longer matches.
    UsbBuildSelectConfigurationRequest(&deselect, nullptr);
    ASSERT_EQ(submit(deselect), STATUS_SUCCESS);
    URB urb;
    UsbBuildInterruptOrBulkTransferRequest(&urb, old, buffer.data(), 16, USBD_TRANSFER_DIRECTION_IN);
    EXPECT_EQ(submit(urb), STATUS_INVALID_PARAMETER);
}

TEST_F(UsbBus, CancelledReadCompletesCancelledAndLeavesTheQueue) {
    configure();
    Request read(pdo);
    URB urb;
    std::vector<uint8_t> buffer;
    buildRead(urb, buffer);
    ASSERT_EQ(read.send(&urb), STATUS_PENDING);
    EXPECT_FALSE(read.completed());
    EXPECT_EQ(UsbRequestsQueued(1), 1u);
    // True means that a cancel routine was set, as it is for a queued transfer, and that it was
    // called.
    EXPECT_TRUE(IoCancelIrp(read.irp()));
    EXPECT_EQ(read.wait(), STATUS_CANCELLED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(UsbRequestsQueued(1), 0u);
    // The pipe goes on with the next request.
    EXPECT_EQ(echo(read), "0 0\r");
}

// Each round lets a reply and a cancel compete for the same read. Both results are allowed; what
// must hold is that the request ends once, that no reply is lost and that the queue is empty
// afterwards.
TEST_F(UsbBus, CancelRacingCompletionEndsEachRequestOnce) {
    configure();
    for (int i = 0; i < 200; ++i) {
        Request read(pdo);
        URB urb;
        std::vector<uint8_t> buffer;
        buildRead(urb, buffer);
        ASSERT_EQ(read.send(&urb), STATUS_PENDING);
        std::thread sender([&] { EXPECT_EQ(send("ERR;"), STATUS_SUCCESS); });
        // Giving way in every second round varies which side is likely to come first.
        if (i % 2 == 0) std::this_thread::yield();
        IoCancelIrp(read.irp());
        NTSTATUS status = read.wait();
        // Joined before the result is judged, so the reply has certainly been sent when the second
        // read below looks for it.
        sender.join();
        // A read that took the reply completes with it, whoever came first; a cancelled one
        // took nothing, so the reply waits for the next read.
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(text(urb, buffer), "0 0\r");
        } else {
            EXPECT_EQ(status, STATUS_CANCELLED);
            // The cancel writes back the count moved so far, which replaces the 256 asked for.
            EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
            buildRead(urb, buffer);
            ASSERT_EQ(read.send(&urb), STATUS_PENDING);
            ASSERT_EQ(read.wait(), STATUS_SUCCESS);
            EXPECT_EQ(text(urb, buffer), "0 0\r");
        }
        EXPECT_EQ(UsbRequestsQueued(1), 0u);
    }
}

// ---- control requests, pipe and port -------------------------------------------------------

TEST_F(UsbBus, VendorStatusReadsEightBytesAndAShortReplyNeedsTheFlag) {
    uint8_t status[8];
    // Filled with a value other than zero, so that the zero checked below must have come from the
    // device.
    std::memset(status, 0xEE, sizeof status);
    URB urb;
    UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0x00, 0, 0, status, 8);
    ASSERT_EQ(submit(urb), STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 8u);
    EXPECT_EQ(status[0], 0);
    // The debug value is four bytes: asking for eight without the flag is an error.
    UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_IN, 0x5C, 0, 0, status, 8);
    // Four of eight bytes arrive, and without the flag the host turns that into an error although
    // data was moved.
    EXPECT_EQ(submit(urb), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_ERROR_SHORT_TRANSFER);
    UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_OUT, 0x52, 0x1000, 0, nullptr, 0);
    EXPECT_EQ(submit(urb), STATUS_SUCCESS);
}

TEST_F(UsbBus, HangingVendorRequestStaysPendingUntilCancelled) {
    configure();
    // The fault concerns request 0x53 only.
    function().faultVendorRequests(zu::UsbFunction::RequestFault::Hang, 0x53);
    Request request(pdo);
    URB urb;
    UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_OUT, 0x53, 0, 0, nullptr, 0);
    ASSERT_EQ(request.send(&urb), STATUS_PENDING);
    // The bulk pipes go on beside it.
    Request read(pdo);
    // The host queues by pipe, and only the first waiting request of a pipe holds up those behind
    // it. The hanging request sits on the default pipe, so endpoints 0x01 and 0x81 are not
    // blocked.
    EXPECT_EQ(echo(read), "0 0\r");
    EXPECT_FALSE(request.completed());
    EXPECT_TRUE(IoCancelIrp(request.irp()));
    EXPECT_EQ(request.wait(), STATUS_CANCELLED);
    function().releaseVendorRequests();
}

TEST_F(UsbBus, StalledPipeFailsUntilItsPipeIsReset) {
    configure();
    function().stallEndpoint(0x01);
    EXPECT_EQ(send("ERR;"), STATUS_UNSUCCESSFUL);
    URB reset;
    // The host turns this into a control request that clears the halt of the endpoint behind the
    // handle, so it goes over the default pipe and not over the stalled one.
    UsbBuildResetPipeRequest(&reset, pipe(0x01));
    ASSERT_EQ(submit(reset), STATUS_SUCCESS);
    EXPECT_EQ(send("ERR;"), STATUS_SUCCESS);
    // A wedged pipe refuses the reset too.
    function().stallEndpoint(0x01, true);
    // The block can be sent again as it is, because the host changed only the status in its
    // header.
    EXPECT_EQ(submit(reset), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(reset.UrbHeader.Status, USBD_STATUS_STALL_PID);
}

TEST_F(UsbBus, PortResetEndsPendingTransfersAndUnplugFailsThem) {
    configure();
    EXPECT_EQ(portStatus(), USBD_PORT_CONNECTED | USBD_PORT_ENABLED);
    Request read(pdo);
    URB urb;
    std::vector<uint8_t> buffer;
    buildRead(urb, buffer);
    ASSERT_EQ(read.send(&urb), STATUS_PENDING);
    EXPECT_EQ(Request(pdo, IOCTL_INTERNAL_USB_RESET_PORT).run(nullptr), STATUS_SUCCESS);
    // The reset takes the queued transfers out of the queue and ends them as cancelled.
    EXPECT_EQ(read.wait(), STATUS_CANCELLED);

    // A port reset leaves the host's own pipe table alone, so the handles from configure() are
    // still accepted.
    buildRead(urb, buffer);
    ASSERT_EQ(read.send(&urb), STATUS_PENDING);
    function().unplug();
    // The host tells an unplugged device from other failures by its port status: when that is 0,
    // the transfer fails as not connected.
    EXPECT_EQ(read.wait(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_DEV_NOT_RESPONDING);
    EXPECT_EQ(portStatus(), 0u);
    EXPECT_EQ(Request(pdo, IOCTL_INTERNAL_USB_RESET_PORT).run(nullptr), STATUS_UNSUCCESSFUL);
}

}  // namespace
