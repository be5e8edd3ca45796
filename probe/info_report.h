// The device information report: the selected device, its driver, the host and the program,
// written to the log after the Monitor test has gathered the device's facts. The lines are
// built from two records, the device's facts and the host's, so each can be checked alone.
#pragma once

#include "probe/flash_directory.h"
#include "probe/monitor_tests.h"

#include <cstdint>
#include <string>
#include <vector>

class CZelkTester;
class ProbeLog;

// The host: the kernel and the distribution stand where another system names its version, and
// the limit of lockable memory is the process's working set (what page locking depends on).
struct OsFacts {
    std::wstring system = L"Linux";  // uname: the kernel's name
    std::wstring distribution;       // os-release PRETTY_NAME
    std::wstring release;            // uname: the kernel's release
    bool workingSetKnown = true;
    uint64_t workingSetMinimum = 0, workingSetMaximum = 0;  // bytes: soft and hard lock limits
};
OsFacts ReadOsFacts();

// Everything the report prints about the device and the program.
struct InfoFacts {
    int32_t nType = -1;
    int32_t nFirmware = -1;
    int32_t nNumber = 0;
    std::wstring name;
    int32_t nDriverMajor = 0, nDriverMinor = 0, nDriverType = 0;
    int32_t nTransferFlags = -1;
    int32_t nMonitorRev = 0;
    std::wstring strMonitorRev;
    uint32_t nLibVersion = 0;       // the word ZkInitLib gave at start
    int16_t nWorkingSetStatus = 0;  // what ZkWorkingSet gave at start
    MonitorFacts monitor;
    FlashDirectory flashSlots = {};
};
InfoFacts FactsOf(const CZelkTester& tester, uint32_t libraryVersion, int16_t workingSetStatus);

// The lines, in the report's order; a builder with nothing to say gives no line.
std::wstring DescribeSystem(const OsFacts& os);
std::wstring ProgramLine(uint32_t libraryVersion);
std::wstring WorkingSetLine(const OsFacts& os, int16_t workingSetStatus);
std::wstring DriverLine(const InfoFacts& facts);
bool NewerMonitorAvailable(const InfoFacts& facts);
std::wstring DeviceLine(const InfoFacts& facts);
std::vector<std::wstring> MemoryLines(const InfoFacts& facts);
std::vector<std::wstring> TransferLines(const InfoFacts& facts);
std::vector<std::wstring> PortLines(const InfoFacts& facts);
std::vector<std::wstring> SequencerLines(const InfoFacts& facts);
std::vector<std::wstring> SwitchAndSerialLines(const InfoFacts& facts);
std::vector<std::wstring> FlashLines(const InfoFacts& facts);
std::wstring VersionsLine(const InfoFacts& facts);
std::vector<std::wstring> TopBoxLines(const InfoFacts& facts);
std::vector<std::wstring> AdviceLines(const InfoFacts& facts);
// "%2u/%02u/20%02u %02u:%02u:%02u" of an FPGA date word; empty for 0.
std::wstring FpgaDateText(uint32_t word);
// "%u.%u.%u %02x" of an FPGA version word, its bytes from the highest; empty for 0.
std::wstring FpgaVersionText(uint32_t word);

std::vector<std::wstring> ReportLines(const InfoFacts& facts, const OsFacts& os);

// The information command: opens the device the settings name, runs the Monitor test, closes
// it, then writes the report. Nothing but the open's failure when the device does not open.
void ShowDeviceInfo(CZelkTester& tester, ProbeLog& log, uint32_t libraryVersion, int16_t workingSetStatus,
                    const OsFacts& os);
