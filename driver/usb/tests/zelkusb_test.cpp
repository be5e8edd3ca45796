// zelkusb over the simulated USB host: start and its failures, the model and speed from the
// descriptors, characters both ways, time-outs, and removal leaving nothing behind.
#include "driver/usb/zelkusb.h"
#include "contract/zkioctl.h"
#include "driver/common/zkdevice.h"
#include "driver/usb/usb.h"
#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"
#include "platform/clock/clock.h"
#include "platform/nt/nt.h"
#include "platform/nt/usb.h"
#include "sim/usb/function.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nt;
namespace zu = zsim::usb;

constexpr const wchar_t* kLink = L"\\DosDevices\\Kiv1";

struct Reply {
    NTSTATUS status;
    uint8_t bytes[ZK_IO_REPLY_SIZE];
    int16_t word(int at) const {
        int16_t v;
        std::memcpy(&v, bytes + at, 2);
        return v;
    }
    uint32_t u32(int at) const {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    }
};

class Zelkusb : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zelkusb-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_stateDir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
        RegisterDriver(zusb::UsbDriverRegistration());
    }
    void TearDown() override {
        if (m_file) IoCloseFile(m_file);
        ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_stateDir);
    }
    void boot(zsim::DeviceDesc device = {}, zu::Options options = {}) {
        zmachine::RegisterBus({zsim::Connection::UsbFull, zsim::Connection::UsbHigh},
                              [options](const zsim::DeviceDesc& d) { return zmachine::CreateUsbBus(d, options); });
        zsim::MachineDesc machine;
        machine.devices.push_back(device);
        zmachine::BootMachine(machine);
    }
    NTSTATUS open() { return IoOpenDevice(kLink, 0, false, &m_file); }
    Reply control(uint32_t code, const void* input = nullptr, uint32_t length = 0) {
        Reply r{};
        uint32_t returned = 0;
        r.status = IoDeviceControl(m_file, code, input, length, r.bytes, sizeof r.bytes, &returned);
        return r;
    }
    // The next line the device sends, waiting up to 30 s of platform time (a busy machine).
    std::string line() {
        uint64_t deadline = zclock::Clock::instance().nowMillis() + 30000;
        while (zclock::Clock::instance().nowMillis() < deadline) {
            if (control(CTL_LINE_COUNT).word(2) > 0) {
                Reply r = control(CTL_GET_LINE);
                return reinterpret_cast<const char*>(r.bytes + 2);
            }
            zclock::Clock::instance().sleepFor(1000);
        }
        return "(no line)";
    }
    void send(const std::string& text) {
        ASSERT_EQ(control(CTL_SEND_STRING, text.data(), static_cast<uint32_t>(text.size())).word(0), ZK_OK);
    }
    void close() {
        IoCloseFile(m_file);
        m_file = nullptr;
    }
    bool logged(uint32_t id, uint32_t dump0, uint32_t dump1) {
        for (const EventLogEntry& e : EventLogEntries())
            if (e.errorCode == id && e.dumpData.size() == 2 && e.dumpData[0] == dump0 && e.dumpData[1] == dump1)
                return true;
        return false;
    }

    FILE_OBJECT* m_file = nullptr;
    std::filesystem::path m_stateDir;
};

zu::Options Shape(int subclass, std::optional<int> endpoints = std::nullopt) {
    zu::Options o;
    o.subclass = subclass;
    o.endpoints = endpoints;
    return o;
}

// Passes every request to the simulated host but the first 16384-byte data piece sent while
// `g_holdPiece` is set: that one stays here, not cancellable, until the test completes it as
// moved, as a host finishing a piece just when the driver cancels it.
std::atomic<bool> g_holdPiece{false};
std::atomic<IRP*> g_heldPiece{nullptr};

class HoldingBus final : public BusDevice {
public:
    explicit HoldingBus(std::unique_ptr<BusDevice> host) : m_host(std::move(host)) {}
    NTSTATUS internalDeviceControl(IRP* irp) override {
        IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
        auto* urb = static_cast<URB*>(location->Parameters.Others.Argument1);
        if (location->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB && urb != nullptr &&
            urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
            urb->UrbBulkOrInterruptTransfer.TransferBufferLength == 0x4000 && g_holdPiece.exchange(false)) {
            IoMarkIrpPending(irp);
            g_heldPiece.store(irp);
            return STATUS_PENDING;
        }
        return m_host->internalDeviceControl(irp);
    }

private:
    std::unique_ptr<BusDevice> m_host;
};

void CompleteHeldPiece() {
    IRP* irp = g_heldPiece.exchange(nullptr);
    static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1)->UrbHeader.Status =
        USBD_STATUS_SUCCESS;
    irp->IoStatus.Status = STATUS_SUCCESS;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

// The completion's mark against each state a cancel may have left: what it reports, and that
// the request is completed after it whatever it found.
TEST(ZelkusbCancelState, CompletionMarksEveryStateCompletedAndReportsTheOneBefore) {
    for (uint32_t before : {zusb::kIdle, zusb::kCancelStarting, zusb::kCancelIssued}) {
        SCOPED_TRACE(before);
        zusb::PipelineRequest p{};
        p.cancelState.store(before);
        EXPECT_EQ(zusb::MarkCompleted(p), before);
        EXPECT_EQ(p.cancelState.load(), zusb::kCompleted);
    }
}

TEST_F(Zelkusb, StartFailuresLogTheirEntryAndLeaveNoDevice) {
    struct Case {
        const char* what;
        zu::Options options;
        uint32_t id, dump0, dump1;
    };
    const Case cases[] = {
        {"subclass 0 with three pipes", Shape(0, 3), zusb::kEventBadEndpointCount, 3, 0},
        {"subclass 0 with five pipes", Shape(0, 5), zusb::kEventBadEndpointCount, 5, 0},
        {"subclass 1 with four pipes", Shape(1, 4), zusb::kEventBadEndpointCount, 4, 0},
        {"subclass 3", Shape(3), zusb::kEventBadInterfaceStyle, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot({}, c.options);
        EXPECT_TRUE(logged(c.id, c.dump0, c.dump1));
        EXPECT_EQ(open(), STATUS_OBJECT_NAME_NOT_FOUND);
        EXPECT_EQ(PoolLedgerText(), "empty");
        ShutdownKernel();
    }
    // A device that does not answer: the device descriptor request fails.
    zsim::DeviceDesc silent;
    silent.faults.push_back({"not-connected", {}});
    boot(silent);
    EXPECT_TRUE(logged(zusb::kEventStartRequestFailed, static_cast<uint32_t>(STATUS_DEVICE_NOT_CONNECTED), 0));
    EXPECT_EQ(open(), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Zelkusb, EventLogEntriesSayTheDriversTexts) {
    struct Case {
        const char* what;
        zsim::DeviceDesc device;
        zu::Options options;
        uint32_t id;
        const char* text;
    };
    zsim::DeviceDesc badNumber;
    badNumber.number = 9;
    const Case cases[] = {
        {"Number 9",
         badNumber,
         {},
         zdrv::kEventBadNumber,
         "The Zelk device number specified was illegal. Extra: number, 0"},
        {"subclass 3",
         {},
         Shape(3),
         zusb::kEventBadInterfaceStyle,
         "The Zelk interface style in the configuration descriptor was illegal. Extra: style, 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot(c.device, c.options);
        std::vector<EventLogEntry> log = EventLogEntries();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].errorCode, c.id);
        EXPECT_EQ(log[0].text, c.text);
        ShutdownKernel();
    }
}

TEST_F(Zelkusb, ModelAndSpeedComeFromTheDescriptors) {
    struct Case {
        zsim::Connection connection;
        std::optional<uint16_t> bcdDevice;
        int subclass;
        int16_t wireType, state;
        uint32_t flags;
    };
    const Case cases[] = {
        {zsim::Connection::UsbHigh, std::nullopt, 0, 11, 11, 0x192 | 0x008},  // BravaZelk-3
        {zsim::Connection::UsbFull, std::nullopt, 1, 11, 11, 0x192},
        {zsim::Connection::UsbFull, 0x0100, 0, 7, 7, 0x192},      // BravaZelk
        {zsim::Connection::UsbHigh, 0x0000, 2, 5, 5, 0x19A},      // LumoZelk
        {zsim::Connection::UsbHigh, 0x1800, 0, -1, -502, 0x19A},  // unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bcdDevice " << (c.bcdDevice ? *c.bcdDevice : -1) << " subclass "
                                        << c.subclass);
        zsim::DeviceDesc device;
        device.connection = c.connection;
        zu::Options options = Shape(c.subclass);
        options.bcdDevice = c.bcdDevice;
        boot(device, options);
        ASSERT_EQ(open(), STATUS_SUCCESS);
        EXPECT_EQ(control(CTL_GET_TYPE).word(2), c.wireType);
        EXPECT_EQ(control(CTL_CHECK_STATE).word(2), c.state);
        EXPECT_EQ(control(CTL_TRANSFER_FLAGS).u32(2), c.flags);
        EXPECT_EQ(control(CTL_DRIVER_VERSION).u32(2), zusb::kDriverVersion);
        send("ERR;");
        EXPECT_EQ(line(), "0 0");
        close();
        ShutdownKernel();
    }
}

TEST_F(Zelkusb, LongConfigurationDescriptorIsReadWhole) {
    zu::Options options;
    options.totalLength = 600;
    boot({}, options);
    ASSERT_EQ(open(), STATUS_SUCCESS);
    send("ERR;");
    EXPECT_EQ(line(), "0 0");
}

TEST_F(Zelkusb, CloseAndRemoveLeaveNoRequestAndAnEmptyLedger) {
    boot();
    ASSERT_EQ(open(), STATUS_SUCCESS);
    send("ERR;MEMTOP;");
    EXPECT_EQ(line(), "0 0");
    // One reply still waits and the input read is at the bus: close takes them back.
    close();
    EXPECT_EQ(UsbRequestsQueued(1), 0u);
    EXPECT_EQ(PnpRemoveDevice(1), STATUS_SUCCESS);
    EXPECT_EQ(PoolLedgerText(), "empty");
    EXPECT_EQ(IrpsOutstanding(), 0u);
}

TEST_F(Zelkusb, QueryRemoveIsRefusedWhileOpen) {
    boot();
    ASSERT_EQ(open(), STATUS_SUCCESS);
    EXPECT_EQ(PnpRemoveDevice(1), STATUS_UNSUCCESSFUL);
    close();
    EXPECT_EQ(PnpRemoveDevice(1), STATUS_SUCCESS);
}

TEST_F(Zelkusb, StatusRequestThatNeverCompletesTimesOutAsAFailure) {
    boot();
    ASSERT_EQ(open(), STATUS_SUCCESS);
    zmachine::UsbFunctionOf(1)->faultVendorRequests(zu::UsbFunction::RequestFault::Hang, 0x00);
    zclock::Clock::instance().setScale(50);  // the 2 s wait passes in 40 ms
    // The time-out is a failure, so the state says not ready instead of the last good one.
    EXPECT_EQ(control(CTL_CHECK_STATE).word(2), ZK_ERR_NOT_READY);
    EXPECT_EQ(UsbRequestsQueued(1), 1u);  // the input read only: the status request was cancelled
    zmachine::UsbFunctionOf(1)->releaseVendorRequests();
    zclock::Clock::instance().setScale(1);
    EXPECT_EQ(control(CTL_CHECK_STATE).word(2), 11);
}

TEST_F(Zelkusb, FailedPipeIsResetBeforeTheNextRequestOrFailsIt) {
    struct Case {
        bool wedged;
        NTSTATUS status;
    };
    for (Case c : {Case{false, STATUS_SUCCESS}, Case{true, STATUS_UNSUCCESSFUL}}) {
        SCOPED_TRACE(c.wedged);
        boot();
        ASSERT_EQ(open(), STATUS_SUCCESS);
        // The pending character read fails on the halted pipe, which marks the pipe.
        zmachine::UsbFunctionOf(1)->stallEndpoint(0x81, c.wedged);
        uint64_t deadline = zclock::Clock::instance().nowMillis() + 30000;
        while (UsbRequestsQueued(1) != 0 && zclock::Clock::instance().nowMillis() < deadline)
            zclock::Clock::instance().sleepFor(1000);
        ASSERT_EQ(UsbRequestsQueued(1), 0u) << "the read on the halted pipe did not end within 30 s";
        Reply r = control(CTL_LINE_COUNT);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(logged(zdrv::kEventClearPipeErrors, static_cast<uint32_t>(STATUS_UNSUCCESSFUL), 0), c.wedged);
        if (!c.wedged) {
            send("ERR;");
            EXPECT_EQ(line(), "0 0");
        }
        close();
        ShutdownKernel();
    }
}

TEST_F(Zelkusb, SurpriseRemovalEndsTheDeviceWhileOpen) {
    boot();
    ASSERT_EQ(open(), STATUS_SUCCESS);
    send("ERR;");
    EXPECT_EQ(line(), "0 0");
    zmachine::UsbFunctionOf(1)->unplug();
    EXPECT_EQ(PnpSurpriseRemoveDevice(1), STATUS_SUCCESS);
    EXPECT_EQ(control(CTL_LINE_COUNT).status, STATUS_DELETE_PENDING);
    close();  // the remove follows the last close
    EXPECT_EQ(PoolLedgerText(), "empty");
    EXPECT_EQ(IrpsOutstanding(), 0u);
}

// Whether `done` holds within 30 s of platform time.
template <class Done>
bool WaitFor(Done done) {
    uint64_t deadline = zclock::Clock::instance().nowMillis() + 30000;
    while (!done() && zclock::Clock::instance().nowMillis() < deadline) zclock::Clock::instance().sleepFor(1000);
    return done();
}

// A device behind the holding bus, open, with a to-host block of 40000 bytes under way whose
// first 16 KB piece the bus holds.
class ZelkusbHeldPiece : public Zelkusb {
protected:
    void SetUp() override {
        Zelkusb::SetUp();
        zmachine::RegisterBus({zsim::Connection::UsbFull, zsim::Connection::UsbHigh}, [](const zsim::DeviceDesc& d) {
            return std::make_unique<HoldingBus>(zmachine::CreateUsbBus(d));
        });
        zsim::MachineDesc machine;
        machine.devices.push_back({});
        zmachine::BootMachine(machine);
        ASSERT_EQ(open(), STATUS_SUCCESS);
        ZkAreaDesc64 desc{0, reinterpret_cast<uintptr_t>(m_area.data()), 40000, 0};
        ASSERT_EQ(control(CTL_SET_AREA, &desc, sizeof desc).word(0), ZK_OK);
        g_holdPiece = true;
        send("TOHOST,0,$9C40,0;");
        ASSERT_TRUE(WaitFor([] { return g_heldPiece.load() != nullptr; })) << "no piece reached the bus";
    }

    std::vector<uint8_t> m_area = std::vector<uint8_t>(40000);
};

// A reset cancels the block's piece just as it ends well: the block ends there, so the reset
// does not wait for pieces the stalled device would never send.
TEST_F(ZelkusbHeldPiece, ResetEndsABlockWhosePieceEndsWellAsItIsCancelled) {
    // From now on the device sends nothing: a piece after the held one would never end.
    zmachine::UsbFunctionOf(1)->device().setFault({"transfer-stall", {{"after", "0"}}});
    std::atomic<bool> resetDone{false};
    const size_t waitsBefore = KeWaitsBlocked();
    std::thread resetter([&] {
        control(CTL_RESET);
        resetDone = true;
    });
    ASSERT_TRUE(WaitFor([] { return g_heldPiece.load()->Cancel.load(); }));
    // The piece stays held until the canceller waits for it.
    EXPECT_TRUE(WaitFor([&] { return KeWaitsBlocked() > waitsBefore; })) << "the canceller did not reach its wait";
    CompleteHeldPiece();
    bool ended = WaitFor([&] { return resetDone.load(); });
    zmachine::UsbFunctionOf(1)->device().clearFault("transfer-stall");  // frees a reset that still waits
    resetter.join();
    EXPECT_TRUE(ended) << "the reset waited for the rest of the block";
    send("ERR;");
    EXPECT_EQ(line(), "0 0");
    close();  // releases the area before its bytes go
}

// Each piece hands the pipeline's count on to the next: once the block is over and the
// character read is back at the bus, the outstanding count is the base one and that read's.
TEST_F(ZelkusbHeldPiece, ABlockOfPiecesLeavesOnlyTheBaseCountAndTheReadsOnceOver) {
    auto outstanding = [this] { return zusb::X(m_file->DeviceObject)->outstanding.load() & zusb::kCountMask; };
    EXPECT_EQ(control(CTL_TRANSFER_ACTIVE).word(2), 1);
    EXPECT_GE(outstanding(), 2u) << "the piece in flight holds no count";
    CompleteHeldPiece();
    ASSERT_TRUE(WaitFor([this] { return control(CTL_TRANSFER_ACTIVE).word(2) == 0; })) << "the block did not end";
    EXPECT_TRUE(WaitFor([&] { return outstanding() == 2; })) << "outstanding " << outstanding();
    close();
    EXPECT_EQ(PnpRemoveDevice(1), STATUS_SUCCESS);
    EXPECT_EQ(IrpsOutstanding(), 0u);
}

// The surprise removal waits for the piece it cannot take back, and the removal after the last
// close finds the record's every request back: nothing is left behind.
TEST_F(ZelkusbHeldPiece, SurpriseRemovalWaitsForAPieceInFlightAndTheRemovalLeavesNothing) {
    zmachine::UsbFunctionOf(1)->unplug();
    std::atomic<bool> removed{false};
    const size_t waitsBefore = KeWaitsBlocked();
    std::thread remover([&] {
        EXPECT_EQ(PnpSurpriseRemoveDevice(1), STATUS_SUCCESS);
        removed = true;
    });
    ASSERT_TRUE(WaitFor([] { return g_heldPiece.load()->Cancel.load(); })) << "the piece was not cancelled";
    EXPECT_TRUE(WaitFor([&] { return KeWaitsBlocked() > waitsBefore; })) << "the removal did not wait for the piece";
    EXPECT_FALSE(removed.load()) << "the removal ended with a piece in flight";
    CompleteHeldPiece();
    EXPECT_TRUE(WaitFor([&] { return removed.load(); })) << "the removal did not end after the piece";
    remover.join();
    EXPECT_EQ(control(CTL_LINE_COUNT).status, STATUS_DELETE_PENDING);
    close();  // the remove follows the last close
    EXPECT_EQ(PoolLedgerText(), "empty");
    EXPECT_EQ(IrpsOutstanding(), 0u);
}

}  // namespace
