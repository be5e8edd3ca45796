/*
 * Reads the option records of a device's configuration EEPROM, changes them in memory and writes
 * the whole image back with a verify read. RunDeviceOptions opens the device, and ReadCurrent
 * fills the image and the record offsets before the dialog callback gets the object. Write then
 * relies on those offsets, so it must follow a successful ReadCurrent. Image transfers use
 * transfer area 0, released after each one, and are judged by the ERR reply that CheckErr reads.
 */
#include "probe/options.h"

#include "library/include/zkapi.h"

#include <cstdio>
#include <cwchar>

namespace probe {

namespace {

// Records start behind the six header bytes.
constexpr int32_t kFirstRecord = 6;
// The last byte a record may use: byte 255 is never part of one.
constexpr int32_t kLastRecordByte = kEepromSize - 2;

}  // namespace

// The first usable record of each type counts and later duplicates are ignored. In an image
// without records the range goes to offset 6 and the tri-state to 11, which makes nEnd 16.
OptionRecords FindOptionRecords(const EepromImage& image) {
    OptionRecords found;
    int32_t position = 0;
    while (const uint8_t* record = NextEepromRecord(image.data(), position)) {
        const int32_t offset = static_cast<int32_t>(record - image.data());
        if (record[1] == 0) continue;
        if (record[0] == kRangeRecord && !found.bRangeFound) {
            found.bRangeFound = true;
            found.nRange = record[2] != 0 ? 1 : 0;
            found.nRangeOffset = offset;
        } else if (record[0] == kTriStateRecord && !found.bTriStateFound) {
            found.bTriStateFound = true;
            found.nTriState = record[2];
            found.nTriStateOffset = offset;
        }
    }
    // An image without records ends them where they begin.
    found.nEnd = position == 0 ? kFirstRecord : position;
    if (!found.bRangeFound) {
        found.nRangeOffset = found.nEnd;
        found.nEnd += kOptionRecordSize;
    }
    if (!found.bTriStateFound) {
        found.nTriStateOffset = found.nEnd;
        found.nEnd += kOptionRecordSize;
    }
    return found;
}

bool OptionRecordsFit(const OptionRecords& records, bool withTriState) {
    // A new record takes five bytes and must end at byte 254 or before, so 250 is the last offset
    // that fits.
    auto fits = [](bool found, int32_t offset) { return found || offset + kOptionRecordSize - 1 <= kLastRecordByte; };
    return fits(records.bRangeFound, records.nRangeOffset) &&
           (!withTriState || fits(records.bTriStateFound, records.nTriStateOffset));
}

void PutOptionRecord(EepromImage& image, uint8_t type, int32_t offset, bool appended, uint8_t value) {
    uint8_t* record = image.data() + offset;
    if (appended) {
        record[0] = type;
        record[1] = 2;
        // The end marker is written only where it stays in front of byte 255: a record at 249 puts
        // it at 254, one at 250 gets none.
        if (offset + kOptionRecordSize <= kLastRecordByte) record[kOptionRecordSize] = 0;
    }
    // Taken from the record itself, so an existing longer record keeps its size. With length 1 the
    // byte at index 3 is the check byte, which is why the second data byte is cleared only from
    // length 2 on. Length 0 does not get here, since FindOptionRecords passes such records by.
    const int32_t length = record[1];
    record[2] = value;
    if (length >= 2) record[3] = 0;
    record[length + 2] = EepromChecksum(image.data(), offset, length + 2);
}

bool DeviceOptions::CheckErr(const char* what) {
    // Zeroed so that the message shows defined numbers when the read fails; the room for four lets
    // a reply of more than two numbers be told apart.
    int32_t values[4] = {};
    const ZkStatus count = ZkLongsFromZelk(m_hand, values, 4);
    if (count == 2 && values[0] == 0 && values[1] == 0) return true;
    wchar_t text[160];
    std::swprintf(text, 160, L"Error %s\nCode %d, e0 %d e1 %d", what, static_cast<int>(count),
                  static_cast<int>(values[0]), static_cast<int>(values[1]));
    Show(text);
    return false;
}

bool DeviceOptions::ReadEeprom(EepromImage& image) {
    // A refused area may be another user's area 0: it is not ours to release.
    if (ZkSetTransArea(m_hand, 0, image.data(), kEepromSize, 0) != 0) {
        Show(L"Failed to set transfer area for write");
        return false;
    }
    ZkSendString(m_hand, "CONFIG,RT,0,0,0,256;ERR;");
    const bool ok = CheckErr("reading eeprom data");
    ZkUnSetTransfer(m_hand, 0);
    return ok;
}

bool DeviceOptions::WriteEeprom(EepromImage& image) {
    if (ZkSetTransArea(m_hand, 0, image.data(), kEepromSize, 0) != 0) {
        Show(L"Failed to set transfer area for write, cannot continue");
        return false;
    }
    ZkSendString(m_hand, "CONFIG,WT,0,0,0,256;ERR;");
    if (!CheckErr("writing EEPROM data")) {
        ZkUnSetTransfer(m_hand, 0);
        return false;
    }
    ZkUnSetTransfer(m_hand, 0);
    // The image is copied and then cleared, so that the comparison can only match bytes that
    // really came back from the device. After a failure the caller's image no longer holds what
    // was to be written.
    const EepromImage written = image;
    image.fill(0);
    if (!ReadEeprom(image)) return false;
    for (int i = 0; i < kEepromSize; ++i) {
        if (image[i] == written[i]) continue;
        wchar_t text[96];
        std::swprintf(text, 96, L"Topbox %d EEPROM byte %d read %d, expected %d", 0, i, int{image[i]}, int{written[i]});
        Show(text);
        return false;
    }
    return true;
}

bool DeviceOptions::ReadCurrent() {
    if (!ReadEeprom(m_image)) {
        Show(L"failed to read current Zelk options - unable to continue");
        return false;
    }
    m_records = FindOptionRecords(m_image);
    // Checked before the dialog opens, because Write itself does not test for room.
    if (!OptionRecordsFit(m_records, HasTriState())) {
        Show(L"no room for the Zelk options in its configuration memory - unable to continue");
        return false;
    }
    return true;
}

bool DeviceOptions::Write(int32_t range, int32_t triState) {
    m_records.nRange = range;
    // The range must go first: when both records are new, its end marker lands on the type byte of
    // the tri-state record, which then overwrites it.
    PutOptionRecord(m_image, kRangeRecord, m_records.nRangeOffset, !m_records.bRangeFound, static_cast<uint8_t>(range));
    if (HasTriState()) {
        m_records.nTriState = triState;
        PutOptionRecord(m_image, kTriStateRecord, m_records.nTriStateOffset, !m_records.bTriStateFound,
                        static_cast<uint8_t>(triState));
    }
    return WriteEeprom(m_image);
}

void RunDeviceOptions(int16_t unit, INotifier& notifier, const std::function<void(DeviceOptions&)>& runDialog) {
    const ZkStatus hand = ZkOpenZelk(unit);
    if (hand < 0) {
        notifier.ShowMessage(L"Unable to open Zelk", BoxIcon::None);
        return;
    }
    const int16_t h = static_cast<int16_t>(hand);
    ZkSendString(h, "KILL;");
    const ZkStatus model = ZkTypeOfZelk(h);
    if (model > ZK_TYPE_LUMO2) {
        // The options object lives only during the callback, so runDialog must not keep the
        // reference. The device is closed after the callback returns.
        DeviceOptions options(h, model, ZkFirmwareCode(h), notifier);
        if (options.ReadCurrent()) runDialog(options);
    } else {
        notifier.ShowMessage(L"Options setup only available with the Lumo3, Brava2, and later Zelk types",
                             BoxIcon::None);
    }
    ZkCloseZelk(h);
}

}  // namespace probe
