// The wizard's pages per model and the fitting of their instruction texts.
#include <gtest/gtest.h>

#include "plugins/outvolt/pages.h"
#include "plugins/outvolt/resources.h"

#include <vector>

namespace outvolt {
namespace {

// Keeps only the page numbers, in the order WizardPages gives them, so a case compares the whole
// sequence: a missing, repeated or swapped page fails it.
std::vector<int> Order(uint32_t model, bool gainMode) {
    std::vector<int> pages;
    for (const PageTexts& p : WizardPages(model, gainMode)) pages.push_back(p.page);
    return pages;
}

TEST(WizardPages, OrderPerModelAndGainMode) {
    using V = std::vector<int>;
    // Page 8 needs two things, as the rows below show together: a model that has page 6, and gain
    // mode. Model 2 in gain mode lacks the first, model 4 without gain mode the second. Where page
    // 8 comes, it stands between 6 and 7, so the sequence must not be sorted by number.
    EXPECT_EQ(Order(0, false), (V{1, 2, 3, 4, 5, 7, 9}));
    EXPECT_EQ(Order(2, true), (V{1, 2, 3, 4, 5, 7, 9})) << "page 8 comes only with page 6";
    EXPECT_EQ(Order(4, false), (V{1, 2, 3, 4, 5, 6, 7, 9}));
    EXPECT_EQ(Order(4, true), (V{1, 2, 3, 4, 5, 6, 8, 7, 9}));
    EXPECT_EQ(Order(7, true), (V{1, 2, 3, 4, 5, 6, 8, 7, 9}));
}

// One expected row: model and page select the entry, the other three fields are the string ids it
// must carry.
struct TextCase {
    uint32_t model;
    int page;
    int intro, footer, title;
};

TEST(WizardPages, TextIdsPerModel) {
    const TextCase cases[] = {
        {0, 1, 7647, 7648, 7649}, {1, 3, 7664, 7661, 7671}, {2, 3, 7665, 7661, 7672}, {3, 3, 7670, 7661, 7671},
        {4, 3, 7666, 7661, 7671}, {6, 3, 7667, 7661, 7671}, {8, 3, 7667, 7661, 7671}, {7, 3, 7668, 7661, 7671},
        {4, 4, 7673, 7700, 7674}, {5, 4, 7675, 7661, 7674}, {0, 5, 7680, 7661, 7681}, {2, 5, 7682, 7661, 7681},
        {5, 1, 7652, 7651, 7649}, {2, 7, 7690, 7661, 7687}, {3, 7, 7686, 7661, 7687}, {3, 8, 7691, 7692, 7695},
        {4, 8, 7691, 7692, 7693}, {6, 8, 7691, 7692, 7693}, {7, 8, 7691, 7692, 7695}, {0, 9, 7696, 7698, 7699},
        {1, 9, 7696, 7698, 7699}, {2, 9, 7697, 7698, 7699}, {2, 2, 7663, 7661, 7662}, {0, 2, 7660, 7661, 7662},
    };
    for (const TextCase& c : cases) {
        // Without this flag a page absent from the list would pass, since the inner loop would
        // then run no check at all.
        bool found = false;
        // Gain mode is on for every row, or the page 8 rows would find no entry.
        for (const PageTexts& p : WizardPages(c.model, true)) {
            if (p.page != c.page) continue;
            found = true;
            EXPECT_EQ(p.introId, c.intro) << "model " << c.model << " page " << c.page;
            EXPECT_EQ(p.footerId, c.footer) << "model " << c.model << " page " << c.page;
            EXPECT_EQ(p.titleId, c.title) << "model " << c.model << " page " << c.page;
            EXPECT_TRUE(Strings().Has(p.introId) && Strings().Has(p.footerId) && Strings().Has(p.titleId));
        }
        EXPECT_TRUE(found) << "model " << c.model << " page " << c.page;
    }
    // Holds for an empty list as well as for entries whose page is 0.
    for (const PageTexts& p : WizardPages(9, true)) EXPECT_EQ(p.page, 0) << "an unknown model has no texts";
}

TEST(Instructions, VoltageRangeOnPagesOneAndTwo) {
    const QString first = Strings().Load(7647);
    PageContext c{.modelByte = 1, .b10V = true};
    const QString ten = FormatInstructions(1, first, c);
    EXPECT_TRUE(ten.endsWith(QStringLiteral("(currently +- 10 volts).")));
    c.b10V = false;
    EXPECT_TRUE(FormatInstructions(1, first, c).endsWith(QStringLiteral("(currently +- 5 volts).")));
    // Back to the range `ten` was made with, so the second formatting can be compared with it.
    c.b10V = true;
    EXPECT_EQ(FormatInstructions(1, FormatInstructions(1, first, c), c), ten) << "formatting twice changes nothing";
    EXPECT_TRUE(
        FormatInstructions(2, Strings().Load(7660), c).contains(QStringLiteral("Observe -10 volts to +10 volts ramp")));
    c.b10V = false;
    EXPECT_TRUE(
        FormatInstructions(2, Strings().Load(7660), c).contains(QStringLiteral("Observe -5 volts to +5 volts ramp")));
    // Assigning the whole context resets the other fields too. Model 6 is given the 10 volt flag
    // and must still show 5 volts.
    c = {.modelByte = 6, .b10V = true};
    EXPECT_TRUE(FormatInstructions(2, Strings().Load(7663), c).contains(QStringLiteral("-5 volts to +5 volts")))
        << "the range switch of the later models is not the user's";
}

TEST(Instructions, DacChecksListTwoToARow) {
    // `maxDacChan` is the highest DAC number, not a count: 3 lists DAC0 to DAC3, numbered 1) to 4)
    // in the text.
    const PageContext c{.modelByte = 2, .b10V = false, .maxDacChan = 3, .dacClass = 1};
    const QString text = FormatInstructions(4, Strings().Load(7673), c);
    // The second column of a row stands 64 spaces after the first, plus the space that opens its
    // own literal.
    const QString gap(64, QLatin1Char(' '));
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("  1) DAC0     0.0000V       +-2.50mV") + gap +
                      QStringLiteral(" 2) DAC1     0.0000V       +-2.50mV \n  3) DAC2     0.0000V       +-2.50mV") +
                      gap + QStringLiteral(" 4) DAC3     0.0000V       +-2.50mV \n")));
    // A single DAC leaves its row half filled, so the text ends right after the tolerance, without
    // the space and line break that close a full row.
    const PageContext ten{.modelByte = 2, .b10V = true, .maxDacChan = 0, .dacClass = 1};
    EXPECT_TRUE(FormatInstructions(4, Strings().Load(7673), ten).endsWith(QStringLiteral("+-4.90mV")));
}

// Checks both edges of the table: 9 is the last index with a name, while 10 and -1 fall outside
// and give "Unknown".
TEST(Instructions, ConverterNames) {
    EXPECT_STREQ(GetAdcTypeName(0), "ADC-84");
    EXPECT_STREQ(GetAdcTypeName(9), "1MHz 16bit");
    EXPECT_STREQ(GetAdcTypeName(10), "Unknown");
    EXPECT_STREQ(GetAdcTypeName(-1), "Unknown");
}

TEST(Instructions, ConverterNameAndThreeBitMarkers) {
    PageContext c{.modelByte = 0, .adcType = 2};
    const QString two = FormatInstructions(5, Strings().Load(7680), c);
    EXPECT_TRUE(two.endsWith(QStringLiteral("Press <Block> to change ADC block type (ADS7800 selected).")));
    // The closing quote after XX matters: it keeps this search from matching the three-letter
    // marker "XXX" that type 4 gets below.
    EXPECT_TRUE(two.contains(QStringLiteral("(\"XX\" indicates")));
    c.adcType = 4;
    const QString three = FormatInstructions(5, Strings().Load(7680), c);
    EXPECT_TRUE(three.contains(QStringLiteral("(\"XXX\" indicates")));
    EXPECT_TRUE(three.contains(QStringLiteral("between 001, 010, 011,100,101 \n     and 110).")));
    EXPECT_TRUE(three.endsWith(QStringLiteral("(ADS5930 selected).")));
}

}  // namespace
}  // namespace outvolt
