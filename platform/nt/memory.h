// Pool with a per-tag ledger, and memory descriptor lists that lock a caller's range.
#pragma once

#include "platform/nt/kernel.h"
#include "platform/nt/status.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace nt {

// ---- Pool -----------------------------------------------------------------------------------

enum POOL_TYPE : uint32_t { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// A tag from its four characters as written: MakePoolTag("numb"). Stored with the first
// character in the low byte, as the kernel's own tags are.
constexpr uint32_t MakePoolTag(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}
std::string PoolTagText(uint32_t tag);  // "numb"

// Zeroed memory is not promised (as in the kernel). Paged pool at DISPATCH_LEVEL or above
// fails the run.
void* ExAllocatePoolWithTag(POOL_TYPE type, size_t bytes, uint32_t tag);
void ExFreePoolWithTag(void* p, uint32_t tag);  // check: the tag is the allocation's
void ExFreePool(void* p);

struct PoolUse {
    size_t allocations = 0;
    size_t bytes = 0;
};
// Allocations not yet freed, by tag (tags with nothing outstanding are absent).
std::map<uint32_t, PoolUse> PoolLedger();
// "numb: 1 allocation, 6 bytes; ..." or "empty".
std::string PoolLedgerText();

// ---- Memory descriptor lists ----------------------------------------------------------------

constexpr uint32_t PAGE_SIZE = 4096;

constexpr uint16_t MDL_PAGES_LOCKED = 0x0002;
constexpr uint16_t MDL_MAPPED_TO_SYSTEM_VA = 0x0001;

struct MDL {
    MDL* Next;
    uint16_t MdlFlags;
    void* StartVa;  // page-aligned start of the range
    uint32_t ByteOffset;
    uint32_t ByteCount;
    void* MappedSystemVa;
};

enum LOCK_OPERATION : uint8_t { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MM_PAGE_PRIORITY : uint32_t { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
constexpr uint32_t MdlMappingNoExecute = 0x40000000;

// What MmProbeAndLockPages throws when the range is not mapped with the access asked for;
// the driver catches it where the kernel's structured exception handler would be.
class AccessFault : public std::runtime_error {
public:
    explicit AccessFault(const std::string& what) : std::runtime_error(what) {}
};

struct IRP;
// Null for a zero length or a range that wraps the address space.
MDL* IoAllocateMdl(void* virtualAddress, uint32_t length, bool secondaryBuffer, bool chargeQuota, IRP* irp);
void IoFreeMdl(MDL* mdl);  // check: the pages were unlocked
// Checks every page of the range against the process's mappings: it must be mapped, readable
// and, for write or modify access, writable. Throws AccessFault otherwise.
void MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(MDL* mdl);
// System space is the process's own: the address is the range's own (null when not locked).
void* MmGetSystemAddressForMdlSafe(MDL* mdl, uint32_t priority);

inline void* MmGetMdlVirtualAddress(const MDL* mdl) { return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset; }
inline uint32_t MmGetMdlByteCount(const MDL* mdl) { return mdl->ByteCount; }
inline uint32_t MmGetMdlByteOffset(const MDL* mdl) { return mdl->ByteOffset; }

// ---- User page locks ------------------------------------------------------------------------

// The user side's page locks (platform/win32's VirtualLock), kept in the kernel's page tables
// with the access the pages were found to have when they were locked, so a memory descriptor
// list over locked pages is probed without a look at the process's mappings. Counted per
// range: each lock is undone by an unlock of the same range. STATUS_ACCESS_VIOLATION for pages
// that are not mapped, STATUS_WORKING_SET_QUOTA past the process's lock limit,
// STATUS_INVALID_PARAMETER for an empty or wrapping range, STATUS_NOT_LOCKED for an unlock of
// a range that is not locked.
NTSTATUS MmLockUserRange(void* address, size_t length);
NTSTATUS MmUnlockUserRange(void* address, size_t length);

// For tests: descriptor lists allocated and not freed, and of them those with locked pages.
size_t MdlsOutstanding();
size_t MdlsLocked();

}  // namespace nt
