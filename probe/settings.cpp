/*
 * Checks the test settings against their ranges and builds the list of ports offered for the
 * voltmeter. PresentPortList joins the steps: the system's device names go to BuildPortList, which
 * keeps those PortNumberOf can read and selects the stored port. The stored number passes through
 * the profile functions unchecked.
 */
#include "probe/settings.h"

#include "platform/win32/profile.h"
#include "platform/win32/serial.h"

#include <cwctype>

const SettingRange* FirstBrokenRange(const ProbeSettings& settings) {
    for (const SettingRange& range : kSettingRanges) {
        int32_t value = settings.*range.field;
        // Both bounds belong to the range: an nAlignOffset of 15 passes and 16 breaks it. The
        // pointer returned leads into the constant table, so it stays valid.
        if (value < range.min || value > range.max) return &range;
    }
    return nullptr;
}

namespace {

// The port number of "COMn..." (any case, a digit after "COM"), else -1.
int32_t PortNumberOf(const std::wstring& name) {
    if (name.size() < 4 || std::towupper(name[0]) != L'C' || std::towupper(name[1]) != L'O' ||
        std::towupper(name[2]) != L'M' || !std::iswdigit(name[3]))
        return -1;
    int64_t number = 0;
    // Stopping above INT32_MAX / 10 keeps the sum within 64 bits: "COM2147483649" reaches
    // 2147483649 and is then cut to INT32_MAX. Text after the digits is ignored.
    for (size_t i = 3; i < name.size() && std::iswdigit(name[i]) && number <= INT32_MAX / 10; ++i)
        number = number * 10 + (name[i] - L'0');
    return number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
}

}  // namespace

PortList BuildPortList(const std::vector<std::wstring>& deviceNames, int32_t storedPort,
                       const std::function<std::wstring(int32_t)>& pathOf) {
    PortList list{{{L"None", 0}}, 0};
    bool found = false;
    for (const std::wstring& name : deviceNames) {
        int32_t number = PortNumberOf(name);
        if (number < 0) continue;
        std::wstring text = number == 0 ? L"None" : L"COM" + std::to_wstring(number);
        if (number > 0 && pathOf) {
            std::wstring path = pathOf(number);
            if (!path.empty()) text += L"  " + path;
        }
        // The index is taken before the entry is added, and the first of several equal numbers
        // wins.
        if (number == storedPort && !found) {
            list.selected = list.entries.size();
            found = true;
        }
        list.entries.push_back({text, number});
    }
    // A stored 0 or less leaves the selection at "None".
    if (!found && storedPort >= 1) {
        list.selected = list.entries.size();
        list.entries.push_back({L"(COM" + std::to_wstring(storedPort) + L")", storedPort});
    }
    return list;
}

std::vector<std::wstring> QueryDosDeviceNames() {
    std::vector<std::wstring> names;
    for (win32::DWORD size = 32768;; size *= 2) {
        std::wstring buffer(size, L'\0');
        win32::DWORD stored = win32::QueryDosDeviceW(nullptr, buffer.data(), size);
        if (stored == 0) {
            // The loop's own step doubles the buffer, up to 16777216 characters.
            if (win32::GetLastError() == win32::ERROR_INSUFFICIENT_BUFFER && size < (1u << 24)) continue;
            return names;
        }
        for (size_t at = 0; at < stored && buffer[at] != L'\0';) {
            size_t end = buffer.find(L'\0', at);
            names.push_back(buffer.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
}

PortList PresentPortList(int32_t storedPort) {
    return BuildPortList(QueryDosDeviceNames(), storedPort,
                         [](int32_t number) { return win32::SerialPortPath(number).wstring(); });
}

int32_t ReadVoltmeterPort() { return static_cast<int32_t>(win32::GetProfileInt(L"Settings", L"Voltmeter Port", 0)); }

bool WriteVoltmeterPort(int32_t port) { return win32::WriteProfileInt(L"Settings", L"Voltmeter Port", port) != 0; }
