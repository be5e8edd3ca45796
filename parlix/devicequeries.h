// What the device dialogs show: the four lines of the device's information, and the revision of
// a loaded command found in the device's command list.
#pragma once

#include "contract/zkdefs.h"

#include <cstdint>
#include <string>

class CParlixConfig;

// The facts the information lines are made of. With a failed memory query (a negative size)
// the switch and rotary are not asked for; -1 is a value that is not there.
struct DeviceFacts {
    std::wstring driverText;  // "Driver revision: 2.1, USB build"
    std::wstring deviceName;
    std::wstring monitorText;  // "7.31"
    int32_t memorySize = -1;
    int32_t switchValue = -1;
    int32_t rotary = -1;
    uint32_t modelCode = 0;
};

struct DeviceInfoLines {
    std::wstring driver, type, monitor, memory;
};

DeviceFacts ReadDeviceFacts(CParlixConfig& config);
DeviceInfoLines ComposeInfoLines(const DeviceFacts& facts);

// The device's lines as the revision search reads them.
class IDeviceLines {
public:
    virtual ~IDeviceLines() = default;
    virtual ZkStatus Send(const char* text) = 0;
    // The next reply line, at most 99 characters in the ANSI code page.
    virtual ZkStatus ReadLine(std::wstring& line) = 0;
};

// The device lines of an open connection.
class CConnectionLines : public IDeviceLines {
public:
    explicit CConnectionLines(int16_t hand) : m_hand(hand) {}
    ZkStatus Send(const char* text) override;
    ZkStatus ReadLine(std::wstring& line) override;

private:
    int16_t m_hand;
};

struct RevisionSearch {
    enum class Outcome { Found, NotFound, SendFailed, ReadFailed };
    Outcome outcome = Outcome::NotFound;
    std::wstring revision;    // found: what follows "NAME " on its line
    ZkStatus status = ZK_OK;  // a failed send or read
};

// Asks for the command list and looks for the line that starts with the name and a blank
// (letter case counts). After a match the rest of the list is read and dropped; a failed read
// leaves it in the device's output.
RevisionSearch FindCommandRevision(IDeviceLines& device, const std::wstring& name);
