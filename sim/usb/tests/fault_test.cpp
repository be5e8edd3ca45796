// The USB faults (a request that never completes, stalled and wedged pipes, lost packets,
// unplugging), device faults as the USB host sees them, and a host running on its own threads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <thread>

#include "sim/usb/tests/usb_host.h"

namespace zsim::usb::test {
namespace {

// Puts faults on a simulated function, or on the device behind it, and checks what a host gets
// from its transfers while they last and after they end. The fixture gives each test a configured
// full-speed function with 64-byte packets; tests of high speed or of faults in the machine
// description build their own. Many tests use ERR; as a probe: its reply "0 0\r" shows that a
// command reached the device and that the answer came back. A transfer that returns Pending is
// continued by calling again with the same `done`, while a finished one needs a new count.
class Faults : public UsbTest {
protected:
    UsbFunction f{usbDevice(Model::Lumo3, Connection::UsbFull)};
    Host host{f};
    void SetUp() override {
        UsbTest::SetUp();
        // A fresh function is unconfigured, and the bulk pipes the tests use belong to the
        // configuration.
        host.configure();
    }
};

TEST_F(Faults, HungVendorRequestNeverCompletesUntilReleased) {
    f.faultVendorRequests(UsbFunction::RequestFault::Hang, vendor::kStatus);
    Bytes data;
    // A hang shows as Pending on each try, so the host could retry for ever without getting an
    // error.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.control(vendorIn(vendor::kStatus, 8), data).status, TransferStatus::Pending);
    EXPECT_EQ(host.control(vendorOut(vendor::kSetAddress, 4)), TransferStatus::Done) << "only that request hangs";
    EXPECT_EQ(host.control(getDescriptor(kDescDevice, 18), data).status, TransferStatus::Done);
    int wakes = 0;
    f.setWakeListener([&] { ++wakes; });
    f.releaseVendorRequests();
    // Releasing must run the listener by itself: a host with a pending request only calls again
    // after a wake.
    EXPECT_EQ(wakes, 1) << "the host retries its pending request";
    EXPECT_EQ(host.control(vendorIn(vendor::kStatus, 8), data).status, TransferStatus::Done);

    // Without a request code the fault meets all vendor requests, in both directions.
    f.faultVendorRequests(UsbFunction::RequestFault::Hang);
    EXPECT_EQ(host.control(vendorOut(vendor::kSelfTest)), TransferStatus::Pending);
    EXPECT_EQ(host.control(vendorIn(vendor::kDebugValue, 4), data).status, TransferStatus::Pending);
}

TEST_F(Faults, FailingVendorRequestStallsUntilReleased) {
    f.faultVendorRequests(UsbFunction::RequestFault::Stall, vendor::kStatus);
    Bytes data;
    EXPECT_EQ(host.control(vendorIn(vendor::kStatus, 8), data).status, TransferStatus::Stalled);
    // The stalled request leaves no halt on the default pipe: the next one goes through without
    // any clear.
    EXPECT_EQ(host.control(vendorOut(vendor::kSelfTest)), TransferStatus::Done);
    f.releaseVendorRequests();
    EXPECT_EQ(host.control(vendorIn(vendor::kStatus, 8), data).status, TransferStatus::Done);
}

TEST_F(Faults, StalledPipeRecoversByClearingTheHaltOrAPortReset) {
    // The reply to this command is still unread when the pipe halts, so it has to survive the
    // halt.
    host.send("ERR;");
    f.stallEndpoint(kCharIn);
    EXPECT_EQ(host.in(kCharIn, 256).status, TransferStatus::Stalled);
    EXPECT_EQ(host.send("ERR;"), TransferStatus::Done) << "other pipes go on";
    ASSERT_EQ(host.control(clearHalt(kCharIn)), TransferStatus::Done);
    // Two replies arrive, one from before the halt and one from during it: clearing the halt
    // discards nothing.
    EXPECT_EQ(host.readText(), "0 0\r0 0\r");

    f.stallEndpoint(kCharOut);
    EXPECT_EQ(host.send("ERR;"), TransferStatus::Stalled);
    ASSERT_TRUE(f.resetPort());
    // The reset keeps the selected configuration, so the pipe works again without another
    // configure().
    EXPECT_EQ(host.send("ERR;"), TransferStatus::Done);
    EXPECT_THROW(f.stallEndpoint(0x07), std::invalid_argument);
}

TEST_F(Faults, WedgedPipeRefusesTheClearAndThePortResetUntilUnplugged) {
    f.stallEndpoint(kDataIn, true);
    EXPECT_EQ(host.control(clearHalt(kDataIn)), TransferStatus::Stalled);
    // Selecting the configuration again succeeds, but the wedge outlasts it, as the next read
    // shows.
    EXPECT_EQ(host.control(setConfiguration(1)), TransferStatus::Done);
    EXPECT_EQ(host.in(kDataIn, 64).status, TransferStatus::Stalled);
    EXPECT_FALSE(f.resetPort());
    f.unplug();
    f.plug();
    // Plugging in brings back an unconfigured function, so the configuration must be selected
    // before the pipe is tried. Pending then means that the wedge is gone and there is simply no
    // data.
    host.configure();
    EXPECT_EQ(host.in(kDataIn, 64).status, TransferStatus::Pending);
    EXPECT_TRUE(f.resetPort());
}

TEST_F(Faults, LostPacketFailsItsTransferAndItsBytesAreGone) {
    // Every second incoming packet is lost, so replies 2 and 4 fail.
    f.device().setFault({"lost-usb-packets", {{"every", "2"}, {"direction", "in"}}});
    std::vector<TransferStatus> results;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(host.send("ERR;"), TransferStatus::Done) << "outgoing packets are not lost";
        Transfer t = host.in(kCharIn, 256);
        results.push_back(t.status);
        if (t.status == TransferStatus::Done) {
            EXPECT_EQ(t.data, (Bytes{'0', ' ', '0', '\r'}));
        }
        // This empty read must not count as a packet. If it did, the replies would be packets 1,
        // 3, 5 and 7, and none would be lost.
        EXPECT_EQ(host.in(kCharIn, 256).status, TransferStatus::Pending) << "nothing of the lost packet is left";
    }
    using S = TransferStatus;
    EXPECT_EQ(results, (std::vector<S>{S::Done, S::Error, S::Done, S::Error}));
}

TEST_F(Faults, LostOutgoingPacketNeverReachesTheDevice) {
    // With no `every` given, the very first packet is already lost.
    f.device().setFault({"lost-usb-packets", {{"direction", "out"}}});
    EXPECT_EQ(host.send("ERR;"), TransferStatus::Error);
    f.device().clearFault("lost-usb-packets");
    EXPECT_EQ(host.in(kCharIn, 256).status, TransferStatus::Pending);
    host.send("ERR;");
    // A single reply proves that the lost command was not kept and run later.
    EXPECT_EQ(host.readText(), "0 0\r");
}

TEST_F(Faults, LostPacketLinesOfTheMachineDescriptionAreChecked) {
    auto withFault = [](std::map<std::string, std::string> attributes) {
        DeviceDesc d = usbDevice();
        d.faults.push_back({"lost-usb-packets", std::move(attributes)});
        return d;
    };
    EXPECT_NO_THROW(UsbFunction(withFault({{"every", "3"}, {"direction", "both"}})));
    // Numbers may be written in hexadecimal too.
    EXPECT_NO_THROW(UsbFunction(withFault({{"every", "0x10"}})));
    EXPECT_THROW(UsbFunction(withFault({{"every", "0"}})), std::invalid_argument);
    EXPECT_THROW(UsbFunction(withFault({{"every", "x"}})), std::invalid_argument);
    EXPECT_THROW(UsbFunction(withFault({{"direction", "up"}})), std::invalid_argument);
    EXPECT_THROW(UsbFunction(withFault({{"pipe", "1"}})), std::invalid_argument);
}

// The description's USB fault lines: each lets its `after` requests or bytes pass, then the
// request or the pipe meets the fault as the test API gives it.
TEST_F(Faults, DescriptionLinesFaultRequestsAndPipesOnceTheirAfterHasPassed) {
    const SetupPacket status = vendorIn(vendor::kStatus, 8), selfTest = vendorOut(vendor::kSelfTest);
    struct Case {
        const char* name;
        std::map<std::string, std::string> attributes;
        std::vector<std::pair<SetupPacket, TransferStatus>> requests;  // in order
    };
    // In the first case only status requests use up `after`: the first and second pass, the
    // self-test between them does not count, and the third hangs. Without a `request` any vendor
    // request counts, so in the second case the self-test uses up the one allowed.
    const Case requestCases[] = {
        {"usb-request-hang",
         {{"request", "0"}, {"after", "2"}},
         {{status, TransferStatus::Done},
          {selfTest, TransferStatus::Done},
          {status, TransferStatus::Done},
          {status, TransferStatus::Pending},
          {selfTest, TransferStatus::Done}}},
        {"usb-request-stall", {{"after", "1"}}, {{selfTest, TransferStatus::Done}, {status, TransferStatus::Stalled}}},
        {"usb-request-stall", {}, {{status, TransferStatus::Stalled}, {selfTest, TransferStatus::Stalled}}},
    };
    for (const Case& c : requestCases) {
        SCOPED_TRACE(c.name);
        DeviceDesc d = usbDevice(Model::Lumo3, Connection::UsbFull);
        d.faults.push_back({c.name, c.attributes});
        UsbFunction faulted(d);
        Host h{faulted};
        // Selecting the configuration is a standard request and takes nothing from `after`.
        h.configure();
        for (size_t i = 0; i < c.requests.size(); ++i)
            EXPECT_EQ(h.control(c.requests[i].first), c.requests[i].second) << "request " << i;
    }

    for (bool wedged : {false, true}) {
        SCOPED_TRACE(wedged);
        DeviceDesc d = usbDevice(Model::Lumo3, Connection::UsbFull);
        d.faults.push_back(
            {"usb-endpoint-stall", {{"endpoint", "0x01"}, {"after", "8"}, {"wedged", wedged ? "yes" : "no"}}});
        UsbFunction faulted(d);
        Host h{faulted};
        h.configure();
        // For a pipe `after` counts bytes: two commands of 4 bytes reach the 8 allowed, and the
        // third meets the halt.
        EXPECT_EQ(h.send("ERR;"), TransferStatus::Done);
        EXPECT_EQ(h.send("ERR;"), TransferStatus::Done);
        EXPECT_EQ(h.send("ERR;"), TransferStatus::Stalled);
        EXPECT_EQ(h.control(clearHalt(kCharOut)), wedged ? TransferStatus::Stalled : TransferStatus::Done);
        // The byte count is still past 8 after the clear, so the line must be spent once it has
        // halted the pipe, or it would halt it again at once.
        EXPECT_EQ(h.send("ERR;"), wedged ? TransferStatus::Stalled : TransferStatus::Done) << "the line halts once";
    }

    DeviceDesc d = usbDevice(Model::Lumo3, Connection::UsbFull);
    d.faults.push_back({"usb-endpoint-stall", {{"endpoint", "0x07"}}});
    // The braces matter: with parentheses the statement would declare a variable named d instead
    // of building a function from d.
    EXPECT_THROW(UsbFunction{d}, std::invalid_argument);
}

TEST_F(Faults, DeviceStatesShowAsAnEmptyPortOrAStatusThatIsRefused) {
    struct Case {
        const char* fault;
        uint32_t port;
    } cases[] = {{"switched-off", 0}, {"not-connected", 0}, {"not-ready", kPortConnected | kPortEnabled}};
    for (const Case& c : cases) {
        f.device().setFault({c.fault, {}});
        EXPECT_EQ(f.portStatus(), c.port) << c.fault;
        // A device that is not ready keeps its port, so requests stall; with an empty port a
        // transfer gets Error instead.
        if (c.port) {
            Bytes data;
            EXPECT_EQ(host.control(vendorIn(vendor::kStatus, 8), data).status, TransferStatus::Stalled);
            EXPECT_EQ(host.send("ERR;"), TransferStatus::Done) << "a device that is not ready swallows characters";
            EXPECT_EQ(host.in(kCharIn, 256).status, TransferStatus::Pending);
        } else {
            EXPECT_EQ(host.in(kCharIn, 256).status, TransferStatus::Error);
        }
        f.device().clearFault(c.fault);
        EXPECT_EQ(host.status()[0], 0) << c.fault;
    }
}

TEST_F(Faults, StalledBlockNaksUntilTheDeviceGoesOn) {
    f.device().setFault({"transfer-stall", {{"after", "100"}}});
    // Queues all the work at once. The device announces one block at a time, so the second appears
    // only after the first has moved, and the ERR; reply only after both.
    host.send("TOHOST,0,300,0;TOZELK,0,300,0;ERR;");
    ASSERT_EQ(host.readTransfers().size(), 1u);

    // To the host: the 36 bytes before the stall are a short packet, which ends the transfer.
    Bytes in(300);
    size_t done = 0;
    EXPECT_EQ(f.bulkIn(kDataIn, in.data(), in.size(), done), TransferStatus::Done);
    // 64 bytes in a full packet and 36 in a short one.
    EXPECT_EQ(done, 100u);
    // The short packet ended the first transfer, so the remaining 200 bytes are a new one with its
    // own count.
    size_t rest = 0;
    EXPECT_EQ(f.bulkIn(kDataIn, in.data() + 100, 200, rest), TransferStatus::Pending);
    f.device().clearFault("transfer-stall");
    EXPECT_EQ(f.bulkIn(kDataIn, in.data() + 100, 200, rest), TransferStatus::Done);
    EXPECT_EQ(rest, 200u);

    // To the device: the packet the device could not take whole waits in the endpoint.
    f.device().setFault({"transfer-stall", {{"after", "100"}}});
    ASSERT_EQ(host.readTransfers().size(), 1u);
    Bytes out(300, 0x5A);
    done = 0;
    EXPECT_EQ(f.bulkOut(kDataOut, out.data(), out.size(), done), TransferStatus::Pending);
    // The device takes 64 bytes of the first packet and 36 of the second, which makes its 100. The
    // other 28 wait in the endpoint, and the third packet gets NAK.
    EXPECT_EQ(done, 128u) << "two packets taken, the second only in part";
    f.device().clearFault("transfer-stall");
    // `done` is still 128, so the call goes on with the third packet; the memory check then shows
    // that the 28 waiting bytes arrived once and in order.
    EXPECT_EQ(f.bulkOut(kDataOut, out.data(), out.size(), done), TransferStatus::Done);
    EXPECT_EQ(f.device().memory(0, 300), out);

    // A block whose last packet the device took only in part ends once the rest has drained,
    // at the host's next call of any kind.
    host.send("TOZELK,$200,128,0;ERR;");
    f.device().setFault({"transfer-stall", {{"after", "100"}}});
    std::vector<Bytes> transfers = host.readTransfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0], (Bytes{'0', ' ', '0', '\r'})) << "the reply to the first two blocks";
    done = 0;
    // The host is done as soon as both packets are acknowledged, although the device has taken
    // only 100 of the 128 bytes. That is why the block still counts as running below.
    EXPECT_EQ(f.bulkOut(kDataOut, out.data(), 128, done), TransferStatus::Done);
    EXPECT_TRUE(f.device().blockRunning());
    f.device().clearFault("transfer-stall");
    // This read first lets the 28 waiting bytes drain, which ends the block; only then does the
    // device get to ERR; and its reply.
    EXPECT_EQ(host.readText(), "0 0\r");
    EXPECT_EQ(f.device().memory(0x200, 128), Bytes(out.begin(), out.begin() + 128));
}

// On high speed a data transfer moves many 512-byte packets in one call; a stall in the middle
// of a packet or on a packet's edge frames them as packet by packet.
TEST_F(Faults, StalledBlockOnHighSpeedEndsInThePacketWhereTheDeviceStopped) {
    struct Case {
        const char* after;
        size_t in;    // bytes of the to-host transfer before it ends or waits
        bool inDone;  // a short packet ended it; else it waits for more
        size_t out;   // bytes of the to-device transfer acknowledged before it waits
    };
    const Case cases[] = {
        {"1000", 1000, true, 1024},   // the third packet short; the second taken in part
        {"1024", 1024, false, 1536},  // two full packets; the third held whole in the endpoint
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        UsbFunction high{usbDevice(Model::Lumo3, Connection::UsbHigh)};
        Host h{high};
        h.configure();
        high.device().setFault({"transfer-stall", {{"after", c.after}}});
        h.send("TOHOST,0,4096,0;");
        ASSERT_EQ(h.readTransfers().size(), 1u);
        Bytes in(4096);
        size_t done = 0;
        EXPECT_EQ(high.bulkIn(kDataIn, in.data(), in.size(), done),
                  c.inDone ? TransferStatus::Done : TransferStatus::Pending);
        // With 1000 the device gives 512 and then 488 bytes, and the short packet ends the
        // transfer. With 1024 both packets are full, so nothing marks an end and the transfer
        // stays pending.
        EXPECT_EQ(done, c.in);
        high.device().clearFault("transfer-stall");
        // Works for both cases: a new count with the buffer moved on by c.in reads just what is
        // left of the block.
        size_t rest = 0;
        EXPECT_EQ(high.bulkIn(kDataIn, in.data() + c.in, in.size() - c.in, rest), TransferStatus::Done);
        EXPECT_EQ(c.in + rest, 4096u);
        EXPECT_EQ(in, high.device().memory(0, 4096));

        high.device().setFault({"transfer-stall", {{"after", c.after}}});
        h.send("TOZELK,0,4096,0;");
        ASSERT_EQ(h.readTransfers().size(), 1u);
        Bytes out(4096);
        // Neighbouring bytes differ, so a byte skipped or repeated around the stall shows in the
        // memory check.
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
        done = 0;
        EXPECT_EQ(high.bulkOut(kDataOut, out.data(), out.size(), done), TransferStatus::Pending);
        // One packet beyond what the device takes whole is acknowledged: with 1000 the second
        // leaves 24 bytes in the endpoint, with 1024 the third waits there with all its 512.
        EXPECT_EQ(done, c.out);
        high.device().clearFault("transfer-stall");
        EXPECT_EQ(high.bulkOut(kDataOut, out.data(), out.size(), done), TransferStatus::Done);
        EXPECT_EQ(high.device().memory(0, 4096), out);
    }
}

// While lost-usb-packets is on, a data pipe's packets are counted one by one.
TEST_F(Faults, LostDataPacketsAreCountedOneByOne) {
    UsbFunction high{usbDevice(Model::Lumo3, Connection::UsbHigh)};
    Host h{high};
    h.configure();
    h.send("TOHOST,0,4096,0;");
    ASSERT_EQ(h.readTransfers().size(), 1u);
    // Switched on only after the block has been announced, so that counting starts with its first
    // data packet.
    high.device().setFault({"lost-usb-packets", {{"every", "3"}, {"direction", "in"}}});
    Bytes in(4096);
    size_t done = 0;
    EXPECT_EQ(high.bulkIn(kDataIn, in.data(), in.size(), done), TransferStatus::Error);
    EXPECT_EQ(done, 1024u) << "the third packet is lost";
    // Three packets of 512 bytes left the device, but the host's count stops at two: the lost
    // bytes are not sent again.
    EXPECT_EQ(high.device().blockRemaining(), 4096u - 1536u) << "its bytes left the device";
}

// A host controller on its own thread serves a character-in transfer at a time, woken by the
// function, while two other threads send commands and unplug the port at the end.
TEST_F(Faults, HostThreadsSeeEveryReplyOnce) {
    constexpr int kCommands = 400;
    std::mutex m;
    std::condition_variable cv;
    // `woken` remembers a wake that comes between a Pending result and the wait, which would
    // otherwise be missed. Both flags and `replies` are guarded by m.
    bool woken = false, stop = false;
    f.setWakeListener([&] {
        std::lock_guard lock(m);
        woken = true;
        cv.notify_all();
    });
    std::string replies;
    std::thread controller([&] {
        Bytes buffer(256);
        for (;;) {
            size_t done = 0;
            // Called without holding m: the listener may run on this very thread at the end of the
            // call, and it locks m itself.
            TransferStatus s = f.bulkIn(kCharIn, buffer.data(), buffer.size(), done);
            std::unique_lock lock(m);
            // Bytes count even when the transfer is still pending. They are saved here, which is
            // why `done` can start from 0 on the next round.
            replies.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
            if (s == TransferStatus::Error || stop) return;
            if (s == TransferStatus::Pending) {
                cv.wait(lock, [&] { return woken || stop; });
                woken = false;
            }
        }
    });
    auto sender = [&] {
        for (int i = 0; i < kCommands / 2; ++i) {
            // Lives outside the retry loop so that a retry goes on where the last call stopped. A
            // command of 4 bytes fits one packet, so the two senders cannot mix their text within
            // it.
            size_t done = 0;
            const uint8_t text[] = {'E', 'R', 'R', ';'};
            while (f.bulkOut(kCharOut, text, sizeof text, done) == TransferStatus::Pending) std::this_thread::yield();
            f.portStatus();
        }
    };
    std::thread a(sender), b(sender);
    a.join();
    b.join();
    {
        std::unique_lock lock(m);
        // Each of the 400 commands brings a reply of 4 bytes, 1600 in all. The time limit turns a
        // lost wake or reply into a failure instead of a hang.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return replies.size() == 4u * kCommands; }));
        stop = true;
        cv.notify_all();
    }
    // Comes after m has been released, because unplugging can run the listener on this thread. A
    // controller that calls again gets Error from the empty port and returns.
    f.unplug();
    controller.join();
    // Checked again once the controller has ended, so a reply delivered twice at the last moment
    // would show; with that thread gone, m is no longer needed.
    EXPECT_EQ(replies.size(), 4u * kCommands);
}

}  // namespace
}  // namespace zsim::usb::test
