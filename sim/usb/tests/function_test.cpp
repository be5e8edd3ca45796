// The default pipe's vendor requests, character framing on the bulk pipes, block requests and
// their data in both directions, and the port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

#include "sim/usb/tests/usb_host.h"

namespace zsim::usb::test {
namespace {

// Drives a simulated USB printer function through a small host and checks what comes back: bytes,
// transfer sizes, statuses and wake calls. Commands go in as characters, by bulk pipe or vendor
// request, and replies come back on the character-in pipe. A block command makes that pipe deliver
// an escape packet, after which the data pipes carry the block. The bulk pipes stall until the
// host has set the configuration, so most tests call configure() first. Timed states, such as
// busy, end when a test advances the shared clock, which the fixture resets afterwards.
std::string repeat(const std::string& s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

// Builds the expected packet from the request's own header encoding; the 40000-byte block test
// also spells the bytes out, so that encoding is checked independently once.
Bytes escapePacket(const BlockRequest& r) {
    Bytes p{0x1B};
    Bytes h = r.header();
    p.insert(p.end(), h.begin(), h.end());
    return p;
}

// A full-speed device, so bulk packets hold 64 bytes and the reply sizes below turn on multiples
// of 64. Tests that need high speed or another interface build their own function and host.
class Function : public UsbTest {
protected:
    UsbFunction f{usbDevice(Model::Brava3, Connection::UsbFull)};
    // Holds a reference to f, so it must stay declared after it.
    Host host{f};
};

// --- vendor requests -------------------------------------------------------------------------

TEST_F(Function, StatusOfAnIdleDeviceIsEightZeroBytesAndMayBeReadShort) {
    EXPECT_EQ(host.status(), Bytes(8, 0));
    Bytes four;
    EXPECT_EQ(host.control(vendorIn(vendor::kStatus, 4), four).bytes, 4u);
}

// Address, size and repeat are kept from one request to the next, so the order matters: poke and
// peek act on what was set before them.
TEST_F(Function, DebugRequestsReachTheDeviceBusInTheDriversOrder) {
    const uint32_t a = 0x1000;
    for (const SetupPacket& s : {vendorOut(vendor::kSetAddress, a), vendorOut(vendor::kSetSize, 4),
                                 vendorOut(vendor::kSetRepeat, 1), vendorOut(vendor::kPoke, 0x12345678)})
        ASSERT_EQ(host.control(s), TransferStatus::Done);
    // The 32-bit argument travels as two 16-bit halves, 0x5678 in value and 0x1234 in index, and
    // lands in memory low byte first.
    EXPECT_EQ(f.device().memory(a, 4), (Bytes{0x78, 0x56, 0x34, 0x12}));

    f.device().setMemory(a, {0xEF, 0xBE, 0xAD, 0xDE});
    // The peek itself returns no data. It leaves the value in the device for the kDebugValue read
    // that follows.
    ASSERT_EQ(host.control(vendorOut(vendor::kPeek)), TransferStatus::Done);
    Bytes value;
    ASSERT_EQ(host.control(vendorIn(vendor::kDebugValue, 4), value).status, TransferStatus::Done);
    EXPECT_EQ(value, (Bytes{0xEF, 0xBE, 0xAD, 0xDE}));

    // Data ramp at the address: the last value (default & ~mask) | mask stays.
    for (const SetupPacket& s : {vendorOut(vendor::kSetDefault, 0x52), vendorOut(vendor::kSetMask, 0x0F),
                                 vendorOut(vendor::kSetSize, 1), vendorOut(vendor::kRampData)})
        ASSERT_EQ(host.control(s), TransferStatus::Done);
    // (0x52 & ~0x0F) | 0x0F = 0x50 | 0x0F = 0x5F.
    EXPECT_EQ(f.device().memory(a, 1), Bytes{0x5F});

    // Address ramp: the last address read is default | mask.
    f.device().setMemory(0x1F3F, {0xA5});
    for (const SetupPacket& s :
         {vendorOut(vendor::kSetDefault, 0x1F30), vendorOut(vendor::kSetMask, 0x000F), vendorOut(vendor::kRampAddress)})
        ASSERT_EQ(host.control(s), TransferStatus::Done);
    host.control(vendorIn(vendor::kDebugValue, 4), value);
    // The size is still 1 from the data ramp, so one byte is read, at 0x1F30 | 0x000F = 0x1F3F,
    // and the other three come back as zero.
    EXPECT_EQ(value, (Bytes{0xA5, 0, 0, 0}));
}

TEST_F(Function, PeekWithRepeatZeroLoopsUntilTheNextStatusRead) {
    host.control(vendorOut(vendor::kSetSize, 2));
    host.control(vendorOut(vendor::kSetRepeat, 0));
    // The request completes although the loop it starts goes on, so an endless peek does not hold
    // up the default pipe.
    ASSERT_EQ(host.control(vendorOut(vendor::kPeek)), TransferStatus::Done);
    EXPECT_TRUE(f.device().debugLoopRunning());
    host.status();
    EXPECT_FALSE(f.device().debugLoopRunning());
}

TEST_F(Function, MalformedVendorRequestsStall) {
    // The result of setting the size is left unchecked; what must stall is the access that uses
    // it.
    host.control(vendorOut(vendor::kSetSize, 5));
    EXPECT_EQ(host.control(vendorOut(vendor::kPeek)), TransferStatus::Stalled) << "no access of 5 bytes";
    EXPECT_EQ(host.control(vendorOut(0x42)), TransferStatus::Stalled) << "unknown request";
    EXPECT_EQ(host.control(vendorIn(vendor::kSetAddress, 0)), TransferStatus::Stalled) << "wrong direction";
    EXPECT_EQ(host.control(vendorOut(vendor::kStatus, 0, 8)), TransferStatus::Stalled) << "wrong direction";
    // Lengths just outside the accepted range: no characters at all, and 65, one more than a
    // 64-byte packet.
    EXPECT_EQ(host.control(vendorOut(vendor::kCharacters, 0, 0)), TransferStatus::Stalled);
    EXPECT_EQ(host.control(vendorOut(vendor::kCharacters, 0, 65)), TransferStatus::Stalled);
    EXPECT_EQ(host.control(SetupPacket{kTypeVendor | kRecipientEndpoint, vendor::kSelfTest, 0, 0, 0}),
              TransferStatus::Stalled)
        << "vendor requests go to the device";
}

TEST_F(Function, SelfTestShowsBusyAndEachFaultOnceThenIdle) {
    f.device().setFault({"selftest-fault", {{"code", "5"}, {"p1", "0x1234"}, {"p2", "7"}, {"duration", "1000"}}});
    ASSERT_EQ(host.control(vendorOut(vendor::kSelfTest)), TransferStatus::Done);
    // Byte 0 is the busy flag and byte 2 the fault code; p1 and p2 follow from byte 4, each low
    // byte first, so 0x1234 reads 0x34, 0x12.
    EXPECT_EQ(host.status(), (Bytes{0x80, 0, 5, 0, 0x34, 0x12, 7, 0}));
    // Reading the status used the fault up, while busy stays until the clock passes the test's
    // duration.
    EXPECT_EQ(host.status(), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
    zclock::Clock::instance().advance(1'000'000);
    EXPECT_EQ(host.status(), Bytes(8, 0));
}

TEST_F(Function, SelfTestFaultsLeftUnreadAtTheEndAreStillShown) {
    f.device().setFault({"selftest-fault", {{"code", "9"}, {"duration", "10"}}});
    host.control(vendorOut(vendor::kSelfTest));
    // No status is read while the test runs, so the fault is still queued when it ends. The first
    // read afterwards must deliver it and the second must be all zero.
    zclock::Clock::instance().advance(20'000);
    EXPECT_EQ(host.status()[2], 9);
    EXPECT_EQ(host.status(), Bytes(8, 0));
}

// --- characters ------------------------------------------------------------------------------

TEST_F(Function, BulkPipesAnswerOnlyInTheConfiguration) {
    EXPECT_EQ(host.send("ERR;"), TransferStatus::Stalled);
    host.configure();
    EXPECT_EQ(host.send("ERR;"), TransferStatus::Done);
    EXPECT_EQ(host.in(kCharOut, 64).status, TransferStatus::Stalled) << "wrong direction";
    EXPECT_EQ(host.in(0x85, 64).status, TransferStatus::Stalled) << "no such endpoint";
    // Configuration 0 takes the device back to the unconfigured state, so a pipe that just worked
    // stalls again.
    ASSERT_EQ(host.control(setConfiguration(0)), TransferStatus::Done);
    EXPECT_EQ(host.in(kCharIn, 256).status, TransferStatus::Stalled);
}

TEST_F(Function, RepliesEndWithAShortPacketOrAZeroLengthOne) {
    host.configure();
    // Each reply is 4 characters, so the totals are 4, 64, 300, 300 and 128. A transfer ends at a
    // short packet or when the host's buffer is full; a total that ends on a full 64-byte packet
    // needs a zero-length one as well.
    struct Case {
        int commands;  // "ERR;" each, replying "0 0\r"
        size_t readLength;
        std::vector<size_t> transfers;
    } cases[] = {
        {1, 256, {4}},
        {16, 256, {64}},       // a full packet, then a zero-length one ends the transfer
        {75, 256, {256, 44}},  // the buffer fills first
        {75, 100, {100, 100, 100}},
        {32, 64, {64, 64, 0}},  // the full last packet is still ended: an empty transfer
    };
    for (const Case& c : cases) {
        ASSERT_EQ(host.send(repeat("ERR;", c.commands)), TransferStatus::Done);
        std::vector<size_t> sizes;
        std::string text;
        // An empty transfer counts as Done and is recorded like the others. The loop ends at the
        // first read that finds nothing to send.
        for (Transfer t = host.in(kCharIn, c.readLength); t.status == TransferStatus::Done;
             t = host.in(kCharIn, c.readLength)) {
            sizes.push_back(t.data.size());
            text.append(t.data.begin(), t.data.end());
        }
        EXPECT_EQ(sizes, c.transfers) << c.commands << " replies read " << c.readLength << " at a time";
        EXPECT_EQ(text, repeat("0 0\r", c.commands));
    }
}

TEST_F(Function, HighSpeedPacketsAreCutToTheHostsBuffer) {
    UsbFunction hs(usbDevice(Model::Lumo4, Connection::UsbHigh));
    Host h{hs};
    h.configure();
    h.send(repeat("ERR;", 150));  // 600 characters
    std::vector<size_t> sizes;
    for (const Bytes& b : h.readTransfers()) sizes.push_back(b.size());
    // A high-speed bulk packet can hold 512 bytes, more than the 256 asked for. The rest must stay
    // for the next read: 600 = 256 + 256 + 88.
    EXPECT_EQ(sizes, (std::vector<size_t>{256, 256, 88}));
}

TEST_F(Function, CharactersOutWaitWhileTheDeviceInputIsFullAndGoOnWhenRepliesAreRead) {
    host.configure();
    int wakes = 0;
    f.setWakeListener([&] { ++wakes; });
    // 1024 commands fill the device's reply buffer; its input then holds 1024 more characters.
    std::string text = repeat("ERR;", 1500);
    Bytes bytes(text.begin(), text.end());
    size_t done = 0;
    ASSERT_EQ(f.bulkOut(kCharOut, bytes.data(), bytes.size(), done), TransferStatus::Pending);
    // 1024 commands of 4 characters are consumed, and their 4096 reply characters fill the reply
    // buffer. With 1024 more waiting as input, 5120 of the 6000 are taken.
    EXPECT_EQ(done, 4096u + 1024u);
    // Repeating the call with the same buffer and the same done goes on from where it stopped.
    // Resetting done would send the first commands twice and spoil the reply count below.
    EXPECT_EQ(f.bulkOut(kCharOut, bytes.data(), bytes.size(), done), TransferStatus::Pending);
    // Taken after the pipe has blocked, so an increase can come only from the reading of replies,
    // which makes room for the waiting characters.
    int before = wakes;
    std::string replies = host.readText();
    EXPECT_GT(wakes, before);
    while (f.bulkOut(kCharOut, bytes.data(), bytes.size(), done) == TransferStatus::Pending) replies += host.readText();
    replies += host.readText();
    EXPECT_EQ(replies, repeat("0 0\r", 1500));
}

// The device wakes the host from threads of its own; a listener replaced meanwhile is not
// called once its replacement has returned.
TEST_F(Function, ReplacedWakeListenerIsNotCalledAfterTheReplacementReturns) {
    std::mutex m;
    std::condition_variable called;
    int oldCalls = 0, newCalls = 0;
    std::atomic<bool> replaced{false}, lateCall{false}, stop{false};
    f.setWakeListener([&] {
        // The flag is set once the replacement has returned, so an old call that sees it true has
        // run too late. This holds only if setWakeListener waits for a call already under way.
        if (replaced.load()) lateCall = true;
        std::lock_guard lock(m);
        ++oldCalls;
        called.notify_all();
    });
    // Each command's reply is news the device's listener hears, outside the function's calls.
    std::thread waker([&] {
        while (!stop.load()) {
            f.device().write("ERR;");
            f.device().readAll();
        }
    });
    // Takes the counter by reference and reads it under the mutex the listeners use. A hundred
    // calls make it likely that the replacement falls while the other thread is busy calling.
    auto waitFor = [&](const int& calls, const char* which) {
        std::unique_lock lock(m);
        EXPECT_TRUE(called.wait_for(lock, std::chrono::seconds(30), [&] { return calls >= 100; }))
            << "the " << which << " listener was not called 100 times within 30 s";
    };
    waitFor(oldCalls, "first");
    f.setWakeListener([&] {
        std::lock_guard lock(m);
        ++newCalls;
        called.notify_all();
    });
    replaced = true;
    waitFor(newCalls, "second");
    stop = true;
    // The thread must be joined before the locals go: it uses stop, and the listeners it triggers
    // use the mutex and counters.
    waker.join();
    // The function belongs to the fixture and outlives this body, so a listener that captured
    // locals must not stay installed.
    f.setWakeListener({});
    EXPECT_FALSE(lateCall.load());
}

// A host that holds the function's lock hears of its own calls' changes from unlock(), not
// from the listener; the same call made on its own runs the listener once it let go.
TEST_F(Function, ChangesOfCallsUnderTheHostsLockAreReportedByUnlockInsteadOfTheListener) {
    host.configure();
    std::atomic<int> wakes{0};
    std::atomic<bool> lockFree{true};
    f.setWakeListener([&] {
        ++wakes;
        // The listener never runs with the lock held: it may take the host's locks.
        std::unique_lock tryLock(f.device().lock(), std::try_to_lock);
        if (!tryLock.owns_lock()) lockFree = false;
    });
    const Bytes command{'E', 'R', 'R', ';'};
    Bytes reply(64);
    struct Case {
        const char* what;
        std::function<void()> call;  // made under the lock
        bool changes;
    };
    // The order matters: the first case produces the reply the second reads, which leaves the
    // third nothing. The fourth leaves a reply unread for the reset to find.
    const Case cases[] = {
        {"characters out", [&] {
             size_t done = 0;
             EXPECT_EQ(f.bulkOutLocked(kCharOut, command.data(), command.size(), done), TransferStatus::Done);
         }, true},
        {"the reply read", [&] {
             size_t done = 0;
             EXPECT_EQ(f.bulkInLocked(kCharIn, reply.data(), reply.size(), done), TransferStatus::Done);
             EXPECT_EQ(std::string(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(done)), "0 0\r");
         }, true},
        {"a read with nothing to say", [&] {
             size_t done = 0;
             EXPECT_EQ(f.bulkInLocked(kCharIn, reply.data(), reply.size(), done), TransferStatus::Pending);
         }, false},
        {"vendor characters", [&] {
             Bytes data = command;
             EXPECT_EQ(f.controlLocked(vendorOut(vendor::kCharacters, 0, 4), data.data()).status, TransferStatus::Done);
         }, true},
        {"a port reset", [&] { EXPECT_TRUE(f.resetPortLocked()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = wakes.load();
        f.lock();
        c.call();
        // unlock() tells the host whether the calls made since lock() changed anything, so the
        // read that stays Pending must give false.
        EXPECT_EQ(f.unlock(), c.changes);
        EXPECT_EQ(wakes.load(), before) << "the listener ran for a call under the host's lock";
    }
    // The same on its own: the listener, after the lock is let go.
    host.configure();
    const int before = wakes.load();
    EXPECT_EQ(host.send("ERR;"), TransferStatus::Done);
    EXPECT_EQ(wakes.load(), before + 1);
    // Just one reply: the one the vendor characters left unread did not outlast the port reset and
    // the new configuration.
    EXPECT_EQ(host.readText(), "0 0\r");
    EXPECT_TRUE(lockFree.load());
    f.setWakeListener({});
}

TEST_F(Function, VendorCharactersReachTheDeviceOnThreePipeInterfaces) {
    // This interface has no character-out pipe, so commands must go in by vendor request; the
    // replies still come by the character-in pipe.
    UsbFunction v(usbDevice(), interfaceOf(1));
    Host h{v};
    h.configure();
    Bytes text{'E', 'R', 'R', ';'};
    ASSERT_EQ(h.control(vendorOut(vendor::kCharacters, 0, 4), text).status, TransferStatus::Done);
    EXPECT_EQ(h.readText(), "0 0\r");
    EXPECT_EQ(h.out(kCharOut, text), TransferStatus::Stalled) << "no character-out pipe";
}

// --- blocks ----------------------------------------------------------------------------------

TEST_F(Function, ToHostBlockIsAnEscapePacketThenDataInPiecesThenTheReply) {
    UsbFunction hs(usbDevice(Model::Brava3, Connection::UsbHigh));
    Host h{hs};
    h.configure();
    Bytes pattern(40000);
    std::iota(pattern.begin(), pattern.end(), 0);
    hs.device().setMemory(0x2000, pattern);
    // A dollar sign marks hex: $9C40 is 40000 bytes, read from the address filled above.
    ASSERT_EQ(h.send("ERR;TOHOST,$2000,$9C40,$10;ERR;"), TransferStatus::Done);

    std::vector<Bytes> transfers = h.readTransfers();
    // The first reply and the escape packet are separate transfers. The second ERR; stands behind
    // the block, so its reply must not show yet.
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0], (Bytes{'0', ' ', '0', '\r'}));
    EXPECT_EQ(transfers[1], escapePacket({8, 0, 0x10, 40000}));
    // The length closes the packet high byte first: 40000 = 0x9C40.
    EXPECT_EQ(transfers[1], (Bytes{0x1B, 0x08, 0x10, 0xC0, 0x9C, 0x40}));
    EXPECT_EQ(h.in(kDataOut, 64).status, TransferStatus::Stalled);

    Bytes received;
    // 16384 + 16384 + 7232 = 40000, so the last piece ends the block exactly.
    for (size_t piece : {16384u, 16384u, 7232u}) {
        Transfer t = h.in(kDataIn, piece);
        ASSERT_EQ(t.status, TransferStatus::Done);
        EXPECT_EQ(t.data.size(), piece);
        received.insert(received.end(), t.data.begin(), t.data.end());
        if (received.size() < pattern.size()) {
            EXPECT_EQ(h.in(kCharIn, 256).status, TransferStatus::Pending);
        }
    }
    EXPECT_EQ(received, pattern);
    EXPECT_EQ(h.in(kDataIn, 512).status, TransferStatus::Pending) << "the block is over";
    EXPECT_EQ(h.readText(), "0 0\r");
}

TEST_F(Function, ToDeviceBlockTakesTheDataOutPieces) {
    host.configure();
    ASSERT_EQ(host.send("TOZELK,$100,$9C40,0;ERR;"), TransferStatus::Done);
    // Pending, not Stalled: the pipe exists but the host has not yet read the escape packet that
    // starts the block. The memory check below shows that these 64 bytes never became block data.
    EXPECT_EQ(host.out(kDataOut, Bytes(64, 1)), TransferStatus::Pending) << "no block yet";
    std::vector<Bytes> transfers = host.readTransfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0], escapePacket({9, 0, 0, 40000}));
    EXPECT_EQ(host.in(kDataIn, 64).status, TransferStatus::Pending) << "the block goes the other way";

    Bytes data(40000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    size_t at = 0;
    for (size_t piece : {16384u, 16384u, 7232u}) {
        EXPECT_EQ(host.out(kDataOut, Bytes(data.begin() + at, data.begin() + at + piece)), TransferStatus::Done);
        at += piece;
    }
    EXPECT_EQ(f.device().memory(0x100, 40000), data);
    // The command behind the block is answered once the last piece has arrived.
    EXPECT_EQ(host.readText(), "0 0\r");
}

TEST_F(Function, EscapePacketFollowsAFullPacketOnlyAfterAZeroLengthOne) {
    host.configure();
    // Sixteen replies make exactly 64 characters, one full packet. Without a zero-length packet
    // after it, the escape packet would be joined to the same transfer.
    host.send(repeat("ERR;", 16) + "TOHOST,0,10,0;");
    std::vector<Bytes> transfers = host.readTransfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].size(), 64u);
    EXPECT_EQ(transfers[1], escapePacket({8, 0, 0, 10}));
}

TEST_F(Function, EscapePacketNeedsRoomForItsLongestForm) {
    host.configure();
    host.send("TOHOST,0,10,0;");
    EXPECT_EQ(host.in(kCharIn, 4).status, TransferStatus::Error) << "it would overrun the buffer";
    // The failed read does not use the request up, so a retry with 8 bytes still gets the whole
    // packet.
    EXPECT_TRUE(f.device().requestWaiting());
    EXPECT_EQ(host.in(kCharIn, 8).data, escapePacket({8, 0, 0, 10}));
}

// --- port ------------------------------------------------------------------------------------

TEST_F(Function, PortResetEndsTheBlockKeepsTheConfigurationAndReadsBusyForAWhile) {
    host.configure();
    host.send("TOHOST,0,$1000,0;");
    // Reading the escape packet is what starts the block, so the reset has something to abort.
    ASSERT_EQ(host.readTransfers().size(), 1u);
    ASSERT_TRUE(f.device().blockRunning());
    EXPECT_EQ(f.portStatus(), kPortConnected | kPortEnabled);

    ASSERT_TRUE(f.resetPort());
    EXPECT_FALSE(f.device().blockRunning());
    // Pending where an unconfigured device would stall: the configuration outlived the reset, but
    // the block did not.
    EXPECT_EQ(host.in(kDataIn, 512).status, TransferStatus::Pending);
    EXPECT_EQ(host.status()[0], kStatusBusy);
    zclock::Clock::instance().advance(50'000);
    EXPECT_EQ(host.status()[0], 0);
    host.send("ERR;");
    EXPECT_EQ(host.readText(), "0 0\r") << "the device forgot the aborted block";
}

TEST_F(Function, UnpluggedPortAnswersNothingAndComesBackUnconfigured) {
    host.configure();
    // The reply is left unread on purpose, to see at the end whether it survives the loss of
    // power.
    host.send("ERR;");
    f.unplug();
    EXPECT_EQ(f.portStatus(), 0u);
    // With no device on the port, transfers fail with Error, not with Stalled, which is an answer
    // from a device that is there.
    EXPECT_EQ(host.in(kCharIn, 256).status, TransferStatus::Error);
    EXPECT_EQ(host.send("ERR;"), TransferStatus::Error);
    Bytes d;
    EXPECT_EQ(host.control(getDescriptor(kDescDevice, 18), d).status, TransferStatus::Error);
    EXPECT_FALSE(f.resetPort());

    f.plug();
    EXPECT_EQ(f.portStatus(), kPortConnected | kPortEnabled);
    EXPECT_EQ(host.in(kCharIn, 256).status, TransferStatus::Stalled) << "not configured";
    host.configure();
    // Pending shows a working pipe with nothing to send.
    EXPECT_EQ(host.in(kCharIn, 256).status, TransferStatus::Pending) << "the unread reply went with the power";
}

}  // namespace
}  // namespace zsim::usb::test
