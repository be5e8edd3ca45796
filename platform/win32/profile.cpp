/*
 * Stores integers and strings by section and entry in the user's QSettings file. Each call opens
 * its own QSettings object; readers fall back to the caller's default, and writers end in Commit,
 * whose sync turns a failed write into FALSE and a last error.
 */
#include "platform/win32/profile.h"

#include <QSettings>
#include <QString>

namespace win32 {

namespace {

// QSettings takes the slash as a group separator, so a section is a group and can be removed as a
// whole.
QString Key(LPCWSTR section, LPCWSTR entry) {
    return QString::fromWCharArray(section) + QLatin1Char('/') + QString::fromWCharArray(entry);
}

// Writes through, so that other processes read what was written.
BOOL Commit(QSettings& settings) {
    settings.sync();
    if (settings.status() == QSettings::NoError) return TRUE;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

}  // namespace

UINT GetProfileInt(LPCWSTR section, LPCWSTR entry, int defaultValue) {
    if (section == nullptr || entry == nullptr) return static_cast<UINT>(defaultValue);
    QSettings settings("Kiv", "ZelkProbe32");
    bool isNumber = false;
    // Parsed from text, so " 12 " gives 12 while "12abc" gives the default.
    int value = settings.value(Key(section, entry)).toString().trimmed().toInt(&isNumber);
    // A negative number comes back wrapped: -1 as 4294967295.
    return static_cast<UINT>(isNumber ? value : defaultValue);
}

BOOL WriteProfileInt(LPCWSTR section, LPCWSTR entry, int value) {
    if (section == nullptr || entry == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QSettings settings("Kiv", "ZelkProbe32");
    settings.setValue(Key(section, entry), value);
    return Commit(settings);
}

std::wstring GetProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR defaultValue) {
    std::wstring fallback = defaultValue ? defaultValue : L"";
    if (section == nullptr || entry == nullptr) return fallback;
    QSettings settings("Kiv", "ZelkProbe32");
    QVariant value = settings.value(Key(section, entry));
    return value.isValid() ? value.toString().toStdWString() : fallback;
}

BOOL WriteProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR value) {
    if (section == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QSettings settings("Kiv", "ZelkProbe32");
    // The entry is tested first: with a null entry the section goes, whatever `value` holds.
    if (entry == nullptr)
        settings.remove(QString::fromWCharArray(section));
    else if (value == nullptr)
        settings.remove(Key(section, entry));
    else
        settings.setValue(Key(section, entry), QString::fromWCharArray(value));
    return Commit(settings);
}

}  // namespace win32
