// The event and clock hardware at the register interface, model family by model family: each
// check's register sequence reads back as a passing device's when the technician has cabled
// the fixture for it, and fails as that check reports it with a cable missing, spoilt or
// misplaced, or a faulty event stage.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "platform/clock/clock.h"
#include "sim/bench/control.h"
#include "sim/bench/tests/link.h"
#include "sim/device/pulse_technician.h"
#include "sim/device/tests/host.h"

namespace zsim::test {
namespace {

// Indexed by counter input, gives the event number whose EVPOL bit governs it. Inputs 0 and 1 are
// crossed: input 0 belongs to Event 1 and input 1 to Event 0, the same crossing as in kEventCsr.
constexpr std::array<int, 5> kShownEvent = {1, 0, 2, 3, 4};
// The event box checks in their order: event and source.
constexpr std::pair<int, int> kEventBoxSteps[] = {{0, 0},   {1, 0},  {0, 255}, {1, 255}, {2, 255}, {3, 255},
                                                  {4, 255}, {0, 10}, {1, 10},  {2, 10},  {3, 10},  {4, 10}};

// Common base of the suites here: one simulated device, a technician who cables it, and register
// access by name. A test calls make() before using the helpers, or builds dev itself, in which
// case tech stays null and must not be used.
class Bench : public StateDirTest {
protected:
    void make(Model model, int subType = 0) {
        dev = std::make_unique<Device>(desc(model, subType));
        tech = std::make_unique<PulseTechnician>(*dev);
    }
    int model() const { return static_cast<int>(dev->profile().model); }
    // A register the model lacks has address 0, which is reported as a failure here. Code that
    // merely asks whether a register exists must therefore call registerAddress directly.
    uint32_t at(const char* name) const {
        uint32_t a = dev->profile().registerAddress(name);
        EXPECT_NE(a, 0u) << name;
        return a;
    }
    // The ASSERT leaves this helper alone, not the calling test, so a refused write is recorded
    // and the test goes on.
    void poke(uint32_t address, uint32_t v, int width = 1) { ASSERT_TRUE(dev->poke(address, width, 1, v)); }
    void w(const char* name, uint32_t v, int width = 1) { poke(at(name), v, width); }
    // The device keeps the value of a successful peek, and debugValue() fetches it in a second
    // step, so no other access may come between the two.
    uint32_t peek(uint32_t address, int width = 1) {
        EXPECT_TRUE(dev->peek(address, width, 1));
        return dev->debugValue();
    }
    uint32_t r(const char* name, int width = 1) { return peek(at(name), width); }

    std::unique_ptr<Device> dev;
    // Declared after dev because it is built on *dev: members are destroyed in reverse order, so
    // the technician goes before the device.
    std::unique_ptr<PulseTechnician> tech;
};

// Each event box step passes both edge tests with its cable in and fails without it.
template <class Edge>
void expectEveryStepCabledOnly(PulseTechnician& tech, Edge edge) {
    // Without the cable one polarity is enough: the second half of the edge test waits for a flag
    // that cannot come.
    for (auto [i, source] : kEventBoxSteps) {
        SCOPED_TRACE("event " + std::to_string(i) + " source " + std::to_string(source));
        tech.wireEventBoxTest(i, source);
        EXPECT_TRUE(edge(i, source, true));
        EXPECT_TRUE(edge(i, source, false));
        tech.unplugAll();
        EXPECT_FALSE(edge(i, source, true));
    }
}

// --- standard models (Std Zelk, Zelkplus): counter chips counting down from 0xFFFF ----------

class Standard : public Bench, public ::testing::WithParamInterface<Model> {
protected:
    void SetUp() override {
        Bench::SetUp();
        make(GetParam());
    }
    // The three tables are read together by index. The first three counters share the control
    // register C0CTR and the last two C3PRC; the top two bits of the word (0x34, 0x74, 0xB4) pick
    // the counter within its chip.
    static constexpr const char* kControl[5] = {"C0CTR", "C0CTR", "C0CTR", "C3PRC", "C3PRC"};
    static constexpr uint8_t kWord[5] = {0x34, 0x74, 0xB4, 0x34, 0x74};
    static constexpr const char* kData[5] = {"C0PRE", "C1PRE", "C2PR1", "C3PRE", "C4PRE"};
    static constexpr const char* kEventCsr[5] = {"E1CSR", "E0CSR", "C2CSR", "C3CSR", "C4CSR"};
    // Inputs 0 and 1 share C0CSR, so the same enable value 15 is written twice there and switches
    // both on. The other three have a register each.
    static constexpr const char* kClockCsr[5] = {"C0CSR", "C0CSR", "C2CSR", "C3CSR", "C4CSR"};
    static constexpr uint8_t kClockEnable[5] = {15, 15, 6, 6, 6};

    // Every control word is followed by two data writes, the low and the high byte, so each
    // counter starts at 0xFFFF. All measurements start here, which makes them independent of what
    // earlier ones left in the counters.
    void presets() {
        for (int i = 0; i < 5; ++i) {
            w(kControl[i], kWord[i]);
            w(kData[i], 0xFF);
            w(kData[i], 0xFF);
        }
    }
    void setupClockF() {
        presets();
        for (int i = 0; i < 5; ++i) w(kClockCsr[i], kClockEnable[i]);
    }
    void setupEvents() {
        presets();
        for (int i = 0; i < 5; ++i) w(kEventCsr[i], 1);
    }
    // Takes away both the clock and the event enables, so that pulses coming after it, or the
    // reading itself, do not change the counts.
    void clear() {
        for (int i = 0; i < 5; ++i) {
            w(kClockCsr[i], 0);
            w(kEventCsr[i], 0);
        }
    }
    uint32_t count(int i) { return r(kData[i]) | r(kData[i]) << 8; }
    // Bit i is set when counter i has gone down by two or more. A reading of 0xFFFF or 0xFFFE is
    // taken as still, so a single count does not show as a move.
    unsigned moves() {
        unsigned m = 0;
        for (int i = 0; i < 5; ++i)
            if (count(i) < 0xFFFE) m |= 1u << i;
        return m;
    }
    // One write is one BRI pulse, so bri(256) on a good cable takes exactly 256 from the counter.
    void bri(int n) {
        for (int k = 0; k < n; ++k) poke(at("D1LOW") + 1, 0);
    }
    // The level of OUT is set by the control word alone, with no data written after it.
    void out(int level) { w("C2CTC", level ? 176 : 180); }
    // Gives 256 full pulses and leaves OUT low, the level that shorts() and clockF() set at their
    // start, so the next series begins with a real rising edge again.
    void pulseOut() {
        for (int k = 0; k < 256; ++k) {
            out(1);
            out(0);
        }
    }
    // The four measurements of the shorts check: moves after BRI and OUT pulses.
    std::array<unsigned, 4> shorts() {
        // Each result pairs one enable with one source: [0] clocks with BRI, [1] events with BRI,
        // [2] clocks with OUT, [3] events with OUT. A stray cable thus shows in the one element
        // where both its source and its input are active.
        out(0);
        std::array<unsigned, 4> m{};
        setupClockF(), bri(255), clear(), m[0] = moves();
        setupEvents(), bri(256), clear(), m[1] = moves();
        setupClockF(), pulseOut(), clear(), m[2] = moves();
        setupEvents(), pulseOut(), clear(), m[3] = moves();
        return m;
    }
    // m1 holds the other counters that moved while the clock inputs were on, c the count of the
    // input under test, and m2 the counters that moved while the event inputs were on. A pass has
    // both masks 0.
    struct ClockF {
        unsigned m1;
        uint32_t c;
        unsigned m2;
    };
    // Clock F2 is pulsed from BRI and the others from OUT, so the cable has to come from the
    // matching source. The pulses are then repeated with the events armed, where the clock cable
    // must move nothing.
    ClockF clockF(int p) {
        ClockF f{};
        out(0);
        setupClockF();
        p == 2 ? bri(256) : pulseOut();
        clear();
        // The input under test is masked out, as it is meant to count; what is left are counters
        // reached by mistake.
        f.m1 = moves() & ~(1u << p);
        f.c = count(p);
        setupEvents();
        p == 2 ? bri(256) : pulseOut();
        clear();
        f.m2 = moves();
        return f;
    }
    // Event input i: the moves of phase 1 (OUT ends high) and phase 2 (OUT ends low).
    std::pair<unsigned, unsigned> event(int i, bool low) {
        // A 0 bit in EVPOL makes the event act on high, a 1 bit on low. For input 0 on high, bit 1
        // is cleared and 0xFD is written. With the switch pack fitted the register is left alone,
        // as the switches decide.
        if (!dev->pulseFixture().polaritySwitches) w("EVPOL", low ? 0xFF : (0xFF & ~(1u << kShownEvent[i])));
        // For the edge inputs OUT is put low before arming and raised after it, so an edge happens
        // while armed. For input 2 OUT already has its final level when the events are armed, so
        // the level itself must trigger.
        out(i == 2 ? 1 : 0), setupEvents(), out(1), clear();
        unsigned m1 = moves();
        // The mirror image of phase 1: the edge inputs see a falling edge and input 2 a low level.
        // An input set to high must stay still here.
        out(i == 2 ? 0 : 1), setupEvents(), out(0), clear();
        return {m1, moves()};
    }
};

TEST_P(Standard, ShortsCheckPassesWithNothingConnectedAndShowsEachStrayCable) {
    EXPECT_EQ(shorts(), (std::array<unsigned, 4>{0, 0, 0, 0}));
    struct Case {
        const char* from;
        const char* to;
        std::array<unsigned, 4> moves;
    };
    // In each case three of the four measurements stay 0, which also proves that a cable to a
    // clock input is not seen by the events and the reverse.
    const Case cases[] = {
        {"bri", "clock-f3", {1u << 3, 0, 0, 0}},
        {"bri", "event0", {0, 1u << 1, 0, 0}},  // Event 0 drives input 1's counter
        {"clock-out", "clock-f0", {0, 0, 1u << 0, 0}},
        {"clock-out", "event4", {0, 0, 0, 1u << 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        // Cables add up, so the one of the previous case has to be pulled or its moves would
        // appear here too.
        tech->unplugAll();
        tech->addCable(c.from, c.to);
        EXPECT_EQ(shorts(), c.moves);
    }
}

// 256 pulses from 0xFFFF leave 65535 - 256 = 65279. The masks must be 0 as well: nothing else may
// have counted, and nothing may move with the events armed.
TEST_P(Standard, ClockFInputsCountEachPulseOnce) {
    for (int p : {2, 0, 1, 3, 4}) {
        SCOPED_TRACE("Clock F" + std::to_string(p));
        tech->wireClockTest(p);
        ClockF f = clockF(p);
        EXPECT_EQ(f.c, 65279u);  // 256 counts
        EXPECT_EQ(f.m1, 0u);
        EXPECT_EQ(f.m2, 0u);
    }
}

// Takes one input fed by BRI and two fed by OUT on different chips, and gives each the faults in
// turn. Every fault is looked for in the one field of ClockF that the check would report it from.
TEST_P(Standard, ClockFCheckFailsAsEachFaultShows) {
    const char* source[5] = {"clock-out", "clock-out", "bri", "clock-out", "clock-out"};
    for (int p : {2, 0, 3}) {
        SCOPED_TRACE("Clock F" + std::to_string(p));
        std::string input = "clock-f" + std::to_string(p);
        tech->unplugAll();
        EXPECT_EQ(clockF(p).c, 0xFFFFu);  // "did not show count"
        tech->unplugAll();
        // The third argument drops every second pulse: 128 of 256 arrive and the counter reads
        // 65407.
        tech->addCable(source[p], input, 2);    // a bad contact loses every second pulse
        EXPECT_EQ(clockF(p).c, 0xFFFFu - 128);  // "missed counts"
        tech->unplugAll();
        // The fourth argument adds one pulse for every four: about 320 arrive and the counter ends
        // near 65215. The limit asks for at least one count beyond the correct 65279.
        tech->addCable(source[p], input, 0, 4);  // a ringing cable: a quarter more
        EXPECT_LE(clockF(p).c, 65278u);          // "showed extra counts"
        tech->wireClockTest(p);
        tech->addCable(source[p], "clock-f1");  // also reaches Clock F1
        EXPECT_EQ(clockF(p).m1, p == 1 ? 0u : 1u << 1);
        tech->wireClockTest(p);
        tech->addCable(source[p], "event3");
        // The cable to Event 3 is invisible while the clock inputs are on; it shows in m2, where
        // the events are armed, as bit 3.
        EXPECT_EQ(clockF(p).m2, 1u << 3);
    }
}

// The polarity decides in which phase the counter moves: high gives its bit in phase 1 and nothing
// in phase 2, low the other way round. Comparing whole masks also catches any other input that
// moves.
TEST_P(Standard, EventsTriggerOnTheirPolarityEdgeAndEvent2OnItsLevel) {
    for (int i = 0; i < 5; ++i) {
        for (bool low : {false, true}) {
            SCOPED_TRACE("input " + std::to_string(i) + (low ? " low" : " high"));
            tech->wireStandardEventTest(i, low);
            auto [m1, m2] = event(i, low);
            EXPECT_EQ(m1, low ? 0u : 1u << i);
            EXPECT_EQ(m2, low ? 1u << i : 0u);
        }
    }
}

TEST_P(Standard, EventCheckFailsWithoutCableWithWrongPolarityAndWithCrosstalk) {
    // Input 0 stands for the edge inputs and input 2 for the level one, since the two kinds are
    // armed differently in event().
    for (int i : {0, 2}) {
        SCOPED_TRACE("input " + std::to_string(i));
        tech->unplugAll();
        EXPECT_EQ(event(i, false), std::make_pair(0u, 0u));  // "not triggered by high"
        tech->wireStandardEventTest(i, false);
        // setPulseFixture takes a whole fixture, so the present one is copied first and one flag
        // changed; a fresh PulseFixture would lose the cables just put in.
        PulseFixture f = dev->pulseFixture();
        f.eventsInverted = true;
        dev->setPulseFixture(f);
        EXPECT_EQ(event(i, false), std::make_pair(0u, 1u << i));  // "triggered by low"
        tech->wireStandardEventTest(i, true);
        EXPECT_EQ(event(i, true), std::make_pair(1u << i, 0u));  // "triggered by high"
        f.eventsInverted = false;
        // f was copied while the input was cabled for high, so this brings back that cabling along
        // with the normal event stage.
        dev->setPulseFixture(f);
        tech->addCable("clock-out", "event3");
        // While input i is tested for high, Event 3 keeps low polarity and fires on the falling
        // edge of phase 2. That is why both masks are joined before the tested input is taken out.
        auto [m1, m2] = event(i, false);
        // Edges reach Event 3 while armed only in the edge checks; Event 2's check holds levels.
        EXPECT_EQ((m1 | m2) & ~(1u << i), i == 2 ? 0u : 1u << 3);  // spurious trigger of input 3
    }
}

TEST_P(Standard, PolaritySwitchPackReplacesEvpol) {
    EXPECT_EQ(r("IDANA"), 251u);
    // Starts from an empty fixture, which is enough here because the technician puts the cables in
    // afterwards.
    PulseFixture f;
    f.polaritySwitches = true;
    dev->setPulseFixture(f);
    EXPECT_EQ(r("IDANA"), 254u);  // the upper board with the pack
    for (bool low : {false, true}) {
        SCOPED_TRACE(low ? "closed" : "open");
        tech->wireStandardEventTest(3, low);  // switch 5
        // event() does not write EVPOL when the pack is fitted, so this contrary value stays in
        // the register through both phases. If it were used, the two results would be swapped.
        w("EVPOL", low ? 0 : 0xFF);           // the opposite: not used
        auto [m1, m2] = event(3, low);
        EXPECT_EQ(m1, low ? 0u : 1u << 3);
        EXPECT_EQ(m2, low ? 1u << 3 : 0u);
    }
}

// Check 0 has the cable and check 1 does not, under the same register writes, so bit 0x80 of ADCSR
// may differ through the cable alone.
TEST_P(Standard, ExternalConvertTakesBriOnlyWhenCabled) {
    for (int h : {0, 1}) {
        SCOPED_TRACE("check " + std::to_string(h));
        tech->wireExtConvertTest(h);
        w("ADCSR", 0);
        w("ADCSR", 8);
        poke(at("D0LOW") + 2, 0);
        poke(at("D0LOW") + 3, 0);
        EXPECT_EQ((r("ADCSR") & 0x80) != 0, h == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Standard, ::testing::Values(Model::Std, Model::Plus),
                         [](const auto& info) { return std::string(info.param == Model::Std ? "Std" : "Plus"); });

// --- the 4 MHz routine of the standard model 0 -------------------------------------------------

class FourMhz : public Standard {
protected:
    // By clock number, the low address byte that run() writes into the routine at two places.
    // Clocks 0 and 1 have the same one, just as they share C0CSR.
    static constexpr uint8_t kLow[5] = {0x10, 0x10, 0x11, 0x12, 0x13};
    void load() {
        const uint8_t routine[22] = {0xA9, 0x00, 0x8D, 0x40, 0xEE, 0xA2, 0x32, 0xA9, 0x00, 0x8D, 0x00,
                                     0xEE, 0xCA, 0xD0, 0xFD, 0x8E, 0x00, 0xEE, 0x58, 0x4C, 0x13, 0x20};
        // The two bytes at 0x500 hold the start address 0x2000, low byte first, where the 22 bytes
        // of the routine are then stored.
        poke(0x500, 0);
        poke(0x501, 0x20);
        for (uint32_t k = 0; k < 22; ++k) poke(0x2000 + k, routine[k]);
    }
    // Fits the loaded routine to clock p by overwriting three of its bytes, so load() must come
    // before it. The counters are preset before the write to ADCSR, which starts the routine.
    uint32_t run(int p) {
        poke(0x2008, kClockEnable[p]);
        poke(0x200A, kLow[p]);
        poke(0x2010, kLow[p]);
        presets();
        w("ADCSR", 80);
        return count(p);
    }
};

TEST_P(FourMhz, RoutineCountsTheBusClockBeforeTheNextRead) {
    EXPECT_EQ(r("ADDR7"), 0xFFu);  // no 4 MHz cable on the bench
    for (int p : {0, 1, 3, 4}) {
        SCOPED_TRACE("Clock F" + std::to_string(p));
        tech->wire4MhzTest(p);
        EXPECT_EQ(r("ADDR7"), 0u);
        load();
        // 65535 - 253 = 65282. The two reads below show that by then the routine has also set
        // ADCSR and the clock's own register back to 0.
        EXPECT_EQ(run(p), 65282u);  // 253 counts
        EXPECT_EQ(r("ADCSR"), 0u);
        EXPECT_EQ(r(kClockCsr[p]), 0u);
    }
}

TEST_P(FourMhz, RoutineCheckFailsAsEachFaultShows) {
    tech->wire4MhzTest(3);
    load();
    // One changed byte is enough to stop the count altogether. load() is called again afterwards,
    // since run() rewrites just its own three bytes and would leave this one spoilt.
    poke(0x2005, 0xEA);  // not the routine: nothing runs
    EXPECT_EQ(run(3), 0xFFFFu);
    load();
    tech->unplugAll();
    EXPECT_EQ(run(3), 0xFFFFu);  // "did not show count"
    // One pulse more for every ten turns 253 into about 278, so the reading falls below 65282.
    tech->addCable("ph2", "clock-f3", 0, 10);
    EXPECT_LT(run(3), 65282u);  // "showed extra counts"
    // With every tenth pulse lost about 228 of 253 are left, near 65307, which is clearly above
    // the passing value.
    tech->addCable("ph2", "clock-f3", 10);
    EXPECT_GT(run(3), 65283u);  // "missed counts"
}

INSTANTIATE_TEST_SUITE_P(Model0, FourMhz, ::testing::Values(Model::Std),
                         [](const auto&) { return std::string("Std"); });

// --- event box models: flags, sources, digital inputs, clocks -------------------------------

// Clocks 2, 3, 4 as the check reads them, then clocks 1 and 0.
struct Counts {
    uint32_t c2, c3, c4, c1, c0;
};

// Needed by EXPECT_EQ, which compares whole readings of the five clocks.
bool operator==(const Counts& a, const Counts& b) {
    return a.c2 == b.c2 && a.c3 == b.c3 && a.c4 == b.c4 && a.c1 == b.c1 && a.c0 == b.c0;
}
// GoogleTest finds this function through the namespace of Counts, so it must stay beside the
// struct; a failed comparison then shows the five numbers instead of raw bytes.
void PrintTo(const Counts& c, std::ostream* os) {
    *os << c.c2 << " " << c.c3 << " " << c.c4 << " " << c.c1 << " " << c.c0;
}

// One tested model. The name becomes the suffix of the test name, so it has to be unique in the
// list, as for the two Brava3 entries that differ in subType.
struct BoxModel {
    Model model;
    int subType;
    const char* name;
};

// Drives the box through registers. The helpers branch on the model number: below 4 a counter is
// loaded as a control word and two bytes, from 4 on with one 16-bit write. A change to the order
// of the Model values would alter that choice.
class EventBox : public Bench, public ::testing::WithParamInterface<BoxModel> {
protected:
    void SetUp() override {
        Bench::SetUp();
        make(GetParam().model, GetParam().subType);
    }
    // The registers holding the flags are written first and the source chosen after. It leaves
    // C2CSR to C4CSR disarmed, so enableEvents() has to follow before those events can flag.
    void clearEvents(int source) {
        for (const char* csr : {"E0CSR", "E1CSR", "C2CSR", "C3CSR", "C4CSR"}) w(csr, 0);
        w("EVCON", source);
    }
    void enableEvents() { w("E0CSR", 0), w("E1CSR", 0), w("C2CSR", 1), w("C3CSR", 1), w("C4CSR", 1); }
    // Events 0 and 1 report in bit 0x80 of their registers, events 2 to 4 in bit 0x02.
    bool flag(int k) {
        static constexpr const char* csr[5] = {"E0CSR", "E1CSR", "C2CSR", "C3CSR", "C4CSR"};
        return (r(csr[k]) & (k < 2 ? 0x80 : 0x02)) != 0;
    }
    // While clock 2 runs, C2CSR holds the clock's setting instead of the event's, so event 2 can
    // be left out of the test.
    bool flagsClear(bool withClock2) {
        for (int k = 0; k < 5; ++k)
            if ((k != 2 || withClock2) && flag(k)) return false;
        return true;
    }
    // Overwrites the event enable that enableEvents() put in C2CSR, so it is called after it, and
    // event 2 is not watched while the clock runs. The write to C2CSR that starts the clock comes
    // last, once the dividers and the count are loaded.
    void startClock2() {
        if (model() < 4) {
            w("C0CTR", 182), w("C2PR1", 2), w("C2PR1", 0), w("C3PRC", 182), w("C2PR2", 2), w("C2PR2", 0);
            w("C2CTC", 182), w("C2CNT", 2), w("C2CNT", 0), w("C2CSR", 2);
        } else {
            w("C2CSR", 0), w("C2PR1", 2, 2), w("C2PR2", 2, 2), w("C2CNT", 2, 2), w("C2CSR", 6);
        }
    }
    // The spurious-events check of one source: {clock 2 passed, ramp passed}.
    std::pair<bool, bool> spurious(int source) {
        w("EVPOL", 255), w("C2CSR", 0), clearEvents(source), enableEvents();
        startClock2();
        bool clock = flagsClear(false);
        // Stops clock 2 and arms all five events afresh, so that a flag set by the clock in the
        // first half cannot fail the ramp half.
        w("C2CSR", 0), clearEvents(source), enableEvents();
        // The ramp keeps changing the digital outputs and with them DO0, so a cable from there
        // gives edges. It is stopped before the flags are read.
        EXPECT_TRUE(dev->rampData(at("DODAT"), 0, 0xFF, 1, 10));
        dev->stopDebugLoop();
        w("DODAT", 0);
        bool ramp = flagsClear(true);
        w("EVPOL", 0), clearEvents(0);
        return {clock, ramp};
    }
    // Tries the wrong edge first and the right one after it. For high, DO0 goes from 1 to 0, which
    // must not flag, then back to 1, which must. Polarity and arming are set with the output
    // already at its active level, so no edge comes before the events are ready.
    bool edge(int i, int source, bool high) {
        uint32_t d = high ? 255 : 254;
        w("DODAT", d), w("EVPOL", high ? 0xFF & ~(1u << i) : 0xFF), clearEvents(source), enableEvents();
        w("DODAT", high ? 254 : 255);
        bool ok = !flag(i);
        if (ok) {
            w("DODAT", d);
            ok = flag(i);
            w("DODAT", 255);
        }
        clearEvents(0), w("EVPOL", 255);
        return ok;
    }
    // Latches take the low byte and direct inputs the high byte, so event i shows as bit i when
    // latched and as bit 8 + i when read directly.
    uint32_t inputs() { return r("DILDAT") | r("DIDAT") << 8; }
    // Digital input (latch) source check of event i: bits before, during and after a DO0 pulse.
    std::array<uint32_t, 3> digital(bool latch) {
        // Asked of the profile and not through at(), which would report a failure on models
        // without DIOCTL.
        bool dioctl = dev->profile().registerAddress("DIOCTL") != 0;
        latch ? w("DILSRC", 3) : (w("DICSR", 8), dioctl ? w("DIOCTL", 3) : void());
        std::array<uint32_t, 3> seen{};
        // DO0 goes low, high, low, and the inputs are read after each write. The expected bit must
        // be there in the middle reading alone, so it has to follow the event down again.
        for (int k = 0; k < 3; ++k) w("DODAT", k == 1), seen[k] = inputs();
        latch ? w("DILSRC", 0) : (w("DICSR", 0), dioctl ? w("DIOCTL", 0) : void());
        return seen;
    }
    // Below model 4 bytes: with a clear address the next address holds the high byte, without
    // one the counter chip gives it at the same address.
    uint32_t readCounter(const char* name, const char* clear = nullptr) {
        uint32_t high = clear ? at(name) + 1 : at(name);
        uint32_t v = model() < 4 ? peek(at(name)) | peek(high) << 8 : r(name, 2);
        if (clear) w(clear, 0);
        return v;
    }
    // Lumo1 takes these registers as single bytes, the other models as 16-bit words.
    int c0Width() const { return dev->profile().model == Model::Lumo1 ? 1 : 2; }
    void stopCounters() {
        w("C0CSR", 0, c0Width()), w("E0CSR", 128), w("E1CSR", 128), w("C2CSR", 0), w("C3CSR", 0), w("C4CSR", 0);
    }
    // Sends pulses on DO0 (value 254) or DO1 (253) and returns what the five clocks made of them.
    // All clocks are loaded anew each time, so calls do not depend on each other.
    Counts clock(int s) {
        uint32_t v = s == 0 ? 254 : 253;
        Counts c{};
        w("DODAT", 255), clearEvents(0);
        bool lumo1 = dev->profile().model == Model::Lumo1;
        bool c4Fast = dev->profile().model == Model::Brava2 || dev->profile().model == Model::Brava3;
        if (model() < 4) {
            int lw = c0Width();
            w("C0CTR", 54), w("C0PRE", 2), w("C0PRE", 0), w("C0LOW", 0, lw), w("C0CTR", 118), w("C1PRE", 2);
            w("C1PRE", 0), w("C1LOW", 0, lw), w("C0CSR", 15, lw);
            w("C0CTR", 182), w("C2PR1", 2), w("C2PR1", 0), w("C3PRC", 182), w("C2PR2", 2), w("C2PR2", 0);
            w("C2CTC", 182), w("C2CNT", 255), w("C2CNT", 255), w("C2CSR", lumo1 ? 10 : 6);
            w("C3PRC", 54), w("C3PRE", 4), w("C3PRE", 0), w("C2CTC", 54), w("C3CNT", 255), w("C3CNT", 255);
            w("C3CSR", 6);
            w("C3PRC", 118), w("C4PRE", 4), w("C4PRE", 0), w("C2CTC", 118), w("C4CNT", 255), w("C4CNT", 255);
            w("C4CSR", 6);
            // 255 low pulses take 255 from 0xFFFF in clocks 2 to 4, which gives 65280. Clocks 0
            // and 1 count up behind a divider of 2 and reach 127.
            for (int k = 0; k < 255; ++k) w("DODAT", v), w("DODAT", 255);
            stopCounters();
            c.c2 = readCounter("C2CNT");
            c.c3 = readCounter("C3CNT");
            c.c4 = readCounter("C4CNT");
        } else {
            w("C0CSR", 0, 2), w("C0PRE", 2, 2), w("C0LOW", 0, 2), w("C1PRE", 2, 2), w("C1LOW", 0, 2);
            w("C0CSR", 15, 2), w("C2CSR", 0), w("C2PR1", 2, 2), w("C2PR2", 2, 2), w("C2CNT", 0xFFFF, 2);
            w("C2CSR", 6), w("C3PRE", 1, 2), w("C3CNT", 254, 2), w("C3CSR", 6), w("C4PRE", 1, 2);
            w("C4CNT", 254, 2), w("C4CSR", c4Fast ? 30 : 6);
            // Clocks 3 and 4 were loaded with 254, so these 254 pulses just run them out. Clock 2
            // goes from 65535 to 65281.
            for (int k = 0; k < 254; ++k) w("DODAT", v), w("DODAT", 255);
            c.c2 = r("C2CNT", 2);
            // An untouched clock 2 is reported as 0xFFFE, the same value that clocks 3 and 4 get
            // below when they have not run out.
            if (c.c2 == 0xFFFF) c.c2 = 0xFFFE;
            // For clocks 3 and 4 the run-out bit is translated into one of two fixed values, so
            // they tell done from not done and give no count. It is read before stopCounters(),
            // which writes 0 to both registers.
            c.c3 = r("C3CSR") & 0x80 ? 0xFFC0 : 0xFFFE;
            c.c4 = r("C4CSR") & 0x80 ? 0xFFC0 : 0xFFFE;
            stopCounters();
        }
        c.c1 = readCounter("C1LOW", "E1CSR");
        c.c0 = readCounter("C0LOW", "E0CSR");
        w("DODAT", 0);
        return c;
    }
    // The expected pass reading of clocks 2 to 4.
    Counts passing() const {
        if (model() < 4) return {65280, 65280, 65280, 127, 127};
        return {65281, 0xFFC0, 0xFFC0, 127, 127};
    }
};

TEST_P(EventBox, SpuriousEventsCheckPassesUnconnectedAndFailsOnEachCable) {
    // Each source listens to a different socket: 0 to box-evt3, 10 to box-evt0 and 255 to the
    // trigger.
    for (int source : {0, 10, 255}) {
        SCOPED_TRACE("source " + std::to_string(source));
        tech->unplugAll();
        EXPECT_EQ(spurious(source), std::make_pair(true, true));
        const char* selected = source == 0 ? "box-evt3" : source == 10 ? "box-evt0" : "trigger";
        tech->addCable("do0", selected);
        EXPECT_EQ(spurious(source), std::make_pair(true, false));  // the ramp triggers it
        tech->unplugAll();
        tech->addCable("clock-output", selected);
        // The ramp half still passes with this cable in, because clock 2 is stopped before the
        // events are armed again.
        EXPECT_EQ(spurious(source), std::make_pair(false, true));  // clock 2 triggers it at once
    }
    // A source not selected does not reach the events.
    tech->unplugAll();
    tech->addCable("do0", "box-evt0");
    EXPECT_EQ(spurious(0), std::make_pair(true, true));
}

TEST_P(EventBox, ClocksCountTheBoxClockLine) {
    for (int s : {0, 1}) {
        SCOPED_TRACE("digital output " + std::to_string(s));
        tech->wireClockTest(s);
        EXPECT_EQ(clock(s), passing());
        // Pulses the output that has no cable. The 0 also shows that the 127 of the previous run
        // was cleared.
        EXPECT_EQ(clock(1 - s).c0, 0u);  // the other output is not cabled
    }
}

TEST_P(EventBox, ClockCheckFailsAsEachFaultShows) {
    tech->unplugAll();
    Counts none = clock(0);
    EXPECT_EQ(none.c2, model() < 4 ? 0xFFFFu : 0xFFFEu);
    EXPECT_EQ(none.c3, model() < 4 ? 0xFFFFu : 0xFFFEu);
    EXPECT_EQ(none.c0, 0u);
    EXPECT_EQ(none.c1, 0u);
    tech->addCable("do0", "box-clkf", 2);
    // Half of about 254 pulses, divided by 2, gives some 63 counts. The range accepts any reading
    // that is short of 127 but not 0.
    uint32_t half = clock(0).c1;
    EXPECT_TRUE(half >= 1 && half <= 126) << half;  // "missed counts"
    tech->unplugAll();
    // One extra pulse for each real one doubles the count: clock 0 comes to about 254 instead of
    // 127, and a counter chip's clock 2 falls to about 65025.
    tech->addCable("do0", "box-clkf", 0, 1);
    Counts doubled = clock(0);
    EXPECT_GE(doubled.c0, 128u);  // "showed extra counts"
    if (model() < 4) {
        EXPECT_LT(doubled.c2, 65278u);
    }
}

TEST_P(EventBox, EventsFlagTheirPolarityEdgeFromTheSelectedSource) {
    expectEveryStepCabledOnly(*tech, [this](int i, int source, bool high) { return edge(i, source, high); });
    tech->wireEventBoxTest(1, 10);
    PulseFixture f = dev->pulseFixture();
    f.eventsInverted = true;
    dev->setPulseFixture(f);
    // With the event stage inverted the edge that must not flag does so, and edge() gives up there
    // for either polarity.
    EXPECT_FALSE(edge(1, 10, true));
    EXPECT_FALSE(edge(1, 10, false));
}

TEST_P(EventBox, EventsDriveDigitalInputsAndLatchesOnlyWhenSwitchedTo) {
    bool latches = dev->profile().registerAddress("DILSRC") != 0;
    for (int i : {0, 1}) {
        SCOPED_TRACE("event " + std::to_string(i));
        tech->wireEventBoxTest(i, 0);
        w("EVCON", 0);
        EXPECT_EQ(digital(false), (std::array<uint32_t, 3>{0, 1u << (8 + i), 0}));
        if (latches) {
            EXPECT_EQ(digital(true), (std::array<uint32_t, 3>{0, 1u << i, 0}));
        }
        // digital() switched the inputs off at its end, so the same pulse through the same cable
        // must now leave every bit at 0.
        for (int k = 0; k < 3; ++k) {
            w("DODAT", k == 1);
            EXPECT_EQ(inputs(), 0u);  // switched off
        }
    }
    if (dev->profile().registerAddress("DIOCTL")) {
        w("DICSR", 8);  // without DIOCTL the inputs stay off
        w("DODAT", 1);
        EXPECT_EQ(inputs(), 0u);
    }
}

TEST_P(EventBox, ExternalConvertTakesTheCabledSource) {
    for (int h : {0, 1}) {
        SCOPED_TRACE("check " + std::to_string(h));
        tech->wireExtConvertTest(h);
        // The arming bit differs between the two model groups; the done bit 0x80 is the same in
        // both.
        uint32_t arm = model() < 4 ? 8 : 4;
        w("ADCSR", 0), w("ADCSR", 0x80), w("ADCSR", 0), w("ADCSR", arm);
        EXPECT_EQ(r("ADCSR") & 0x80, 0u);
        if (h == 0) {
            for (int k = 0; k < 3; ++k) w("DODAT", k == 1);
        } else {
            startClock2();
            // Clock 2 runs on simulated time, so nothing reaches the converter until the shared
            // clock is moved on.
            zclock::Clock::instance().advance(1000);
            w("C2CSR", 0);
        }
        EXPECT_NE(r("ADCSR") & 0x80, 0u);
        tech->unplugAll();
        // Arming again must also drop the done bit of the cabled run, or the last check would find
        // it still set.
        w("ADCSR", arm);
        for (int k = 0; k < 3; ++k) w("DODAT", k == 1);
        EXPECT_EQ(r("ADCSR") & 0x80, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, EventBox,
                         ::testing::Values(BoxModel{Model::Lumo1, 0, "Lumo1"}, BoxModel{Model::Brava1, 0, "Brava1"},
                                           BoxModel{Model::Lumo2, 0, "Lumo2"}, BoxModel{Model::Brava2, 0, "Brava2"},
                                           BoxModel{Model::Lumo3, 0, "Lumo3"}, BoxModel{Model::Brava3, 0, "Brava3"},
                                           BoxModel{Model::Brava3, 1, "Brava3A"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- LumoZelk-4: the same box driven by text -------------------------------------------------

class Lumo4 : public Bench {
protected:
    // The checks of EventBox, given as text commands; DODAT is still written as a register to make
    // the edges.
    void SetUp() override {
        Bench::SetUp();
        make(Model::Lumo4);
    }
    std::string send(const std::string& text) { return host.send(*dev, text); }
    void dodat(uint32_t v) { poke(at("DODAT"), v); }
    // Bit k of the answer is event k, so 0x1F means that all five have triggered. The answer must
    // begin with a number, otherwise std::stoi throws.
    int flags() { return std::stoi(send("EVENT,?;")); }
    // The source is chosen per event by mask. Source 0 needs two commands, 3 for events 0 and 1
    // and $1c for events 2 to 4; the other sources take all five at once with $1f.
    void clearEvents(int source) {
        send(source == 0    ? "EVENT,E,3;EVENT,R,$1c;EVENT,C;"
             : source == 10 ? "EVENT,R,$1f;EVENT,C;"
                            : "EVENT,T,$1f;EVENT,C;");
    }
    // Same order as in EventBox: the wrong edge first, then the right one. All flags come in one
    // answer, from which bit i is taken.
    bool edge(int i, int source, bool high) {
        uint32_t d = high ? 255 : 254;
        dodat(d);
        send("EVENT,P," + std::to_string(high ? 0xFF & ~(1 << i) : 0xFF) + ";");
        clearEvents(source);
        send("EVENT,A;");
        dodat(high ? 254 : 255);
        bool ok = !(flags() & (1 << i));
        if (ok) {
            dodat(d);
            ok = flags() & (1 << i);
            dodat(255);
        }
        clearEvents(0);
        send("EVENT,P,255;");
        return ok;
    }
    Host host;
};

TEST_F(Lumo4, SpuriousEventsByText) {
    tech->unplugAll();
    send("EVENT,P,255;TIMER2,S;");
    clearEvents(255);
    send("EVENT,A;TIMER2,C,2,2,2,2;");
    EXPECT_EQ(flags(), 0);
    tech->addCable("clock-output", "trigger");
    // The timer is stopped before the events are armed and then started again, so the flags come
    // from this run with the cable in.
    send("TIMER2,S;EVENT,A;TIMER2,C,2,2,2,2;");
    EXPECT_EQ(flags(), 0x1F);
    // The error answer is asked for last, so it covers the commands sent before it: none of them
    // may have been refused.
    EXPECT_EQ(send("ERR;"), "0 0\r");
}

TEST_F(Lumo4, ClocksCountByText) {
    tech->wireClockTest(1);
    dodat(255);
    clearEvents(0);
    send("TIMER2,F,2,1,1,$FFFF;CLOCK,3,F,$FFFF,1;CLOCK,4,X,$FFFF,1;");
    for (int k = 0; k < 254; ++k) dodat(253), dodat(255);
    // TIMER2 reports the pulses counted upwards, 254, while the two clocks report what is left of
    // $FFFF, 65535 - 254 = 65281.
    EXPECT_EQ(send("TIMER2,R,1;"), "1 254\r");
    EXPECT_EQ(send("CLOCK,3,?;"), "1 65281\r");
    EXPECT_EQ(send("CLOCK,4,?;"), "1 65281\r");
    send("TIMER2,S;CLOCK,3,S;CLOCK,4,S;");
    // One more falling edge after the stop: the count must stay at 65281, and the first number of
    // the answer is now 0 for a stopped clock.
    dodat(253);
    EXPECT_EQ(send("CLOCK,4,?;"), "0 65281\r");
    EXPECT_EQ(send("ERR;"), "0 0\r");
}

TEST_F(Lumo4, EventsAndDigitalInputsByText) {
    expectEveryStepCabledOnly(*tech, [this](int i, int source, bool high) { return edge(i, source, high); });
    tech->wireEventBoxTest(1, 0);
    // Two ways for event 1 to reach the digital inputs: directly as bit 9 and latched as bit 1.
    // Each is switched off again before the next, so their bits cannot mix.
    for (auto [on, off, bit] :
         {std::tuple{"EVENT,E,192;", "EVENT,R,192;", 1 << 9}, {"EVENT,L,3;", "EVENT,L,0;", 1 << 1}}) {
        send(on);
        std::array<int, 3> seen{};
        for (int k = 0; k < 3; ++k) dodat(k == 1), seen[k] = std::stoi(send("DIG,I;"));
        send(off);
        EXPECT_EQ(seen, (std::array<int, 3>{0, bit, 0}));
    }
    dodat(1);
    EXPECT_EQ(send("DIG,I;"), "0\r");
    EXPECT_EQ(send("ERR;"), "0 0\r");
}

// The event and clock commands belong to Lumo4. Here each is answered by an error and gives no
// reading of its own.
TEST_F(Bench, OtherModelsDoNotKnowTheEventAndClockCommands) {
    make(Model::Brava3);
    Device& d = *dev;
    Host host;
    EXPECT_EQ(host.send(d, "EVENT,?;ERR;"), "255 0\r");
    EXPECT_EQ(host.send(d, "CLOCK,3,?;ERR;"), "255 0\r");
}

}  // namespace
}  // namespace zsim::test

namespace zsim::test {
namespace {

// The fixture lines of a machine description reach the device's hardware.
TEST_F(Bench, FixtureLinesOfTheDescriptionAreCabled) {
    MachineDesc m = parseMachine(
        "<machine><device number=\"1\" connection=\"usb-high\" model=\"LUMO3\">"
        "<pulse-fixture><wire from=\"do0\" to=\"front-event1\"/></pulse-fixture></device></machine>",
        "bench.xml");
    // Built from the parsed description without make(), so the cable can come from the XML alone
    // and no technician exists.
    dev = std::make_unique<Device>(m.devices.at(0));
    EXPECT_TRUE(dev->pulseFixture().wired("do0", "front-event1"));
    // Event 1 is set to the falling edge and its flag cleared while DO0 is high, so the next write
    // is its first edge. Event 0 has no cable and must stay clear.
    w("DODAT", 255), w("EVPOL", 0xFF), w("EVCON", 0), w("E1CSR", 0);
    w("DODAT", 254);
    EXPECT_EQ(r("E1CSR") & 0x80, 0x80u);
    EXPECT_EQ(r("E0CSR") & 0x80, 0u);
}

// The scripted technician's control link rewires the device's own fixture: a cable put on over
// the link carries the event, one taken off no longer does, and what the model lacks is refused.
TEST_F(Bench, ControlLinkRewiresTheFixture) {
    DeviceDesc dd = desc(Model::Lumo3);
    // Set before the device is built, as the link is connected right after that.
    dd.bench.scriptedTechnician = true;
    dev = std::make_unique<Device>(dd);
    Link link(benchControlPath(1));
    ASSERT_TRUE(link.connected);
    // Each request is one line and has one line in answer. The answer has to be read every time,
    // or later requests would be matched with earlier replies.
    auto ask = [&](const std::string& request) {
        link.send(request + "\n");
        return link.line();
    };
    // Writes E1CSR to 0 on every call, so a flag from an earlier call cannot pass for a new event
    // after the cable is gone.
    auto edge = [&] {
        w("DODAT", 255), w("EVPOL", 0xFF), w("EVCON", 0), w("E1CSR", 0);
        w("DODAT", 254);
        return (r("E1CSR") & 0x80) != 0;
    };
    EXPECT_FALSE(edge()) << "nothing cabled yet";
    EXPECT_EQ(ask("wire do0 front-event1"), "ok");
    EXPECT_EQ(ask("wire do0 front-event1"), "ok");  // a cable already there stays
    EXPECT_EQ(dev->pulseFixture().wires.size(), 1u);
    EXPECT_TRUE(edge());
    EXPECT_EQ(ask("unwire front-event1"), "ok");
    EXPECT_FALSE(edge());
    EXPECT_EQ(ask("wire do1 box-clkf"), "ok");
    EXPECT_EQ(ask("wire clock-output box-adc"), "ok");
    EXPECT_EQ(ask("unwire all"), "ok");
    // Also shows that the two cables accepted just above are gone, which makes the empty list at
    // the end a test of the refused requests.
    EXPECT_TRUE(dev->pulseFixture().wires.empty());
    EXPECT_TRUE(ask("wire bri clock-f2").starts_with("error unknown source")) << "a standard model's source";
    EXPECT_TRUE(ask("switch 3 closed").starts_with("error a polarity switch needs")) << "no switch pack on this board";
    EXPECT_TRUE(dev->pulseFixture().wires.empty()) << "a refused request changes nothing";
}

TEST_F(Bench, ControlLinkSetsTheSwitchPack) {
    DeviceDesc dd = desc(Model::Std);
    // The pack is part of the description, not something the link can be asked to fit; the
    // requests below move one switch and must leave this option as it is.
    dd.pulseFixture.polaritySwitches = true;
    dd.bench.scriptedTechnician = true;
    dev = std::make_unique<Device>(dd);
    Link link(benchControlPath(1));
    ASSERT_TRUE(link.connected);
    link.send("switch 3 closed\n");
    EXPECT_EQ(link.line(), "ok");
    EXPECT_TRUE(dev->pulseFixture().switchClosed[3]);
    EXPECT_TRUE(dev->pulseFixture().polaritySwitches) << "the board's options stay";
    link.send("switch 3 open\n");
    EXPECT_EQ(link.line(), "ok");
    EXPECT_FALSE(dev->pulseFixture().switchClosed[3]);
}

}  // namespace
}  // namespace zsim::test
