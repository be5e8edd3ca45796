// The fault decoder as tables: every rule with its code, parameters and model gives its exact
// line; codes without a template, or without a rule for the model, give the unknown-code line;
// the formatter copies what it cannot fill instead of reading arguments that are not there.
#include "probe/selftest_decoder.h"

#include "probe/error_table.h"

#include "device/models.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

// Type -1 selects no model. Rules that need none still decode, as code 5 shows, while register
// rules then name no register and the ADC rules fall back to the unknown-code line.
constexpr int32_t kNoModel = -1;
// Only together with type 7 does this value pick the model whose SubType() is 1. Firmware 4 on the
// same type leaves SubType() at 0, and channel 12 then prints as 140 instead of 1020.
constexpr int32_t kBrava3AFirmware = 5;

// Rows fill this aggregate by position, so reordering the members silently shifts the tables
// wherever the types still convert. The order also differs from the call, where type and firmware
// stand side by side.
struct Case {
    int32_t code;
    // Signed values are written as their 16-bit pattern, so 0xFFFD stands for -3 and 0xFFFE for
    // -2. A constant above 0xFFFF would not compile here, because brace initialisation refuses to
    // narrow it.
    uint16_t p1, p2;
    int32_t type;
    // Compared character for character, so the padding inside the RAM lines and the trailing blank
    // of "Power failure " must survive any tidying.
    std::wstring line;
    // Last, with a default, so that a row may leave it out. With 2, type 7 decodes as it does for
    // firmware 4: channel 9 gives 137, not a number above 1000.
    int32_t firmware = 2;
};

// Lives in the same namespace as Case so that argument-dependent lookup finds it when a failure
// message streams a row. The expected line is left out: EXPECT_EQ already shows both strings, and
// a plain std::ostream has no operator for std::wstring.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    // std::hex stays in force on the stream until it is undone, so without std::dec the type and
    // the firmware would print in hexadecimal too.
    return os << "code " << c.code << " p1 0x" << std::hex << c.p1 << " p2 0x" << c.p2 << std::dec << " type " << c.type
              << " firmware " << c.firmware;
}

// Uses a non-fatal check, so one wrong row does not hide the rows after it. A failure reports the
// source line inside this loop, the same for every table, and the streamed row is what tells which
// case broke.
void ExpectDecoded(const std::vector<Case>& cases) {
    // type and firmware are both int32_t, so swapping them would still compile and would quietly
    // select another model.
    for (const Case& c : cases) EXPECT_EQ(DecodeSelfTestError(c.code, c.p1, c.p2, c.type, c.firmware), c.line) << c;
}

// Register offsets of ADCSR in each model's map: Std 0x40, Zelkplus 0x140, BravaZelk 0x2C,
// BravaZelk mk II 0x82, BravaZelk-3 and LumoZelk-4 0x22.
TEST(SelfTestDecoder, ParameterOnlyRules) {
    // Parameters are packed differently from rule to rule. Code 3 joins 0x12 and 0x34 to 0x1234;
    // code 121 counts p2 in hundreds, 5 + 3 * 100 = 305 = 0x131. Code 71 scales by 256, so 256 is
    // 100.00%. Code 219 splits 0x0250 into bus 2 and device 0x50. Code 143 takes its first value
    // from the high byte, code 82 from the low one, and code 150 prints p2 before p1. Code 145
    // needs both parameters zero to report a timeout, whereas code 146 does so on p1 alone, at
    // loop 9.
    ExpectDecoded({
        {1, 0x1234, 0, 3, L"Base page memory failed @ 0x1234"},
        {2, 0xBEEF, 9, 0, L"Stack page memory failed @ 0xBEEF"},
        {3, 0x12, 0x34, 5, L"Memory error 0x00001234"},
        {4, 0xABCD, 0, 7, L"Power up ROM checksum was 0xABCD"},
        {5, 7, 0, kNoModel, L"Monitor ROM checksum was 0x0007"},
        {70, 17, 0, 5, L"DAC/ADC not monotonic 17 times out of 256"},
        {71, 256, 0, 5, L"DAC/ADC badly aligned. Maximum error = 100.00%"},
        {74, 1, 3, 5, L"DAC 1 did not wait for clock 3"},
        {75, 1, 3, 5, L"DAC 1 did not convert on clock 3"},
        {154, 4, 1, 5, L"SICNT = 4,1 (expected 4,0) after two bursts of 4"},
        {76, 0x0002, 7, 5, L"DAC 2 readback (seq) failed 7 times"},
        {76, 0x0103, 500, 5, L"DAC 3 readback (pio), got 500"},
        {76, 0x0401, 9, 5, L"DAC 1 readback (pio clock 4), got 9"},
        {80, 0x00F0, 1, 5, L"DILDATN read has bad bits 0x00F0"},
        {80, 0x00F0, 0x0100, 5, L"DIG I/O has bad bits 0x00F0"},
        {82, 0x3412, 0, 5, L"DIG IN COS flag fails to set on changed data (0x12), COSREG=0x34"},
        {87, 0x3412, 0, 5, L"DIG IN COS flag set on changed data (0x12), COSREG (0x34) masked it out"},
        {83, 0x3412, 0, 5, L"DIG IN COS latch fails, read 0x12, expected 0x34"},
        {84, 0x3412, 0, 2, L"DIG IN fails to unlatch on read, read 0x12, expected 0x34"},
        {121, 5, 3, 5, L"Mass RAM read/write error page 0x00000131"},
        {122, 5, 3, 1, L"Mass RAM parity error page 0x00000131"},
        {142, 0x0502, 1, 5, L"Clock 3 flag cleared on DAC 1, should have been DAC 5"},
        {142, 6, 0, 5, L"Clock 3 flag did not clear on DAC 3"},
        {143, 0x1234, 1, 5, L"ADC channel buffer write changes latch, data r:e 0x12:0x34"},
        {143, 0x1234, 2, 5, L"ADCBF data not clocked to ADCHN on convert, ADCHN data r:e 0x12:0x34"},
        {143, 0x1234, 0, 5, L"ADC channel latch read/write error, data r:e 0x12:0x34"},
        {144, 0x1234, 16, 5, L"H/W sequencer filling error, 16 values, flags r:e 0x12:0x34"},
        {151, 0x1234, 16, 5, L"ADC silo filling error, 16 values, flags r:e 0x12:0x34"},
        {152, 0x1234, 16, 5, L"ADC silo emptying error, 16 values, flags r:e 0x12:0x34"},
        {145, 0, 0, 5, L"ADC conversion timeout in H/W sequencer chan seq. mode tests, loop 0"},
        {145, 0x1234, 7, 5, L"H/W sequencer chan seq error, loop 7, data r:e 0x12:0x34"},
        {145, 0, 3, 5, L"H/W sequencer chan seq error, loop 3, data r:e 0x00:0x00"},
        {146, 0, 9, 5, L"ADC conversion timeout in H/W sequencer burst mode tests, loop 9"},
        {146, 0x0102, 9, 5, L"H/W sequencer burst error, loop 9, data r:e 0x01:0x02"},
        {147, 100, 120, 5, L"Timing error in sequenced burst, took 120 us, expected 100"},
        {150, 0x34, 0x12, 5, L"ADC silo low pri int enable read/write error, data r:e 0x12:0x34"},
        {216, 0x1234, 0, 5, L"USB readback failed, r:e  0x12:0x34"},
        {218, 0x2010, 0x00FF, 5, L"Topbox 2 reg at offset 0x0010 failed, bad bits: 0x00FF"},
        {219, 0x0250, 0xFFFD, 5, L" I2C error on bus 2, device 0x50, code -3"},
        {255, 1, 2, 5, L"Zelk timed out"},
        {257, 85, 0, 8, L"Temperature 85 exceeded limit; unit powered dowm"},
        {212, 3, 0, 1, L"The analogue card does not have a Z8, revision is 3"},
    });
}

// Three blocks of ten codes, from 180, 190 and 200, share one layout and differ in the RAM they
// name. The last digit picks the message: 0, 6 and 9 show an address, 1 to 4 a data or address
// line, and 5, 7 and 8 a misaligned byte, word or long.
TEST(SelfTestDecoder, MemoryAddressesAndLines) {
    // An address has its upper half in p2 and its lower half in p1, so 0x5678 and 0x1234 give
    // 0x12345678. The row with 0xFFFF twice checks that the joined value keeps all 32 bits. The
    // line and alignment rules print p1 alone, in decimal.
    ExpectDecoded({
        {180, 0x5678, 0x1234, 5, L"Expd RAM: Read/write err (refresh?) at 0x12345678"},
        {186, 0x5678, 0x1234, 5, L"Expd RAM: Read/write at address      0x12345678"},
        {189, 0x5678, 0x1234, 5, L"Expd RAM: failed at address          0x12345678"},
        {190, 0x5678, 0x1234, 5, L"Brst RAM: Read/write err (refresh?)  0x12345678"},
        {196, 0x5678, 0x1234, 5, L"Brst RAM: Read/write at address      0x12345678"},
        {199, 0x5678, 0x1234, 5, L"Brst RAM: failed at address          0x12345678"},
        {200, 0xFFFF, 0xFFFF, 5, L"Base RAM: Read/write err (refresh?)  0xFFFFFFFF"},
        {206, 0x5678, 0x1234, 5, L"Base RAM: Read/write at address      0x12345678"},
        {209, 0x5678, 0x1234, 5, L"Base RAM: failed at address          0x12345678"},
        {181, 7, 0, 5, L"Expd RAM: could not set data line   D7"},
        {182, 7, 0, 5, L"Expd RAM: could not clear data line D7"},
        {183, 7, 0, 5, L"Expd RAM: stuck at (0) - addr line  A7"},
        {184, 7, 0, 5, L"Expd RAM: stuck at (1) - addr line  A7"},
        {185, 1, 0, 5, L"Expd RAM: write non-aligned byte     1"},
        {187, 2, 0, 5, L"Expd RAM: write non-aligned word     2"},
        {188, 3, 0, 5, L"Expd RAM: write non-aligned long     3"},
        {191, 7, 0, 5, L"Brst RAM: could not set data line   D7"},
        {195, 1, 0, 5, L"Brst RAM: write non-aligned byte     1"},
        {197, 2, 0, 5, L"Brst RAM: write non-aligned word     2"},
        {198, 3, 0, 5, L"Brst RAM: write non-aligned long     3"},
        {201, 31, 0, 5, L"Base RAM: could not set data line   D31"},
        {204, 4, 0, 5, L"Base RAM: stuck at (1) - addr line  A4"},
        {207, 2, 0, 5, L"Base RAM: write non-aligned word     2"},
        {208, 3, 0, 5, L"Base RAM: write non-aligned long     3"},
    });
}

// p1 is an offset looked up in the map of the row's model, so the same register needs another p1
// on another type. An offset inside a register prints as name plus remainder, as 0x0106 gives
// D0LOW+6 on type 5. An offset that is not in the map, or a missing model, gives "Unknown device"
// with the raw offset, and the rest of the sentence still follows.
TEST(SelfTestDecoder, RegisterRulesNameTheModelsRegister) {
    // For codes 7, 8 and 10 the high byte of p2 is the interrupt value got and the low byte the
    // one wanted: 0xC484 reads as C2IRQ(1) against AdcFIQ(1). In code 8 a zero low byte means the
    // register was not clear beforehand, and 0xF8 on top turns the low byte into OVRSRC, so 0xF812
    // is not a got and wanted pair. Code 11 takes the value got from the low byte. Code 13 keeps
    // the interrupt there and uses the high byte to tell whether the CPU has a request.
    ExpectDecoded({
        {6, 0x0082, 0x1234, 5, L"ADCSR failed reset test, r:e 0x12:0x34"},
        {6, 0x0106, 0, 5, L"D0LOW+6 failed reset test, r:e 0x00:0x00"},
        {6, 0x0040, 0x0102, 0, L"ADCSR failed reset test, r:e 0x01:0x02"},
        {6, 0xFFFF, 0x1234, 5, L"Unknown device (0xFFFF) failed reset test, r:e 0x12:0x34"},
        {6, 0x0082, 0x1234, kNoModel, L"Unknown device (0x0082) failed reset test, r:e 0x12:0x34"},
        {7, 0x002C, 0xC484, 3, L"ADCSR failed to set int reg. Got C2IRQ(1) wanted AdcFIQ(1)"},
        {7, 0xFFFF, 0x1234, 2, L"Unknown device (0xFFFF) failed to set int reg r:e 0x12:0x34"},
        {7, 0x0140, 0x1234, 1, L"ADCSR failed to set int reg"},
        {8, 0x0140, 0x1234, 1, L"ADCSR set wrong int reg value"},
        {8, 0x0022, 0x1403, 8, L"ADCSR set wrong int reg value. Got OVRPRI wanted DEBPRI"},
        {8, 0x0082, 0xC484, 5, L"ADCSR set wrong int reg value. Got C2IRQ(1) wanted AdcFIQ(1)"},
        {8, 0x0082, 0xF812, 5, L"Int reg not clear before ADCSR test, got OVRIRQ(14) OVRSRC=0x12"},
        {8, 0x0082, 0xC400, 5, L"Int reg not clear before ADCSR test, got C2IRQ(1)"},
        {8, 0x0082, 0x8100, 5, L"Int reg not clear before ADCSR test, got 0x81 (Unknown)"},
        {9, 0x0082, 0, 5, L"No interrupt from ADCSR"},
        {10, 0xFFFF, 0x8084, 2, L"Unknown device (0xFFFF) priority sequence wrong"},
        {10, 0x0082, 0x8084, 5, L"ADCSR priority sequence wrong. Got RstFIQ(0) wanted AdcFIQ(1)"},
        {11, 0x0040, 0x0081, 0, L"ADCSR priority sequence stuck"},
        {11, 0x0082, 0x0081, 5, L"ADCSR priority sequence stuck. Got 0x81 (Unknown)"},
        {11, 0x0022, 0x0025, 8, L"ADCSR priority sequence stuck. Got 0x25 (Unknown)"},
        {12, 0x0082, 0xF0F0, 5, L"ADCSR register bits stuck 0xF0F0"},
        {13, 0xFFFF, 0, 2, L"Unknown device (0xFFFF) interrupt  "},
        {13, 0x0082, 0x0184, 5, L"ADCSR interrupt AdcFIQ(1) CPU has request after clear"},
        {13, 0x0082, 0x0084, 5, L"ADCSR interrupt AdcFIQ(1) no CPU request"},
        {62, 0x0082, 0, 5, L"ADCSR was counting with clock disabled"},
        {217, 0x0082, 0x0102, 5, L"ADCSR reg failed walking one test, r:e 0x01:0x02"},
        {220, 0x0082, 0x0102, 5, L"ADCSR reg failed walking one test, r:e 0x01:0x02, second read OK"},
        {217, 0x8001, 0, 7, L"CPVER reg failed walking one test, r:e 0x00:0x00"},
    });
}

// The channel in p1 is translated to the model's internal number before it is named. Channel 6
// becomes 128 + 6 = 134 on type 3, channel 5 becomes 240 + 5 = 245 on type 8, and channel 12
// becomes 1008 + 12 = 1020 on type 7 with firmware 5. Types 0 to 2 differ: the rows for 1 and 2
// expect the unknown-code line.
TEST(SelfTestDecoder, ChannelRulesNameTheInternalChannel) {
    // Noise is in 256ths, so 0x0380 = 896 gives 3.50, while the mean level is signed and 0xFFFE
    // gives -2. The high byte of p1 is the ADMODE value, which only some models print. On type 4,
    // 0x0016 still means channel 6. A channel without a name, such as 137, drops the brackets.
    ExpectDecoded({
        {17, 0x0206, 0x0380, 3, L"ADC read from channel 134 (VRef 2.424V), ADMODE=00000002, noise**2 = 3.50"},
        {17, 0x0109, 0x0100, 7, L"ADC read from channel 137, ADMODE=00000001, noise**2 = 1.00"},
        {17, 0x000C, 0, 7, L"ADC read from channel 1020 (DAC12), noise**2 = 0.00", kBrava3AFirmware},
        {17, 0x0005, 0, 8, L"ADC read from channel 245 (Reserved (Ana Gnd)), noise**2 = 0.00"},
        {17, 0x0016, 0, 4, L"ADC read from channel 134 (Ana Gnd), noise**2 = 0.00"},
        {18, 0x0004, 0xFFFE, 5, L"ADC read from channel 132 (Ana Gnd), ADMODE=00000000, mean level = -2"},
        {19, 0x0001, 300, 6, L"ADC read from channel 129 (ADC1 front), pk-pk noise = 300"},
        {17, 0, 0, 2, L"Unknown code in this version of ZELKPROBE : 17, data : 0 0"},
        {18, 1, 2, 1, L"Unknown code in this version of ZELKPROBE : 18, data : 1 2"},
        {19, 1, 2, kNoModel, L"Unknown code in this version of ZELKPROBE : 19, data : 1 2"},
    });
}

// The same code can mean different things on different types, so many codes appear several times
// with equal parameters. A rule that has no wording for a type must give the unknown-code line
// rather than borrow a neighbour's text, as codes 14, 15 and 29 do on type 2.
TEST(SelfTestDecoder, AdcRulesByModel) {
    // Code 26 reads p1 by thousands and hundreds: 42 is a count of good reads, 1050 is 50 ticks
    // with the flag not set, 1100 is 0 ticks with it not clear, 2075 is 75 samples, and 3000 fits
    // no range. Code 29 builds its count from p2's low bits above p1, so 0x1001 and 5 give 65536 +
    // 5 = 65541. The top four bits of p2 are a signed unit number, hence -1 for 0xF000, and 0
    // means the analogue card. Code 21 multiplies by a time per model: 3 * 33 = 99 on type 0, 5 *
    // 58 = 290 on type 2.
    ExpectDecoded({
        {14, 0x00FF, 0x0000, 3, L"ADC Silo data path test via ADLOW (1 value). Bad bits: 00ff"},
        {14, 0, 0x0101, 3, L"ADC Silo data path test via ADRD2 (2 values). DMA problem"},
        {14, 5, 0x0202, 5, L"ADC Silo data path test via ADRD2 (4 values). 5 points missing"},
        {14, 9, 0x0703, 7, L"ADC Silo data path test via ADRD2 (DMA). 9 points left in silo"},
        {14, 0, 0, 2, L"Unknown code in this version of ZELKPROBE : 14, data : 0 0"},
        {15, 1, 0, 3, L"Power failure : Main area"},
        {15, 3, 0, 3, L"Power failure : Main area"},
        {15, 2, 0, 3, L"Power failure : Expansion area"},
        {15, 0x0100, 0, 3, L"Power failure "},
        {15, 1, 0, 2, L"Unknown code in this version of ZELKPROBE : 15, data : 1 0"},
        {16, 512, 0, 3, L"Cross-talk (bits) for ref-DC = 2.00"},
        {16, 0x180, 0, 8, L"Cross-talk (bits) for ref-DC = 1.50"},
        {16, 0x180, 0, 0, L"Unknown code in this version of ZELKPROBE : 16, data : 384 0"},
        {20, 0, 0, 2, L"ADC flag not down after read"},
        {20, 0x0042, 5, 3, L"ADC flag cleared by 0x05 extra reads. SIFLG = 0x42"},
        {20, 0x0142, 0, 3, L"ADC flag not cleared by read  (when using ADRD2)SIFLG = 0x42"},
        {20, 0x0042, 0, 3, L"ADC flag not cleared by read SIFLG = 0x42"},
        {21, 3, 0, 0, L"ADC took 99 \u00B5s to convert"},
        {21, 17, 0, 1, L"ADC took 595 \u00B5s to convert"},
        {21, 5, 0, 2, L"ADC took 290 \u00B5s to convert"},
        {21, 5, 0, 3, L"ADC is too slow, but did convert in the end"},
        {21, 3, 0, kNoModel, L"Unknown code in this version of ZELKPROBE : 21, data : 3 0"},
        {22, 1, 0, 3, L"ADC failed to convert in DAC test"},
        {22, 0, 0, 3, L"ADC failed to convert"},
        {22, 1, 0, 2, L"ADC failed to convert"},
        {23, 2, 0, 0, L"ADC too fast. Took 22 \u00B5s"},
        {23, 7, 0, 0, L"ADC too fast. Took -5 \u00B5s"},
        {23, 3, 0, 1, L"ADC too fast. Took 11 \u00B5s"},
        {23, 3, 0, 2, L"ADC flag up within 1 us of convert"},
        {23, 3, 0, 3, L"ADC converted too fast"},
        {24, 0, 0, 2, L"ADC error flag down after convert before read"},
        {24, 0, 0, 3, L"ADC error flag did not come up for 2 conversions without a read"},
        {25, 0, 0, 1, L"ADC error flag down after double convert request"},
        {25, 0, 0, 3, L"ADC error flag not set after 2 fast conversions"},
        {27, 0, 0, 0, L"ADC error flag set by fast clocked conversions"},
        {27, 0, 0, 8, L"ADC error flag came up on 2.5 us clock 4 ticks"},
        {26, 5, 0x8000, 7, L"ADC flag up before first clock tick"},
        {26, 5, 0x7FFF, 7, L"ADC fails to convert on clock 4 (data read OK 5 times)"},
        {26, 42, 0x8000, 5, L"ADC fails to convert on clock 4 (data read OK 42 times)"},
        {26, 1050, 0, 5, L"Clock 4 flag not set in fast ADC test after 50 ticks"},
        {26, 1099, 0, 5, L"Clock 4 flag not set in fast ADC test after 99 ticks"},
        {26, 1100, 0, 5, L"Clock 4 flag not clear in fast ADC test after 0 ticks"},
        {26, 2075, 0, 5, L"Fast ADC test, 100 clock 4 ticks gave 75 ADC samples"},
        {26, 3000, 0, 5, L"Unknown code in this version of ZELKPROBE : 26, data : 3000 0"},
        {28, 0, 0xFFFE, 2, L"ADC Trim offset authority range error: 0xFFFE"},
        {28, 0, 0xFFFE, 3, L"ADC Trim offset authority range error: 0xFFFFFFFE"},
        {28, 1, 0x0010, 2, L"ADC Trim offset too far from zero: 0x0010"},
        {28, 1, 0xFFFF, 3, L"ADC trim offset authority range error, got -1"},
        {28, 2, 0x0010, 2, L"ADC Trim gain authority range error: 0x0010"},
        {28, 2, 100, 3, L"ADC trim gain authority range error, at 16384 got 100"},
        {28, 7, 100, 3, L"ADC Trim unknown error code: 7"},
        {29, 0, 0x0002, 3, L"Analogue 20 MHz count: expected 131072 got 131072"},
        {29, 0x0005, 0x1001, 5, L"Topbox 1 20 MHz count: expected 131072 got 65541"},
        {29, 0, 0xF000, 5, L"Topbox -1 20 MHz count: expected 131072 got 0"},
        {29, 0, 2, 2, L"Unknown code in this version of ZELKPROBE : 29, data : 0 2"},
        {156, 0x1234, 0x1230, 8, L"DAC output readback test failed, read 1230, expected 1234"},
        {156, 0x00F0, 0, 5, L"DAC0->ADC silo data loop bad bits 00f0 for D0LOW->ADLOW"},
        {156, 0x00F0, 1, 5, L"DAC0->ADC silo data loop bad bits 00f0 for DFIFO[x](16-bit))->ADRD2"},
        {156, 0x00F0, 6, 5, L"DAC0->ADC silo data loop bad bits 00f0 for DFIFO(32-bit)->ADRD2(burst)"},
        {156, 0x00F0, 7, 0, L"DAC0->ADC silo data loop bad bits 00f0 for DFIFO(burst)->ADRD2(DMA)"},
    });
}

// Several rules pack a sub-test into the low byte of p1 and its result into the high byte. For
// code 88, 0x1102 is sub-test 2 with err=0x11, and p2 0x3322 holds the input register below the
// output one. Firmware 5 on type 7 changes only the register names.
TEST(SelfTestDecoder, ClockDacAndDigitalRulesByModel) {
    // In code 153 on type 3, bit 15 of p2 means emptying, bit 14 selects flag B and the low ten
    // bits are the position, so 0x8FFF is flag A, emptying, at 0x3FF. Event rules turn set bits
    // into names: 0x1021 in code 125 gives E0 and ADCext from 0x21, with 0x10 as EVDIS. Code 140
    // appends one phrase per known bit, so 0x05 gives two, and 0x10 alone gives the unknown-code
    // line. Code 85 looks at the low byte, which is why 0x0100 is event 0.
    ExpectDecoded({
        {36, 0x12, 0x3456, 3, L"Clock 0 did not start on event 1, timeA=0x0012 timeB=0x3456"},
        {36, 0x12, 0x3456, 2, L"Clock 0 did not start on event 1"},
        {41, 1, 2, 8, L"Clock 1 not unlatched by event 1, timeA=0x0001 timeB=0x0002"},
        {50, 0x1234, 0, 3, L"Clock 2 too fast, CSR = 0x34"},
        {56, 0x1234, 0, 5, L"Clock 3 too fast, CSR = 0x34"},
        {61, 0x1234, 0, 0, L"Clock 4 too fast"},
        {72, 1, 0, 2, L"DAC 1 not double buffered with 2"},
        {72, 1, 0, 3, L"DAC 1 changed when it shouldn't in double buffer test"},
        {73, 2, 0, 3, L"DAC 2 did not change when it should in double buffer test"},
        {73, 2, 0, 0, L"DAC 2 not updated with DAC 3"},
        {85, 1, 0, 3, L"Event 1 not set on DAL flag"},
        {85, 1, 0, 2, L"Event 0 not set on COS flag"},
        {85, 0x0100, 0, 3, L"Event 0 not set on COS flag"},
        {86, 1, 0, 3, L"Event 1 not cleared by DIGLOW read"},
        {86, 0, 0, 3, L"Event 0 not cleared by DIG IN read"},
        {88, 0, 0, 2, L"Unknown code in this version of ZELKPROBE : 88, data : 0 0"},
        {88, 0, 0, 3, L"Dig DA not set by input handshake"},
        {88, 0x1102, 0x3322, 3, L"DIG DA,DT,CTS,DR test, err=0x11, DICSR=0x22, DOCSR=0x33"},
        {88, 0x1102, 0x3322, 7, L"DIG DA,DT,CTS,DR test, err=0x11, DIPRT=0x22, DOPRT=0x33", kBrava3AFirmware},
        {88, 1, 0, 3, L"Unknown error"},
        {89, 0, 0, 3, L"Dig DA data latch did not hold data"},
        {89, 0, 0, 2, L"Data available failed to latch data"},
        {90, 0, 0, 1, L"Unknown code in this version of ZELKPROBE : 90, data : 0 0"},
        {90, 0, 0, 2, L"DIG DAL not set on input h/s"},
        {90, 1, 0, 2, L"DIG DAL cleared by read from DILDATN"},
        {90, 0x1102, 0x3322, 2, L"DIG DAL,DTL,CTSL,DRL test, err=0x11, DILCSR=0x22, DOLCSR=0x33", 0},
        {90, 0x1102, 0x3322, 7, L"DIG DAL,DTL,CTSL,DRL test, err=0x11, DILPRT=0x22, DOLPRT=0x33", kBrava3AFirmware},
        {90, 3, 0, 5, L"Unknown error"},
        {91, 0, 0, 2, L"Dig in DAL data latch did not hold data"},
        {91, 0, 0, 1, L"CA2 flag not cleared by read"},
        {96, 0, 0, 2, L"Dig in DA not cleared by read"},
        {96, 0, 0, 0, L"Data available (DA, bits 8-15) not cleared by read"},
        {97, 0, 0, 8, L"Dig in DAL not cleared by read"},
        {97, 0, 0, 0, L"Data available (DAL, bits 0-7) not cleared by read"},
        {110, 3, 0x12, 0, L"Clock 3 failed interrupt overrun test, IRQREG=. IRQREG= 0x12"},
        {110, 0x2203, 0x12, 2, L"Clock 8707 failed interrupt overrun test, IRQREG= (FIQ). IRQREG= 0x12"},
        {110, 3, 0x12, 2, L"Clock 3 failed interrupt overrun test, IRQREG= (IRQ). IRQREG= 0x12"},
        {110, 0x0103, 0x45, 3, L"Clock 3 failed to set OVRSRC register, got 0x45"},
        {110, 3, 0xC4, 5, L"Clock 3 failed to flag interrupt overrun. Got C2IRQ(1) wanted OVRIRQ(14)"},
        {125, 0x21, 0, 2, L"Event polarity/disable register failure, bits 0x21"},
        {125, 0x1021, 0, 3, L"EVPOL change failed to cause event: E0 ADCext (EVDIS = 0x10)"},
        {126, 0x0203, 0, 5, L"EVINT change failed to cause event: E0 E1 (EVINT = 0x02)"},
        {127, 0x0310, 0, 5, L"EVINT write (not in pulse mode) caused events:  E4 (EVINT=0x03)"},
        {128, 0x0400, 0, 5, L"EVINT write in pulsed mode didn't cause events: (EVINT=0x04)"},
        {129, 0x0008, 0, 5, L"EVMOD link to clock 2 failed for events:  E3"},
        {130, 0x0006, 0, 5, L"EVMODE clock 2 link did not hold off events: E1 E2"},
        {130, 0x0006, 0, 1, L"Event recorded without clock sync, bits 0x06"},
        {140, 0x05, 0, 5, L"Z8 problem:not ready :bad channel cycling "},
        {140, 0x0F, 0, 0, L"Z8 problem:not ready :stayed busy :bad channel cycling :no ADC conversion "},
        {140, 0x10, 0, 5, L"Unknown code in this version of ZELKPROBE : 140, data : 16 0"},
        {153, 3, 0xC005, 2, L"ADC silo  emptying,  pf1 level was 5, want 3"},
        {153, 3, 0x0005, 0, L"ADC silo  filling,  pf0 level was 5, want 3"},
        {153, 0x100, 0x4123, 3, L"ADC silo flag  B error at 0x123 (expected at 0x100) while  filling"},
        {153, 0x100, 0x8FFF, 3, L"ADC silo flag  A error at 0x3FF (expected at 0x100) while  emptying"},
    });
}

// One code carries a whole family of tests: the high byte of p1 is the clock and the low byte
// picks the sub-test. An unlisted sub-test keeps the common prefix and prints its number in
// decimal, 0x0C as 12.
TEST(SelfTestDecoder, DacSiloSubTests) {
    // Where two values are compared, the low byte of p2 is the one read and the high byte the one
    // expected, the reverse of the register rules: 0x0502 is 2 read, 5 expected. Sub-test 8 uses
    // the halves otherwise, with the DAC number low and the kind of write high, where 0, 1 and 2
    // each name another path.
    ExpectDecoded({
        {155, 0x0300, 0x0502, 5, L"DAC silo (clock 3) DFCSR bit 7 set, items=2, level=5"},
        {155, 0x0301, 0x0502, 5, L"DAC silo (clock 3) DFCSR bit 7 clear, items=2, level=5"},
        {155, 0x0302, 0x0502, 5, L"DAC silo (clock 3) filling, DFCNT=2, expected 5"},
        {155, 0x0303, 0x0502, 5, L"DAC silo (clock 3) Emptying, DFCNT=2, expected 5"},
        {155, 0x0204, 0, 5, L"DAC silo (clock 2) clock flag did not set"},
        {155, 0x0205, 0x8040, 5, L"DAC silo (clock 2) DFCSR=40, expected 80"},
        {155, 0x0206, 0x0502, 5, L"DAC silo (clock 2) in DFIFOX test, DFCNT=2, expected 5"},
        {155, 0x0207, 3, 5, L"DAC silo (clock 2) DAC 3 changed before tick"},
        {155, 0x0208, 0x0101, 5, L"DAC silo (clock 2) DAC 1 bad value (DFIFOX) after tick"},
        {155, 0x0208, 0x0201, 5, L"DAC silo (clock 2) DAC 1 bad value (DFIFO burst) after tick"},
        {155, 0x0208, 0x0001, 5, L"DAC silo (clock 2) DAC 1 bad value (DFIFO) after tick"},
        {155, 0x0209, 0x0403, 5, L"DAC silo (clock 2) DEBCNT=3, expected 4 (up)"},
        {155, 0x020A, 0x0403, 5, L"DAC silo (clock 2) DEBCNT=3, expected 4 (down)"},
        {155, 0x020B, 0, 5, L"DAC silo (clock 2) SPI2 timed out"},
        {155, 0x020C, 0, 5, L"DAC silo (clock 2) Unknown error code 12"},
    });
}

// All three families choose their sentence from the parameters, so a value tested in the wrong
// order would land in another sentence. In code 214, 1 to 5 are named failures, while other
// values, 0 and 300 among them, are counts of extra clocks.
TEST(SelfTestDecoder, EepromFpgaAndHostPortRules) {
    // The high byte of p2 selects the board in code 211: 0 gives the plain qualifier text, 1 the
    // base board on type 3 or the analogue card on type 2, and 3 is Topbox 2. The low byte is the
    // index. Code 215 uses that byte for NDR at 1 and RTS at 2; when it is zero, low bytes 1 and 2
    // are the data and CSR checks of step 0.
    ExpectDecoded({
        {211, 1, 0, 5, L"EEPROM error timed out"},
        {211, 2, 0x0005, 5, L"EEPROM error public checksum wrong"},
        {211, 4, 0, 5, L"EEPROM error private checksum wrong"},
        {211, 3, 0, 5, L"EEPROM error unknown qualifier"},
        {211, 9, 0x0105, 3, L"Base board EEPROM checksum error at index 5"},
        {211, 9, 0x0105, 2, L"Analogue EEPROM checksum error at index 5"},
        {211, 1, 0x0307, 5, L"Topbox 2 EEPROM tag size error at index 7"},
        {211, 0x0109, 0x0307, 5, L"Topbox 2 EEPROM checksum error at index 7"},
        {214, 1, 0, 5, L"FPGA: Programming data is incorrect"},
        {214, 2, 0, 5, L"FPGA: INIT failed to go low"},
        {214, 3, 0, 5, L"FPGA: INIT failed to go high"},
        {214, 4, 0, 5, L"FPGA: DONE did not come up after extra clocks"},
        {214, 5, 0, 5, L"FPGA: DONE came up too soon (missing FPGA?)"},
        {214, 300, 0, 5, L"FPGA: DONE took 300 extra clocks to rise"},
        {214, 0, 0, 5, L"FPGA: DONE took 0 extra clocks to rise"},
        {215, 0, 0, 2, L"Host port error, cable present bit must have failed"},
        {215, 0x4500, 0, 3, L"Host port CSR reset state is wrong: 0x45"},
        {215, 0x1234, 0x0100, 3, L"Host port NDR int failed: IRQREG r:e 0x12:0x34"},
        {215, 0x1234, 0x0200, 3, L"Host port RTS int failed: IRQREG r:e 0x12:0x34"},
        {215, 0x1234, 0x0001, 3, L"Host port data wrong at step   0 r:e 0x12:0x34"},
        {215, 0x1234, 0x0002, 3, L"Host port CSR wrong at step   0 r:e 0x12:0x34"},
    });
}

// Codes without a rule show their template as it stands, placeholders and all; codes without
// a template give the unknown-code line with the code and both parameters.
TEST(SelfTestDecoder, TemplatesUnchangedAndUnknownCodes) {
    // 300, 316 and 378 are the pieces other messages are built from, so a device sending them as
    // codes gets the raw placeholders. The last row shows that parameters print unsigned: 0xFFFF
    // is 65535, not -1.
    ExpectDecoded({
        {30, 1, 2, 5, L"Clock 0 set flag too fast"},
        {115, 1, 2, 0, L"Multiplier failed"},
        {256, 1, 2, 5, L"Zelk failed to start Self test"},
        {0, 1, 2, 5, L"no problems"},
        {300, 1, 2, 5, L"Unknown code in this version of ZELKPROBE : %d, data : %d %d"},
        {316, 1, 2, 5, L" r:e 0x%02X:0x%02X"},
        {378, 1, 2, 5, L". Got %s wanted %s"},
        {42, 1, 2, 5, L"Unknown code in this version of ZELKPROBE : 42, data : 1 2"},
        {1000, 0, 0, 5, L"Unknown code in this version of ZELKPROBE : 1000, data : 0 0"},
        {65535, 0xFFFF, 0xFFFF, kNoModel, L"Unknown code in this version of ZELKPROBE : 65535, data : 65535 65535"},
    });
}

// Builds the record directly instead of going through DecodeSelfTestError, because the chosen
// model can only be seen through Model().
TEST(SelfTestDecoder, TheRecordBuildsTheBrava3AFromModelSevenWithFirmwareFive) {
    const CSelfTestError brava3A(17, 0x000C, 0, 7, kBrava3AFirmware);
    // Fatal on purpose: the next line dereferences the pointer, so the test must stop here if no
    // model was built.
    ASSERT_NE(brava3A.Model(), nullptr);
    EXPECT_EQ(brava3A.Model()->SubType(), 1);
    const CSelfTestError brava3(17, 0x000C, 0, 7, 4);
    ASSERT_NE(brava3.Model(), nullptr);
    EXPECT_EQ(brava3.Model()->SubType(), 0);
    // Channel 12 on this model is 128 + 12 = 140, and that number has no name to show. It also
    // shows ADMODE, which the SubType() 1 line leaves out.
    EXPECT_EQ(brava3.Message(), L"ADC read from channel 140, ADMODE=00000000, noise**2 = 0.00");
    // Type 9 is one past the highest type in the tables. The record must still construct, with a
    // null model that callers have to check.
    EXPECT_EQ(CSelfTestError(1, 0, 0, 9, 0).Model(), nullptr);
}

// Every code a device could send, on every model, with the parameters at their extremes: a
// sentence always comes, and no rule reads past what it was given.
TEST(SelfTestDecoder, EveryCodeOnEveryModelGivesASentence) {
    // Pairs of type and firmware. Type 7 is listed twice because firmware 4 and 5 select different
    // subtypes.
    const int32_t kModels[][2] = {{-1, -1}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1},
                                  {5, 2},   {6, 3}, {7, 4}, {7, 5}, {8, 6}};
    // Rules split parameters into bytes, so each byte is tried empty and full independently of the
    // other. 0xFFFF is also -1 for the rules that read a signed value.
    const uint16_t kExtremes[] = {0, 0x00FF, 0xFF00, 0xFFFF};
    // Runs past the highest codes in the tables so that gaps and unused numbers are covered too.
    // The loops make 401 * 11 * 4 * 2 = 35288 calls, worth remembering before adding another
    // dimension.
    for (int32_t code = 0; code <= 400; ++code) {
        for (const auto& model : kModels) {
            for (uint16_t p1 : kExtremes) {
                for (uint16_t p2 : {uint16_t{0}, uint16_t{0xFFFF}}) {
                    const std::wstring line = DecodeSelfTestError(code, p1, p2, model[0], model[1]);
                    // Checks only that some text comes back; the exact wording belongs to the
                    // tables above.
                    EXPECT_FALSE(line.empty()) << code << " on " << model[0];
                }
            }
        }
    }
}

// ---- the formatter ----

TEST(FormatSafely, FillsConversionsFromTheArgumentsItHas) {
    // Numbers behave as 32-bit values, so -1 shows as 4294967295 under %u and ffffffff under %x.
    // An integer under %f is converted, giving 3.0 for 3. Length modifiers are accepted and change
    // nothing here, and "%%" uses up no argument.
    const struct {
        std::wstring format;
        std::wstring expected;
        // The array behind an initializer_list member lives as long as this local array of structs
        // because it is aggregate-initialised in place. Moving the rows into a std::vector would
        // copy the list but not its elements and leave it dangling.
        std::initializer_list<FormatArg> args;
    } cases[] = {
        {L"%d|%5d|%-3d|%03d", L"7|   -2|1  |042", {7, -2, 1, 42}},
        {L"0x%04X 0x%02x %o %u", L"0x00AB 0xff 10 4294967295", {0xAB, 0xFF, 8, -1}},
        {L"%x", L"ffffffff", {-1}},
        {L"%.2f %5.1f %g", L"2.50   3.0 0.25", {2.5, 3, 0.25}},
        {L"%s|%5s|%-5s|%.2s", L"ab|   ab|ab   |ab", {L"ab", L"ab", L"ab", L"abc"}},
        {L"100%% %ld %hd %lld %lu", L"100% 1 2 3 4", {1, 2, 3, 4}},
        {L"%.2f%%", L"1.00%", {1.0}},
    };
    // The format can be streamed because GoogleTest's message class converts wide strings itself.
    for (const auto& c : cases) EXPECT_EQ(FormatSafely(c.format, c.args), c.expected) << c.format;
}

// A conversion that is refused is copied whole and consumes no argument, which is why "%n %d" with
// one 5 gives "%n 5". Inserted text is not scanned again, so a "%n" inside an argument comes out
// as plain characters.
TEST(FormatSafely, HostileFormatsAndArgumentsAreCopiedNotRead) {
    // Text prints as text under any conversion shown here. A double under %d is cut to 3 from 3.7,
    // clamped to the int limits for 1e300, and becomes 0 for NaN; the plain C++ cast would be
    // undefined for the last two.
    const struct {
        std::wstring format;
        std::wstring expected;
        std::initializer_list<FormatArg> args;
    } cases[] = {
        // Conversions with nothing left to show stay as they are.
        {L"%s failed, r:e 0x%02X:0x%02X", L"%s failed, r:e 0x%02X:0x%02X", {}},
        {L"%s failed, r:e 0x%02X:0x%02X", L"ADCSR failed, r:e 0x01:0x%02X", {L"ADCSR", 1}},
        // The argument, not the conversion, says what it is.
        {L"%s and %s", L"42 and 2.5", {42, 2.5}},
        {L"%d %x %f", L"text more 2.000000", {L"text", L"more", 2}},
        {L"%d", L"3", {3.7}},
        {L"%d", L"0", {std::numeric_limits<double>::quiet_NaN()}},
        {L"%d %d", L"2147483647 -2147483648", {1e300, -1e300}},
        // Nothing a device's text carries is taken as a format.
        {L"%s", L"%s%n%x", {L"%s%n%x"}},
        // Conversions that write, take their width from an argument, or ask for absurd widths.
        {L"%n %d", L"%n 5", {5}},
        {L"%*d|%.*f", L"%*d|%.*f", {5, 6, 7}},
        {L"%9999d|%1.9999f", L"%9999d|%1.9999f", {1, 2.0}},
        {L"%c %p %a", L"%c %p %a", {65, 1, 2.0}},
        {L"ends in %", L"ends in %", {1}},
        {L"%-", L"%-", {1}},
        {L"%ls %lu", L"x 1", {L"x", 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSafely(c.format, c.args), c.expected) << c.format;
}

TEST(FormatSafely, EveryTemplateOfTheTableTakesAnyArguments) {
    // Walks the real table, so a newly added template is covered without touching this test.
    for (const ErrorTextRow& row : kErrorTexts) {
        // Fetches the text by code rather than from the row, so the lookup is exercised along with
        // the formatter.
        const std::wstring text = ErrorText(row.code);
        // With no arguments a template is itself, but for "%%".
        std::wstring plain = text;
        // Resumes one past the percent sign that was kept. Starting again at the same place would
        // pair it with the next one and shrink "%%%%" to "%" instead of "%%".
        for (size_t at = plain.find(L"%%"); at != std::wstring::npos; at = plain.find(L"%%", at + 1))
            plain.erase(at, 1);
        EXPECT_EQ(FormatSafely(text, {}), plain) << row.code;
        // The order mixes kinds so that templates meet text where they expect numbers and the
        // reverse. INT_MIN is written as a subtraction because 2147483648 does not fit an int, and
        // negating it would give a wider type.
        EXPECT_FALSE(FormatSafely(text, {L"%s%n", 0xFFFF, -1.0e308, L"", -2147483647 - 1, 4294967295u}).empty())
            << row.code;
    }
}

}  // namespace
