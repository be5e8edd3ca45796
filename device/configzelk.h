// CConfigZelk: a program's one connection to its Zelk device over the Zk API: identity, channel
// limits, register access, command and reply operations, EEPROM records and top boxes, and the
// test operations the plug-ins share. One thread uses it; every call is synchronous.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "device/models.h"
#include "device/notifier.h"

// One box: [0] the main unit, [1..6] the top boxes.
struct TopBoxInfo {
    int32_t nType = -1;  // top-box kind; -1 when no box answered
    int32_t nInfo1 = 0;  // revision
    int32_t nInfo2 = 0;  // serial number
    uint8_t bRecord1 = 0;
    uint8_t bRegister = 0;
    uint32_t nRegAddr = 0;  // device address of the box register named by record 16
    uint8_t bRecord17 = 0;
    int32_t nRecord21 = 0;

    void Reset() { *this = TopBoxInfo{}; }
};

// Four calibration words: gain and offset of the ±5 V range, then of the ±10 V range.
struct TrimSet {
    std::array<uint16_t, 4> w{0x8000, 0x8000, 0x8000, 0x8000};

    void Reset() { w.fill(0x8000); }
};

// What a standard model's IDANA byte says about its analogue board.
struct StdBoard {
    int32_t row;  // 0 to 7
    int32_t adcCode;
    int32_t dacClass;
    bool known;  // false: no board of the table answers to that byte (row 4 stands in)
};
StdBoard StdBoardFromIdana(uint32_t idana);

constexpr int kEepromSize = 256;
constexpr int kMaxBoxes = 7;

// The next record of an EEPROM image: a pointer to its type byte, or nullptr at the end of the
// list, past the image or at a bad check byte. A walk starts with position 0; position is left
// just past the last good record.
const uint8_t* NextEepromRecord(const uint8_t* image, int32_t& position);
// The negated 8-bit sum of count bytes from start: the check byte a writer stores.
uint8_t EepromChecksum(const uint8_t* image, int32_t start, int32_t count);

// What an ";ERR;" reply of `count` values (a negative count: the read's status) says: empty when
// the device reports success, else the text to report.
std::optional<std::wstring> ErrReplyProblem(const std::wstring& context, int count, const int32_t* values);

// The process-wide register addresses that the last Open resolved; 0 when the model has none.
extern uint32_t g_regD0LOW, g_regD0DAT, g_regD1DAT, g_regDACSR, g_regIDANA, g_regADCSR, g_regHSCSR, g_regADCHN,
    g_regADLOW, g_regADDAT, g_regLEDREG, g_regDODAT, g_regSIPTRA, g_regSIPTRB, g_regCPVER, g_regADMODE, g_regAFEAT,
    g_regE0CSR, g_regE1CSR, g_regEVPOL, g_regEVCON, g_regC0CTR, g_regC0PRE, g_regC0LOW, g_regC0CSR, g_regC1PRE,
    g_regC1LOW, g_regC2P1C, g_regC2PR1, g_regC2P2C, g_regC2PR2, g_regC2CTC, g_regC2CNT, g_regC2CSR, g_regC3PRC,
    g_regC3PRE, g_regC3CTC, g_regC3CNT, g_regC3CSR, g_regC4PRC, g_regC4PRE, g_regC4CTC, g_regC4CNT, g_regC4CSR,
    g_regDICSR, g_regDILSRC, g_regDIDAT, g_regDILDAT, g_regDIOCTL;

class CConfigZelk {
public:
    explicit CConfigZelk(INotifier& notifier);
    CConfigZelk(const CConfigZelk&) = delete;
    CConfigZelk& operator=(const CConfigZelk&) = delete;

    // ---- Errors (virtual, in this order) ----
    virtual std::wstring ErrorText(const std::wstring& text, int32_t code);
    virtual ~CConfigZelk();
    virtual void ReportError(const std::wstring& text, int32_t code, bool bReleaseTransfer);

    // ---- Open, identity, channel limits ----
    int32_t Open();
    bool IsOpen() const { return m_hand >= 0; }
    int32_t GetType() const { return m_nType; }
    uint32_t GetModelCode() const { return static_cast<uint32_t>(m_nType) & 0xFF; }
    int32_t GetSubType() const { return static_cast<int8_t>(static_cast<uint32_t>(m_nType) >> 24); }
    int32_t ReadMonitorRev();
    std::wstring GetDeviceName();

    int16_t GetHand() const { return m_hand; }
    int32_t GetMaxAdcChan() const { return m_nMaxAdcChan; }
    int32_t GetMaxDacChan() const { return m_nMaxDacChan; }
    int32_t GetAnalogBoard() const { return m_nAnalogBoard; }
    int32_t GetAdcType() const { return m_nAdcType; }
    int32_t GetDacClass() const { return m_nDacClass; }
    bool GetIdanaHigh() const { return m_bIdanaHigh != 0; }
    bool GetCpver1() const { return m_bCpver1 != 0; }
    bool GetCpver2() const { return m_bCpver2 != 0; }
    bool IsUsb() const { return m_bUsb != 0; }
    bool IsGainMode2() const { return m_nGainMode == 2; }
    bool HasGainMode() const { return m_nGainMode != 0; }
    const TopBoxInfo& GetTopBox(int n) const { return m_topBox.at(n); }
    const TrimSet& GetDacTrim(int n) const { return m_trim.at(n); }
    void SetMaxAdcChan(int32_t n) { m_nMaxAdcChan = n; }
    void SetMaxDacChan(int32_t n) { m_nMaxDacChan = n; }
    void SetAdcType(int32_t n) { m_nAdcType = n; }

    // ---- Model tests (no device traffic) ----
    bool IsLumo1() const { return m_nType == 2; }
    bool IsLumo2() const { return m_nType == 4; }
    bool IsLumo3() const { return m_nType == 6; }
    bool IsLumo4() const { return m_nType == 8; }
    bool IsBrava1() const { return m_nType == 3; }
    bool IsBrava2() const { return m_nType == 5; }
    bool IsBrava3() const { return GetModelCode() == 7; }
    bool IsBrava3A() const { return GetModelCode() == 7 && GetSubType() == 1; }
    bool IsLumo() const { return IsLumo1() || IsLumo2() || IsLumo3() || IsLumo4(); }
    bool IsBrava() const { return IsBrava1() || IsBrava2() || IsBrava3(); }
    bool ModelAtLeast2() const { return GetModelCode() >= 2; }
    bool ModelAtLeast3() const { return GetModelCode() >= 3; }
    bool ModelAtLeast4() const { return GetModelCode() >= 4; }
    bool ModelAtLeast5() const { return GetModelCode() >= 5; }
    bool IsLumo3or4() const { return m_nType == 6 || m_nType == 8; }
    bool IsModel6to8() const { return GetModelCode() >= 6 && GetModelCode() <= 8; }
    bool SupportsTopBoxes() const { return GetModelCode() >= 4 || (m_nType == 3 && m_nMonitorMinor >= 15); }

    // ---- Commands and replies ----
    bool SendString(const char* text);
    bool SendStringOrReport(const char* text);
    bool ReadLongs(int32_t* values, int count);
    bool IsInputWaiting();
    bool SendRdNums(const char* text, int32_t* values, int count);
    bool SendAndCheck(const char* text);
    bool FlushInput(const std::wstring& context);
    bool CheckErrReply(const std::wstring& context);
    int32_t InfoQuery(int item);
    void ReadGainMode();

    // ---- Debug access (register access needs the device grabbed) ----
    bool Grab();
    bool Free(bool bForce = false);
    // The unsigned value read; 0 on failure, or for a register the model lacks (address 0).
    uint32_t Peek(uint32_t address, int width, int repeats = 1);
    // As Peek, but tells a failed read from a register that reads 0.
    bool PeekChecked(uint32_t address, int width, int repeats, uint32_t& value);
    // False without sending anything for a register the model lacks (address 0).
    bool Poke(uint32_t address, uint32_t value, int width);
    bool Ramp(uint32_t address, uint32_t enableMask, int width);
    int32_t StopDebugLoop();

    // ---- Block transfers through area 0, from or to device address 0 ----
    bool ToHost(void* buffer, uint32_t bytes);
    bool ToZelk(void* buffer, uint32_t bytes);
    int32_t ReleaseTransferArea();

    // ---- Device state ----
    bool Reset(bool bForce = false);
    void Close();

    // ---- EEPROM images and top boxes ----
    bool ReadTopBoxEeprom(uint8_t* buffer, int box);
    bool WriteTopBoxEeprom(const uint8_t* data, int box);
    int ReadEepromPacket(uint8_t* buffer);
    int WriteEepromPacket(uint8_t* packet);
    void ParseEepromRecords(int box);
    // Applies the records of one box's image, as ParseEepromRecords does after its read.
    void ApplyEepromRecords(int box, const uint8_t* image);
    uint32_t TopBoxAddress(int box, uint32_t offset) const;

    // ---- Test operations of the plug-ins ----
    void PulseBRI(int count);
    bool PulseDigitalOut(uint32_t value);
    uint32_t DacRegister(int dac) const;
    void WriteDac(int dac, int16_t value);
    bool SetLeds(int dac, int adc);
    void StartClock2();
    bool StopLumoClock2();
    bool ExtConvertTestStd(bool expected);
    bool ExtConvertTest(bool clock);
    bool RunExtConvert(bool clock);
    bool ExtConvertTestLumo4(bool clock);

protected:
    void SetDefaults();
    void ResolveRegisters();
    void PostOpenSetup();
    void ScanTopBoxes();
    void ShowBox(const std::wstring& text, BoxIcon icon = BoxIcon::None);

    int32_t m_nType;
    int32_t m_nFirmware;
    int32_t m_nGrabCount;
    int32_t m_nDriverMajor;
    int32_t m_nDriverMinor;
    int32_t m_nDriverType;
    int32_t m_nMonitorMajor;
    int32_t m_nMonitorMinor;
    int32_t m_nAdcType;
    uint8_t m_bCpver1;
    uint8_t m_bCpver2;
    uint8_t m_bIdanaHigh;
    uint8_t m_bRecord17;
    uint8_t m_bUsb;
    int32_t m_nAnalogBoard;
    int32_t m_nMaxAdcChan;
    int16_t m_hand;
    uint8_t m_bFourMHzTest;
    int32_t m_nMaxDacChan;
    int32_t m_nInfo41;
    int32_t m_nDacClass;
    int32_t m_nTopBoxCount;
    std::array<TopBoxInfo, kMaxBoxes> m_topBox;
    int32_t m_nGainMode;
    std::array<TrimSet, 8> m_trim;
    TrimSet m_infoTrim;

private:
    INotifier& m_notifier;
};
