// A transport that plays the device's side for the common service, a small driver around it,
// and the fixture that boots a machine with one USB device (Kiv1) and one card (Kiv2).
#pragma once

#include "driver/common/zkdevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace zdrvtest {

struct Started {
    uint16_t area;
    bool toHost;
    uint32_t offset;
    uint32_t length;
};

// Plays the interface of its variant: pipelines for USB, interrupt enables and a DMA channel
// for the card; the other kind's operations keep the service's defaults.
class TestTransport : public zdrv::ZkTransport {
public:
    TestTransport(zdrv::ZkDeviceExt* ext, bool usb) : m_ext(ext), m_usb(usb) {}

    // Device side. Characters (card: a 0x9B starts a request whose header follows in `bytes`).
    void DeliverCharacters(const std::vector<uint8_t>& bytes);
    // USB: one received packet, as the input read completes it.
    void DeliverPacket(const std::vector<uint8_t>& packet);
    // The escape and `header` as this driver's device sends them.
    void SendRequest(const std::vector<uint8_t>& header);
    // Ends the running transfer: to the host it writes `fill` over the block first.
    void FinishTransfer(bool completed = true, uint8_t fill = 0xA5);
    // Takes what waits in the output ring (as the device reads it).
    std::vector<uint8_t> DrainOutput();

    // Made to start transfers and finish them at once (as a card's port I/O does).
    std::atomic<bool> finishAtOnce{false};
    // Made to want a channel when it starts a transfer (as a card waiting for its DMA adapter
    // does); each request for it counts, and one made under the area lock counts as misplaced.
    std::atomic<bool> channelOnStart{false};
    std::atomic<int> channelRequests{0}, channelRequestsUnderAreaLock{0};
    // What starting an output write and clearing the pipe errors give.
    std::atomic<nt::NTSTATUS> outputWriteStatus{nt::STATUS_SUCCESS}, pipeErrorStatus{nt::STATUS_SUCCESS};

    std::vector<Started> started();
    std::atomic<int> inputReads{0}, outputWrites{0}, interruptUpdates{0}, resets{0}, resetsIfNeeded{0}, stateChecks{0},
        forcedResets{0}, cancels{0};

    // ZkTransport
    nt::NTSTATUS StartInputRead() override;
    nt::NTSTATUS StartOutputWrite() override;
    void CancelPipeline(zdrv::Pipeline which) override;
    void UpdateInterruptEnables() override;
    bool StartTransfer() override;
    void RequestChannel() override;
    void ResetInterface() override;
    void ResetIfNeeded(bool ringCondition) override;
    void ResetOnRequest() override;
    void ResetWithRings() override;
    void ResumeAfterDroppedHold() override;
    bool CharacterPathIdle() override;
    bool Usable() override;
    int16_t UnknownWireType() override;
    void CheckState() override;
    void ForceReset() override;
    nt::NTSTATUS ClearPipeErrors() override;
    uint32_t DriverVersion() override;
    uint32_t TransferFlags() override;
    void Addresses(int32_t addresses[3]) override;
    nt::NTSTATUS ServeOwnCode(nt::IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) override;

private:
    bool usb() const { return m_usb; }
    // Releases the lock taken at `old` and asks for a channel when the state wants one.
    void Unlock(nt::KSPIN_LOCK* lock, nt::KIRQL old, zdrv::RequestState state);

    zdrv::ZkDeviceExt* m_ext;
    const bool m_usb;
    std::mutex m_mutex;
    std::vector<Started> m_started;
};

// The transport of the device with that machine number (while the kernel runs).
TestTransport& TransportOf(int number);
zdrv::ZkDeviceExt* ExtOf(int number);

// The test driver, for machines of any connection kinds (USB ones get the USB variant).
nt::DriverRegistration CommonTestDriver();

struct Variant {
    const char* name;
    bool usb;
    int number;  // machine number and \\.\Kiv<n>
};
constexpr Variant kUsb{"Usb", true, 1};
constexpr Variant kCard{"Card", false, 2};

struct Result {
    nt::NTSTATUS status = 0;
    uint32_t bytes = 0;
    std::vector<uint8_t> out;
    int16_t zk() const;  // the reply's status word
    int16_t i16(size_t at) const;
    uint32_t u32(size_t at) const;
};

// Boots the two-device machine and opens the variant's device (64-bit caller unless asked).
class DriverTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override;
    void TearDown() override;

    bool usb() const { return GetParam().usb; }
    TestTransport& device() { return TransportOf(GetParam().number); }
    zdrv::ZkDeviceExt* ext() { return ExtOf(GetParam().number); }

    // Closes and opens again, as a 32-bit or 64-bit caller.
    void Reopen(bool caller32);
    // The output buffer starts as 0xEE bytes: what the driver returns replaces them.
    Result Control(uint32_t code, const std::vector<uint8_t>& in, uint32_t outLength = ZK_IO_REPLY_SIZE);
    Result Control(uint32_t code) { return Control(code, std::vector<uint8_t>(ZK_IO_PARAMS_SIZE, 0)); }

    int16_t SetArea(uint16_t area, void* buffer, uint32_t length, uint32_t code = CTL_SET_AREA, uint16_t flag = 0);
    int16_t UnsetArea(uint16_t area);
    int16_t SetEvent(uint32_t area, uint64_t handle, bool toHost, uint32_t start, uint32_t length);
    // Circular block request or release: {status, offset, size}.
    std::vector<uint32_t> CircBlock(uint32_t code, int32_t area, uint32_t offset = 0, uint32_t size = 0);

    nt::FILE_OBJECT* m_file = nullptr;
    bool m_caller32 = false;
    std::filesystem::path m_stateDir;
};

// A buffer of `size` bytes mapped below 4 GB (a 32-bit caller's memory).
class LowBuffer {
public:
    explicit LowBuffer(size_t size);
    ~LowBuffer();
    LowBuffer(const LowBuffer&) = delete;
    LowBuffer& operator=(const LowBuffer&) = delete;
    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    uint8_t* m_data;
    size_t m_size;
};

std::string VariantName(const ::testing::TestParamInfo<Variant>& info);

}  // namespace zdrvtest
