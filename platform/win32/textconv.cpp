#include "platform/win32/textconv.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined keep their own value,
// so that every byte converts and no two bytes give the same character.
constexpr char16_t kAnsiHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

std::wstring Utf8ToWide(const char* bytes) {
    std::wstring out;
    if (bytes == nullptr) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    while (*p != 0) {
        unsigned char lead = *p++;
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            continue;
        }
        int need = 0;
        char32_t cp = 0;
        // The range of the first continuation byte rules out overlong forms, surrogates and
        // values above U+10FFFF; a broken sequence gives one replacement for what was read.
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            out += static_cast<wchar_t>(kReplacement);
            continue;
        }
        int got = 0;
        while (got < need && *p >= lo && *p <= hi) {  // the terminator stops the walk
            cp = (cp << 6) | (*p++ & 0x3F);
            lo = 0x80;
            hi = 0xBF;
            ++got;
        }
        out += static_cast<wchar_t>(got == need ? cp : kReplacement);
    }
    return out;
}

std::wstring AnsiToWide(const char* bytes) {
    std::wstring out;
    if (bytes == nullptr) return out;
    for (const auto* p = reinterpret_cast<const unsigned char*>(bytes); *p != 0; ++p) {
        unsigned char b = *p;
        out += static_cast<wchar_t>(b >= 0x80 && b <= 0x9F ? kAnsiHigh[b - 0x80] : b);
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto cp = static_cast<uint32_t>(wc);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool IsNotUtf8(const char* bytes) {
    if (bytes == nullptr) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    while (*p != 0) {
        unsigned char lead = *p++;
        if (lead < 0x80) continue;
        int need;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
        } else {
            return true;  // C0, C1, F5 to FF, or a continuation byte in a lead's place
        }
        for (; need > 0; --need) {
            if (!IsContinuation(*p)) return true;  // also the terminator: never read past it
            ++p;
        }
    }
    return false;
}

std::wstring BytesToWide(const char* bytes) { return IsNotUtf8(bytes) ? AnsiToWide(bytes) : Utf8ToWide(bytes); }
