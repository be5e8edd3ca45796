/*
 * Fills the tester's flash directory by sending one query per slot and splitting each reply line
 * into a size and a name.
 */
#include "probe/flash_directory.h"

#include "probe/tester.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

FlashSlot ParseFlashSlotLine(const char* line) {
    FlashSlot slot;
    char text[40] = {};
    std::strncpy(text, line, sizeof text - 1);
    // One final carriage return or line feed the library left.
    size_t length = std::strlen(text);
    // Any last byte below 14 is dropped, but only one, so that it does not end up in the name.
    if (length > 0 && static_cast<unsigned char>(text[length - 1]) < 14) text[--length] = '\0';
    char* rest = nullptr;
    // "4096 boot" gives 4096 and "boot". Without a leading number strtol gives 0 and leaves rest
    // at the start, so the line itself becomes the name.
    slot.size = static_cast<int32_t>(std::strtol(text, &rest, 10));
    while (*rest == ' ') ++rest;
    std::strncpy(slot.name, rest, sizeof slot.name - 1);
    return slot;
}

bool ReadFlashSlot(CZelkTester& tester, FlashSlot& slot, int number) {
    slot = FlashSlot{};
    char command[24];
    std::snprintf(command, sizeof command, "ROM,F,I,%d;", number);
    ZkStatus status = ZkSendString(tester.m_hDevice, command);
    if (status < 0) {
        tester.ReportError(L"Failure sending text to Zelk", status, CommandContext(command));
        return false;
    }
    char line[40] = {};
    status = ZkGetString(tester.m_hDevice, line, sizeof line);
    if (status < 0) {
        tester.ReportError(L"Failure getting text from Zelk", status, CommandContext(command));
        return false;
    }
    slot = ParseFlashSlotLine(line);
    return true;
}

bool ReadFlashDirectory(CZelkTester& tester) {
    // Models below 3 succeed with an empty directory; after a failure the slots already read keep
    // their entries.
    tester.m_flashSlots = {};
    if (tester.m_nType < 3) return true;
    for (int number = 0; number < kFlashSlots; ++number)
        if (!ReadFlashSlot(tester, tester.m_flashSlots[number], number)) return false;
    return true;
}
