// The base of the model catalogue: one object describes one Zelk model, its register map,
// how a register offset becomes a device address, its internal ADC channels and the names of
// its interrupt sources. No device traffic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/regtable.h"

class CBaseZelk {
public:
    CBaseZelk() = default;
    CBaseZelk(const CBaseZelk&) = delete;
    CBaseZelk& operator=(const CBaseZelk&) = delete;

    virtual ~CBaseZelk();
    // The interrupt source of an 8-bit code, or nullptr; `overrun` tells whether the code is
    // the overrun source.
    virtual const wchar_t* InterruptName(uint8_t code, bool& overrun) const;
    virtual int32_t FirstInternalChannel() const;
    // The name of an internal channel by the low 4 bits of its number, or nullptr.
    virtual const wchar_t* InternalChannelName(int32_t channel) const;
    virtual uint32_t MapAddress(uint32_t offset) const = 0;
    virtual int32_t ModelCode() const;
    virtual int32_t SubType() const;

    // Replaces the loaded registers with the rows of `rows` up to its end row; returns the
    // number of entries.
    int32_t LoadRegisterTable(const RegTableRow* rows);
    // The register of that name, whatever its case, or nullptr.
    const RegEntry* FindRegister(std::wstring_view name) const;
    bool RegisterAddress(std::wstring_view name, uint32_t& address) const;
    // A register of top box 1, 2 or 3; false on models below 2 and for other boxes.
    bool TopBoxAddress(int box, uint32_t offset, uint32_t& address) const;
    // The last register whose address is not above `address`: returned when it starts there,
    // or whenever `nearest` is set; nullptr when no register lies at or below the address.
    const RegEntry* FindRegisterByAddress(uint32_t address, bool nearest) const;

    // The loaded registers, sorted by name.
    const std::vector<RegEntry>& Registers() const { return m_regs; }

protected:
    // Lets a name that the model's map lacks stand for one of its registers.
    void AddAlias(const wchar_t* name, const wchar_t* target);

    std::vector<RegEntry> m_regs;    // sorted by name
    std::vector<RegIndex> m_byAddr;  // sorted by address

private:
    const RegEntry* FindExact(const std::wstring& upperName) const;

    std::vector<std::pair<std::wstring, std::wstring>> m_aliases;  // upper-case name, target
};
