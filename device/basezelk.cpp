/*
 * Looks up registers by name or address and turns interrupt codes into names for one device model.
 * A register table is loaded into a vector sorted by name, and a second vector sorted by address
 * holds positions in the first, so both lookups are binary searches over the same entries. Names
 * and aliases are put in upper case when stored and again when searched. The virtual methods here
 * give neutral answers that a model's class overrides.
 */
#include "device/basezelk.h"

#include <algorithm>

namespace {

// ASCII only: register names are ASCII, and a locale's case rules must not change a lookup.
std::wstring UpperCase(std::wstring_view name) {
    std::wstring upper(name);
    for (wchar_t& c : upper) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return upper;
}

// Entries 0 to 15 are the fast interrupt sources, 16 to 31 the normal ones.
const wchar_t* const s_interruptNames[32] = {
    L"RstFIQ(0)", L"AdcFIQ(1)", L"C01FIQ(2)", L"C2FIQ(3)",  L"C3FIQ(4)",  L"C4FIQ(5)",  L"DIFIQ(6)",   L"E0FIQ(7)",
    L"E1FIQ(8)",  L"--FIQ(9)",  L"--FIQ(10)", L"--FIQ(11)", L"--FIQ(12)", L"--FIQ(13)", L"--FIQ(14)",  L"NoFIQ(15)",
    L"AdcIRQ(0)", L"C2IRQ(1)",  L"DOIRQ(2)",  L"DILIRQ(3)", L"DOLIRQ(4)", L"--IRQ(5)",  L"DEBIRQ(6)",  L"DFIRQ(7)",
    L"--IRQ(8)",  L"--IRQ(9)",  L"--IRQ(10)", L"SWIRQ(11)", L"STIRQ(12)", L"HOIRQ(13)", L"OVRIRQ(14)", L"NoIRQ(15)",
};

constexpr uint8_t kOverrunCode = 0xF8;

}  // namespace

CBaseZelk::~CBaseZelk() = default;

const wchar_t* CBaseZelk::InterruptName(uint8_t code, bool& overrun) const {
    overrun = code == kOverrunCode;
    // A source code has bit 7 set and bits 1 and 0 clear; bits 2 to 6 select the source.
    if ((code & 0x83) != 0x80) return nullptr;
    // For example 0x84 gives entry 1, AdcFIQ(1), and the overrun code 0xF8 gives entry 30,
    // OVRIRQ(14).
    return s_interruptNames[(code >> 2) & 31];
}

int32_t CBaseZelk::FirstInternalChannel() const { return 128; }

const wchar_t* CBaseZelk::InternalChannelName(int32_t) const { return nullptr; }

int32_t CBaseZelk::ModelCode() const { return -1; }

int32_t CBaseZelk::SubType() const { return 0; }

// Loading again invalidates every RegEntry pointer handed out before; aliases stay.
int32_t CBaseZelk::LoadRegisterTable(const RegTableRow* rows) {
    m_regs.clear();
    m_byAddr.clear();
    // A row of width 0 ends the table, so a table without one would be read past its end.
    for (const RegTableRow* row = rows; row->width != 0; ++row) {
        m_regs.push_back(RegEntry{UpperCase(row->name), row->address, row->width, row->flags});
    }
    // The sort is stable and FindExact takes the first match, so of two rows with the same name
    // the earlier one in the table wins.
    std::stable_sort(m_regs.begin(), m_regs.end(),
                     [](const RegEntry& a, const RegEntry& b) { return a.name < b.name; });
    m_byAddr.reserve(m_regs.size());
    // The positions refer to the name order, so this must come after the sort above, and m_regs
    // must not be reordered later.
    for (size_t i = 0; i < m_regs.size(); ++i) {
        m_byAddr.push_back(RegIndex{m_regs[i].address, static_cast<int32_t>(i)});
    }
    std::stable_sort(m_byAddr.begin(), m_byAddr.end(),
                     [](const RegIndex& a, const RegIndex& b) { return a.address < b.address; });
    return static_cast<int32_t>(m_regs.size());
}

const RegEntry* CBaseZelk::FindExact(const std::wstring& upperName) const {
    auto it = std::lower_bound(m_regs.begin(), m_regs.end(), upperName,
                               [](const RegEntry& entry, const std::wstring& name) { return entry.name < name; });
    return it != m_regs.end() && it->name == upperName ? &*it : nullptr;
}

const RegEntry* CBaseZelk::FindRegister(std::wstring_view name) const {
    const std::wstring upper = UpperCase(name);
    if (const RegEntry* entry = FindExact(upper)) return entry;
    // A real register wins over an alias of the same name. The target is looked up as a register
    // only, so an alias cannot lead to another alias.
    for (const auto& [alias, target] : m_aliases) {
        if (alias == upper) return FindExact(target);
    }
    return nullptr;
}

bool CBaseZelk::RegisterAddress(std::wstring_view name, uint32_t& address) const {
    const RegEntry* entry = FindRegister(name);
    if (entry == nullptr) return false;
    address = entry->address;
    return true;
}

bool CBaseZelk::TopBoxAddress(int box, uint32_t offset, uint32_t& address) const {
    if (ModelCode() < 2 || box < 1 || box > 3) return false;
    // Each box has 512 bytes of its own above the mapped base: box 2 with offset 0x10 lies 0x410
    // above MapAddress(0).
    address = offset + MapAddress(0) + static_cast<uint32_t>(box) * 512;
    return true;
}

const RegEntry* CBaseZelk::FindRegisterByAddress(uint32_t address, bool nearest) const {
    auto it = std::upper_bound(m_byAddr.begin(), m_byAddr.end(), address,
                               [](uint32_t value, const RegIndex& index) { return value < index.address; });
    // The search stops at the first register above the address, so the one before it is the
    // candidate; at the beginning there is none.
    if (it == m_byAddr.begin()) return nullptr;
    const RegIndex& below = *(it - 1);
    if (below.address != address && !nearest) return nullptr;
    return &m_regs[static_cast<size_t>(below.position)];
}

void CBaseZelk::AddAlias(const wchar_t* name, const wchar_t* target) {
    m_aliases.emplace_back(UpperCase(name), UpperCase(target));
}
