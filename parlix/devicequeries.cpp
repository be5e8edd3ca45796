/*
 * Gathers what the device reports about itself into plain facts, words those facts as display
 * lines, and searches the device's command list for one command's revision. Composing the lines
 * works from the facts alone and asks the device nothing. The search talks through IDeviceLines,
 * which CConnectionLines implements over an open handle.
 */
#include "parlix/devicequeries.h"

#include "library/include/zkapi.h"
#include "parlix/parlixconfig.h"
#include "platform/win32/textconv.h"

#include <cwchar>

DeviceFacts ReadDeviceFacts(CParlixConfig& config) {
    DeviceFacts facts;
    facts.driverText = config.DriverRevisionText();
    facts.deviceName = config.GetDeviceName();
    facts.monitorText = config.MonitorRevisionText();
    facts.modelCode = config.GetModelCode();
    facts.memorySize = config.UserMemorySize();
    if (facts.memorySize >= 0) facts.switchValue = config.GetSwitchAndRotary(&facts.rotary);
    return facts;
}

DeviceInfoLines ComposeInfoLines(const DeviceFacts& facts) {
    DeviceInfoLines lines;
    lines.driver = facts.driverText;
    lines.type = L"Zelk type      : " + facts.deviceName;
    // The memory line stays empty on this path.
    if (facts.memorySize < 0) {
        lines.monitor = L"Monitor test not executed";
        return lines;
    }
    wchar_t text[64];
    lines.monitor = L"Monitor version: " + facts.monitorText;
    // Zero is a real value and is shown, as " Switch: 0x00"; a negative one leaves the part out.
    if (facts.switchValue >= 0) {
        std::swprintf(text, 64, L" Switch: 0x%02x", facts.switchValue);
        lines.monitor += text;
    }
    if (facts.rotary >= 0) {
        std::swprintf(text, 64, L" Rotary: %d", facts.rotary);
        lines.monitor += text;
    }
    const int64_t size = facts.memorySize;
    // Sizes go up to the next step: 0x40001 already reads as 1 megabyte, and 0x180000 gives
    // 0x27FFFF / 0x100000, which is 2 megabytes.
    if (facts.modelCode != 0) {
        if (size <= 0x40000) {
            lines.memory = L"256 KBytes base memory";
        } else if (size <= 0x100000) {
            lines.memory = L"1 megabyte base memory";
        } else {
            // In 64 bits: the rounding must not overflow for the largest sizes.
            std::swprintf(text, 64, L"%d megabytes base memory", static_cast<int>((size + 0xFFFFF) / 0x100000));
            lines.memory = text;
        }
    } else {
        lines.memory = size >= 55001 && size <= 59999 ? L"Standard Zelk with 64K memory"
                                                      : L"Standard Zelk - but MEMTOP info is faulty";
    }
    return lines;
}

ZkStatus CConnectionLines::Send(const char* text) { return ZkSendString(m_hand, text); }

ZkStatus CConnectionLines::ReadLine(std::wstring& line) {
    char buffer[100] = {};
    const ZkStatus status = ZkGetString(m_hand, buffer, sizeof buffer);
    // A failed read empties the line, so no text of an earlier reply is left in it.
    line = status == ZK_OK ? AnsiToWide(buffer) : std::wstring();
    return status;
}

RevisionSearch FindCommandRevision(IDeviceLines& device, const std::wstring& name) {
    RevisionSearch result;
    const std::wstring key = name + L" ";
    if (ZkStatus sent = device.Send(";CLIST;"); sent != ZK_OK) {
        result.outcome = RevisionSearch::Outcome::SendFailed;
        result.status = sent;
        return result;
    }
    std::wstring line;
    for (;;) {
        if (ZkStatus read = device.ReadLine(line); read != ZK_OK) {
            result.outcome = RevisionSearch::Outcome::ReadFailed;
            result.status = read;
            return result;
        }
        if (line.size() < 3) return result;  // the end of the list
        // At the start of the line only: a name must not match the tail of a longer one.
        if (line.compare(0, key.size(), key) == 0) break;
    }
    result.outcome = RevisionSearch::Outcome::Found;
    // The key includes the blank: for MYCMD it has 6 characters, and "MYCMD 12" leaves "12".
    result.revision = line.substr(key.size());
    std::wstring rest;
    // Reads on so that the remaining lines are not taken for the reply to a later query. A short
    // line, a line starting with a blank or a failed read stops it, and none of these changes the
    // result.
    while (device.ReadLine(rest) == ZK_OK && rest.size() > 2 && rest[0] != L' ') {
    }
    return result;
}
