// Address mapping and the lookups by name and by address.
#include <gtest/gtest.h>

#include <string>

#include "device/modelholder.h"
#include "device/models.h"
#include "device/tests/model_holder_for.h"

namespace {

// Bits above the model's window are dropped, so offsets wrap instead of failing: on type 0,
// 0xFFFFFFFF keeps 0xFF and gives 0xEEFF. On models 1, 5 and 7 bit 15 picks a second window: for
// type 5, 0x8010 gives 0x60000010 while 0x7FFF stays at 0x81000FFF. The BravaZelk-3A row with
// 0x8001 gives 0xE0000001, so there bit 15 has no effect.
TEST(MapAddress, EdgeValues) {
    const struct {
        int32_t typeWord;
        uint32_t offset;
        uint32_t address;
    } cases[] = {
        {0, 0x0000, 0xEE00},
        {0, 0x00FF, 0xEEFF},
        {0, 0x0100, 0xEE00},
        {0, 0xFFFFFFFF, 0xEEFF},
        {1, 0x0000, 0xFE700000},
        {1, 0x7FFF, 0xFE707FFF},
        {1, 0x8000, 0x00FFFF00},
        {1, 0x8042, 0x00FFFF42},
        {1, 0xFFFF, 0x00FFFFFF},
        {1, 0x00010140, 0xFE700140},
        {2, 0x03FF, 0xC10003FF},
        {2, 0x0400, 0xC1000000},
        {3, 0x3FFF, 0x40013FFF},
        {3, 0x4000, 0x40010000},
        {4, 0x03FF, 0x310003FF},
        {4, 0x0400, 0x31000000},
        {5, 0x0FFF, 0x81000FFF},
        {5, 0x7FFF, 0x81000FFF},
        {5, 0x8010, 0x60000010},
        {5, 0xFFFF, 0x60000FFF},
        {6, 0x00B4, 0x310000B4},
        {6, 0xFFFFFFFF, 0x310003FF},
        {7, 0x0022, 0xE0000022},
        {7, 0x1000, 0xE0000000},
        {7, 0x8001, 0xF0000001},
        {7, 0x8080, 0xF0000080},
        {TYPEWORD_BRAVA3A, 0x0FFF, 0xE0000FFF},
        {TYPEWORD_BRAVA3A, 0x8001, 0xE0000001},
        {8, 0x03FF, 0xC00003FF},
        {8, 0x0400, 0xC0000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Holder(c.typeWord).Model()->MapAddress(c.offset), c.address)
            << "type word " << c.typeWord << ", offset 0x" << std::hex << c.offset;
    }
}

// The whole name has to match apart from case: a prefix, a longer name or a leading space finds
// nothing. "DFIFO+4" is the name of an entry of its own, not an offset worked out from DFIFO.
TEST(FindRegister, IgnoresCaseAndMissesOtherNames) {
    const CModelHolder brava3Holder = Holder(7);
    const CBaseZelk& brava3 = *brava3Holder.Model();
    const struct {
        const wchar_t* name;
        const wchar_t* found;  // nullptr: no register
    } cases[] = {
        {L"ADCSR", L"ADCSR"}, {L"adcsr", L"ADCSR"}, {L"AdCsR", L"ADCSR"}, {L"dfifo+4", L"DFIFO+4"},
        {L"dfifo", L"DFIFO"}, {L"ADCS", nullptr},   {L"ADCSRX", nullptr}, {L" ADCSR", nullptr},
        {L"", nullptr},       {L"IDANA", nullptr},  {L"ACPVER", nullptr},
    };
    for (const auto& c : cases) {
        const RegEntry* entry = brava3.FindRegister(c.name);
        if (c.found == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->name, c.found);
        }
    }
}

// Both spellings must return the very same entry, so code that reads the entry's name after asking
// for CPVER gets ACPVER.
TEST(FindRegister, BravaZelkAnswersCpverWithItsAnalogueVersionRegister) {
    const CModelHolder brava1Holder = Holder(3);
    const CBaseZelk& brava1 = *brava1Holder.Model();
    const RegEntry* entry = brava1.FindRegister(L"cpver");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, L"ACPVER");
    EXPECT_EQ(entry->width, 2u);
    EXPECT_EQ(brava1.FindRegister(L"ACPVER"), entry);
}

// The two layers treat a miss differently: the model leaves the output as it was, the holder sets
// it to 0. The order of the calls matters, since the second one must still find 1234 in the
// variable to show that the holder cleared it.
TEST(RegisterAddress, MissesLeaveTheModelsAnswerAloneAndTheHoldersAtZero) {
    const CModelHolder lumo2 = Holder(4);
    uint32_t address = 1234;
    EXPECT_FALSE(lumo2.Model()->RegisterAddress(L"IDANA", address));
    EXPECT_EQ(address, 1234u);
    EXPECT_FALSE(lumo2.RegisterAddress(L"IDANA", address));
    EXPECT_EQ(address, 0u);
    EXPECT_TRUE(lumo2.RegisterAddress(L"siptra", address));
    EXPECT_EQ(address, 0x310000E0u);

    const CModelHolder empty;
    // Set to a non-zero value again, so that the 0 expected below can only come from the empty
    // holder.
    address = 1234;
    EXPECT_FALSE(empty.RegisterAddress(L"ADCSR", address));
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(LookupRegisterAddress(empty, L"ADCSR"), 0u);
}

// On the mk II, D0LOW is at 0x81000100 and D1LOW at 0x81000108. An exact search for 0x81000106
// therefore misses, while the nearest search falls back to D0LOW. With no register at or below the
// address, as for 0x5FFFFFFF, even the nearest search gives nullptr.
TEST(FindRegisterByAddress, ExactOrNearestBelow) {
    const CModelHolder brava2Holder = Holder(5);
    const CBaseZelk& brava2 = *brava2Holder.Model();
    const struct {
        uint32_t address;
        bool nearest;
        const wchar_t* found;  // nullptr: none
    } cases[] = {
        {0x81000100, false, L"D0LOW"}, {0x81000100, true, L"D0LOW"},  {0x81000106, false, nullptr},
        {0x81000106, true, L"D0LOW"},  {0x81000108, false, L"D1LOW"}, {0x60000010, false, L"LEDREG"},
        {0x5FFFFFFF, true, nullptr},   {0x00000000, true, nullptr},
    };
    for (const auto& c : cases) {
        const RegEntry* entry = brava2.FindRegisterByAddress(c.address, c.nearest);
        if (c.found == nullptr) {
            EXPECT_EQ(entry, nullptr) << std::hex << c.address;
        } else {
            ASSERT_NE(entry, nullptr) << std::hex << c.address;
            EXPECT_EQ(entry->name, c.found);
        }
    }
}

// The name comes from the nearest register at or below the address, followed by "+" and the
// distance when that is not 0. For type 5, offset 0x0106 maps to 0x81000106, 6 bytes past D0LOW,
// hence "D0LOW+6". Offset 0 on type 0 maps to 0xEE00, below the first register, so the call fails.
TEST(RegisterNameOfAddress, NamesTheRegisterAndTheDistanceIntoIt) {
    const struct {
        int32_t typeWord;
        uint32_t offset;      // a register offset, mapped as the self-test decoder maps it
        const wchar_t* name;  // nullptr: false
    } cases[] = {
        {5, 0x0106, L"D0LOW+6"}, {5, 0x0082, L"ADCSR"}, {5, 0x8011, L"LEDREG+1"}, {7, 0x8001, L"CPVER"},
        {7, 0x0022, L"ADCSR"},   {0, 0x0043, L"ADDAT"}, {0, 0x003F, L"IDANA"},    {8, 0x0063, L"DIOCTL"},
        {0, 0x0000, nullptr},    {1, 0x0149, L"HSCSR"},
    };
    for (const auto& c : cases) {
        const CModelHolder holder = Holder(c.typeWord);
        // The preset text shows that a failed call leaves the caller's string alone.
        std::wstring name = L"unchanged";
        const bool found = holder.RegisterNameOfAddress(holder.Model()->MapAddress(c.offset), name);
        if (c.name == nullptr) {
            EXPECT_FALSE(found);
            EXPECT_EQ(name, L"unchanged");
        } else {
            EXPECT_TRUE(found);
            EXPECT_EQ(name, c.name) << c.typeWord;
        }
    }
    std::wstring name;
    // The distance has no upper limit and is written in decimal: the last 32-bit address still
    // counts from LEDREG at 0xF0000080, giving "LEDREG+268435327".
    EXPECT_TRUE(Holder(7).RegisterNameOfAddress(0xFFFFFFFF, name));
    EXPECT_EQ(name, L"LEDREG+" + std::to_wstring(0xFFFFFFFFu - 0xF0000080u));
    EXPECT_FALSE(CModelHolder().RegisterNameOfAddress(0xEE40, name));
}

// Where several names share one address, the name returned is not fixed, so callers must not rely
// on a particular one. On type 1, 0xFE700142 is both ADLOW and SICTR.
TEST(RegisterNameOfAddress, SharedAddressesGiveOneOfTheirNames) {
    std::wstring name;
    ASSERT_TRUE(Holder(0).RegisterNameOfAddress(0xEE1B, name));
    EXPECT_TRUE(name == L"C2P2C" || name == L"C3PRC" || name == L"C4PRC") << name.size();
    ASSERT_TRUE(Holder(1).RegisterNameOfAddress(0xFE700142, name));
    EXPECT_TRUE(name == L"ADLOW" || name == L"SICTR");
}

// The address is the model's register base plus the offset plus 512 per box: box 2 with offset
// 0x10 on type 5 gives 0x81000410. It does not wrap as MapAddress does: on type 8, box 2 lies at
// 0xC0000400, while MapAddress turns offset 0x400 into 0xC0000000. Box 0 is the main unit and is
// refused, as are boxes -1 and 4.
TEST(TopBoxAddress, BoxesOneToThreeAboveTheMainUnitFromModelTwoOn) {
    const struct {
        int32_t typeWord;
        int box;
        uint32_t offset;
        bool ok;
        uint32_t address;
    } cases[] = {
        {5, 2, 0x10, true, 0x81000000 + 0x10 + 2 * 512},
        {5, 1, 0, true, 0x81000200},
        {5, 3, 0x1FF, true, 0x810007FF},
        {5, 0, 0x10, false, 0},
        {5, 4, 0x10, false, 0},
        {5, -1, 0x10, false, 0},
        {2, 1, 0, true, 0xC1000200},
        {7, 3, 4, true, 0xE0000604},
        {8, 2, 0, true, 0xC0000400},
        {1, 1, 0, false, 0},
        {1, 2, 0x10, false, 0},
        {0, 1, 0, false, 0},
    };
    for (const auto& c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(Holder(c.typeWord).TopBoxAddress(c.box, c.offset, address), c.ok) << c.typeWord << " box " << c.box;
        // The address is compared on success only; what a refused call leaves in it is not laid
        // down here.
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.typeWord << " box " << c.box;
        }
    }
    uint32_t address = 0;
    EXPECT_FALSE(CModelHolder().TopBoxAddress(1, 0, address));
}

// The entry is returned by value, so it can be used after the temporary holder is gone. Width 0
// marks the empty entry, given both by a model without ADMODE and by a holder without a model.
TEST(GetAdmodeEntry, CopiesTheEntryOrGivesAnEmptyOne) {
    const RegEntry brava1 = Holder(3).GetAdmodeEntry();
    EXPECT_EQ(brava1.name, L"ADMODE");
    EXPECT_EQ(brava1.address, 0x40010050u);
    EXPECT_EQ(brava1.width, 1u);
    EXPECT_EQ(Holder(TYPEWORD_BRAVA3A).GetAdmodeEntry().width, 0u);
    EXPECT_EQ(CModelHolder().GetAdmodeEntry().width, 0u);
}

}  // namespace
