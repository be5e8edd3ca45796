// For fuzz targets: a state folder of the process's own, emptied between inputs, so that no
// input sees what an earlier one stored and nothing is written outside it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zsim::fuzz {

class StateFolder {
public:
    // Made once per process, before anything reads ZELK_STATE_DIR.
    static StateFolder& instance() {
        static StateFolder folder;
        return folder;
    }

    const std::filesystem::path& path() const { return m_path; }

    // Removes everything the last input stored.
    void clear() const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(m_path, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }

private:
    StateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary state folder");
        m_path = pattern;
        ::setenv("ZELK_STATE_DIR", m_path.c_str(), 1);
    }
    ~StateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    std::filesystem::path m_path;
};

}  // namespace zsim::fuzz
