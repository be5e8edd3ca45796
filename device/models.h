// The ten Zelk models. Each constructor loads the model's register table.
#pragma once

#include "device/basezelk.h"

// The type word of the BravaZelk-3A: model 7 with sub-type 1 in bits 24 to 31.
constexpr int32_t TYPEWORD_BRAVA3A = 0x01000007;

class CStdZelk : public CBaseZelk {
public:
    CStdZelk();
    uint32_t MapAddress(uint32_t offset) const override;
    // The code must match the case in MakeModel that builds the class: SetModel compares it with
    // the type word to decide whether the present object can stay.
    int32_t ModelCode() const override { return 0; }
};

class CPlusZelk : public CBaseZelk {
public:
    CPlusZelk();
    uint32_t MapAddress(uint32_t offset) const override;
    int32_t ModelCode() const override { return 1; }
};

// From here on, even model codes are the Lumo models and odd ones the Brava models.
class CLumo1 : public CBaseZelk {
public:
    CLumo1();
    const wchar_t* InternalChannelName(int32_t channel) const override;
    uint32_t MapAddress(uint32_t offset) const override;
    int32_t ModelCode() const override { return 2; }
};

class CBrava1 : public CBaseZelk {
public:
    CBrava1();
    const wchar_t* InternalChannelName(int32_t channel) const override;
    uint32_t MapAddress(uint32_t offset) const override;
    int32_t ModelCode() const override { return 3; }
};

class CLumo2 : public CBaseZelk {
public:
    CLumo2();
    const wchar_t* InternalChannelName(int32_t channel) const override;
    uint32_t MapAddress(uint32_t offset) const override;
    int32_t ModelCode() const override { return 4; }
};

class CBrava2 : public CBaseZelk {
public:
    CBrava2();
    const wchar_t* InternalChannelName(int32_t channel) const override;
    uint32_t MapAddress(uint32_t offset) const override;
    int32_t ModelCode() const override { return 5; }
};

class CLumo3 : public CBaseZelk {
public:
    CLumo3();
    const wchar_t* InternalChannelName(int32_t channel) const override;
    uint32_t MapAddress(uint32_t offset) const override;
    int32_t ModelCode() const override { return 6; }
};

// Adds no channel names of its own, so InternalChannelName stays the base class's.
class CBrava3 : public CBaseZelk {
public:
    CBrava3();
    uint32_t MapAddress(uint32_t offset) const override;
    int32_t ModelCode() const override { return 7; }
};

// Derives from CBaseZelk and not from CBrava3, so a change to CBrava3 does not reach it, and only
// the sub-type tells the two apart by number.
class CBrava3A : public CBaseZelk {
public:
    CBrava3A();
    // A multiple of 16, so the low four bits of the internal channel numbers count from 0, as the
    // name table needs.
    int32_t FirstInternalChannel() const override { return 1008; }
    const wchar_t* InternalChannelName(int32_t channel) const override;
    uint32_t MapAddress(uint32_t offset) const override;
    int32_t ModelCode() const override { return 7; }
    // Has to agree with the top byte of TYPEWORD_BRAVA3A; otherwise SetModel would rebuild the
    // model at each call with that word.
    int32_t SubType() const override { return 1; }
};

class CLumo4 : public CBaseZelk {
public:
    CLumo4();
    // The LumoZelk-4 numbers interrupt priorities rather than sources.
    const wchar_t* InterruptName(uint8_t code, bool& overrun) const override;
    // Also a multiple of 16, for the same lookup by the low four bits: 240 to 255 cover the whole
    // name table.
    int32_t FirstInternalChannel() const override { return 240; }
    const wchar_t* InternalChannelName(int32_t channel) const override;
    uint32_t MapAddress(uint32_t offset) const override;
    int32_t ModelCode() const override { return 8; }
};
