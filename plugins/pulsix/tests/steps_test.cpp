// The event and clock checks end to end: the library, the drivers and the simulated device with
// its pulse fixture, on a machine of each case's own. Every page of a dialog is walked as the
// technician would walk it (the scripted technician cables each step); a good device passes
// every line, and each miswired or spoilt cable fails the check it belongs to. The register
// traffic of a check is compared with its table.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "platform/clock/clock.h"
#include "platform/nt/boot.h"
#include "platform/nt/usb.h"
#include "sim/card/card.h"
#include "sim/device/device.h"
#include "sim/device/pulse_technician.h"
#include "sim/usb/function.h"

#include "device/tests/connection_fixture.h"
#include "machine/boot/card_bus.h"
#include "machine/boot/machine_boot.h"
#include "machine/boot/usb_bus.h"
#include "plugins/pulsix/resources.h"
#include "plugins/pulsix/teststeps.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pulsix {
namespace {

// The dialog as the steps see it.
class RecordingView : public TestView {
public:
    void SetLine(int id, const QString& text) override { lines[id] = text; }
    void ShowButton(int id, bool shown) override { this->shown[id] = shown; }
    void EnableButton(int id, bool enabled) override { this->enabled[id] = enabled; }
    void SetButtonText(int id, const QString& text) override { texts[id] = text; }
    void Invalidate() override { ++invalidated; }
    // Only noted: the steps object outlives its page here, so a test can still look at it or call
    // Stop.
    void EndDialog() override { ended = true; }

    // The result lines (not the prompt), top to bottom, non-empty ones only.
    std::vector<std::string> Results() const {
        std::vector<std::string> out;
        for (int id : {IDC_LINE1, IDC_LINE2, IDC_LINE3, IDC_LINE4, IDC_LINE5}) {
            auto it = lines.find(id);
            if (it != lines.end() && !it->second.isEmpty()) out.push_back(it->second.toStdString());
        }
        return out;
    }
    std::string Line(int id) const {
        auto it = lines.find(id);
        return it == lines.end() ? std::string() : it->second.toStdString();
    }

    std::map<int, QString> lines, texts;
    std::map<int, bool> shown, enabled;
    int invalidated = 0;
    bool ended = false;
};

// Both spellings occur: FormatResult writes FAILED, the first line of page 2 on the box models
// Failed. No lines at all is no pass, so a check that wrote nothing cannot slip through.
bool AllPassed(const std::vector<std::string>& lines) {
    for (const std::string& l : lines)
        if (l.find("FAILED") != std::string::npos || l.find("Failed") != std::string::npos) return false;
    return !lines.empty();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

struct Family {
    const char* model;
    const char* connection;
    const char* fixture;  // the <pulse-fixture> attributes
};

// A booted machine with one device, seen from both ends. conn drives it as the plug-in does,
// through the library and the simulated drivers, while m_device and tech reach the simulated
// device directly to cable it, spoil it or trace it. A derived fixture or the test body calls Open
// once with the model it wants; the walkers below then play the dialog's timer and the user's
// clicks against TestSteps.
class PulseBench : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name over the X's, so this has to be a writable array.
        char folder[] = "/tmp/zelk-pulsix-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        setenv("ZELK_STATE_DIR", folder, 1);
        setenv("ZelkDIR", ZELK_COMMANDS_DIR, 1);
    }
    void TearDown() override {
        // First, since the trace callback captures vectors of a test body that has already
        // returned.
        if (m_device) m_device->setDebugTrace({});
        // The connection goes while the simulated kernel it was opened through still runs.
        conn.reset();
        nt::ShutdownKernel();
        zclock::Clock::instance().reset();
        std::filesystem::remove_all(m_dir);
    }
    void Open(const Family& f) {
        const std::string connection = f.connection;
        zmachine::BootMachine(zsim::parseMachine(std::string("<machine><device number=\"1\" connection=\"") +
                                                     connection + "\" model=\"" + f.model + "\"><pulse-fixture " +
                                                     f.fixture + "/></device></machine>",
                                                 "pulsix test machine"));
        conn.emplace(notifier);
        ASSERT_EQ(conn->Open(), 0);
        // g_counters holds the addresses of the last open, so it is rebuilt for every model; stale
        // entries would send the standard checks to another model's registers.
        BuildCounterTables();
        // rfind with position 0 is a prefix test: usb-full and usb-high lead to the USB function's
        // device, isa to the card's.
        m_device = connection.rfind("usb", 0) == 0 ? &zmachine::UsbFunctionOf(1)->device()
                                                   : &zmachine::CardOfDevice(1)->device();
        tech.emplace(*m_device);
    }
    zsim::Device& Device() { return *m_device; }
    uint32_t At(const char* name) const { return m_device->profile().registerAddress(name); }

    // One sub-test of pages 3, 4 and 6: the prompt, Execute, its prompt, its run; the lines.
    std::vector<std::string> RunSubTest(TestSteps& steps, RecordingView& view) {
        // The first tick shows the prompt, Next moves to the run step, the next tick shows that
        // step's prompt and the last one runs it. On a page's last step the run comes with the
        // tick after Next already, and the one after it must find nothing pending.
        steps.OnTimer();
        steps.OnNext();
        steps.OnTimer();
        steps.OnTimer();
        EXPECT_FALSE(steps.RunPending());
        return view.Results();
    }
    // Walks page 3 or 4 from its first step to its end (page 6 through its two checks),
    // cabling each sub-test with `wire` (given the sub-test's number); the lines of each.
    std::vector<std::vector<std::string>> WalkPage(int page, const std::function<void(int)>& wire) {
        RecordingView view;
        TestSteps steps(page, *conn, view);
        steps.Init();
        std::vector<std::vector<std::string>> results;
        // 16 is more than pages 3 and 4 have, the longest walk being the 12 sub-tests of the event
        // box models, so the loop stops on view.ended and the limit only keeps a page that never
        // ends from looping on.
        const int subTests = page == 6 ? 2 : 16;
        for (int sub = 0; !view.ended && sub < subTests; ++sub) {
            wire(sub);
            results.push_back(RunSubTest(steps, view));
            // Page 6 stays open after its second check with Next hidden, so the last press is left
            // out there.
            if (page != 6 || sub + 1 < subTests) steps.OnNext();
        }
        if (page == 6)
            EXPECT_FALSE(view.shown.at(IDC_NEXT)) << "after the last check only Exit, Repeat and Restart remain";
        else
            EXPECT_TRUE(view.ended) << "the page ends after its last step";
        return results;
    }

    std::filesystem::path m_dir;
    RecordingNotifier notifier;
    // Optional, so that it is made only after the machine has booted and destroyed before the
    // kernel is shut down.
    std::optional<TConfigZelk> conn;
    std::optional<zsim::PulseTechnician> tech;
    zsim::Device* m_device = nullptr;
};

// ---- The result word and its texts --------------------------------------------------------

TEST(ResultWord, TextsOfEachFault) {
    // The low bits of a word are the tested input's own faults; 0x8000 selects the event wording,
    // without it they read as clock faults. Higher up, bit 4 + i is a stray count on clock i and
    // bit 9 + i a stray trigger on counter input i, named through kShownEvent. So bits 4 and 6
    // give Clock 02, and bits 9 and 10 are inputs 0 and 1, printed as Event 10. The standard flag
    // turns Clock 3 into Clock F3.
    struct Case {
        uint32_t word;
        int index;
        bool standard;
        const char* text;
    } cases[] = {
        {0x8000, 0, true, "L Passed"},
        {0, 3, false, "L Passed"},
        {0x8001, 0, true, "L FAILED   Event 1 not triggered by high-going edge"},
        {0x8008, 2, true, "L FAILED   Event 2 not triggered by low level"},
        {0x8006, 1, true, "L FAILED   Event 0 triggered by low-going edge   Event 0 triggered by high-going edge"},
        {2, 3, true, "L FAILED   Clock F3 missed counts"},
        {4, 3, false, "L FAILED   Clock 3 showed extra counts"},
        {(1u << 4) | (1u << 6), 0, false, "L FAILED   Clock 02 shows spurious count"},
        {(1u << 9) | (1u << 10) | 1, 2, true,
         "L FAILED   Clock F2 did not show count   Event 10 shows spurious trigger"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatResult(c.word, c.index, QStringLiteral("L"), c.standard).toStdString(), c.text) << c.word;
}

TEST(ResultWord, CountsOfTheEventBoxClocks) {
    // The words are the same low bits: 1 no count, 2 missed, 4 extra. Clocks 0 and 1 count up to
    // 127, so 126 has missed one and 128 has one too many. Clocks 2 to 4 run downwards from
    // 0xFFFE, so a lower number means more counts: 65278 and 65280 pass, which is 256 and 254
    // below the start, and 65277 is extra. On the LumoZelk-4 clock 2 passes at 254 and clock 3 at
    // 65281.
    struct Case {
        int32_t n;
        int clock;
        bool lumo4;
        uint32_t word;
    } cases[] =
        {
            {0xFFFE, 2, false, 1}, {0xFFFF, 3, false, 2}, {65277, 4, false, 4}, {65278, 2, false, 0},
            {65280, 2, false, 0},  {0, 0, false, 1},      {126, 1, false, 2},   {127, 0, false, 0},
            {128, 1, false, 4},    {254, 2, true, 0},     {0, 2, true, 1},      {253, 2, true, 2},
            {255, 2, true, 4},     {-1, 2, true, 1},  // no count given is no pass
            {65281, 3, true, 0},   {65282, 4, true, 2},   {65280, 3, true, 4},  {0xFFFE, 3, true, 1},
            {-1, 3, true, 4},      {5, 0, true, 0},
        };
    for (const Case& c : cases)
        EXPECT_EQ(ReportCountWord(c.n, c.clock, c.lumo4), c.word) << c.n << " clock " << c.clock;
}

// ---- Standard models ------------------------------------------------------------------------

class Standard : public PulseBench, public ::testing::WithParamInterface<Family> {
protected:
    void SetUp() override {
        PulseBench::SetUp();
        Open(GetParam());
    }
    bool Std0() const { return std::string(GetParam().model) == "STD"; }
};

TEST_P(Standard, GoodDevicePassesEveryPage) {
    RecordingView view;
    TestSteps shorts(2, *conn, view);
    tech->unplugAll();
    shorts.RunPageTwo();
    EXPECT_EQ(view.Results().size(), 4u);
    EXPECT_TRUE(AllPassed(view.Results())) << Joined(view.Results());
    EXPECT_EQ(view.Line(IDC_PROMPT), "Press <Repeat> to repeat");

    // Sub-test s checks kClockFOrder[s], so input 2 is cabled first.
    const auto clocks = WalkPage(3, [&](int s) { tech->wireClockTest(kClockFOrder[static_cast<size_t>(s)]); });
    ASSERT_EQ(clocks.size(), 5u);
    for (int s = 0; s < 5; ++s) {
        EXPECT_TRUE(AllPassed(clocks[s])) << Joined(clocks[s]);
        EXPECT_EQ(clocks[s].at(0), "F Clock " + std::to_string(kClockFOrder[static_cast<size_t>(s)]) + " test Passed");
    }

    // Odd sub-tests are the low-active ones: s = 3 cables input 0, shown as Event 1, for the low
    // side.
    const auto events = WalkPage(4, [&](int s) { tech->wireStandardEventTest(kStdEventOrder[s], s % 2 == 1); });
    ASSERT_EQ(events.size(), 10u);
    for (const auto& e : events) EXPECT_TRUE(AllPassed(e)) << Joined(e);

    const auto convert = WalkPage(6, [&](int h) { tech->wireExtConvertTest(h); });
    ASSERT_EQ(convert.size(), 2u) << "the clock-driven check runs too";
    for (const auto& c : convert) EXPECT_EQ(c, (std::vector<std::string>{"Passed"}));
}

TEST_P(Standard, ShortsFailOnEachStrayCable) {
    // The output, BRI or Clock OUT, and the kind of input pick the line, so four cables reach all
    // four result lines of the page.
    struct Case {
        const char* from;
        const char* to;
        int line;
        const char* text;
    } cases[] = {
        {"bri", "clock-f3", IDC_LINE2, "BRI to clock F inputs:    FAILED   Clock F3 shows spurious count"},
        {"bri", "event0", IDC_LINE3, "BRI to Event inputs:      FAILED   Event 0 shows spurious trigger"},
        {"clock-out", "clock-f0", IDC_LINE4, "OUT to clock F inputs:  FAILED   Clock F0 shows spurious count"},
        {"clock-out", "event4", IDC_LINE5, "OUT to Event inputs:    FAILED   Event 4 shows spurious trigger"},
    };
    for (const Case& c : cases) {
        RecordingView view;
        TestSteps shorts(2, *conn, view);
        tech->unplugAll();
        tech->addCable(c.from, c.to);
        shorts.RunPageTwo();
        EXPECT_EQ(view.Line(c.line), c.text);
        EXPECT_EQ(shorts.Step(), 1) << "each run counts";
    }
}

TEST_P(Standard, ClockFCheckFailsAsEachFaultShows) {
    auto run = [&](int p) {
        RecordingView view;
        TestSteps steps(3, *conn, view);
        return FormatResult(RunClockFTestStd(*conn, p), p, QStringLiteral("F"), true).toStdString();
    };
    tech->unplugAll();
    EXPECT_EQ(run(0), "F FAILED   Clock F0 did not show count");
    // The third argument of addCable makes the cable lose pulses and the fourth makes it add some,
    // which gives the missed and the extra counts.
    tech->addCable("clock-out", "clock-f0", 2);
    EXPECT_EQ(run(0), "F FAILED   Clock F0 missed counts");
    tech->unplugAll();
    tech->addCable("bri", "clock-f2", 0, 4);
    EXPECT_EQ(run(2), "F FAILED   Clock F2 showed extra counts");
    tech->wireClockTest(3);
    // The right cable stays and a second one is added: the tested input is good, so only the stray
    // one may be named.
    tech->addCable("clock-out", "clock-f1");
    EXPECT_EQ(run(3), "F FAILED   Clock F1 shows spurious count");
    tech->wireClockTest(3);
    tech->addCable("clock-out", "event3");
    EXPECT_EQ(run(3), "F FAILED   Event 3 shows spurious trigger");
}

TEST_P(Standard, EventCheckFailsWithoutCableWithWrongPolarityAndWithCrosstalk) {
    auto run = [&](int i, bool low) {
        // RunEventTestStd is called here without the page's steps, so the polarity is set by hand,
        // by shown event number: input 0 passes 1. Boards that report GetIdanaHigh are left alone;
        // their polarity is a matter of the switch pack.
        if (!conn->GetIdanaHigh()) conn->SetEventPolarityBit(kShownEvent[static_cast<size_t>(i)], low ? 1 : 0);
        return FormatResult(RunEventTestStd(*conn, i, low), i, QStringLiteral("E"), true).toStdString();
    };
    tech->unplugAll();
    EXPECT_EQ(run(0, false), "E FAILED   Event 1 not triggered by high-going edge");
    EXPECT_EQ(run(3, true), "E FAILED   Event 3 not triggered by low-going edge");
    zsim::PulseFixture inverted = Device().pulseFixture();
    inverted.eventsInverted = true;
    Device().setPulseFixture(inverted);
    tech->wireStandardEventTest(1, false);
    // Only this part is compared: input 1 is shown as Event 0, and which of its edge faults appear
    // is left open.
    EXPECT_NE(run(1, false).find("FAILED   Event 0 "), std::string::npos);
    inverted.eventsInverted = false;
    Device().setPulseFixture(inverted);
    tech->wireStandardEventTest(4, false);
    tech->addCable("clock-out", "event2");
    EXPECT_EQ(run(4, false), "E FAILED   Event 2 shows spurious trigger");
}

TEST_P(Standard, ExternalConvertFailsOnInvertedWiring) {
    // Cabling 1 is the one page 6 passes with in its second check, and it must fail the call with
    // true; cabling 0 must fail the call with false. Neither check may accept the other's wiring.
    tech->wireExtConvertTest(1);
    EXPECT_FALSE(conn->ExtConvertTestStd(true));
    tech->wireExtConvertTest(0);
    EXPECT_FALSE(conn->ExtConvertTestStd(false));
}

INSTANTIATE_TEST_SUITE_P(Models, Standard,
                         ::testing::Values(Family{"STD", "isa", ""}, Family{"PLUS", "isa", ""},
                                           Family{"STD", "isa", "polarity-switches=\"yes\""}),
                         [](const auto& info) {
                             // Test names must differ within the suite and STD stands twice, so
                             // the entry with a fixture attribute gets a suffix.
                             return std::string(info.param.model) + (info.param.fixture[0] ? "Switches" : "");
                         });

// ---- The 4 MHz page (standard model 0) ----------------------------------------------------

class FourMHz : public PulseBench {
protected:
    void SetUp() override {
        PulseBench::SetUp();
        Open({"STD", "isa", "four-mhz-clock=\"yes\""});
    }
};

TEST_F(FourMHz, EveryInputIsCheckedAndTheDeviceIsPutBack) {
    ASSERT_TRUE(conn->OffersFourMHzPage());
    // Device memory is indexed from address 0x200 here, so the routine at 0x2000 starts at 0x1E00;
    // 22 is its length.
    const std::vector<uint8_t> before = Device().memory(0x2000 - 0x200, 22);
    RecordingView view;
    TestSteps steps(5, *conn, view);
    steps.Init();
    steps.OnTimer();  // step 0: the routine is loaded, nothing runs
    EXPECT_EQ(view.Line(IDC_LINE5), "Press <Next> to run test");
    EXPECT_EQ(view.Results(), (std::vector<std::string>{"Press <Next> to run test"}));
    std::vector<std::string> tested;
    for (int t = 1; t <= 5; ++t) {
        // Step 0 only loads the routine, so step t tests entry t - 1: inputs 2, 0, 1, 3, 4.
        const int p = kClockFOrder[static_cast<size_t>(t - 1)];
        tech->wire4MhzTest(p);
        steps.OnNext();
        steps.OnTimer();
        steps.OnTimer();
        tested.push_back(view.Line(IDC_LINE3));
    }
    EXPECT_EQ(tested, (std::vector<std::string>{"Four MHz clock 2 test  Passed", "Four MHz clock 0 test  Passed",
                                                "Four MHz clock 1 test  Passed", "Four MHz clock 3 test  Passed",
                                                "Four MHz clock 4 test  Passed"}));
    steps.OnNext();
    EXPECT_TRUE(view.ended);
    steps.Stop();
    EXPECT_EQ(Device().memory(0x2000 - 0x200, 22), before) << "the routine's bytes are put back";
}

TEST_F(FourMHz, CheckFailsWithoutOrWithSpoiltCable) {
    // Run4MHzTest patches the routine in place, so it has to be in the device already.
    conn->Load4MHzRoutine();
    tech->unplugAll();
    EXPECT_EQ(Run4MHzTest(*conn, 0), 1u);  // "did not show count"
    tech->wire4MhzTest(3);
    tech->addCable("ph2", "clock-f3", 0, 2);
    EXPECT_EQ(Run4MHzTest(*conn, 3), 4u);
    tech->wire4MhzTest(4);
    tech->addCable("ph2", "clock-f4", 8);
    EXPECT_EQ(Run4MHzTest(*conn, 4), 2u);
    conn->Restore4MHzRoutine();
}

TEST_F(FourMHz, RunTrafficIsThePatchPresetsStartAndRead) {
    conn->Load4MHzRoutine();
    tech->wire4MhzTest(3);
    std::vector<zsim::DebugAccess> trace;
    Device().setDebugTrace([&](const zsim::DebugAccess& a) { trace.push_back(a); });
    EXPECT_EQ(Run4MHzTest(*conn, 3), 0u);
    Device().setDebugTrace({});
    // Input 3 is chosen by patching three of the routine's bytes, at offsets 8, 10 and 16 of its
    // 22.
    std::vector<zsim::DebugAccess> expected = {{true, 0x2008, 1, 6}, {true, 0x200A, 1, 0x12}, {true, 0x2010, 1, 0x12}};
    const char* control[] = {"C0CTR", "C0CTR", "C0CTR", "C3PRC", "C3PRC"};
    const char* data[] = {"C0PRE", "C1PRE", "C2PR1", "C3PRE", "C4PRE"};
    // Three counters share C0CTR and two share C3PRC. The word goes up by 0x40 from one counter of
    // a control register to the next, 0x34, 0x74, 0xB4, and starts again at 0x34 for the second
    // register.
    const uint32_t words[] = {0x34, 0x74, 0xB4, 0x34, 0x74};
    for (int i = 0; i < 5; ++i) {
        expected.push_back({true, At(control[i]), 1, words[i]});
        expected.push_back({true, At(data[i]), 1, 0xFF});
        expected.push_back({true, At(data[i]), 1, 0xFF});
    }
    expected.push_back({true, At("ADCSR"), 1, 80});
    // 3 patches, 5 x 3 preset writes and the start make 19; the two accesses after them read the
    // count, low and high byte. Only their number is checked, so they are cut off before the
    // comparison.
    ASSERT_EQ(trace.size(), expected.size() + 2);
    trace.resize(expected.size());
    EXPECT_EQ(trace, expected);
    conn->Restore4MHzRoutine();
}

// ---- The event box models -----------------------------------------------------------------

class EventBox : public PulseBench, public ::testing::WithParamInterface<Family> {
protected:
    void SetUp() override {
        PulseBench::SetUp();
        Open(GetParam());
    }
    // Sub-test h of page 4: its event and source.
    static std::pair<int, int> EventStep(int h) {
        // Two steps make a sub-test, hence 2 * h. Sub-tests 0 and 1 are events 0 and 1 from the
        // front panel, 2 to 6 are events 0 to 4 from the Trigger input and 7 to 11 the same five
        // from the box; h = 9 reads entry 18, event 2 from the box.
        const int event = kBoxEventOrder[static_cast<size_t>(2 * h)];
        return {event, h <= 1 ? kSourceFront : h >= 7 ? kSourceBox : kSourceTrigger};
    }
};

TEST_P(EventBox, GoodDevicePassesEveryPage) {
    RecordingView view;
    TestSteps spurious(2, *conn, view);
    tech->unplugAll();
    spurious.RunPageTwo();
    ASSERT_EQ(view.Results().size(), 3u) << Joined(view.Results());
    for (const std::string& l : view.Results())
        EXPECT_NE(l.find("Clock 2 test passed   Ramp test  passed"), std::string::npos) << l;
    // The label, a blank, the width's blanks and a blank, then the two results.
    EXPECT_EQ(view.Line(IDC_LINE3),
              "1) E4..E2 from rear panel inputs, E1..E0 from E1..E0 inputs.   "
              "   Clock 2 test passed   Ramp test  passed");
    // 44 is the width of blanks for this label. The two results take 42 characters: 3 blanks and
    // 19, then 3 blanks and 17. With the label's 33 the line is 121 long.
    EXPECT_EQ(view.Line(IDC_LINE4).size(), std::string("2) E4..E0 from rear panel inputs.").size() + 1 + 44 + 1 + 42);

    const auto clocks = WalkPage(3, [&](int s) { tech->wireClockTest(s); });
    ASSERT_EQ(clocks.size(), 2u);
    for (const auto& c : clocks) {
        EXPECT_EQ(c.size(), conn->IsLumo4() ? 3u : 5u);
        EXPECT_TRUE(AllPassed(c)) << Joined(c);
    }

    const auto events = WalkPage(4, [&](int h) {
        auto [event, source] = EventStep(h);
        tech->wireEventBoxTest(event, source);
    });
    ASSERT_EQ(events.size(), 12u);
    for (size_t h = 0; h < events.size(); ++h) {
        EXPECT_TRUE(AllPassed(events[h])) << h << "\n" << Joined(events[h]);
        // Each sub-test has a line for the high and one for the low edge. The front panel ones add
        // the digital input source check and, above type 6, the digital latch check.
        const size_t expected = h <= 1 ? (conn->IsTypeAbove6() ? 4 : 3) : 2;
        EXPECT_EQ(events[h].size(), expected) << h;
    }

    const auto convert = WalkPage(6, [&](int h) { tech->wireExtConvertTest(h); });
    ASSERT_EQ(convert.size(), 2u) << "the clock-driven check runs too";
    for (const auto& c : convert) EXPECT_EQ(c, (std::vector<std::string>{"Passed"}));
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_P(EventBox, SpuriousEventsFailOnACableToASelectedInput) {
    RecordingView view;
    TestSteps spurious(2, *conn, view);
    tech->unplugAll();
    tech->addCable("do0", "trigger");
    spurious.RunPageTwo();
    EXPECT_NE(view.Line(IDC_LINE5).find("Ramp test  FAILED"), std::string::npos) << view.Line(IDC_LINE5);
    EXPECT_NE(view.Line(IDC_LINE3).find("Ramp test  passed"), std::string::npos) << view.Line(IDC_LINE3);
    EXPECT_NE(view.Line(IDC_LINE1).find("test: Failed."), std::string::npos);
    tech->unplugAll();
    tech->addCable("clock-output", "box-evt3");
    spurious.RunPageTwo();
    EXPECT_NE(view.Line(IDC_LINE4).find("Clock 2 test FAILED"), std::string::npos) << view.Line(IDC_LINE4);
    EXPECT_NE(view.Line(IDC_LINE1).find("Clock 3 gate clear test: Failed."), std::string::npos) << view.Line(IDC_LINE1);
}

TEST_P(EventBox, ClockCheckFailsAsEachFaultShows) {
    RecordingView view;
    TestSteps steps(3, *conn, view);
    steps.Init();
    tech->unplugAll();
    const auto none = RunSubTest(steps, view);
    EXPECT_NE(Joined(none).find("did not show count"), std::string::npos) << Joined(none);
    tech->addCable("do0", "box-clkf", 2);
    steps.OnRepeat();  // the same sub-test again: its prompt, then its run
    steps.OnTimer();
    steps.OnTimer();
    const auto lossy = view.Results();
    EXPECT_NE(Joined(lossy).find("missed counts"), std::string::npos) << Joined(lossy);
}

TEST_P(EventBox, EventCheckFailsWithoutItsCable) {
    // One sub-test for each source: event 0 from the front panel, event 2 from Trigger, event 2
    // from the box.
    for (int h : {0, 4, 9}) {
        auto [event, source] = EventStep(h);
        tech->unplugAll();
        EXPECT_FALSE(RunEventEdgeTest(*conn, event, source, true)) << h;
        EXPECT_FALSE(RunEventEdgeTest(*conn, event, source, false)) << h;
        // Shows that the source selection takes effect, which an unplugged input alone cannot
        // tell.
        tech->wireEventBoxTest(event, source == kSourceFront ? kSourceTrigger : kSourceFront);
        EXPECT_FALSE(RunEventEdgeTest(*conn, event, source, true)) << "a cable to the input not selected, " << h;
    }
    tech->unplugAll();
    EXPECT_FALSE(DigitalInputSourceTest(*conn, 1));
    if (conn->IsTypeAbove6()) {
        EXPECT_FALSE(DigitalLatchSourceTest(*conn, 0));
    }
}

TEST_P(EventBox, ExternalConvertFailsWithoutItsCable) {
    tech->unplugAll();
    EXPECT_FALSE(conn->ExtConvertTest(false));
    EXPECT_FALSE(conn->ExtConvertTest(true));
}

INSTANTIATE_TEST_SUITE_P(Models, EventBox,
                         ::testing::Values(Family{"LUMO1", "isa", ""}, Family{"BRAVA1", "usb-full", ""},
                                           Family{"LUMO2", "usb-high", ""}, Family{"BRAVA2", "usb-high", ""},
                                           Family{"LUMO3", "usb-high", ""}, Family{"BRAVA3", "usb-high", ""},
                                           Family{"BRAVA3A", "usb-high", ""}, Family{"LUMO4", "usb-high", ""}),
                         [](const auto& info) { return std::string(info.param.model); });

// The prompts and the Next button through the clock page's steps, and Restart.
TEST_F(PulseBench, StepPromptsAndButtons) {
    Open({"LUMO3", "usb-high", ""});
    // One cabling serves the whole walk: prompts, buttons and step numbers are compared here,
    // never the results.
    tech->wireClockTest(0);
    RecordingView view;
    TestSteps steps(3, *conn, view);
    steps.Init();
    EXPECT_EQ(view.texts[IDC_NEXT], QStringLiteral("Execute"));
    steps.OnTimer();
    EXPECT_EQ(view.Line(IDC_PROMPT), "Press <Execute> to run test or <Exit> to exit");
    EXPECT_TRUE(view.enabled[IDC_NEXT]);
    steps.OnNext();
    // Even steps show a sub-test and carry Execute, odd ones run it and carry Next; each press
    // moves one step on.
    EXPECT_EQ(view.texts[IDC_NEXT], QStringLiteral("Next"));
    steps.OnTimer();
    EXPECT_EQ(view.Line(IDC_PROMPT), "Press <Next> to continue, <Repeat> to repeat or <Restart> to restart");
    EXPECT_FALSE(view.enabled[IDC_NEXT]) << "a run is pending";
    steps.OnTimer();
    EXPECT_TRUE(view.enabled[IDC_NEXT]);
    steps.OnNext();
    EXPECT_EQ(view.texts[IDC_NEXT], QStringLiteral("Execute"));
    steps.OnTimer();
    EXPECT_EQ(view.Line(IDC_PROMPT), "Press <Execute> to run test or <Restart> to restart");
    steps.OnNext();  // the last step: no prompt tick, the run comes next
    EXPECT_EQ(steps.Step(), 3);
    EXPECT_TRUE(view.enabled[IDC_REPEAT]);
    EXPECT_EQ(view.Line(IDC_PROMPT), "Press <Next> to continue, <Repeat> to repeat or <Restart> to restart");
    steps.OnTimer();
    EXPECT_FALSE(steps.RunPending());
    steps.OnRestart();
    EXPECT_EQ(steps.Step(), 0);
    EXPECT_EQ(view.texts[IDC_NEXT], QStringLiteral("Execute"));
    EXPECT_TRUE(view.shown[IDC_NEXT]);

    RecordingView view6;
    TestSteps convert(6, *conn, view6);
    convert.Init();
    convert.OnTimer();
    EXPECT_EQ(view6.Line(IDC_PROMPT), "Press <Execute> to run test or <Repeat> to repeat");
    convert.OnNext();
    convert.OnTimer();
    EXPECT_EQ(view6.Line(IDC_PROMPT), "Press <Next> to continue or <Repeat> to repeat");
    convert.OnTimer();
    convert.OnNext();
    EXPECT_EQ(view6.texts[IDC_NEXT], QStringLiteral("Execute"));
    convert.OnNext();
    EXPECT_EQ(convert.Step(), 3);
    EXPECT_FALSE(view6.shown[IDC_NEXT]);
    EXPECT_EQ(view6.Line(IDC_PROMPT), "Press <Repeat> to repeat or <Restart> to restart test");
}

// The standard clock page counts its sub-tests in steps: the closing prompt belongs to its last
// step (shown there after Repeat), never to a step with sub-tests left.
TEST_F(PulseBench, StandardClockPageClosingPromptOnlyAtItsLastStep) {
    Open({"STD", "isa", ""});
    RecordingView view;
    TestSteps steps(3, *conn, view);
    steps.Init();
    const std::string closing = "Press <Repeat> to repeat or <Restart> to restart test";
    // Five sub-tests make steps 0 to 9; the loop covers the nine before the last.
    for (int step = 0; step < 9; ++step) {
        steps.OnTimer();  // the step's prompt
        EXPECT_NE(view.Line(IDC_PROMPT), closing) << "step " << step << " of 9";
        // Next is disabled while a run is pending, so an odd step needs this tick before the
        // press.
        steps.OnTimer();
        steps.OnNext();
    }
    ASSERT_EQ(steps.Step(), 9);
    EXPECT_EQ(view.Line(IDC_PROMPT), "Press <Next> to continue, <Repeat> to repeat or <Restart> to restart");
    steps.OnTimer();  // the last run
    steps.OnRepeat();
    steps.OnTimer();
    EXPECT_EQ(steps.Step(), 9);
    EXPECT_EQ(view.Line(IDC_PROMPT), closing);
}

// The edge check's register traffic, in the names of the model's register table.
TEST_F(PulseBench, EdgeCheckTrafficFollowsItsTable) {
    Open({"BRAVA3", "usb-high", ""});
    tech->wireEventBoxTest(1, kSourceBox);
    std::vector<zsim::DebugAccess> trace;
    Device().setDebugTrace([&](const zsim::DebugAccess& a) { trace.push_back(a); });
    EXPECT_TRUE(RunEventEdgeTest(*conn, 1, kSourceBox, true));
    Device().setDebugTrace({});
    struct Access {
        bool write;
        const char* reg;
        uint32_t value;  // writes only
    };
    // Polarity 0xFD is 255 with bit 1 clear, for event 1. Output 0 then goes low with 254, where
    // the flag must still be clear, and up again with 255, which is the edge under test. The rows
    // after the second read put outputs, control registers, source and polarity back to their
    // resting values.
    const std::vector<Access> table = {
        {true, "DODAT", 255}, {true, "EVPOL", 0xFD}, {true, "E0CSR", 0},   {true, "E1CSR", 0},   {true, "C2CSR", 0},
        {true, "C3CSR", 0},   {true, "C4CSR", 0},    {true, "EVCON", 10},  {true, "E0CSR", 0},   {true, "E1CSR", 0},
        {true, "C2CSR", 1},   {true, "C3CSR", 1},    {true, "C4CSR", 1},   {true, "DODAT", 254}, {false, "E1CSR", 0},
        {true, "DODAT", 255}, {false, "E1CSR", 0},   {true, "DODAT", 255}, {true, "E0CSR", 0},   {true, "E1CSR", 0},
        {true, "C2CSR", 0},   {true, "C3CSR", 0},    {true, "C4CSR", 0},   {true, "EVCON", 0},   {true, "EVPOL", 255},
    };
    ASSERT_EQ(trace.size(), table.size());
    for (size_t k = 0; k < table.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(trace[k].write, table[k].write);
        EXPECT_EQ(trace[k].address, At(table[k].reg)) << table[k].reg;
        EXPECT_EQ(trace[k].size, 1);
        // A read's value comes from the device, so the table's 0 there is only a filler.
        if (table[k].write) {
            EXPECT_EQ(trace[k].value, table[k].value) << table[k].reg;
        }
    }
    // Entries 14 and 16 are the two reads of E1CSR, one on each side of the edge; bit 7 is the
    // event flag.
    EXPECT_EQ(trace[14].value & 0x80, 0u) << "clear before the edge";
    EXPECT_EQ(trace[16].value & 0x80, 0x80u) << "set after it";
}

// A device that stops answering fails the checks that expect nothing to happen.
TEST_F(PulseBench, DeadDeviceFailsTheNegativeChecks) {
    Open({"LUMO3", "usb-high", ""});
    tech->unplugAll();
    // Set after Open, which needs an answering device. From here on an unread register must not
    // pass for one that shows no event.
    Device().setFault({"not-ready", {}});
    RecordingView view;
    TestSteps spurious(2, *conn, view);
    spurious.RunPageTwo();
    for (const std::string& l : view.Results()) EXPECT_EQ(l.find("passed"), std::string::npos) << l;
}

}  // namespace
}  // namespace pulsix
