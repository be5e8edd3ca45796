// Device state that real hardware keeps across power cycles (EEPROM images, flash slots,
// trims) lives in one folder per device under ZELK_STATE_DIR (default $XDG_STATE_HOME/zelk,
// that is ~/.local/state/zelk).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zsim {

std::filesystem::path stateRoot();
// The folder of device `number` ("device1"), created on first use.
std::filesystem::path deviceStateDir(int number);

// Whole-file reads and writes in a device's folder. Writes go to a temporary file in the same
// folder that is then renamed, so a crash never leaves half an image.
std::optional<std::vector<uint8_t>> readStateFile(int number, const std::string& name);
void writeStateFile(int number, const std::string& name, const std::vector<uint8_t>& bytes);  // throws std::system_error

// Holds the cross-process claim on one device while it is open: an advisory lock on a file in
// the device's state folder. Another process's claim of the same device fails.
class DeviceClaim {
public:
    // Empty optional when another process holds the device.
    static std::optional<DeviceClaim> tryClaim(int number);
    DeviceClaim(DeviceClaim&& other) noexcept;
    DeviceClaim& operator=(DeviceClaim&& other) noexcept;
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;
    ~DeviceClaim();

private:
    explicit DeviceClaim(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace zsim
