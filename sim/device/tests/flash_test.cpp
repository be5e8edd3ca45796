// The flash commands: an image moved into user memory is programmed into the slot its header
// names, or refused with the result code of what is wrong with it; slots are listed, read back
// into memory and cleared, and kept across a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "sim/device/tests/flash_images.h"
#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

using namespace flash_test;

// Builds flash images in the host, moves them through user memory into flash slots and checks the
// result lines, the slots and their survival across a restart. Flash and restart work runs on the
// device's timer against the platform clock: Host::pump() jumps the clock until flash work ends,
// while pumpNow() leaves it alone, so tests that look at work in progress use the latter. After
// moving the clock a test must wait for the timer thread before it looks. The clock is shared by
// the whole process, so tests that step it themselves reset it at the end.
class Flash : public StateDirTest {
protected:
    Host host;
    // Moves the image into user memory at 0 and programs it; gives the device's answer.
    std::string program(Device& d, const Bytes& bytes) {
        host.areas[0] = bytes;
        // The ERR here proves that the transfer went well before flash is involved. It would also
        // report an error left over from earlier, so callers start with none pending.
        EXPECT_EQ(host.send(d, "TOZELK,0," + std::to_string(bytes.size()) + ",0;ERR;"), "0 0\r");
        // A refused image shows in the result line only. ERR stays "0 0", so a refusal reads
        // "-2\r0 0\r".
        return host.send(d, "ROM,F,P,0," + std::to_string(bytes.size()) + ";ERR;");
    }
};

TEST_F(Flash, ProgrammedImagesAreListedReadBackAndClearedAcrossARestart) {
    DeviceDesc dd = desc(Model::Brava3);
    Bytes bytes = Image({});
    {
        // This device must be gone before the next one is built from the same description, so that
        // the image can only come from the state folder.
        Device d(dd);
        EXPECT_EQ(host.send(d, "ROM,F,I,5;"), "0 \r") << "an empty slot";
        EXPECT_EQ(program(d, bytes), "0\r0 0\r");
    }
    Device d(dd);
    // The name field is always 16 characters: "TEST IMAGE" has 10 and is followed by 6 blanks.
    EXPECT_EQ(host.send(d, "ROM,F,I,5;"), "256 TEST IMAGE      \r");
    // User memory is wiped here, and the host's area below, so the bytes compared at the end can
    // only have come from the slot.
    d.setMemory(0, Bytes(256, 0));
    EXPECT_EQ(host.send(d, ";ERR;ROM,F,R,5,0;"), "0 0\r256\r");
    host.areas[0].assign(256, 0);
    EXPECT_EQ(host.send(d, "TOHOST,0,256,0;ERR;"), "0 0\r");
    EXPECT_EQ(host.areas[0], bytes);
    // An empty slot is no error: it lists as length 0 with no name, and reading it back moves 0
    // bytes.
    EXPECT_EQ(host.send(d, "ROM,F,C,5;ERR;ROM,F,I,5;ROM,F,R,5,0;"), "0\r0 0\r0 \r0\r");
    EXPECT_TRUE(d.flashSlot(5).image.empty());
}

TEST_F(Flash, ImagesAreRefusedWithTheCodeOfTheirFault) {
    // The spec's fields are in place before the check word is made, so a wrong mask or name still
    // sums to 0 and is refused for itself. For slot 5 the mask needs bit 5, and the case sets bit
    // 6. The late header starts at 32736 and is 36 bytes long, so it ends at 32772, 4 bytes past
    // 32 KiB.
    struct Case {
        const char* name;
        Model model;
        ImageSpec spec;
        std::function<void(Bytes&)> spoil;  // after the check word was made
        const char* answer;
        int slot;  // where it lands, or -1
    } cases[] = {
        {"header after a preamble", Model::Brava3, {.size = 512, .headerAt = 64}, nullptr, "0", 5},
        {"no length: no sum to check", Model::Brava3, {.withLength = false}, nullptr, "0", 5},
        {"a word spoilt", Model::Brava3, {}, [](Bytes& b) { b[100] ^= 1; }, "-2", -1},
        {"no header", Model::Brava3, {}, [](Bytes& b) { b[5] = 0; }, "-2", -1},
        {"slot mask without the slot", Model::Brava3, {.mask = 1u << 6}, nullptr, "-2", -1},
        {"name not printable", Model::Brava3, {.name = "A\tB"}, nullptr, "-2", -1},
        {"header past the first 32 KiB", Model::Brava3, {.size = 33000, .headerAt = 32736}, nullptr, "-2", -1},
        {"slot the flash lacks", Model::Brava3, {.slot = 20}, nullptr, "-1", -1},
        {"image for the BravaZelk-3A", Model::Brava3, {.type = 5}, nullptr, "-3", -1},
        {"LumoZelk-4 slot it runs from", Model::Lumo4, {.slot = 1, .type = 6}, nullptr, "-10", -1},
        {"LumoZelk-4 other slot", Model::Lumo4, {.slot = 2, .type = 6}, nullptr, "0", 2},
        {"LumoZelk mk II", Model::Lumo2, {.slot = 3, .type = 1}, nullptr, "0", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slots are kept in this folder, so it is emptied before the device is built. Otherwise an
        // image from an earlier case would still be there.
        std::filesystem::remove_all(m_dir);
        Device d(desc(c.model));
        Bytes bytes = Image(c.spec);
        if (c.spoil) c.spoil(bytes);
        EXPECT_EQ(program(d, bytes), std::string(c.answer) + "\r0 0\r");
        // With c.slot at -1 the right side is true for every slot, so a refused image must leave
        // all 16 empty.
        for (int slot = 0; slot < 16; ++slot)
            EXPECT_EQ(d.flashSlot(slot).image.empty(), slot != c.slot) << "slot " << slot;
    }
}

TEST_F(Flash, ParametersAndModelsWithoutFlash) {
    Device d(desc(Model::Brava3));
    // User memory ends at 33554432, and 33554000 + 1000 = 33555000 lies past it. A length of 0
    // gets the same code.
    EXPECT_EQ(host.send(d, "ROM,F,P,33554000,1000;ROM,F,P,0,0;ERR;"), "-1\r-1\r0 0\r") << "beyond user memory";
    EXPECT_EQ(host.send(d, "ROM,F,P,0,4000004;"), "-4\r") << "larger than a slot";
    // The second number is the place of the bad parameter: 16 is the third, X the second, V the
    // first. These errors go to ERR and print no result line.
    EXPECT_EQ(host.send(d, "ROM,F,I,16;ERR;ROM,F,X;ERR;ROM,V;ERR;"), "254 3\r254 2\r254 1\r");
    // writeFlashSlot() stores the bytes without asking for a header, which suits an image used
    // only for its length. Read back to 33553000, its 2000 bytes would end at 33555000.
    ASSERT_TRUE(d.writeFlashSlot(2, {"BIG", Bytes(2000, 1)}));
    EXPECT_EQ(host.send(d, "ROM,F,R,2,33553000;ERR;"), "0\r254 4\r") << "the image does not fit from there";
    Device lumo(desc(Model::Lumo1));
    EXPECT_EQ(host.send(lumo, "ROM,F,I,0;ERR;"), "255 0\r");
}

TEST_F(Flash, AFlashErrorFaultFailsProgrammingAndClearing) {
    Device d(desc(Model::Brava3));
    ASSERT_TRUE(d.writeFlashSlot(5, {"OLD", Bytes(64, 7)}));
    d.setFault({"flash-error", {{"code", "-9"}}});
    EXPECT_EQ(program(d, Image({})), "-9\r0 0\r");
    EXPECT_EQ(host.send(d, "ROM,F,C,5;"), "-9\r");
    EXPECT_EQ(d.flashSlot(5).image, Bytes(64, 7)) << "the old image stays";
    // The image is checked before the fault applies, so the wrong type gives -3 and not the
    // fault's -9.
    EXPECT_EQ(program(d, Image({.type = 5})), "-3\r0 0\r") << "what is wrong with the image comes first";
    d.clearFault("flash-error");
    EXPECT_EQ(program(d, Image({})), "0\r0 0\r");
    for (const char* code : {"0", "-11", "8", "x"})
        EXPECT_THROW(d.setFault({"flash-error", {{"code", code}}}), std::invalid_argument) << code;
    EXPECT_THROW(d.setFault({"flash-error", {}}), std::invalid_argument);
}

// Flash and restart work waits on the device's timer: the clock moves to each piece of it in
// turn, and the test looks once the timer thread has done it, until `done`.
bool PassTimedWork(Device& d, const std::function<bool()>& done) {
    // The limit of 100 pieces keeps a device that goes on scheduling work from looping for ever.
    // done() is asked before each piece, so a passing state such as a device that is gone can be
    // caught.
    for (int piece = 0; piece < 100 && !done(); ++piece) {
        const std::optional<uint64_t> due = d.nextTimedWork();
        if (!due) break;
        const uint64_t now = zclock::Clock::instance().nowMicros();
        // The times are unsigned, so the difference is taken only when the work lies ahead; for
        // work already due it would wrap.
        if (*due > now) zclock::Clock::instance().advance(*due - now);
        if (!d.awaitTimedWork(*due, std::chrono::minutes(1))) {
            ADD_FAILURE() << "the device's timer left its work undone for a minute";
            return false;
        }
    }
    // The loop also ends when nothing is due or the limit is reached, so the condition decides the
    // result.
    return done();
}

TEST_F(Flash, FlashWorkTakesPlatformTimeAndHoldsTheInterpreter) {
    Device d(desc(Model::Brava3));
    ASSERT_TRUE(d.writeFlashSlot(5, {"OLD", Bytes(64, 7)}));
    d.setFault({"flash-busy", {{"duration", "2000"}}});
    d.write("ROM,F,C,5;ERR;");
    // pumpNow() is needed here, as pump() would move the clock past the work. "ERR;" waits in the
    // input meanwhile.
    EXPECT_EQ(host.pumpNow(d), "") << "no result and no ERR before the flash is done";
    EXPECT_TRUE(d.flashWorking());
    // The duration is in milliseconds and the clock in microseconds: 1,900,000 is short of the
    // 2,000,000 needed, and the 200,000 added below passes it.
    zclock::Clock::instance().advance(1'900'000);
    EXPECT_EQ(host.pumpNow(d), "");
    EXPECT_EQ(d.flashSlot(5).image, Bytes(64, 7));
    zclock::Clock::instance().advance(200'000);
    // Advancing the clock only makes the work due. The timer thread does it, so the test waits for
    // that before looking.
    ASSERT_TRUE(d.awaitTimedWork(zclock::Clock::instance().nowMicros(), std::chrono::minutes(1)));
    EXPECT_FALSE(d.flashWorking());
    EXPECT_EQ(host.pumpNow(d), "0\r0 0\r");
    EXPECT_TRUE(d.flashSlot(5).image.empty());
    zclock::Clock::instance().reset();
}

TEST_F(Flash, AResetGivesUpTheWorkUnderWay) {
    Device d(desc(Model::Brava3));
    ASSERT_TRUE(d.writeFlashSlot(5, {"OLD", Bytes(64, 7)}));
    d.setFault({"flash-busy", {{"duration", "never"}}});
    // Sent with write(), since Host::send() would wait for work that never ends and report a
    // failure.
    d.write("ROM,F,C,5;ERR;");
    EXPECT_TRUE(d.flashWorking());
    d.reset();
    EXPECT_FALSE(d.flashWorking());
    // One reply only: the reset also dropped the "ERR;" that was waiting behind the flash work.
    EXPECT_EQ(host.send(d, "ERR;"), "0 0\r") << "the device takes commands again";
    EXPECT_EQ(d.flashSlot(5).image, Bytes(64, 7));
    EXPECT_THROW(d.setFault({"flash-busy", {}}), std::invalid_argument);
    EXPECT_THROW(d.setFault({"flash-busy", {{"duration", "soon"}}}), std::invalid_argument);
}

class Restart : public Flash, public ::testing::WithParamInterface<Connection> {};

TEST_P(Restart, TheLumoZelk4LeavesItsLinkAndComesBackOnTheOtherSlot) {
    DeviceDesc dd = desc(Model::Lumo4);
    dd.connection = GetParam();
    Device d(dd);
    // A device on USB vanishes from its link during the restart, while one on a card is still
    // there but not ready.
    const DeviceState gone = GetParam() == Connection::UsbHigh ? DeviceState::NotConnected : DeviceState::NotReady;
    // The slot counts 256 in this word and the switch byte 1: 33026 is 32768 + 256 + 2. On slot 2
    // it becomes 32768 + 512 + 2 = 33282.
    EXPECT_EQ(host.send(d, "INFO,S,40;INFO,W,0;INFO,S,40;"), "33026\r33024\r") << "slot 1, switch byte 2, then 0";
    EXPECT_EQ(host.send(d, ";RESET,I,2,50;"), "");
    ASSERT_TRUE(PassTimedWork(d, [&] { return d.state() == gone; }));
    EXPECT_TRUE(d.restarting());
    // The text is taken in full and lost. Once the device is back, only the query sent then is
    // answered.
    EXPECT_EQ(d.write("INFO,S,40;"), 10u);
    EXPECT_EQ(host.pumpNow(d), "") << "a device that is gone answers nothing";
    ASSERT_TRUE(PassTimedWork(d, [&] { return d.state() == DeviceState::Ready; }));
    EXPECT_EQ(host.send(d, "INFO,w,2;INFO,S,40;"), "33282\r") << "slot 2, switch byte 2";
    Bytes slot2 = Image({.slot = 2, .type = 6});
    // Slot 2 could be programmed while the device ran from slot 1. After the restart it is the one
    // refused.
    EXPECT_EQ(program(d, slot2), "-10\r0 0\r") << "the slot it now runs from";
    zclock::Clock::instance().reset();
}

TEST_P(Restart, ARestartLostStaysGoneUntilTheLineGoes) {
    DeviceDesc dd = desc(Model::Lumo4);
    dd.connection = GetParam();
    Device d(dd);
    d.setFault({"restart-lost", {}});
    EXPECT_EQ(host.send(d, "RESET,I,2,0;"), "");
    // With 0 as the last parameter the restart is due at once, so the clock need not move first.
    ASSERT_TRUE(d.awaitTimedWork(zclock::Clock::instance().nowMicros(), std::chrono::minutes(1)));
    ASSERT_TRUE(d.restarting());
    EXPECT_FALSE(d.nextTimedWork()) << "nothing is due that would bring it back";
    zclock::Clock::instance().advance(60'000'000);
    EXPECT_TRUE(d.restarting());
    d.clearFault("restart-lost");
    // Clearing the fault completes the restart by itself, with no further step of the clock, and
    // the device is on slot 2.
    EXPECT_FALSE(d.restarting());
    EXPECT_EQ(host.send(d, "INFO,S,40;"), "33282\r");
    Device brava(desc(Model::Brava3));
    EXPECT_EQ(host.send(brava, "RESET,I,2,0;ERR;"), "255 0\r") << "only the LumoZelk-4 restarts into a slot";
    zclock::Clock::instance().reset();
}

INSTANTIATE_TEST_SUITE_P(Links, Restart, ::testing::Values(Connection::UsbHigh, Connection::SecondPci),
                         [](const auto& info) {
                             // The suffix names the link in the test's name, which also goes into
                             // the name of its state folder.
                             return info.param == Connection::UsbHigh ? std::string("Usb") : std::string("Card");
                         });

}  // namespace
}  // namespace zsim::test
