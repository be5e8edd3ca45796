// The self-test fault decoder: a fault the device reports (a code and two 16-bit parameter
// words) becomes one sentence, from the error-text table's template for the code and the
// model's register map, internal channel names and interrupt-source names.
#pragma once

#include "device/modelholder.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// One argument of FormatSafely: a whole number, a real or a text.
struct FormatArg {
    enum class Kind { Whole, Real, Text };
    FormatArg(int32_t value) : kind(Kind::Whole), whole(value) {}
    FormatArg(uint32_t value) : kind(Kind::Whole), whole(value) {}
    FormatArg(double value) : kind(Kind::Real), real(value) {}
    FormatArg(const wchar_t* value) : kind(Kind::Text), text(value) {}
    FormatArg(const std::wstring& value) : kind(Kind::Text), text(value) {}

    Kind kind;
    int64_t whole = 0;
    double real = 0;
    std::wstring_view text;
};

// printf-style formatting that never reads an argument that is not there: each conversion
// takes the next argument, converted to what the conversion shows ("%s" of a number shows the
// number, "%d" of a text the text); a conversion with no argument left, one it does not know
// ("%n", "%*d") and a width or precision beyond reason are copied as they stand. Arguments
// left over are ignored.
std::wstring FormatSafely(std::wstring_view format, std::initializer_list<FormatArg> args);

// A decoded fault. The model is built from the device's model code and firmware code (the
// BravaZelk-3A is model 7 with firmware 5) and lives as long as the record.
class CSelfTestError : public CModelHolder {
public:
    CSelfTestError(int32_t code, uint16_t p1, uint16_t p2, int32_t type, int32_t firmware);

    const std::wstring& Message() const { return m_strMessage; }

    const int32_t m_nCode;
    const uint16_t m_nP1, m_nP2;
    const int32_t m_nType, m_nFirmware;

private:
    std::wstring m_strMessage;
};

// The sentence of a fault on a model (`type` is the device's model code, -1 for none). A code
// without a template, or one whose rule has nothing for the model, gives the unknown-code line
// that still names the code and both parameters.
std::wstring DecodeSelfTestError(int32_t code, uint16_t p1, uint16_t p2, int32_t type, int32_t firmware);
