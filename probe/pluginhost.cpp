/*
 * Lists plug-in files, has each examined in a child process, and maps one that passed into this
 * process to run its test. ScanPlugins rebuilds the table from verdicts cached in m_examined and
 * sends only new or changed files through Examine, which starts the examiners, gathers their
 * pipes, reaps them and judges each one under a shared deadline. Loading consults the same cache,
 * so a file altered since its scan is refused until the next scan. RunTest strings together load,
 * call, KeepResident and UnloadPlugin, in that order. While m_bTestRunning is set, scans, loads
 * and unloads do nothing.
 */
#include "probe/pluginhost.h"

#include "platform/win32/textconv.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace probe {

namespace fs = std::filesystem;

namespace {

// Captions compare as the menu's order wants them: ignoring case.
bool CaptionLess(const PluginEntry& a, const PluginEntry& b) {
    // Captions that differ only in case count as equal, so the stable sort leaves them in file
    // order. A plug-in that did not pass has an empty caption and sorts ahead of those with one.
    return std::lexicographical_compare(a.strCaption.begin(), a.strCaption.end(), b.strCaption.begin(),
                                        b.strCaption.end(),
                                        [](wchar_t x, wchar_t y) { return std::towlower(x) < std::towlower(y); });
}

// Takes two digits at a time: "4142" gives "AB". An odd last digit is dropped, and a pair that
// does not start as a number makes stoi throw, which ReadAnswer catches.
std::string Unhex(const std::string& hex) {
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return text;
}

// The examiner's answer, when it gave a whole one.
bool ReadAnswer(const std::string& output, PluginExamination& result) {
    // The first line selects the form. With any other first line, or too few lines for the form,
    // the result is false and Verdict judges by how the process ended.
    std::istringstream lines(output);
    std::string kind, files, name, fileName, caption;
    if (!std::getline(lines, kind)) return false;
    if (kind == "unloadable" || kind == "missing") {
        std::string detail;
        if (!std::getline(lines, detail)) return false;
        result.verdict = kind == "missing" ? PluginVerdict::MissingExport : PluginVerdict::Unloadable;
        result.reason = kind == "missing" ? "it lacks " + detail : "it does not load: " + detail;
        return true;
    }
    if (kind != "passed" || !std::getline(lines, files) || !std::getline(lines, name) ||
        !std::getline(lines, fileName) || !std::getline(lines, caption))
        return false;
    // Fields may be partly filled when a conversion throws; the verdict becomes Passed only after
    // all four have been read.
    try {
        result.files = std::stoi(files);
        result.name = Unhex(name);
        result.fileName = Unhex(fileName);
        result.caption = Unhex(caption);
    } catch (const std::exception&) {
        return false;
    }
    result.verdict = PluginVerdict::Passed;
    return true;
}

// One examiner process and what it wrote so far.
struct Examiner {
    // Stays -1 when no process was started, which makes EndExaminers skip the wait.
    pid_t pid = -1;
    int output = -1;  // the read end of its standard output; -1 once it closed
    std::string answer;
    // As waitpid stores it, to be read with the WIF macros, not as a plain exit code.
    int status = 0;
    bool ended = false;
    // Set when the deadline forced a SIGKILL. Without it a hang would look like a crash, since
    // both end by a signal.
    bool killed = false;
    std::string failed;  // why it could not start
};

// Close-on-exec keeps one examiner from inheriting another's pipe, which would hold that pipe open
// after its owner ended. The copy that dup2 makes on descriptor 1 does not carry the flag, so the
// child keeps its own output.
void StartExaminer(const fs::path& examiner, const fs::path& plugin, Examiner& run) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        run.failed = std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string program = examiner.string(), file = plugin.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
    // posix_spawn returns its error number instead of setting errno, hence strerror(error) below.
    const int error = posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv, environ);
    // The parent's write end is closed straight after the spawn. While it stayed open, the read
    // end would never report end of file and CollectAnswers would wait out the whole deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (error != 0) {
        ::close(pipe[0]);
        run.pid = -1;
        run.failed = std::strerror(error);
        return;
    }
    run.output = pipe[0];
}

// Reads what the examiners write until each has closed its output or the deadline passes.
void CollectAnswers(std::vector<Examiner>& runs, std::chrono::steady_clock::time_point deadline) {
    // All pipes are read in turn as data arrives, so an examiner with a long answer does not block
    // on a full pipe while another is waited for. The list is rebuilt each round because closed
    // outputs drop out.
    for (;;) {
        std::vector<pollfd> open;
        for (const Examiner& run : runs)
            if (run.output >= 0) open.push_back({run.output, POLLIN, 0});
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is cut to whole milliseconds, so less than one millisecond counts as none
        // and poll is not given a negative time-out, which would mean waiting forever.
        if (open.empty() || left.count() <= 0) return;
        if (::poll(open.data(), open.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return;
        for (const pollfd& ready : open) {
            // A hang-up or error is reported here too, though only POLLIN was asked for; the read
            // below then tells which it is. After an interrupted poll, revents is still 0 and the
            // round passes without reading.
            if (ready.revents == 0) continue;
            Examiner& run =
                *std::find_if(runs.begin(), runs.end(), [&](const Examiner& r) { return r.output == ready.fd; });
            char buffer[4096];
            const ssize_t got = ::read(run.output, buffer, sizeof buffer);
            if (got > 0) {
                // One read may bring only part of an answer; the rest is appended in later rounds.
                run.answer.append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(run.output);
                run.output = -1;
            }
        }
    }
}

// Waits for each examiner's end until the deadline, then ends those still running.
void EndExaminers(std::vector<Examiner>& runs, std::chrono::steady_clock::time_point deadline) {
    // The deadline is shared, not counted per process: with three hung examiners and 20000 ms, the
    // first uses up the time and the other two are killed at their first check.
    for (Examiner& run : runs) {
        if (run.output >= 0) ::close(run.output);
        run.output = -1;
        if (run.pid < 0) continue;
        while (!run.ended) {
            // Asked before the clock is looked at, so an examiner that has already ended is reaped
            // with its true status even after the deadline. A result of 0 means it is still
            // running.
            const pid_t ended = ::waitpid(run.pid, &run.status, WNOHANG);
            if (ended == run.pid || (ended < 0 && errno != EINTR)) {
                run.ended = true;
            } else if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(run.pid, SIGKILL);
                run.killed = true;
                // SIGKILL cannot be caught, so this blocking wait ends soon; it also keeps a
                // zombie from being left behind.
                while (::waitpid(run.pid, &run.status, 0) < 0 && errno == EINTR) {
                }
                run.ended = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
}

// The order of the tests matters. A complete answer counts even if the process was killed
// afterwards, and the killed flag is looked at before the signal, because SIGKILL is a signal too.
PluginExamination Verdict(const Examiner& run, const fs::path& examiner, std::chrono::milliseconds timeout) {
    PluginExamination result;
    if (!run.failed.empty()) {
        result.verdict = PluginVerdict::Unloadable;
        result.reason = "the examiner " + examiner.string() + " cannot run: " + run.failed;
    } else if (ReadAnswer(run.answer, result)) {
        return result;
    } else if (run.killed) {
        result.verdict = PluginVerdict::Hung;
        result.reason = "it did not finish loading within " + std::to_string(timeout.count()) + " ms";
    } else if (WIFSIGNALED(run.status)) {
        result.verdict = PluginVerdict::Crashed;
        result.reason = std::string("it crashed while loading (") + strsignal(WTERMSIG(run.status)) + ")";
    } else if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 127) {
        result.verdict = PluginVerdict::Unloadable;
        result.reason = "the examiner " + examiner.string() + " cannot run";
    } else {
        // Reached, for example, when a plug-in calls exit(3) from an initialiser: the reason then
        // names exit status 3.
        result.verdict = PluginVerdict::Crashed;
        result.reason = "it ended the examination while loading (exit status " +
                        std::to_string(WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1) + ")";
    }
    return result;
}

}  // namespace

PluginHost::PluginHost(std::function<fs::path()> folder)
    : m_folderOf(std::move(folder)), m_examiner(win32::ExecutableFolder() / kPluginExaminer) {}

// Results keep the order of `paths`, which ScanPlugins relies on to pair them with its stamps. The
// clock starts once all processes have been started.
std::vector<PluginExamination> PluginHost::Examine(const std::vector<fs::path>& paths) const {
    std::vector<Examiner> runs(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) StartExaminer(m_examiner, paths[i], runs[i]);
    const auto deadline = std::chrono::steady_clock::now() + m_examineTimeout;
    CollectAnswers(runs, deadline);
    EndExaminers(runs, deadline);
    std::vector<PluginExamination> results;
    for (const Examiner& run : runs) results.push_back(Verdict(run, m_examiner, m_examineTimeout));
    return results;
}

// The time must be equal, not merely no newer, so putting an older file in place also calls for a
// new examination. A file that cannot be read for its time or size has no examination.
const PluginHost::Examined* PluginHost::ExaminationOf(const fs::path& path) const {
    std::error_code timeError, sizeError;
    const fs::file_time_type written = fs::last_write_time(path, timeError);
    const uintmax_t size = fs::file_size(path, sizeError);
    const auto found = m_examined.find(path);
    if (timeError || sizeError || found == m_examined.end() || found->second.written != written ||
        found->second.size != size)
        return nullptr;
    return &found->second;
}

PluginHost::~PluginHost() {
    UnloadPlugin();
    std::error_code ignored;
    if (!m_copies.empty()) fs::remove_all(m_copies, ignored);
}

int PluginHost::ScanPlugins() {
    // A scan from inside a running test would unload the code that runs it.
    if (m_bTestRunning) return m_nPlugins;
    // Must come before the table is cleared and sorted, since m_nLoadedPlugin is an index into it.
    UnloadPlugin();
    for (PluginEntry& entry : m_plugins) entry = PluginEntry{};
    m_nPlugins = 0;
    m_folder = m_folderOf ? m_folderOf() : fs::path();
    if (!m_folder.empty()) {
        for (std::wstring& name : win32::FindFiles(m_folder, L"*.ZKT")) {
            if (m_nPlugins == kMaxPlugins) break;
            m_plugins[static_cast<size_t>(m_nPlugins++)].strFile = std::move(name);
        }
    }
    // The files not seen as they are now are examined, all at once.
    std::vector<fs::path> unseen;
    std::vector<Examined> stamps;
    for (int i = 0; i < m_nPlugins; ++i) {
        const fs::path path = m_folder / fs::path(WideToUtf8(m_plugins[static_cast<size_t>(i)].strFile));
        if (ExaminationOf(path) != nullptr) continue;
        // The stamp is taken before the examination. If the file is rewritten meanwhile, the stamp
        // no longer matches and the second loop reports the change instead of trusting the
        // verdict.
        Examined stamp;
        std::error_code ignored;
        stamp.written = fs::last_write_time(path, ignored);
        stamp.size = fs::file_size(path, ignored);
        unseen.push_back(path);
        stamps.push_back(stamp);
    }
    const std::vector<PluginExamination> results = Examine(unseen);
    for (size_t i = 0; i < unseen.size(); ++i) {
        stamps[i].result = results[i];
        m_examined[unseen[i]] = stamps[i];
    }
    for (int i = 0; i < m_nPlugins; ++i) {
        PluginEntry& entry = m_plugins[static_cast<size_t>(i)];
        const Examined* examined = ExaminationOf(m_folder / fs::path(WideToUtf8(entry.strFile)));
        if (examined == nullptr) {  // changed while it was examined
            entry.strUnavailable = L"it changed while it was examined";
            continue;
        }
        const PluginExamination& result = examined->result;
        entry.verdict = result.verdict;
        if (result.verdict != PluginVerdict::Passed) {
            entry.strUnavailable = Utf8ToWide(result.reason.c_str());
            continue;
        }
        entry.strName = AnsiToWide(result.name.c_str());
        entry.strFileName = AnsiToWide(result.fileName.c_str());
        entry.strCaption = AnsiToWide(result.caption.c_str());
    }
    // Only the used slots are sorted; the blank ones have empty captions and would otherwise move
    // to the front.
    std::stable_sort(m_plugins.begin(), m_plugins.begin() + m_nPlugins, CaptionLess);
    return m_nPlugins;
}

win32::HMODULE PluginHost::Load(const fs::path& path, bool forRun, Resident& loaded) {
    std::error_code timeError, sizeError;
    loaded.written = fs::last_write_time(path, timeError);
    loaded.size = fs::file_size(path, sizeError);
    loaded.loadedFrom = path;
    if (timeError || sizeError) {
        win32::SetLastError(win32::ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const auto resident = m_resident.find(path);
    // An unchanged file is asked for under the name it was loaded from before, even though that
    // copy is gone from disk, because the loader knows the resident module by that name.
    if (resident != m_resident.end() && loaded.written == resident->second.written &&
        loaded.size == resident->second.size) {
        loaded.loadedFrom = resident->second.loadedFrom;
    } else if (forRun) {
        // What stays resident is a private copy: the file itself stays free to be replaced or
        // rewritten, and a changed file is never taken for the resident module of its path.
        if (m_copies.empty()) {
            // mkdtemp writes the final name over the X's, so it needs a buffer it may change.
            std::string pattern = (fs::temp_directory_path() / "zelk-plugins-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) return nullptr;
            m_copies = pattern;
        }
        // The counter gives each copy a new name, such as "1-a.zkt" and then "2-a.zkt", so the
        // loader cannot take a changed file for one already mapped.
        loaded.loadedFrom = m_copies / (std::to_string(++m_nCopies) + "-" + path.filename().string());
        std::error_code copyError;
        if (!fs::copy_file(path, loaded.loadedFrom, copyError)) return nullptr;
        win32::HMODULE module = win32::LoadLibraryW(BytesToWide(loaded.loadedFrom.c_str()).c_str());
        fs::remove(loaded.loadedFrom, copyError);  // the mapping stays; the name is never used again
        return module;
    }
    return win32::LoadLibraryW(BytesToWide(loaded.loadedFrom.c_str()).c_str());
}

int PluginHost::LoadPlugin(int index) { return Load(index, false); }

int PluginHost::Load(int index, bool forRun) {
    if (m_bTestRunning) return -2;
    // Happens before the index is checked, so even a call that returns -1 leaves nothing loaded.
    UnloadPlugin();
    if (index < 0 || index >= m_nPlugins) return -1;
    PluginEntry& entry = m_plugins[static_cast<size_t>(index)];
    const fs::path path = m_folder / fs::path(WideToUtf8(entry.strFile));
    // Only what passed its examination, as the file is now, comes into this process.
    const Examined* examined = ExaminationOf(path);
    if (examined == nullptr || examined->result.verdict != PluginVerdict::Passed)
        return examined != nullptr && examined->result.verdict == PluginVerdict::MissingExport ? -3 : -2;
    win32::HMODULE module = Load(path, forRun, m_loaded);
    if (module == nullptr) return -2;
    // Handle and index are stored before the exports are looked up, so that UnloadPlugin can
    // release the module when one is missing.
    m_hPlugin = module;
    m_nLoadedPlugin = index;
    entry.pfnGetTypeStrings = reinterpret_cast<FTGetTypeStringsProc>(win32::GetProcAddress(module, "FTGetTypeStrings"));
    entry.pfnDoTest = reinterpret_cast<FTDoTestProc>(win32::GetProcAddress(module, "FTDoTest"));
    if (entry.pfnGetTypeStrings == nullptr || entry.pfnDoTest == nullptr) {
        UnloadPlugin();
        return -3;
    }
    return 0;
}

void PluginHost::UnloadPlugin() {
    if (m_bTestRunning) return;
    if (m_hPlugin != nullptr) win32::FreeLibrary(m_hPlugin);
    m_hPlugin = nullptr;
    if (m_nLoadedPlugin >= 0) {
        PluginEntry& entry = m_plugins[static_cast<size_t>(m_nLoadedPlugin)];
        // Cleared because the functions may no longer be mapped once the library is released.
        entry.pfnGetTypeStrings = nullptr;
        entry.pfnDoTest = nullptr;
    }
    m_nLoadedPlugin = -1;
}

// Needs m_loaded and m_nLoadedPlugin, so it has to run before UnloadPlugin. The pin outlasts
// FreeLibrary, which only gives back the handle obtained here. If pinning fails nothing is
// recorded, and the next run makes a fresh copy.
void PluginHost::KeepResident() {
    win32::HMODULE pinned = nullptr;
    if (!win32::GetModuleHandleExW(win32::GET_MODULE_HANDLE_EX_FLAG_PIN,
                                   BytesToWide(m_loaded.loadedFrom.c_str()).c_str(), &pinned))
        return;
    win32::FreeLibrary(pinned);
    m_resident[m_folder / fs::path(WideToUtf8(m_plugins[static_cast<size_t>(m_nLoadedPlugin)].strFile))] = m_loaded;
}

bool PluginHost::RunTest(int index, QWidget* parent, std::wstring* failure) {
    // The index is checked before Load, so a bad one leaves the loaded plug-in alone, unlike in
    // LoadPlugin.
    if (m_bTestRunning || index < 0 || index >= m_nPlugins || Load(index, true) != 0) return false;
    m_bTestRunning = true;
    // An exception must not unwind through the host's event handling: it ends the test here.
    std::string thrown;
    try {
        m_plugins[static_cast<size_t>(index)].pfnDoTest(0, parent);
    } catch (const std::exception& e) {
        // An empty text would read as success to the caller, so it is replaced. The text is copied
        // while the plug-in that threw is still mapped.
        thrown = e.what()[0] != '\0' ? e.what() : "an exception";
    } catch (...) {
        thrown = "an exception that is no standard exception";
    }
    // Has to be cleared before UnloadPlugin, which returns at once while it is set.
    m_bTestRunning = false;
    // Emptied after a normal test and left untouched when false is returned; true means the test
    // was run, not that it succeeded.
    if (failure != nullptr) *failure = Utf8ToWide(thrown.c_str());
    // Its windows are gone, but Qt may still know its classes and types.
    KeepResident();
    UnloadPlugin();
    return true;
}

}  // namespace probe
