/*
 * Collects the names that command lines use, drops those built into the device, loads the rest and
 * writes a summary to the terminal. One CommandNameSet passes through these steps in turn, and
 * after the load it holds the names to report. A typed list takes a separate path: it goes to ZkLd
 * whole and touches no set.
 */
#include "parlix/commandload.h"

#include "library/include/zkapi.h"
#include "parlix/parlixconfig.h"
#include "parlix/sendpipeline.h"
#include "platform/win32/textconv.h"

#include <cwchar>
#include <vector>

namespace {

// Letters and digits of the "C" locale only: names are plain ASCII.
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

// Spelled in capitals because the set holds upper-cased names and erase needs an exact match.
const wchar_t* const kBuiltIn[] = {L"DAC",    L"ADC",    L"ERR",    L"DIG",   L"TOHOST", L"TOZELK", L"WRADR", L"RDADR",
                                   L"CLKEVT", L"TIMER2", L"MEMTOP", L"EVENT", L"CLOAD",  L"CLIST",  L"CLEAR", L"KILL",
                                   L"CONFIG", L"INFO",   L"DGAIN",  L"GAIN",  L"ROM",    L"RESET"};

}  // namespace

void ScanCommandNames(CommandNameSet& set, const std::wstring& line) {
    bool bFirst = true;    // still in the first word of the command
    bool bInWord = false;  // a letter came and no separator since
    std::wstring name;
    // "MYCMD 1;TWO" gives MYCMD at the blank and TWO at the last character. The 1 is passed over,
    // as a digit continues a word but does not open one.
    for (size_t i = 0; i < line.size(); ++i) {
        const wchar_t c = line[i];
        if (IsLetter(c)) {
            bInWord = true;
        } else if (!IsDigit(c)) {
            bInWord = false;
            bFirst = false;
        }
        if (c == L'\'') return;
        if (bInWord && bFirst) name += c;
        if (i + 1 == line.size() || (!bInWord && !bFirst && !name.empty())) {
            if (!name.empty()) set.insert(Upper(name));
            name.clear();
        }
        // Must stay after the tests above: the semicolon is itself a separator and has just
        // cleared bFirst.
        if (c == L';') bFirst = true;
    }
}

void RemoveBuiltInCommands(CommandNameSet& set) {
    if (set.count(L"ADCBST") != 0) {
        set.erase(L"ADCBST");
        set.insert(L"ADCMEM");
    }
    for (const wchar_t* name : kBuiltIn) set.erase(name);
}

std::wstring LoadCommands(CommandNameSet& set, int16_t hand) {
    std::wstring failures;
    // Failed names are erased after the loop, since erasing the current element would invalidate
    // the iterator the loop stands on.
    std::vector<std::wstring> failed;
    for (const std::wstring& name : set) {
        if (name.empty()) continue;
        std::wstring reason;
        if (name.size() > kMaxCommandName) {
            // Never probed: the probe would run the command, and no file could hold its name.
            reason = L"longer than 7 characters";
        } else {
            // One call for each name, so that a failure can be pinned to that name.
            const auto status = static_cast<ZkStatus>(ZkLd(hand, L"", WideToUtf8(name).c_str()) & 0xFFFF);
            if (status != ZK_OK) reason = CParlixConfig::ZkErrorText(status, 200);
        }
        if (reason.empty()) continue;
        failures += L"\n" + name + L" (" + reason + L")";
        failed.push_back(name);
    }
    for (const std::wstring& name : failed) set.erase(name);
    return failures;
}

void ReportLoadedCommands(const CommandNameSet& set, ITerminalText& terminal) {
    wchar_t count[64];
    std::swprintf(count, 64, L"%i commands sent successfully to the Zelk.", static_cast<int>(set.size()));
    terminal.AddText(count, true);
    std::wstring list;
    for (const std::wstring& name : set) list += name + L", ";
    // "ADCMEM, MYCMD, " has 15 characters, so index 13, the last comma, becomes the full stop. The
    // size test keeps the subtraction from wrapping when the set is empty.
    if (list.size() > 1) list[list.size() - 2] = L'.';
    terminal.AddText(list, true);
}

ZkStatus LoadCommandList(int16_t hand, const std::wstring& typed) {
    const std::wstring list = Trimmed(typed);
    if (list.empty()) return ZK_OK;
    return static_cast<ZkStatus>(ZkLd(hand, L"", WideToUtf8(list).c_str()) & 0xFFFF);
}
