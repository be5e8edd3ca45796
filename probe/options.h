// The device options kept in the configuration EEPROM of the newer models: the ADC and DAC
// voltage range (record 2) and, on the BravaZelk-3 only, the tri-state control of the digital
// outputs through pin 11 (record 123). Where the two records are or will go in the 256-byte
// image, the image's read, write and verify through transfer area 0, and the command that
// opens the device for the options dialog. Every failure is a message box.
#pragma once

#include "device/configzelk.h"
#include "device/notifier.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace probe {

constexpr uint8_t kRangeRecord = 2;
constexpr uint8_t kTriStateRecord = 123;
// An option record: type, length 2, the value, 0 and the check byte.
constexpr int kOptionRecordSize = 5;
// The model whose digital outputs have the tri-state control.
constexpr int kTriStateModel = 7;

using EepromImage = std::array<uint8_t, kEepromSize>;

// The two options as an image holds them, and the offsets at which their records are, or
// will be appended.
struct OptionRecords {
    int32_t nRange = 0;     // 0: +/- 5 volts, 1: +/- 10 volts
    int32_t nTriState = 0;  // 0 none, 1 low byte only, 2 high byte only, 3 both output bytes
    int32_t nRangeOffset = 0;
    int32_t nTriStateOffset = 0;
    bool bRangeFound = false;
    bool bTriStateFound = false;
    // The offset just past the records, counting the records still to be appended.
    int32_t nEnd = 0;
};

// Walks the image's records: a type-2 record gives the range (any non-zero value reads as 1), a
// type-123 record the tri-state value, each from its first data byte (a record without data
// holds no value and is passed by). A missing record goes where the records end (offset 6
// when the image holds none, so the header is never written over); a missing tri-state record
// goes after a missing range record.
OptionRecords FindOptionRecords(const EepromImage& image);

// Whether the records that a write puts in the image fit in front of byte 255: the range record
// always, the tri-state record with `withTriState`. A record found in the image always fits.
bool OptionRecordsFit(const OptionRecords& records, bool withTriState);

// Writes the value into the record at `offset`: a new record (type, 2, value, 0, check) when
// `appended`, followed by a 0 type byte that ends the list while it lies in front of byte 255;
// an existing record keeps its length and the bytes behind its first two data bytes, and gets
// its check byte made anew. The record's byte sum is 0 afterwards.
void PutOptionRecord(EepromImage& image, uint8_t type, int32_t offset, bool appended, uint8_t value);

// One device's options, read from and written back to its main-unit EEPROM over an open hand.
class DeviceOptions {
public:
    DeviceOptions(int16_t hand, int32_t model, int32_t firmware, INotifier& notifier)
        : m_hand(hand), m_nModel(model), m_nFirmware(firmware), m_notifier(notifier) {}

    int32_t Model() const { return m_nModel; }
    int32_t Firmware() const { return m_nFirmware; }
    bool HasTriState() const { return m_nModel == kTriStateModel; }
    const EepromImage& Image() const { return m_image; }
    const OptionRecords& Records() const { return m_records; }

    // Reads the image and finds the records; false after the message was shown (a failed read,
    // or no room for a record that a write would append).
    bool ReadCurrent();
    // Puts the chosen values into the image (the tri-state only on the model that has it),
    // writes the whole image and reads it back; false after the message was shown.
    bool Write(int32_t range, int32_t triState);

    // The image through transfer area 0 from box 0, and to it with a verify read.
    bool ReadEeprom(EepromImage& image);
    bool WriteEeprom(EepromImage& image);

private:
    // The reply of an ";ERR;" request: true when exactly two numbers, both 0, came.
    bool CheckErr(const char* what);
    void Show(const std::wstring& text) { m_notifier.ShowMessage(text, BoxIcon::None); }

    int16_t m_hand;
    int32_t m_nModel;
    int32_t m_nFirmware;
    INotifier& m_notifier;
    EepromImage m_image{};
    OptionRecords m_records;
};

// The options command up to the dialog: opens device `unit`, stops what it runs and, for models
// above 4, reads the options and calls `runDialog` with them; closes the device again. The
// messages of a failed open or an older model are shown here.
void RunDeviceOptions(int16_t unit, INotifier& notifier, const std::function<void(DeviceOptions&)>& runDialog);

}  // namespace probe
