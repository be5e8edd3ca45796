// A small scripted driver for the kernel stand-in's tests, and the fixture that boots a test
// machine with it. Not a product driver: it serves a few control codes that show what the I/O
// manager does.
#pragma once

#include "machine/machine.h"
#include "platform/nt/nt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace zktest {

constexpr uint32_t kDeviceType = 0x8001;
constexpr uint32_t TestCode(uint32_t n) { return nt::CTL_CODE(kDeviceType, 0x900 + n, nt::METHOD_BUFFERED, 0); }

constexpr uint32_t TEST_ECHO = TestCode(0);        // output = input, Information = input length
constexpr uint32_t TEST_PARTIAL = TestCode(1);     // writes byte 0 only (0x5A), Information = 4
constexpr uint32_t TEST_OVERRUN = TestCode(2);     // Information = output length + 1
constexpr uint32_t TEST_FAIL = TestCode(3);        // writes the output, STATUS_INVALID_PARAMETER
constexpr uint32_t TEST_PEND = TestCode(4);        // pends with a cancel routine
constexpr uint32_t TEST_IS32 = TestCode(5);        // byte 0: IoIs32bitProcess
constexpr uint32_t TEST_HOLD_EVENT = TestCode(6);  // input u64 handle; output i32 status
constexpr uint32_t TEST_SIGNAL = TestCode(7);      // sets the held event
constexpr uint32_t TEST_DROP_EVENT = TestCode(8);  // dereferences the held event
constexpr uint32_t TEST_LOG = TestCode(9);         // input u32 id, u32 dump 0, u32 dump 1

struct Counters {
    std::atomic<int> creates{0}, cleanups{0}, closes{0}, cancelStops{0}, cancelRemoves{0}, surprises{0}, removes{0};
    std::atomic<int> powerRequests{0};
    std::atomic<int> startResources{0};  // partial descriptors of the last start's translated list
};
Counters& DriverCounters();

// Waits (passive level) until the driver holds a pending TEST_PEND request and returns it.
nt::IRP* WaitForPendingRequest();

// The driver for all connection kinds.
nt::DriverRegistration TestDriverRegistration();

// A machine of USB devices with these numbers; `diagnose` non-zero makes the driver's start fail.
zsim::MachineDesc TestMachine(const std::vector<int>& numbers, uint32_t diagnose = 0);

// Registers the test driver, points the device state at a fresh folder and boots `TestMachine({1})`;
// tear-down shuts the kernel down and resets the clock.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Boots another machine (the one of SetUp is shut down first).
    void Reboot(const zsim::MachineDesc& machine);

    std::filesystem::path m_stateDir;
};

}  // namespace zktest
