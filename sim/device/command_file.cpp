/*
 * Builds command files and reads their code back. Both directions apply the same check to name,
 * revision and behaviour, so text written by makeCommandFile is accepted by parseCommandCode once
 * the header is taken off. A refusal is an exception when building and an empty result when
 * reading.
 */
#include "sim/device/command_file.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace zsim {

namespace {

constexpr const char* kMagic = "ZKCMD";

bool isName(const std::string& s, size_t maxLen) {
    return !s.empty() && s.size() <= maxLen && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
    });
}

// Digits, one ".", digits.
bool isRevision(const std::string& s) {
    auto dot = s.find('.');
    // "2.31" passes with its dot at index 1; ".5" and "2." fail here, and a second dot fails in
    // the loop as a non-digit.
    if (dot == std::string::npos || dot == 0 || dot + 1 == s.size() || s.size() > 9) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool valid(const CommandCode& c) {
    return isName(c.name, kCommandNameSize) && isRevision(c.revision) && isName(c.behaviour, 16);
}

}  // namespace

std::vector<uint8_t> makeCommandFile(const CommandCode& code) {
    if (!valid(code)) throw std::invalid_argument("command code not accepted: " + code.name);
    std::string text = std::string(kMagic) + " " + code.name + " " + code.revision + " " + code.behaviour;
    // The blank fill doubles as the name's padding. A 20-character text gives a 29-byte file with
    // 20 in byte 7 and 0 in byte 8.
    std::vector<uint8_t> file(kCommandHeaderSize + text.size(), ' ');
    std::copy(code.name.begin(), code.name.end(), file.begin());
    file[7] = static_cast<uint8_t>(text.size() & 0xFF);
    file[8] = static_cast<uint8_t>(text.size() >> 8);
    std::copy(text.begin(), text.end(), file.begin() + kCommandHeaderSize);
    return file;
}

std::optional<CommandCode> parseCommandCode(std::span<const uint8_t> code) {
    if (code.size() > 64) return std::nullopt;
    std::string text(code.begin(), code.end());
    // Bytes from 0x80 up fail either way: a signed char makes them negative, an unsigned one puts
    // them above '~'.
    if (std::any_of(text.begin(), text.end(), [](char c) { return c < ' ' || c > '~'; })) return std::nullopt;
    std::istringstream in(text);
    std::string magic, extra;
    CommandCode c;
    if (!(in >> magic >> c.name >> c.revision >> c.behaviour) || (in >> extra) || magic != kMagic) return std::nullopt;
    if (!valid(c)) return std::nullopt;
    return c;
}

}  // namespace zsim
