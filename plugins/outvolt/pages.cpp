/*
 * Chooses a model's wizard pages and fits their instruction texts to the device. WizardPages sets
 * the page order and reads three text ids a page from kRows, in the column that Column gives the
 * model; the texts themselves are in the table of Strings(). FormatInstructions takes a text
 * already loaded and adds lines or replaces phrases it searches for, so it depends on the exact
 * wording there. A phrase that is not found leaves the text as it was.
 */
#include "plugins/outvolt/pages.h"

#include <array>
#include <cstdio>

namespace outvolt {

namespace {

// Columns: models 0 and 1, 2, 3, 4, 5, 6 and 8, 7.
using Row = std::array<int, 7>;
struct PageRow {
    int page;
    Row intro, footer, title;
};

// The model must be 0 to 8, since the index is not checked here; WizardPages turns larger bytes
// away first. Model 8 shares column 5 with model 6, while model 7 has the last column.
int Column(uint32_t model) {
    static const int columns[] = {0, 0, 1, 2, 3, 4, 5, 6, 5};
    return columns[model];
}

// The row of page n must stay at index n - 1, because WizardPages finds it by position and not by
// `page`. The zeros of pages 6 and 8 fall to models 0 to 2, which do not get those pages.
constexpr PageRow kRows[] = {
    {1,
     {7647, 7650, 7650, 7650, 7652, 7652, 7652},
     {7648, 7648, 7648, 7648, 7651, 7651, 7651},
     {7649, 7649, 7649, 7649, 7649, 7649, 7649}},
    {2,
     {7660, 7663, 7663, 7663, 7663, 7663, 7663},
     {7661, 7661, 7661, 7661, 7661, 7661, 7661},
     {7662, 7662, 7662, 7662, 7662, 7662, 7662}},
    {3,
     {7664, 7665, 7670, 7666, 7670, 7667, 7668},
     {7661, 7661, 7661, 7661, 7661, 7661, 7661},
     {7671, 7672, 7671, 7671, 7671, 7671, 7671}},
    {4,
     {7673, 7673, 7673, 7673, 7675, 7675, 7675},
     {7700, 7700, 7700, 7700, 7661, 7661, 7661},
     {7674, 7674, 7674, 7674, 7674, 7674, 7674}},
    {5,
     {7680, 7682, 7683, 7683, 7683, 7683, 7683},
     {7661, 7661, 7661, 7661, 7661, 7661, 7661},
     {7681, 7681, 7681, 7681, 7681, 7681, 7681}},
    {6,
     {0, 0, 7684, 7684, 7684, 7684, 7684},
     {0, 0, 7661, 7661, 7661, 7661, 7661},
     {0, 0, 7685, 7685, 7685, 7685, 7685}},
    {7,
     {7686, 7690, 7686, 7690, 7686, 7690, 7686},
     {7661, 7661, 7661, 7661, 7661, 7661, 7661},
     {7687, 7687, 7687, 7687, 7687, 7687, 7687}},
    {8,
     {0, 0, 7691, 7691, 7691, 7691, 7691},
     {0, 0, 7692, 7692, 7692, 7692, 7692},
     {0, 0, 7695, 7693, 7695, 7693, 7695}},
    {9,
     {7696, 7697, 7697, 7697, 7697, 7697, 7697},
     {7698, 7698, 7698, 7698, 7698, 7698, 7698},
     {7699, 7699, 7699, 7699, 7699, 7699, 7699}},
};

// Replaces `count` characters after the first `marker`; nothing when it is missing.
void ReplaceAfter(QString& text, const QString& marker, int count, const QString& with) {
    // A count of 0 inserts without removing anything, as page 5 does.
    const qsizetype at = text.indexOf(marker);
    if (at >= 0) text.replace(at + marker.size(), count, with);
}

}  // namespace

const char* GetAdcTypeName(int32_t type) {
    static const char* const names[] = {"ADC-84",       "ADC-811",      "ADS7800",    "ADS7805",    "ADS5930",
                                        "500kHz 16bit", "625kHz 16bit", "2MHz 16bit", "5MHz 18bit", "1MHz 16bit"};
    return type >= 0 && type < 10 ? names[type] : "Unknown";
}

std::vector<PageTexts> WizardPages(uint32_t modelByte, bool hasGainMode) {
    std::vector<int> order{1, 2, 3, 4, 5};
    if (modelByte > 2) {
        order.push_back(6);
        if (hasGainMode) order.push_back(8);
    }
    order.push_back(7);
    order.push_back(9);
    std::vector<PageTexts> pages;
    for (int page : order) {
        // An unknown model keeps its number of pages but with empty entries: model 9 with a gain
        // mode gets nine of them, all page 0.
        if (modelByte > 8) {
            pages.push_back({});
            continue;
        }
        const PageRow& row = kRows[page - 1];
        const int c = Column(modelByte);
        pages.push_back({page, row.intro[c], row.footer[c], row.title[c]});
    }
    return pages;
}

QString FormatInstructions(int page, QString text, const PageContext& context) {
    // Models from 5 on ignore the range chosen, so their ramp text, stored for 10 volts, is turned
    // to -5 to +5.
    const bool b10V = context.modelByte < 5 && context.b10V;
    switch (page) {
    case 1: {
        const qsizetype at = text.indexOf(QStringLiteral("+-"));
        // Everything behind "+- " is cut off, so the range has to be the last thing in the text.
        if (at >= 0) text = text.left(at + 3) + (b10V ? QStringLiteral("10 volts).") : QStringLiteral("5 volts)."));
        break;
    }
    case 2:
        // The 15 characters are "10 volts to +10"; the " volts" after them stays.
        ReplaceAfter(text, QStringLiteral("Observe -"), 15,
                     b10V ? QStringLiteral("10 volts to +10") : QStringLiteral("5 volts to +5"));
        break;
    case 4: {
        if (context.modelByte >= 5 || context.maxDacChan < 0) break;
        static const char* const tolerances[] = {"40", "2.50", "0.30", "0.30", "80", "4.90", "0.60", "0.60"};
        const int dacClass = context.dacClass >= 0 && context.dacClass < 4 ? context.dacClass : 0;
        // The first four tolerances belong to 5 volts and the last four to 10: class 1 at 10 volts
        // takes index 5, "4.90".
        const char* tolerance = tolerances[dacClass + 4 * (b10V ? 1 : 0)];
        char entry[160];
        for (int n = 0; n <= context.maxDacChan; ++n) {
            // Even DACs start a line; odd ones are padded by 64 columns to stand beside them and
            // end it.
            if (n % 2 == 0)
                std::snprintf(entry, sizeof entry, "  %d) DAC%d     0.0000V       +-%smV", n + 1, n, tolerance);
            else
                std::snprintf(entry, sizeof entry, "%64s %d) DAC%d     0.0000V       +-%smV \n", " ", n + 1, n,
                              tolerance);
            text += QString::fromLatin1(entry);
        }
        break;
    }
    case 5: {
        if (context.modelByte >= 2) break;
        const qsizetype at = text.indexOf(QStringLiteral("type ("));
        if (at >= 0)
            text = text.left(at + 6) + QString::fromLatin1(GetAdcTypeName(context.adcType)) +
                   QStringLiteral(" selected).");
        // Types above 2 show three alternating bits: one X joins the two in the text, and the 13
        // characters of "01" and "10", quotes and " and " included, give way to the six patterns.
        if (context.adcType > 2) {
            ReplaceAfter(text, QStringLiteral("(\"XX"), 0, QStringLiteral("X"));
            const qsizetype pair = text.indexOf(QStringLiteral("\"01"));
            if (pair >= 0) text.replace(pair, 13, QStringLiteral("001, 010, 011,100,101 \n     and 110"));
        }
        break;
    }
    default: break;
    }
    return text;
}

}  // namespace outvolt
