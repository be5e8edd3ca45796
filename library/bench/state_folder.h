// The simulated devices' kept state of one benchmark run.
#pragma once

#include <filesystem>

namespace zbench {

// A new folder under the temporary folder, named in ZELK_STATE_DIR before the machine boots, so
// that two runs at once (two people, or a run beside the tests) never share a device's images
// and its open lock. Removed when the object goes, after the devices were closed.
class OwnStateFolder {
public:
    explicit OwnStateFolder(const char* prefix);
    ~OwnStateFolder();
    OwnStateFolder(const OwnStateFolder&) = delete;
    OwnStateFolder& operator=(const OwnStateFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace zbench
