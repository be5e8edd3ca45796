#include "platform/nt/usb.h"

#include "platform/nt/boot.h"
#include "platform/nt/internal.h"
#include "platform/nt/memory.h"
#include "platform/nt/usb_function.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nt {

// ---- Descriptors ----------------------------------------------------------------------------

namespace {

// The bytes of a configuration descriptor that may be read: the caller's length, cut to
// wTotalLength.
size_t ConfigurationLimit(const USB_CONFIGURATION_DESCRIPTOR* configuration, size_t length) {
    if (configuration == nullptr || length < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return 0;
    return std::min<size_t>(length, configuration->wTotalLength);
}

// Offset of the descriptor after the one at `offset`, or 0 when it is malformed or runs past
// `limit`.
size_t NextDescriptor(const uint8_t* bytes, size_t offset, size_t limit) {
    if (offset + 2 > limit) return 0;
    uint8_t length = bytes[offset];
    if (length < 2 || offset + length > limit) return 0;
    return offset + length;
}

bool Matches(int wanted, uint8_t value) { return wanted == -1 || wanted == value; }

}  // namespace

const USB_INTERFACE_DESCRIPTOR* USBD_ParseConfigurationDescriptorEx(const USB_CONFIGURATION_DESCRIPTOR* configuration,
                                                                    size_t length, const void* start,
                                                                    int interfaceNumber, int alternateSetting,
                                                                    int interfaceClass, int interfaceSubClass,
                                                                    int interfaceProtocol) {
    size_t limit = ConfigurationLimit(configuration, length);
    if (limit == 0) return nullptr;
    const auto* bytes = reinterpret_cast<const uint8_t*>(configuration);
    const auto* from = static_cast<const uint8_t*>(start);
    if (from < bytes || from >= bytes + limit) return nullptr;
    for (size_t offset = static_cast<size_t>(from - bytes); offset < limit;) {
        size_t next = NextDescriptor(bytes, offset, limit);
        if (next == 0) return nullptr;
        if (bytes[offset + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && next - offset >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            const auto* d = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(bytes + offset);
            if (Matches(interfaceNumber, d->bInterfaceNumber) && Matches(alternateSetting, d->bAlternateSetting) &&
                Matches(interfaceClass, d->bInterfaceClass) && Matches(interfaceSubClass, d->bInterfaceSubClass) &&
                Matches(interfaceProtocol, d->bInterfaceProtocol))
                return d;
        }
        offset = next;
    }
    return nullptr;
}

// ---- Request builders -----------------------------------------------------------------------

namespace {
// The header; each builder clears the part of its own function (a bulk piece is sent many
// times a block, and the whole record is large).
void Header(URB* urb, uint16_t function) {
    urb->UrbHeader = {};
    urb->UrbHeader.Length = sizeof(URB);
    urb->UrbHeader.Function = function;
}

// The interface information of one interface descriptor: false when its endpoints do not
// follow it within `limit` or there are too many.
bool DescribeInterface(const uint8_t* bytes, size_t limit, const USB_INTERFACE_DESCRIPTOR* d,
                       USBD_INTERFACE_INFORMATION* info) {
    if (d->bNumEndpoints > kUsbMaxPipes) return false;
    std::memset(info, 0, sizeof(*info));
    info->Length = sizeof(*info);
    info->InterfaceNumber = d->bInterfaceNumber;
    info->AlternateSetting = d->bAlternateSetting;
    info->Class = d->bInterfaceClass;
    info->SubClass = d->bInterfaceSubClass;
    info->Protocol = d->bInterfaceProtocol;
    size_t offset = NextDescriptor(bytes, static_cast<size_t>(reinterpret_cast<const uint8_t*>(d) - bytes), limit);
    while (info->NumberOfPipes < d->bNumEndpoints) {
        if (offset == 0 || offset >= limit) return false;
        size_t next = NextDescriptor(bytes, offset, limit);
        if (next == 0) return false;
        uint8_t type = bytes[offset + 1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) return false;
        if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && next - offset >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            const auto* e = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(bytes + offset);
            USBD_PIPE_INFORMATION& pipe = info->Pipes[info->NumberOfPipes++];
            pipe.EndpointAddress = e->bEndpointAddress;
            pipe.MaximumPacketSize = static_cast<uint16_t>(e->wMaxPacketSize & 0x7FF);
            pipe.Interval = e->bInterval;
            pipe.PipeType = static_cast<USBD_PIPE_TYPE>(e->bmAttributes & USB_ENDPOINT_TYPE_MASK);
            pipe.MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        offset = next;
    }
    return true;
}
}  // namespace

void UsbBuildGetDescriptorRequest(URB* urb, uint8_t descriptorType, uint8_t index, uint16_t languageId, void* buffer,
                                  uint32_t length) {
    Header(urb, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
    auto& r = urb->UrbControlDescriptorRequest;
    r = {};
    r.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    r.TransferBuffer = buffer;
    r.TransferBufferLength = length;
    r.DescriptorType = descriptorType;
    r.Index = index;
    r.LanguageId = languageId;
}

void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USBD_PIPE_HANDLE pipe, void* buffer, uint32_t length,
                                            uint32_t transferFlags) {
    Header(urb, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
    auto& r = urb->UrbBulkOrInterruptTransfer;
    r = {};
    r.PipeHandle = pipe;
    r.TransferFlags = transferFlags;
    r.TransferBuffer = buffer;
    r.TransferBufferLength = length;
}

void UsbBuildVendorRequest(URB* urb, uint32_t transferFlags, uint8_t request, uint16_t value, uint16_t index,
                           void* buffer, uint32_t length) {
    Header(urb, URB_FUNCTION_VENDOR_DEVICE);
    auto& r = urb->UrbControlVendorClassRequest;
    r = {};
    r.TransferFlags = transferFlags;
    r.Request = request;
    r.Value = value;
    r.Index = index;
    r.TransferBuffer = buffer;
    r.TransferBufferLength = length;
}

void UsbBuildResetPipeRequest(URB* urb, USBD_PIPE_HANDLE pipe) {
    Header(urb, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
    urb->UrbPipeRequest = {};
    urb->UrbPipeRequest.PipeHandle = pipe;
}

void UsbBuildSelectConfigurationRequest(URB* urb, const USB_CONFIGURATION_DESCRIPTOR* configuration) {
    Header(urb, URB_FUNCTION_SELECT_CONFIGURATION);
    urb->UrbSelectConfiguration = {};
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configuration;
    urb->UrbSelectConfiguration.ConfigurationLength =
        configuration != nullptr ? sizeof(USB_CONFIGURATION_DESCRIPTOR) : 0;
}

URB* USBD_CreateConfigurationRequestEx(const USB_CONFIGURATION_DESCRIPTOR* configuration, size_t length,
                                       USBD_INTERFACE_LIST_ENTRY* list) {
    size_t limit = ConfigurationLimit(configuration, length);
    if (limit == 0 || list == nullptr) return nullptr;
    const auto* bytes = reinterpret_cast<const uint8_t*>(configuration);
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), MakePoolTag("usbd")));
    if (urb == nullptr) return nullptr;
    UsbBuildSelectConfigurationRequest(urb, configuration);
    auto& select = urb->UrbSelectConfiguration;
    select.ConfigurationLength = static_cast<uint32_t>(limit);
    for (USBD_INTERFACE_LIST_ENTRY* entry = list; entry->InterfaceDescriptor != nullptr; ++entry) {
        const auto* d = reinterpret_cast<const uint8_t*>(entry->InterfaceDescriptor);
        bool inside = d >= bytes && d + sizeof(USB_INTERFACE_DESCRIPTOR) <= bytes + limit;
        if (!inside || select.InterfaceCount == kUsbMaxInterfaces ||
            !DescribeInterface(bytes, limit, entry->InterfaceDescriptor, &select.Interface[select.InterfaceCount])) {
            ExFreePool(urb);
            return nullptr;
        }
        entry->Interface = &select.Interface[select.InterfaceCount++];
    }
    return urb;
}

// ---- Host controller -----------------------------------------------------------------------

namespace {

namespace zu = nt::usb;

class UsbHost;

// The host controllers by device number.
struct Hosts {
    std::mutex mutex;
    std::map<int, UsbHost*> byNumber;
};
Hosts& AllHosts() { return detail::KernelState<Hosts>(); }

constexpr unsigned kDefaultPipe = 0x100;  // queue key of the default pipe (bulk keys are endpoints)

void CompleteAtDispatch(IRP* irp) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
}

// Completion routines running on this thread.
thread_local int t_completing = 0;

void Finish(IRP* irp, USBD_STATUS usbStatus, NTSTATUS status) {
    auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    urb->UrbHeader.Status = usbStatus;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    ++t_completing;
    CompleteAtDispatch(irp);
    --t_completing;
}

// A transfer sent by a thread that holds no spin lock (a DPC, or a dispatch routine at passive
// level) may complete before the send returns: its completion routine runs there, at
// DISPATCH_LEVEL, as well as on the host thread. Never inside a completion routine, so a
// routine that sends again does not recurse.
bool MayCompleteHere() { return KeGetCurrentIrql() <= DISPATCH_LEVEL && KeSpinLocksHeld() == 0 && t_completing == 0; }

// The host whose transfers this thread moves at the moment: what the function can move next
// because of it is served here, after, instead of by the host thread.
thread_local UsbHost* t_servingHost = nullptr;

void CancelQueued(DEVICE_OBJECT* device, IRP* irp);

class UsbHost final : public BusDevice {
public:
    UsbHost(int number, std::unique_ptr<zu::Function> function)
        : m_number(number), m_owned(std::move(function)), m_function(*m_owned) {
        // The listener hears of the changes other threads make (the device's own timers, the
        // test API); those of the host's own calls come from unlock() (Held). With nothing
        // queued there is nothing to retry: a request queued later is tried at once under the
        // same lock, which sees the change. A change made while this thread serves the host is
        // served on this thread.
        m_function.setWakeListener([this] {
            if (m_queued.load() == 0) return;
            if (t_servingHost == this)
                m_retry.store(true, std::memory_order_release);
            else
                wake();
        });
        m_thread = std::thread([this] { run(); });
        Hosts& hosts = AllHosts();
        std::lock_guard lock(hosts.mutex);
        hosts.byNumber[m_number] = this;
    }

    ~UsbHost() override {
        {
            Hosts& hosts = AllHosts();
            std::lock_guard lock(hosts.mutex);
            if (hosts.byNumber[m_number] == this) hosts.byNumber.erase(m_number);
        }
        m_function.setWakeListener({});
        {
            std::lock_guard lock(m_wakeMutex);
            m_stop = true;
        }
        m_wakeCondition.notify_all();
        m_thread.join();
        // A driver that left requests here is gone: they end without it.
        for (IRP* irp : claimAll()) Finish(irp, USBD_STATUS_CANCELED, STATUS_CANCELLED);
    }

    NTSTATUS internalDeviceControl(IRP* irp) override {
        IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
        switch (location->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB: return submit(irp);
        case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
            auto* status = static_cast<uint32_t*>(location->Parameters.Others.Argument1);
            if (status == nullptr) return STATUS_INVALID_PARAMETER;
            uint32_t port = m_function.portStatus();
            *status = (port & zu::kPortEnabled ? USBD_PORT_ENABLED : 0) |
                      (port & zu::kPortConnected ? USBD_PORT_CONNECTED : 0);
            return STATUS_SUCCESS;
        }
        case IOCTL_INTERNAL_USB_RESET_PORT: {
            std::vector<IRP*> aborted;
            {
                Held held(*this);
                if (!m_function.resetPortLocked()) return STATUS_UNSUCCESSFUL;
                aborted = claimAllLocked();
                // Transfers whose cancel runs stay queued until it takes them.
                if (held.release() && m_queued.load() != 0) wake();
            }
            // The reset ended every transfer at the function.
            for (IRP* queued : aborted) Finish(queued, USBD_STATUS_CANCELED, STATUS_CANCELLED);
            return STATUS_SUCCESS;
        }
        default: return STATUS_INVALID_DEVICE_REQUEST;
        }
    }

    void cancel(IRP* irp) {
        Outcome outcome{USBD_STATUS_CANCELED, STATUS_CANCELLED};
        {
            Held held(*this);
            auto it = std::find_if(m_queue.begin(), m_queue.end(), [irp](const Entry& e) { return e.irp == irp; });
            if (it != m_queue.end()) {
                // A transfer that ended just before the cancel came keeps its result and data.
                if (it->finished)
                    outcome = *it->finished;
                else if (it->urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
                    it->urb->UrbBulkOrInterruptTransfer.TransferBufferLength = static_cast<uint32_t>(it->done);
                dequeueLocked(it);
            }
        }
        Finish(irp, outcome.usbStatus, outcome.status);
    }

    zu::Function& function() { return m_function; }

    size_t queued() const { return m_queued.load(); }

private:
    struct Outcome {
        USBD_STATUS usbStatus;
        NTSTATUS status;
    };
    struct Entry {
        IRP* irp;
        URB* urb;
        unsigned pipeKey;
        size_t done = 0;
        bool claimed = false;             // its cancel routine runs: leave it to that
        std::optional<Outcome> finished;  // how it ended, when it ended while being cancelled
    };
    struct Pipe {
        uint8_t endpoint;
        uint32_t maximumTransferSize;
    };

    NTSTATUS submit(IRP* irp) {
        auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        if (urb == nullptr) return STATUS_INVALID_PARAMETER;
        urb->UrbHeader.Status = USBD_STATUS_PENDING;
        Entry entry{irp, urb, kDefaultPipe, 0, false, std::nullopt};
        bool bulk = urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
        IoMarkIrpPending(irp);
        irp->DriverContext[0] = this;
        std::optional<Outcome> outcome;
        // A transfer the function refused here waits for its wake listener, not for a pass of
        // the host thread: the try and the queueing are under the function's lock, so no other
        // thread's change falls between them unheard.
        bool triedHere = false;
        {
            Held held(*this);
            if (bulk) {
                const Pipe* pipe = pipeLocked(urb->UrbBulkOrInterruptTransfer.PipeHandle);
                if (pipe != nullptr) entry.pipeKey = pipe->endpoint;
            }
            if (irp->Cancel.load()) {
                outcome = Outcome{USBD_STATUS_CANCELED, STATUS_CANCELLED};
            } else if (MayCompleteHere() && !pipeQueuedLocked(entry.pipeKey)) {
                outcome = runLocked(entry);
                triedHere = true;
            }
            // What this transfer changed may let the ones queued before it go on.
            const bool others = !m_queue.empty();
            if (!outcome) {
                enqueueLocked(entry);
                IoSetCancelRoutine(irp, CancelQueued);
                if (irp->Cancel.load() && IoSetCancelRoutine(irp, nullptr) != nullptr) {
                    dequeueLocked(std::prev(m_queue.end()));
                    outcome = Outcome{USBD_STATUS_CANCELED, STATUS_CANCELLED};
                }
            }
            if (held.release() && others) m_retry.store(true, std::memory_order_release);
        }
        if (outcome)
            Finish(irp, outcome->usbStatus, outcome->status);
        else if (!triedHere)
            wake();
        // What this transfer let move (a reply the device wrote, a block it asked for) moves here.
        if (m_retry.load()) {
            if (MayCompleteHere())
                serveHere();
            else
                wake();
        }
        return STATUS_PENDING;
    }

    // The function's lock, which guards the host's queue and pipes too. release() lets it go
    // early and says whether the host's calls under it changed something (the listener does
    // not run for those).
    class Held {
    public:
        explicit Held(UsbHost& host) : m_function(host.m_function) { m_function.lock(); }
        ~Held() {
            if (m_held) (void)m_function.unlock();
        }
        bool release() {
            m_held = false;
            return m_function.unlock();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        zu::Function& m_function;
        bool m_held = true;
    };

    class ServingScope {
    public:
        explicit ServingScope(UsbHost* host) : m_outer(t_servingHost) { t_servingHost = host; }
        ~ServingScope() { t_servingHost = m_outer; }
        ServingScope(const ServingScope&) = delete;
        ServingScope& operator=(const ServingScope&) = delete;

    private:
        UsbHost* m_outer;
    };

    // Passes over the queue until nothing more moves. One thread serves at a time, so the
    // transfers of a pipe complete in their order; a thread that finds another serving leaves
    // its retry to that one.
    void serveHere() {
        ServingScope serving(this);
        while (m_retry.exchange(false)) {
            if (m_serving.exchange(true)) {
                m_retry.store(true);  // in one order with the server's end and its next look
                if (!m_serving.load()) continue;  // the other one just ended: try again
                return;
            }
            serve();
            m_serving.store(false);
        }
    }

    // A queue entry's node is kept for the next one: most transfers that wait (an input read
    // while the device has nothing to say) wait once a block.
    void enqueueLocked(const Entry& entry) {
        if (m_spare.empty())
            m_queue.push_back(entry);
        else {
            m_queue.splice(m_queue.end(), m_spare, m_spare.begin());
            m_queue.back() = entry;
        }
        m_queued.store(m_queue.size(), std::memory_order_release);
    }
    std::list<Entry>::iterator dequeueLocked(std::list<Entry>::iterator it) {
        auto next = std::next(it);
        m_spare.splice(m_spare.begin(), m_queue, it);
        m_queued.store(m_queue.size(), std::memory_order_release);
        return next;
    }

    bool pipeQueuedLocked(unsigned pipeKey) const {
        return std::any_of(m_queue.begin(), m_queue.end(), [pipeKey](const Entry& e) { return e.pipeKey == pipeKey; });
    }

    void wake() {
        {
            std::lock_guard lock(m_wakeMutex);
            m_woken = true;
        }
        m_wakeCondition.notify_all();
    }

    // The host thread sleeps until a transfer is queued or the function can move one.
    void run() {
        for (;;) {
            {
                std::unique_lock lock(m_wakeMutex);
                m_wakeCondition.wait(lock, [this] { return m_woken || m_stop; });
                if (m_stop) return;
                m_woken = false;
            }
            detail::DpcScope dpcs;
            m_retry.store(true, std::memory_order_release);
            serveHere();
        }
    }

    // One pass over the queue: the first request of each pipe is tried; the ones that end are
    // completed after the lock is released.
    void serve() {
        // Only the serving thread uses them; they keep their room from pass to pass.
        std::vector<std::pair<IRP*, Outcome>>& finished = m_finished;
        std::vector<unsigned>& busy = m_busy;
        finished.clear();
        busy.clear();
        {
            Held held(*this);
            for (auto it = m_queue.begin(); it != m_queue.end();) {
                Entry& e = *it;
                bool blocked = std::find(busy.begin(), busy.end(), e.pipeKey) != busy.end();
                if (e.claimed || blocked) {
                    ++it;
                    continue;
                }
                std::optional<Outcome> outcome = runLocked(e);
                if (!outcome) {
                    busy.push_back(e.pipeKey);
                    ++it;
                    continue;
                }
                if (IoSetCancelRoutine(e.irp, nullptr) == nullptr) {
                    e.claimed = true;
                    e.finished = outcome;
                    ++it;
                    continue;
                }
                finished.emplace_back(e.irp, *outcome);
                it = dequeueLocked(it);
            }
            // This thread serves: a change of the pass is served by the next one. The queue is
            // looked at before the lock goes.
            const bool left = !m_queue.empty();
            if (held.release() && left) m_retry.store(true, std::memory_order_release);
        }
        for (auto& [irp, outcome] : finished) Finish(irp, outcome.usbStatus, outcome.status);
    }

    std::vector<IRP*> claimAllLocked() {
        std::vector<IRP*> claimed;
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (!it->claimed && IoSetCancelRoutine(it->irp, nullptr) != nullptr) {
                claimed.push_back(it->irp);
                it = dequeueLocked(it);
            } else {
                it->claimed = true;
                ++it;
            }
        }
        return claimed;
    }
    std::vector<IRP*> claimAll() {
        Held held(*this);
        return claimAllLocked();
    }

    Outcome failure(zu::TransferStatus status) {
        if (status == zu::TransferStatus::Stalled) return {USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL};
        if (m_function.portStatusLocked() == 0) return {USBD_STATUS_DEV_NOT_RESPONDING, STATUS_DEVICE_NOT_CONNECTED};
        return {USBD_STATUS_DEV_NOT_RESPONDING, STATUS_UNSUCCESSFUL};
    }
    static Outcome invalid(USBD_STATUS usbStatus) { return {usbStatus, STATUS_INVALID_PARAMETER}; }
    static Outcome success() { return {USBD_STATUS_SUCCESS, STATUS_SUCCESS}; }

    // A control transfer on the default pipe; `length` and the buffer are the request's.
    std::optional<Outcome> controlLocked(const zu::SetupPacket& setup, void* buffer, uint32_t& length, uint32_t flags) {
        if (length > 0xFFFF || (length != 0 && buffer == nullptr)) return invalid(USBD_STATUS_INVALID_PARAMETER);
        zu::ControlResult r = m_function.controlLocked(setup, static_cast<uint8_t*>(buffer));
        if (r.status == zu::TransferStatus::Pending) return std::nullopt;
        if (r.status != zu::TransferStatus::Done) {
            length = 0;
            return failure(r.status);
        }
        bool shortIn = (setup.requestType & zu::kDirIn) != 0 && r.bytes < length;
        length = static_cast<uint32_t>(r.bytes);
        if (shortIn && (flags & USBD_SHORT_TRANSFER_OK) == 0)
            return Outcome{USBD_STATUS_ERROR_SHORT_TRANSFER, STATUS_UNSUCCESSFUL};
        return success();
    }

    // Nothing while the request still waits for the function.
    std::optional<Outcome> runLocked(Entry& e) {
        URB* urb = e.urb;
        switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
            auto& r = urb->UrbControlDescriptorRequest;
            zu::SetupPacket setup{zu::kDirIn, zu::kGetDescriptor,
                                  static_cast<uint16_t>(r.DescriptorType << 8 | r.Index), r.LanguageId,
                                  static_cast<uint16_t>(std::min<uint32_t>(r.TransferBufferLength, 0xFFFF))};
            return controlLocked(setup, r.TransferBuffer, r.TransferBufferLength,
                                 r.TransferFlags | USBD_SHORT_TRANSFER_OK);
        }
        case URB_FUNCTION_VENDOR_DEVICE: {
            auto& r = urb->UrbControlVendorClassRequest;
            bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            zu::SetupPacket setup{static_cast<uint8_t>(zu::kTypeVendor | zu::kRecipientDevice | (in ? zu::kDirIn : 0)),
                                  r.Request, r.Value, r.Index,
                                  static_cast<uint16_t>(std::min<uint32_t>(r.TransferBufferLength, 0xFFFF))};
            return controlLocked(setup, r.TransferBuffer, r.TransferBufferLength, r.TransferFlags);
        }
        case URB_FUNCTION_SELECT_CONFIGURATION: return selectLocked(urb->UrbSelectConfiguration);
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
            const Pipe* pipe = pipeLocked(urb->UrbPipeRequest.PipeHandle);
            if (pipe == nullptr) return invalid(USBD_STATUS_INVALID_PIPE_HANDLE);
            uint32_t none = 0;
            return controlLocked(
                {zu::kRecipientEndpoint, zu::kClearFeature, zu::kFeatureEndpointHalt, pipe->endpoint, 0}, nullptr, none,
                0);
        }
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: return bulkLocked(e);
        default: return invalid(USBD_STATUS_INVALID_URB_FUNCTION);
        }
    }

    std::optional<Outcome> bulkLocked(Entry& e) {
        auto& r = e.urb->UrbBulkOrInterruptTransfer;
        const Pipe* pipe = pipeLocked(r.PipeHandle);
        if (pipe == nullptr) return invalid(USBD_STATUS_INVALID_PIPE_HANDLE);
        bool in = (pipe->endpoint & USB_ENDPOINT_DIRECTION_MASK) != 0;
        if (in != ((r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0) ||
            r.TransferBufferLength > pipe->maximumTransferSize ||
            (r.TransferBufferLength != 0 && r.TransferBuffer == nullptr))
            return invalid(USBD_STATUS_INVALID_PARAMETER);
        auto* buffer = static_cast<uint8_t*>(r.TransferBuffer);
        zu::TransferStatus status = in ? m_function.bulkInLocked(pipe->endpoint, buffer, r.TransferBufferLength, e.done)
                                       : m_function.bulkOutLocked(pipe->endpoint, buffer, r.TransferBufferLength, e.done);
        if (status == zu::TransferStatus::Pending) return std::nullopt;
        bool shortIn = in && e.done < r.TransferBufferLength;
        r.TransferBufferLength = static_cast<uint32_t>(e.done);
        if (status != zu::TransferStatus::Done) return failure(status);
        if (shortIn && (r.TransferFlags & USBD_SHORT_TRANSFER_OK) == 0)
            return Outcome{USBD_STATUS_ERROR_SHORT_TRANSFER, STATUS_UNSUCCESSFUL};
        return success();
    }

    std::optional<Outcome> selectLocked(decltype(URB::UrbSelectConfiguration)& select) {
        uint16_t value = 0;
        if (select.ConfigurationDescriptor != nullptr) {
            if (select.ConfigurationLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
                select.InterfaceCount > kUsbMaxInterfaces)
                return invalid(USBD_STATUS_INVALID_PARAMETER);
            for (uint32_t i = 0; i < select.InterfaceCount; ++i)
                if (select.Interface[i].NumberOfPipes > kUsbMaxPipes) return invalid(USBD_STATUS_INVALID_PARAMETER);
            value = select.ConfigurationDescriptor->bConfigurationValue;
        }
        uint32_t none = 0;
        std::optional<Outcome> outcome = controlLocked({0, zu::kSetConfiguration, value, 0, 0}, nullptr, none, 0);
        if (!outcome || !NT_SUCCESS(outcome->status)) return outcome;
        // Handles of an earlier configuration stop working.
        ++m_generation;
        m_pipes.clear();
        select.ConfigurationHandle = nullptr;
        if (value == 0) return outcome;
        select.ConfigurationHandle = handle(0);
        for (uint32_t i = 0; i < select.InterfaceCount; ++i) {
            USBD_INTERFACE_INFORMATION& info = select.Interface[i];
            info.InterfaceHandle = handle(0x80 + i);
            for (uint32_t p = 0; p < info.NumberOfPipes; ++p) {
                USBD_PIPE_INFORMATION& pipe = info.Pipes[p];
                if (pipe.MaximumTransferSize == 0) pipe.MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
                m_pipes.push_back({pipe.EndpointAddress, pipe.MaximumTransferSize});
                pipe.PipeHandle = handle(m_pipes.size());
            }
        }
        return outcome;
    }

    // Handles carry the configuration's generation, so a stale or made-up one is refused.
    void* handle(size_t index) const {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(m_generation) << 16 | index);
    }
    const Pipe* pipeLocked(USBD_PIPE_HANDLE h) const {
        auto value = reinterpret_cast<uintptr_t>(h);
        size_t index = value & 0xFFFF;
        if ((value >> 16) != m_generation || index == 0 || index > m_pipes.size()) return nullptr;
        return &m_pipes[index - 1];
    }

    const int m_number;
    const std::unique_ptr<zu::Function> m_owned;
    zu::Function& m_function;

    // Guarded by the function's lock (Held): the queue, the pipes and every call into the
    // function.
    std::list<Entry> m_queue;
    std::list<Entry> m_spare;  // nodes of entries that left the queue
    // m_queue's size, for the wake listener, which runs without the lock after a change made
    // under it: the lock orders the two, so the size needs no fence of its own.
    std::atomic<size_t> m_queued{0};
    std::atomic<bool> m_retry{false};    // the function may move a queued transfer now
    std::atomic<bool> m_serving{false};  // a thread passes over the queue
    std::vector<Pipe> m_pipes;
    uint32_t m_generation = 1;
    // A pass's pipes that wait and the requests it ended: the serving thread's (one at a time,
    // while m_serving is held), kept from pass to pass so that a pass allocates nothing.
    std::vector<unsigned> m_busy;
    std::vector<std::pair<IRP*, Outcome>> m_finished;

    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCondition;
    bool m_woken = false;
    bool m_stop = false;
    std::thread m_thread;
};

void CancelQueued(DEVICE_OBJECT*, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    static_cast<UsbHost*>(irp->DriverContext[0])->cancel(irp);
}

}  // namespace

std::unique_ptr<BusDevice> CreateUsbHost(int number, std::unique_ptr<usb::Function> function) {
    return std::make_unique<UsbHost>(number, std::move(function));
}

usb::Function* UsbFunctionOf(int number) {
    Hosts& hosts = AllHosts();
    std::lock_guard lock(hosts.mutex);
    auto it = hosts.byNumber.find(number);
    return it == hosts.byNumber.end() ? nullptr : &it->second->function();
}

size_t UsbRequestsQueued(int number) {
    Hosts& hosts = AllHosts();
    std::lock_guard lock(hosts.mutex);
    auto it = hosts.byNumber.find(number);
    return it == hosts.byNumber.end() ? 0 : it->second->queued();
}

}  // namespace nt
