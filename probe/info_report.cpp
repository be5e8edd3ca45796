/*
 * Builds the device information report and writes it to the log. ShowDeviceInfo opens the device,
 * runs the monitor test and closes it again; FactsOf then copies what the tester holds into an
 * InfoFacts. ReportLines passes that copy to the line builders and fixes the order of their
 * output. The builders read only the facts they are given and never the device, so they also work
 * after the close. Facts about the operating system come from ReadOsFacts, which the caller runs
 * separately and passes in.
 */
#include "probe/info_report.h"

#include "probe/format_text.h"
#include "probe/log.h"
#include "probe/tester.h"

#include "library/include/zkapi.h"
#include "platform/win32/textconv.h"

#include <sys/resource.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr double kProgramVersion = 3.61;

// The maker's board part numbers: the digital card of the Zelkplus and the main card of each
// later model.
const wchar_t* MainCardPart(int32_t model) {
    switch (model) {
    case 2: return L"ZB2102";
    case 3: return L"ZB2203";
    case 4: return L"ZB2304";
    case 5: return L"ZB2405";
    case 6: return L"ZB2506";
    case 7: return L"ZB2607";
    case 8: return L"ZB2708";
    default: return L"Unknown";
    }
}
const wchar_t kPlusDigitalCardPart[] = L"ZB2001";
// The second PCI interface card.
const wchar_t kSecondPciName[] = L"PCI-2 interface card";

// The index counts from 0 for A: index 2 with serial 1234 gives "C-1234".
std::wstring RevisionText(int32_t letterIndex, uint32_t serial) {
    return FormatText(L"%lc-%u", static_cast<wint_t>(L'A' + letterIndex), serial);
}

std::wstring BaseMemoryText(uint32_t size) {
    if (size <= 0x40000) return L"256 KBytes base memory";
    if (size <= 0x100000) return L"1 megabyte base memory";
    // Rounds up to whole megabytes: 0x180000 bytes, one and a half, gives 2. The sum is made in 64
    // bits because adding 0xFFFFF to a size near 4 gigabytes would wrap in 32.
    return FormatText(L"%d megabytes base memory", static_cast<int>((uint64_t{size} + 0xFFFFF) / 0x100000));
}

struct TopBoxKind {
    int32_t type;
    const wchar_t* kind;
    const wchar_t* part;
};
// TopBoxLines looks boxes up here by type, so each type may appear only once. The kind need not be
// unique: types 17 and 65 share a name but have different part numbers.
constexpr TopBoxKind kTopBoxKinds[] = {
    {17, L"Corvane", L"ZT3117"}, {18, L"ADC 16", L"ZT3118"}, {19, L"PGA 16", L"ZT3119"},
    {20, L"Meriton", L"ZT3120"}, {21, L"PGF 8", L"ZT3121"},  {22, L"ADC 16/32", L"ZT3122"},
    {65, L"Corvane", L"ZT3165"}, {66, L"ADC 12", L"ZT3166"}, {67, L"ADC 64", L"ZT3167"},
};
// The ADC 12 box after revision B.
const wchar_t kLaterAdc12Part[] = L"ZT3266";

}  // namespace

// Each of the three sources may fail on its own; its fields then keep their defaults or are marked
// unknown, and the report still gets its line.
OsFacts ReadOsFacts() {
    OsFacts os;
    utsname name{};
    if (uname(&name) == 0) {
        os.system = Utf8ToWide(name.sysname);
        os.release = Utf8ToWide(name.release);
    }
    // If the file cannot be opened the loop body never runs and the distribution stays empty,
    // which DescribeSystem shows as "?".
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // 12 is the length of "PRETTY_NAME=", so the value starts right after the equals sign.
        std::string value = line.substr(12);
        // Quotes go only as a matching pair. The size check keeps a value that is a single quote
        // character from being taken as both ends of a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        os.distribution = Utf8ToWide(value.c_str());
    }
    rlimit limit{};
    // The limit on locked memory stands for the working set here: the soft limit is the minimum
    // and the hard limit the maximum, both in bytes until WorkingSetLine divides them by 1024.
    os.workingSetKnown = getrlimit(RLIMIT_MEMLOCK, &limit) == 0;
    os.workingSetMinimum = limit.rlim_cur;
    os.workingSetMaximum = limit.rlim_max;
    return os;
}

// Takes a snapshot of the tester, so call it after the monitor test has filled in the monitor
// facts. The library version and working set status are not the tester's and come from the caller.
InfoFacts FactsOf(const CZelkTester& tester, uint32_t libraryVersion, int16_t workingSetStatus) {
    InfoFacts facts;
    facts.nType = tester.m_nType;
    facts.nFirmware = tester.m_nFirmware;
    facts.nNumber = tester.m_nNumber;
    facts.name = tester.m_szName;
    facts.nDriverMajor = tester.m_nDriverMajor;
    facts.nDriverMinor = tester.m_nDriverMinor;
    facts.nDriverType = tester.m_nDriverType;
    facts.nTransferFlags = tester.m_nTransferFlags;
    // The revision is the program run's latest; it belongs to this device once its text is there.
    facts.strMonitorRev = tester.m_strMonitorRev;
    // With no revision text the number becomes 0 instead of one left from another device.
    // NewerMonitorAvailable then answers true for types 0 to 7, since each of their current
    // revisions is above 0.
    facts.nMonitorRev = tester.m_strMonitorRev.empty() ? 0 : tester.m_nMonitorRev;
    facts.nLibVersion = libraryVersion;
    facts.nWorkingSetStatus = workingSetStatus;
    facts.monitor = tester.m_monitor;
    facts.flashSlots = tester.m_flashSlots;
    return facts;
}

std::wstring DescribeSystem(const OsFacts& os) {
    std::wstring name = os.distribution.empty() ? L"?" : os.distribution;
    return os.system + L" " + name + L" build " + (os.release.empty() ? L"?" : os.release);
}

// The library version is packed as one byte, one byte and a 16-bit word: 0x02070005 prints as
// "2.7.5".
std::wstring ProgramLine(uint32_t libraryVersion) {
    return FormatText(L"ZelkProbe version %.2f", kProgramVersion) +
           FormatText(L" (Zelkapi %d.%d.%d)", libraryVersion >> 24, (libraryVersion >> 16) & 0xFF,
                      libraryVersion & 0xFFFF) +
           FormatText(L", %d-bit build", static_cast<int>(sizeof(void*) * 8));
}

std::wstring WorkingSetLine(const OsFacts& os, int16_t workingSetStatus) {
    if (!os.workingSetKnown) return L"Unable to determine application working set size";
    std::wstring line = FormatText(L"Application working set is 0x%016llX to 0x%016llX kB",
                                   static_cast<unsigned long long>(os.workingSetMinimum / 1024),
                                   static_cast<unsigned long long>(os.workingSetMaximum / 1024));
    // Status 0 adds nothing. Codes 1 to 3 get an explanation, and any other code appears as its
    // number alone.
    if (workingSetStatus != 0) {
        line += FormatText(L", ZkWorkingSet error %d ", workingSetStatus);
        switch (workingSetStatus) {
        case 1: line += L"(unable to open process)"; break;
        case 2: line += L"(unable to read working set)"; break;
        case 3: line += L"(unable to set working set)"; break;
        default: break;
        }
    }
    return line;
}

std::wstring DriverLine(const InfoFacts& facts) {
    std::wstring line = L"Driver version is ";
    // A major version of -1 means the driver's version was not obtained, so the line ends here
    // with neither an interface nor an age remark.
    if (facts.nDriverMajor == -1) return line + L"unknown";
    line += FormatText(L"%d.%02d", facts.nDriverMajor, facts.nDriverMinor);
    // The sign is checked first because a negative value means there are no flags; -1 has every
    // bit set and would otherwise pass for USB2.
    const bool usb2 = facts.nTransferFlags >= 0 && (facts.nTransferFlags & ZK_TF_USB2) != 0;
    switch (facts.nDriverType) {
    case ZK_DRIVER_ISA: line += L", ISA bus build"; break;
    case ZK_DRIVER_PCI: line += L", PCI bus build"; break;
    case ZK_DRIVER_USB: line += usb2 ? L", USB2 interface" : L", USB interface"; break;
    case ZK_DRIVER_HSS: line += L", PCI-HSS interface"; break;
    default: line += L", unknown type"; break;
    }
    if (facts.nDriverType >= 0) {
        // Puts major and minor in one integer so that one comparison orders them: 1.95 becomes
        // 65631 and 2.8 becomes 131080. A PCI driver 2.3 lies between 1.26 and 2.7, so it is
        // called not the latest but not too old.
        auto version = [](int major, int minor) { return major * 65536 + minor; };
        int oldest = version(1, 26), latest = version(2, 7);
        if (facts.nDriverType == ZK_DRIVER_USB) oldest = version(1, 95), latest = version(2, 8);
        // Both bounds are equal, so this driver type is either too old or gets no remark.
        if (facts.nDriverType == ZK_DRIVER_HSS) oldest = latest = version(2, 0);
        int v = version(facts.nDriverMajor, facts.nDriverMinor);
        if (v < oldest)
            line += L". Driver too old! please upgrade";
        else if (v < latest)
            line += L", not the latest version";
    }
    return line;
}

// Compares the device's revision with the current one for its type, both for DeviceLine's remark
// and for AdviceLines, which keeps the two in agreement. A type without a case keeps -1, so a
// revision of 0 or more never counts as old. A new monitor release means changing the number here.
bool NewerMonitorAvailable(const InfoFacts& facts) {
    int current = -1;
    switch (facts.nType) {
    case 0: current = 25; break;
    case 1: current = 22; break;
    case 2: current = 18; break;
    case 3: current = 35; break;
    case 4: current = 15; break;
    case 5: current = 8; break;
    case 6: current = 4; break;
    case 7: current = facts.nFirmware == ZK_FW_BRAVA3A ? 7 : 6; break;
    default: break;
    }
    return facts.nMonitorRev < current;
}

std::wstring DeviceLine(const InfoFacts& facts) {
    std::wstring line = L"Zelk type is " + facts.name;
    // Block 6 on a type 3 device is what marks the mk 1.5; SequencerLines reports the same block
    // as its 1.6uS converter.
    if (facts.nType == 3 && facts.monitor.nAdcBlock == 6) line += L" mk 1.5";
    line += FormatText(L", unit %d", facts.nNumber) + L", monitor revision " + facts.strMonitorRev;
    if (NewerMonitorAvailable(facts)) line += L", newer monitor is available";
    return line;
}

std::vector<std::wstring> MemoryLines(const InfoFacts& facts) {
    const MonitorFacts& m = facts.monitor;
    // For type 0 this field is judged as a MEMTOP value, not as a size in bytes. Only 55001 to
    // 59999 is accepted, and the function returns before BaseMemoryText could misread it.
    if (facts.nType == 0)
        return {m.nBaseMemory >= 55001 && m.nBaseMemory <= 59999 ? L"Standard Zelk with 64K memory"
                                                                 : L"Standard Zelk - but MEMTOP info is faulty"};
    std::vector<std::wstring> lines{BaseMemoryText(m.nBaseMemory)};
    if (facts.nType == 1) {
        switch (m.nExpansionMemory) {
        case 0: lines.push_back(L"No expansion RAM fitted"); break;
        case 0x400000: lines.push_back(L"4 megabytes expansion RAM fitted"); break;
        case 0x1000000: lines.push_back(L"16 megabytes expansion RAM fitted"); break;
        default: lines.push_back(lines.front()); break;
        }
    }
    std::wstring revision = RevisionText(m.header.revision, m.header.serial);
    std::wstring board;
    if (facts.nType == 1)
        board = std::wstring(L"Zelkplus digital card is ") + kPlusDigitalCardPart + L" " + revision;
    else
        board =
            FormatText(L"%ls main card is %ls %ls", facts.name.c_str(), MainCardPart(facts.nType), revision.c_str());
    // Only types 5 and above get the temperature added to their board line.
    if (facts.nType > 4) board += FormatText(L" at %d degrees C", m.nTemperature);
    lines.push_back(board);
    return lines;
}

std::vector<std::wstring> TransferLines(const InfoFacts& facts) {
    // Negative flags mean nothing is known about transfers, so the section is left out. The test
    // has to come before the cast, which would turn -1 into a word with all bits set.
    if (facts.nTransferFlags < 0) return {};
    const uint32_t flags = static_cast<uint32_t>(facts.nTransferFlags);
    std::wstring line = flags & ZK_TF_DMA ? L"Block transfers use DMA" : L"Block transfers without DMA";
    line += flags & ZK_TF_MULTI_AREA ? L", multiple transfer areas" : L", single transfer area";
    // These two flags are looked at only for a PCI driver, and the FIFO flag below only for an ISA
    // one, so a bit set under another driver type prints nothing.
    if (facts.nDriverType == ZK_DRIVER_PCI) {
        if (flags & ZK_TF_SHORT_CYCLE) line += L", can short cycle";
        if (flags & ZK_TF_SECOND_PCI) line += std::wstring(L", ") + kSecondPciName;
    }
    if (facts.nDriverType == ZK_DRIVER_ISA && (flags & ZK_TF_FIFO_CARD)) line += L", FIFO card";
    std::vector<std::wstring> lines{line};
    if (flags & ZK_TF_CIRCULAR) lines.push_back(L"Circular-mode block transfers to host supported by driver");
    // This bit comes from the monitor's capabilities and not from the driver's flags like the
    // others; PortLines reads bit 2 of the same word.
    if (facts.monitor.nCapabilities & 1) lines.push_back(L"Scatter-gather block transfers to host supported by Zelk");
    return lines;
}

std::vector<std::wstring> PortLines(const InfoFacts& facts) {
    if (facts.nType <= 2) return {};
    const MonitorFacts& m = facts.monitor;
    std::wstring ports = FormatText(L"ADC ports available %d, DAC ports available %d", m.nAdcPorts, m.nDacPorts);
    if (m.nCapabilities & 2) ports += L", DAC silo";
    // Record 0 is the base unit itself; TopBoxLines starts at 1 for that reason.
    const BoxRecord& unit = m.boxes[0];
    return {ports, FormatText(L"Baseboard ADC gains %ls, DAC gains %ls, %ls%4.2f V unit",
                              unit.adcGains ? L"fitted" : L"not fitted", unit.dacGains ? L"fitted" : L"not fitted",
                              unit.unipolarDacs ? L"Unipolar DACs fitted, " : L"", static_cast<double>(m.fUnitVolts))};
}

std::vector<std::wstring> SequencerLines(const InfoFacts& facts) {
    const MonitorFacts& m = facts.monitor;
    // Without channels the speed and ADC block are not reported, and a single line takes the place
    // of the usual two.
    if (m.nSeqChannels == 0)
        return {facts.nType == 0 ? L"No Z8 detected" : L"Zelk channel sequencer zero channels - communication problem"};
    std::wstring first = L"ADC channel sequencer is";
    switch (m.nSeqSpeed) {
    case 0: first += L" Z8 at 12 MHz"; break;
    case 1: first += L" Z8 at 16 MHz"; break;
    case 2: first += L" FIFO at 4 MHz"; break;
    case 3: first += L" FIFO at 20 MHz"; break;
    default: first += L" Z8 (unknown speed)"; break;
    }
    // Only the Z8 speeds 0 and 1 are followed by a revision; the FIFO sequencers and an unknown
    // speed get none.
    if (m.nSeqSpeed == 0 || m.nSeqSpeed == 1) {
        switch (m.nSeqRevision) {
        case 0: first += L" revision before 1.3"; break;
        case 1: first += L" revision 1.3 or 1.4"; break;
        case 2: first += L" revision 2 or later"; break;
        default: first += L" version unknown"; break;
        }
    }
    std::wstring second = FormatText(L"Supports up to %d channels", m.nSeqChannels);
    if (facts.nType > 0) {
        switch (m.nAdcBlock) {
        case 0: second += L", 12uS 12-bit ADC block"; break;
        case 1: second += L", 5uS 12-bit ADC block"; break;
        case 2: second += L", 3uS 12-bit ADC block"; break;
        case 3: second += L", 10uS 16-bit ADC block"; break;
        // The same block number means a different converter by model: 0.4uS on type 3, 2.5uS on
        // the others.
        case 4: second += facts.nType == 3 ? L", 0.4uS 16-bit ADC block" : L", 2.5uS 16-bit ADC block"; break;
        case 5: second += L", 2uS 16-bit ADC block"; break;
        case 6: second += L", 1.6uS 16-bit ADC block"; break;
        case 7:
        case 9: second += L", 1uS 16-bit ADC block"; break;
        case 8: second += L", .2uS 18-bit ADC block"; break;
        default: second += L", unknown ADC block"; break;
        }
    }
    return {first, second};
}

std::vector<std::wstring> SwitchAndSerialLines(const InfoFacts& facts) {
    std::vector<std::wstring> lines;
    if (facts.nType <= 0) return lines;
    const MonitorFacts& m = facts.monitor;
    // What the Monitor test read: the device is closed by now.
    if (m.nSwitches & 0x8000)
        lines.push_back(FormatText(L"Switch pack: 0x%02x, Rotary: %d", m.nSwitches & 0xFF, (m.nSwitches >> 8) & 0x0F));
    const auto& w = m.serial;
    // The words are stored lowest first and printed highest first; three zeros mean no serial
    // number. The width follows the highest part in use: 24 digits with a third word, 16 when the
    // second exceeds 0xFFFF, otherwise 12. Words 0x89ABCDEF, 0x1234 and 0 print "123489ABCDEF".
    if (w[0] != 0 || w[1] != 0 || w[2] != 0) {
        std::wstring line = L"Silicon serial number: ";
        if (w[2] != 0)
            line += FormatText(L"%08X%08X%08X", w[2], w[1], w[0]);
        else if (w[1] > 0xFFFF)
            line += FormatText(L"%08X%08X", w[1], w[0]);
        else
            line += FormatText(L"%04X%08X", w[1], w[0]);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::wstring> FlashLines(const InfoFacts& facts) {
    if (facts.nType <= 2) return {};
    std::vector<std::wstring> lines{L"Flash ROM contents", L" #     Size Name"};
    for (int slot = 0; slot < kFlashSlots; ++slot) {
        const FlashSlot& s = facts.flashSlots[slot];
        std::string name(s.name);
        // A slot is left out only if it has no size and its name is empty or all blanks; one with
        // a name but no size is still listed.
        if (s.size <= 0 && name.find_first_not_of(' ') == std::string::npos) continue;
        // Two digits, ". " and seven digits make eleven columns, which ends the size under the
        // heading's "Size". Changing a width means changing the heading as well.
        lines.push_back(FormatText(L"%2d. %7d ", slot, s.size) + AnsiToWide(name.c_str()));
    }
    return lines;
}

// Unpacks 32 bits from the top: five for the day, four for the month, six for the year after 2000,
// five for the hour and six each for minute and second. Low bits 0xA785 read as 10:30:05. A zero
// word gives empty text instead of a date of zeros.
std::wstring FpgaDateText(uint32_t word) {
    if (word == 0) return {};
    return FormatText(L"%2u/%02u/20%02u %02u:%02u:%02u", word >> 27, (word >> 23) & 0x0F, (word >> 17) & 0x3F,
                      (word >> 12) & 0x1F, (word >> 6) & 0x3F, word & 0x3F);
}

// One byte for each part, the last in hex: 0x01020304 gives "1.2.3 04", and zero gives empty text.
std::wstring FpgaVersionText(uint32_t word) {
    if (word == 0) return {};
    return FormatText(L"%u.%u.%u %02x", word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
}

std::wstring VersionsLine(const InfoFacts& facts) {
    const auto& v = facts.monitor.versions;
    const MonitorFacts& m = facts.monitor;
    switch (facts.nType) {
    case 3: return FormatText(L"Dig CPLD %d, Dig FPGA %d, Ana CPLD %d, Ana FPGA %d", v[0], v[1], v[2], v[3]);
    case 7:
        if (facts.nFirmware == ZK_FW_BRAVA3A)
            return FormatText(L"FPGA %d, built: %ls, version: %ls, compiled: %ls", v[1],
                              FpgaDateText(m.fpgaBuild).c_str(), FpgaVersionText(m.fpgaVersion).c_str(),
                              FpgaDateText(m.fpgaCompile).c_str());
        // A type 7 device with other firmware has no build words to show and shares the CPLD and
        // FPGA line of types 4 to 6.
        [[fallthrough]];
    case 4:
    case 5:
    case 6: return FormatText(L"CPLD version %d, FPGA version %d", v[0], v[1]);
    case 8: return FormatText(L"FPGA version %d", v[1]);
    default: return {};
    }
}

std::vector<std::wstring> TopBoxLines(const InfoFacts& facts) {
    std::vector<std::wstring> lines;
    if (facts.nType <= 2) return lines;
    for (int number = 1; number <= 6; ++number) {
        const BoxRecord& box = facts.monitor.boxes[number];
        // An absent box answers with type 0.
        if (box.type <= 0) continue;
        // Revision 0 is A, the same counting as in RevisionText.
        const wint_t letter = static_cast<wint_t>(L'A' + box.revision);
        const TopBoxKind* kind = nullptr;
        for (const TopBoxKind& k : kTopBoxKinds)
            if (k.type == box.type) kind = &k;
        // A box missing from the table is still reported, with its raw type in hex, so new
        // hardware shows up before the table knows it.
        if (kind == nullptr) {
            lines.push_back(
                FormatText(L"Top box %d : Unknown type 0x%0X, rev %lc S/N %d", number, box.type, letter, box.serial));
            continue;
        }
        // Revision 1 is B, so a type 66 box of revision B is still a ZT3166 and one of revision C
        // a ZT3266.
        const wchar_t* part = kind->type == 66 && box.revision > 1 ? kLaterAdc12Part : kind->part;
        lines.push_back(
            FormatText(L"Top box %d : %ls expansion %ls %lc-%d", number, kind->kind, part, letter, box.serial));
    }
    return lines;
}

std::vector<std::wstring> AdviceLines(const InfoFacts& facts) {
    // The empty first string puts a blank line before the advice. Types above 2 can be updated
    // from this program, so they get other advice than the older ones.
    if (!NewerMonitorAvailable(facts)) return {};
    if (facts.nType > 2)
        return {L"", L"You can download monitor ROM upgrades from the Kiv web site",
                L"and install them using this program (File : Update Flash from File)"};
    return {L"", L"Contact Kiv to obtain a monitor ROM upgrade"};
}

std::vector<std::wstring> ReportLines(const InfoFacts& facts, const OsFacts& os) {
    std::vector<std::wstring> lines{DescribeSystem(os), ProgramLine(facts.nLibVersion),
                                    WorkingSetLine(os, facts.nWorkingSetStatus), DriverLine(facts), DeviceLine(facts)};
    auto append = [&lines](const std::vector<std::wstring>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
    };
    if (facts.monitor.nSync >= 1) lines.push_back(L"Zelk is synchronised, with clocks driven externally");
    append(MemoryLines(facts));
    append(TransferLines(facts));
    append(PortLines(facts));
    append(SequencerLines(facts));
    append(SwitchAndSerialLines(facts));
    append(FlashLines(facts));
    // The check here matters because VersionsLine returns empty text for older types, which would
    // put a blank line in the report.
    if (facts.nType > 2) lines.push_back(VersionsLine(facts));
    append(TopBoxLines(facts));
    append(AdviceLines(facts));
    return lines;
}

void ShowDeviceInfo(CZelkTester& tester, ProbeLog& log, uint32_t libraryVersion, int16_t workingSetStatus,
                    const OsFacts& os) {
    int32_t errors = 0;
    // If the open fails, no report is written at all, not even the lines about the system and the
    // program.
    if (tester.OpenDevice(&log, &errors) < 0) return;
    // The test runs between open and close because it needs the device, and before FactsOf because
    // it reads the monitor facts. The report is built after the close, so Close must leave the
    // tester fields that FactsOf copies intact.
    CMonitorTests(tester).RunMonitorTest();
    tester.Close();
    for (const std::wstring& line : ReportLines(FactsOf(tester, libraryVersion, workingSetStatus), os))
        log.AddLine(line);
}
