// The test settings: the record that steers the runner and the DMA and Refresh tests (one per
// program run, never saved), its ranges and the rules for which fields the dialog shows, and
// the voltmeter's serial port, kept in the per-user profile the plug-ins read too.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ProbeSettings {
    int32_t nDevice;          // 0 first free, 1 to 8 that device number
    int32_t nHostAlign;       // kHostAlignNames
    int32_t nZelkAlign;       // kZelkAlignNames
    int32_t nDataValues;      // kDataValueNames
    int32_t nSizeMode;        // kSizeModeNames
    int32_t nBoundaryOffset;  // from the host page boundary
    int32_t nAlignOffset;     // added to the aligned device address
    int32_t nDataValue;       // of the constant patterns
    int32_t nSize;            // transfer size in bytes
    int32_t bDumpAreas;
    int32_t bShowSpeeds;
    int32_t bStopAfterError;
};
static_assert(sizeof(ProbeSettings) == 12 * sizeof(int32_t));

inline constexpr std::array<const char*, 5> kHostAlignNames = {"Unconstrained", "TX start", "TX end", "RX start",
                                                               "RX end"};
inline constexpr std::array<const char*, 5> kZelkAlignNames = {"Unconstrained", "WORD aligned", "DWORD aligned",
                                                               "8-byte aligned", "16-byte aligned"};
inline constexpr std::array<const char*, 10> kDataValueNames = {
    "Random",           "Ramp up (byte)",  "Ramp down (byte)", "Constant (byte)",  "Ramp up (word)",
    "Ramp down (word)", "Constant (word)", "Ramp up (long)",   "Ramp down (long)", "Constant (long)"};
inline constexpr std::array<const char*, 4> kSizeModeNames = {"Unconstrained", "Exactly", "At least", "Less than"};

// The fields with a range, by the edit control that shows them.
struct SettingRange {
    int control;
    int32_t ProbeSettings::*field;
    int32_t min;
    int32_t max;
};
inline constexpr std::array<SettingRange, 3> kSettingRanges = {{
    {175, &ProbeSettings::nBoundaryOffset, -4000, 4000},
    {177, &ProbeSettings::nSize, 0, 250000},
    {186, &ProbeSettings::nAlignOffset, 0, 15},
}};
// The first range the settings break, or null when they keep them all.
const SettingRange* FirstBrokenRange(const ProbeSettings& settings);

// Which of the dialog's dependent fields show for the current choices.
inline bool ShowsSize(int32_t sizeMode) { return sizeMode > 0; }
inline bool ShowsBoundaryOffset(int32_t hostAlign) { return hostAlign > 0; }
inline bool ShowsAlignOffset(int32_t zelkAlign) { return zelkAlign > 0; }
inline bool ShowsDataValue(int32_t dataValues) { return dataValues == 3 || dataValues == 6 || dataValues == 9; }

// ---- The voltmeter's port ----------------------------------------------------------------------

struct PortChoice {
    std::wstring text;
    int32_t number;  // n of COMn, 0 for none
};
struct PortList {
    std::vector<PortChoice> entries;
    size_t selected;
};

// The choices from the system's device names: "None", then every name "COM" (any case) and a
// digit, with the port's path beside it when `pathOf` knows one; the stored port is selected,
// and when no name has it (the device is gone) it is still offered, as "(COMn)".
PortList BuildPortList(const std::vector<std::wstring>& deviceNames, int32_t storedPort,
                       const std::function<std::wstring(int32_t)>& pathOf = {});
// The names the system gives for all its devices; empty when it gives none.
std::vector<std::wstring> QueryDosDeviceNames();
// The list of the ports present, with their paths, around the stored port.
PortList PresentPortList(int32_t storedPort);

// The profile value "Voltmeter Port" of section "Settings".
int32_t ReadVoltmeterPort();
bool WriteVoltmeterPort(int32_t port);
