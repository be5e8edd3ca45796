// Device-control interface between the Zk library and the zelkcard and zelkusb drivers:
// control codes and the byte-packed, little-endian records that travel with them. What callers
// of the library see as well (statuses, transfer flags, area limits, the transfer record) is in
// the public zkdefs.h.
#pragma once

#include "contract/zkdefs.h"

#include <cstddef>
#include <cstdint>

// Device type 0x8001, buffered method, any access: function 0x800 + n gives 0x80012000 + 4n.
constexpr uint32_t ZkControlCode(uint32_t n) { return 0x80012000u + 4u * n; }

constexpr uint32_t CTL_SEND_STRING = ZkControlCode(2);
constexpr uint32_t CTL_RESET = ZkControlCode(3);
constexpr uint32_t CTL_GET_CHAR = ZkControlCode(4);
constexpr uint32_t CTL_SEND_CHAR = ZkControlCode(5);
constexpr uint32_t CTL_INPUT_COUNT = ZkControlCode(6);
constexpr uint32_t CTL_LINE_COUNT = ZkControlCode(7);
constexpr uint32_t CTL_GET_LINE = ZkControlCode(8);
constexpr uint32_t CTL_SET_AREA = ZkControlCode(11);
constexpr uint32_t CTL_UNSET_AREA = ZkControlCode(12);
constexpr uint32_t CTL_SET_AREA_EVENT = ZkControlCode(13);
constexpr uint32_t CTL_OUTPUT_SPACE = ZkControlCode(14);
constexpr uint32_t CTL_GET_ADDRESSES = ZkControlCode(15);
constexpr uint32_t CTL_DRIVER_VERSION = ZkControlCode(16);
constexpr uint32_t CTL_GET_TRANSFER = ZkControlCode(17);
constexpr uint32_t CTL_KILL_IO = ZkControlCode(18);
constexpr uint32_t CTL_TRANSFER_ACTIVE = ZkControlCode(19);
constexpr uint32_t CTL_CHECK_STATE = ZkControlCode(23);
constexpr uint32_t CTL_DEBUG_ENTER = ZkControlCode(25);
constexpr uint32_t CTL_DEBUG_LEAVE = ZkControlCode(26);
constexpr uint32_t CTL_SELFTEST_START = ZkControlCode(31);
constexpr uint32_t CTL_SELFTEST_RESULT = ZkControlCode(32);
constexpr uint32_t CTL_GET_TYPE = ZkControlCode(33);
constexpr uint32_t CTL_TRANSFER_FLAGS = ZkControlCode(34);
constexpr uint32_t CTL_DEBUG_PEEK = ZkControlCode(35);
constexpr uint32_t CTL_DEBUG_POKE = ZkControlCode(36);
constexpr uint32_t CTL_DEBUG_RAMP_DATA = ZkControlCode(37);
constexpr uint32_t CTL_DEBUG_RAMP_ADDRESS = ZkControlCode(38);
constexpr uint32_t CTL_DEBUG_DATA = ZkControlCode(39);
constexpr uint32_t CTL_DEBUG_STOP_LOOP = ZkControlCode(40);
constexpr uint32_t CTL_FORCE_RESET = ZkControlCode(41);
constexpr uint32_t CTL_SET_CIRCULAR = ZkControlCode(42);
constexpr uint32_t CTL_GET_CIRCULAR_BLOCK = ZkControlCode(43);
constexpr uint32_t CTL_FREE_CIRCULAR_BLOCK = ZkControlCode(44);
constexpr uint32_t CTL_READ_ERROR_COUNT = ZkControlCode(45);
constexpr uint32_t CTL_LOAD_CONFIGURATION = ZkControlCode(46);

static_assert(CTL_SEND_STRING == 0x80012008u && CTL_GET_TRANSFER == 0x80012044u && CTL_CHECK_STATE == 0x8001205Cu &&
              CTL_LOAD_CONFIGURATION == 0x800120B8u);

constexpr uint32_t ZK_IO_REPLY_SIZE = 24;
constexpr uint32_t ZK_IO_PARAMS_SIZE = 22;

#pragma pack(push, 1)

// Reply of every code but CTL_GET_LINE and CTL_GET_TRANSFER.
struct ZkIoReply {
    ZkStatus status;
    uint8_t data[22];
};

// Input block of the codes that take parameters.
struct ZkIoParams {
    uint8_t data[22];
};

// Transfer area, CTL_SET_AREA and CTL_SET_CIRCULAR.
struct ZkAreaDesc64 {
    uint16_t area;
    uint64_t address;
    uint32_t length;
    uint16_t circular;  // non-zero: circular to-host area
};
struct ZkAreaDesc32 {
    uint16_t area;
    uint32_t address;
    uint32_t length;
    uint16_t circular;
};

// Event for an area, CTL_SET_AREA_EVENT, sent in a 22-byte block.
constexpr uint32_t ZK_EVENT_TO_HOST_BIT = 0x10000;  // in area64
struct ZkEventDesc64 {
    uint32_t area;   // area in bits 0 to 15, bit 16 set for transfers to the host
    uint64_t event;  // event handle, 0 removes the event
    uint32_t start;
    uint32_t length;
    uint8_t unused[2];
};
struct ZkEventDesc32 {
    int32_t area;
    uint32_t event;
    uint8_t toHost;  // non-zero: transfers to the host
    uint8_t unused1[3];
    uint32_t start;
    uint32_t length;
    uint8_t unused2[2];
};

// CTL_GET_CIRCULAR_BLOCK and CTL_FREE_CIRCULAR_BLOCK; the same in both widths.
struct ZkCircBlockRequest {
    int32_t area;
    uint32_t offset;  // free request: the block handed back
    uint32_t size;
    uint8_t unused[10];
};
struct ZkCircBlockReply {
    ZkStatus status;
    uint32_t offset;  // first filled block; size 0 means no data
    uint32_t size;
    uint8_t unused[14];
};

// Debug access records; consecutive i32 fields, the same in both widths.
struct ZkDebugPeek {
    int32_t address;
    int32_t size;
    int32_t repeats;
    uint8_t unused[10];
};
struct ZkDebugPoke {
    int32_t address;
    int32_t size;
    int32_t repeats;
    int32_t value;
    uint8_t unused[6];
};
struct ZkDebugRampData {
    int32_t address;
    int32_t defaultValue;
    int32_t enableMask;
    int32_t size;
    int32_t repeats;
    uint8_t unused[2];
};
struct ZkDebugRampAddress {
    int32_t defaultValue;
    int32_t enableMask;
    int32_t size;
    int32_t repeats;
    uint8_t unused[6];
};

// Reply data of CTL_SELFTEST_RESULT.
struct ZkSelfTestReply {
    ZkStatus status;
    int32_t result;  // 0 running, -1 passed, -2 timed out, else a fault code
    int32_t param1;
    int32_t param2;
    uint8_t unused[10];
};

// Reply of CTL_GET_TRANSFER to a 32-bit caller; a 64-bit caller gets ZkTransferDesc64.
struct ZkTransferEntry32 {
    uint32_t address;
    uint32_t count;
};
struct ZkTransferDesc32 {
    uint32_t size;
    uint32_t address;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t capacity;  // ZK_TRANSFER_ENTRIES
    uint16_t entries;
    ZkTransferEntry32 entry[ZK_TRANSFER_ENTRIES];
};

#pragma pack(pop)

static_assert(sizeof(ZkIoReply) == 24);
static_assert(sizeof(ZkIoParams) == 22);
static_assert(sizeof(ZkAreaDesc64) == 16 && sizeof(ZkAreaDesc32) == 12);
static_assert(sizeof(ZkEventDesc64) == 22 && sizeof(ZkEventDesc32) == 22);
static_assert(sizeof(ZkCircBlockRequest) == 22 && sizeof(ZkCircBlockReply) == 24);
static_assert(sizeof(ZkDebugPeek) == 22 && sizeof(ZkDebugPoke) == 22);
static_assert(sizeof(ZkDebugRampData) == 22 && sizeof(ZkDebugRampAddress) == 22);
static_assert(sizeof(ZkSelfTestReply) == 24);
static_assert(sizeof(ZkTransferDesc32) == 2072 && sizeof(ZkTransferDesc64) == 3104);
static_assert(offsetof(ZkAreaDesc64, length) == 10 && offsetof(ZkAreaDesc64, circular) == 14);
static_assert(offsetof(ZkAreaDesc32, length) == 6 && offsetof(ZkAreaDesc32, circular) == 10);
static_assert(offsetof(ZkEventDesc64, event) == 4 && offsetof(ZkEventDesc64, start) == 12 &&
              offsetof(ZkEventDesc64, length) == 16);
static_assert(offsetof(ZkEventDesc32, toHost) == 8 && offsetof(ZkEventDesc32, start) == 12 &&
              offsetof(ZkEventDesc32, length) == 16);
static_assert(offsetof(ZkCircBlockReply, offset) == 2 && offsetof(ZkCircBlockReply, size) == 6);
static_assert(offsetof(ZkSelfTestReply, result) == 2 && offsetof(ZkSelfTestReply, param2) == 10);
static_assert(offsetof(ZkTransferDesc32, capacity) == 12 && offsetof(ZkTransferDesc32, entry) == 16);
static_assert(offsetof(ZkTransferDesc64, reserved1) == 12 && offsetof(ZkTransferDesc64, capacity) == 16 &&
              offsetof(ZkTransferDesc64, entry) == 20);
