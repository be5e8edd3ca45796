/*
 * Moves flash images between files on the host and the slots of the device, and clears slots. The
 * three On commands open the device, read its slot directory, let the user choose, do the work and
 * close the device whatever came of it. An update checks the file and asks the user, may restart
 * the device into another slot, sends the image to device memory in pieces, and then has one ROM
 * command program it. A save goes the other way, from device memory into a file. The work goes
 * through the tester's m_hDevice, which a restart closes and replaces, so a copy of that handle
 * must not be kept across RebootToSlot.
 */
#include "probe/flash.h"

#include "probe/error_table.h"
#include "probe/format_text.h"
#include "probe/tester.h"

#include "library/include/zkapi.h"
#include "platform/win32/profile.h"
#include "platform/win32/regular_file.h"
#include "platform/win32/textconv.h"
#include "platform/win32/win32.h"

#include <QBuffer>
#include <QIODevice>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>

namespace {

constexpr auto& Format = FormatText;

constexpr size_t kHeaderSearchWords = 8192;  // the header lies in the first 32768 bytes
constexpr size_t kHeaderWords = 9;
constexpr uint32_t kPiece = 32000;  // bytes per block transfer
// Compared with the tester's m_nType, not with the type byte of an image header, which is a
// firmware code.
constexpr int32_t kLumo4 = 8, kBrava3 = 7;
constexpr int kTrimSlot = 13;

const wchar_t* const kAdviceLines[] = {
    L"The flash memory may have been updated successfully, or there may be a problem",
    L"Switch the Zelk off, then on again, before checking for correct operation",
    L"Set the rear-panel rotary switch to select the factory settings if there are problems",
    L"Contact Kiv for support if you have difficulties getting your Zelk to work",
};
const wchar_t kNotSupported[] = L"The Zelk does not support this operation.";
const wchar_t kReadFailure[] = L"Failure getting text from Zelk";

// Strips spaces from both ends, no other white space, and gives an empty string for a text that is
// empty or all spaces. PrepareSlotForUpdate relies on that to tell a blank slot name.
std::wstring Trimmed(const char* text) {
    std::string s(text);
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return AnsiToWide(s.substr(first, s.find_last_not_of(' ') - first + 1).c_str());
}

std::wstring Capitals(const std::string& name) {
    std::string upper = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 0x7F can have.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return AnsiToWide(upper.c_str());
}

}  // namespace

// Each listed model protects its lowest slots from 0 up, some also higher ones: model 3 gives 0,
// 1, 2, 14 and 15. Models outside 3 to 8 have none. ValidateFlashImage only adds a warning to its
// question for such a slot, while the clear list leaves it out altogether.
bool IsProtectedSlot(int32_t model, int slot) {
    switch (model) {
    case 3: return slot <= 2 || slot == 14 || slot == 15;
    case 4: return slot <= 3;
    case 5:
    case 6: return slot <= 1;
    case 7: return slot <= 1 || slot == 14;
    case 8: return slot <= 1 || slot == 12;
    default: return false;
    }
}

bool IsTrimSlot(int32_t model, int32_t firmware, int slot) {
    return model == kBrava3 && firmware >= 5 && slot == kTrimSlot;
}

// The value is read at each call; when the profile has none the default 0 applies, and the answer
// is false.
bool CanEraseProtectedImages() { return win32::GetProfileInt(L"Settings", L"Can erase protected images", 0) != 0; }

// The code may come from an image file as well as from the device, so it is checked before it
// indexes the table. FindFlashHeader lets types up to 6 through, and 6 has no name here: it reads
// "Unknown (6)".
std::wstring FlashTypeName(int32_t code) {
    static const wchar_t* const kNames[] = {L"BravaZelk",  L"LumoZelk mk II", L"BravaZelk mk II",
                                            L"LumoZelk-3", L"BravaZelk-3",    L"BravaZelk-3A"};
    if (code >= 0 && code < static_cast<int32_t>(std::size(kNames))) return kNames[code];
    return Format(L"Unknown (%d)", code);
}

// Results are zero or negative and are negated to index the table, so the order of the texts
// matters: -3 gives the fourth, "flash ID incorrect (board error)". The table covers 0 down to
// -10; 1 or -11 gives the unknown text.
std::wstring FlashResultText(int32_t code) {
    static const wchar_t* const kTexts[] = {L"success!",
                                            L"bad image or parameters.",
                                            L"header is corrupted.",
                                            L"flash ID incorrect (board error)",
                                            L"slot size too big",
                                            L"flash not unlocked",
                                            L"flash did not lock",
                                            L"data did not compare after write",
                                            L"error during programming",
                                            L"area did not erase",
                                            L"cannot modify slot you are running from"};
    if (code <= 0 && code > -static_cast<int32_t>(std::size(kTexts))) return kTexts[-code];
    return Format(L"unknown error %d", code);
}

// Tries each word position in turn and takes the first that passes every test. From the candidate
// word on, bytes 4 to 7 hold the slot, 0x55, 0xAA and the type, word 2 a slot bit mask, word 3 a
// check word, word 4 the length, and bytes 20 to 35 the name.
std::optional<FlashImageHeader> FindFlashHeader(const std::vector<uint32_t>& words) {
    static constexpr uint32_t kStartWords[] = {0xEB00002Eu, 0xEB00000Eu, 0xE1A00000u, 0x0000E01Eu};
    const size_t range = std::min(words.size(), kHeaderSearchWords);
    // Bytes are counted from the candidate word, lowest first: byte 6 is bits 16 to 23 of the word
    // after it.
    auto byteAt = [&](size_t word, size_t byte) {
        return static_cast<uint8_t>(words[word + byte / 4] >> (8 * (byte % 4)));
    };
    // Written as a sum so that fewer than 17 words end the loop at once, where range - 17 would
    // wrap around. The furthest word a candidate reads for its fields is at + 8, well inside the
    // range. With 8192 words the last position tried is 8175.
    for (size_t at = 0; at + 17 <= range; ++at) {
        if (std::find(std::begin(kStartWords), std::end(kStartWords), words[at]) == std::end(kStartWords)) continue;
        const int slot = byteAt(at, 4), type = byteAt(at, 7);
        if (slot >= 32 || byteAt(at, 5) != 0x55 || byteAt(at, 6) != 0xAA || type >= 7) continue;
        // The mask must include the header's own slot: slot 3 needs bit 3 set. The slot >= 32 test
        // above has to come first, because shifting a 32-bit word by 32 or more is undefined.
        if (!(words[at + 2] >> slot & 1)) continue;
        const uint32_t check = words[at + 3], length = words[at + 4];
        // A length of zero or above the limit gives nothing to sum; such a header is accepted only
        // when its check word is 0.
        if (length == 0 || length > static_cast<uint32_t>(kMaxFlashImage)) {
            if (check != 0) continue;
        } else {
            // A length beyond the words read cannot be summed: not a header.
            if (length / 4 > words.size()) continue;
            // The sum starts at the first word of the image, not at the header, and wraps modulo
            // 2^32, so 0xFFFFFFFF and 1 add up to 0. One to three bytes past the last whole word
            // are left out: a length of 102 sums 25 words.
            uint32_t sum = 0;
            for (size_t w = 0; w < length / 4; ++w) sum += words[w];
            if (sum != 0) continue;
        }
        // All 16 name bytes must lie in 0x20 to 0x7F, so the name is copied at full width, with
        // any padding spaces.
        bool printable = true;
        for (size_t b = 20; b < 36; ++b) printable = printable && byteAt(at, b) >= 0x20 && byteAt(at, b) <= 0x7F;
        if (!printable) continue;
        FlashImageHeader header{slot, type, length, {}};
        for (size_t b = 20; b < 36 && byteAt(at, b) >= 0x20; ++b) header.name += static_cast<char>(byteAt(at, b));
        return header;
    }
    return std::nullopt;
}

// Looks at the bytes alone, without the device. The size is tested before the words are built, and
// the verdict stays Good, its default, unless a test fails.
FlashFileVerdict CheckFlashFile(const std::vector<uint8_t>& bytes) {
    FlashFileVerdict verdict;
    if (bytes.size() < static_cast<size_t>(kMinFlashImage) || bytes.size() > static_cast<size_t>(kMaxFlashImage)) {
        verdict.check = FlashFileCheck::SizeOutOfRange;
        return verdict;
    }
    // Rounds up, so 65 bytes, the smallest size allowed, make 17 words, just enough for
    // FindFlashHeader to try position 0.
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    // The byte is widened to unsigned before the shift; as a plain int, a high byte moved up by 24
    // would reach the sign bit.
    for (size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
    std::optional<FlashImageHeader> header = FindFlashHeader(words);
    if (!header) {
        verdict.check = FlashFileCheck::NoHeader;
        return verdict;
    }
    verdict.header = *header;
    return verdict;
}

// Works on the directory already held in the tester, so ReadFlashDirectory must have filled it.
// Models below 3 give an empty list.
std::vector<FlashSlotEntry> FlashSlotEntries(const CZelkTester& tester, bool clearMode, bool canErase) {
    std::vector<FlashSlotEntry> entries;
    if (tester.m_nType < 3) return entries;
    for (int slot = 0; slot < kFlashSlots; ++slot) {
        const FlashSlot& record = tester.m_flashSlots[static_cast<size_t>(slot)];
        if (record.size <= 0) continue;
        // canErase lifts the ban on the trim slot only; protected slots stay out of the clear list
        // whatever its value. In save mode neither test applies.
        if (clearMode && (IsProtectedSlot(tester.m_nType, slot) ||
                          (!canErase && IsTrimSlot(tester.m_nType, tester.m_nFirmware, slot))))
            continue;
        entries.push_back(
            {slot, Format(L"%02d   %6ld   %ls", slot, static_cast<long>(record.size), Trimmed(record.name).c_str())});
    }
    return entries;
}

// ---- The operations ----------------------------------------------------------------------------

void CFlashOperations::Log(const std::wstring& line, bool newline) {
    // Without a log in the tester the line is dropped, so the operations can run with none set.
    if (m_tester.m_pLog != nullptr) m_tester.m_pLog->AddLine(line, newline);
}

// Reports a failure itself, with the command as context, so callers only need to skip what depends
// on the command.
bool CFlashOperations::Send(const std::string& command) {
    ZkStatus status = ZkSendString(m_tester.m_hDevice, command.c_str());
    if (status >= 0) return true;
    m_tester.ReportError(L"Failure sending text to Zelk", status, CommandContext(command.c_str()));
    return false;
}

std::wstring CFlashOperations::ErrorCodeText(int32_t code) {
    // Zeroed first, so the message still ends properly if no text is written; the size passed on
    // counts characters, not bytes.
    wchar_t text[255] = {};
    ZkGetErrorString(code, text, static_cast<uint16_t>(std::size(text)));
    return Format(L"Error code: %d, %ls", code, text);
}

bool CFlashOperations::ReadSwitchesNow(int32_t& switches, int32_t& running) {
    // What an earlier test or an earlier image said of the switches may no longer hold.
    m_tester.m_monitor.nSwitches = 0;
    return CMonitorTests(m_tester).ReadSwitches(switches, running);
}

// The tests run from the file outwards: size, reading, header, then the device's firmware code,
// and last the question to the user. `bytes` and `slot` are set before the later tests, so they
// mean something to the caller only when the result is true.
bool CFlashOperations::ValidateFlashImage(QIODevice& file, std::vector<uint8_t>& bytes, int& slot) {
    const qint64 size = file.size();
    if (size < kMinFlashImage || size > kMaxFlashImage) {
        m_ui.Message(L"File size out of reasonable range", true);
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    // Rewinds first, since the caller may have read from the device before; a short read counts as
    // a failure.
    if (!file.seek(0) || file.read(reinterpret_cast<char*>(bytes.data()), size) != size) {
        m_ui.Message(L"Error reading the flash image file", false);
        return false;
    }
    FlashFileVerdict verdict = CheckFlashFile(bytes);
    // The size was tested above with the same limits, so a missing header is the one problem
    // CheckFlashFile can still find here.
    if (verdict.check == FlashFileCheck::NoHeader) {
        m_ui.Message(L"No valid header in flash image file", false);
        return false;
    }
    const FlashImageHeader& header = verdict.header;
    slot = header.slot;
    // One value carries both meanings: negative is an error status, anything else is the code that
    // the header's type must equal.
    const ZkStatus firmware = ZkFirmwareCode(m_tester.m_hDevice);
    if (firmware < 0) {
        m_ui.Message(L"Could not read Zelk flash type.\n" + ErrorCodeText(firmware), false);
        return false;
    }
    if (header.type != firmware) {
        m_ui.Message(Format(L"This flash image file is for a %ls. while you\nare using a %ls.\n\nCannot update Zelk",
                            FlashTypeName(header.type).c_str(), FlashTypeName(firmware).c_str()),
                     false);
        return false;
    }
    std::wstring question =
        Format(L"This operation will overwrite flash memory block %d\nwith data called \"%ls\" of length %d bytes.\n\n",
               header.slot, Capitals(header.name).c_str(), static_cast<int>(header.length));
    if (IsProtectedSlot(m_tester.m_nType, header.slot))
        question +=
            L"This is a factory set block, and is not usually changed.\n"
            L"In the unlikely event of power loss during this operation,\n"
            L"you will need to return this unit to Kiv for reprogramming.\n\n";
    question += L"Reprogram flash block?\n";
    return m_ui.Ask(question, false) != kAnswerNo;
}

// An empty path marks an erase, as ClearFlashSlot passes it. Codes -1 to -9 get their text alone,
// 0 adds the advice to switch off and on, and any other code, such as 3, is followed by the
// general advice lines.
void CFlashOperations::ReportFlashResult(int slot, int32_t code, const std::wstring& path) {
    std::wstring line =
        path.empty() ? Format(L"Erase slot %d: ", slot) : Format(L"Write %ls to slot %d: ", path.c_str(), slot);
    Log(line + FlashResultText(code));
    if (code == 0) {
        Log(L"Switch your Zelk off and on again for this update to take effect");
    } else if (code < -9 || code > -1) {
        for (const wchar_t* advice : kAdviceLines) Log(advice);
    }
}

// Expects two replies, since its callers send the flash command together with ERR: first one
// number, the result, then the two numbers of ERR. Both are read here, so that the second does not
// stay behind as the answer to a later command.
bool CFlashOperations::WaitFlashOperation(int slot, const std::wstring& path) {
    const int16_t hand = m_tester.m_hDevice;
    const uint32_t start = win32::GetTickCount();
    // Work answered within these 20 ms gets no "Updating" line and no progress marks.
    win32::Sleep(20);
    ZkStatus lines = ZkStatZelk(hand);
    if (lines == 0) Log(L"Updating flash memory ", false);
    uint32_t marked = 0;  // whole seconds marked on the line
    // Ends on a negative status as well as on a waiting reply; the read after the loop then
    // reports what went wrong.
    while (lines == 0) {
        win32::Sleep(10);
        // Unsigned subtraction gives the right time even when the tick count wraps to 0 during the
        // wait. The marks are capped at 59,999 ms, hence 59 of them, so that no "0" is printed
        // before the time-out text.
        const uint32_t elapsed = win32::GetTickCount() - start;
        // Every second up to the last gets its mark, however far the clock moved at once.
        for (; marked < std::min(elapsed, kFlashWaitMs - 1) / 1000; ++marked) {
            // Every tenth second shows the seconds left and the others a dot: second 10 prints 50,
            // second 50 prints 10.
            const uint32_t second = marked + 1;
            Log(second % 10 == 0 ? Format(L"%lu", static_cast<unsigned long>(60 - second)) : std::wstring(L"."), false);
        }
        if (elapsed >= kFlashWaitMs) {
            Log(L" timed out");
            Log(L"ZelkProbe has timed-out while waiting for the Zelk to finish its flash update");
            for (const wchar_t* advice : kAdviceLines) Log(advice);
            return false;
        }
        lines = ZkStatZelk(hand);
    }

    int32_t values[2] = {};
    ZkStatus count = ZkLongsFromZelk(hand, values, 2);
    // A count of 0 is no error status, so it is reported under the program's own ERR_NO_NUMBERS.
    if (count <= 0) {
        m_tester.ReportError(kReadFailure, count < 0 ? count : ERR_NO_NUMBERS);
        Log(kNotSupported);
        return false;
    }
    // Two numbers in the first reply are the shape of ERR's answer, not of a flash result: the
    // flash command itself gave none.
    if (count >= 2) {
        Log(kNotSupported);
        return false;
    }
    Log(L" Done");
    ReportFlashResult(slot, values[0], path);
    // Trouble with the ERR reply is reported but does not alter the return value, which rests on
    // the flash result alone.
    int32_t err[2] = {};
    ZkStatus errCount = ZkLongsFromZelk(hand, err, 2);
    if (errCount < 2) m_tester.ReportError(kReadFailure, errCount < 0 ? errCount : ERR_NO_NUMBERS);
    return values[0] == 0;
}

// Reads the switch byte and the running slot, resets, closes, and then tries to open the same unit
// number until it answers. The switch byte is set to 0 for the restart and given back once the
// device is open again.
int32_t CFlashOperations::RebootToSlot(int slot) {
    if (m_tester.m_nType != kLumo4) return ZK_ERR_NOT_POSSIBLE;
    int32_t switches = 0, running = 0;
    if (!ReadSwitchesNow(switches, running)) return ZK_ERR_NOT_POSSIBLE;
    if (switches != 0) ZkSendString(m_tester.m_hDevice, ";INFO,W,0;");
    char command[32];
    std::snprintf(command, sizeof command, ";RESET,I,%d,50;", slot);
    ZkStatus status = ZkSendString(m_tester.m_hDevice, command);
    if (status < 0) return status;
    status = ZkCloseZelk(m_tester.m_hDevice);
    // Cleared before the close status is looked at, so the old handle is not used again. Failures
    // above this point leave the tester's handle as it was; those below leave it at -1.
    m_tester.m_hDevice = -1;
    if (status < 0) return status;

    // The same unit comes back, not whichever is free first: the image goes to the device
    // that was asked to restart. While it restarts it is gone from its bus, or there and not
    // yet ready (a card's device, which the card keeps on the bus).
    const int32_t model = m_tester.m_nType;
    // Taken before the first delay, so the 3000 ms limit includes those 120 ms.
    const uint32_t start = win32::GetTickCount();
    win32::Sleep(kReopenDelayMs);
    ZkStatus hand;
    for (;;) {
        hand = ZkOpenZelk(static_cast<int16_t>(m_tester.m_nNumber));
        // Only these three statuses are worth another try; a handle or any other error ends the
        // loop at once.
        const bool restarting = hand == ZK_ERR_NO_DRIVER || hand == ZK_ERR_NOT_READY || hand == ZK_ERR_NOT_CONNECTED;
        if (!restarting || win32::GetTickCount() - start >= kReopenLimitMs) break;
        if (hand != ZK_ERR_NO_DRIVER) win32::Sleep(10);
    }
    if (hand < 0) return hand;
    // A different model under the same number is not the device that was restarted: it is closed
    // again and the tester stays without one.
    if (ZkTypeOfZelk(static_cast<int16_t>(hand)) != model) {
        ZkCloseZelk(static_cast<int16_t>(hand));
        return ZK_ERR_NOT_POSSIBLE;
    }
    m_tester.m_hDevice = static_cast<int16_t>(hand);
    if (switches != 0) {
        std::snprintf(command, sizeof command, ";INFO,w,%d;", static_cast<int>(switches));
        ZkSendString(m_tester.m_hDevice, command);
    }
    // The slot from before the restart, which a caller can pass to this method again to go back.
    return running;
}

// The device refuses to modify the slot it runs from, so it must run from the other of slots 1 and
// 2. To write slot 2 while running from 2, it restarts into 1 and returns 2. The result is then 1
// or 2, never mistaken for 0, nothing done.
int32_t CFlashOperations::PrepareSlotForUpdate(int slot) {
    if (m_tester.m_nType != kLumo4 || (slot != 1 && slot != 2)) return 0;
    int32_t switches = 0, running = 0;
    if (!ReadSwitchesNow(switches, running)) return ZK_ERR_NOT_POSSIBLE;
    if (running != slot) return 0;
    const int other = slot == 1 ? 2 : 1;
    // The other slot is read from the device now, not taken from the tester's directory. A
    // positive size or a name that is not blank counts as an image; without one there is nothing
    // to restart into.
    FlashSlot record;
    if (ReadFlashSlot(m_tester, record, other) && (record.size > 0 || !Trimmed(record.name).empty()))
        return RebootToSlot(other);
    Log(Format(L"To program slot %d we must run from slot %d, which does not hold an image.", slot, other));
    Log(Format(L"Load the slot %d image, then try again. Do not change the rotary switch.", other));
    return ZK_ERR_NOT_POSSIBLE;
}

void CFlashOperations::UpdateFlashFromFile(const std::wstring& path) {
    // Read before anything is sent: a FIFO or a folder named here is refused at once.
    win32::FileContents contents = win32::ReadRegularFile(WideToUtf8(path), kMaxFlashImage);
    if (contents.problem != win32::FileProblem::None && contents.problem != win32::FileProblem::TooLarge) {
        Log(Format(L"Error opening file %ls", Utf8ToWide(contents.message.c_str()).c_str()));
        return;
    }
    if (ZkSendString(m_tester.m_hDevice, ";CLEAR;") < 0) {
        Log(L"CLEAR command failed");
        return;
    }
    std::vector<uint8_t> bytes;
    int slot = 0;
    // Held back from the other read problems above, so that an oversized file gets the same
    // message box as in ValidateFlashImage.
    if (contents.problem == win32::FileProblem::TooLarge) {
        m_ui.Message(L"File size out of reasonable range", true);
        return;
    }
    // ValidateFlashImage takes a QIODevice, so the bytes already read are wrapped in one instead
    // of opening the file again.
    QBuffer file;
    file.setData(reinterpret_cast<const char*>(contents.bytes.data()), static_cast<qsizetype>(contents.bytes.size()));
    file.open(QIODevice::ReadOnly);
    if (!ValidateFlashImage(file, bytes, slot)) return;

    // Comes before the transfer, because a restart replaces the handle: the pieces and the ROM
    // command must go to the same opened device.
    const int32_t prepared = PrepareSlotForUpdate(slot);
    if (prepared < 0) {
        Log(L"Failed to load. " + ErrorCodeText(prepared));
        return;
    }
    // The image moves from the bytes the check read: the file is read once.
    bool moved = true;
    // Each piece goes to the device address equal to its offset in the file: 70000 bytes go as
    // 32000 at 0, 32000 at 32000 and 6000 at 64000.
    for (uint32_t offset = 0; offset < bytes.size(); offset += kPiece) {
        const uint32_t length = std::min<uint32_t>(kPiece, static_cast<uint32_t>(bytes.size()) - offset);
        ZkStatus status = ZkToZelk(m_tester.m_hDevice, bytes.data() + offset, length, offset, 0);
        if (status < 0) {
            Log(Format(L"Zelk Block transfer %d failed, code", status));
            // The flash command is then not sent, so an incomplete image is not programmed, but
            // the restart below still takes place.
            moved = false;
            break;
        }
    }
    if (moved) {
        char command[48];
        std::snprintf(command, sizeof command, "ROM,F,P,0,%ld;ERR;", static_cast<long>(bytes.size()));
        if (Send(command)) WaitFlashOperation(slot, path);
    }
    // Positive only when the device was restarted for this update; it goes back to its former slot
    // even if the transfer or the programming failed.
    if (prepared > 0) {
        int32_t restored = RebootToSlot(prepared);
        if (restored < 0) Log(L"Failed to restore running image. " + ErrorCodeText(restored));
    }
}

// The ROM command answers with the image's size and leaves the image in device memory, from where
// it is fetched in pieces starting at address 0.
bool CFlashOperations::SaveFlashSlot(const std::wstring& path, int slot) {
    if (m_tester.m_hDevice < 0) return false;
    if (ZkSendString(m_tester.m_hDevice, ";CLEAR;") < 0) {
        Log(L"CLEAR command failed");
        return false;
    }
    char command[32];
    std::snprintf(command, sizeof command, "ROM,F,R,%d,%ld;", slot, 0L);
    int32_t size = 0;
    if (!m_tester.SendAndRead(command, &size, 1)) return false;
    if (size <= 0) {
        Log(L"Reading flash contents into memory failed");
        return false;
    }
    // The image goes to a file beside the chosen one, which replaces it only once it is whole.
    QSaveFile file(QString::fromStdWString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        Log(Format(L"Error opening file %ls", path.c_str()));
        return false;
    }
    std::vector<uint8_t> piece(kPiece);
    uint32_t written = 0;
    while (written < static_cast<uint32_t>(size)) {
        const uint32_t length = std::min<uint32_t>(kPiece, static_cast<uint32_t>(size) - written);
        ZkStatus status = ZkToHost(m_tester.m_hDevice, piece.data(), length, written, 0);
        if (status < 0) {
            m_tester.ReportError(L"Zelk Block transfer failed", status);
            break;
        }
        if (file.write(reinterpret_cast<const char*>(piece.data()), length) != static_cast<qint64>(length)) {
            Log(L"Write flash image failed");
            break;
        }
        written += length;
    }
    // A break in the loop leaves `written` short: with 40000 bytes and a failed second piece it
    // stays at 32000, and commit is not reached.
    bool whole = written == static_cast<uint32_t>(size);
    if (whole && !file.commit()) {
        Log(L"Write flash image failed");
        whole = false;
    }
    // Drops the temporary file, so a file already at the chosen path stays as it was.
    if (!whole) file.cancelWriting();
    if (!whole) return false;
    Log(Format(L"Wrote flash %d size %d to %ls", slot, static_cast<int>(written), path.c_str()));
    return true;
}

// The trim image is the only one with a question of its own; other slots are cleared without
// asking here. Protected slots are not tested for, so the caller must have left them out of the
// choice.
void CFlashOperations::ClearFlashSlot(int slot) {
    if (IsTrimSlot(m_tester.m_nType, m_tester.m_nFirmware, slot)) {
        const std::wstring name = Trimmed(m_tester.m_flashSlots[static_cast<size_t>(slot)].name);
        int answer = m_ui.Ask(
            Format(L"You are about to erase image %d: %ls\n\nDo you want to save the image first, so you could "
                   L"restore it later?\nYes = Save and Erase, No = Erase, Cancel = take no action.",
                   slot, name.c_str()),
            true);
        if (answer == kAnswerCancel) return;
        if (answer == kAnswerYes) {
            // Must come before the default name is built, which takes revision and serial from the
            // header this call reads into the tester.
            CMonitorTests(m_tester).ReadEepromHeader();
            const EepromHeader& header = m_tester.m_monitor.header;
            // The revision counts from 0 and becomes a letter: 0 gives A, 2 gives C.
            std::wstring defaultName = name + Format(L" %c-%u", static_cast<wchar_t>(L'A' + header.revision),
                                                     static_cast<unsigned>(header.serial));
            // A cancelled dialog or a failed save gives up the erase too, so the image is not lost
            // when the user asked to keep it.
            if (!RunFlashFileDialog(slot, defaultName, false)) return;
        }
    }
    char command[32];
    std::snprintf(command, sizeof command, "ROM,F,C,%d;ERR;", slot);
    if (Send(command)) WaitFlashOperation(slot, std::wstring());
}

bool CFlashOperations::RunFlashFileDialog(int slot, const std::wstring& defaultName, bool load) {
    if (m_tester.m_nType < 3) {
        m_ui.Message(L"Flash memory options only available for BravaZelk and above", false);
        return false;
    }
    // An empty default name stays empty instead of turning into a bare ".fli".
    std::wstring path = m_ui.ChooseFile(load, defaultName.empty() ? std::wstring() : defaultName + L".fli");
    if (path.empty()) return false;
    if (load) {
        // When loading, true means only that a file was chosen; how the update went is in the log
        // and the message boxes. Saving returns the real outcome, which ClearFlashSlot depends on.
        UpdateFlashFromFile(path);
        return true;
    }
    return SaveFlashSlot(path, slot);
}

// The slot argument 0 is a placeholder: when loading, the image's header names the slot. Close is
// reached even when opening or reading the directory failed.
void CFlashOperations::OnUpdateFlash(ProbeLog& log) {
    int32_t errors = 0;
    if (m_tester.OpenDevice(&log, &errors) >= 0 && ReadFlashDirectory(m_tester))
        RunFlashFileDialog(0, std::wstring(), true);
    m_tester.Close();
}

// The directory must be read before ChooseSlot, which lists it, and before the slot's name is
// taken from it as the default file name. A negative choice means nothing is saved.
void CFlashOperations::OnSaveFlashSlot(ProbeLog& log) {
    int32_t errors = 0;
    if (m_tester.OpenDevice(&log, &errors) >= 0 && ReadFlashDirectory(m_tester)) {
        int slot = m_ui.ChooseSlot(m_tester, false);
        if (slot >= 0) RunFlashFileDialog(slot, Trimmed(m_tester.m_flashSlots[static_cast<size_t>(slot)].name), false);
    }
    m_tester.Close();
}

// Asks for the slot list in clear mode, which is where protected slots are withheld;
// ClearFlashSlot then handles the trim image's question.
void CFlashOperations::OnClearFlashSlot(ProbeLog& log) {
    int32_t errors = 0;
    if (m_tester.OpenDevice(&log, &errors) >= 0 && ReadFlashDirectory(m_tester)) {
        int slot = m_ui.ChooseSlot(m_tester, true);
        if (slot >= 0) ClearFlashSlot(slot);
    }
    m_tester.Close();
}
