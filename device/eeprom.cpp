// The configuration EEPROM images of the main unit and the top boxes: the record walk, the image
// and packet transfers, the records the connection applies, and the top-box scan's helpers.
#include <cstdio>
#include <cstring>

#include "device/configzelk.h"
#include "device/modelholder.h"
#include "library/include/zkapi.h"

// A record is a type byte, a length byte, that many data bytes and a check byte that brings the
// 8-bit sum to 0. Position 0 stands for offset 6. With length 8 there, the data lies at 8 to 15,
// the check byte at 16, and position becomes 17.
const uint8_t* NextEepromRecord(const uint8_t* image, int32_t& position) {
    int32_t start = position == 0 ? 6 : position;
    // The upper limit keeps the length byte at start + 1 inside the image.
    if (start < 6 || start >= kEepromSize - 1) return nullptr;
    if (image[start] == 0) return nullptr;
    const int32_t end = start + image[start + 1] + 3;
    if (end >= kEepromSize) return nullptr;  // the check byte would lie on byte 255 or past it
    uint8_t sum = 0;
    for (int32_t i = start; i < end; ++i) sum = static_cast<uint8_t>(sum + image[i]);
    if (sum != 0) return nullptr;
    position = end;
    return image + start;
}

// Bytes 8 and 0 give 0xF8, and 8 + 0xF8 is 0x100, which NextEepromRecord sees as 0. The caller
// keeps the range inside the image; nothing checks it here.
uint8_t EepromChecksum(const uint8_t* image, int32_t start, int32_t count) {
    uint8_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + image[start + i]);
    return static_cast<uint8_t>(-sum);
}

// Returns 0 both for an unknown model and for a box the model refuses.
uint32_t CConfigZelk::TopBoxAddress(int box, uint32_t offset) const {
    CModelHolder holder;
    holder.SetModel(m_nType);
    uint32_t address = 0;
    return holder.TopBoxAddress(box, offset, address) ? address : 0;
}

bool CConfigZelk::ReadTopBoxEeprom(uint8_t* buffer, int box) {
    // A refused area may be another user's area 0: it is not ours to release.
    if (ZkSetTransArea(m_hand, 0, buffer, kEepromSize, 0) != 0) {
        ShowBox(L"Failed to set transfer area for write");
        return false;
    }
    char command[48];
    std::snprintf(command, sizeof command, "CONFIG,RT,0,%d,0,256;ERR;", box);
    // The result is held back so that the area is released after a failure too.
    const bool ok = SendAndCheck(command);
    ZkUnSetTransfer(m_hand, 0);
    return ok;
}

// True means the stored bytes were read back and all 256 match, not just that the device accepted
// the command.
bool CConfigZelk::WriteTopBoxEeprom(const uint8_t* data, int box) {
    // The device only reads this area (a to-device block).
    if (ZkSetTransArea(m_hand, 0, const_cast<uint8_t*>(data), kEepromSize, 0) != 0) {
        ShowBox(L"Failed to set transfer area for top box EEPROM update, cannot continue");
        return false;
    }
    char command[48];
    std::snprintf(command, sizeof command, "CONFIG,WT,0,%d,0,256;ERR;", box);
    if (!SendString(command) || !CheckErrReply(L"writing EEPROM data")) {
        ZkUnSetTransfer(m_hand, 0);
        return false;
    }
    // Area 0 must be free again here, since the read-back sets it to its own buffer.
    ZkUnSetTransfer(m_hand, 0);
    uint8_t back[kEepromSize] = {};
    if (!ReadTopBoxEeprom(back, box)) return false;
    for (int i = 0; i < kEepromSize; ++i) {
        if (back[i] == data[i]) continue;
        wchar_t text[96];
        std::swprintf(text, 96, L"Topbox %d EEPROM byte %d read %u, expected %u", box, i, unsigned{back[i]},
                      unsigned{data[i]});
        ShowBox(text);
        return false;
    }
    return FlushInput(L"After EEPROM write");
}

namespace {
// The ERR reply of a packet command: 1 done, 0 no such packet, -1 anything else.
int PacketResult(bool read, const int32_t* values) {
    // Without a reply the values may still be the caller's zeros, which the next test would take
    // for success.
    if (!read) return -1;
    if (values[0] == 0) return 1;
    return values[0] == 253 && values[1] == 3 ? 0 : -1;
}
}  // namespace

int CConfigZelk::ReadEepromPacket(uint8_t* buffer) {
    if (!IsOpen() || ZkSetTransArea(m_hand, 0, buffer, 4, 0) != 0) return -1;
    char command[48];
    std::snprintf(command, sizeof command, "CONFIG,RC,0,%d,%d;ERR;", 4, 2);
    int32_t values[2] = {};
    const int result = PacketResult(SendRdNums(command, values, 2), values);
    ZkUnSetTransfer(m_hand, 0);
    return result;
}

// The first byte gives the area's size counted from itself, so packet must point to at least that
// many bytes.
int CConfigZelk::WriteEepromPacket(uint8_t* packet) {
    if (ZkSetTransArea(m_hand, 0, packet, packet[0], 0) != 0) return -1;
    int32_t values[2] = {};
    const int result = PacketResult(SendRdNums("CONFIG,WB,0;ERR;", values, 2), values);
    ZkUnSetTransfer(m_hand, 0);
    return result;
}

void CConfigZelk::ParseEepromRecords(int box) {
    if (box < 0 || box >= kMaxBoxes) return;
    uint8_t image[kEepromSize] = {};
    if (!ReadTopBoxEeprom(image, box)) return;
    ApplyEepromRecords(box, image);
}

// Records apply in image order, so a later one of the same type can overwrite an earlier one. A
// bad check byte ends the walk with the records before it already applied.
void CConfigZelk::ApplyEepromRecords(int box, const uint8_t* image) {
    TopBoxInfo& info = m_topBox.at(box);
    int32_t position = 0;
    while (const uint8_t* record = NextEepromRecord(image, position)) {
        const int32_t data = static_cast<int32_t>(record - image) + 2;
        // Fields are read at fixed data offsets whatever the record's length; a record whose
        // fields would lie past the image is skipped.
        auto fits = [&](int32_t offset, int32_t words) { return data + offset + 2 * words <= kEepromSize; };
        // Low byte first: 0x34, 0x12 gives 0x1234. It has no bounds test, so fits must pass first.
        auto word = [&](int32_t offset) {
            return static_cast<uint16_t>(image[data + offset] | (image[data + offset + 1] << 8));
        };
        auto trims = [&](int32_t sets) {
            for (int32_t s = 0; s < sets; ++s)
                for (int32_t w = 0; w < 4; ++w) m_trim[s].w[w] = word(2 * (4 * s + w));
        };
        switch (record[0]) {
        case 1:
            if (!fits(6, 1)) break;
            info.bRecord1 = word(6) != 0xFFFF;
            if (info.bRecord1) m_nGainMode = 1;
            break;
        case 8: m_nGainMode = 1; break;
        // A word of 0xFFFF means no register: the flag is cleared, but nRegAddr keeps its value.
        case 16:
            if (!fits(4, 1)) break;
            info.bRegister = word(4) != 0xFFFF;
            if (info.bRegister) info.nRegAddr = TopBoxAddress(box, word(4));
            break;
        case 17:
            if (box == 0)
                m_bRecord17 = 1;
            else
                info.bRecord17 = 1;
            break;
        // This record is ordered by range, m_trim by set: the first four words are the ±5 V pairs
        // of sets 0 and 1, the next four their ±10 V pairs.
        case 19:
            if (box != 0 || !fits(0, 8)) break;
            m_trim[0].w = {word(0), word(2), word(8), word(10)};
            m_trim[1].w = {word(4), word(6), word(12), word(14)};
            break;
        case 20:
            if (box == 0 && fits(0, 32)) trims(8);
            break;
        case 21:
            if (box != 0 && fits(0, 1)) info.nRecord21 = word(0);
            break;
        case 23:
            if (box == 0 && fits(0, 16)) trims(4);
            break;
        // There is no box test here, so the last box applied with this record wins.
        case 24:
            if (!fits(0, 4)) break;
            m_infoTrim.w = {word(0), word(2), word(4), word(6)};
            break;
        default: break;
        }
    }
}
