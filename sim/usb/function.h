// The USB function of a simulated Zelk device: its descriptors, the default pipe with the
// vendor requests of the firmware, the bulk pipes for characters and blocks, the port it is
// plugged into, and the USB faults. A simulated host controller drives it.
//
// Threads: every public member may be called from any thread; one lock, the device's, guards
// the function and the device behind it, and nothing in it sleeps or waits. Calls on one function are served one at a time, so a
// host may run its pipes from one thread or several. A host holds that lock (lock(), unlock())
// across its own queue and the ...Locked members.
//
// Transfers never block. A call moves as many packets as the function answers now and returns
// Pending when it answers NAK; the host keeps the transfer (with the bytes done so far) and
// calls again after the wake listener has run. Cancelling is the host's business: it just
// stops calling. The wake listener runs after any change that may let a pending transfer go
// on: data moved, the device produced output, the port changed. It runs without the
// function's lock held, on whichever thread made the change (possibly the host's own thread
// at the end of one of these calls); it must only signal the host's thread, never call back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/device/device.h"
#include "sim/usb/descriptors.h"

namespace zsim::usb {

class UsbFunction final : public nt::usb::Function {
public:
    // Throws std::invalid_argument for a device that is not on USB or a model without a USB
    // interface, for options out of range, for a bad lost-usb-packets line and for a
    // usb-endpoint-stall line naming an endpoint the configuration lacks.
    explicit UsbFunction(const DeviceDesc& desc, Options options = {});
    ~UsbFunction() override;
    UsbFunction(const UsbFunction&) = delete;
    UsbFunction& operator=(const UsbFunction&) = delete;

    // The Zelk device behind the interface. Its faults (device faults and lost-usb-packets)
    // may be switched at any time; everything else of it is reached through the USB function.
    Device& device() { return *m_device; }
    Speed speed() const { return m_speed; }
    const Descriptors& descriptors() const { return m_descriptors; }

    void setWakeListener(std::function<void()> listener) override;
    void lock() override;
    bool unlock() override;

    // --- Port ----------------------------------------------------------------------------------
    // kPortConnected | kPortEnabled while plugged in and powered, else 0 (portStatus()).
    uint32_t portStatusLocked() const override;
    // Bus reset: ends every transfer's state, the block and the debug loop, empties the
    // device's buffers and keeps the configuration the host selected (the hub restores it).
    // The status reads busy for 50 ms after. False when nothing is connected or an endpoint
    // is wedged (resetPort()).
    bool resetPortLocked() override;
    // Unplugging leaves an empty port: every request gets Error. Plugging in again brings a
    // fresh, unconfigured function (loaded commands and memory of the device stay).
    void unplug();
    void plug();

    // --- Transfers -----------------------------------------------------------------------------
    // One control transfer on the default pipe; `data` holds setup.length bytes (control()).
    ControlResult controlLocked(const SetupPacket& setup, uint8_t* data) override;
    // One bulk transfer on an endpoint of the configuration; `done` carries the bytes moved
    // between calls, 0 at the start (bulkIn(), bulkOut()).
    TransferStatus bulkInLocked(uint8_t endpoint, uint8_t* buffer, size_t length, size_t& done) override;
    TransferStatus bulkOutLocked(uint8_t endpoint, const uint8_t* buffer, size_t length, size_t& done) override;

    // --- USB faults (test API) -----------------------------------------------------------------
    static constexpr int kEveryVendorRequest = -1;
    enum class RequestFault {
        Hang,   // NAK for ever: the host's request never completes
        Stall,  // the request fails
    };
    // Vendor requests of that code (or all) meet the fault until released.
    void faultVendorRequests(RequestFault fault, int request = kEveryVendorRequest);
    void releaseVendorRequests();
    // Halts the endpoint until the host clears the halt (or resets the port). A wedged endpoint
    // also refuses the clear and makes port resets fail, until it is unplugged.
    void stallEndpoint(uint8_t endpoint, bool wedged = false);
    // The machine description's usb-request-hang, usb-request-stall and usb-endpoint-stall lines
    // are these faults from the start, each once its `after` requests or bytes have passed.

private:
    struct EndpointState {
        Endpoint info;
        bool halted = false;
        bool wedged = false;
        bool lastFull = false;         // the last IN packet had the maximum size
        uint64_t passed = 0;           // data bytes moved through it since the switch-on
        std::optional<Fault> haltDue;  // a usb-endpoint-stall line that has not halted it yet
        std::vector<uint8_t> pending;  // OUT bytes acknowledged but not yet taken by the device
    };
    enum class Packet { Ack, Nak, Babble };

    struct RequestFaultLine {
        RequestFault fault;
        int request;     // or kEveryVendorRequest
        uint32_t after;  // requests still answered before the fault
    };

    bool connectedLocked() const;
    bool haltedLocked(EndpointState& e);
    ControlResult vendorFaultedLocked(const SetupPacket& setup, uint8_t* data);
    EndpointState* endpointLocked(uint8_t address);
    void resetEndpointsLocked();
    bool loseLocked(bool in);
    Packet inPacketLocked(EndpointState& e, uint8_t* buffer, size_t capacity, size_t& n);
    void drainLocked();
    bool outReadyLocked(EndpointState& e, size_t n);
    size_t outAcceptLocked(EndpointState& e, const uint8_t* data, size_t n);
    size_t packetsAtOnceLocked(const EndpointState& e) const;
    bool blockLocked(bool toDevice) const;
    ControlResult standardLocked(const SetupPacket& setup, uint8_t* data);
    ControlResult vendorLocked(const SetupPacket& setup, uint8_t* data);
    void statusLocked(uint8_t* reply);
    void wakeAfterUnlock() override { wake(); }
    void wake();

    const Speed m_speed;
    const Descriptors m_descriptors;
    std::unique_ptr<Device> m_device;

    // Guarded by the device's lock (lock(), unlock()).
    std::vector<EndpointState> m_endpoints;
    bool m_plugged = true;
    uint8_t m_configuration = 0;
    uint64_t m_busyUntil = 0;             // platform microseconds
    std::optional<BlockRequest> m_block;  // the last request handed to the host
    size_t m_faultsReported = 0;          // self-test faults already shown in a status reply
    uint64_t m_lostCount = 0;             // packets counted while lost-usb-packets is on
    std::optional<RequestFaultLine> m_requestFault;
    uint32_t m_debugAddress = 0, m_debugSize = 0, m_debugRepeat = 0, m_debugDefault = 0, m_debugMask = 0;

    bool m_outWaiting = false;   // an endpoint may hold OUT bytes the device has not taken
    bool m_wakePending = false;  // a wake to run (or to report) once the lock is released
    // A wake under way (the device's timer thread makes them too) ends before its listener
    // is replaced: a host that goes away first waits for it. A wake counts itself in before it
    // looks whether a listener may be called, so it is called, not copied, and a wake takes
    // no lock.
    std::mutex m_wakeReplace;           // one replacement at a time
    std::atomic<bool> m_wakeOn{false};  // m_wake may be called
    std::atomic<int> m_wakeCalls{0};    // wakes under way
    std::function<void()> m_wake;
};

}  // namespace zsim::usb
