// The test plug-ins beside the program: the *.zkt files of its folder (any letter case), at most
// 20 of them. A scan never loads a plug-in into the program: each file is examined by the
// examiner program in a process of its own (its exports and its texts), with a time-out, and
// the verdict is kept by path, size and modification time, so a plug-in that crashes or hangs
// while it loads is listed as unavailable with its reason and the program goes on. Only a
// plug-in that passed, unchanged since, is loaded into the program, when its test runs; the test
// runs its wizard over the main window, and an exception that leaves it is caught there.
//
// A plug-in whose test has run holds Qt state (its windows are gone, but Qt may still know its
// classes and types), so it is kept resident rather than unmapped: unloading it clears the
// entry, and later loads of the unchanged file find it still there. A test runs from a private
// copy of the file, so the file can be replaced or rewritten meanwhile; once it has changed, it
// is loaded anew.
#pragma once

#include "plugins/contract.h"

#include "platform/win32/win32.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace probe {

constexpr int kMaxPlugins = 20;
// The examiner program, in the program's folder.
constexpr const char* kPluginExaminer = "ZelkPluginExaminer";

// What the examination of a plug-in file found.
enum class PluginVerdict { Passed, Unloadable, MissingExport, Crashed, Hung };

struct PluginExamination {
    PluginVerdict verdict = PluginVerdict::Unloadable;
    int files = -1;                       // FTGetFilesCount's answer; -1 without it
    std::string name, fileName, caption;  // single-byte texts, when it passed
    std::string reason;                   // why it is unavailable, when it did not pass
};

struct PluginEntry {
    std::wstring strFile;  // the file name as found, without folder
    FTGetTypeStringsProc pfnGetTypeStrings = nullptr;
    FTDoTestProc pfnDoTest = nullptr;
    std::wstring strName;
    std::wstring strFileName;
    std::wstring strCaption;
    PluginVerdict verdict = PluginVerdict::Unloadable;
    std::wstring strUnavailable;  // why it cannot be run; empty when it passed its examination
};

class PluginHost {
public:
    // `folder` gives the folder to search at each scan; the program's own by default.
    explicit PluginHost(std::function<std::filesystem::path()> folder = win32::ExecutableFolder);
    void SetFolder(std::function<std::filesystem::path()> folder) { m_folderOf = std::move(folder); }
    // The examiner program, and how long one scan's examinations may take.
    void SetExaminer(std::filesystem::path examiner) { m_examiner = std::move(examiner); }
    void SetExamineTimeout(std::chrono::milliseconds timeout) { m_examineTimeout = timeout; }
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Unloads, forgets the table, finds the files (sorted by name, the first 20), takes each
    // one's examination (made anew for a file not seen as it is now) and sorts the entries by
    // caption, ignoring case; the number found.
    int ScanPlugins();
    // 0 when loaded, -1 for an index that is not below the count, -2 when the library does not
    // load (or did not pass its examination as the file is now), -3 when it lacks an export.
    // Unloads the loaded plug-in first.
    int LoadPlugin(int index);
    void UnloadPlugin();
    // Loads entry `index`, runs its test over `parent` and unloads it; false when it could not
    // be loaded. An exception that leaves the test ends it: its text goes to `failure`. While
    // the test runs, scans, loads and unloads leave the table as it is.
    bool RunTest(int index, QWidget* parent, std::wstring* failure = nullptr);

    int Count() const { return m_nPlugins; }
    const PluginEntry& Entry(int index) const { return m_plugins.at(static_cast<size_t>(index)); }
    int LoadedIndex() const { return m_nLoadedPlugin; }
    win32::HMODULE LoadedModule() const { return m_hPlugin; }
    // The folder of the last scan.
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    struct Examined {
        std::filesystem::file_time_type written;
        uintmax_t size = 0;
        PluginExamination result;
    };
    // The examinations of the files at `paths`, all at once, each in a process of its own.
    std::vector<PluginExamination> Examine(const std::vector<std::filesystem::path>& paths) const;
    // The examination of the file at `path` as it is now, when one was made; else null.
    const Examined* ExaminationOf(const std::filesystem::path& path) const;

    // A plug-in kept resident: the file it was loaded from as it was then, and its module.
    struct Resident {
        std::filesystem::file_time_type written;
        uintmax_t size = 0;
        std::filesystem::path loadedFrom;  // the file itself, or a private copy of it
    };
    // Loads entry `index` as LoadPlugin does; for a test run from a private copy of its file.
    int Load(int index, bool forRun);
    // Loads the plug-in file at `path` and says in `loaded` what was loaded from where: the
    // resident module while the file is unchanged, else the file, or a copy for a run.
    win32::HMODULE Load(const std::filesystem::path& path, bool forRun, Resident& loaded);
    // Keeps the loaded plug-in mapped from now on.
    void KeepResident();

    std::function<std::filesystem::path()> m_folderOf;
    std::filesystem::path m_folder;
    std::array<PluginEntry, kMaxPlugins> m_plugins;
    int m_nPlugins = 0;
    win32::HMODULE m_hPlugin = nullptr;
    int m_nLoadedPlugin = -1;
    Resident m_loaded;  // what the loaded plug-in was loaded from
    bool m_bTestRunning = false;
    std::map<std::filesystem::path, Resident> m_resident;  // by the plug-in file's path
    std::filesystem::path m_copies;                        // the private copies' folder, made on first use
    int m_nCopies = 0;
    std::filesystem::path m_examiner;
    std::chrono::milliseconds m_examineTimeout{20000};
    std::map<std::filesystem::path, Examined> m_examined;  // by the plug-in file's path
};

}  // namespace probe
