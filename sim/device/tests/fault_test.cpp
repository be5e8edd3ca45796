// Every fault of the machine description produces what it names, from the description and
// through the test API.
#include <gtest/gtest.h>

#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

// Sets and clears faults by name on one simulated device and judges their effect by the exact
// reply text. Host::send() writes the text, serves the blocks the device asks for and returns the
// replies. ERR reports the first error since the last ERR and clears it, so a command string
// ending in "ERR;" both shows what a fault did and leaves no error behind for the next step.
// GoogleTest builds a new fixture for every test, so a fault still set at the end of one test does
// not reach the next.
FaultDesc fault(const std::string& name, std::map<std::string, std::string> attributes = {}) {
    return {name, std::move(attributes)};
}

class Faults : public StateDirTest {
protected:
    Device d{desc(Model::Brava3)};
    Host host;
};

TEST_F(Faults, PowerStatesSilenceTheDeviceUntilSwitchedOff) {
    struct Case {
        const char* name;
        DeviceState state;
    } cases[] = {{"switched-off", DeviceState::SwitchedOff},
                 {"not-connected", DeviceState::NotConnected},
                 {"not-ready", DeviceState::NotReady}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d.write("INFO,S,3");  // unfinished text is lost with the power
        d.setFault(fault(c.name));
        EXPECT_EQ(d.state(), c.state);
        // send() also expects write() to take all four characters, so a silent device swallows
        // text even though its input space reads 0.
        EXPECT_EQ(host.send(d, "ERR;"), "");
        EXPECT_EQ(d.inputSpace(), 0u);
        d.startSelfTest();
        EXPECT_FALSE(d.selfTest().running);
        EXPECT_FALSE(d.peek(0xE0000022, 1, 1));
        d.clearFault(c.name);
        EXPECT_EQ(d.state(), DeviceState::Ready);
        // Had "INFO,S,3" survived, the "6;" would complete it and give "5". Alone, "6" is an
        // unknown command, hence 255.
        EXPECT_EQ(host.send(d, "6;ERR;"), "255 0\r");
    }
}

// With several lines at once the device is as off as the strongest says: off, then not
// connected, then not ready; clearing one leaves the next.
TEST_F(Faults, PowerStatesTogetherTakeTheStrongest) {
    // Both arrays run from the strongest state to the weakest and must stay in step, since one
    // index serves both.
    const char* names[] = {"switched-off", "not-connected", "not-ready"};
    const DeviceState states[] = {DeviceState::SwitchedOff, DeviceState::NotConnected, DeviceState::NotReady};
    // Setting goes from the weakest up, so each new line must take over from the one before: not
    // ready, not connected, off.
    for (int i = 2; i >= 0; --i) {
        d.setFault(fault(names[i]));
        EXPECT_EQ(d.state(), states[i]) << names[i];
    }
    // Clearing goes from the strongest down. The state is checked before each clear, so at i = 1
    // only "not-connected" and "not-ready" are left and the former must show.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.state(), states[i]) << names[i];
        EXPECT_EQ(host.send(d, "ERR;"), "");
        d.clearFault(names[i]);
    }
    EXPECT_EQ(d.state(), DeviceState::Ready);
    EXPECT_EQ(host.send(d, "ERR;"), "0 0\r");
}

TEST_F(Faults, NoReplyToAllTextOrToOneCommand) {
    // The lower-case name has to match the INFO command as sent. Only its "5" goes missing; no
    // error is recorded, so ERR still says "0 0".
    d.setFault(fault("no-reply", {{"command", "info"}}));
    EXPECT_EQ(host.send(d, "INFO,S,36;ERR;"), "0 0\r");
    d.clearFault("no-reply");
    d.setFault(fault("no-reply"));
    EXPECT_EQ(host.send(d, "INFO,S,36;ERR;"), "");
    d.clearFault("no-reply");
    // A single reply comes back: the ones held off while the fault was set are dropped, not kept
    // for later.
    EXPECT_EQ(host.send(d, "ERR;"), "0 0\r");
}

TEST_F(Faults, ErrOnCommandFailsThatCommandOnly) {
    d.setFault(fault("err-on-command", {{"command", "CONFIG"}, {"code", "253"}, {"detail", "16"}}));
    host.areas[0].assign(256, 0);
    EXPECT_EQ(host.send(d, "CONFIG,RT,0,0,0,256;ERR;"), "253 16\r");
    // The command fails before it asks for its block, so the host never sees a request, although
    // area 0 is large enough to serve one.
    EXPECT_TRUE(host.requests.empty());
    EXPECT_EQ(host.send(d, "INFO,S,36;ERR;"), "5\r0 0\r");
}

TEST_F(Faults, ReplyWithoutNumbers) {
    d.setFault(fault("reply-without-numbers"));
    // Without a command the fault falls on ERR, with "?" as the default text, and leaves INFO
    // alone. Naming INFO below turns this round.
    EXPECT_EQ(host.send(d, "ERR;INFO,S,36;"), "?\r5\r");
    d.clearFault("reply-without-numbers");
    d.setFault(fault("reply-without-numbers", {{"command", "INFO"}, {"text", "OK"}}));
    EXPECT_EQ(host.send(d, "ERR;INFO,S,36;"), "0 0\rOK\r");
}

TEST_F(Faults, TransferStallHoldsTheBlockUntilCleared) {
    d.setFault(fault("transfer-stall", {{"after", "100"}}));
    host.areas[0].assign(256, 0);
    // The host gets 100 of the 256 bytes, then a read of 0, and gives up. "ERR;" stays in the
    // input behind the unfinished block, so there is no reply yet.
    EXPECT_EQ(host.send(d, "TOHOST,0,256,0;ERR;"), "");
    EXPECT_TRUE(d.blockRunning());
    EXPECT_EQ(d.blockRemaining(), 156u);
    uint8_t buf[256];
    // A read of 0 while blockRunning() is true means a stall, not the end of the block.
    EXPECT_EQ(d.blockRead(buf, 256), 0u);
    // A transport waiting on the stalled block hears that it can move again.
    int wakes = 0;
    d.setOutputListener([&] { ++wakes; });
    d.clearFault("transfer-stall");
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(d.blockRead(buf, 256), 156u);
    // Taking the last 156 bytes ends the block, which lets the waiting "ERR;" run.
    EXPECT_EQ(d.readAll(), "0 0\r");
}

TEST_F(Faults, TransferShortEndsTheBlockEarlyAndErrSaysSo) {
    d.setFault(fault("transfer-short", {{"bytes", "0x20"}, {"command", "TOZELK"}}));
    host.areas[0].assign(64, 0x5A);
    EXPECT_EQ(host.send(d, "TOZELK,0,64,0;ERR;"), "252 1\r");
    // Byte counts may be given in hex: 0x20 is 32. Reading 33 bytes shows the edge, 32 bytes of
    // the pattern and then one that was never written.
    EXPECT_EQ(d.memory(0, 33), [] {
        std::vector<uint8_t> v(32, 0x5A);
        v.push_back(0);
        return v;
    }());
    EXPECT_EQ(host.send(d, "TOHOST,0,64,0;ERR;"), "0 0\r");  // another command moves in full
    d.setFault(fault("transfer-short"));
    // With no attributes the fault meets TOHOST as well, and its default length still cuts a block
    // of 64 bytes.
    EXPECT_EQ(host.send(d, "TOHOST,0,64,0;ERR;"), "252 1\r");
}

TEST_F(Faults, LostCharactersInEitherDirection) {
    d.setFault(fault("lost-characters", {{"every", "3"}}));
    // The full replies are "5\r5\r5\r". Bytes 3 and 6, a "5" and a "\r", drop out. Output is the
    // default direction.
    EXPECT_EQ(host.send(d, "INFO,S,36;INFO,S,36;INFO,S,36;"), "5\r\r5");  // every third reply byte
    d.clearFault("lost-characters");
    d.setFault(fault("lost-characters", {{"every", "5"}, {"direction", "in"}}));
    EXPECT_EQ(host.send(d, "ERR;ERR;"), "0 0\r");  // the second "E" never arrives
    d.clearFault("lost-characters");
    // What arrived was "ERR;RR;". The unknown "RR" left its 255 for the first ERR sent after the
    // fault was cleared.
    EXPECT_EQ(host.send(d, "ERR;"), "255 0\r");
}

// A card hands the characters over one at a time, with or without the device's lock: they are
// lost as a whole string's are.
TEST_F(Faults, LostInputCharactersCountTheSameOneAtATime) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "under the lock" : "by write()");
        // Setting the fault starts the count anew. If it ran on from the eight characters of the
        // first pass, a different one would be lost in the second.
        d.setFault(fault("lost-characters", {{"every", "5"}, {"direction", "in"}}));
        for (char ch : std::string("ERR;ERR;")) {
            const auto b = static_cast<uint8_t>(ch);
            if (locked) {
                std::lock_guard lock(d.lock());
                // The lost character is reported as taken too, so the sender cannot tell that it
                // went missing.
                EXPECT_EQ(d.writeLocked(&b, 1), 1u);
            } else {
                EXPECT_EQ(d.write(&b, 1), 1u);
            }
        }
        EXPECT_EQ(host.pump(d), "0 0\r");  // the second "E" never arrives
        d.clearFault("lost-characters");
        EXPECT_EQ(host.send(d, "ERR;"), "255 0\r");
        EXPECT_EQ(host.send(d, "ERR;"), "0 0\r");
    }
}

TEST_F(Faults, TransportFaultsAreKeptForTheTransports) {
    d.setFault(fault("lost-usb-packets", {{"every", "5"}}));
    d.setFault(fault("interrupt-unavailable"));
    EXPECT_TRUE(d.hasFault(FaultKind::LostUsbPackets));
    EXPECT_TRUE(d.hasFault(FaultKind::InterruptUnavailable));
    // Lines are listed in the order they were set, and their attributes stay text for the
    // transport to read.
    EXPECT_EQ(d.faults()[0].attributes.at("every"), "5");
    EXPECT_EQ(host.send(d, "ERR;"), "0 0\r");
    d.clearFault("lost-usb-packets");
    EXPECT_FALSE(d.hasFault(FaultKind::LostUsbPackets));
}

TEST_F(Faults, TheDescriptionsLinesTakeEffectAtStart) {
    DeviceDesc dd = desc(Model::Lumo3);
    dd.faults = {fault("err-on-command", {{"command", "INFO"}}), fault("transfer-short", {{"bytes", "2"}})};
    Device lumo(dd);
    host.areas[0].assign(4, 0);
    // With no code or detail given, err-on-command answers 253 0. The first ERR clears that, so
    // the second reports only the block cut to 2 of its 4 bytes.
    EXPECT_EQ(host.send(lumo, "INFO,S,21;ERR;TOHOST,0,4,0;ERR;"), "253 0\r252 1\r");
}

TEST_F(Faults, BadLinesAreRefusedWithTheirName) {
    struct Case {
        FaultDesc f;
        const char* what;
    } cases[] = {
        {fault("melted"), "unknown fault"},
        {fault("err-on-command"), "\"command\" is required"},
        {fault("err-on-command", {{"command", "ERR"}}), "cannot be ERR"},
        {fault("selftest-fault", {{"code", "255"}}), "\"code\" must lie"},
        {fault("selftest-fault", {{"p1", "1"}}), "\"code\" or \"duration\""},
        {fault("transfer-short", {{"bytes", "many"}}), "not a number"},
        {fault("lost-characters", {{"direction", "up"}}), "\"direction\""},
        {fault("reply-without-numbers", {{"text", "-1"}}), "\"text\""},
        {fault("no-reply", {{"colour", "red"}}), "\"colour\" is not known"},
    };
    for (const auto& c : cases) {
        // The message is checked as well as the type, which EXPECT_THROW would not do. The
        // expected text is only a part of it, enough to tell which rule refused the line.
        try {
            d.setFault(c.f);
            ADD_FAILURE() << c.f.name << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
    // A refused line leaves nothing behind: setFault() throws without adding it to the list.
    EXPECT_TRUE(d.faults().empty());
}

}  // namespace
}  // namespace zsim::test
