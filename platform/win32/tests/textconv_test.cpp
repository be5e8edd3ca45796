/*
 * Runs the text conversions over a table of good and broken byte strings, then over single cases
 * for null, out-of-range characters and the ANSI code page. The checks lean on each other: what
 * decodes must encode back to the same bytes, and the answer of IsNotUtf8 decides which decoder
 * BytesToWide has to agree with. For Windows-1252 the expected character comes from iconv, so the
 * converter's own table is not its own proof.
 */
#include "platform/win32/textconv.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// The bytes go in through c_str(), so a row cannot hold a zero byte. notUtf8 is more than an
// expected result: it also picks the decoder BytesToWide must match and whether the row is encoded
// back.
struct Utf8Case {
    const char* what;
    std::string bytes;
    bool notUtf8;
    std::wstring wide;
};

// How many replacements one broken sequence gives is the decoder's choice; the tests only
// ask that broken bytes become replacements and the text around them survives.
std::wstring Squeezed(std::wstring text) {
    // Both neighbours must be replacements, so ordinary doubled letters stay: FFFD FFFD a a
    // becomes FFFD a a.
    auto twin = [](wchar_t a, wchar_t b) { return a == L'\uFFFD' && b == L'\uFFFD'; };
    text.erase(std::unique(text.begin(), text.end(), twin), text.end());
    return text;
}

TEST(TextConv, Utf8Table) {
    const Utf8Case cases[] = {
        {"empty", "", false, L""},
        {"ascii", "ADC,1;'x", false, L"ADC,1;'x"},
        {"two bytes", "\xC3\xA9t\xC3\xA9", false, L"\u00E9t\u00E9"},
        {"three bytes", "\xE2\x82\xAC", false, L"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", false, L"\U0001F600"},
        {"mixed", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", false, L"A\u00E9\u20AC\U0001F600z"},
        {"latin-1 text", "\xE9t\xE9", true, L"\uFFFDt\uFFFD"},
        {"cut two", "a\xC3", true, L"a\uFFFD"},
        {"cut three", "\xE2\x82", true, L"\uFFFD"},
        {"cut four", "\xF0\x9F\x98", true, L"\uFFFD"},
        {"cut lead before a good one", "\xC3\xC3\xA9", true, L"\uFFFD\u00E9"},
        {"cut four then text",
         "\xF0\x9F"
         "ab",
         true, L"\uFFFDab"},
        {"C0 lead", "\xC0\xAF", true, L"\uFFFD"},
        {"C1 lead", "\xC1\xBF", true, L"\uFFFD"},
        {"F5 lead", "\xF5\x80\x80\x80", true, L"\uFFFD"},
        {"FF", "\xFF", true, L"\uFFFD"},
        {"lone continuation", "a\x80z", true, L"a\uFFFDz"},
        {"F0 with bad first continuation",
         "\xF0"
         "ABC",
         true, L"\uFFFDABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsNotUtf8(c.bytes.c_str()), c.notUtf8);
        EXPECT_EQ(Squeezed(Utf8ToWide(c.bytes.c_str())), c.wide);
        // For E9 74 E9 the wide column holds replacements, but BytesToWide must fall back to the
        // code page and keep both accented letters.
        EXPECT_EQ(BytesToWide(c.bytes.c_str()), c.notUtf8 ? AnsiToWide(c.bytes.c_str()) : c.wide);
        // Broken rows cannot make the round trip: a replacement encodes as EF BF BD, not as the
        // byte it stands for.
        if (!c.notUtf8) {
            EXPECT_EQ(WideToUtf8(c.wide), c.bytes);
        }
    }
}

TEST(TextConv, WellFormedButInvalidSequencesDecodeToReplacements) {
    // Overlong, encoded surrogate, above U+10FFFF: they pass the check, never the decoder.
    for (const char* bytes : {"\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        SCOPED_TRACE(bytes);
        // The check accepts any 80 to BF after a lead, while the decoder narrows the first one:
        // after E0 it must be at least A0, so E0 80 80 breaks there.
        EXPECT_FALSE(IsNotUtf8(bytes));
        std::wstring wide = Utf8ToWide(bytes);
        // An empty result would let the loop below pass without comparing anything.
        ASSERT_FALSE(wide.empty());
        for (wchar_t c : wide) EXPECT_EQ(c, L'\uFFFD');
    }
}

TEST(TextConv, WideToUtf8ReplacesWhatIsNoCharacter) {
    // The values are cast from numbers because a literal cannot name a surrogate or anything above
    // U+10FFFF.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(L"\U0010FFFF"), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(WideToUtf8(L"\U0001F600").size(), 4u);
}

TEST(TextConv, NullReadsAsEmpty) {
    EXPECT_EQ(Utf8ToWide(nullptr), L"");
    EXPECT_EQ(AnsiToWide(nullptr), L"");
    EXPECT_EQ(BytesToWide(nullptr), L"");
    // False for null sends BytesToWide down the UTF-8 branch, which returns an empty string.
    EXPECT_FALSE(IsNotUtf8(nullptr));
}

// The system's own converter is the reference for the bytes Windows-1252 defines.
wchar_t ReferenceAnsi(unsigned char byte) {
    iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1252");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = 4;
    size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) return byte;  // undefined: the byte's own value
    // Puts the little-endian bytes together: 0x80 comes out as AC 20 00 00, which gives 0x20AC.
    return static_cast<wchar_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

TEST(TextConv, EveryAnsiByteConvertsAndRoundTrips) {
    std::set<wchar_t> seen;
    // Starts at 1 because a zero byte would end the string and convert to nothing.
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        char bytes[2] = {static_cast<char>(b), 0};
        std::wstring wide = AnsiToWide(bytes);
        ASSERT_EQ(wide.size(), 1u);
        EXPECT_EQ(wide[0], ReferenceAnsi(static_cast<unsigned char>(b)));
        seen.insert(wide[0]);
        // Written to the setup file as UTF-8 and read back: the same character.
        EXPECT_EQ(BytesToWide(WideToUtf8(wide).c_str()), wide);
    }
    EXPECT_EQ(seen.size(), 255u);  // no two bytes share a character
}

TEST(TextConv, BytesToWideReadsLocalTextInTheAnsiCodePage) {
    EXPECT_EQ(BytesToWide("\xE9t\xE9"), L"\u00E9t\u00E9");
    EXPECT_EQ(BytesToWide("\x80 5"), L"\u20AC 5");
    // These bytes are also valid Windows-1252, but well-formed UTF-8 wins.
    EXPECT_EQ(BytesToWide("\xC3\xA9t\xC3\xA9"), L"\u00E9t\u00E9");
}

}  // namespace
