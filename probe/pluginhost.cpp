#include "probe/pluginhost.h"

#include "platform/win32/textconv.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <system_error>

namespace probe {

namespace fs = std::filesystem;

namespace {

// Captions compare as the menu's order wants them: ignoring case.
bool CaptionLess(const PluginEntry& a, const PluginEntry& b) {
    return std::lexicographical_compare(a.strCaption.begin(), a.strCaption.end(), b.strCaption.begin(), b.strCaption.end(),
                                        [](wchar_t x, wchar_t y) { return std::towlower(x) < std::towlower(y); });
}

}  // namespace

PluginHost::PluginHost(std::function<fs::path()> folder) : m_folderOf(std::move(folder)) {}

PluginHost::~PluginHost() {
    UnloadPlugin();
    std::error_code ignored;
    if (!m_copies.empty()) fs::remove_all(m_copies, ignored);
}

int PluginHost::ScanPlugins() {
    // A scan from inside a running test would unload the code that runs it.
    if (m_bTestRunning) return m_nPlugins;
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
    for (int i = 0; i < m_nPlugins; ++i) {
        if (LoadPlugin(i) != 0) continue;
        char name[FT_STRING_SIZE], fileName[FT_STRING_SIZE], caption[FT_STRING_SIZE];
        name[0] = fileName[0] = caption[0] = '\0';
        PluginEntry& entry = m_plugins[static_cast<size_t>(i)];
        entry.pfnGetTypeStrings(0, name, fileName, caption);
        // A text that filled its buffer is cut at the buffer's end.
        name[FT_STRING_SIZE - 1] = fileName[FT_STRING_SIZE - 1] = caption[FT_STRING_SIZE - 1] = '\0';
        entry.strName = AnsiToWide(name);
        entry.strFileName = AnsiToWide(fileName);
        entry.strCaption = AnsiToWide(caption);
        UnloadPlugin();
    }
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
    if (resident != m_resident.end() && loaded.written == resident->second.written &&
        loaded.size == resident->second.size) {
        loaded.loadedFrom = resident->second.loadedFrom;
    } else if (forRun) {
        // What stays resident is a private copy: the file itself stays free to be replaced or
        // rewritten, and a changed file is never taken for the resident module of its path.
        if (m_copies.empty()) {
            std::string pattern = (fs::temp_directory_path() / "zelk-plugins-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr) return nullptr;
            m_copies = pattern;
        }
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
    UnloadPlugin();
    if (index < 0 || index >= m_nPlugins) return -1;
    PluginEntry& entry = m_plugins[static_cast<size_t>(index)];
    win32::HMODULE module = Load(m_folder / fs::path(WideToUtf8(entry.strFile)), forRun, m_loaded);
    if (module == nullptr) return -2;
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
        entry.pfnGetTypeStrings = nullptr;
        entry.pfnDoTest = nullptr;
    }
    m_nLoadedPlugin = -1;
}

void PluginHost::KeepResident() {
    win32::HMODULE pinned = nullptr;
    if (!win32::GetModuleHandleExW(win32::GET_MODULE_HANDLE_EX_FLAG_PIN, BytesToWide(m_loaded.loadedFrom.c_str()).c_str(),
                                   &pinned))
        return;
    win32::FreeLibrary(pinned);
    m_resident[m_folder / fs::path(WideToUtf8(m_plugins[static_cast<size_t>(m_nLoadedPlugin)].strFile))] = m_loaded;
}

bool PluginHost::RunTest(int index, QWidget* parent) {
    if (m_bTestRunning || index < 0 || index >= m_nPlugins || Load(index, true) != 0) return false;
    m_bTestRunning = true;
    m_plugins[static_cast<size_t>(index)].pfnDoTest(0, parent);
    m_bTestRunning = false;
    // Its windows are gone, but Qt may still know its classes and types.
    KeepResident();
    UnloadPlugin();
    return true;
}

}  // namespace probe
