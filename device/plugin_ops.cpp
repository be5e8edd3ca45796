// The test operations both plug-ins share: DACs and their LEDs, BRI and digital-output pulses,
// clock 2, and the checks that an ADC conversion can be started from outside.
#include <algorithm>
#include <cstdio>
#include <string>

#include "device/configzelk.h"
#include "library/include/zkapi.h"
#include "platform/win32/win32.h"

namespace {
constexpr uint32_t kAdcDone = 0x80;  // ADCSR: conversion done
}

void CConfigZelk::PulseBRI(int count) {
    for (int i = 0; i < count; ++i) Poke(g_regD1DAT, 0, 1);
}

bool CConfigZelk::PulseDigitalOut(uint32_t value) {
    return Poke(g_regDODAT, 0, 1) && Poke(g_regDODAT, value, 1) && Poke(g_regDODAT, 0, 1);
}

uint32_t CConfigZelk::DacRegister(int dac) const {
    if (g_regD0LOW == 0) return 0;  // no DAC registers: nothing to offset
    const uint32_t model = GetModelCode();
    const uint32_t step = model <= 1 ? 2 : m_nType == 5 ? 8 : 4;
    return g_regD0LOW + step * static_cast<uint32_t>(dac);
}

void CConfigZelk::WriteDac(int dac, int16_t value) {
    if (IsLumo4()) {
        SetLeds(dac, -1);
        char command[48];
        std::snprintf(command, sizeof command, ";DAC,%d,%d;", dac, value);
        SendString(command);
        return;
    }
    Grab();
    const uint32_t address = DacRegister(dac);
    const uint16_t code = static_cast<uint16_t>(value);
    if (GetModelCode() <= 1) {
        Poke(address, code & 0xFF, 1);
        if (address) Poke(address + 1, code >> 8, 1);
    } else {
        Poke(address, code, 2);
        SetLeds(dac, -1);
    }
    Free();
}

bool CConfigZelk::SetLeds(int dac, int adc) {
    if (GetModelCode() <= 1 || IsBrava3A()) return true;
    if (IsLumo4()) {
        std::string text = "CONFIG,L-;";
        char part[32];
        if (dac >= 0) {
            std::snprintf(part, sizeof part, "CONFIG,L+,%d;", -1 - dac);
            text += part;
        }
        if (adc >= 0) {
            std::snprintf(part, sizeof part, "CONFIG,L+,%d;", adc);
            text += part;
        }
        text += "ERR;";
        int32_t values[2] = {};
        return SendRdNums(text.c_str(), values, 2) && values[0] == 0;
    }
    // Only bit 8 + dac is clear; a DAC beyond the word's bits lights nothing.
    uint32_t word = 0xFFFF;
    if (dac >= 0 && dac < 16) word = ((0xFEFFu << dac) & 0xFFFF) | 0xFF;
    if (!Grab()) return false;
    const bool wordWide = m_nType == 3 || m_nType == 5 || GetModelCode() == 7;
    const bool ok = wordWide ? Poke(g_regLEDREG, word, 2) : Poke(g_regLEDREG, (word >> 4) & 0xFF, 1);
    Free();
    return ok;
}

void CConfigZelk::StartClock2() {
    if (IsLumo4()) {
        SendString("TIMER2,C,2,2,2,2;");
        return;
    }
    if (GetModelCode() <= 3) {
        // Byte-wide counter chips: control word 182 (counter 2, low then high byte, mode 3,
        // binary), then a count of 2 for each divider.
        const struct {
            uint32_t address, value;
        } writes[] = {{g_regC2P1C, 182}, {g_regC2PR1, 2},   {g_regC2PR1, 0}, {g_regC2P2C, 182}, {g_regC2PR2, 2},
                      {g_regC2PR2, 0},   {g_regC2CTC, 182}, {g_regC2CNT, 2}, {g_regC2CNT, 0},   {g_regC2CSR, 2}};
        for (const auto& w : writes) Poke(w.address, w.value, 1);
        return;
    }
    Poke(g_regC2CSR, 0, 1);
    Poke(g_regC2PR1, 2, 2);
    Poke(g_regC2PR2, 2, 2);
    Poke(g_regC2CNT, 2, 2);
    Poke(g_regC2CSR, 6, 1);
}

bool CConfigZelk::StopLumoClock2() {
    if (IsLumo4()) return SendString("TIMER2,S;");
    return Poke(g_regC2CSR, 0, 1);
}

// A done bit that could not be read counts as the wrong answer, whichever was expected.
bool CConfigZelk::ExtConvertTestStd(bool expected) {
    Grab();
    Poke(g_regADCSR, 0, 1);
    if (m_nAnalogBoard <= 4)
        Peek(g_regADDAT, 1, 1);
    else
        Peek(g_regADLOW, 2, 513);
    Poke(g_regADCSR, 8, 1);
    WriteDac(1, 0);
    PulseBRI(1);
    uint32_t status = 0;
    const bool read = PeekChecked(g_regADCSR, 1, 1, status);
    Free();
    return read && ((status & kAdcDone) != 0) == expected;
}

bool CConfigZelk::ExtConvertTest(bool clock) {
    Grab();
    if (clock)
        StopLumoClock2();
    else
        PulseDigitalOut(0);
    const bool result = RunExtConvert(clock);
    Free();
    return result;
}

bool CConfigZelk::RunExtConvert(bool clock) {
    if (IsLumo4()) return ExtConvertTestLumo4(clock);
    const uint32_t model = GetModelCode();
    const bool brava = m_nType == 3 || m_nType == 5 || model == 7;
    for (uint32_t v : {0u, 0x80u, 0u}) Poke(g_regADCSR, v, 1);
    if (brava) {
        Poke(g_regSIPTRA, 400, 2);
        Poke(g_regSIPTRB, 0, 2);
    }
    if (model >= 4) {
        Poke(g_regC4CSR, 0, 1);
        Poke(g_regC4PRE, 1, 2);
        Poke(g_regC4CNT, 1, 2);
        Poke(g_regC4CSR, (m_nType == 5 || model == 7) ? 30 : 6, 1);
    }
    Poke(g_regADCSR, model < 4 ? 8 : 4, 1);
    auto done = [&] {
        uint32_t status = 0;
        return PeekChecked(g_regADCSR, 1, 1, status) && (status & kAdcDone) != 0;
    };
    uint32_t status = 0;
    bool result = false;
    // The done bit must be clear before the trigger (and readable).
    if (PeekChecked(g_regADCSR, 1, 1, status) && (status & kAdcDone) == 0) {
        if (clock) {
            if (brava && !m_bCpver2) Poke(g_regADMODE, 1, 1);
            StartClock2();
            win32::Sleep(1000);
            result = done();
            StopLumoClock2();
        } else {
            for (int i = 0; i < 497; ++i) PulseDigitalOut(1);
            result = done();
        }
    }
    if (model >= 4) Poke(g_regC4CSR, 0, 1);
    return result;
}

bool CConfigZelk::ExtConvertTestLumo4(bool clock) {
    if (ZkLdCmd(m_hand, L"ADCMEM") != 0) {
        ShowBox(
            L"In a Lumo4, the ADC eXt test uses the ADCMEM command.\nADCMEM.ars failed to load, so test marked as "
            L"FAILED.\nCopy the command to /Zelk or same folder as ZelkProbe.");
        return false;
    }
    int32_t values[2] = {};
    if (!SendRdNums("ADCMEM,I,2,0,4000,0,0,X;ERR;", values, 2) || values[0] != 0) return false;
    bool sent = true;
    // The clock runs for as long as the stop takes to follow the start: a busy PC can make that
    // well over the 10 ms asked for, and the count is judged against the time it really ran.
    uint32_t ranMs = 10;
    if (clock) {
        const uint32_t started = win32::GetTickCount();
        StartClock2();
        win32::Sleep(10);
        StopLumoClock2();
        ranMs = std::max<uint32_t>(win32::GetTickCount() - started, 10);
    } else {
        sent = SendString("DIG,O,0,8;DIG,O,1,8;DIG,O,0,8;");
    }
    int32_t count = 0;
    const bool counted = SendRdNums("ADCMEM,P;", &count, 1);
    SendString("ADCMEM,K;");
    if (!counted) return false;
    return clock ? count >= 1000 && count <= 200 * static_cast<int64_t>(ranMs) : sent && count == 1;
}
