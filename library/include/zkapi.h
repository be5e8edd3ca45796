// The Zk API: the device library through which programs and scripts reach Zelk devices.
// Every function is synchronous and returns a status (ZK_OK or a negative ZK_ERR_*) or a
// non-negative value in the same result. A hand (0 to 7) names an open device: the device
// number less one.
#pragma once

#include "driver/zkioctl.h"

#include <cstdint>

#if defined(ZELKAPI_BUILD)
#define ZKAPI __attribute__((visibility("default")))
#else
#define ZKAPI
#endif

// ---- Model, firmware and driver codes, transfer flags ---------------------------------------

constexpr int16_t ZK_TYPE_NONE = -1;
constexpr int16_t ZK_TYPE_STD = 0;
constexpr int16_t ZK_TYPE_PLUS = 1;
constexpr int16_t ZK_TYPE_LUMO1 = 2;
constexpr int16_t ZK_TYPE_BRAVA1 = 3;
constexpr int16_t ZK_TYPE_LUMO2 = 4;
constexpr int16_t ZK_TYPE_BRAVA2 = 5;
constexpr int16_t ZK_TYPE_LUMO3 = 6;
constexpr int16_t ZK_TYPE_BRAVA3 = 7;
constexpr int16_t ZK_TYPE_LUMO4 = 8;

constexpr int16_t ZK_FW_NONE = -1;
constexpr int16_t ZK_FW_BRAVA1 = 0;
constexpr int16_t ZK_FW_LUMO2 = 1;
constexpr int16_t ZK_FW_BRAVA2 = 2;
constexpr int16_t ZK_FW_LUMO3 = 3;
constexpr int16_t ZK_FW_BRAVA3 = 4;
constexpr int16_t ZK_FW_BRAVA3A = 5;

constexpr int16_t ZK_DRIVER_ISA = 0;
constexpr int16_t ZK_DRIVER_PCI = 1;
constexpr int16_t ZK_DRIVER_USB = 2;
constexpr int16_t ZK_DRIVER_HSS = 3;

constexpr uint32_t ZK_TF_DMA = 0x001;           // block transfers by DMA
constexpr uint32_t ZK_TF_MULTI_AREA = 0x002;    // several transfer areas
constexpr uint32_t ZK_TF_FIFO_CARD = 0x004;     // ISA FIFO card
constexpr uint32_t ZK_TF_USB2 = 0x008;          // USB high speed
constexpr uint32_t ZK_TF_EVENTS = 0x010;        // transfer events supported
constexpr uint32_t ZK_TF_SHORT_CYCLE = 0x020;   // PCI card can short cycle
constexpr uint32_t ZK_TF_SECOND_PCI = 0x040;    // second PCI interface card
constexpr uint32_t ZK_TF_CIRCULAR = 0x080;      // circular to-host transfers supported
constexpr uint32_t ZK_TF_BASE = 0x100;          // set by every driver

extern "C" {

// ---- Library and process --------------------------------------------------------------------

// The library's version word: major << 24 | minor << 16 | build.
ZKAPI uint32_t ZkInitLib();
// 0 done; 1 the process could not be opened, 2 its working-set size could not be read, 3 it
// could not be set.
ZKAPI int16_t ZkWorkingSet(uint32_t minKB, uint32_t maxKB);
// The text of a status, cut to maxChars - 1 characters and always terminated.
ZKAPI void ZkGetErrorString(ZkStatus code, wchar_t* text, uint16_t maxChars);

// ---- Device table, open, close and identity -------------------------------------------------

// unit 0 opens the first device that opens, else unit 1 to 8. The hand, or a negative status.
ZKAPI ZkStatus ZkOpenZelk(int16_t unit);
ZKAPI ZkStatus ZkCloseZelk(int16_t hand);
// Model code ZK_TYPE_*; ZK_TYPE_NONE for a closed slot.
ZKAPI ZkStatus ZkTypeOfZelk(int16_t hand);
ZKAPI ZkStatus ZkNameOfZelk(int16_t hand, wchar_t* text, uint16_t maxChars);
// Firmware code ZK_FW_* (4 or 5 from the device for models 7 and above).
ZKAPI ZkStatus ZkFirmwareCode(int16_t hand);
// Monitor revision (major * 1000 + minor, or model * 10000 + revision from model 5), or a
// negative status.
ZKAPI int32_t ZkMonitorRev(int16_t hand);
ZKAPI ZkStatus ZkGetUserMemorySize(int16_t hand, uint32_t* size);
// The slot's driver type and version; for a bad or closed hand those of the most recent open
// that got a version answer (initially -1 and ZK_ERR_NO_DRIVER).
ZKAPI ZkStatus ZkDriverType(int16_t hand);
ZKAPI int32_t ZkDriverVersion(int16_t hand);
// ZK_TF_* flags, or a negative status.
ZKAPI int32_t ZkTransferFlags(int16_t hand);

// ---- Text I/O -------------------------------------------------------------------------------

// At most 255 characters, sent without a terminator once the output ring has room.
ZKAPI ZkStatus ZkSendString(int16_t hand, const char* text);
ZKAPI ZkStatus ZkSendChar(int16_t hand, int32_t ch);
// The next reply line, at most size - 1 characters, commas turned to blanks, one final line
// feed removed; the rest of a longer line stays for the next read.
ZKAPI ZkStatus ZkGetString(int16_t hand, char* buffer, uint16_t size);
// Reads a line and stores up to n numbers from it; the count stored or a negative status.
ZKAPI ZkStatus ZkLongsFromZelk(int16_t hand, int32_t* values, int16_t n);
ZKAPI ZkStatus ZkLineCount(int16_t hand);
// Positive when a reply line can be read now, 0 when none.
ZKAPI ZkStatus ZkStatZelk(int16_t hand);
ZKAPI ZkStatus ZkCharCount(int16_t hand);
ZKAPI ZkStatus ZkOutBufSpace(int16_t hand);
ZKAPI ZkStatus ZkKillIOZelk(int16_t hand);
ZKAPI ZkStatus ZkResetZelk(int16_t hand);
ZKAPI ZkStatus ZkForceReset(int16_t hand);
// Sets the text time-out of hands 0 to 7, open or not; other hands are ignored.
ZKAPI void ZkSetTimeout(int16_t hand, int32_t milliseconds);

// ---- Transfer areas -------------------------------------------------------------------------

// Releases an area: the driver's status (ZK_ERR_AREA_NOT_SET when it had no such area).
ZKAPI ZkStatus ZkUnSetTransfer(int16_t hand, uint16_t area);

}  // extern "C"
