// Shared by the service's own sources: one device-control request and its reply helpers.
#pragma once

#include "driver/common/zkdevice.h"

#include <cstring>

namespace zdrv {

struct Request {
    nt::IRP* irp;
    uint32_t code;
    uint8_t* buffer;  // the system buffer: the input, then the reply
    uint32_t in;
    uint32_t out;
};

inline nt::NTSTATUS Fail(Request& r, nt::NTSTATUS status) {
    r.irp->IoStatus.Information = 0;
    return status;
}
inline nt::NTSTATUS TooSmall(Request& r) { return Fail(r, nt::STATUS_BUFFER_TOO_SMALL); }

// Zeroes the reply before it is filled, so no byte of the buffer's earlier content leaves.
// The input must have been read by then.
inline void BeginReply(Request& r, uint32_t size) { std::memset(r.buffer, 0, size); }

inline void PutI16(Request& r, uint32_t at, int16_t v) { std::memcpy(r.buffer + at, &v, 2); }
inline void PutU32(Request& r, uint32_t at, uint32_t v) { std::memcpy(r.buffer + at, &v, 4); }

// Success with the status word in front of `size` reply bytes.
inline nt::NTSTATUS Reply(Request& r, ZkStatus status, uint32_t size = ZK_IO_REPLY_SIZE) {
    PutI16(r, 0, status);
    r.irp->IoStatus.Information = size;
    return nt::STATUS_SUCCESS;
}

inline uint32_t GetU32(const Request& r, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, r.buffer + at, 4);
    return v;
}

// The character codes, each the dispatcher's own case (rings.cpp): CTL_SEND_STRING and
// CTL_SEND_CHAR; CTL_GET_CHAR; CTL_INPUT_COUNT and CTL_LINE_COUNT; CTL_GET_LINE;
// CTL_OUTPUT_SPACE; CTL_KILL_IO.
nt::NTSTATUS SendText(ZkDeviceExt* ext, Request& r);
nt::NTSTATUS GetChar(ZkDeviceExt* ext, Request& r);
nt::NTSTATUS CountInput(ZkDeviceExt* ext, Request& r);
nt::NTSTATUS GetLine(ZkDeviceExt* ext, Request& r);
nt::NTSTATUS OutputSpace(ZkDeviceExt* ext, Request& r);
nt::NTSTATUS KillIo(ZkDeviceExt* ext, Request& r);
nt::NTSTATUS ServeAreaCode(ZkDeviceExt* ext, Request& r);
nt::NTSTATUS ServeCircularCode(ZkDeviceExt* ext, Request& r);

// Windows 8 (6.2) or later: non-paged pool and mappings are then no-execute.
bool SystemIsEightOrLater();

// Drops any held request and releases all eight areas (create, close).
void ReleaseAllAreas(ZkDeviceExt* ext);

// Character mode, under the device lock.
void SetCharacterMode(ZkDeviceExt* ext);

}  // namespace zdrv
