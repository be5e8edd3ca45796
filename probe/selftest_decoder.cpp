/*
 * Turns a fault code and its two parameter words into a readable sentence. The constructor of the
 * decoded fault sets its model first, then Decode looks up the code's template, finds its rule in
 * a table and runs it on a Fault that bundles the parameters with the model. Rules pick templates
 * by model type, split the words into bytes or bit fields, and print through FormatSafely, which
 * checks the arguments against the template as it goes. An empty string is the signal between the
 * layers: a rule returns it when it has nothing to say, and Decode then falls back to the
 * unknown-code line.
 */
#include "probe/selftest_decoder.h"

#include "probe/error_table.h"

#include "device/models.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <iterator>
#include <limits>

// ---- The safe formatter -------------------------------------------------------------------------

namespace {

// Beyond this a width or precision is not a template's but a fault's.
constexpr int kMaxFieldDigits = 3;

// One parsed conversion. A width or precision of -1 means it was not given, which keeps "%.0f"
// (precision 0) apart from "%f" (the C default of 6).
struct Conversion {
    std::wstring flags;
    int width = -1;
    int precision = -1;
    wchar_t letter = 0;
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads up to kMaxFieldDigits digits at `at`; false when there are more.
bool ReadNumber(std::wstring_view format, size_t& at, int& value) {
    // `at` moves past the digits read. With no digit at all the value is 0 and the result true, so
    // "%.f" means precision 0, as in C.
    value = 0;
    int digits = 0;
    for (; at < format.size() && IsDigit(format[at]); ++at) {
        // Stopping at the fourth digit also keeps the value at 999 or less, so the multiplication
        // below cannot overflow and PrintNumber's buffer stays large enough.
        if (++digits > kMaxFieldDigits) return false;
        value = value * 10 + (format[at] - L'0');
    }
    return true;
}

// The conversion that starts with the '%' at `start`; `end` is just past it.
bool ParseConversion(std::wstring_view format, size_t start, Conversion& c, size_t& end) {
    size_t at = start + 1;
    // A leading zero is taken here as a flag, so "%04X" gives flag "0" and width 4. The cap of
    // five keeps the rebuilt specification short.
    while (at < format.size() && std::wstring_view(L"-+ #0").find(format[at]) != std::wstring_view::npos &&
           c.flags.size() < 5)
        c.flags += format[at++];
    if (at < format.size() && IsDigit(format[at]) && !ReadNumber(format, at, c.width)) return false;
    if (at < format.size() && format[at] == L'.') {
        ++at;
        if (!ReadNumber(format, at, c.precision)) return false;
    }
    // Length modifiers say what the caller passed; here the argument itself says so.
    while (at < format.size() && std::wstring_view(L"hlLqjzt").find(format[at]) != std::wstring_view::npos) ++at;
    // Only these letters get through, so "%n", "%p" or a "*" width never reaches swprintf. `end`
    // is set only on success; on failure the caller keeps its own value.
    if (at >= format.size() || std::wstring_view(L"diouxXsfFeEgG").find(format[at]) == std::wstring_view::npos)
        return false;
    c.letter = format[at];
    end = at + 1;
    return true;
}

// Rebuilds the conversion without its length modifier, because PrintNumber passes a plain int,
// unsigned int or double. A leftover "ll" would make swprintf read the wrong size.
std::wstring Spec(const Conversion& c, std::wstring_view letter) {
    std::wstring spec = L"%" + c.flags;
    if (c.width >= 0) spec += std::to_wstring(c.width);
    if (c.precision >= 0) spec += L"." + std::to_wstring(c.precision);
    return spec.append(letter);
}

// Numbers in the C locale, whatever the user's: the log reads the same everywhere.
template <class T>
std::wstring PrintNumber(const std::wstring& spec, T value) {
    // Created once on first use and kept for the life of the process, since making a locale for
    // each number would be wasteful.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // Wide enough for a 3-digit width and precision of any double.
    wchar_t buffer[2048];
    // uselocale changes the calling thread only, so other threads keep their locale. The previous
    // one must be put back before returning, or later output on this thread would change.
    locale_t previous = uselocale(c);
    int n = std::swprintf(buffer, std::size(buffer), spec.c_str(), value);
    uselocale(previous);
    // swprintf returns a negative number when the text does not fit or cannot be made; the number
    // then shows as nothing.
    return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<size_t>(n));
}

// Follows "%s": precision cuts the text first, then width pads it with blanks, on the right with
// the "-" flag and otherwise on the left. "%-5.2s" of "abc" gives "ab" and three blanks. The "0"
// flag has no effect here.
std::wstring PadText(const Conversion& c, std::wstring_view text) {
    std::wstring shown(text.substr(0, c.precision >= 0 ? static_cast<size_t>(c.precision) : text.size()));
    if (c.width > 0 && shown.size() < static_cast<size_t>(c.width)) {
        std::wstring blanks(static_cast<size_t>(c.width) - shown.size(), L' ');
        shown = c.flags.find(L'-') != std::wstring::npos ? shown + blanks : blanks + shown;
    }
    return shown;
}

// A real where a whole number is shown: truncated, and held to what an int can show.
int64_t WholeOf(double real) {
    // A NaN would pass through the clamp unchanged, and converting it to an integer is undefined,
    // so it is caught first.
    if (std::isnan(real)) return 0;
    // Both limits are exact as doubles, so the cast is always in range: 3e9 becomes 2147483647 and
    // -2.7 becomes -2.
    return static_cast<int64_t>(
        std::clamp(real, double{std::numeric_limits<int32_t>::min()}, double{std::numeric_limits<int32_t>::max()}));
}

// The argument's kind decides before the letter does: a text is shown as text whatever the letter,
// so no pointer is ever passed to a numeric conversion. For numbers the value is then cast to the
// exact type that the letter makes swprintf read.
std::wstring Convert(const Conversion& c, const FormatArg& arg) {
    if (arg.kind == FormatArg::Kind::Text) return PadText(c, arg.text);
    if (c.letter == L's') {
        return PadText(c, arg.kind == FormatArg::Kind::Whole ? std::to_wstring(arg.whole)
                                                             : PrintNumber(std::wstring(L"%g"), arg.real));
    }
    const std::wstring spec = Spec(c, std::wstring_view(&c.letter, 1));
    if (std::wstring_view(L"fFeEgG").find(c.letter) != std::wstring_view::npos) {
        return PrintNumber(spec, arg.kind == FormatArg::Kind::Real ? arg.real : static_cast<double>(arg.whole));
    }
    // Whole-number conversions see an int, as a C caller's argument would be.
    const int64_t whole = arg.kind == FormatArg::Kind::Whole ? arg.whole : WholeOf(arg.real);
    // The cast to 32 bits keeps the bit pattern, so an unsigned 0xFFFFFFFF under "%d" shows as -1,
    // and -1 under "%x" below shows as ffffffff.
    if (c.letter == L'd' || c.letter == L'i') return PrintNumber(spec, static_cast<int32_t>(whole));
    return PrintNumber(spec, static_cast<uint32_t>(whole));
}

}  // namespace

// Walks the template once, copying plain text and handing each good conversion the next argument.
// The arguments only view their texts, which is enough for temporaries built in the call, since
// those live until the full expression ends.
std::wstring FormatSafely(std::wstring_view format, std::initializer_list<FormatArg> args) {
    std::wstring out;
    auto next = args.begin();
    for (size_t at = 0; at < format.size();) {
        if (format[at] != L'%') {
            out += format[at++];
            continue;
        }
        if (at + 1 < format.size() && format[at + 1] == L'%') {
            out += L'%';
            at += 2;
            continue;
        }
        Conversion c;
        // The value used when parsing fails: only the "%" is copied, and the characters after it
        // go through the loop as ordinary text. No argument is used up, so the next good
        // conversion still gets its own.
        size_t end = at + 1;
        if (!ParseConversion(format, at, c, end)) {
            out += format.substr(at, end - at);
        } else if (next == args.end()) {
            // Here parsing succeeded, so `end` is past the whole conversion and it is copied in
            // one piece.
            out += format.substr(at, end - at);
        } else {
            out += Convert(c, *next++);
        }
        at = end;
    }
    return out;
}

// ---- The rules ------------------------------------------------------------------------------------

namespace {

// One fault as the rules see it.
struct Fault {
    const CModelHolder& holder;
    int32_t code;
    // Kept in 32 bits although the device sends 16, so p2 << 16 cannot overflow a signed int. The
    // values must stay within 0xFFFF, because P1H and P2H shift without masking.
    uint32_t p1, p2;
    int32_t type, firmware;

    const CBaseZelk* Model() const { return holder.Model(); }
    uint32_t P1L() const { return p1 & 0xFF; }
    uint32_t P1H() const { return p1 >> 8; }
    uint32_t P2L() const { return p2 & 0xFF; }
    uint32_t P2H() const { return p2 >> 8; }
    // Reads the word as two's complement: 0xFFFE gives -2.
    int32_t SignedP2() const { return static_cast<int16_t>(p2); }
};

std::wstring T(int32_t code) { return ErrorText(code); }

// The register that P1 names as an offset in the model's map.
std::wstring Reg(const Fault& f) {
    // Offset 0xFFFF is never looked up. It falls to the "Unknown device" text, as does a fault
    // without a model or an address the map has no name for.
    std::wstring name;
    if (f.p1 != 0xFFFF && f.Model() != nullptr && f.holder.RegisterNameOfAddress(f.Model()->MapAddress(f.p1), name))
        return name;
    return FormatSafely(L"Unknown device (0x%04X)", {f.p1});
}

// An interrupt source by its 8-bit code; `overrun` tells whether it is the overrun source.
std::wstring Irq(const Fault& f, uint32_t code, bool& overrun) {
    // Cleared first so that it holds a defined value even when there is no model to ask.
    overrun = false;
    const wchar_t* name = f.Model() ? f.Model()->InterruptName(static_cast<uint8_t>(code), overrun) : nullptr;
    return name != nullptr ? std::wstring(name) : FormatSafely(L"0x%02X (Unknown)", {code});
}

std::wstring Irq(const Fault& f, uint32_t code) {
    bool overrun = false;
    return Irq(f, code, overrun);
}

// The internal ADC channel that P1's low 4 bits select, with its name and the ADMODE value
// (P1H) where the model has them.
std::wstring Chan(const Fault& f) {
    // The 4 bits count from the model's first internal channel, or from 0 without a model. If that
    // first channel were 16, low bits of 3 would give channel 19.
    const int32_t channel = (f.Model() ? f.Model()->FirstInternalChannel() : 0) + static_cast<int32_t>(f.p1 & 15);
    std::wstring text = FormatSafely(L"channel %d", {channel});
    if (f.Model() != nullptr) {
        if (const wchar_t* name = f.Model()->InternalChannelName(channel)) text += L" (" + std::wstring(name) + L")";
    }
    if (f.holder.GetAdmodeEntry().width != 0) text += FormatSafely(L", ADMODE=%08x", {f.P1H()});
    return text;
}

std::wstring Bit(bool set, const wchar_t* yes, const wchar_t* no) { return set ? yes : no; }

// ---- one function per rule; an empty result means the model has nothing for the code ----

std::wstring WithP1(const Fault& f) { return FormatSafely(T(f.code), {f.p1}); }
// These helpers differ only in which values they pass and in what order. The order must match the
// conversions in the code's template, as FormatSafely hands arguments out from left to right.
std::wstring WithP1P2(const Fault& f) { return FormatSafely(T(f.code), {f.p1, f.p2}); }
std::wstring WithP2P1(const Fault& f) { return FormatSafely(T(f.code), {f.p2, f.p1}); }
std::wstring WithP1LP1H(const Fault& f) { return FormatSafely(T(f.code), {f.P1L(), f.P1H()}); }
std::wstring WithP1HP1L(const Fault& f) { return FormatSafely(T(f.code), {f.P1H(), f.P1L()}); }
std::wstring WithP2P1HP1L(const Fault& f) { return FormatSafely(T(f.code), {f.p2, f.P1H(), f.P1L()}); }
std::wstring WithReg(const Fault& f) { return FormatSafely(T(f.code), {Reg(f)}); }
std::wstring WithRegP2HP2L(const Fault& f) { return FormatSafely(T(f.code), {Reg(f), f.P2H(), f.P2L()}); }
// An address in two words.
std::wstring WithAddress(const Fault& f) { return FormatSafely(T(f.code), {f.p2 << 16 | f.p1}); }
// The page is sent as hundreds and a remainder: p2 = 3 and p1 = 7 give 307.
std::wstring WithPage(const Fault& f) { return FormatSafely(T(f.code), {f.p2 * 100 + f.p1}); }
// The template is returned without formatting, so a "%" in it would appear as it stands.
std::wstring Template(const Fault& f) { return T(f.code); }

// p1 is the high part in steps of 256: p1 = 1 and p2 = 2 give 258.
std::wstring Rule3(const Fault& f) { return FormatSafely(T(3), {f.p1 * 256 + f.p2}); }

std::wstring Rule7(const Fault& f) {
    // The two templates are joined before formatting, so one argument list runs on through both.
    // P2 carries two interrupt codes: 0x0412 gives source 0x04, then 0x12.
    if (f.type >= 3) return FormatSafely(T(7) + T(378), {Reg(f), Irq(f, f.P2H()), Irq(f, f.P2L())});
    if (f.type == 2) return FormatSafely(T(7) + T(316), {Reg(f), f.P2H(), f.P2L()});
    return FormatSafely(T(7), {Reg(f)});
}

std::wstring Rule8(const Fault& f) {
    if (f.type < 3) return FormatSafely(T(8), {Reg(f)});
    bool overrun = false;
    // Must come before the test below, which needs the overrun flag this call sets.
    const std::wstring high = Irq(f, f.P2H(), overrun);
    // Two sources are named on type 8, or when the low byte is not zero and the high one is not
    // the overrun source. After an overrun on other types the low byte is no source code, so it is
    // shown raw as OVRSRC instead.
    if (f.type == 8 || (f.P2L() != 0 && !overrun)) return FormatSafely(T(8) + T(378), {Reg(f), high, Irq(f, f.P2L())});
    std::wstring text = FormatSafely(T(385), {Reg(f), high});
    if (overrun) text += FormatSafely(L" OVRSRC=0x%02x", {f.P2L()});
    return text;
}

std::wstring Rule9And10(const Fault& f) {
    if (f.code == 10 && f.type >= 3) return FormatSafely(T(10) + T(378), {Reg(f), Irq(f, f.P2H()), Irq(f, f.P2L())});
    return WithReg(f);
}

std::wstring Rule11(const Fault& f) {
    if (f.type < 3) return WithReg(f);
    return FormatSafely(T(11) + T(379), {Reg(f), Irq(f, f.P2L())});
}

std::wstring Rule12(const Fault& f) { return FormatSafely(T(12), {Reg(f), f.p2}); }

std::wstring Rule13(const Fault& f) {
    // The two empty texts use up the template's remaining conversions; without them those would be
    // copied into the message as they stand.
    if (f.type < 3) return FormatSafely(T(13), {Reg(f), L"", L""});
    return FormatSafely(T(13), {Reg(f), Irq(f, f.P2L()), f.P2H() != 0 ? T(382) : T(383)});
}

std::wstring Rule14(const Fault& f) {
    if (f.type < 3) return {};
    static const wchar_t* const kPaths[] = {L"ADLOW (1 value). ", L"ADRD2 (2 values). ", L"ADRD2 (4 values). "};
    static const wchar_t* const kKinds[] = {L"Bad bits: %04x", L"DMA problem", L"%d points missing"};
    // Values past the end of either table select the last variant. P2 = 0x0201 picks "ADRD2 (2
    // values). " by its low byte and "%d points missing" by its high byte, with p1 as the number.
    // The "DMA problem" text simply leaves p1 unused.
    const wchar_t* path = f.P2L() < std::size(kPaths) ? kPaths[f.P2L()] : L"ADRD2 (DMA). ";
    const wchar_t* kind = f.P2H() < std::size(kKinds) ? kKinds[f.P2H()] : L"%d points left in silo";
    return FormatSafely(T(14) + path + kind, {f.p1});
}

std::wstring Rule15(const Fault& f) {
    if (f.type < 3) return {};
    // Bit 0 wins when both bits are set; with neither, the area is left blank.
    const wchar_t* area = (f.P1L() & 1) ? L": Main area" : (f.P1L() & 2) ? L": Expansion area" : L"";
    return FormatSafely(T(15), {area});
}

// p1 is in 256ths, and the division is done in doubles to keep the fraction: 384 gives 1.5.
std::wstring Rule16(const Fault& f) { return f.type < 3 ? std::wstring() : FormatSafely(T(16), {f.p1 / 256.0}); }
std::wstring Rule17(const Fault& f) {
    return f.type < 3 ? std::wstring() : FormatSafely(T(17), {Chan(f), f.p2 / 256.0});
}
std::wstring Rule18(const Fault& f) {
    return f.type < 3 ? std::wstring() : FormatSafely(T(18), {Chan(f), f.SignedP2()});
}
std::wstring Rule19(const Fault& f) { return f.type < 3 ? std::wstring() : FormatSafely(T(19), {Chan(f), f.p2}); }

std::wstring Rule20(const Fault& f) {
    if (f.type < 3) return T(381);
    // A nonzero p2 is reported as a number; with zero, another text is used and bit 0 of P1H says
    // whether ADRD2 was in use. SIFLG from P1L follows in both cases.
    std::wstring text =
        f.p2 != 0 ? FormatSafely(T(20), {f.p2}) : T(380) + Bit(f.P1H() & 1, L" (when using ADRD2)", L"");
    return text + FormatSafely(L"SIFLG = 0x%02X", {f.P1L()});
}

// The conversion time from the model's own count.
std::wstring Rule21(const Fault& f) {
    // Signed, because the subtractions below may go under zero, which would wrap to a huge number
    // if unsigned.
    const int32_t p1 = static_cast<int32_t>(f.p1);
    switch (f.type) {
    case 0: return FormatSafely(T(21), {p1 * 33});
    // Multiplied before dividing so that less is lost to truncation: p1 = 317 gives 400 * 17 / 20
    // = 340.
    case 1: return FormatSafely(T(21), {(717 - p1) * 17 / 20});
    case 2: return FormatSafely(T(21), {305 - 3 * p1});
    // Types from 3 up have a fixed text. A type of -1 gets an empty result, and so the
    // unknown-code line.
    default: return f.type >= 3 ? T(365) : std::wstring();
    }
}

std::wstring Rule22(const Fault& f) { return FormatSafely(T(22), {f.type >= 3 && f.p1 != 0 ? L" in DAC test" : L""}); }

std::wstring Rule23(const Fault& f) {
    const int32_t p1 = static_cast<int32_t>(f.p1);
    switch (f.type) {
    case 0: return FormatSafely(T(23), {(66 - 11 * p1) / 2});
    // Whole-number division drops the fraction: p1 = 5 gives 204 / 20 = 10.
    case 1: return FormatSafely(T(23), {(289 - 17 * p1) / 20});
    case 2: return T(347);
    default: return f.type >= 3 ? T(366) : std::wstring();
    }
}

std::wstring Rule24To27(const Fault& f) {
    if (f.type < 3) return T(f.code);
    // Code 26 has its own row in the rule table, so the last choice here stands for 27.
    return T(f.code == 24 ? 367 : f.code == 25 ? 368 : 369);
}

std::wstring Rule26(const Fault& f) {
    if (f.type == 7 && (f.p2 & 0x8000) != 0) return T(389);
    const int32_t p1 = static_cast<int32_t>(f.p1);
    // The thousands of p1 choose the template and the rest is the number shown. 1042 gives 42 with
    // text 387, 1105 gives 5 with text 388, and 2007 gives 7 with text 386. From 3000 up there is
    // no text and the unknown-code line results.
    switch (p1 / 1000) {
    case 0: return FormatSafely(T(26), {p1});
    case 1: return p1 > 1099 ? FormatSafely(T(388), {p1 - 1100}) : FormatSafely(T(387), {p1 - 1000});
    case 2: return FormatSafely(T(386), {p1 - 2000});
    default: return {};
    }
}

std::wstring Rule28(const Fault& f) {
    // The same word is signed from type 3 up and unsigned below: 0xFFFF shows as -1 or 65535.
    const FormatArg value = f.type >= 3 ? FormatArg(f.SignedP2()) : FormatArg(f.p2);
    switch (f.p1) {
    case 0: return FormatSafely(T(28), {value});
    case 1: return FormatSafely(T(f.type < 3 ? 348 : 370), {value});
    case 2: return FormatSafely(T(f.type < 3 ? 349 : 371), {value});
    default: return FormatSafely(T(350), {f.p1});
    }
}

// A signed count with the top box in its top 4 bits.
std::wstring Rule29(const Fault& f) {
    if (f.type < 3) return {};
    const int32_t value = static_cast<int32_t>(f.p2 << 16 | f.p1);
    const int32_t box = value >> 28;
    const int32_t count = value & 0x0FFFFFFF;
    return box != 0 ? FormatSafely(T(301), {box, count}) : FormatSafely(T(29), {count});
}

std::wstring RuleClockTimes(const Fault& f) {
    return T(f.code) + (f.type >= 3 ? FormatSafely(L", timeA=0x%04X timeB=0x%04X", {f.p1, f.p2}) : std::wstring());
}

std::wstring RuleClockCsr(const Fault& f) {
    return T(f.code) + (f.type >= 3 ? FormatSafely(L", CSR = 0x%02X", {f.P1L()}) : std::wstring());
}

// Scales 256ths to hundredths: p1 = 256 gives 100 and 64 gives 25.
std::wstring Rule71(const Fault& f) { return FormatSafely(T(71), {f.p1 / 2.56}); }

std::wstring Rule72And73(const Fault& f) {
    if (f.type < 3) return FormatSafely(T(f.code), {f.p1, f.p1 + 1});
    return FormatSafely(T(f.code == 72 ? 372 : 373), {f.p1});
}

std::wstring Rule76(const Fault& f) {
    if (f.P1H() == 0) return FormatSafely(L"DAC %d readback (seq) failed %d times", {f.p1, f.p2});
    if (f.P1H() == 1) return FormatSafely(L"DAC %d readback (pio), got %d", {f.P1L(), f.p2});
    return FormatSafely(L"DAC %d readback (pio clock %d), got %d", {f.P1L(), f.P1H(), f.p2});
}

std::wstring Rule80(const Fault& f) { return FormatSafely(T(f.P2L() == 1 ? 302 : 80), {f.p1}); }

std::wstring Rule83And84(const Fault& f) {
    // The code's own text is passed as an argument, not as the format, so a "%" in it is not
    // interpreted.
    return FormatSafely(L"%s, read 0x%02x, expected 0x%02x", {T(f.code), f.P1L(), f.P1H()});
}

std::wstring Rule85And86(const Fault& f) {
    if (f.P1L() != 0 && f.type >= 3) return T(f.code == 85 ? 319 : 320);
    return T(f.code);
}

// The handshake tests of the digital ports; the BravaZelk-3A names its port registers.
std::wstring RuleHandshake(const Fault& f, int32_t first, int32_t ports, int32_t registers) {
    // P1L says which kind of failure it is: 0 needs no details, while 2 adds three numbers from
    // the remaining bytes. The caller supplies the text numbers for its port.
    switch (f.P1L()) {
    case 0: return T(first);
    case 2: return FormatSafely(T(f.firmware == 5 ? ports : registers), {f.P1H(), f.P2L(), f.P2H()});
    default: return L"Unknown error";
    }
}

std::wstring Rule88(const Fault& f) { return f.type < 3 ? std::wstring() : RuleHandshake(f, 374, 391, 103); }

std::wstring Rule89(const Fault& f) { return T(f.type >= 3 ? 375 : 89); }

std::wstring Rule90(const Fault& f) {
    if (f.type < 2) return {};
    // Has to be tested before the shared handshake rule, which would call this value an unknown
    // error.
    if (f.P1L() == 1) return T(384);
    return RuleHandshake(f, 351, 392, 102);
}

std::wstring Rule91To97(const Fault& f) {
    if (f.type < 2) return T(f.code);
    return T(f.code == 91 ? 352 : f.code == 96 ? 353 : 376);
}

std::wstring Rule110(const Fault& f) {
    if (f.type >= 3) {
        if (f.P1H() != 0) return FormatSafely(T(390), {f.P1L(), f.P2L()});
        return FormatSafely(T(355), {f.P1L(), Irq(f, f.P2L())});
    }
    // The register's value follows, so its text in the template is left empty.
    std::wstring text = FormatSafely(T(110), {f.p1, L""});
    if (f.type == 2) text += f.P1H() == 34 ? L" (FIQ)" : L" (IRQ)";
    return text + FormatSafely(L". IRQREG= 0x%02X", {f.P2L()});
}

std::wstring RuleEvents(const Fault& f) {
    if (f.type < 3) return FormatSafely(T(f.code), {f.P1L()});
    static const wchar_t* const kEvents[] = {L" E0", L" E1", L" E2", L" E3", L" E4", L" ADCext"};
    // One name is added per set bit, in bit order: P1L = 0x21 gives " E0 ADCext". Bits 6 and 7 are
    // ignored.
    std::wstring events;
    for (size_t bit = 0; bit < std::size(kEvents); ++bit)
        if (f.P1L() & (1u << bit)) events += kEvents[bit];
    // Text numbers run in step with the codes, 125 to 130 giving 356 to 361. Text 362 belongs to
    // code 215, so this run cannot simply be extended.
    return FormatSafely(T(356 + (f.code - 125)), {events, f.P1H()});
}

std::wstring Rule140(const Fault& f) {
    // With none of the four bits set there would be no detail to add, so the fault is left to the
    // unknown-code line.
    if ((f.P1L() & 15) == 0) return {};
    std::wstring text = T(140);
    // Bits 0 to 3 add texts 312 to 315, so a value of 5 adds 312 and 314.
    for (int bit = 0; bit < 4; ++bit)
        if (f.P1L() & (1u << bit)) text += T(312 + bit);
    return text;
}

std::wstring Rule142(const Fault& f) {
    // Two 3-bit fields are packed in p1, at bits 1 to 3 and 8 to 10: 0x0504 gives 2 and 5. Bit 0
    // is not shown on either path.
    if (f.p2 != 0) return FormatSafely(T(318), {(f.p1 >> 1) & 7, (f.p1 >> 8) & 7});
    return FormatSafely(T(142), {f.p1 >> 1});
}

std::wstring Rule143(const Fault& f) {
    return FormatSafely(T(f.p2 == 1 ? 143 : f.p2 == 2 ? 322 : 323), {f.P1H(), f.P1L()});
}

std::wstring Rule145(const Fault& f) {
    if (f.p1 != 0 || f.p2 != 0) return FormatSafely(T(327), {f.p2, f.P1H(), f.P1L()});
    return FormatSafely(T(145), {f.p2});
}

std::wstring Rule146(const Fault& f) {
    if (f.p1 == 0) return FormatSafely(T(146), {f.p2});
    return FormatSafely(T(331), {f.p2, f.P1H(), f.P1L()});
}

std::wstring Rule153(const Fault& f) {
    const std::wstring direction = Bit(f.p2 & 0x8000, L" emptying", L" filling");
    // p2 packs two flags above a count: 0xC005 means emptying, pf1 and 5. From type 3 up the count
    // has only 10 bits and the direction comes last, so the two calls are not interchangeable.
    if (f.type < 3) return FormatSafely(T(153), {direction, Bit(f.p2 & 0x4000, L" pf1", L" pf0"), f.p2 & 0x3FFF, f.p1});
    return FormatSafely(T(377), {Bit(f.p2 & 0x4000, L" B", L" A"), f.p2 & 0x3FF, f.p1, direction});
}

// The DAC silo's sub-tests, by P1L.
std::wstring Rule155(const Fault& f) {
    // Indexed by P1L, so the order is the device's numbering: a text inserted in the middle would
    // shift those after it.
    static const wchar_t* const kSteps[] = {
        L"DFCSR bit 7 set, items=%d, level=%d",
        L"DFCSR bit 7 clear, items=%d, level=%d",
        L"filling, DFCNT=%d, expected %d",
        L"Emptying, DFCNT=%d, expected %d",
        L"clock flag did not set",
        L"DFCSR=%02x, expected %02x",
        L"in DFIFOX test, DFCNT=%d, expected %d",
        L"DAC %d changed before tick",
        L"DAC %d bad value (DFIFO%s) after tick",
        L"DEBCNT=%d, expected %d (up)",
        L"DEBCNT=%d, expected %d (down)",
        L"SPI2 timed out",
    };
    std::wstring step;
    // Step 8 is kept apart because its second conversion takes a text, made from P2H, where the
    // other steps take the number itself. Steps with fewer conversions ignore the spare values.
    if (f.P1L() == 8) {
        step = FormatSafely(kSteps[8], {f.P2L(), f.P2H() == 1 ? L"X" : f.P2H() != 0 ? L" burst" : L""});
    } else if (f.P1L() < std::size(kSteps)) {
        step = FormatSafely(kSteps[f.P1L()], {f.P2L(), f.P2H()});
    } else {
        step = FormatSafely(L"Unknown error code %d", {f.P1L()});
    }
    return FormatSafely(T(155), {f.P1H()}) + step;
}

std::wstring Rule156(const Fault& f) {
    if (f.type == 8) return FormatSafely(L"DAC output readback test failed, read %04x, expected %04x", {f.p2, f.p1});
    static const wchar_t* const kLoops[] = {L"D0LOW->ADLOW", L"DFIFO[x](16-bit))->ADRD2",
                                            L"DFIFO(32-bit)->ADRD2(burst)", L"DFIFO(burst)->ADRD2(DMA)"};
    // The mask keeps the index within the four entries whatever p2 holds.
    return FormatSafely(T(156), {f.p1, kLoops[f.p2 & 3]});
}

std::wstring Rule211(const Fault& f) {
    // A zero high byte means that p1 alone selects the message; otherwise that byte names the
    // board and P1L the kind of EEPROM error.
    if (f.P2H() == 0) {
        switch (f.p1) {
        case 1: return T(211);
        case 2: return T(339);
        case 4: return T(340);
        default: return T(341);
        }
    }
    // Board 1 is the base unit, named differently below type 3; higher values count top boxes from
    // 1, so 3 is shown as Topbox 2.
    std::wstring board = f.P2H() != 1  ? FormatSafely(L"Topbox %d", {(f.P2H() - 1) & 0xFF})
                         : f.type >= 3 ? L"Base board"
                                       : L"Analogue";
    const wchar_t* what = f.P1L() == 9 ? L" EEPROM checksum error at index %d" : L" EEPROM tag size error at index %d";
    return board + FormatSafely(what, {f.P2L()});
}

std::wstring Rule214(const Fault& f) {
    if (f.p1 == 1) return T(214);
    // p1 from 2 to 5 maps to texts 342 to 345, so 4 gives 344.
    if (f.p1 >= 2 && f.p1 <= 5) return T(342 + static_cast<int32_t>(f.p1) - 2);
    return FormatSafely(T(346), {f.p1});
}

std::wstring Rule215(const Fault& f) {
    if (f.type < 3) return T(215);
    // The order matters: p2 is compared with zero as a whole first, then its high byte, so the
    // last line is reached only with a nonzero low byte, whose bit 0 chooses between data and CSR.
    if (f.p2 == 0) return FormatSafely(T(362), {f.P1H()});
    if (f.P2H() != 0) return FormatSafely(T(364), {f.P2H() == 1 ? L"NDR" : L"RTS", f.P1H(), f.P1L()});
    return FormatSafely(T(363), {(f.P2L() & 1) ? L"data" : L"CSR", 0, f.P1H(), f.P1L()});
}

// The top 4 bits and the low 12 bits of p1 are separate numbers: 0x2034 gives 2 and 52.
std::wstring Rule218(const Fault& f) { return FormatSafely(T(218), {f.p1 >> 12, f.p1 & 0xFFF, f.p2}); }
std::wstring Rule219(const Fault& f) { return FormatSafely(T(219), {f.P1H(), f.P1L(), f.SignedP2()}); }

using Rule = std::wstring (*)(const Fault&);

// The codes from `first` to `last` decode by `rule`.
struct RuleRow {
    int32_t first, last;
    Rule rule;
};

// The ranges do not overlap, so the order of rows has no effect. FindRule takes the first match,
// so a new row that overlaps an earlier one would be hidden by it.
const RuleRow kRules[] = {
    {1, 2, WithP1},
    {3, 3, Rule3},
    {4, 5, WithP1},
    {6, 6, WithRegP2HP2L},
    {7, 7, Rule7},
    {8, 8, Rule8},
    {9, 10, Rule9And10},
    {11, 11, Rule11},
    {12, 12, Rule12},
    {13, 13, Rule13},
    {14, 14, Rule14},
    {15, 15, Rule15},
    {16, 16, Rule16},
    {17, 17, Rule17},
    {18, 18, Rule18},
    {19, 19, Rule19},
    {20, 20, Rule20},
    {21, 21, Rule21},
    {22, 22, Rule22},
    {23, 23, Rule23},
    {24, 25, Rule24To27},
    {26, 26, Rule26},
    {27, 27, Rule24To27},
    {28, 28, Rule28},
    {29, 29, Rule29},
    {36, 41, RuleClockTimes},
    {50, 51, RuleClockCsr},
    {55, 56, RuleClockCsr},
    {60, 61, RuleClockCsr},
    {62, 62, WithReg},
    {70, 70, WithP1},
    {71, 71, Rule71},
    {72, 73, Rule72And73},
    {74, 75, WithP1P2},
    {76, 76, Rule76},
    {80, 80, Rule80},
    {82, 82, WithP1LP1H},
    {83, 84, Rule83And84},
    {85, 86, Rule85And86},
    {87, 87, WithP1LP1H},
    {88, 88, Rule88},
    {89, 89, Rule89},
    {90, 90, Rule90},
    {91, 91, Rule91To97},
    {96, 97, Rule91To97},
    {110, 110, Rule110},
    {121, 122, WithPage},
    {125, 130, RuleEvents},
    {140, 140, Rule140},
    {142, 142, Rule142},
    {143, 143, Rule143},
    {144, 144, WithP2P1HP1L},
    {145, 145, Rule145},
    {146, 146, Rule146},
    {147, 147, WithP2P1},
    {150, 150, WithP2P1},
    {151, 152, WithP2P1HP1L},
    {153, 153, Rule153},
    {154, 154, WithP1P2},
    {155, 155, Rule155},
    {156, 156, Rule156},
    {180, 180, WithAddress},
    {181, 185, WithP1},
    {186, 186, WithAddress},
    {187, 188, WithP1},
    {189, 190, WithAddress},
    {191, 195, WithP1},
    {196, 196, WithAddress},
    {197, 198, WithP1},
    {199, 200, WithAddress},
    {201, 205, WithP1},
    {206, 206, WithAddress},
    {207, 208, WithP1},
    {209, 209, WithAddress},
    {211, 211, Rule211},
    {212, 212, WithP1},
    {214, 214, Rule214},
    {215, 215, Rule215},
    {216, 216, WithP1HP1L},
    {217, 217, WithRegP2HP2L},
    {218, 218, Rule218},
    {219, 219, Rule219},
    {220, 220, WithRegP2HP2L},
    {255, 255, Template},
    {257, 257, WithP1},
};

Rule FindRule(int32_t code) {
    for (const RuleRow& row : kRules)
        if (code >= row.first && code <= row.last) return row.rule;
    return nullptr;
}

std::wstring Decode(const CModelHolder& holder, int32_t code, uint16_t p1, uint16_t p2, int32_t type,
                    int32_t firmware) {
    const std::wstring text = T(code);
    std::wstring message;
    // A code with an empty template never reaches its rule, not even a rule that uses other texts,
    // and goes straight to the fallback below.
    if (!text.empty()) {
        // Codes without a rule show their template as it stands, never as a format.
        const Rule rule = FindRule(code);
        message = rule != nullptr ? rule(Fault{holder, code, p1, p2, type, firmware}) : text;
    }
    // Catches both a missing template and a rule that returned nothing, so a fault always leaves
    // its code and parameters in the log.
    if (message.empty()) message = FormatSafely(T(300), {code, uint32_t{p1}, uint32_t{p2}});
    return message;
}

}  // namespace

CSelfTestError::CSelfTestError(int32_t code, uint16_t p1, uint16_t p2, int32_t type, int32_t firmware)
    : m_nCode(code), m_nP1(p1), m_nP2(p2), m_nType(type), m_nFirmware(firmware) {
    // Must come before Decode, whose helpers ask this object for its model. Only the model lookup
    // uses the special type word; the rules still receive type 7 and firmware 5 and compare
    // against those.
    SetModel(type == 7 && firmware == 5 ? TYPEWORD_BRAVA3A : type);
    m_strMessage = Decode(*this, code, p1, p2, type, firmware);
}

// The message is copied into the result before the temporary fault and its model are destroyed.
std::wstring DecodeSelfTestError(int32_t code, uint16_t p1, uint16_t p2, int32_t type, int32_t firmware) {
    return CSelfTestError(code, p1, p2, type, firmware).Message();
}
