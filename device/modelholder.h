// Owns at most one model object, built from a device's type word: the model code in bits 0
// to 23 and the sub-type in bits 24 to 31.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device/basezelk.h"

class CModelHolder {
public:
    // Keeps the present object when it already is the type word's model; otherwise builds
    // that model, or none for a word that names no model (such as -1).
    void SetModel(int32_t typeWord);
    // The model, or nullptr when the holder is empty.
    const CBaseZelk* Model() const { return m_model.get(); }

    // The address is 0 when the register or the model is missing.
    bool RegisterAddress(std::wstring_view name, uint32_t& address) const;
    bool TopBoxAddress(int box, uint32_t offset, uint32_t& address) const;
    // A copy of the model's ADMODE entry, or an empty entry (width 0).
    RegEntry GetAdmodeEntry() const;
    // The nearest register at or below the address, with "+" and the distance in bytes when
    // the register starts below it ("D0LOW+6"); false when there is none.
    bool RegisterNameOfAddress(uint32_t address, std::wstring& name) const;

private:
    std::unique_ptr<CBaseZelk> m_model;
};

// The register's address on the holder's model; 0 when the register or the model is missing.
uint32_t LookupRegisterAddress(const CModelHolder& holder, std::wstring_view name);
