#include "library/bench/state_folder.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace zbench {

OwnStateFolder::OwnStateFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("state folder");
        std::exit(1);
    }
    m_path = pattern;
    setenv("ZELK_STATE_DIR", pattern.c_str(), 1);
}

OwnStateFolder::~OwnStateFolder() {
    std::error_code ignored;  // what is left in the temporary folder is no failure of the run
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace zbench
