/*
 * Turns a device's type word into the model object that answers for its registers and addresses.
 * SetModel has to come first: while the holder is empty, the lookups return false, 0 or an empty
 * entry. Once a model is built, they pass the question on to it.
 */
#include "device/modelholder.h"

#include "device/models.h"

namespace {

std::unique_ptr<CBaseZelk> MakeModel(int32_t typeWord) {
    switch (typeWord & 0xFFFFFF) {
    case 0: return std::make_unique<CStdZelk>();
    case 1: return std::make_unique<CPlusZelk>();
    case 2: return std::make_unique<CLumo1>();
    case 3: return std::make_unique<CBrava1>();
    case 4: return std::make_unique<CLumo2>();
    case 5: return std::make_unique<CBrava2>();
    case 6: return std::make_unique<CLumo3>();
    case 7:
        // The comparison is signed: 7 gives CBrava3 and 0x01000007 gives CBrava3A, while a word
        // with its top bit set is negative and gives CBrava3.
        if (typeWord < 0x01000000) return std::make_unique<CBrava3>();
        return std::make_unique<CBrava3A>();
    case 8: return std::make_unique<CLumo4>();
    default: return nullptr;
    }
}

}  // namespace

void CModelHolder::SetModel(int32_t typeWord) {
    const int32_t modelCode = typeWord & 0xFFFFFF;
    const int32_t subType = static_cast<int8_t>(static_cast<uint32_t>(typeWord) >> 24);
    // Keeping the object also keeps pointers obtained from Model() valid.
    if (m_model && m_model->ModelCode() == modelCode && m_model->SubType() == subType) return;
    m_model.reset();
    m_model = MakeModel(typeWord);
}

bool CModelHolder::RegisterAddress(std::wstring_view name, uint32_t& address) const {
    address = 0;
    return m_model && m_model->RegisterAddress(name, address);
}

// With no model, address is left untouched, so a caller must test the result or preset the
// address.
bool CModelHolder::TopBoxAddress(int box, uint32_t offset, uint32_t& address) const {
    return m_model && m_model->TopBoxAddress(box, offset, address);
}

RegEntry CModelHolder::GetAdmodeEntry() const {
    const RegEntry* entry = m_model ? m_model->FindRegister(L"ADMODE") : nullptr;
    return entry ? *entry : RegEntry{};
}

bool CModelHolder::RegisterNameOfAddress(uint32_t address, std::wstring& name) const {
    const RegEntry* entry = m_model ? m_model->FindRegisterByAddress(address, true) : nullptr;
    if (entry == nullptr) return false;
    name = entry->name;
    if (entry->address < address) name += L"+" + std::to_wstring(address - entry->address);
    return true;
}

uint32_t LookupRegisterAddress(const CModelHolder& holder, std::wstring_view name) {
    uint32_t address = 0;
    holder.RegisterAddress(name, address);
    return address;
}
