// The ADC tests' arithmetic on its own: the standard sequence's bits, the swing window, the
// register and trim-word searches, the gain resistor and the calibration log, and the checks'
// judgements.
#include <gtest/gtest.h>

#include "plugins/outvolt/adc_checks.h"
#include "plugins/outvolt/adc_gain.h"
#include "plugins/outvolt/adc_setup.h"

#include <sys/stat.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace outvolt {
namespace {

TEST(StandardSequence, BitsAndStages) {
    // The flag drops the last group of four bits. 0x8010 comes out as 1000 0000 0001 0000 without
    // it and as 1000 0000 0001 with it, so a left-aligned 12-bit code shows just its twelve
    // significant bits.
    EXPECT_EQ(FormatBits(0x8010, false), QStringLiteral("1000 0000 0001 0000"));
    EXPECT_EQ(FormatBits(0x8010, true), QStringLiteral("1000 0000 0001"));
    EXPECT_EQ(FormatBits(0xFFFF, true), QStringLiteral("1111 1111 1111"));
    EXPECT_EQ(FormatBits(0, false), QStringLiteral("0000 0000 0000 0000"));
    // One 12-bit step is 16 counts here. The first row's -4.9963 V is -2046.5 steps of 5/2048 V,
    // half a step above its code 0x8010, which is -2047 steps. The texts are compared character by
    // character, so the leading space in " 5.0000" is part of the expected value.
    struct Case {
        int adcType, stage;
        const char* volts5;
        const char* volts10;
        int16_t code;
        const char* bits;
    } cases[] = {
        {0, 0, "-4.9963", "-9.9926", static_cast<int16_t>(0x8010), "1000 0000 00XX"},
        {0, 3, "0.0000", "0.0000", 0, "0000 0000 0000"},
        {1, 3, "-4.9951", "-9.9902", static_cast<int16_t>(0x8020), "1000 0000 0010"},
        {2, 0, "0.0037", "0.0074", 0x10, "0000 0000 00XX"},
        {4, 3, " 5.0000", "10.0000", 0x7FFF, "0111 1111 1111 1XXX"},
        {3, 4, "-5.0000", "-10.0000", static_cast<int16_t>(0x8000), nullptr},
    };
    for (const Case& c : cases) {
        // Names the row in a failure: type 4 at stage 3 is traced as 43.
        SCOPED_TRACE(c.adcType * 10 + c.stage);
        const StandardStage& s = StandardStageOf(c.adcType, c.stage);
        EXPECT_STREQ(s.volts5, c.volts5);
        EXPECT_STREQ(s.volts10, c.volts10);
        EXPECT_EQ(s.code, c.code);
        // The row for stage 4 has no bit pattern at all, so its pointer must be null and not point
        // to an empty text.
        if (c.bits)
            EXPECT_STREQ(s.bits, c.bits);
        else
            EXPECT_EQ(s.bits, nullptr);
    }
}

TEST(SwingPhase, WindowAndCounts) {
    DacLimits limits;
    limits.Set(5);
    // The second argument picks the end of the swing, 0 for the high count and 1 for the low one.
    // An ideal DAC at 31520 gives 5 * 31520 / 32768 = 4.8096 V, close to the middle of 4.78 to
    // 4.84. The 10 V window is twice that one, and the low window is its mirror image, so `low`
    // stays the more negative bound.
    const SwingWindow high = SwingWindowOf(limits, 0, false);
    EXPECT_DOUBLE_EQ(high.low, 4.78);
    EXPECT_DOUBLE_EQ(high.high, 4.84);
    const SwingWindow high10 = SwingWindowOf(limits, 0, true);
    EXPECT_DOUBLE_EQ(high10.low, 9.56);
    EXPECT_DOUBLE_EQ(high10.high, 9.68);
    const SwingWindow low = SwingWindowOf(limits, 1, false);
    EXPECT_DOUBLE_EQ(low.low, -4.84);
    EXPECT_DOUBLE_EQ(low.high, -4.78);
    // An ideal DAC at +-31520 counts gives the same count difference at the ADC.
    EXPECT_NEAR(SwingCounts(5.0 * 31520 / 32768, -5.0 * 31520 / 32768, false), 63040, 1e-9);
    // The volts and the divisor both double in the 10 V range, so the count difference stays 2 *
    // 31520 = 63040.
    EXPECT_NEAR(SwingCounts(10.0 * 31520 / 32768, -10.0 * 31520 / 32768, true), 63040, 1e-9);
}

// The search moves one count per call, against the sign of the error. The tolerance is inclusive:
// an error of 32 with a tolerance of 32 is finished. The last row shows that the pass limit ends
// the search even though an error remains: after 260 passes the value still moves from 100 to 99,
// but the step is both finished and tooMany.
TEST(ConverterRegisters, StepsAgainstTheErrorAndStaysInRange) {
    struct Case {
        int value, error, tolerance, done;
        int next;
        bool finished, inRange, tooMany;
    } cases[] = {
        {128, 100, 32, 0, 127, false, true, false},  // above the tolerance: down
        {128, -100, 32, 0, 129, false, true, false}, {128, 32, 32, 0, 128, true, true, false},  // within: done
        {16, 0, 0, 0, 16, true, true, false},  // an error of exactly 0 ends at once
        {0, 5, 0, 3, 0, true, false, false},   // would leave the range: clamped, never sent
        {255, -5, 0, 3, 255, true, false, false},    {100, 5, 0, 260, 99, true, true, true},
    };
    for (const Case& c : cases) {
        // Tells rows with the same start value apart: 128 with error 100 is traced as 128100, with
        // error -100 as 127900.
        SCOPED_TRACE(c.value * 1000 + c.error);
        const RegisterStep s = AdjustRegisterValue(c.value, c.error, c.tolerance, c.done);
        EXPECT_EQ(s.value, c.next);
        EXPECT_EQ(s.finished, c.finished);
        EXPECT_EQ(s.inRange, c.inRange);
        EXPECT_EQ(s.tooMany, c.tooMany);
    }
    // The step itself is clamped to 0, so the value that was wanted, -1, is passed separately for
    // the text.
    EXPECT_EQ(RegisterWarning("Offset", AdjustRegisterValue(0, 5, 0, 0), -1),
              QStringLiteral("Warning! Offset = -1 exceeds 0-255."));
    // Both conditions hold here, 256 out of range and 300 passes done, and the two sentences are
    // joined into one warning.
    EXPECT_EQ(RegisterWarning("Gain", AdjustRegisterValue(255, -5, 0, 300), 256),
              QStringLiteral("Warning! Gain = 256 exceeds 0-255. Iterations > 260."));
    EXPECT_TRUE(RegisterWarning("Gain", AdjustRegisterValue(9, 0, 0, 0), 9).isEmpty());
}

TEST(TrimWords, RoundingAndTheOffsetRoot) {
    // Words are multiples of 256, rounded to the nearest with halves going up: 127 gives 0 and 128
    // gives 256. The result is held between 0 and 65280 (0xFF00), and NaN gives 0, so a failed
    // calculation still yields a valid word.
    const struct {
        double t;
        int32_t word;
    } rounding[] = {{-5, 0},        {0, 0},         {127, 0},     {128, 256}, {300, 256},
                    {65279, 65280}, {65280, 65280}, {1e9, 65280}, {NAN, 0}};
    for (const auto& c : rounding) EXPECT_EQ(RoundTrimWord(c.t), c.word) << c.t;
    // A straight line through the three sums: the root where it crosses zero.
    EXPECT_NEAR(OffsetTrimRoot(-1000, -1000 + 32768 * 0.05, -1000 + 65280 * 0.05), 20000, 1e-6);
    // A bent line: the root inside the span.
    auto bent = [](double t) { return -5000 + 0.2 * t + 1e-6 * t * t; };
    // The three arguments are the response at words 0, 32768 and 65280. This curve crosses zero
    // near 22474 and again near -222474, so the search has to choose the root that lies inside the
    // span.
    const double root = OffsetTrimRoot(bent(0), bent(32768), bent(65280));
    EXPECT_NEAR(bent(root), 0, 1e-6);
    EXPECT_GE(root, 0);
    // No root inside: the line through the ends, kept at 0 below.
    EXPECT_EQ(OffsetTrimRoot(100, 200, 300), 0);
    // With equal sums the line through the ends has no slope to divide by; the answer falls back
    // to 0.
    EXPECT_EQ(OffsetTrimRoot(100, 100, 100), 0) << "a flat response gives no division by zero";
    // The response climbs by 2 over the whole span from -1e9, which puts the root near 3e13. The
    // two calls together must bring it down to the highest word.
    EXPECT_EQ(RoundTrimWord(OffsetTrimRoot(-1e9, -1e9 + 1, -1e9 + 2)), 65280);
}

// The gain search against a scripted response: the error in counts at each gain word.
TEST(TrimWords, GainSearchConvergesAndStopsBeyondItsAuthority) {
    // Drives the search as a caller must: it is seeded with the error at the top word 0xFF00, and
    // then each Pass is given the error measured at the word the search currently proposes. Pass
    // returns true while another measurement is wanted, so a search that did not end would hang
    // here.
    auto run = [](const std::function<double(double)>& error) {
        GainTrimSearch search(error(0xFF00));
        while (search.Pass(error(search.Word()))) {
        }
        return search;
    };
    const GainTrimSearch good = run([](double w) { return (w - 20000) * 0.01; });
    EXPECT_TRUE(good.InRange());
    // One trim step of 256 moves this response by 2.56 counts, so landing within one step of 20000
    // is as close as rounding allows.
    EXPECT_NEAR(good.Word(), 20000, 256);
    EXPECT_LE(good.Passes(), 10);
    const GainTrimSearch bent = run([](double w) { return (w - 40000) * 0.01 + 1e-7 * (w - 40000) * (w - 40000); });
    EXPECT_NEAR(bent.Word(), 40000, 512);
    // Here the zero lies at word -30000, and even word 0 leaves an error of 300 counts. The search
    // has to stop at the end nearest the zero and report that it is out of range.
    const GainTrimSearch beyond = run([](double w) { return (w + 30000) * 0.01; });
    EXPECT_FALSE(beyond.InRange());
    EXPECT_EQ(beyond.Word(), 0);
    const GainTrimSearch above = run([](double w) { return (w - 90000) * 0.01; });
    EXPECT_FALSE(above.InRange());
    EXPECT_EQ(above.Word(), 0xFF00);
}

TEST(GainResistor, TableAndReport) {
    // The sign of the gain error chooses the position, R300 for negative and R301 for positive,
    // and a larger error gets a smaller resistor. The rows sit on the edges of the table: -167
    // still needs a resistor and -166 does not, while 550 has a value and 551 is an error.
    const struct {
        int d, value;
        const char* position;
    } cases[] = {{-751, -1, "ERROR"}, {-750, 82, "R300"}, {-650, 82, "R300"}, {-350, 180, "R300"},
                 {-167, 330, "R300"}, {-166, 0, "NONE"},  {0, 0, "NONE"},     {120, 330, "R301"},
                 {125, 330, "R301"},  {175, 220, "R301"}, {550, 82, "R301"},  {551, -1, "ERROR"}};
    for (const auto& c : cases) {
        const GainResistor r = PickGainResistor(c.d);
        EXPECT_EQ(r.value, c.value) << c.d;
        EXPECT_STREQ(r.position, c.position) << c.d;
    }
    ResistorResult r = ResistorReport(-400, -300, true);
    EXPECT_EQ(r.mean, -350);
    EXPECT_TRUE(r.needed);
    EXPECT_EQ(r.text, QStringLiteral("The required resistor value is 180K at position R300"));
    r = ResistorReport(130, 120, true);
    EXPECT_EQ(r.text, QStringLiteral("The required resistor value is 330K at position R301"));
    // The mean is 120, for which the table above gives 330 at R301, yet the report says none is
    // needed. The report therefore decides `needed` by its own rule and not by the table alone.
    r = ResistorReport(200, 40, true);
    EXPECT_FALSE(r.needed);
    EXPECT_EQ(r.text, QStringLiteral("No adjustment resistor is needed"));
    r = ResistorReport(-900, -700, true);
    EXPECT_EQ(r.text, QStringLiteral("Error!!!. The amount of gain error = -800. This is beyond redemption!"));
    EXPECT_STREQ(r.resistor.position, "ERROR");
    // Integer division turns -3 / 2 into -1. With the last argument false the mean is still worked
    // out, but the text stays empty.
    r = ResistorReport(-3, 0, false);
    EXPECT_EQ(r.mean, -1) << "toward zero";
    EXPECT_FALSE(r.needed);
    EXPECT_TRUE(r.text.isEmpty());
}

TEST(CalibrationLog, LinesOfARecord) {
    // The board name is right-aligned in 11 characters and each number in 8. The second argument
    // selects RAW or ADJ.
    EXPECT_EQ(GainLogResult(QStringLiteral("Kiv"), false, 10, -4, GainResistor{}),
              "        Kiv   ADJ      10      -4 NONE NONE");
    EXPECT_EQ(GainLogResult(QStringLiteral("B-1234"), true, -400, -300, PickGainResistor(-350)),
              "     B-1234   RAW    -400    -300  180 K R300");
    // An error resistor has the value -1, which is logged as NONE beside its position ERROR.
    EXPECT_EQ(GainLogResult(QStringLiteral("Kiv"), true, -900, -700, PickGainResistor(-800)),
              "        Kiv   RAW    -900    -700 NONE ERROR");
    EXPECT_EQ(GainLogResult(QStringLiteral("A\nB\r\tC"), false, 0, 0, GainResistor{}).substr(0, 11), "        ABC")
        << "no text can start a record of its own";
    // The name is padded after its conversion: four output bytes take seven spaces, where padding
    // by its nine UTF-8 bytes would leave two.
    EXPECT_EQ(GainLogResult(QString::fromUtf8("B\xC3\xA9\xE2\x82\xAC\xE4\xB8\x80"), false, 0, 0, GainResistor{})
                  .substr(0, 11),
              "       B\xE9\x80?")
        << "the ANSI code page, and ? for what it lacks";

    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = 16;
    when.tm_hour = 7;
    when.tm_min = 5;
    when.tm_sec = 9;
    // Lets mktime work out daylight saving itself. It reads these fields as local time, so the log
    // line has to format local time for the clock fields to come back unchanged.
    when.tm_isdst = -1;
    const std::time_t t = std::mktime(&when);
    EXPECT_EQ(GainLogLine(t, "result"), "16/12/2026   07:05:09 result\n");
    EXPECT_EQ(GainLogLine(t, "result").size(), 21u + 1 + 6 + 1);
}

TEST(CalibrationLog, AppendsToItsFileAndSaysWhenItCannot) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/zelk-gain-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::filesystem::path folder = std::filesystem::path(dir) / "new";
    ASSERT_TRUE(AppendGainLog(folder, "first", 0)) << "the folder and the file are made";
    ASSERT_TRUE(AppendGainLog(folder, "second", 0));
    std::ifstream in(folder / kGainLogName);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // Two line ends show that the second call appended to the file and did not replace it.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
    EXPECT_NE(all.find(" first\n"), std::string::npos);
    EXPECT_NE(all.find(" second\n"), std::string::npos);
    // A folder that cannot be written.
    const std::filesystem::path locked = std::filesystem::path(dir) / "locked";
    std::filesystem::create_directory(locked);
    chmod(locked.c_str(), 0500);
    // Root ignores the permission bits, so the write would succeed there.
    if (geteuid() != 0) {
        EXPECT_FALSE(AppendGainLog(locked, "third", 0));
    }
    // A path below a regular file cannot be created by any user, so this case also covers a run as
    // root.
    EXPECT_FALSE(AppendGainLog(folder / kGainLogName / "below-a-file", "fourth", 0));
    // Entries of a folder without write permission could not be deleted by remove_all.
    chmod(locked.c_str(), 0700);
    std::filesystem::remove_all(dir);
}

TEST(Checks, ContinuityAndGainJudgements) {
    EXPECT_EQ(ContinuityLevel(0), 32640);
    // The four levels are numbered 0 to 3, with the extremes at the ends. With the flag set, those
    // two ends get the wide tolerance of 112 and the inner level 2 gets 48; without it, level 0
    // gets 48 as well.
    EXPECT_EQ(ContinuityLevel(3), -32640);
    EXPECT_EQ(ContinuityTolerance(true, 0), 112);
    EXPECT_EQ(ContinuityTolerance(true, 2), 48);
    EXPECT_EQ(ContinuityTolerance(true, 3), 112);
    EXPECT_EQ(ContinuityTolerance(false, 0), 48);
    // A text comes back just at the channel where a new block of inputs begins, so 4 gives "4-15"
    // while 3 and 15 give nothing. Channel 40 leads to "0-3".
    const struct {
        int channel;
        const char* block;
    } blocks[] = {{0, ""}, {3, ""}, {4, "4-15"}, {16, "16-27"}, {28, "28-39"}, {40, "0-3"}, {15, ""}};
    for (const auto& c : blocks) EXPECT_EQ(ContinuityBlock(c.channel), QString::fromLatin1(c.block)) << c.channel;

    // The code is 2621440 divided by the gain, cut to a whole number: 26214.4 becomes 26214 and
    // 2621.44 becomes 2621. At 100 that is 4 V in the 5 V range.
    EXPECT_EQ(GainDacCode(100), 26214);
    EXPECT_EQ(GainDacCode(200), 13107);
    EXPECT_EQ(GainDacCode(1000), 2621);
    EXPECT_EQ(GainDacCode(0), 0) << "no gain: no division by zero";
    EXPECT_EQ(GainDacCode(-5), 0);
    EXPECT_NEAR(GainInputVolts(26214.4, false), 4, 1e-12);
    EXPECT_NEAR(GainInputVolts(26214.4, true), 8, 1e-12);
    const GainWindow w5 = GainCheckWindow(0, false);
    EXPECT_NEAR(w5.low, 3.99, 1e-12);
    EXPECT_NEAR(w5.high, 4.01, 1e-12);
    // An argument of 2.62144 widens the margin from 0.01 to 0.02, and the 10 V range then doubles
    // both the centre and the margin, giving 8 V plus or minus 0.04.
    const GainWindow w10 = GainCheckWindow(2.62144, true);
    EXPECT_NEAR(w10.low, 8 - 2 * 0.02, 1e-12);
    EXPECT_NEAR(w10.high, 8 + 2 * 0.02, 1e-12);

    EXPECT_EQ(PatchStep(0).dac0, 0);
    EXPECT_EQ(PatchStep(1).dac1, static_cast<int16_t>(0x8000));
    EXPECT_EQ(PatchStep(2).dac0, static_cast<int16_t>(0xC000));
    EXPECT_EQ(PatchStep(3).dac1, static_cast<int16_t>(0xC000));
    // The cast matters because the literal is a positive int: 0x8300 is 33536, but -32000 as the
    // signed 16-bit code.
    EXPECT_EQ(PatchStep(4).dac1, static_cast<int16_t>(0x8300));
}

}  // namespace
}  // namespace outvolt
