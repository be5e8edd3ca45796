// The information report's lines from facts made by hand, and the monitor's pure rules.
#include "probe/info_report.h"
#include "probe/flash_directory.h"
#include "probe/monitor_tests.h"

#include "library/include/zkapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::wstring>;

// Tables of hand-made facts go through the functions that word the report, and the exact text is
// compared, so a changed blank or comma fails a test. Model supplies a plain unit whose type,
// revision and firmware steer most choices; a test then fills in just the fields its line reads.
// No machine is booted, and ReadOsFacts is the one call that looks at the real host. The last
// tests cover the monitor's limits and addresses and the parsing of flash directory lines.
InfoFacts Model(int32_t type, int32_t revision = 50, int32_t firmware = -1) {
    InfoFacts facts;
    facts.nType = type;
    facts.nFirmware = firmware;
    facts.nMonitorRev = revision;
    facts.name = L"Unit";
    facts.nNumber = 2;
    facts.strMonitorRev = L"4.50";
    return facts;
}

TEST(InfoReport, DriverLine) {
    struct Case {
        int32_t type, major, minor, flags;
        const wchar_t* line;
    };
    // The minor number is padded to two digits, so 2 and 5 read 2.05. For USB, 1.90 is too old
    // while 1.95 is merely not the latest; HSS turns from too old to accepted between 1.99 and
    // 2.00. Type 7 is unknown yet still judged by its version, whereas -1 gets no verdict.
    const Case cases[] = {
        {ZK_DRIVER_USB, 2, 5, ZK_TF_USB2, L"Driver version is 2.05, USB2 interface, not the latest version"},
        {ZK_DRIVER_USB, 1, 90, 0, L"Driver version is 1.90, USB interface. Driver too old! please upgrade"},
        {ZK_DRIVER_USB, 2, 8, -1, L"Driver version is 2.08, USB interface"},
        {ZK_DRIVER_USB, 1, 95, ZK_TF_USB2, L"Driver version is 1.95, USB2 interface, not the latest version"},
        {ZK_DRIVER_PCI, 2, 7, 0, L"Driver version is 2.07, PCI bus build"},
        {ZK_DRIVER_PCI, 2, 6, 0, L"Driver version is 2.06, PCI bus build, not the latest version"},
        {ZK_DRIVER_ISA, 1, 25, 0, L"Driver version is 1.25, ISA bus build. Driver too old! please upgrade"},
        {ZK_DRIVER_HSS, 1, 99, 0, L"Driver version is 1.99, PCI-HSS interface. Driver too old! please upgrade"},
        {ZK_DRIVER_HSS, 2, 0, 0, L"Driver version is 2.00, PCI-HSS interface"},
        {7, 1, 0, 0, L"Driver version is 1.00, unknown type. Driver too old! please upgrade"},
        {-1, 1, 0, 0, L"Driver version is 1.00, unknown type"},
        {ZK_DRIVER_USB, -1, 0, 0, L"Driver version is unknown"},
    };
    for (const Case& c : cases) {
        InfoFacts facts = Model(7);
        facts.nDriverType = c.type;
        facts.nDriverMajor = c.major;
        facts.nDriverMinor = c.minor;
        // Flags of -1 mean not known. That value has every bit set, so it must be ruled out before
        // ZK_TF_USB2 is tested, or the 2.08 case would read USB2.
        facts.nTransferFlags = c.flags;
        EXPECT_EQ(DriverLine(facts), c.line);
    }
}

TEST(InfoReport, DeviceLineAndAdvice) {
    struct Case {
        int32_t type, revision, firmware;
        bool newer;
    };
    // Types 0 and 3 are tried on both sides of their limits, 24 against 25 and 34 against 35. For
    // type 7 the firmware counts too: revision 6 has a newer monitor with firmware 5 but not with
    // firmware 4.
    const Case cases[] = {{0, 24, -1, true}, {0, 25, -1, false}, {1, 21, -1, true}, {2, 18, -1, false},
                          {3, 34, -1, true}, {3, 35, -1, false}, {4, 14, -1, true}, {5, 8, 2, false},
                          {6, 3, 3, true},   {7, 6, 5, true},    {7, 6, 4, false},  {7, 7, 5, false},
                          {8, 0, 6, false},  {9, 0, -1, false}};
    for (const Case& c : cases) {
        InfoFacts facts = Model(c.type, c.revision, c.firmware);
        EXPECT_EQ(NewerMonitorAvailable(facts), c.newer) << c.type << " " << c.revision;
        std::wstring expected = L"Zelk type is Unit, unit 2, monitor revision 4.50";
        if (c.newer) expected += L", newer monitor is available";
        EXPECT_EQ(DeviceLine(facts), expected);
        // The advice must agree with NewerMonitorAvailable: no lines at all without a newer
        // monitor, otherwise a blank line and then text that differs between types up to 2 and
        // those above.
        Lines advice = AdviceLines(facts);
        if (!c.newer)
            EXPECT_TRUE(advice.empty());
        else if (c.type > 2)
            EXPECT_EQ(advice, (Lines{L"", L"You can download monitor ROM upgrades from the Kiv web site",
                                     L"and install them using this program (File : Update Flash from File)"}));
        else
            EXPECT_EQ(advice, (Lines{L"", L"Contact Kiv to obtain a monitor ROM upgrade"}));
    }
    InfoFacts mk15 = Model(3);
    // On type 3, ADC block 6 alone adds "mk 1.5" to the name. Model's revision of 50 keeps the
    // newer monitor text out of the line.
    mk15.monitor.nAdcBlock = 6;
    EXPECT_EQ(DeviceLine(mk15), L"Zelk type is Unit mk 1.5, unit 2, monitor revision 4.50");
}

TEST(InfoReport, MemoryLines) {
    struct Case {
        int32_t type;
        uint32_t base, expansion;
        Lines lines;
    };
    // Type 0 accepts 57000 but calls 55000 and 60000 faulty, so its check has a lower and an upper
    // bound. Elsewhere sizes round up to whole megabytes: 0xC0000 is 768 KB and reads 1 megabyte,
    // and 0x100001 is one byte over and reads 2. The rounding must not wrap in 32 bits, since
    // 0xFFFFFFFF has to give 4096.
    const Case cases[] = {
        {0, 57000, 0, {L"Standard Zelk with 64K memory"}},
        {0, 55000, 0, {L"Standard Zelk - but MEMTOP info is faulty"}},
        {0, 60000, 0, {L"Standard Zelk - but MEMTOP info is faulty"}},
        {1,
         0x40000,
         0,
         {L"256 KBytes base memory", L"No expansion RAM fitted", L"Zelkplus digital card is ZB2001 C-17"}},
        {1,
         0xC0000,
         0x400000,
         {L"1 megabyte base memory", L"4 megabytes expansion RAM fitted", L"Zelkplus digital card is ZB2001 C-17"}},
        {1,
         0x100001,
         0x1000000,
         {L"2 megabytes base memory", L"16 megabytes expansion RAM fitted", L"Zelkplus digital card is ZB2001 C-17"}},
        {1,
         0x40000,
         0x200000,
         {L"256 KBytes base memory", L"256 KBytes base memory", L"Zelkplus digital card is ZB2001 C-17"}},
        {4, 0x400000, 0, {L"4 megabytes base memory", L"Unit main card is ZB2304 C-17"}},
        {5, 0x10000000, 0, {L"256 megabytes base memory", L"Unit main card is ZB2405 C-17 at 38 degrees C"}},
        {7, 0x80000000, 0, {L"2048 megabytes base memory", L"Unit main card is ZB2607 C-17 at 38 degrees C"}},
        {9, 0xFFFFFFFF, 0, {L"4096 megabytes base memory", L"Unit main card is Unknown C-17 at 38 degrees C"}},
    };
    for (const Case& c : cases) {
        InfoFacts facts = Model(c.type);
        facts.monitor.nBaseMemory = c.base;
        facts.monitor.nExpansionMemory = c.expansion;
        // Revisions are letters counted from A at 0, so 2 becomes C, and with the serial number
        // the card reads C-17.
        facts.monitor.header.revision = 2;
        facts.monitor.header.serial = 17;
        // Set for every case, though the expected lines show it just for types 5, 7 and 9.
        facts.monitor.nTemperature = 38;
        EXPECT_EQ(MemoryLines(facts), c.lines) << c.type << " " << c.base;
    }
}

TEST(InfoReport, TransferAndPortLines) {
    InfoFacts facts = Model(7);
    // Unknown flags give no lines, rather than a line claiming every feature.
    facts.nTransferFlags = -1;
    EXPECT_TRUE(TransferLines(facts).empty());
    facts.nTransferFlags = ZK_TF_DMA | ZK_TF_MULTI_AREA | ZK_TF_SHORT_CYCLE | ZK_TF_SECOND_PCI | ZK_TF_CIRCULAR;
    facts.nDriverType = ZK_DRIVER_PCI;
    facts.monitor.nCapabilities = 3;
    EXPECT_EQ(TransferLines(facts),
              (Lines{L"Block transfers use DMA, multiple transfer areas, can short cycle, PCI-2 interface card",
                     L"Circular-mode block transfers to host supported by driver",
                     L"Scatter-gather block transfers to host supported by Zelk"}));
    facts.nDriverType = ZK_DRIVER_ISA;
    // The short cycle flag is set here as well, but on an ISA driver the line leaves it out and
    // names the FIFO card instead.
    facts.nTransferFlags = ZK_TF_FIFO_CARD | ZK_TF_SHORT_CYCLE;
    facts.monitor.nCapabilities = 0;
    EXPECT_EQ(TransferLines(facts), (Lines{L"Block transfers without DMA, single transfer area, FIFO card"}));

    facts.monitor.nAdcPorts = 16;
    facts.monitor.nDacPorts = 4;
    // Capability value 2 by itself brings the words "DAC silo"; with 0 or 3 above, the transfer
    // lines differ by the scatter-gather line.
    facts.monitor.nCapabilities = 2;
    // Entry 0 of boxes describes the baseboard. dacGains is left at its default, hence "DAC gains
    // not fitted". The 2.048 volts are rounded to two places, 2.05.
    facts.monitor.boxes[0].adcGains = 1;
    facts.monitor.boxes[0].unipolarDacs = 1;
    facts.monitor.fUnitVolts = 2.048f;
    EXPECT_EQ(PortLines(facts),
              (Lines{L"ADC ports available 16, DAC ports available 4, DAC silo",
                     L"Baseboard ADC gains fitted, DAC gains not fitted, Unipolar DACs fitted, 2.05 V unit"}));
    EXPECT_TRUE(PortLines(Model(2)).empty());
}

TEST(InfoReport, SequencerLines) {
    struct Case {
        int32_t type, speed, revision, channels, block;
        Lines lines;
    };
    // The same code can mean different things by type: ADC block 4 is 0.4uS on type 3 and 2.5uS on
    // type 5, and speed 3 with type 5 is a FIFO. Type 0 prints no ADC block even when one is
    // given. Codes outside the known ones, such as speed 9, block 10 or revision 7, must still
    // produce a readable line.
    const Case cases[] = {
        {0, 0, 0, 0, 0, {L"No Z8 detected"}},
        {3, 0, 0, 0, 0, {L"Zelk channel sequencer zero channels - communication problem"}},
        {0, 1, 1, 16, 5, {L"ADC channel sequencer is Z8 at 16 MHz revision 1.3 or 1.4", L"Supports up to 16 channels"}},
        {1,
         0,
         7,
         8,
         2,
         {L"ADC channel sequencer is Z8 at 12 MHz version unknown",
          L"Supports up to 8 channels, 3uS 12-bit ADC block"}},
        {3,
         2,
         2,
         32,
         4,
         {L"ADC channel sequencer is FIFO at 4 MHz", L"Supports up to 32 channels, 0.4uS 16-bit ADC block"}},
        {5,
         3,
         2,
         64,
         4,
         {L"ADC channel sequencer is FIFO at 20 MHz", L"Supports up to 64 channels, 2.5uS 16-bit ADC block"}},
        {7,
         9,
         2,
         64,
         8,
         {L"ADC channel sequencer is Z8 (unknown speed)", L"Supports up to 64 channels, .2uS 18-bit ADC block"}},
        {8,
         3,
         2,
         64,
         10,
         {L"ADC channel sequencer is FIFO at 20 MHz", L"Supports up to 64 channels, unknown ADC block"}},
    };
    for (const Case& c : cases) {
        InfoFacts facts = Model(c.type);
        facts.monitor.nSeqSpeed = c.speed;
        facts.monitor.nSeqRevision = c.revision;
        facts.monitor.nSeqChannels = c.channels;
        facts.monitor.nAdcBlock = c.block;
        EXPECT_EQ(SequencerLines(facts), c.lines);
    }
}

TEST(InfoReport, SwitchAndSerialLines) {
    struct Case {
        int32_t type, switches;
        std::array<uint32_t, 3> serial;
        Lines lines;
    };
    // In 0x8A3C the low byte is the switch pack, 0x3c, and the next four bits are the rotary, 0xA
    // or 10; 0x0102 lacks the top bit and gives no line. Serial words are printed last to first.
    // The second takes four digits while it fits, 00AB, and eight from 0x10000 on; a third word
    // that is not zero makes all of them eight digits wide. Type 0 shows neither line.
    const Case cases[] = {
        {0, 0x8102, {1, 0, 0}, {}},
        {4, 0x0102, {0, 0, 0}, {}},
        {4, 0x8A3C, {0, 0, 0}, {L"Switch pack: 0x3c, Rotary: 10"}},
        {4, 0, {0x1234, 0xAB, 0}, {L"Silicon serial number: 00AB00001234"}},
        {4, 0, {0x1234, 0x10000, 0}, {L"Silicon serial number: 0001000000001234"}},
        {4, 0, {1, 2, 3}, {L"Silicon serial number: 000000030000000200000001"}},
    };
    for (const Case& c : cases) {
        InfoFacts facts = Model(c.type);
        facts.monitor.nSwitches = c.switches;
        facts.monitor.serial = c.serial;
        EXPECT_EQ(SwitchAndSerialLines(facts), c.lines);
    }
}

TEST(InfoReport, FlashVersionsAndTopBoxes) {
    InfoFacts facts = Model(7, 30, ZK_FW_BRAVA3A);
    std::strcpy(facts.flashSlots[0].name, "MONITOR");
    facts.flashSlots[0].size = 123456;
    // A name of blanks counts as an empty slot, while slot 9 is listed with size 0: the name
    // decides, not the size. Listed slots keep their own index, so the numbers jump from 0 to 9.
    std::strcpy(facts.flashSlots[5].name, "   ");
    std::strcpy(facts.flashSlots[9].name, "NAMED");
    EXPECT_EQ(FlashLines(facts),
              (Lines{L"Flash ROM contents", L" #     Size Name", L" 0.  123456 MONITOR", L" 9.       0 NAMED"}));
    EXPECT_TRUE(FlashLines(Model(2)).empty());

    facts.monitor.versions = {1, 2, 3, 4};
    // The build time is packed from the top bit down as day, month, years since 2000, hour, minute
    // and second, in 5, 4, 6, 5, 6 and 6 bits. These values unpack to 14/03/2024 10:22:05.
    facts.monitor.fpgaBuild = (14u << 27) | (3u << 23) | (24u << 17) | (10u << 12) | (22u << 6) | 5u;
    // The first three bytes print in decimal and the last as two hex digits, so this is 2.1.3 0a.
    facts.monitor.fpgaVersion = 0x0201030A;
    EXPECT_EQ(VersionsLine(facts), L"FPGA 2, built: 14/03/2024 10:22:05, version: 2.1.3 0a, compiled: ");
    struct Case {
        int32_t type, firmware;
        const wchar_t* line;
    };
    for (const Case& c :
         {Case{3, -1, L"Dig CPLD 1, Dig FPGA 2, Ana CPLD 3, Ana FPGA 4"}, Case{4, 1, L"CPLD version 1, FPGA version 2"},
          Case{7, 4, L"CPLD version 1, FPGA version 2"}, Case{8, 6, L"FPGA version 2"}}) {
        // Type 7 comes up again with firmware 4 and now gets the CPLD wording, so the type alone
        // does not choose the line. Type 8 uses just the second of the four versions.
        InfoFacts other = Model(c.type, 30, c.firmware);
        other.monitor.versions = {1, 2, 3, 4};
        EXPECT_EQ(VersionsLine(other), c.line);
    }
    // Zero stands for no date, and would otherwise print as day 0 of month 0.
    EXPECT_EQ(FpgaDateText(0), L"");
    // The day is padded with a blank, the time with zeros.
    EXPECT_EQ(FpgaDateText((1u << 27) | (12u << 23) | (9u << 17)), L" 1/12/2009 00:00:00");
    EXPECT_EQ(FpgaVersionText(0), L"");

    InfoFacts boxes = Model(3);
    // The values are type, revision and serial number. For type 66 the revision also picks the
    // model number: 1 gives ZT3166 B, 2 gives ZT3266 C. Box 3 has type 0 and is skipped without
    // renumbering those after it, and type 48 is unknown, so it is shown in hex as 0x30.
    boxes.monitor.boxes[1] = {66, 1, 500};
    boxes.monitor.boxes[2] = {66, 2, 501};
    boxes.monitor.boxes[3] = {0, 0, 0};
    boxes.monitor.boxes[4] = {48, 3, 77};
    boxes.monitor.boxes[5] = {20, 0, 1005};
    EXPECT_EQ(TopBoxLines(boxes),
              (Lines{L"Top box 1 : ADC 12 expansion ZT3166 B-500", L"Top box 2 : ADC 12 expansion ZT3266 C-501",
                     L"Top box 4 : Unknown type 0x30, rev D S/N 77", L"Top box 5 : Meriton expansion ZT3120 A-1005"}));
    EXPECT_TRUE(TopBoxLines(Model(2)).empty());
}

TEST(InfoReport, HostAndProgramLines) {
    OsFacts os;
    os.distribution = L"Debian GNU/Linux 12 (bookworm)";
    os.release = L"6.1.0";
    // Stored in bytes but printed in kB as 16 hex digits: 1000 is 0x3E8 and 4000 is 0xFA0.
    os.workingSetMinimum = 1000 * 1024;
    os.workingSetMaximum = 4000 * 1024;
    EXPECT_EQ(DescribeSystem(os), L"Linux Debian GNU/Linux 12 (bookworm) build 6.1.0");
    // Facts that could not be read show as question marks, not as gaps.
    EXPECT_EQ(DescribeSystem(OsFacts{}), L"Linux ? build ?");
    // Major is in the top byte, minor in the next and the build in the low 16 bits; 300 would not
    // fit in one byte.
    EXPECT_EQ(ProgramLine((1u << 24) | (2u << 16) | 300u), L"ZelkProbe version 3.61 (Zelkapi 1.2.300), 64-bit build");
    EXPECT_EQ(WorkingSetLine(os, 0), L"Application working set is 0x00000000000003E8 to 0x0000000000000FA0 kB");
    EXPECT_EQ(WorkingSetLine(os, 3),
              L"Application working set is 0x00000000000003E8 to 0x0000000000000FA0 kB, ZkWorkingSet error 3 (unable "
              L"to set working set)");
    // Error 9 has no explanation, so the line ends with the blank after the number.
    EXPECT_EQ(WorkingSetLine(os, 9),
              L"Application working set is 0x00000000000003E8 to 0x0000000000000FA0 kB, ZkWorkingSet error 9 ");
    // The lines above relied on the default, which is true. Once false, the sizes are ignored even
    // though they are set.
    os.workingSetKnown = false;
    EXPECT_EQ(WorkingSetLine(os, 0), L"Unable to determine application working set size");
    // The text depends on the host that runs the test, so all it can ask is that there is some.
    EXPECT_FALSE(ReadOsFacts().release.empty());
}

TEST(InfoReport, SynchronisedDeviceSaysSoAfterTheDeviceLine) {
    InfoFacts facts = Model(4);
    facts.monitor.nSync = 1;
    Lines lines = ReportLines(facts, OsFacts{});
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[4], DeviceLine(facts));
    EXPECT_EQ(lines[5], L"Zelk is synchronised, with clocks driven externally");
}

TEST(MonitorRules, RevisionMinimumPerModel) {
    struct Case {
        int32_t model, revision;
        bool tooOld;
    };
    // For models 0 to 4 each pair holds the last refused revision and the first accepted one.
    // These minimums are lower than the limits for offering a newer monitor: model 3 is accepted
    // from 11, yet 34 still brings the offer. Model 9 has no minimum, so even -5 passes.
    const Case cases[] = {{0, 24, true}, {0, 25, false}, {1, 17, true},  {1, 18, false}, {2, 8, true},
                          {2, 9, false}, {3, 10, true},  {3, 11, false}, {4, 1, true},   {4, 2, false},
                          {5, 0, true},  {6, 1, false},  {7, 0, true},   {8, 0, false},  {9, -5, false}};
    for (const Case& c : cases) EXPECT_EQ(MonitorTooOld(c.model, c.revision), c.tooOld) << c.model << " " << c.revision;
}

TEST(MonitorRules, DebugAddresses) {
    EXPECT_EQ(DebugRegisterAddress(2), 0xC0000510u);
    // An unknown model yields address 0, not a guess.
    EXPECT_EQ(DebugRegisterAddress(9), 0u);
    EXPECT_EQ(DebugMemoryAddress(1, 0x40000), 50000u);
    // For model 1 the second argument decides, and 0x40000 itself still belongs to the lower
    // address; one more moves it to 150000.
    EXPECT_EQ(DebugMemoryAddress(1, 0x40001), 150000u);
    EXPECT_EQ(DebugMemoryAddress(5, 0), 16000000u);
    EXPECT_EQ(DebugMemoryAddress(6, 0), 700000u);
    EXPECT_EQ(DebugMemoryAddress(8, 0), 0x70040000u);
}

TEST(FlashDirectory, SlotLines) {
    struct Case {
        const char* line;
        int32_t size;
        const char* name;
    };
    // The carriage return is dropped and blanks before the name are skipped, but blanks inside it
    // stay. A name of 26 letters is cut to its first 19, A to S. Without a leading number the size
    // is 0 and the whole text becomes the name.
    const Case cases[] = {{"123456 MONITOR\r", 123456, "MONITOR"},
                          {"0 ", 0, ""},
                          {"77   A NAME WITH BLANKS", 77, "A NAME WITH BLANKS"},
                          {"5 ABCDEFGHIJKLMNOPQRSTUVWXYZ", 5, "ABCDEFGHIJKLMNOPQRS"},
                          {"junk", 0, "junk"}};
    for (const Case& c : cases) {
        FlashSlot slot = ParseFlashSlotLine(c.line);
        EXPECT_EQ(slot.size, c.size) << c.line;
        EXPECT_STREQ(slot.name, c.name) << c.line;
    }
}

}  // namespace
