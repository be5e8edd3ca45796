// Interrupt-source, priority and internal channel names.
#include <gtest/gtest.h>

#include <span>

#include "device/modelholder.h"
#include "device/models.h"
#include "device/tests/model_holder_for.h"

namespace {

// Null is a valid expected result and is handled apart, as the text comparison is meant for real
// strings. ASSERT_NE leaves only this helper, so the caller's loop goes on with its next case.
void ExpectName(const wchar_t* actual, const wchar_t* expected) {
    if (expected == nullptr) {
        EXPECT_EQ(actual, nullptr);
    } else {
        ASSERT_NE(actual, nullptr);
        EXPECT_STREQ(actual, expected);
    }
}

struct InterruptCase {
    uint8_t code;
    const wchar_t* name;
    bool overrun;
};

void ExpectInterrupts(const CBaseZelk& model, std::span<const InterruptCase> cases) {
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << model.ModelCode() << "/" << model.SubType() << ", code "
                                        << int(c.code));
        // Starts as the opposite of the expected value, so the check passes only if InterruptName
        // writes the flag, even for a code that has no name.
        bool overrun = !c.overrun;
        ExpectName(model.InterruptName(c.code, overrun), c.name);
        EXPECT_EQ(overrun, c.overrun);
    }
}

// Bit 6 chooses IRQ over FIQ and bits 2 to 5 hold the source number: 0xEC has bit 6 set and 11 in
// those bits, hence "SWIRQ(11)". Of the codes listed only 0xF8, IRQ source 14, reports an overrun.
TEST(InterruptName, SourceCodesOfEveryModelButTheLumoZelk4) {
    const InterruptCase cases[] = {
        {0x80, L"RstFIQ(0)", false},
        {0x84, L"AdcFIQ(1)", false},
        {0xA0, L"E1FIQ(8)", false},
        {0xBC, L"NoFIQ(15)", false},
        {0xC0, L"AdcIRQ(0)", false},
        {0xEC, L"SWIRQ(11)", false},
        {0xF8, L"OVRIRQ(14)", true},
        {0xFC, L"NoIRQ(15)", false},
        // Bits 7, 1 and 0 must read 1, 0 and 0.
        {0x81, nullptr, false},
        {0x82, nullptr, false},
        {0x83, nullptr, false},
        {0x7C, nullptr, false},
        {0x00, nullptr, false},
        {0xF9, nullptr, false},
        {0xFA, nullptr, false},
        {0xFF, nullptr, false},
    };
    for (int32_t typeWord : {0, 1, 2, 3, 4, 5, 6, 7, TYPEWORD_BRAVA3A}) {
        ExpectInterrupts(*Holder(typeWord).Model(), cases);
    }
}

// Here the code is a plain index from 0 to 36 and 20 is the overrun. Codes of the other models,
// such as 0xF8, have no name, so a code means nothing without its model.
TEST(InterruptName, LumoZelk4NumbersPriorities) {
    const InterruptCase cases[] = {
        {0, L"DIPRI", false},   {12, L"C3PRI_TRG", false},  {19, L"XI14PRI", false}, {20, L"OVRPRI", true},
        {21, L"C4PRI", false},  {36, L"USBPRI_CMP", false}, {37, nullptr, false},    {0x80, nullptr, false},
        {0xF8, nullptr, false}, {0xFF, nullptr, false},
    };
    ExpectInterrupts(*Holder(8).Model(), cases);
}

// Channel 135 is 0x87, so it is named as channel 7, and 1014 (0x3F6) as channel 6. The same number
// can mean different inputs: 7 is ground on type 3 but a DAC output on type 2. On type 8 the
// unused numbers tested give a "Reserved" text instead of nullptr.
TEST(InternalChannels, NamedByTheLowFourBitsOfTheChannel) {
    const struct {
        int32_t typeWord;
        int32_t channel;
        const wchar_t* name;
    } cases[] = {
        {0, 4, nullptr},
        {1, 6, nullptr},
        {7, 0, nullptr},
        {7, 7, nullptr},
        {2, 0, nullptr},
        {2, 3, nullptr},
        {2, 4, L"DAC0 BNC"},
        {2, 7, L"DAC1 out before patch clamp"},
        {2, 8, nullptr},
        {3, 0, L"DAC0 front"},
        {3, 6, L"VRef 2.424V"},
        {3, 7, L"Ana Gnd"},
        {3, 15, nullptr},
        {4, 0, L"ADC0 front"},
        {4, 0x16, L"Ana Gnd"},
        {4, 8, nullptr},
        {6, 3, L"ADC3 front"},
        {6, 135, L"DAC1 out before patch clamp"},
        {5, 5, L"Temperature"},
        {5, 6, L"VRef 2.048V"},
        {5, 12, nullptr},
        {TYPEWORD_BRAVA3A, 1014, L"VRef 5.000V"},
        {TYPEWORD_BRAVA3A, 7, nullptr},
        {TYPEWORD_BRAVA3A, 11, nullptr},
        {TYPEWORD_BRAVA3A, 12, L"DAC12"},
        {TYPEWORD_BRAVA3A, 15, L"DAC15"},
        {8, 240, L"DAC0 Internal"},
        {8, 244, L"Ana Ground"},
        {8, 246, L"4.096V Ref"},
        {8, 5, L"Reserved (Ana Gnd)"},
        {8, 255, L"Reserved (Ana Gnd)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type word " << c.typeWord << ", channel " << c.channel);
        ExpectName(Holder(c.typeWord).Model()->InternalChannelName(c.channel), c.name);
    }
}

}  // namespace
