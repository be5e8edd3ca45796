// The Zk API: the device library through which programs and scripts reach Zelk devices. C (C99)
// and C++; link the shared library Zelkapi32 or the static zelkapi.
//
// Every function is synchronous and returns a status (ZK_OK or a negative ZK_ERR_*) or a
// non-negative value in the same result. A hand (0 to 7) names an open device: the device
// number less one. Arguments are checked in order: the hand, the area, then the pointers.
//
// Pointers: a pointer the library reads or writes through must not be null unless its function
// says so; a null one is refused with ZK_ERR_BUFFER_SMALL before anything reaches the device.
// Buffers the library fills must hold what the function says. The library keeps no pointer
// beyond the call, except the buffer of a transfer area.
//
// Threads: calls on different hands may run at the same time without restriction, and so may
// opens of different units. Calls on one hand may run at the same time as well: senders of text
// take turns, the hand's areas and event change one call at a time, and every value a call reads
// of the hand (model, driver, time-out, debug access) is whole. What the caller orders itself:
// - two threads reading reply lines of one hand share the lines in no set order, so one reader
//   per hand, or a protocol of the caller's, keeps replies with their commands;
// - ZkCloseZelk ends the hand for calls that meet it (they finish or fail with a status), and
//   ZkWaitTransferEvent must not run beside a call that removes the hand's event (ZkCloseZelk,
//   ZkSetTransferEvent with attach 0) nor a transfer area's buffer be freed while it is set;
// - ZkToZelk, ZkToHost, ZkLd and ZkLdCmd move their data through area 0 and the hand's event:
//   one of them at a time per hand (another finds area 0 set, ZK_ERR_AREA_SET), and nothing
//   else changes area 0 or the event meanwhile;
// - ZkSetTimeout holds for the waits that start after it returns.
// ZkInitLib, ZkWorkingSet and ZkGetErrorString may run at any time beside any call.
#ifndef ZKAPI_H
#define ZKAPI_H

#include "zkdefs.h"

#include <stddef.h>
#include <stdint.h>

#if defined(ZELKAPI_BUILD)
#define ZKAPI __attribute__((visibility("default")))
#else
#define ZKAPI
#endif

// ---- Model, firmware and driver codes -------------------------------------------------------

#define ZK_TYPE_NONE ((int16_t)-1)
#define ZK_TYPE_STD ((int16_t)0)
#define ZK_TYPE_PLUS ((int16_t)1)
#define ZK_TYPE_LUMO1 ((int16_t)2)
#define ZK_TYPE_BRAVA1 ((int16_t)3)
#define ZK_TYPE_LUMO2 ((int16_t)4)
#define ZK_TYPE_BRAVA2 ((int16_t)5)
#define ZK_TYPE_LUMO3 ((int16_t)6)
#define ZK_TYPE_BRAVA3 ((int16_t)7)
#define ZK_TYPE_LUMO4 ((int16_t)8)

#define ZK_FW_NONE ((int16_t)-1)
#define ZK_FW_BRAVA1 ((int16_t)0)
#define ZK_FW_LUMO2 ((int16_t)1)
#define ZK_FW_BRAVA2 ((int16_t)2)
#define ZK_FW_LUMO3 ((int16_t)3)
#define ZK_FW_BRAVA3 ((int16_t)4)
#define ZK_FW_BRAVA3A ((int16_t)5)

#define ZK_DRIVER_ISA ((int16_t)0)
#define ZK_DRIVER_PCI ((int16_t)1)
#define ZK_DRIVER_USB ((int16_t)2)
#define ZK_DRIVER_HSS ((int16_t)3)

/* The text time-out of a hand just opened, in milliseconds, and the longest text a call sends. */
#define ZK_DEFAULT_TIMEOUT 3000
#define ZK_MAX_TEXT 255u

#ifdef __cplusplus
extern "C" {
#endif

// ---- Library and process --------------------------------------------------------------------

// The library's version word: major << 24 | minor << 16 | build.
ZKAPI uint32_t ZkInitLib(void);
// 0 done; 1 the process could not be opened, 2 its working-set size could not be read, 3 it
// could not be set.
ZKAPI int16_t ZkWorkingSet(uint32_t minKB, uint32_t maxKB);
// The text of a status, cut to maxChars - 1 characters and always terminated. A null text, or
// maxChars 0, gets nothing.
ZKAPI void ZkGetErrorString(ZkStatus code, wchar_t* text, uint16_t maxChars);

// ---- Device table, open, close and identity -------------------------------------------------

// unit 0 opens the first device that opens, else unit 1 to 8. The hand, or a negative status.
ZKAPI ZkStatus ZkOpenZelk(int16_t unit);
ZKAPI ZkStatus ZkCloseZelk(int16_t hand);
// Model code ZK_TYPE_*; ZK_TYPE_NONE for a closed slot.
ZKAPI ZkStatus ZkTypeOfZelk(int16_t hand);
// The model name, cut to maxChars - 1 characters and terminated; text may be null when
// maxChars is 0 (nothing is written).
ZKAPI ZkStatus ZkNameOfZelk(int16_t hand, wchar_t* text, uint16_t maxChars);
// Firmware code ZK_FW_* (4 or 5 from the device for models 7 and above).
ZKAPI ZkStatus ZkFirmwareCode(int16_t hand);
// Monitor revision (major * 1000 + minor, or model * 10000 + revision from model 5), or a
// negative status.
ZKAPI int32_t ZkMonitorRev(int16_t hand);
// Stores the size of the device's user memory in bytes through `size`; on failure it is left
// unchanged.
ZKAPI ZkStatus ZkGetUserMemorySize(int16_t hand, uint32_t* size);
// The slot's driver type and version; for a bad or closed hand those of the most recent open
// that got a version answer (initially -1 and ZK_ERR_NO_DRIVER).
ZKAPI ZkStatus ZkDriverType(int16_t hand);
ZKAPI int32_t ZkDriverVersion(int16_t hand);
// ZK_TF_* flags, or a negative status.
ZKAPI int32_t ZkTransferFlags(int16_t hand);

// ---- Text I/O -------------------------------------------------------------------------------

// A terminated text of at most 255 characters, sent without its terminator once the output
// ring has room.
ZKAPI ZkStatus ZkSendString(int16_t hand, const char* text);
ZKAPI ZkStatus ZkSendChar(int16_t hand, int32_t ch);
// The next reply line into `buffer` of `size` bytes (at least 2): at most size - 1 characters,
// terminated, commas turned to blanks, one final line feed removed; the rest of a longer line
// stays for the next read.
ZKAPI ZkStatus ZkGetString(int16_t hand, char* buffer, uint16_t size);
// Reads a line and stores up to n numbers from it into `values`, which holds n; the count
// stored or a negative status. values may be null when n is 0 or less (the line is read and
// dropped); else a null one reads nothing.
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

// Locks `length` bytes (1 to ZK_MAX_AREA_LENGTH) at `buffer` and registers them as area 0 to 7
// of the hand; the buffer must stay in place until the area is released or the device closed.
// A buffer that cannot be locked (null, or length 0) gives ZK_ERR_CMD_LOCK; a longer area
// ZK_ERR_BAD_AREA. `option` changes nothing.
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
// Moves `length` bytes (1 to ZK_MAX_AREA_LENGTH) between `buffer` and device memory at
// `deviceAddress` with one command, through area 0, which must be free; `buffer` is set as
// that area for the transfer, so its rules are those of ZkSetTransArea. `option` changes nothing.
ZKAPI ZkStatus ZkToZelk(int16_t hand, void* buffer, uint32_t length, uint32_t deviceAddress, int32_t option);
ZKAPI ZkStatus ZkToHost(int16_t hand, void* buffer, uint32_t length, uint32_t deviceAddress, int32_t option);
// Fills the ZkTransferDesc64 at `transfer` with the area of the block transfer that runs or ran
// last.
ZKAPI ZkStatus ZkGetTransfer(int16_t hand, void* transfer);
// 1 while a block transfer runs, 0 when none, or a negative status.
ZKAPI ZkStatus ZkGetTransferState(int16_t hand);

// ---- Circular transfers ---------------------------------------------------------------------

// A transfer area that the device fills continuously; toHost must be non-zero (else
// ZK_ERR_BAD_AREA), and `buffer` and `length` follow the rules of ZkSetTransArea.
ZKAPI ZkStatus ZkSetCircular(int16_t hand, uint16_t area, int32_t toHost, void* buffer, uint32_t length);
// Size of the oldest filled block (0 when none) and its offset in the area through `offset`,
// which is written only on success.
ZKAPI int32_t ZkGetCircBlk(int16_t hand, uint16_t area, uint32_t* offset);
// Hands back `size` consumed bytes from the start of the oldest block, which must start at
// `offset`; then as ZkGetCircBlk, the offset through `nextOffset`. A null nextOffset frees
// nothing.
ZKAPI int32_t ZkFreeCircBlk(int16_t hand, uint16_t area, uint32_t offset, uint32_t size, uint32_t* nextOffset);

// ---- Command files --------------------------------------------------------------------------

// Loads the commands of a comma-separated list that the device does not know, from `folder`
// (null or empty: the standard places). 0, or (k << 16) | status for the k-th name that failed.
// A null or empty list loads nothing and gives 0.
ZKAPI int32_t ZkLd(int16_t hand, const wchar_t* folder, const char* list);
// Loads one command file, by command name (the model's extension is added) or by file path;
// a null name gives ZK_ERR_CMD_OPEN.
ZKAPI ZkStatus ZkLdCmd(int16_t hand, const wchar_t* name);

// ---- Self test and debug access -------------------------------------------------------------

ZKAPI ZkStatus ZkStartSelfTest(int16_t hand);
// On success stores {state, fault parameter 1, fault parameter 2} in `result`: state
// ZK_SELFTEST_RUNNING, ZK_SELFTEST_PASSED, ZK_SELFTEST_TIMED_OUT or above 0 a fault code.
// Otherwise `result` keeps what it held.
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
// Stores the value read by the last peek through `value`.
ZKAPI ZkStatus ZkGetDebugData(int16_t hand, int32_t* value);
ZKAPI ZkStatus ZkStopDebugLoop(int16_t hand);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZKAPI_H
