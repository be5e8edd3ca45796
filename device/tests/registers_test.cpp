// The register maps of the ten models: the rows each model loads, the addresses and widths
// of the registers the programs look up by name, and the consistency of the other addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <set>
#include <string>

#include "device/modelholder.h"
#include "device/models.h"
#include "device/tests/model_holder_for.h"

namespace {

// Type words in the column order of the table below.
constexpr int32_t kTypeWords[10] = {0, 1, 2, 3, 4, 5, 6, 7, TYPEWORD_BRAVA3A, 8};

// What one model is expected to hold for one register name. Absence is told by the width, because
// address 0 is also what LookupRegisterAddress returns for a name it does not find.
struct Cell {
    uint32_t address;
    uint32_t width;  // 0: the model has no such register
};
// Stands for "no such register" in the table. Its address of 0 equals the result of a failed
// lookup, so the address check needs no special case for missing registers.
constexpr Cell __ = {0, 0};

// One register name with its cells in the order of kTypeWords. The BravaZelk-3A comes before the
// LumoZelk-4 there, so column 8 is not type word 8. A new model needs a new column in both places,
// in the same position.
struct LookedUp {
    const wchar_t* name;
    Cell cells[10];  // CStdZelk, CPlusZelk, CLumo1, CBrava1, CLumo2, CBrava2, CLumo3,
                     // CBrava3, CBrava3A, CLumo4
};

// CPVER on the BravaZelk is its ACPVER register.
const LookedUp kLookedUp[] = {
    {L"D0LOW",
     {{0xEE30, 1},
      {0xFE700130, 1},
      {0xC1001680, 2},
      {0x40010100, 2},
      {0x31000100, 2},
      {0x81000100, 2},
      {0x31000100, 2},
      {0xE0000100, 2},
      {0xE0000100, 2},
      {0xC0000100, 2}}},
    {L"D1LOW",
     {{0xEE32, 1},
      {0xFE700132, 1},
      {0xC1001684, 2},
      {0x40010104, 2},
      {0x31000104, 2},
      {0x81000108, 2},
      {0x31000104, 2},
      {0xE0000104, 2},
      {0xE0000104, 2},
      {0xC0000104, 2}}},
    {L"DACSR",
     {{0xEE3A, 1},
      {0xFE70013A, 1},
      {0xC1000500, 1},
      {0x400100C0, 2},
      {0x310000EC, 1},
      {0x81000078, 2},
      {0x310000EC, 2},
      {0xE0000078, 2},
      {0xE0000078, 4},
      {0xC0000078, 2}}},
    {L"IDANA", {{0xEE3F, 1}, {0xFE70013F, 1}, {0xC100060D, 1}, __, __, __, __, __, __, __}},
    {L"ADCSR",
     {{0xEE40, 1},
      {0xFE700140, 1},
      {0xC1000504, 1},
      {0x4001002C, 1},
      {0x310000B4, 1},
      {0x81000082, 1},
      {0x310000B4, 1},
      {0xE0000022, 1},
      {0xE0000022, 1},
      {0xC0000022, 1}}},
    {L"HSCSR",
     {__,
      {0xFE700149, 1},
      {0xC100050C, 1},
      {0x40010028, 1},
      {0x310000B0, 1},
      {0x81000070, 1},
      {0x310000B0, 1},
      {0xE0000070, 1},
      {0xE0000070, 1},
      {0xC0000070, 1}}},
    {L"ADCHN",
     {{0xEE41, 1},
      {0xFE700141, 1},
      {0xC1000510, 1},
      {0x40010040, 1},
      {0x310000B8, 1},
      {0x81000068, 2},
      {0x310000B8, 1},
      {0xE0000068, 2},
      {0xE0000068, 2},
      {0xC0000068, 1}}},
    {L"ADLOW",
     {{0xEE42, 1},
      {0xFE700142, 1},
      {0xC10006A0, 2},
      {0x40010080, 2},
      {0x310000C0, 2},
      {0x81000080, 2},
      {0x310000C0, 2},
      {0xE0000080, 2},
      {0xE0000080, 2},
      __}},
    {L"ADDAT", {{0xEE43, 1}, {0xFE700143, 1}, __, __, __, __, __, __, __, __}},
    {L"LEDREG",
     {__,
      __,
      {0xC1000600, 1},
      {0x4001000C, 2},
      {0x31000003, 1},
      {0x60000010, 2},
      {0x80000003, 1},
      {0xF0000080, 2},
      __,
      __}},
    {L"DODAT",
     {{0xEE56, 1},
      __,
      {0xC1000628, 1},
      {0x400110A0, 1},
      {0x31000098, 1},
      {0x8100005B, 1},
      {0x31000098, 1},
      {0xE0000025, 1},
      {0xE0000025, 1},
      {0xC0000025, 1}}},
    {L"SICTR", {__, {0xFE700142, 1}, {0xC1000610, 1}, __, __, __, __, __, __, __}},
    {L"SIPTRA",
     {__,
      __,
      __,
      {0x40010060, 2},
      {0x310000E0, 1},
      {0x8100006C, 2},
      {0x310000E0, 2},
      {0xE000006C, 2},
      {0xE000006C, 2},
      __}},
    {L"SIPTRB",
     {__,
      __,
      __,
      {0x40010064, 2},
      {0x310000E4, 1},
      {0x8100006E, 2},
      {0x310000E4, 2},
      {0xE000006E, 2},
      {0xE000006E, 2},
      __}},
    {L"CPVER",
     {__, __, __, {0x40010004, 2}, {0x3100020C, 1}, {0x60000018, 1}, {0x3100020C, 1}, {0xF0000001, 1}, __, __}},
    {L"ADMODE", {__, __, __, {0x40010050, 1}, __, {0x81000062, 1}, __, {0xE0000062, 1}, __, __}},
    {L"AFEAT",
     {__, __, __, {0x400100A0, 1}, __, {0x81000065, 1}, {0x31000128, 1}, {0xE0000065, 1}, {0xE0000065, 1}, __}},
    {L"E0CSR",
     {{0xEE24, 1},
      {0xFE700124, 1},
      {0xC1000550, 1},
      {0x40011024, 1},
      {0x31000028, 1},
      {0x81000048, 1},
      {0x31000028, 1},
      {0xE0000026, 1},
      {0xE0000026, 1},
      {0xC0000026, 1}}},
    {L"E1CSR",
     {{0xEE28, 1},
      {0xFE700128, 1},
      {0xC1000554, 1},
      {0x40011028, 1},
      {0x3100002C, 1},
      {0x81000049, 1},
      {0x3100002C, 1},
      {0xE0000027, 1},
      {0xE0000027, 1},
      {0xC0000027, 1}}},
    {L"EVPOL",
     {{0xEE2E, 1},
      {0xFE70012E, 1},
      {0xC1000564, 1},
      {0x40011038, 1},
      {0x3100003C, 1},
      {0x8100004D, 1},
      {0x3100003C, 1},
      {0xE000004D, 1},
      {0xE000004D, 1},
      {0xC000004D, 1}}},
    {L"EVCON",
     {__,
      __,
      {0xC1000568, 1},
      {0x4001103C, 1},
      {0x31000040, 1},
      {0x8100004F, 1},
      {0x31000040, 1},
      {0xE000004F, 1},
      {0xE000004F, 1},
      {0xC000004F, 1}}},
    {L"C0CTR", {{0xEE17, 1}, {0xFE700117, 1}, {0xC100064C, 1}, {0x4001104C, 1}, __, __, __, __, __, __}},
    {L"C0PRE",
     {{0xEE14, 1},
      {0xFE700114, 1},
      {0xC1000640, 1},
      {0x40011040, 1},
      {0x31000044, 2},
      {0x81000020, 2},
      {0x31000044, 2},
      {0xE00000C8, 2},
      {0xE00000C8, 2},
      __}},
    {L"C0LOW",
     {{0xEE20, 1},
      {0xFE700120, 1},
      {0xC1000674, 1},
      {0x40011074, 2},
      {0x31000048, 2},
      {0x81000022, 2},
      {0x31000048, 2},
      {0xE00000CA, 2},
      {0xE00000CA, 2},
      __}},
    {L"C0CSR",
     {{0xEE10, 1},
      {0xFE700110, 1},
      {0xC1000540, 1},
      {0x40011014, 2},
      {0x31000018, 2},
      {0x81000018, 2},
      {0x31000018, 2},
      {0xE0000018, 2},
      {0xE0000018, 2},
      __}},
    {L"C1PRE",
     {{0xEE15, 1},
      {0xFE700115, 1},
      {0xC1000644, 1},
      {0x40011044, 1},
      {0x3100004C, 2},
      {0x81000028, 2},
      {0x3100004C, 2},
      {0xE00000CC, 2},
      {0xE00000CC, 2},
      __}},
    {L"C1LOW",
     {{0xEE22, 1},
      {0xFE700122, 1},
      {0xC1000678, 1},
      {0x40011078, 2},
      {0x31000050, 2},
      {0x8100002A, 2},
      {0x31000050, 2},
      {0xE00000CE, 2},
      {0xE00000CE, 2},
      __}},
    {L"C2P1C", {{0xEE17, 1}, {0xFE700117, 1}, {0xC100064C, 1}, {0x4001104C, 1}, __, __, __, __, __, __}},
    {L"C2PR1",
     {{0xEE16, 1},
      {0xFE700116, 1},
      {0xC1000648, 1},
      {0x40011048, 1},
      {0x31000054, 2},
      {0x81000034, 2},
      {0x31000054, 2},
      {0xE00000D2, 2},
      {0xE00000D2, 2},
      __}},
    {L"C2P2C", {{0xEE1B, 1}, {0xFE70011B, 1}, {0xC100065C, 1}, {0x4001105C, 1}, __, __, __, __, __, __}},
    {L"C2PR2",
     {{0xEE1A, 1},
      {0xFE70011A, 1},
      {0xC1000658, 1},
      {0x40011058, 1},
      {0x31000058, 2},
      {0x81000036, 2},
      {0x31000058, 2},
      {0xE00000D4, 2},
      {0xE00000D4, 2},
      __}},
    {L"C2CTC", {{0xEE1F, 1}, {0xFE70011F, 1}, {0xC100066C, 1}, {0x4001106C, 1}, __, __, __, __, __, __}},
    {L"C2CNT",
     {{0xEE1E, 1},
      {0xFE70011E, 1},
      {0xC1000668, 1},
      {0x40011068, 1},
      {0x3100005C, 1},
      {0x81000032, 2},
      {0x3100005C, 2},
      {0xE00000D6, 2},
      {0xE00000D6, 2},
      __}},
    {L"C2CSR",
     {{0xEE11, 1},
      {0xFE700111, 1},
      {0xC1000544, 1},
      {0x40011018, 1},
      {0x3100001C, 1},
      {0x81000030, 1},
      {0x3100001C, 1},
      {0xE000001A, 1},
      {0xE000001A, 1},
      __}},
    {L"C3PRC", {{0xEE1B, 1}, {0xFE70011B, 1}, {0xC100065C, 1}, {0x4001105C, 1}, __, __, __, __, __, __}},
    {L"C3PRE",
     {{0xEE18, 1},
      {0xFE700118, 1},
      {0xC1000650, 1},
      {0x40011050, 1},
      {0x31000068, 2},
      {0x8100003C, 2},
      {0x31000068, 2},
      {0xE00000D8, 2},
      {0xE00000D8, 2},
      __}},
    {L"C3CTC", {{0xEE1F, 1}, {0xFE70011F, 1}, {0xC100066C, 1}, {0x4001106C, 1}, __, __, __, __, __, __}},
    {L"C3CNT",
     {{0xEE1C, 1},
      {0xFE70011C, 1},
      {0xC1000660, 1},
      {0x40011060, 1},
      {0x3100006C, 2},
      {0x8100003A, 2},
      {0x3100006C, 2},
      {0xE00000DA, 2},
      {0xE00000DA, 2},
      __}},
    {L"C3CSR",
     {{0xEE12, 1},
      {0xFE700112, 1},
      {0xC1000548, 1},
      {0x4001101C, 1},
      {0x31000020, 1},
      {0x81000038, 1},
      {0x31000020, 1},
      {0xE000001C, 1},
      {0xE000001C, 1},
      {0xC000001C, 1}}},
    {L"C4PRC", {{0xEE1B, 1}, {0xFE70011B, 1}, {0xC100065C, 1}, {0x4001105C, 1}, __, __, __, __, __, __}},
    {L"C4PRE",
     {{0xEE19, 1},
      {0xFE700119, 1},
      {0xC1000654, 1},
      {0x40011054, 1},
      {0x31000070, 2},
      {0x81000044, 2},
      {0x31000070, 2},
      {0xE00000DC, 2},
      {0xE00000DC, 2},
      __}},
    {L"C4CTC", {{0xEE1F, 1}, {0xFE70011F, 1}, {0xC100066C, 1}, {0x4001106C, 1}, __, __, __, __, __, __}},
    {L"C4CNT",
     {{0xEE1D, 1},
      {0xFE70011D, 1},
      {0xC1000664, 1},
      {0x40011064, 1},
      {0x31000074, 2},
      {0x81000042, 2},
      {0x31000074, 2},
      {0xE00000DE, 2},
      {0xE00000DE, 2},
      __}},
    {L"C4CSR",
     {{0xEE13, 1},
      {0xFE700113, 1},
      {0xC100054C, 1},
      {0x40011020, 1},
      {0x31000024, 1},
      {0x81000040, 1},
      {0x31000024, 1},
      {0xE000001E, 1},
      {0xE000001E, 1},
      {0xC000001E, 1}}},
    {L"DICSR",
     {{0xEE50, 1},
      {0xFE700150, 1},
      {0xC1000580, 1},
      {0x40011080, 1},
      {0x31000078, 1},
      {0x81000052, 1},
      {0x31000078, 1},
      {0xE000000D, 1},
      {0xE000000D, 1},
      {0xC000000D, 1}}},
    {L"DILSRC", {__, __, __, __, __, __, __, {0xE0000052, 1}, {0xE0000052, 1}, {0xC0000052, 1}}},
    {L"DIDAT",
     {{0xEE51, 1},
      {0xFE700151, 1},
      {0xC1000620, 1},
      {0x40011098, 1},
      {0x31000090, 1},
      {0x81000055, 1},
      {0x31000090, 1},
      {0xE000005C, 1},
      {0xE000005C, 1},
      {0xC000005D, 1}}},
    {L"DILDAT",
     {__,
      __,
      {0xC1000624, 1},
      {0x4001109C, 1},
      {0x31000094, 1},
      {0x81000054, 1},
      {0x31000094, 1},
      {0xE0000054, 1},
      {0xE0000054, 1},
      {0xC0000054, 1}}},
    {L"DIOCTL", {__, __, __, __, __, __, __, __, {0xE0000063, 1}, {0xC0000063, 1}}},
};

// Counts loaded entries, not distinct names, so a name listed twice adds two. Adding a row to a
// map or removing one means changing that model's number here and the total below.
TEST(RegisterMaps, EveryModelLoadsAllItsRows) {
    const struct {
        int32_t typeWord;
        size_t rows;
    } cases[] = {{0, 83}, {1, 110}, {2, 66}, {3, 91}, {4, 68}, {5, 77}, {6, 79}, {7, 89}, {TYPEWORD_BRAVA3A, 111},
                 {8, 62}};
    size_t total = 0;
    for (const auto& c : cases) {
        CModelHolder holder = Holder(c.typeWord);
        ASSERT_NE(holder.Model(), nullptr) << c.typeWord;
        EXPECT_EQ(holder.Model()->Registers().size(), c.rows) << c.typeWord;
        total += holder.Model()->Registers().size();
    }
    // The total guards the table of cases itself: leaving out a model or changing a single count
    // without the total makes this fail.
    EXPECT_EQ(total, 836u);
}

// Checks every name in the table against every model along two paths: the address through the
// holder's lookup, the width through the model's own entry. A name that a model should not have is
// tested as well, so a register added to the wrong map is noticed.
TEST(RegisterMaps, LookedUpRegistersHaveTheirAddressesAndWidths) {
    for (int column = 0; column < 10; ++column) {
        CModelHolder holder = Holder(kTypeWords[column]);
        for (const LookedUp& row : kLookedUp) {
            const Cell& cell = row.cells[column];
            // The names are wide strings and the trace message is narrow, so the characters are
            // copied one by one. This works because the names in the table are plain ASCII.
            SCOPED_TRACE(testing::Message() << "type word " << kTypeWords[column] << ", "
                                            << std::string(row.name, row.name + wcslen(row.name)));
            EXPECT_EQ(LookupRegisterAddress(holder, row.name), cell.address);
            const RegEntry* entry = holder.Model()->FindRegister(row.name);
            // Width 0 means that the entry itself must be missing, which the address check alone
            // cannot show. CPVER on the BravaZelk has width 2 in its cell, so there FindRegister
            // has to return the ACPVER entry.
            if (cell.width == 0) {
                EXPECT_EQ(entry, nullptr);
            } else {
                // Ends the whole test when an expected register is missing, since the next line
                // reads the entry; the models and rows after it are then not checked.
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->width, cell.width);
            }
        }
    }
}

// Checks what holds for every loaded entry, including the many that the table above does not list:
// order by name, width, alignment and the way back from address to entry.
TEST(RegisterMaps, LoadedEntriesAreSortedAndIndexedByAddress) {
    for (int32_t typeWord : kTypeWords) {
        const CModelHolder modelHolder = Holder(typeWord);
        const CBaseZelk& model = *modelHolder.Model();
        const auto& regs = model.Registers();
        // is_sorted accepts equal neighbours, which a map with a name listed twice needs. A
        // strictly rising order would fail for the BravaZelk-3.
        EXPECT_TRUE(std::is_sorted(regs.begin(), regs.end(), [](const RegEntry& a, const RegEntry& b) {
            return a.name < b.name;
        })) << typeWord;
        std::set<std::wstring> names;
        for (const RegEntry& entry : regs) {
            EXPECT_TRUE(entry.width == 1 || entry.width == 2 || entry.width == 4) << typeWord;
            EXPECT_EQ(entry.flags, 0u);
            // A register must lie on a multiple of its own width. DACSR of the BravaZelk-3A is 4
            // bytes wide at 0xE0000078, and 0x78 is 120, a multiple of 4. A 2-byte register at an
            // odd address would fail.
            EXPECT_EQ(entry.address % entry.width, 0u) << typeWord;
            // Only the BravaZelk-3 map lists a name twice.
            if (!names.insert(entry.name).second) {
                // insert reports false for a name already seen. A second copy is accepted only for
                // SWOVR on type word 7, so a row copied by mistake into another map fails here.
                EXPECT_EQ(typeWord, 7);
                EXPECT_EQ(entry.name, L"SWOVR");
            }
            // Every entry can be found by its address.
            const RegEntry* found = model.FindRegisterByAddress(entry.address, false);
            ASSERT_NE(found, nullptr);
            // Compares addresses, not entry pointers: for registers that share an address the
            // search may return another of them. On type 0, a search from C3PRC may come back with
            // C2P2C, both at 0xEE1B.
            EXPECT_EQ(found->address, entry.address);
        }
    }
}

// Registers that the maps place at one address on purpose.
std::wstring SharedGroup(int32_t typeWord, const std::wstring& name) {
    // Maps each name to one that stands for its group, so two registers may share an address when
    // their results are equal. C3PRC and C4PRC both give C2P2C, matching their common address
    // 0xEE1B on type 0. Registers that are to share an address in future must be entered here, or
    // the overlap test fails.
    static const std::map<std::wstring, std::wstring> counterChips = {
        {L"C0CTR", L"C0CTR"}, {L"C2P1C", L"C0CTR"}, {L"C2P2C", L"C2P2C"}, {L"C3PRC", L"C2P2C"},
        {L"C4PRC", L"C2P2C"}, {L"C2CTC", L"C2CTC"}, {L"C3CTC", L"C2CTC"}, {L"C4CTC", L"C2CTC"}};
    // The groups hold only for type words 0 to 3, the models for which the table above lists these
    // registers. The limit keeps the test from accepting such sharing on a later model.
    if (typeWord <= 3) {
        auto it = counterChips.find(name);
        if (it != counterChips.end()) return it->second;
    }
    // Only on type 1 do SICTR and ADLOW share an address, 0xFE700142. On type 2 they are apart, at
    // 0xC1000610 and 0xC10006A0, so the exception must not reach that model.
    if (typeWord == 1 && name == L"SICTR") return L"ADLOW";
    // Any other register is a group of its own, so an overlap between two different names is
    // reported. Two entries of the same name still count as one group.
    return name;
}

// Sorts the registers by address and compares each with those that start before it ends. An
// overlap passes only if both belong to one SharedGroup and start at the same address.
TEST(RegisterMaps, NoTwoRegistersOverlapUnlessTheyShareOneAddress) {
    for (int32_t typeWord : kTypeWords) {
        // Takes a copy on purpose: the sort must not touch the model's own list, which is ordered
        // by name, and the temporary holder is gone after this statement.
        auto regs = Holder(typeWord).Model()->Registers();
        std::sort(regs.begin(), regs.end(), [](const RegEntry& a, const RegEntry& b) { return a.address < b.address; });
        for (size_t i = 0; i < regs.size(); ++i) {
            for (size_t j = i + 1; j < regs.size(); ++j) {
                // The end is exclusive, so neighbours may touch: SIPTRA at 0x8100006C with width 2
                // ends where SIPTRB starts, at 0x8100006E. As the list is sorted by address, no
                // later register can overlap once one starts at or past the end, so the inner loop
                // may stop. Without the sort this break would hide overlaps.
                if (regs[j].address >= regs[i].address + regs[i].width) break;
                EXPECT_EQ(SharedGroup(typeWord, regs[i].name), SharedGroup(typeWord, regs[j].name))
                    << "type word " << typeWord << " at 0x" << std::hex << regs[j].address;
                // Belonging to one group is not enough: a register that starts in the middle of
                // another fails even if both names are in the same group.
                EXPECT_EQ(regs[i].address, regs[j].address);
            }
        }
    }
}

// Sends every register address back through MapAddress, so a register outside the windows that
// offsets can reach is noticed. Type word 2 has to be left out: its D0LOW is at 0xC1001680, but
// offset 0x1680 wraps to 0xC1000280.
TEST(RegisterMaps, AddressesLieInTheWindowThatMapAddressSpans) {
    for (int32_t typeWord : kTypeWords) {
        // The LumoZelk's registers lie above its 1 KB window.
        if (typeWord == 2) continue;
        const CModelHolder modelHolder = Holder(typeWord);
        const CBaseZelk& model = *modelHolder.Model();
        for (const RegEntry& entry : model.Registers()) {
            // This register lies outside the one window at 0x31000000 that this model maps to, so
            // no offset leads to it. Its low bits, 3, would give 0x31000003.
            if (typeWord == 6 && entry.name == L"LEDREG") continue;  // at 0x80000003
            // Keeps the low 15 bits as the offset and leaves bit 15 free to choose the window, so
            // both windows are tried below. For LEDREG of type 5 at 0x60000010 the offset is 0x10:
            // alone it maps to 0x81000010, with bit 15 set to 0x60000010, which matches.
            const uint32_t low = entry.address & 0x7FFF;
            EXPECT_TRUE(model.MapAddress(low) == entry.address || model.MapAddress(low | 0x8000) == entry.address)
                << "type word " << typeWord << " at 0x" << std::hex << entry.address;
        }
    }
}

// Covers registers reached by counting on from a first one, where a wrong step would hit another
// register. The distance is the index times the spacing: D7LOW on the mk II is 7 * 8 = 56 bytes
// from D0LOW, on type 4 it is 7 * 4 = 28, and D15LOW on the BravaZelk-3A is 15 * 4 = 60.
TEST(RegisterMaps, RelatedRegistersKeepTheirDistance) {
    const struct {
        int32_t typeWord;
        const wchar_t* first;
        const wchar_t* second;
        uint32_t distance;
    } cases[] = {
        // The high byte of a standard DAC follows its low byte.
        {0, L"D0LOW", L"D0DAT", 1},
        {0, L"D1LOW", L"D1DAT", 1},
        {1, L"D0LOW", L"D0DAT", 1},
        {1, L"D1LOW", L"D1DAT", 1},
        {5, L"DFIFO", L"DFIFO+4", 4},
        {6, L"DFIFO", L"DFIFO+4", 4},
        {7, L"DFIFO", L"DFIFO+4", 4},
        {TYPEWORD_BRAVA3A, L"DFIFO", L"DFIFO+4", 4},
        // The DACs of the mk II are 8 bytes apart, the others' 4.
        {5, L"D0LOW", L"D7LOW", 56},
        {4, L"D0LOW", L"D7LOW", 28},
        {TYPEWORD_BRAVA3A, L"D0LOW", L"D15LOW", 60},
        {8, L"D0LOW", L"D3LOW", 12},
    };
    for (const auto& c : cases) {
        CModelHolder holder = Holder(c.typeWord);
        // A missing name cannot pass unnoticed. The lookup gives 0 for it, so the unsigned
        // difference becomes a huge number, or 0 if both are missing, and no distance in the table
        // is 0.
        EXPECT_EQ(LookupRegisterAddress(holder, c.second) - LookupRegisterAddress(holder, c.first), c.distance)
            << c.typeWord;
    }
}

}  // namespace
