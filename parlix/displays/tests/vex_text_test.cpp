#include "parlix/displays/vex_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(VexFormatTest, CompactTextOfRealValues) {
    struct Case {
        double value;
        int32_t precision;
        const char* shown;
    };
    const Case cases[] = {
        {2.5, -1, "2.5"},
        {1.0 / 3.0, -1, "0.33333333"},  // 8 significant digits
        {12.0001, -1, "12"},            // "000" right after the point ends the text
        {12.9999, -1, "13"},            // "999" rounds the whole number
        {99.9999, -1, "100"},
        {-12.9999, -1, "-13"},
        {0.5999999, -1, "0.6"},  // a run of nines rounds the digit before it
        {0.12999999, -1, "0.13"},
        {1.2300045, -1, "1.23"},       // a run of zeros later in the fraction
        {0.0001234, -1, "0.0001234"},  // leading zeros of a small value are kept
        {3.14159265, -1, "3.1415927"},
        {1e-20, -1, "1e-20"},            // 6 significant digits, exponent form
        {1.2999999e-05, -1, "1.3e-05"},  // the exponent follows the repaired digits
        {1.0001e20, -1, "1e+20"},
        {1.9999e20, -1, "2e+20"},  // rounding keeps the exponent
        {0.0, -1, "0"},
        {-250.75, -1, "-250.75"},
        {3.14159, 3, "3.14"},           // a precision of its own
        {2.0 / 3.0, 14, "0.66666667"},  // out of 1..13: automatic
    };
    for (const Case& c : cases) EXPECT_EQ(VexFormat(c.value, false, c.precision), c.shown) << c.value;
}

TEST(VexFormatTest, IntegerModeShowsTheWholeNumber) {
    struct Case {
        double value;
        const char* shown;
    };
    const Case cases[] = {
        {7.0, "7"},
        {7.9, "7"},
        {-3.0, "-3"},
        {-3.7, "-3"},
        {0.0, "0"},
        {4294967295.0, "4294967295"},  // positive values as unsigned 32 bits
        {2147483648.0, "2147483648"},
        {-2147483648.0, "-2147483648"},
        {1e12, "4294967295"},  // held to 32 bits, never converted undefined
        {-1e12, "-2147483648"},
    };
    for (const Case& c : cases) EXPECT_EQ(VexFormat(c.value, true, -1), c.shown) << c.value;
}

TEST(VexValidateTest, TextAgainstTheRange) {
    struct Case {
        const char* text;
        VexCheck check;
        double number;
        bool adopt;
    };
    // Range 0..10, value 3, shown as "3".
    const Case cases[] = {
        {"10.0000005", VexCheck::Accepted, 10.0, true},  // within a ten-millionth of the width: snapped
        {"-0.0000005", VexCheck::Accepted, 0.0, true},
        {"10.001", VexCheck::OutOfRange, 10.001, false},
        {"-1", VexCheck::OutOfRange, -1.0, false},
        {"12abc", VexCheck::BadData, 0.0, false},
        {"1,5", VexCheck::BadData, 0.0, false},  // "." is the point in every language
        {"1 2", VexCheck::BadData, 0.0, false},
        {"", VexCheck::Accepted, 0.0, true},  // a blank field is 0
        {"   ", VexCheck::Accepted, 0.0, true},
        {"  5 ", VexCheck::Accepted, 5.0, true},
        {"1e1", VexCheck::Accepted, 10.0, true},
        {"3", VexCheck::Accepted, 3.0, false},    // the text shown: nothing to take
        {"3.0", VexCheck::Accepted, 3.0, false},  // edited, but the same number
        {"nan", VexCheck::OutOfRange, 0.0, false},
        {"inf", VexCheck::OutOfRange, 0.0, false},
    };
    for (const Case& c : cases) {
        const VexVerdict v = VexValidate(c.text, "3", 3.0, 0.0, 10.0, false);
        EXPECT_EQ(v.check, c.check) << c.text;
        EXPECT_EQ(v.adopt, c.adopt) << c.text;
        if (c.check == VexCheck::Accepted) {
            EXPECT_EQ(v.number, c.number) << c.text;
        }
    }
}

TEST(VexValidateTest, IntegerModeCountsWholeNumbersAsChanges) {
    // Value 7 shown as "7": a fraction of the same whole number changes nothing.
    EXPECT_FALSE(VexValidate("7.5", "7", 7.0, 0, 100, true).adopt);
    EXPECT_TRUE(VexValidate("8", "7", 7.0, 0, 100, true).adopt);
    // Real mode: a change below a ten-millionth of the value is none.
    EXPECT_FALSE(VexValidate("1000.00001", "1000", 1000.0, 0, 1e6, false).adopt);
    EXPECT_TRUE(VexValidate("1000.001", "1000", 1000.0, 0, 1e6, false).adopt);
    // From 0 any other number is a change.
    EXPECT_TRUE(VexValidate("0.0001", "0", 0.0, -1, 1, false).adopt);
}

TEST(VexValidateTest, ReadBackAndClamp) {
    EXPECT_DOUBLE_EQ(VexReadBack(7.0, true), 7.1);
    EXPECT_DOUBLE_EQ(VexReadBack(-3.0, true), -3.1);
    EXPECT_DOUBLE_EQ(VexReadBack(0.0, true), 0.1);
    EXPECT_DOUBLE_EQ(VexReadBack(2.5, false), 2.5);
    EXPECT_EQ(VexClamp(12, 0, 10), 10);
    EXPECT_EQ(VexClamp(-2, 0, 10), 0);
    EXPECT_EQ(VexClamp(5, 16, 0), 16);  // an empty range: the lower bound
    EXPECT_EQ(VexClamp(std::numeric_limits<double>::quiet_NaN(), 0, 10), 0);
}

TEST(VexKeyTest, FilterOnTheTextWithoutTheSelection) {
    struct Case {
        const char* text;
        char16_t key;
        bool integer;
        bool passes;
    };
    const Case cases[] = {
        {"", u'5', true, true},       {"12", u'-', true, true},  // where the caret is does not matter
        {"-12", u'-', true, false},   {"", u'.', true, false},
        {"", u'e', true, false},      {"12", u'\b', true, true},  // control characters always
        {"12", u'\x16', true, true},  {"15", u'.', false, true},
        {"1.5", u'.', false, false},  {"15", u'e', false, true},
        {"1e5", u'E', false, false},  {"1E5", u'e', false, false},
        {"1e", u'-', false, true},    {"-1e", u'-', false, true},  // the exponent's own sign
        {"-1e-", u'-', false, false}, {"-1", u'-', false, false},
        {"", u'x', false, false},     {"", u'+', false, false},
        {"", u' ', false, false},     {"", u'\u0663', false, false},  // digits of other scripts are not "0" to "9"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VexKeyPasses(c.text, QChar(c.key), c.integer), c.passes)
            << c.text << " + " << int(c.key) << (c.integer ? " integer" : "");
    }
}

TEST(FStrKeyTest, OnlyTheCharactersOfAName) {
    struct Case {
        char16_t key;
        bool passes;
    };
    const Case cases[] = {
        {u'a', true},       {u'Z', true},  {u'0', true},     {u'9', true},  {u'#', true},  {u'@', true},
        {u'_', true},       {u'\\', true}, {u'\b', true},    {u'-', false}, {u'.', false}, {u' ', false},
        {u'/', false},      {u'$', false}, {u'\x16', false},  // other control characters are refused
        {u'\u00e9', false},                                   // letters beyond the C locale's
        {u'\u0663', false},                                   // digits of other scripts
    };
    for (const Case& c : cases) EXPECT_EQ(FStrKeyPasses(QChar(c.key)), c.passes) << int(c.key);
}

TEST(VexTextTest, MessagesWriteTheRangeAsThePrintfG) {
    EXPECT_EQ(VexRangeMessage(0, 10), "Allowed range is 0 to 10");
    EXPECT_EQ(VexRangeMessage(-32768, 32767), "Allowed range is -32768 to 32767");
    EXPECT_EQ(VexRangeMessage(0, 4294967295.0), "Allowed range is 0 to 4.29497e+09");
    EXPECT_STREQ(kVexParseMessage, "Numeric parsing failed");
    EXPECT_STREQ(kVexParseCaption, "Entry rejected - bad data");
    EXPECT_STREQ(kVexRangeCaption, "Entry rejected - out of range");
}

}  // namespace
