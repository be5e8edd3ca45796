// Loading the commands that command lines use. The first word of each ";"-separated command of a
// line is a command name; the device's built-in commands are dropped and the rest go to ZkLd,
// which loads from the command files only the names the device does not know.
#pragma once

#include "contract/zkdefs.h"

#include <cstdint>
#include <set>
#include <string>

class ITerminalText;

// Upper-cased command names in plain code-unit order, each once.
using CommandNameSet = std::set<std::wstring>;

// The longest name a command file can carry.
constexpr size_t kMaxCommandName = 7;

// Adds the command names of one line. A name starts at a command's first letter and runs over
// letters and digits; an apostrophe ends the scan, dropping a name not yet ended; a blank
// straight after a ";" hides that command's name.
void ScanCommandNames(CommandNameSet& set, const std::wstring& line);
// ADCBST alone stands for ADCMEM, beside ADCMEM it goes; then the built-in names go.
void RemoveBuiltInCommands(CommandNameSet& set);
// Loads each name the device lacks. The names that failed leave the set; the result lists each
// of them after a line end, with its reason in brackets, and is empty when every name loaded.
// A name too long for a command file is refused without asking the device.
std::wstring LoadCommands(CommandNameSet& set, int16_t hand);
// "n commands sent successfully to the Zelk." and the names, "ADCMEM, MYCMD." and a blank.
void ReportLoadedCommands(const CommandNameSet& set, ITerminalText& terminal);
// The low 16 bits of ZkLd for a typed comma list, trimmed; 0 without asking for a blank one.
ZkStatus LoadCommandList(int16_t hand, const std::wstring& typed);
