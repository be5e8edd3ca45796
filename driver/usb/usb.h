// The USB driver's own record and the steps its sources share.
#pragma once

#include "driver/usb/vendor_requests.h"
#include "driver/usb/zelkusb.h"

#include "driver/common/service.h"
#include "driver/common/zkdevice.h"
#include "platform/nt/usb.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <span>

namespace zusb {

using namespace nt;
using zdrv::Ext;
using zdrv::Pipeline;
using zdrv::ZkDeviceExt;

constexpr uint32_t kMaxPipes = 4;
// The outstanding word: requests in the low bits, waiters for idle above them.
constexpr uint32_t kIdleWaiter = 1u << 24;
constexpr uint32_t kCountMask = kIdleWaiter - 1;
constexpr uint32_t kReadSize = 256;
constexpr uint32_t kPieceSize = 64;
constexpr uint32_t kMaxTransfer = 0x4000;
constexpr uint32_t kPauseInput = 128;          // characters waiting that pause the input read
constexpr int64_t kSyncTimeout = -20'000'000;  // 2 s
constexpr int64_t kResetBudget = 300'000'000;  // 30 s
constexpr int64_t kSelfTestBudget = 300'000'000;

// Cancel states of a pipeline request (exchanged atomically).
constexpr uint32_t kIdle = 0, kCancelStarting = 1, kCancelIssued = 2, kCompleted = 3;

struct UsbExt;

struct PipelineRequest {
    IRP* irp;
    URB urb;
    uint8_t busy;
    // The pipeline holds one outstanding count from its request's start until it stops: a
    // completion that queues the pipeline's next start hands its count on (under the device lock).
    uint8_t counted;
    std::atomic<uint32_t> cancelState;
    KEVENT cancelEvent;
    KDPC dpc;
};

// A completion marks its request completed, under the device lock, and learns the state before.
// The state leaves kIdle only under that lock, so an idle one has no canceller to meet: only a
// cancel under way needs the exchange.
inline uint32_t MarkCompleted(PipelineRequest& p) {
    uint32_t before = p.cancelState.load(std::memory_order_relaxed);
    if (before != kIdle) return p.cancelState.exchange(kCompleted);
    p.cancelState.store(kCompleted, std::memory_order_relaxed);
    return kIdle;
}

class UsbTransport final : public zdrv::ZkTransport {
public:
    explicit UsbTransport(UsbExt* x) : x(x) {}
    NTSTATUS StartInputRead() override;
    NTSTATUS StartOutputWrite() override;
    void CancelPipeline(Pipeline which) override;
    bool StartTransfer() override;
    // A device that is not ready has no character path.
    bool CharacterPathIdle() override;
    void ResetInterface() override;
    void ResetIfNeeded(bool ringCondition) override;
    // CTL_RESET resets only when the device does not look ready.
    void ResetOnRequest() override { ResetIfNeeded(true); }
    // The device reset clears the rings and ends character mode itself.
    void ResetWithRings() override { ResetInterface(); }
    void CheckState() override;
    void ForceReset() override;
    // Nothing is taken once the device is stopping or removed.
    bool Usable() override;
    NTSTATUS ClearPipeErrors() override;
    bool WriteBusy() override;
    // Mappings are no-execute from Windows 8 on.
    uint32_t MappingPriority() override {
        return NormalPagePriority | (zdrv::SystemIsEightOrLater() ? MdlMappingNoExecute : 0);
    }
    uint32_t DriverVersion() override { return kDriverVersion; }
    uint32_t TransferFlags() override;
    void Addresses(int32_t addresses[3]) override {
        addresses[0] = -1;
        addresses[1] = addresses[2] = 0;
    }
    int16_t UnknownWireType() override { return -1; }
    NTSTATUS ServeOwnCode(IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) override;

private:
    UsbExt* x;
};

// The record: the common head, then what this driver keeps.
struct UsbExt {
    ZkDeviceExt common;
    alignas(UsbTransport) uint8_t transportBytes[sizeof(UsbTransport)];
    DEVICE_OBJECT* lower;
    DEVICE_OBJECT* physical;
    DEVICE_POWER_STATE powerState;
    USB_DEVICE_DESCRIPTOR deviceDescriptor;
    USB_CONFIGURATION_DESCRIPTOR* configuration;  // pool "cfds"
    USBD_CONFIGURATION_HANDLE configurationHandle;
    USBD_INTERFACE_INFORMATION* interface;  // pool "ifds"
    uint8_t subclass;
    uint32_t pipeCount;
    uint8_t vendorOutput;
    uint8_t highSpeed;

    KSPIN_LOCK countLock;
    std::atomic<uint32_t> outstanding;
    KEVENT idleEvent, removedEvent;

    uint32_t statusWords[2];
    int64_t selfTestDeadline;
    std::atomic<uint8_t> forceReset;
    std::atomic<uint32_t> pipeErrors;  // a bit a pipe

    PipelineRequest input, output, data;
    uint8_t readBuffer[kReadSize];
    uint8_t writeBuffer[kPieceSize];
};

inline UsbExt* X(DEVICE_OBJECT* device) { return static_cast<UsbExt*>(device->DeviceExtension); }
inline UsbTransport* TransportOf(UsbExt* x) { return std::launder(reinterpret_cast<UsbTransport*>(x->transportBytes)); }

// Outstanding count (pnp.cpp).
void IoCountUp(UsbExt* x);
void IoCountDown(UsbExt* x);
// Until only the base count and the caller's own are left (PASSIVE_LEVEL).
void WaitIdle(UsbExt* x);
void SetFlag(UsbExt* x, std::atomic<uint8_t> ZkDeviceExt::*flag, uint8_t value);

// Pipes, synchronous requests and resets (pipes.cpp).
int CharOutPipe(UsbExt* x);
int CharInPipe(UsbExt* x);
int DataPipe(UsbExt* x, bool toHost);
USBD_PIPE_HANDLE PipeHandle(UsbExt* x, int pipe);
NTSTATUS SubmitSync(UsbExt* x, uint32_t code, void* argument);
NTSTATUS SubmitUrbSync(UsbExt* x, URB* urb);
NTSTATUS VendorCommand(UsbExt* x, uint8_t request, uint32_t argument);
NTSTATUS ReadDeviceStatus(UsbExt* x);
uint8_t StatusState(const UsbExt* x);
void SetPipeError(UsbExt* x, int pipe);
NTSTATUS ResetUsbDevice(UsbExt* x);

// Character pipelines (pipelines.cpp).
bool PrepareRequest(UsbExt* x, PipelineRequest& p);
// Under the device lock: the request about to be sent holds the pipeline's count.
void HoldCount(UsbExt* x, PipelineRequest& p);
// Under the device lock: a pipeline that sends nothing more gives back the count it holds.
void DropCount(UsbExt* x, PipelineRequest& p);
NTSTATUS Send(UsbExt* x, PipelineRequest& p, PIO_COMPLETION_ROUTINE routine);
NTSTATUS StartInput(UsbExt* x);
NTSTATUS StartOutput(UsbExt* x);
void InputDpc(KDPC*, void* context, void*, void*);
void OutputDpc(KDPC*, void* context, void*, void*);

// Block transfers on the data pipes (transfer.cpp).
void DataDpc(KDPC*, void* context, void*, void*);

// Plug and Play, power and the dispatch routines (pnp.cpp).
NTSTATUS Complete(IRP* irp, NTSTATUS status);
NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical);
NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS DispatchSystemControl(DEVICE_OBJECT* device, IRP* irp);

// The texts of the event-log message ids (messages.cpp).
std::span<const nt::MESSAGE_TEXT> MessageTable();

// Own codes (owncodes.cpp).
NTSTATUS ServeUsbCode(UsbExt* x, IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out);

}  // namespace zusb
