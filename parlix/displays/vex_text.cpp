/*
 * Converts between values and their text, and judges entries and keys, without touching a widget
 * or keeping a value of its own. For display, a value is written with a set number of digits and
 * then shortened at a run of zeros or nines. For input, VexValidate reads the text through
 * VexParse, snaps a near miss onto its bound, tests the range and hands back a verdict; storing
 * the number is left to the caller. Writing and reading both use the C locale, so a text shown by
 * one half can be read by the other. The key tests are a first sieve: "1e" can be typed and fails
 * when it is parsed.
 */
#include "parlix/displays/vex_text.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

const char* const kVexParseMessage = "Numeric parsing failed";
const char* const kVexParseCaption = "Entry rejected - bad data";
const char* const kVexRangeCaption = "Entry rejected - out of range";

namespace {

// printf's "%.*g" in the C locale, whatever locale the desktop gave the process.
QString G(int precision, double value) {
    // At most 13 digits are asked for, and with sign, point and exponent they fit well within 64
    // characters. The result has no closing zero, so its length comes from result.ptr.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

int ExponentAt(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == u'e' || text[i] == u'E') return i;
    }
    return -1;
}

// False for the letter and sign of an exponent as well, so these do not arm the tests for runs in
// VexFormat.
bool IsDigitOtherThan(QChar c, char16_t digit) { return c >= u'0' && c <= u'9' && c != digit; }

// Cuts the fraction off: 7.9 gives "7". Positive values go up to 4294967295 and negative ones down
// to -2147483648; the clamping comes before the cast, because converting a double outside the
// target's range is undefined. NaN fails the first test and shows as 0.
QString IntegerText(double value) {
    if (value > 0) {
        constexpr double kLargest = std::numeric_limits<uint32_t>::max();
        return QString::number(static_cast<uint32_t>(std::min(value, kLargest)));
    }
    constexpr double kSmallest = std::numeric_limits<int32_t>::min();
    return QString::number(static_cast<int32_t>(std::max(std::isnan(value) ? 0.0 : value, kSmallest)));
}

}  // namespace

QString VexFormat(double value, bool bInteger, int32_t nPrecision) {
    if (bInteger) return IntegerText(value);
    const int p = nPrecision >= 1 && nPrecision <= 13 ? nPrecision : (std::fabs(value) > 1e-14 ? 8 : 6);
    const QString text = G(p, value);
    const int point = text.indexOf(u'.');
    if (point < 0) return text;
    const QString fraction = text.mid(point + 1);
    // The fraction still has the exponent at its end here, so the loop below copies it too unless
    // a run stops it earlier.
    const int e = ExponentAt(text);
    const QString exponent = e >= 0 ? text.mid(e) : QString();
    const bool atLeastOne = std::fabs(value) >= 1;

    if (atLeastOne && fraction.size() >= 4) {
        if (fraction.startsWith(QLatin1String("000"))) return text.left(point) + exponent;
        if (fraction.startsWith(QLatin1String("999"))) {
            // An exponent form has one digit before its point: rounding to that one digit
            // keeps the exponent (1.9999e+20 shows as 2e+20).
            if (!exponent.isEmpty()) return G(1, value);
            // The half carries the number over the next whole one before the fraction is cut:
            // 12.9999 becomes 13.4999 and then "13". Negative values move the other way, -12.9999
            // to "-13".
            const QString rounded = G(p, value + (value < 0 ? -0.5 : 0.5));
            const int roundedPoint = rounded.indexOf(u'.');
            return roundedPoint < 0 ? rounded : rounded.left(roundedPoint);
        }
    }

    QString copy;
    // Below 1, leading zeros are part of the number: 0.00012 must keep them, so zeros end the text
    // only after another digit. Nines need a digit before them to round up: in 0.12999999 the copy
    // is "12" when the run begins, and its 2 becomes 3.
    bool zeroArmed = atLeastOne;
    bool nineArmed = false;
    for (int i = 0; i < fraction.size(); ++i) {
        // A run counts when something follows it, so 0.1999 stays as it is.
        const bool more = i + 3 < fraction.size();
        const QStringView run = QStringView(fraction).mid(i, 3);
        if (more && zeroArmed && run == u"000") break;
        if (more && nineArmed && run == u"999") {
            // The digit before a run of nines is never a nine itself.
            QChar& last = copy[copy.size() - 1];
            if (last >= u'0' && last < u'9') last = QChar(last.unicode() + 1);
            break;
        }
        copy += fraction[i];
        if (IsDigitOtherThan(fraction[i], u'0')) zeroArmed = true;
        if (IsDigitOtherThan(fraction[i], u'9')) nineArmed = true;
    }
    QString shown = text.left(point + 1) + copy;
    // When a run ended the loop early, the copy lacks the exponent; when the loop went to the end,
    // it is already there and would be doubled.
    if (ExponentAt(copy) < 0) shown += exponent;
    return shown;
}

bool VexParse(const QString& text, double& number) {
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.isEmpty()) {
        number = 0.0;
        return true;
    }
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, c);
    // strtod_l stops at the first character it cannot use: "12abc" ends after 12 and is refused,
    // with number left untouched.
    if (end != bytes.constData() + bytes.size()) return false;
    number = value;
    return true;
}

VexVerdict VexValidate(const QString& text, const QString& shown, double value, double min, double max, bool bInteger) {
    VexVerdict verdict;
    double n = 0.0;
    if (!VexParse(text, n)) {
        verdict.check = VexCheck::BadData;
        return verdict;
    }
    const double hair = (max - min) / 10000000.0;
    if (n < min && min - n < hair) n = min;
    if (n > max && n - max < hair) n = max;
    verdict.number = n;
    // Written as a negation so that NaN, which strtod_l can read and which fails both comparisons,
    // is refused.
    if (!(n >= min && n <= max)) {
        verdict.check = VexCheck::OutOfRange;
        return verdict;
    }
    const bool changed =
        bInteger ? std::trunc(n) != std::trunc(value) : std::fabs(value - n) > std::fabs(value / 10000000.0);
    // An untouched text must not replace the value by its rounding: with three digits 1.23456
    // shows as 1.23, and leaving the field would otherwise store 1.23.
    verdict.adopt = changed && text != shown;
    return verdict;
}

double VexClamp(double value, double min, double max) { return std::max(min, std::min(value, max)); }

double VexReadBack(double value, bool bInteger) {
    if (!bInteger) return value;
    return value >= 0 ? value + 0.1 : value - 0.1;
}

bool VexKeyPasses(const QString& text, QChar key, bool bInteger) {
    if (key.unicode() < 32 || (key >= u'0' && key <= u'9')) return true;
    const qsizetype minus = text.count(u'-');
    if (bInteger) return key == u'-' && minus == 0;
    const bool hasExponent = text.contains(u'e') || text.contains(u'E');
    // The number of signs is tested, not their place: "5-" gets through here and fails in
    // VexParse.
    if (key == u'-') return minus == 0 || (hasExponent && minus == 1);
    if (key == u'.') return !text.contains(u'.');
    if (key == u'e' || key == u'E') return !hasExponent;
    return false;
}

bool FStrKeyPasses(QChar key) {
    const char16_t c = key.unicode();
    // The C locale's alphanumerics: the ASCII letters and digits.
    const bool alphanumeric = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    return alphanumeric || c == u'#' || c == u'@' || c == u'_' || c == u'\b' || c == u'\\';
}

QString VexRangeMessage(double min, double max) {
    return QStringLiteral("Allowed range is %1 to %2").arg(G(6, min), G(6, max));
}
