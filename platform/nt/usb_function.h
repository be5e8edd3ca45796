// A USB function as the host controller drives it: its port, its default pipe and its bulk
// endpoints. The machine's USB devices implement it; the host controller of usb.h sits in
// front of one and turns the drivers' request blocks into these calls.
//
// Transfers never block. A call moves as many packets as the function answers now and returns
// Pending when it answers NAK; the host keeps the transfer (with the bytes done so far) and
// calls again after the wake listener has run. The listener runs after any change that may let
// a pending transfer go on, without the function's lock held, on whichever thread made the
// change; it must only signal the host's thread, never call back.
//
// One lock guards the function. A host takes it with lock() and keeps it across its own queue
// and pipes and the ...Locked calls it makes, so a transfer takes one lock, not one of the host
// and one of the function. The changes those calls make do not run the listener: unlock()
// reports them, and the host that made them acts on them itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace nt::usb {

// The eight bytes that open every control transfer.
struct SetupPacket {
    uint8_t requestType = 0;  // bit 7 device to host, bits 5-6 type, bits 0-4 recipient
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;  // bytes of the data stage
};

constexpr uint8_t kDirIn = 0x80;
constexpr uint8_t kTypeMask = 0x60, kTypeStandard = 0x00, kTypeVendor = 0x40;
constexpr uint8_t kRecipientMask = 0x1F, kRecipientDevice = 0, kRecipientEndpoint = 2;
// The standard requests a host sends.
constexpr uint8_t kClearFeature = 0x01, kGetDescriptor = 0x06, kSetConfiguration = 0x09;
constexpr uint16_t kFeatureEndpointHalt = 0;

enum class TransferStatus {
    Done,     // the transfer is complete; for IN a short packet or a full buffer ended it
    Pending,  // the function answered NAK: call again after a wake
    Stalled,  // the endpoint is halted or the request is refused
    Error,    // no answer: nothing on the port, or a packet was lost
};

struct ControlResult {
    TransferStatus status = TransferStatus::Done;
    size_t bytes = 0;  // data-stage bytes moved
};

// Port status bits, as a hub reports them.
constexpr uint32_t kPortEnabled = 0x01, kPortConnected = 0x02;

class Function {
public:
    virtual ~Function() = default;

    virtual void setWakeListener(std::function<void()> listener) = 0;

    virtual void lock() = 0;
    // True when a call made under the lock may have let a pending transfer go on.
    [[nodiscard]] virtual bool unlock() = 0;

    // Under the lock:
    // kPortConnected | kPortEnabled while plugged in and powered, else 0.
    virtual uint32_t portStatusLocked() const = 0;
    // Bus reset; false when nothing is connected or the function refuses it.
    virtual bool resetPortLocked() = 0;
    // One control transfer on the default pipe; `data` holds setup.length bytes.
    virtual ControlResult controlLocked(const SetupPacket& setup, uint8_t* data) = 0;
    // One bulk transfer; `done` carries the bytes moved between calls (0 at the start).
    virtual TransferStatus bulkInLocked(uint8_t endpoint, uint8_t* buffer, size_t length, size_t& done) = 0;
    virtual TransferStatus bulkOutLocked(uint8_t endpoint, const uint8_t* buffer, size_t length, size_t& done) = 0;

    // The same, each under the lock of its own; a change it makes runs the wake listener.
    uint32_t portStatus() {
        Held held(*this);
        return portStatusLocked();
    }
    bool resetPort() {
        Held held(*this);
        return resetPortLocked();
    }
    ControlResult control(const SetupPacket& setup, uint8_t* data) {
        Held held(*this);
        return controlLocked(setup, data);
    }
    TransferStatus bulkIn(uint8_t endpoint, uint8_t* buffer, size_t length, size_t& done) {
        Held held(*this);
        return bulkInLocked(endpoint, buffer, length, done);
    }
    TransferStatus bulkOut(uint8_t endpoint, const uint8_t* buffer, size_t length, size_t& done) {
        Held held(*this);
        return bulkOutLocked(endpoint, buffer, length, done);
    }

protected:
    // Runs the wake listener after a change made under the lock by a caller that is no host.
    virtual void wakeAfterUnlock() = 0;

    // The lock for one call made on its own, and its wake after.
    class Held {
    public:
        explicit Held(Function& f) : m_f(f) { m_f.lock(); }
        ~Held() {
            if (m_f.unlock()) m_f.wakeAfterUnlock();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        Function& m_f;
    };
};

}  // namespace nt::usb
