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

// ---- Transfer areas, events and block transfers ---------------------------------------------

// Records of the caller's width: the 32-bit forms when the process is marked 32-bit
// (win32::SetProcess32Bit), else the 64-bit forms.
//
// Locks `length` bytes at `buffer` and registers them as area 0 to 7 of the hand; the buffer
// must stay in place until the area is released. `option` changes nothing.
ZKAPI ZkStatus ZkSetTransArea(int16_t hand, uint16_t area, void* buffer, uint32_t length, int32_t option);
// Releases an area: the driver's status (ZK_ERR_AREA_NOT_SET when it had no such area;
// ZK_ERR_UNLOCK while a block transfer on it runs, and the area then stays locked and set).
ZKAPI ZkStatus ZkUnSetTransfer(int16_t hand, uint16_t area);
// Attaches the slot's one event to the window [start, start + length) of an area, or removes
// it (attach 0, or a driver without ZK_TF_EVENTS). 1 when the slot has an event now, 0 when
// not, or a negative status.
ZKAPI ZkStatus ZkSetTransferEvent(int16_t hand, uint16_t area, int32_t attach, int32_t toHost, uint32_t start,
                                  uint32_t length);
// 1 when the event was set (and is reset now), else 0.
ZKAPI ZkStatus ZkTestTransferEvent(int16_t hand, uint16_t area);
// 0 when the event was set within `milliseconds` (0: no limit), 1 on time-out or without an event.
ZKAPI ZkStatus ZkWaitTransferEvent(int16_t hand, uint16_t area, int32_t milliseconds);
// Moves `length` bytes between `buffer` and device memory at `deviceAddress` with one command,
// through area 0, which must be free. `option` changes nothing.
ZKAPI ZkStatus ZkToZelk(int16_t hand, void* buffer, uint32_t length, uint32_t deviceAddress, int32_t option);
ZKAPI ZkStatus ZkToHost(int16_t hand, void* buffer, uint32_t length, uint32_t deviceAddress, int32_t option);
// Fills a ZkTransferDesc64 (ZkTransferDesc32 in a 32-bit process) describing the area of the
// block transfer that runs or ran last.
ZKAPI ZkStatus ZkGetTransfer(int16_t hand, void* transfer);
// 1 while a block transfer runs, 0 when none, or a negative status.
ZKAPI ZkStatus ZkGetTransferState(int16_t hand);

// ---- Circular transfers ---------------------------------------------------------------------

// A transfer area that the device fills continuously; toHost must be non-zero.
ZKAPI ZkStatus ZkSetCircular(int16_t hand, uint16_t area, int32_t toHost, void* buffer, uint32_t length);
// Size of the oldest filled block (0 when none) and its offset in the area through `offset`.
ZKAPI int32_t ZkGetCircBlk(int16_t hand, uint16_t area, uint32_t* offset);
// Hands back `size` consumed bytes from the start of the oldest block, which must start at
// `offset`; then as ZkGetCircBlk, the offset through `nextOffset`.
ZKAPI int32_t ZkFreeCircBlk(int16_t hand, uint16_t area, uint32_t offset, uint32_t size, uint32_t* nextOffset);

// ---- Command files --------------------------------------------------------------------------

// Loads the commands of a comma-separated list that the device does not know, from `folder`
// (null or empty: the standard places). 0, or (k << 16) | status for the k-th name that failed.
ZKAPI int32_t ZkLd(int16_t hand, const wchar_t* folder, const char* list);
// Loads one command file, by command name (the model's extension is added) or by file path.
ZKAPI ZkStatus ZkLdCmd(int16_t hand, const wchar_t* name);

// ---- Self test and debug access -------------------------------------------------------------

ZKAPI ZkStatus ZkStartSelfTest(int16_t hand);
// On success stores {state, fault parameter 1, fault parameter 2}: state 0 running, -1 passed,
// -2 timed out, above 0 a fault code. Otherwise `result` keeps what it held.
ZKAPI ZkStatus ZkCheckSelfTest(int16_t hand, int32_t result[3]);
// Takes debug access (ZK_ERR_AREA_SET when the slot holds it); peek, poke, ramps, data and the
// loop stop give ZK_ERR_AREA_NOT_SET without it.
ZKAPI ZkStatus ZkGrabZelk(int16_t hand);
ZKAPI ZkStatus ZkFreeZelk(int16_t hand);
ZKAPI ZkStatus ZkPeekZelk(int16_t hand, int32_t address, int32_t size, int32_t repeats);
ZKAPI ZkStatus ZkPokeZelk(int16_t hand, int32_t address, int32_t value, int32_t size, int32_t repeats);
// Writes (defaultValue & ~enableMask) | (enableMask & i) for i counting up.
ZKAPI ZkStatus ZkRampZelk(int16_t hand, int32_t address, int32_t defaultValue, int32_t enableMask, int32_t size,
                          int32_t repeats);
ZKAPI ZkStatus ZkRampAddress(int16_t hand, int32_t defaultValue, int32_t enableMask, int32_t size, int32_t repeats);
// The value read by the last peek.
ZKAPI ZkStatus ZkGetDebugData(int16_t hand, int32_t* value);
ZKAPI ZkStatus ZkStopDebugLoop(int16_t hand);

}  // extern "C"
