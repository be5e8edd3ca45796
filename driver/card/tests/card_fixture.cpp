/*
 * Runs the driver against simulated cards, with one machine and at most one open file at a time.
 * SetUp registers the driver and the card bus before a test boots anything. Boot describes a
 * single device and hands it to BootMachine, which closes the file and shuts the previous kernel
 * down first. Control sends each request through the file that Open left in m_file. TearDown
 * checks for leftover pool memory only after the kernel is down.
 */
#include "driver/card/tests/card_fixture.h"

#include "driver/card/card.h"
#include "machine/boot/card_bus.h"
#include "machine/boot/machine_boot.h"
#include "platform/clock/clock.h"
#include "platform/nt/dma.h"

#include <cstdlib>
#include <cstring>

namespace zcard::test {

int16_t Reply::zk() const { return i16(0); }

// A reply too short for the field reads as 0, which is also the success code; check status or
// returned where that matters.
int16_t Reply::i16(uint32_t at) const {
    int16_t v = 0;
    if (bytes.size() >= at + 2) std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

int32_t Reply::i32(uint32_t at) const {
    int32_t v = 0;
    if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

void CardTest::SetUp() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string pattern = "/tmp/zelk-card-test-XXXXXX";
    // mkdtemp writes the real name over the X's in place, so pattern holds the path only from here
    // on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_stateDir = pattern;
    setenv("ZELK_STATE_DIR", pattern.c_str(), 1);
    nt::RegisterDriver(CardDriverRegistration());
    // m_options is read when the bus calls this, not now, so a test can still change it before
    // Boot.
    zmachine::RegisterCardBus([this](const zsim::DeviceDesc&) { return m_options; });
    nt::ClearEventLog();
}

void CardTest::TearDown() {
    Close();
    nt::ShutdownKernel();
    EXPECT_TRUE(nt::PoolLedger().empty()) << nt::PoolLedgerText();
    nt::ResetDma();
    // Also undoes a clock scale left by a test that an ASSERT ended early.
    zclock::Clock::instance().reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_stateDir, ignored);
}

void CardTest::Boot(zsim::Connection connection, zsim::Model model, const std::map<std::string, uint32_t>& registry,
                    const std::vector<std::string>& faults) {
    zsim::MachineDesc machine;
    zsim::DeviceDesc device;
    device.connection = connection;
    device.model = model;
    for (const auto& [name, value] : registry) {
        // "Number" picks the device number and does not reach the registry map.
        if (name == "Number")
            device.number = static_cast<int>(value);
        else
            device.registry[name] = value;
    }
    for (const std::string& f : faults) device.faults.push_back({f, {}});
    machine.devices.push_back(device);
    BootMachine(machine);
}

void CardTest::BootMachine(const zsim::MachineDesc& machine) {
    Close();
    nt::ShutdownKernel();
    nt::ClearEventLog();
    zmachine::BootMachine(machine);
}

nt::NTSTATUS CardTest::OpenStatus(int number) {
    Close();
    return nt::IoOpenDevice(L"\\DosDevices\\Kiv" + std::to_wstring(number), nt::GENERIC_READ | nt::GENERIC_WRITE, false,
                            &m_file);
}

nt::FILE_OBJECT* CardTest::Open(int number) {
    nt::NTSTATUS status = OpenStatus(number);
    EXPECT_EQ(status, nt::STATUS_SUCCESS);
    if (status != nt::STATUS_SUCCESS) m_file = nullptr;
    return m_file;
}

Reply CardTest::Control(uint32_t code, const void* input, uint32_t inLength, uint32_t outLength) {
    Reply r;
    r.bytes.assign(outLength, 0);
    r.status = nt::IoDeviceControl(m_file, code, input, inLength, r.bytes.data(), outLength, &r.returned);
    // Cuts the zeroed buffer to what the driver returned, so tests cannot mistake the filler for
    // an answer.
    r.bytes.resize(r.returned);
    return r;
}

void CardTest::Close() {
    if (m_file) nt::IoCloseFile(m_file);
    m_file = nullptr;
}

std::vector<uint32_t> CardTest::EventIds() const {
    std::vector<uint32_t> ids;
    for (const nt::EventLogEntry& e : nt::EventLogEntries()) ids.push_back(e.errorCode);
    return ids;
}

std::vector<uint32_t> CardTest::DumpOf(uint32_t id) const {
    for (const nt::EventLogEntry& e : nt::EventLogEntries())
        if (e.errorCode == id) return e.dumpData;
    return {};
}

// The lock calls used here do not raise the IRQL, so the caller must already be at DISPATCH_LEVEL,
// with a file open.
void CardTest::GiveUpBlockAtDpcLevel() {
    zcard::CardExt* card = zcard::Card(m_file->DeviceObject);
    nt::KeAcquireSpinLockAtDpcLevel(zcard::Lock(card));
    zcard::AbortTransfer(card);
    nt::KeReleaseSpinLockFromDpcLevel(zcard::Lock(card));
}

}  // namespace zcard::test
