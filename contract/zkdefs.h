/* Definitions the Zk API shares with the zelkcard and zelkusb drivers: the status codes, the
 * transfer flags, the limits of transfer areas and the record that describes a running block
 * transfer. C (C99) and C++; installed beside zkapi.h, which includes it. */
#ifndef ZKDEFS_H
#define ZKDEFS_H

#include <stdint.h>

/* The signed 16-bit result of every Zk function and driver reply: ZK_OK, a negative status, or
 * a non-negative count, size or code. */
typedef int16_t ZkStatus;

/* Status codes; the drivers return some, the library the others. */
#define ZK_OK ((ZkStatus)0)
#define ZK_ERR_OFF ((ZkStatus)-500)
#define ZK_ERR_NOT_CONNECTED ((ZkStatus)-501)
#define ZK_ERR_NOT_WORKING ((ZkStatus)-502)
#define ZK_ERR_NO_CARD ((ZkStatus)-503)
#define ZK_ERR_NOT_READY ((ZkStatus)-504)
#define ZK_ERR_JUMPERS ((ZkStatus)-505)
#define ZK_ERR_PLUS_NOT_READY ((ZkStatus)-506)
#define ZK_ERR_NO_INTERRUPT ((ZkStatus)-507)
#define ZK_ERR_IN_USE ((ZkStatus)-508)
#define ZK_ERR_NO_DMA ((ZkStatus)-509)
#define ZK_ERR_BAD_HANDLE ((ZkStatus)-510)
#define ZK_ERR_BAD_NUMBER ((ZkStatus)-511)
#define ZK_ERR_BAD_CODE ((ZkStatus)-520)
#define ZK_ERR_BAD_SUBCODE ((ZkStatus)-521)
#define ZK_ERR_OUT_FULL ((ZkStatus)-522)
#define ZK_ERR_IN_EMPTY ((ZkStatus)-523)
#define ZK_ERR_TOO_LONG ((ZkStatus)-524)
#define ZK_ERR_LOCK ((ZkStatus)-525)
#define ZK_ERR_UNLOCK ((ZkStatus)-526)
#define ZK_ERR_AREA_SET ((ZkStatus)-527)
#define ZK_ERR_AREA_NOT_SET ((ZkStatus)-528)
#define ZK_ERR_BAD_AREA ((ZkStatus)-529)
#define ZK_ERR_NOT_POSSIBLE ((ZkStatus)-530)
#define ZK_ERR_CMD_OPEN ((ZkStatus)-540)
#define ZK_ERR_CMD_READ ((ZkStatus)-541)
#define ZK_ERR_CMD_RESOURCE ((ZkStatus)-542)
#define ZK_ERR_CMD_MEMORY ((ZkStatus)-543)
#define ZK_ERR_CMD_LOCK ((ZkStatus)-544)
#define ZK_ERR_CMD_FORMAT ((ZkStatus)-545)
#define ZK_ERR_TRANSFER ((ZkStatus)-560)
#define ZK_ERR_NOT_386ENH ((ZkStatus)-580)
#define ZK_ERR_NO_DRIVER ((ZkStatus)-581)
#define ZK_ERR_DRIVER_OLD ((ZkStatus)-582)
#define ZK_ERR_TIMEOUT ((ZkStatus)-590)
#define ZK_ERR_BUFFER_SMALL ((ZkStatus)-600)
#define ZK_ERR_CALLBACK_SET ((ZkStatus)-601)
#define ZK_ERR_CALLBACK_BAD ((ZkStatus)-602)
#define ZK_ERR_CIRC_MISMATCH ((ZkStatus)-603)
#define ZK_ERR_DRIVER_IO ((ZkStatus)-610)
#define ZK_ERR_TEXT_MEMORY ((ZkStatus)-611)

/* Transfer flags: what a driver can do, ZkTransferFlags. */
#define ZK_TF_DMA 0x001u         /* block transfers by DMA */
#define ZK_TF_MULTI_AREA 0x002u  /* several transfer areas */
#define ZK_TF_FIFO_CARD 0x004u   /* ISA FIFO card */
#define ZK_TF_USB2 0x008u        /* USB high speed */
#define ZK_TF_EVENTS 0x010u      /* transfer events supported */
#define ZK_TF_SHORT_CYCLE 0x020u /* PCI card can short cycle */
#define ZK_TF_SECOND_PCI 0x040u  /* second PCI interface card */
#define ZK_TF_CIRCULAR 0x080u    /* circular to-host transfers supported */
#define ZK_TF_BASE 0x100u        /* set by every driver */

/* Transfer areas 0 to 7 per device, each at most 1 MiB; a longer area, and so a longer block
 * transfer, is refused with ZK_ERR_BAD_AREA. */
#define ZK_MAX_AREAS 8u
#define ZK_MAX_AREA_LENGTH 0x100000u

/* The first of the three self-test words while the test runs, after it passed and when it
 * timed out; above 0 it is a fault code. */
#define ZK_SELFTEST_RUNNING 0
#define ZK_SELFTEST_PASSED (-1)
#define ZK_SELFTEST_TIMED_OUT (-2)

/* The area of the block transfer that runs or ran last (ZkGetTransfer): byte-packed, little
 * endian. Each entry is one piece of the area's memory that the transfer used. */
#define ZK_TRANSFER_ENTRIES 257u

#pragma pack(push, 1)
typedef struct ZkTransferEntry64 {
    uint64_t address;
    uint32_t count;
} ZkTransferEntry64;

typedef struct ZkTransferDesc64 {
    uint32_t size; /* length of the area in bytes */
    uint64_t address;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t capacity; /* ZK_TRANSFER_ENTRIES */
    uint16_t entries;  /* entries in use */
    ZkTransferEntry64 entry[ZK_TRANSFER_ENTRIES];
} ZkTransferDesc64;
#pragma pack(pop)

#endif /* ZKDEFS_H */
