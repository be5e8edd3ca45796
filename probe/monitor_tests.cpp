/*
 * Runs text queries and debug-access checks on an open Zelk device, stores the answers in the
 * tester's MonitorFacts and logs those outside the model's limits. RunMonitorTest fixes the order:
 * CheckMonitorRevision comes first because later steps choose their commands by m_nMonitorRev, and
 * CheckMemory comes before TestGrabFree because model 1's debug memory address depends on
 * nBaseMemory. Text queries go through Query or Info to the tester's SendAndRead, while EEPROM
 * blocks arrive through transfer area 0. The debug checks share one grab of the device and pass
 * their findings to ReportDebugError.
 */
#include "probe/monitor_tests.h"

#include "probe/format_text.h"
#include "probe/tester.h"

#include "device/configzelk.h"
#include "platform/win32/textconv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Size codes for the ramp, poke and peek calls, not byte counts: code 3 goes with a full 32-bit
// mask in PokeCheck.
constexpr int kLongSize = 3;
constexpr int kByteSize = 1;
const wchar_t kAreaFailure[] = L"Error while setting up transfer area";
const wchar_t kShortReply[] = L"Corrupt or short string received";

// The lowest byte comes first: 00 00 10 00 gives 0x100000. The top byte is cast before its shift
// so that a value of 0x80 or more does not run into the sign bit of an int.
uint32_t LittleEndian32(const uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

// The bounds mix < and <=: model 3 is accepted from revision 11, model 4 from 2, and models 5 to 7
// from 1. Model 8 and unknown models are never too old.
bool MonitorTooOld(int32_t model, int32_t revision) {
    switch (model) {
    case 0: return revision < 25;
    case 1: return revision < 18;
    case 2: return revision < 9;
    case 3: return revision <= 10;
    case 4: return revision < 2;
    case 5:
    case 6:
    case 7: return revision <= 0;
    default: return false;
    }
}

uint32_t DebugRegisterAddress(int32_t model) {
    switch (model) {
    case 0: return 0xEE3A;
    case 1: return 0xFE70013A;
    case 2: return 0xC0000510;
    case 3: return 0x40010040;
    case 4:
    case 6: return 0x310000B8;
    case 5: return 0x8100007C;
    case 7: return 0xE000007C;
    case 8: return 0xC000007C;
    default: return 0;
    }
}

// Only model 1 looks at baseMemory: up to 0x40000 bytes (262144) it uses 50000, above that 150000.
// A base size still at 0 therefore picks the lower address. Models 2, 4 and 6 take the default.
uint32_t DebugMemoryAddress(int32_t model, uint32_t baseMemory) {
    switch (model) {
    case 0: return 50000;
    case 1: return baseMemory <= 0x40000 ? 50000 : 150000;
    case 3:
    case 5:
    case 7: return 16000000;
    case 8: return 0x70040000;
    default: return 700000;
    }
}

void CMonitorTests::Log(const std::wstring& line) {
    if (m_tester.m_pLog != nullptr) m_tester.m_pLog->AddLine(line);
}

bool CMonitorTests::Query(const char* command, int32_t* values, int n, const wchar_t* readFailure) {
    return m_tester.SendAndRead(command, values, n, readFailure);
}

// The reply goes into a local first, so callers may pass a stored fact directly and ignore the
// result: a failed query keeps the earlier value.
bool CMonitorTests::Info(int item, int32_t& value, bool informationQuery) {
    char command[24];
    std::snprintf(command, sizeof command, "INFO,S,%d;", item);
    int32_t answer = 0;
    if (!Query(command, &answer, 1)) {
        m_tester.DiagnoseWithErr(informationQuery);
        return false;
    }
    value = answer;
    return true;
}

// Returns false only when the device is not open, the reset check or KILL fails, the revision
// cannot be read, or the flash and top box step fails. Findings of the memory, sequencer, FPGA and
// debug steps are reported without ending the test.
bool CMonitorTests::RunMonitorTest() {
    if (m_tester.m_hDevice < 0) return false;
    if (!m_tester.CheckBeforeReset(true, L"Monitor test")) return false;
    if (!m_tester.SendAndRead(";KILL;", nullptr, 0)) return false;
    if (CheckMonitorRevision() < 0) return false;
    m_tester.m_nTransferFlags = static_cast<int16_t>(ZkTransferFlags(m_tester.m_hDevice));

    MonitorFacts& facts = m_tester.m_monitor;
    if (m_tester.m_nType == 0) {
        facts.nCapabilities = 0;
    } else {
        Info(32, facts.nCapabilities);
        Info(40, facts.nSwitches);
        // The serial words are unsigned while Info fills a signed number, so each goes through a
        // local and is stored only after a successful answer.
        for (int word = 0; word < 3; ++word) {
            int32_t value = static_cast<int32_t>(facts.serial[word]);
            if (Info(42 + word, value)) facts.serial[word] = static_cast<uint32_t>(value);
        }
    }
    CheckMemory();
    ReadSequencerInfo();
    // The standard model has neither an FPGA nor the INFO command that would ask for it.
    if (m_tester.m_nType != 0) ReadFpgaInfo();
    if (!ReadFlashAndTopBoxes()) return false;
    TestGrabFree();
    return true;
}

// The reply packs two numbers: 2005 is shown as "2.05" and stored as 5. Only the part below 1000
// is kept in m_nMonitorRev and compared with the model limits. A monitor that is too old is
// reported, but its revision is still returned, so the caller goes on.
int32_t CMonitorTests::CheckMonitorRevision() {
    int32_t revision = ZkMonitorRev(m_tester.m_hDevice);
    if (revision < 0) {
        m_tester.ReportError(L"Failure sending text to Zelk", revision);
        return revision;
    }
    m_tester.m_nMonitorRev = revision % 1000;
    m_tester.m_strMonitorRev = FormatText(L"%d.%02d", revision / 1000, revision % 1000);
    if (MonitorTooOld(m_tester.m_nType, m_tester.m_nMonitorRev))
        m_tester.ReportError(L"Zelk monitor ROM is too old for reliable operation", 0);
    return m_tester.m_nMonitorRev;
}

// Newer monitors answer INFO queries for the serial and revision; the others have six header bytes
// copied into a transfer area. The model and revision tested here must already be set by
// CheckMonitorRevision.
void CMonitorTests::ReadEepromHeader() {
    EepromHeader& header = m_tester.m_monitor.header;
    const int32_t model = m_tester.m_nType;
    const int32_t revision = m_tester.m_nMonitorRev;
    if (model >= 5 || (model == 3 && revision >= 27) || (model == 4 && revision >= 6)) {
        // INFO supplies no functional level, so on this path it stays 0, which passes
        // CheckMemory's upper limit of 25.
        header = EepromHeader{};
        int32_t value = 0;
        if (Info(27, value)) header.serial = static_cast<uint16_t>(value);
        if (Info(26, value)) header.revision = static_cast<uint8_t>(value);
        return;
    }
    uint8_t area[6];
    // Bytes that the device does not fill stay 0xFF. The header then reads as level 255 and
    // revision 255, and both are over the limits that CheckMemory logs.
    std::memset(area, 0xFF, sizeof area);
    ZkStatus status = ZkSetTransArea(m_tester.m_hDevice, 0, area, sizeof area, 0);
    if (status != ZK_OK) {
        m_tester.ReportError(kAreaFailure, status);
        return;
    }
    int32_t reply[2] = {};
    m_tester.SendAndRead("CONFIG,RH,0,6;ERR;", reply, 2, kAreaFailure, kAreaFailure);
    // Area 0 is released while the local buffer it was set on still exists, and before any other
    // step sets the same area.
    ZkUnSetTransfer(m_tester.m_hDevice, 0);
    header.functionalLevel = area[2];
    header.revision = area[3];
    header.serial = static_cast<uint16_t>(area[4] | area[5] << 8);
}

// Stores the memory sizes, then compares them and the EEPROM header with what the model allows.
// Mismatches are only logged. A failed MEMTOP query returns early, leaving the header and the
// analogue facts further down as they were.
void CMonitorTests::CheckMemory() {
    MonitorFacts& facts = m_tester.m_monitor;
    const int32_t model = m_tester.m_nType;
    int32_t values[3] = {};
    if (model == 0) {
        if (Query("KILL;MEMTOP;", values, 2)) {
            facts.nExpansionMemory = static_cast<uint32_t>(values[0]);
            // Here the base size is the difference of the two answers, whereas the newer models
            // report base and expansion sizes directly.
            facts.nBaseMemory = static_cast<uint32_t>(values[0] - values[1]);
        }
        return;  // the standard model has no more to check
    }
    if (!Query("MEMTOP,D;", values, 3)) return;
    facts.nBaseMemory = static_cast<uint32_t>(values[1]);
    facts.nExpansionMemory = static_cast<uint32_t>(values[2]);
    ReadEepromHeader();

    const uint32_t base = facts.nBaseMemory;
    const int fl = facts.header.functionalLevel;
    const int r = facts.header.revision;
    const wchar_t kUnexpectedSize[] = L"Unexpected base memory size for this Zelk type";
    const wchar_t kBadLevel[] = L"Functional level in EEPROM appears incorrect";
    const wchar_t kMismatch[] = L"EEPROM functional level doesn't match revision";
    const wchar_t kBadRevision[] = L"Revision in EEPROM appears incorrect";
    if (model == 1) {
        // Level 0 allows at most 0x40000 bytes of base memory; levels 1 and 2 need 0x80000 to
        // 0x100000, both ends included. Higher levels have no size check.
        if ((fl == 0 && base >= 0x40001) || ((fl == 1 || fl == 2) && (base > 0x100000 || base < 0x80000)))
            Log(kUnexpectedSize);
        if (fl >= 26) Log(kBadLevel);
        if (r <= 4) {
            // Revisions 0 to 2 go with level 0, revision 3 with level 1 and revision 4 with level
            // 2. Revisions 5 to 26 are accepted without a comparison.
            int expected = r <= 2 ? 0 : r - 2;
            if (fl != expected) Log(kMismatch);
        } else if (r >= 27) {
            Log(kBadRevision);
        }
        uint8_t area[10] = {};
        if (ZkSetTransArea(m_tester.m_hDevice, 0, area, sizeof area, 0) != ZK_OK) {
            Log(kAreaFailure);
        } else {
            int32_t reply[2] = {};
            if (m_tester.SendAndRead("CONFIG,RC,0,10,0;ERR;", reply, 2)) {
                // The expansion size is in bytes 6 to 9 of the block, lowest byte first. The reply
                // pair 253 and 3 counts as size 0, so it matches a unit whose MEMTOP answer shows
                // no expansion memory.
                uint32_t size = reply[0] == 253 && reply[1] == 3 ? 0 : LittleEndian32(area + 6);
                if (size != facts.nExpansionMemory) Log(L"Expansion RAM size in EEPROM is incorrect");
            }
            ZkUnSetTransfer(m_tester.m_hDevice, 0);
        }
    } else {
        // The limits are inclusive, and equal limits demand one exact size, as for models 2 and 8.
        // A model without a case accepts anything up to 0x80000000.
        uint32_t low = 0, high = 0x80000000;
        switch (model) {
        case 2: low = high = 0x100000; break;
        case 3: low = 0x800000, high = 0x10000000; break;
        case 4: low = 0x100000, high = 0x400000; break;
        case 5: low = 0x10000000, high = 0x40000000; break;
        case 6: low = 0x100000, high = 0xC00000; break;
        case 7: low = 0x40000000, high = 0x80000000; break;
        case 8: low = high = 0x2000000; break;
        default: break;
        }
        if (base < low || base > high) Log(kUnexpectedSize);
        if (fl > 25) Log(kBadLevel);
        // For model 2, revisions 0 and 1 go with level 0 and revision 2 with level 1. Its later
        // revisions get only the upper limit check.
        if (model == 2 && r <= 2) {
            if (fl != (r == 2 ? 1 : 0)) Log(kMismatch);
        } else if (r >= 27) {
            Log(kBadRevision);
        }
    }

    if (model < 3) return;
    // Defaults are set before the queries so that a refused one leaves 5 volts, temperature 0 and
    // sync -1 instead of values from an earlier run.
    facts.fUnitVolts = 5.0f;
    facts.nTemperature = 0;
    facts.nSync = -1;
    int32_t gain = 0;
    // The gain answer is scaled by 0.001, so 5000 becomes 5.0 volts. Model 3 below revision 18
    // keeps 5.0 whatever it answers, and zero or negative answers are ignored.
    if (Query("GAIN,M,1;", &gain, 1) && gain > 0)
        facts.fUnitVolts = model == 3 && m_tester.m_nMonitorRev < 18 ? 5.0f : static_cast<float>(gain * 0.001);
    if (model > 4) Info(31, facts.nTemperature);
    if (model > 3 || (model == 3 && m_tester.m_nMonitorRev > 22)) {
        int32_t sync = 0;
        if (Query("CONFIG,S?;", &sync, 1)) facts.nSync = sync;
    }
}

// Newer models answer INFO queries, and a failed speed query skips the rest. Model 0 has to load
// the ADCBST command and ask that instead.
void CMonitorTests::ReadSequencerInfo() {
    MonitorFacts& facts = m_tester.m_monitor;
    const int32_t model = m_tester.m_nType;
    if (model != 0) {
        if (!Info(19, facts.nSeqSpeed)) return;
        // Fixed at 2 for these models; only model 0 reports a sequencer revision of its own.
        facts.nSeqRevision = 2;
        Info(18, facts.nSeqChannels);
        Info(20, facts.nAdcBlock);
        if (model > 2) {
            Info(21, facts.nAdcPorts);
            Info(22, facts.nDacPorts);
        }
        return;
    }
    int32_t loaded = ZkLd(m_tester.m_hDevice, nullptr, "KILL,ADCBST");
    // Narrowing to 16 bits brings back the sign of the status: a result of 0x1FE0C is reported as
    // -500.
    if (loaded != 0) {
        // The low half is the status of the name that failed.
        m_tester.ReportError(L"Error loading ADCBST.CMD or the Zelk has no Z8 fitted",
                             static_cast<int16_t>(loaded & 0xFFFF));
    } else {
        int32_t values[4] = {};
        if (Query("ADCBST,Z;", values, 4)) {
            facts.nSeqSpeed = values[0];
            facts.nSeqRevision = values[1];
            facts.nSeqChannels = values[2];
            facts.nAdcBlock = values[3];
        } else {
            m_tester.DiagnoseWithErr(false);
        }
    }
    // Sent whether the load and the query worked or not, so that model 0 leaves this method by the
    // same way on each path.
    m_tester.SendAndRead(";KILL;", nullptr, 0);
}

void CMonitorTests::ReadFpgaInfo() {
    MonitorFacts& facts = m_tester.m_monitor;
    int32_t words[3] = {};
    // The three words count only as a set: the first failure stops the asking and clears all
    // three, so words from different runs never mix.
    if (Info(37, words[0]) && Info(38, words[1]) && Info(39, words[2])) {
        facts.fpgaBuild = static_cast<uint32_t>(words[0]);
        facts.fpgaVersion = static_cast<uint32_t>(words[1]);
        facts.fpgaCompile = static_cast<uint32_t>(words[2]);
    } else {
        facts.fpgaBuild = facts.fpgaVersion = facts.fpgaCompile = 0;
    }
}

// The stored word is used while its bit 15 is set; otherwise the device is asked, and the new word
// must have that bit too. For example 0x8312 gives switches 0x12 and rotary 3. On failure the
// outputs are untouched.
bool CMonitorTests::ReadSwitches(int32_t& switches, int32_t& rotary) {
    int32_t& word = m_tester.m_monitor.nSwitches;
    if (!(word & 0x8000) && !Info(40, word)) return false;
    if (!(word & 0x8000)) return false;
    switches = word & 0xFF;
    rotary = (word >> 8) & 0x0F;
    return true;
}

// Clears the box records before filling them again. Models below 3 stop after the flash directory
// with all versions at -1. For the others, any failed query ends the step, and with it the whole
// Monitor test.
bool CMonitorTests::ReadFlashAndTopBoxes() {
    MonitorFacts& facts = m_tester.m_monitor;
    if (!ReadFlashDirectory(m_tester)) return false;
    facts.boxes = {};
    const int32_t model = m_tester.m_nType;
    if (model < 3) {
        facts.versions = {-1, -1, -1, -1};
        return true;
    }
    // Refreshes m_nMonitorRev, which decides below whether model 3 can be asked about its boxes
    // (revision 15 or later).
    if (CheckMonitorRevision() < 0) return false;
    if (model == 3 || model == 5 || model == 7) CheckTopboxEeprom();
    for (int box = 1; box <= 6; ++box) {
        facts.boxes[box].type = -1;
        if (model > 3 || (model == 3 && m_tester.m_nMonitorRev > 14)) {
            char command[24];
            std::snprintf(command, sizeof command, "CONFIG,T,%d;", box);
            int32_t values[5] = {};
            if (!Query(command, values, 5, kShortReply)) return false;
            facts.boxes[box].type = values[0];
            facts.boxes[box].revision = values[1];
            facts.boxes[box].serial = values[2];
        }
    }
    facts.versions = {-1, -1, -1, -1};
    // The answer is read into a local array, so a short reply leaves all four stored versions at
    // -1.
    int32_t versions[4] = {};
    if (!Query("ROM,F,V;", versions, 4, kShortReply)) return false;
    std::copy(std::begin(versions), std::end(versions), facts.versions.begin());
    return true;
}

// Fills the main unit's flags in boxes[0]. They are only ever set to 1 here and rely on
// ReadFlashAndTopBoxes having cleared the records first.
void CMonitorTests::CheckTopboxEeprom() {
    BoxRecord& unit = m_tester.m_monitor.boxes[0];
    const int16_t hand = m_tester.m_hDevice;
    uint8_t image[kEepromSize] = {};
    if (ZkSetTransArea(hand, 0, image, sizeof image, 0) == ZK_OK) {
        std::string command = "CONFIG,RT,0," + std::to_string(0) + ",0,256;ERR;";
        bool walk = true;
        if (ZkSendString(hand, command.c_str()) == ZK_OK) {
            ZkStatus count =
                ZkLongsFromZelk(hand, m_tester.m_errValues.data(), static_cast<int16_t>(m_tester.m_errValues.size()));
            m_tester.m_nErrCount = static_cast<int16_t>(count);
            // The ERR reply must be exactly two numbers with the first one 0; otherwise the image
            // is not searched for records.
            walk = count == 2 && m_tester.m_errValues[0] == 0;
            if (!walk) m_tester.ReportError(L"Error reading topbox EEPROM for check.", -1);
        }
        ZkUnSetTransfer(hand, 0);
        if (walk) {
            int32_t position = 0;
            // The position carries the walk from one record to the next; a single record of type
            // 17 is enough to set the flag.
            while (const uint8_t* record = NextEepromRecord(image, position))
                if (record[0] == 17) unit.unipolarDacs = 1;
        }
    }
    int32_t count = 0;
    std::string gains = "GAIN,N," + std::to_string(0) + ";";
    if (Query(gains.c_str(), &count, 1) && count > 0) unit.adcGains = 1;
    std::string dacGains = "DGAIN,N," + std::to_string(0) + ";";
    if (Query(dacGains.c_str(), &count, 1) && count > 0) unit.dacGains = 1;
}

// Ramp, poke and peek run between a grab and a free, and a failed first grab ends the test at
// once. The second grab and the second free are expected to fail, with the "area set" and "area
// not set" codes; any other status is an error.
void CMonitorTests::TestGrabFree() {
    const int16_t hand = m_tester.m_hDevice;
    const int32_t model = m_tester.m_nType;
    ZkStatus status = ZkGrabZelk(hand);
    if (status != ZK_OK) return ReportDebugError(L"GrabZelk", 0, false, false, status);
    status = ZkGrabZelk(hand);
    if (status != ZK_ERR_AREA_SET) ReportDebugError(L"GrabZelk retest", 0, false, false, status);

    uint32_t reg = DebugRegisterAddress(model);
    RampCheck(reg, 1, false);
    PokeCheck(reg, kByteSize, false);
    if (model >= 0 && model <= 8) {
        uint32_t memory = DebugMemoryAddress(model, m_tester.m_monitor.nBaseMemory);
        RampCheck(memory, 1, true);
        PokeCheck(memory, kByteSize, true);
        // A repeat count of 0 starts a loop that RampCheck stops itself, so the long pokes that
        // follow find no ramp running.
        RampCheck(memory, 0, true);
        PokeCheck(memory, kLongSize, true);
    }

    status = ZkFreeZelk(hand);
    if (status != ZK_OK) return ReportDebugError(L"FreeZelk", 0, false, false, status);
    status = ZkFreeZelk(hand);
    if (status != ZK_ERR_AREA_NOT_SET) ReportDebugError(L"FreeZelk retest", 0, false, false, status);
}

// Register calls pass isLong false and memory calls pass true, so the flag also names the address
// space in the error report. Model 2 below revision 14 skips the ramp and counts as success.
int32_t CMonitorTests::RampCheck(uint32_t address, int32_t repeats, bool isLong) {
    const int32_t model = m_tester.m_nType;
    const int32_t revision = m_tester.m_nMonitorRev;
    if (model == 2 && revision < 14) return 0;
    // Older monitors of this model cannot run a ramp loop.
    const bool onceOnly = model == 3 && revision <= 27;
    if (onceOnly) repeats = 1;
    const int32_t size = isLong ? kLongSize : kByteSize;
    ZkStatus status =
        ZkRampZelk(m_tester.m_hDevice, static_cast<int32_t>(address), 0, isLong ? 0xFF00 : 0x3F, size, repeats);
    if (status != ZK_OK) ReportDebugError(L"RampZelk", size, true, isLong, status);
    if (repeats == 0 || onceOnly) ZkStopDebugLoop(m_tester.m_hDevice);
    return status;
}

// Writes 255 and then 0, reading each back, so every compared bit is seen both set and clear. Byte
// accesses compare the low 4 bits on models 0 and 1 and the low 6 bits on the rest. The first
// failure ends the check.
void CMonitorTests::PokeCheck(uint32_t address, int32_t size, bool memory) {
    const uint32_t mask = size == kLongSize ? 0xFFFFFFFFu : m_tester.m_nType < 2 ? 0x0Fu : 0x3Fu;
    for (uint32_t value : {255u, 0u}) {
        ZkStatus status =
            ZkPokeZelk(m_tester.m_hDevice, static_cast<int32_t>(address), static_cast<int32_t>(value), size, 1);
        if (status != ZK_OK) return ReportDebugError(L"PokeZelk", size, true, memory, status);
        if (!PeekCheck(address, size, value, mask, memory)) return;
    }
}

bool CMonitorTests::PeekCheck(uint32_t address, int32_t size, uint32_t expected, uint32_t mask, bool memory) {
    ZkStatus status = ZkPeekZelk(m_tester.m_hDevice, static_cast<int32_t>(address), size, 1);
    if (status != ZK_OK) {
        ReportDebugError(L"PeekZelk", size, false, memory, status);
        return false;
    }
    int32_t value = 0;
    status = ZkGetDebugData(m_tester.m_hDevice, &value);
    if (status != ZK_OK) {
        ReportDebugError(L"GetDebugData", size, false, memory, status);
        return false;
    }
    // Both sides are masked before comparing, so a mismatch report shows masked numbers: a poked
    // 255 under mask 0x3F is reported as expected 63.
    uint32_t read = static_cast<uint32_t>(value) & mask;
    expected &= mask;
    bool same = size == kByteSize ? static_cast<uint8_t>(read) == static_cast<uint8_t>(expected) : read == expected;
    if (!same) {
        ReportDebugError(nullptr, size, false, memory, 0, address, expected, read);
        return false;
    }
    return true;
}

// The arguments choose the wording: a null name means a read-back mismatch, a size of 0 a call
// without an access width (grab and free), and anything else a failed access. Each call adds one
// to the error count when there is one, even without a log.
void CMonitorTests::ReportDebugError(const wchar_t* name, int32_t size, bool write, bool memory, int32_t status,
                                     uint32_t address, uint32_t expected, uint32_t read) {
    const wchar_t* width = size == kByteSize ? L"BYTE" : L"LONG";
    const wchar_t* space = memory ? L"memory" : L"I/O";
    if (name == nullptr) {
        int32_t shown = size == kByteSize ? static_cast<int8_t>(read) : static_cast<int32_t>(read);
        Log(FormatText(L"Error reading %ls %ls address 0x%X expected %d read %d", width, space, address,
                       static_cast<int32_t>(expected), shown));
    } else if (size != 0) {
        Log(FormatText(L"Error %d returned by %ls %ls %ls value %ls %ls", status, name, write ? L"writing" : L"reading",
                       width, write ? L"to" : L"from", space));
    } else {
        Log(FormatText(L"Error %d returned by %ls", status, name));
    }
    if (m_tester.m_pErrorCount != nullptr) ++*m_tester.m_pErrorCount;
}
