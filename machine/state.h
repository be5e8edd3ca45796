// Device state that real hardware keeps across power cycles (EEPROM images, flash slots,
// trims) lives in one folder per device under ZELK_STATE_DIR (default $XDG_STATE_HOME/zelk,
// that is ~/.local/state/zelk). The folder is named after the device's number and model
// ("device1-BRAVA3"), so a description that puts another model at that number starts the
// state of another device and keeps the old one.
#pragma once

#include "machine/machine.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zsim {

// A state folder or file that cannot be used; the message names the path and why.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::filesystem::path stateRoot();  // throws StateError when no variable names one

// What a read of one state file found.
struct StoredFile {
    enum class Kind { Missing, Whole, Unusable };
    Kind kind = Kind::Missing;
    std::vector<uint8_t> bytes;  // Whole
    std::string problem;         // Unusable: what is wrong with it
};

class StateFolder {
public:
    explicit StateFolder(const DeviceDesc& device);
    // "device1-BRAVA3"; a sub-type without a model name of its own adds it: "device2-LUMO3-5".
    const std::string& name() const { return m_name; }
    // The folder, created on first use; throws StateError when it cannot be made or is no folder.
    std::filesystem::path path() const;

    // Whole-file reads and writes of plain file names in the folder (others throw
    // std::invalid_argument). Writes go to a temporary file in the folder that is then renamed,
    // so a crash never leaves half an image. Both throw StateError when the folder cannot be used.
    StoredFile read(const std::string& file, size_t limit) const;
    void write(const std::string& file, const std::vector<uint8_t>& bytes) const;  // also for a failed write
    // Renames a stored file that is not what it must be (`problem` says how) to "<file>.bad"
    // ("<file>.1.bad", ... when that is taken), so nothing overwrites it, and says so on stderr
    // with its path. False (also said) when it could not be moved.
    bool keepAside(const std::string& file, const std::string& problem) const;

private:
    std::string m_name;
};

// Holds the cross-process claim on one device while it is open: an advisory lock on a file in
// the device's state folder. Another process's claim of the same device fails.
class DeviceClaim {
public:
    // Empty optional when another process holds the device; throws StateError when the folder
    // or its lock file cannot be used.
    static std::optional<DeviceClaim> tryClaim(const StateFolder& folder);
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
