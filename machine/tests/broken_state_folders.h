// State folders that cannot be used, each with the line that names it: for the claim's own tests
// and for the end-to-end open. Each breaks the folder of device 1, a BravaZelk-3, below `root`,
// which ZELK_STATE_DIR names and which is empty.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zsim::test {

// One way to spoil the state folder, as data that a test can loop over. Both functions take `root`
// because the paths, and so the expected text, are known only once the test has made its folder.
struct BrokenStateFolder {
    const char* label;
    std::function<void(const std::filesystem::path& root)> breakIt;
    // The whole text of the StateError, not a fragment. It must follow the wording in state.cpp:
    // the path, then what failed, then the system's reason where there is one.
    std::function<std::string(const std::filesystem::path& root)> message;
    bool permissions = false;  // needs permissions, which do not hold root back
};

// Must equal the name that StateFolder builds from number 1 and model BRAVA3, or the cases would
// break a folder that nobody opens.
inline std::string deviceFolder(const std::filesystem::path& root) { return (root / "device1-BRAVA3").string(); }

inline std::vector<BrokenStateFolder> brokenStateFolders() {
    namespace fs = std::filesystem;
    using Root = const fs::path&;
    // The cases follow the order in which a claim fails: no root, no device folder, then a lock
    // file that cannot be opened or is no regular file.
    return {
        {"a file where the state folder belongs",
         [](Root root) {
             // The stream is a temporary, so the file is written and closed before ZELK_STATE_DIR
             // is pointed at it. Creating a folder below a plain file then fails.
             std::ofstream(root / "blocker") << "x";
             ::setenv("ZELK_STATE_DIR", (root / "blocker").c_str(), 1);
         },
         [](Root root) {
             // The path runs through the blocker, as the variable no longer names `root`.
             return (root / "blocker").string() +
                    "/device1-BRAVA3: cannot use it as the device's state folder: Not a directory";
         }},
        {"a file where the device's folder belongs", [](Root root) { std::ofstream(deviceFolder(root)) << "x"; },
         [](Root root) {
             return deviceFolder(root) + ": cannot use it as the device's state folder: Not a directory";
         }},
        {"claim.lock is a folder", [](Root root) { fs::create_directories(deviceFolder(root) + "/claim.lock"); },
         [](Root root) {
             return deviceFolder(root) + "/claim.lock: cannot open the device's lock file: Is a directory";
         }},
        {"claim.lock is a FIFO",
         [](Root root) {
             // Opening a FIFO read-only with O_NONBLOCK succeeds without a writer, so it is the
             // check for a regular file that refuses this one.
             fs::create_directories(deviceFolder(root));
             ::mkfifo((deviceFolder(root) + "/claim.lock").c_str(), 0600);
         },
         [](Root root) { return deviceFolder(root) + "/claim.lock: the device's lock file is not a regular file"; }},
        {"no variable names a state folder",
         [](Root) {
             ::unsetenv("ZELK_STATE_DIR");
             ::unsetenv("XDG_STATE_HOME");
             ::unsetenv("HOME");
         },
         [](Root) { return std::string("no folder for device state: set ZELK_STATE_DIR or HOME"); }},
        {"claim.lock cannot be read",
         [](Root root) {
             fs::create_directories(deviceFolder(root));
             // Opening the stream creates the file; nothing needs to be in it.
             std::ofstream(deviceFolder(root) + "/claim.lock") << "";
             fs::permissions(deviceFolder(root) + "/claim.lock", fs::perms::none);
         },
         [](Root root) {
             return deviceFolder(root) + "/claim.lock: cannot open the device's lock file: Permission denied";
         },
         true},
        {"a read-only folder without a lock file",
         [](Root root) {
             fs::create_directories(deviceFolder(root));
             // Read and search rights let the folder pass as a folder, but creating claim.lock in
             // it needs the write right.
             fs::permissions(deviceFolder(root), fs::perms::owner_read | fs::perms::owner_exec);
         },
         [](Root root) {
             return deviceFolder(root) + "/claim.lock: cannot open the device's lock file: Permission denied";
         },
         true},
    };
}

// Undoes what a case did to the folder's permissions, so that it can be removed.
inline void repairPermissions(const std::filesystem::path& root) {
    // In some cases the device's folder is missing or is a plain file; the error code keeps these
    // calls from throwing then.
    std::error_code ignored;
    if (std::filesystem::is_directory(deviceFolder(root), ignored))
        std::filesystem::permissions(deviceFolder(root), std::filesystem::perms::owner_all, ignored);
}

}  // namespace zsim::test
