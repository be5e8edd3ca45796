// The per-user profile of ZelkProbe32 and its plug-ins, with the application-profile calls of
// a Windows program: QSettings("Kiv", "ZelkProbe32"), an INI text file at
// $XDG_CONFIG_HOME/Kiv/ZelkProbe32.conf (default ~/.config), in place of the registry key
// Software\Kiv\ZelkProbe32. One file for every process: each call reads the file or writes it
// through before it returns, so another process sees a write at once.
#pragma once

#include "platform/win32/win32.h"

#include <string>

namespace win32 {

using UINT = uint32_t;

// `defaultValue` when the entry is missing or not a number.
UINT GetProfileInt(LPCWSTR section, LPCWSTR entry, int defaultValue);
BOOL WriteProfileInt(LPCWSTR section, LPCWSTR entry, int value);
std::wstring GetProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR defaultValue = nullptr);
// A null value removes the entry; a null entry removes the whole section.
BOOL WriteProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR value);

}  // namespace win32
