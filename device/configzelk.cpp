/*
 * Holds one connection to a device: opens it through the Zk library, finds out what hardware it
 * has, and wraps text commands, debug access, block transfers and error messages. Open fixes the
 * type first, because the register addresses depend on it, and then probes the hardware through
 * those addresses. The addresses are globals, written anew by each successful Open, and 0 marks a
 * register the model lacks, which the peek and poke methods refuse. Text replies are matched to
 * commands by order alone, so SendRdNums empties the input before it asks. Debug access is
 * counted, so that Grab and Free can be nested.
 */
#include "device/configzelk.h"

#include <cstdio>

#include "device/modelholder.h"
#include "library/include/zkapi.h"
#include "platform/win32/win32.h"

uint32_t g_regD0LOW, g_regD0DAT, g_regD1DAT, g_regDACSR, g_regIDANA, g_regADCSR, g_regHSCSR, g_regADCHN, g_regADLOW,
    g_regADDAT, g_regLEDREG, g_regDODAT, g_regSIPTRA, g_regSIPTRB, g_regCPVER, g_regADMODE, g_regAFEAT, g_regE0CSR,
    g_regE1CSR, g_regEVPOL, g_regEVCON, g_regC0CTR, g_regC0PRE, g_regC0LOW, g_regC0CSR, g_regC1PRE, g_regC1LOW,
    g_regC2P1C, g_regC2PR1, g_regC2P2C, g_regC2PR2, g_regC2CTC, g_regC2CNT, g_regC2CSR, g_regC3PRC, g_regC3PRE,
    g_regC3CTC, g_regC3CNT, g_regC3CSR, g_regC4PRC, g_regC4PRE, g_regC4CTC, g_regC4CNT, g_regC4CSR, g_regDICSR,
    g_regDILSRC, g_regDIDAT, g_regDILDAT, g_regDIOCTL;

namespace {

// DAC class of each row of the standard models' analogue-board table.
constexpr int32_t kBoardDacClass[8] = {0, 0, 1, 1, 1, 1, 2, 2};
// The row that stands in for a board the table does not know: the connection's default.
constexpr int32_t kUnknownBoardRow = 4;

// Device replies are 7-bit text.
std::wstring Widen(const char* text) {
    std::wstring out;
    for (; *text; ++text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    return out;
}

}  // namespace

// The row follows from the distance e of the byte below 256. Distances 1 to 6 give rows 0 to 5, 7
// to 21 all share row 5, and 22 and 23 give rows 6 and 7. So 255 is row 0, 240 is row 5 with code
// 2, and 233 is row 7 with code 4.
StdBoard StdBoardFromIdana(uint32_t idana) {
    const int32_t e = 256 - static_cast<int32_t>(idana);
    int32_t row, code;
    if (e >= 7 && e <= 21) {
        row = 5;
        code = 2;
    } else {
        row = (e <= 21 ? e : e - 15) - 1;
        code = row == 5 ? 2 : row == 6 ? 3 : row == 7 ? 4 : 0;
    }
    // A byte of 232 or less (or a failed read, 0) names no row of the table.
    if (idana > 255 || row < 0 || row > 7) return {kUnknownBoardRow, 0, kBoardDacClass[kUnknownBoardRow], false};
    return {row, code, kBoardDacClass[row], true};
}

// Only exactly two values, both zero, count as success. A negative count is a library status and
// ends up in the "Got ... values" text, as does a reply with too few or too many numbers.
std::optional<std::wstring> ErrReplyProblem(const std::wstring& context, int count, const int32_t* values) {
    wchar_t text[64];
    if (count == 2) {
        if (values[0] == 0 && values[1] == 0) return std::nullopt;
        std::swprintf(text, 64, L". ERR: %d,%d", values[0], values[1]);
    } else {
        std::swprintf(text, 64, L". Got %d values.", count);
    }
    return context + text;
}

CConfigZelk::CConfigZelk(INotifier& notifier) : m_notifier(notifier) { SetDefaults(); }

// Close does nothing without an open handle, so an object that was never opened, or is already
// closed, can be destroyed.
CConfigZelk::~CConfigZelk() { Close(); }

// A handle of -1 means not open, and Close relies on that. The analogue board starts at 4, the
// same row that stands in for an unknown board.
void CConfigZelk::SetDefaults() {
    m_nType = -1;
    m_nFirmware = -1;
    m_nGrabCount = 0;
    m_nDriverMajor = -1;
    m_nDriverMinor = 0;
    m_nDriverType = 0;
    m_nMonitorMajor = 0;
    m_nMonitorMinor = 0;
    m_nAdcType = 4;
    m_bCpver1 = m_bCpver2 = m_bIdanaHigh = m_bRecord17 = m_bUsb = 0;
    m_nAnalogBoard = 4;
    m_nMaxAdcChan = 15;
    m_hand = -1;
    m_bFourMHzTest = 0;
    m_nMaxDacChan = 0;
    m_nInfo41 = 0;
    m_nDacClass = 0;
    m_nTopBoxCount = 0;
    for (TopBoxInfo& box : m_topBox) box.Reset();
    m_nGainMode = 0;
    for (TrimSet& t : m_trim) t.Reset();
    m_infoTrim.Reset();
}

void CConfigZelk::ShowBox(const std::wstring& text, BoxIcon icon) { m_notifier.ShowMessage(text, icon); }

// ---- Open, identity ---------------------------------------------------------------------------

int32_t CConfigZelk::Open() {
    const ZkStatus hand = ZkOpenZelk(0);
    m_hand = hand;
    // On failure the negative status stays in m_hand as well, which Close treats as not open.
    if (hand < 0) return hand;
    m_nType = ZkTypeOfZelk(hand);
    m_nFirmware = ZkFirmwareCode(hand);
    // This type is told apart only by its firmware code, and it must be settled before
    // ResolveRegisters picks a register map by m_nType.
    if (m_nType == 7 && m_nFirmware == 5) m_nType = TYPEWORD_BRAVA3A;
    ReadMonitorRev();
    const uint32_t version = static_cast<uint32_t>(ZkDriverVersion(hand));
    // The driver version packs the major number in the upper 16 bits and the minor in the lower:
    // 0x00020005 is 2 and 5.
    m_nDriverMajor = static_cast<int32_t>(version >> 16);
    m_nDriverMinor = static_cast<int32_t>(version & 0xFFFF);
    m_nDriverType = ZkDriverType(hand);
    m_bUsb = m_nDriverType == ZK_DRIVER_USB;
    ResolveRegisters();
    PostOpenSetup();
    return 0;
}

int32_t CConfigZelk::ReadMonitorRev() {
    const int32_t rev = ZkMonitorRev(m_hand);
    // The revision is a single decimal number, major times 1000 plus minor: 2031 gives 2 and 31.
    m_nMonitorMajor = rev / 1000;
    m_nMonitorMinor = rev % 1000;
    return m_nMonitorMajor;
}

std::wstring CConfigZelk::GetDeviceName() {
    wchar_t name[40] = {};
    ZkNameOfZelk(m_hand, name, 40);
    return name;
}

void CConfigZelk::ResolveRegisters() {
    CModelHolder holder;
    holder.SetModel(m_nType);
    auto at = [&](const wchar_t* name) { return LookupRegisterAddress(holder, name); };
    const uint32_t d0low = at(L"D0LOW");
    g_regD0LOW = d0low;
    // The DAT address is the byte after LOW. A missing register must stay 0 and not become 1, or
    // the zero checks in Peek and Poke would let it through.
    g_regD0DAT = d0low ? d0low + 1 : 0;
    const uint32_t d1low = at(L"D1LOW");
    g_regD1DAT = d1low ? d1low + 1 : 0;
    g_regDACSR = at(L"DACSR");
    g_regIDANA = at(L"IDANA");
    g_regADCSR = at(L"ADCSR");
    g_regHSCSR = at(L"HSCSR");
    g_regADCHN = at(L"ADCHN");
    g_regADLOW = at(L"ADLOW");
    g_regADDAT = at(L"ADDAT");
    // Where the map has no ADDAT, reads of the ADC data go to ADLOW.
    if (!g_regADDAT) g_regADDAT = g_regADLOW;
    g_regLEDREG = at(L"LEDREG");
    g_regDODAT = at(L"DODAT");
    g_regSIPTRA = at(L"SIPTRA");
    g_regSIPTRB = at(L"SIPTRB");
    g_regCPVER = at(L"CPVER");
    g_regADMODE = at(L"ADMODE");
    g_regAFEAT = at(L"AFEAT");
    g_regE0CSR = at(L"E0CSR");
    g_regE1CSR = at(L"E1CSR");
    g_regEVPOL = at(L"EVPOL");
    g_regEVCON = at(L"EVCON");
    g_regC0CTR = at(L"C0CTR");
    g_regC0PRE = at(L"C0PRE");
    g_regC0LOW = at(L"C0LOW");
    g_regC0CSR = at(L"C0CSR");
    g_regC1PRE = at(L"C1PRE");
    g_regC1LOW = at(L"C1LOW");
    g_regC2P1C = at(L"C2P1C");
    g_regC2PR1 = at(L"C2PR1");
    g_regC2P2C = at(L"C2P2C");
    g_regC2PR2 = at(L"C2PR2");
    g_regC2CTC = at(L"C2CTC");
    g_regC2CNT = at(L"C2CNT");
    g_regC2CSR = at(L"C2CSR");
    g_regC3PRC = at(L"C3PRC");
    g_regC3PRE = at(L"C3PRE");
    g_regC3CTC = at(L"C3CTC");
    g_regC3CNT = at(L"C3CNT");
    g_regC3CSR = at(L"C3CSR");
    g_regC4PRC = at(L"C4PRC");
    g_regC4PRE = at(L"C4PRE");
    g_regC4CTC = at(L"C4CTC");
    g_regC4CNT = at(L"C4CNT");
    g_regC4CSR = at(L"C4CSR");
    g_regDICSR = at(L"DICSR");
    g_regDILSRC = at(L"DILSRC");
    g_regDIDAT = at(L"DIDAT");
    g_regDILDAT = at(L"DILDAT");
    g_regDIOCTL = at(L"DIOCTL");
    // Models up to 2 have one SICTR in place of the two SIPTR registers, so both globals point to
    // it, overwriting the lookups above.
    if (GetModelCode() <= 2) g_regSIPTRA = g_regSIPTRB = at(L"SICTR");
}

void CConfigZelk::PostOpenSetup() {
    const uint32_t model = GetModelCode();
    // Models below 3 get fixed channel limits; the others are asked for theirs in ScanTopBoxes.
    if (model < 3) {
        m_nMaxDacChan = IsLumo1() ? 1 : 3;
        m_nMaxAdcChan = IsLumo1() ? 39 : 15;
    } else {
        ScanTopBoxes();
    }
    if (IsLumo2()) ReadGainMode();

    // The text commands are finished at this point; from here to Free the device is reached
    // through debug access.
    Grab();
    uint32_t idana = 0;
    // A missing register and a failed read both leave idanaRead false, which leads to the
    // unknown-board row further down.
    const bool idanaRead = g_regIDANA && PeekChecked(g_regIDANA, 1, 1, idana);
    m_bCpver1 = m_bCpver2 = m_bIdanaHigh = m_bFourMHzTest = 0;
    // Models that set no board of their own below, such as 3, 4, 6 and 8, keep this 8.
    m_nAnalogBoard = 8;
    switch (model) {
    case 0:
    case 1: {
        m_bIdanaHigh = idana > 253;
        if (model == 0) m_bFourMHzTest = Peek(7, 1, 1) < 253;
        const StdBoard board = StdBoardFromIdana(idanaRead ? idana : 0);
        if (!board.known) ShowBox(L"Unknown analogue board");
        m_nAnalogBoard = board.row;
        m_nAdcType = board.adcCode;
        m_nDacClass = board.dacClass;
        break;
    }
    case 2:
        m_nAnalogBoard = 1;
        m_nAdcType = 1;
        m_nDacClass = 1;
        break;
    case 3: {
        // The revision is the upper byte of the word, taken as signed: 0x0200 gives 2 and sets
        // both flags, while 0xFF00 gives -1 and sets neither. A failed read gives 0, which also
        // sets neither.
        const int8_t revision = static_cast<int8_t>((Peek(g_regCPVER, 2, 1) >> 8) & 0xFF);
        m_bCpver1 = revision >= 1;
        m_bCpver2 = revision >= 2;
        m_nAdcType = 2;
        m_nDacClass = 2;
        break;
    }
    case 4:
    case 6:
        m_nAdcType = 5;
        m_nDacClass = 3;
        break;
    case 5:
    case 7:
        m_nAdcType = 2;
        m_nDacClass = 3;
        m_bCpver2 = 1;
        m_nAnalogBoard = 9;
        break;
    case 8:
        m_nAdcType = 9;
        m_nDacClass = 3;
        break;
    default: break;
    }
    // This still needs the grab, so it comes before Free.
    Poke(g_regDACSR, 0, 2);
    Free();
}

// The channel limits from the information list, then the main unit's records, a reset and the
// top-box scan.
void CConfigZelk::ScanTopBoxes() {
    // The device reports counts while the members hold the highest channel number, so 16 becomes
    // 15. A reply of 0, which also stands for a failed query, leaves the default.
    if (const int32_t adc = InfoQuery(21); adc > 0) m_nMaxAdcChan = adc - 1;
    if (const int32_t dac = InfoQuery(22); dac > 0) m_nMaxDacChan = dac - 1;
    m_nInfo41 = InfoQuery(41);
    m_nTopBoxCount = 0;
    ParseEepromRecords(0);
    Reset();
    // Box 0 is the main unit, handled above, so the scan starts at 1.
    for (int box = 1; box < kMaxBoxes; ++box) {
        TopBoxInfo& info = m_topBox[box];
        // Set before the query, so -1 remains for models without top boxes and for a box whose
        // reply could not be read.
        info.nType = -1;
        info.nInfo1 = info.nInfo2 = 0;
        if (!SupportsTopBoxes()) continue;
        char command[32];
        std::snprintf(command, sizeof command, "CONFIG,T,%d;", box);
        int32_t values[5] = {};
        // All five values must arrive for the reply to count, although only the first three are
        // used.
        if (!SendRdNums(command, values, 5)) {
            ShowBox(L"Error reading topbox info");
            continue;
        }
        // The type is stored relative to a base of 64 or 16: a reply of 66 from a Lumo becomes 2.
        // A reply of 0 gives a negative type and is not counted as a box.
        info.nType = values[0] - (IsLumo() ? 64 : 16);
        info.nInfo1 = values[1];
        info.nInfo2 = values[2];
        if (values[0] > 0) {
            ++m_nTopBoxCount;
            ParseEepromRecords(box);
        }
    }
}

// ---- Commands and replies -----------------------------------------------------------------------

bool CConfigZelk::SendString(const char* text) { return ZkSendString(m_hand, text) == 0; }

bool CConfigZelk::SendStringOrReport(const char* text) {
    const ZkStatus status = ZkSendString(m_hand, text);
    if (status == 0) return true;
    ReportError(L"Failure sending text to Zelk.", status, false);
    return false;
}

// A short reply counts as failure, but the values that did arrive may already be in the array.
bool CConfigZelk::ReadLongs(int32_t* values, int count) {
    return ZkLongsFromZelk(m_hand, values, static_cast<int16_t>(count)) == count;
}

// A negative status counts as no input, so the loop in FlushInput ends when the library reports an
// error.
bool CConfigZelk::IsInputWaiting() { return ZkStatZelk(m_hand) > 0; }

bool CConfigZelk::SendRdNums(const char* text, int32_t* values, int count) {
    // Text left from an earlier command would otherwise be read as the answer to this one. The
    // result is ignored: an old error is reported but does not stop the new command.
    FlushInput(L"SendRdNums begin");
    if (!SendString(text)) return false;
    // Gives up the rest of the thread's time slice before the reply is read.
    win32::Sleep(0);
    return ReadLongs(values, count);
}

// The text must itself make the device answer with its two error numbers, for example by ending in
// "ERR;", because the reply is read and judged right away.
bool CConfigZelk::SendAndCheck(const char* text) {
    if (!SendStringOrReport(text)) return false;
    win32::Sleep(0);
    return CheckErrReply(L"Sent: " + Widen(text));
}

bool CConfigZelk::FlushInput(const std::wstring& context) {
    std::wstring unread;
    while (IsInputWaiting()) {
        char line[100] = {};
        if (ZkGetString(m_hand, line, sizeof line) < 0) break;  // a failed read would wait forever
        unread += Widen(line);
    }
    // The waiting text is shown rather than dropped silently, and it must be gone before ERR is
    // sent so that CheckErrReply sees only that answer.
    if (!unread.empty()) ShowBox(context + L": unread Zelk input:\n" + unread);
    return SendAndCheck(";ERR;");
}

bool CConfigZelk::CheckErrReply(const std::wstring& context) {
    // There is room for four numbers though two are expected, so that surplus numbers change the
    // count and are noticed.
    int32_t values[4] = {};
    const int count = ZkLongsFromZelk(m_hand, values, 4);
    const auto problem = ErrReplyProblem(context, count, values);
    if (!problem) return true;
    ReportError(*problem, 0, false);
    return false;
}

// The result 0 can mean a real zero, a failed query or model 0, which is never asked; callers
// cannot tell these apart.
int32_t CConfigZelk::InfoQuery(int item) {
    if (GetModelCode() == 0) return 0;
    char command[32];
    std::snprintf(command, sizeof command, ";INFO,S,%d;", item);
    int32_t value = 0;
    return SendRdNums(command, &value, 1) ? value : 0;
}

void CConfigZelk::ReadGainMode() {
    m_nGainMode = 0;
    int32_t value = 0;
    if (!SendRdNums("GAIN,M,1;", &value, 1)) return;
    // Any other reply leaves mode 0, the same as a failed query.
    if (value == 2048) m_nGainMode = 2;
    if (value == 10240) m_nGainMode = 3;
}

// ---- Debug access -------------------------------------------------------------------------------

bool CConfigZelk::Grab() {
    // Only the first grab goes to the library. Later ones just raise the count, and each needs its
    // own Free.
    if (m_nGrabCount > 0) {
        ++m_nGrabCount;
        return true;
    }
    if (ZkGrabZelk(m_hand) != 0) return false;
    m_nGrabCount = 1;
    return true;
}

// The result tells whether the device is still grabbed afterwards, not whether the call worked:
// the last successful release returns false. With bForce all nested grabs are given up at once.
bool CConfigZelk::Free(bool bForce) {
    if (m_nGrabCount <= 0) return false;
    if (m_nGrabCount > 1 && !bForce) {
        --m_nGrabCount;
        return true;
    }
    // If the library refuses, the count is kept, so the release can be tried again.
    if (ZkFreeZelk(m_hand) == 0) m_nGrabCount = 0;
    return m_nGrabCount > 0;
}

bool CConfigZelk::PeekChecked(uint32_t address, int width, int repeats, uint32_t& value) {
    value = 0;
    if (address == 0) return false;  // the model has no such register
    // Reading takes two calls: the first makes the device fetch the value, the second collects it.
    if (ZkPeekZelk(m_hand, static_cast<int32_t>(address), width, repeats) != 0) return false;
    int32_t data = 0;
    if (ZkGetDebugData(m_hand, &data) != 0) return false;
    value = static_cast<uint32_t>(data);
    return true;
}

// A failure reads as 0 here; use PeekChecked where a real 0 must be told from a failed read.
uint32_t CConfigZelk::Peek(uint32_t address, int width, int repeats) {
    uint32_t value;
    PeekChecked(address, width, repeats, value);
    return value;
}

bool CConfigZelk::Poke(uint32_t address, uint32_t value, int width) {
    if (address == 0) return false;  // the model has no such register
    return ZkPokeZelk(m_hand, static_cast<int32_t>(address), static_cast<int32_t>(value), width, 1) == 0;
}

bool CConfigZelk::Ramp(uint32_t address, uint32_t enableMask, int width) {
    if (address == 0) return false;
    return ZkRampZelk(m_hand, static_cast<int32_t>(address), 0, static_cast<int32_t>(enableMask), width, 0) == 0;
}

int32_t CConfigZelk::StopDebugLoop() { return ZkStopDebugLoop(m_hand); }

// ---- Block transfers ----------------------------------------------------------------------------

bool CConfigZelk::ToHost(void* buffer, uint32_t bytes) { return ZkToHost(m_hand, buffer, bytes, 0, 1) == 0; }

bool CConfigZelk::ToZelk(void* buffer, uint32_t bytes) { return ZkToZelk(m_hand, buffer, bytes, 0, 1) == 0; }

// Passes the library's status on, where 0 is success, unlike the transfer methods above, which
// return true for it.
int32_t CConfigZelk::ReleaseTransferArea() { return ZkUnSetTransfer(m_hand, 0); }

// ---- Device state and errors --------------------------------------------------------------------

bool CConfigZelk::Reset(bool bForce) {
    // The forced reset comes in addition to the normal one, and only the normal one decides the
    // result.
    if (bForce) ZkForceReset(m_hand);
    return ZkResetZelk(m_hand) == 0;
}

void CConfigZelk::Close() {
    if (m_hand < 0) return;
    ZkCloseZelk(m_hand);
    // Clearing the handle makes a second Close, or the destructor after it, do nothing.
    m_hand = -1;
    m_nType = -1;
}

std::wstring CConfigZelk::ErrorText(const std::wstring& text, int32_t code) {
    // Code 0 means there is no library status to explain, as when CheckErrReply has already put
    // the device's numbers into the text.
    if (code == 0) return text;
    wchar_t message[100] = {};
    ZkGetErrorString(static_cast<ZkStatus>(code), message, 100);
    return text + L" " + message;
}

void CConfigZelk::ReportError(const std::wstring& text, int32_t code, bool bReleaseTransfer) {
    // The area is released before the message is shown, and only while a device is open, since the
    // call needs a valid handle.
    if (bReleaseTransfer && IsOpen()) ReleaseTransferArea();
    ShowBox(ErrorText(text, code), BoxIcon::Information);
}
