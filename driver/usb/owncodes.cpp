// The driver's own codes: self test and debug access by vendor request, one handler per code.
#include "driver/usb/usb.h"

#include <cstring>
#include <iterator>

namespace zusb {

namespace {

// The rings, the data transfer and the mode are put back to the character state before the vendor
// request goes out, so the test starts without old traffic. The reply says ZK_OK even when the
// request failed; the failure travels in the returned status.
NTSTATUS SelfTestStart(UsbExt* x, zdrv::Request& r) {
    ZkDeviceExt* ext = &x->common;
    zdrv::ClearInputRing(ext);
    zdrv::ClearOutputRing(ext);
    TransportOf(x)->CancelPipeline(Pipeline::Data);
    KIRQL old;
    KeAcquireSpinLock(zdrv::DeviceLock(ext), &old);
    ext->dwDMAFlag = zdrv::kModeCharacter;
    KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
    NTSTATUS status = VendorCommand(x, vendor::kSelfTest, 0);
    int64_t now;
    KeQuerySystemTime(&now);
    // System time counts in 100 ns units, and SelfTestResult compares its own later reading with
    // this absolute deadline.
    x->selfTestDeadline = now + kSelfTestBudget;
    zdrv::BeginReply(r, ZK_IO_REPLY_SIZE);
    zdrv::Reply(r, ZK_OK);
    return status;
}

// One poll of the running test: 0 means not finished, 1 to 255 is a fault number with its two
// parameters, and the other values tell time-out and pass.
NTSTATUS SelfTestResult(UsbExt* x, zdrv::Request& r) {
    int32_t result = 0, p1 = 0, p2 = 0;
    NTSTATUS status = ReadDeviceStatus(x);
    if (NT_SUCCESS(status) && x->statusWords[0] == 0) status = ReadDeviceStatus(x);
    // A failed or short status read counts as busy without a fault, so the caller sees 0, not an
    // error, until the deadline has passed.
    if (!NT_SUCCESS(status) || x->statusWords[0] == vendor::kNoStatus) {
        x->statusWords[0] = vendor::kStateBusy;
        x->statusWords[1] = 0;
    }
    if (StatusState(x) == vendor::kStateBusy) {
        uint8_t fault = static_cast<uint8_t>(x->statusWords[0] >> vendor::kFaultShift);
        int64_t now;
        KeQuerySystemTime(&now);
        if (fault != 0) {
            result = fault;
            p1 = static_cast<int32_t>(x->statusWords[1] & vendor::kParameterMask);
            p2 = static_cast<int32_t>(x->statusWords[1] >> vendor::kSecondParameterShift);
        } else if (now > x->selfTestDeadline) {
            result = ZK_SELFTEST_TIMED_OUT;
        }
    } else {
        result = ZK_SELFTEST_PASSED;
    }
    // Fault numbers are positive and do not reach this reset. ResetIfNeeded may spare a device
    // that answers idle with empty rings; the other branch resets without asking.
    if (result < 0) {
        if (x->pipeCount != 4 || x->common.typeIndex > 3)
            TransportOf(x)->ResetIfNeeded(true);
        else
            ResetUsbDevice(x);
    }
    zdrv::BeginReply(r, ZK_IO_REPLY_SIZE);
    zdrv::PutU32(r, 2, static_cast<uint32_t>(result));
    zdrv::PutU32(r, 6, static_cast<uint32_t>(p1));
    zdrv::PutU32(r, 10, static_cast<uint32_t>(p2));
    return zdrv::Reply(r, ZK_OK);
}

// The status is returned apart from the reply, which holds ZK_OK and the value in both outcomes.
NTSTATUS ReplyDebugValue(zdrv::Request& r, int32_t value, NTSTATUS status) {
    zdrv::BeginReply(r, ZK_IO_REPLY_SIZE);
    zdrv::PutU32(r, 2, static_cast<uint32_t>(value));
    zdrv::Reply(r, ZK_OK);
    return status;
}

NTSTATUS DebugData(UsbExt* x, zdrv::Request& r) {
    int32_t value = 0;
    // Zeroed because a short or failed read leaves bytes untouched, and all of them are copied
    // into the value.
    uint8_t bytes[vendor::kDebugValueLength] = {};
    URB urb;
    UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, vendor::kDebugValue, 0, 0, bytes,
                          sizeof bytes);
    NTSTATUS status = SubmitUrbSync(x, &urb);
    // The transfer flags accept a short answer as a success, so the length is checked here.
    if (NT_SUCCESS(status) && urb.UrbControlVendorClassRequest.TransferBufferLength < sizeof bytes)
        status = STATUS_DATA_ERROR;
    std::memcpy(&value, bytes, sizeof bytes);
    return ReplyDebugValue(r, value, status);
}

NTSTATUS DebugStopLoop(UsbExt* x, zdrv::Request& r) { return ReplyDebugValue(r, 0, ReadDeviceStatus(x)); }

// A debug access is a sequence of vendor requests: the set-up ones take their argument from a
// field of the input, the last one starts the access.
struct DebugStep {
    uint8_t request;
    int field;  // index of the input's 32-bit field, or -1 for no argument
};

constexpr uint32_t kMinDebugInput = 22;

template <size_t N>
NTSTATUS RunDebugSteps(UsbExt* x, zdrv::Request& r, const DebugStep (&steps)[N]) {
    // One limit covers all the step tables: the highest field they use is 4, read from bytes 16 to
    // 19.
    if (r.in < kMinDebugInput) return zdrv::TooSmall(r);
    NTSTATUS status = STATUS_SUCCESS;
    // The first failing request ends the sequence, so an access is not started on a half-made
    // set-up.
    for (size_t i = 0; i < N && NT_SUCCESS(status); ++i) {
        uint32_t argument = steps[i].field < 0 ? 0 : zdrv::GetU32(r, static_cast<uint32_t>(4 * steps[i].field));
        status = VendorCommand(x, steps[i].request, argument);
    }
    // Input and reply share one buffer, so the reply may begin only after the last argument has
    // been read.
    zdrv::BeginReply(r, ZK_IO_REPLY_SIZE);
    zdrv::Reply(r, ZK_OK);
    return status;
}

constexpr DebugStep kPeekSteps[] = {
    {vendor::kSetAddress, 0}, {vendor::kSetSize, 1}, {vendor::kSetRepeat, 2}, {vendor::kPeek, -1}};
// The last step takes field 3, bytes 12 to 15, so its argument and the start go in one request.
constexpr DebugStep kPokeSteps[] = {
    {vendor::kSetAddress, 0}, {vendor::kSetSize, 1}, {vendor::kSetRepeat, 2}, {vendor::kPoke, 3}};
constexpr DebugStep kRampDataSteps[] = {{vendor::kSetAddress, 0}, {vendor::kSetDefault, 1}, {vendor::kSetMask, 2},
                                        {vendor::kSetSize, 3},    {vendor::kSetRepeat, 4},  {vendor::kRampData, -1}};
// No address is taken here, so each field sits one place earlier than in the ramp-data input.
constexpr DebugStep kRampAddressSteps[] = {{vendor::kSetDefault, 0},
                                           {vendor::kSetMask, 1},
                                           {vendor::kSetSize, 2},
                                           {vendor::kSetRepeat, 3},
                                           {vendor::kRampAddress, -1}};

NTSTATUS DebugPeek(UsbExt* x, zdrv::Request& r) { return RunDebugSteps(x, r, kPeekSteps); }
NTSTATUS DebugPoke(UsbExt* x, zdrv::Request& r) { return RunDebugSteps(x, r, kPokeSteps); }
NTSTATUS DebugRampData(UsbExt* x, zdrv::Request& r) { return RunDebugSteps(x, r, kRampDataSteps); }
NTSTATUS DebugRampAddress(UsbExt* x, zdrv::Request& r) { return RunDebugSteps(x, r, kRampAddressSteps); }

struct OwnCode {
    uint32_t code;
    NTSTATUS (*serve)(UsbExt* x, zdrv::Request& r);
};

constexpr OwnCode kOwnCodes[] = {
    {CTL_SELFTEST_START, SelfTestStart},  {CTL_SELFTEST_RESULT, SelfTestResult},
    {CTL_DEBUG_DATA, DebugData},          {CTL_DEBUG_STOP_LOOP, DebugStopLoop},
    {CTL_DEBUG_PEEK, DebugPeek},          {CTL_DEBUG_POKE, DebugPoke},
    {CTL_DEBUG_RAMP_DATA, DebugRampData}, {CTL_DEBUG_RAMP_ADDRESS, DebugRampAddress},
};

}  // namespace

NTSTATUS ServeUsbCode(UsbExt* x, IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) {
    zdrv::Request r{irp, code, buffer, in, out};
    // Tested before the lookup, so a handler can build its reply without checking the room again;
    // an unknown code with a short buffer also ends here.
    if (out < ZK_IO_REPLY_SIZE) return zdrv::TooSmall(r);
    for (const OwnCode& own : kOwnCodes)
        if (own.code == code) return own.serve(x, r);
    return zdrv::Fail(r, STATUS_INVALID_DEVICE_REQUEST);
}

}  // namespace zusb
