// Any bytes as a box's EEPROM image: the first byte chooses the box (0 the main unit, 1 to 6
// the top boxes) and, in bit 7, whether each record's check byte is made right first, so that
// the records' contents are reached too; the next 256 bytes are the image (0xFF past the end
// of the input). The record walk stays inside the image and moves forward, and the connection
// takes what the records say.
#include "device/configzelk.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class SilentNotifier : public INotifier {
public:
    void ShowMessage(const std::wstring&, BoxIcon) override {}
};

void fixCheckBytes(std::array<uint8_t, kEepromSize>& image) {
    for (int32_t at = 6; at < kEepromSize - 1 && image[at] != 0;) {
        const int32_t end = at + image[at + 1] + 3;
        if (end >= kEepromSize) return;
        image[end - 1] = EepromChecksum(image.data(), at, end - 1 - at);
        at = end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::array<uint8_t, kEepromSize> image;
    image.fill(0xFF);
    std::copy_n(data + 1, std::min<size_t>(size - 1, kEepromSize), image.begin());
    if (data[0] & 0x80) fixCheckBytes(image);

    int32_t position = 0;
    while (const uint8_t* record = NextEepromRecord(image.data(), position)) {
        if (record < image.data() + 6 || position > kEepromSize || record >= image.data() + position) std::abort();
    }

    SilentNotifier notifier;
    CConfigZelk connection(notifier);
    connection.ApplyEepromRecords((data[0] & 0x7F) % kMaxBoxes, image.data());
    return 0;
}
