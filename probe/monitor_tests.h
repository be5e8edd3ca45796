// The Monitor test: the device's resident monitor is asked for its revision, memory sizes,
// configuration EEPROM header, capabilities, sequencer, FPGA, flash directory and top boxes,
// the answers are checked against the model's limits, and debug access (grab, ramp, poke, peek,
// free) is exercised. What it learns stays in the tester for the information report.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class CZelkTester;

// The main unit ([0]) or a top box ([1] to [6]).
struct BoxRecord {
    int32_t type = -1;     // the raw "CONFIG,T" kind; -1 none
    int32_t revision = 0;  // revision letter index, 0 = "A"
    int32_t serial = 0;
    // The main unit only.
    uint8_t adcGains = 0, dacGains = 0, unipolarDacs = 0;
};

// The configuration EEPROM's header.
struct EepromHeader {
    uint8_t functionalLevel = 0;
    uint8_t revision = 0;  // letter index, 0 = "A"
    uint16_t serial = 0;
};

// What the Monitor test learns; every field at its value before anything is learnt.
struct MonitorFacts {
    int32_t nCapabilities = 0;            // bit 0 scatter-gather to the host, bit 1 DAC silo
    int32_t nSwitches = 0;                // bit 15 valid, bits 0-7 switch pack, 8-11 rotary
    std::array<uint32_t, 3> serial = {};  // silicon serial number words 1 to 3
    EepromHeader header;
    uint32_t nBaseMemory = 0, nExpansionMemory = 0;
    float fUnitVolts = 5.0f;
    int32_t nTemperature = 0;
    int32_t nSync = -1;
    int32_t nSeqSpeed = 0, nSeqRevision = 0, nSeqChannels = 0, nAdcBlock = 0, nAdcPorts = 0, nDacPorts = 0;
    uint32_t fpgaBuild = 0, fpgaVersion = 0, fpgaCompile = 0;
    std::array<BoxRecord, 7> boxes = {};
    std::array<int32_t, 4> versions = {-1, -1, -1, -1};  // digital CPLD, FPGA, analogue CPLD, FPGA
};

// The monitor revision below which a model is too old to test reliably.
bool MonitorTooOld(int32_t model, int32_t revision);
// The first (register) and second (memory) debug addresses of a model.
uint32_t DebugRegisterAddress(int32_t model);
uint32_t DebugMemoryAddress(int32_t model, uint32_t baseMemory);

class CMonitorTests {
public:
    explicit CMonitorTests(CZelkTester& tester) : m_tester(tester) {}

    bool RunMonitorTest();
    // The revision, or the negative status of the failed query.
    int32_t CheckMonitorRevision();
    void ReadEepromHeader();
    void CheckMemory();
    void ReadSequencerInfo();
    void ReadFpgaInfo();
    // The switch byte and the rotary value, asking the device when nothing valid is known.
    bool ReadSwitches(int32_t& switches, int32_t& rotary);
    bool ReadFlashAndTopBoxes();
    void CheckTopboxEeprom();
    void TestGrabFree();

private:
    // "INFO,S,<item>;" for one number; a failure is diagnosed and leaves `value` as it was.
    bool Info(int item, int32_t& value, bool informationQuery = true);
    bool Query(const char* command, int32_t* values, int n, const wchar_t* readFailure = nullptr);
    void Log(const std::wstring& line);
    int32_t RampCheck(uint32_t address, int32_t repeats, bool isLong);
    void PokeCheck(uint32_t address, int32_t size, bool memory);
    bool PeekCheck(uint32_t address, int32_t size, uint32_t expected, uint32_t mask, bool memory);
    void ReportDebugError(const wchar_t* name, int32_t size, bool write, bool memory, int32_t status,
                          uint32_t address = 0, uint32_t expected = 0, uint32_t read = 0);

    CZelkTester& m_tester;
};
