/*
 * Moves the window arrangement between a setup file and the window parts, handing each part its
 * own element so that the part deals with its keys itself. Loading settles that the file parses
 * and its window counts fit before it calls a part. Saving applies the same count check to an
 * existing file, then builds a new tree through the name table that loading uses. The remaining
 * functions convert frame settings and placements to and from a node they are given.
 */
#include "parlix/setupio.h"

#include <cstdio>

// Starts at the defaults; LoadFrameSettings does not read it but takes its fallback colours as an
// argument.
ColourSet g_colours = kDefaultColours;

namespace {

// Ties an element name to the member of SetupParts that handles it, so loading and saving walk one
// table and cannot differ in names or order.
struct Child {
    const char* name;
    ISetupPart* SetupParts::*part;
};
// The order of the documents in the file.
constexpr Child kChildren[] = {
    {"DispDoc", &SetupParts::disp},
    {"ChatDoc", &SetupParts::chat},
    {"StoreDoc", &SetupParts::store},
    {"NumDoc", &SetupParts::num},
};

// One wide character per byte with no decoding, so it suits ASCII text only.
std::wstring Widened(const std::string& bytes) { return std::wstring(bytes.begin(), bytes.end()); }

// Why the file's display windows cannot all be opened, or empty when they can.
std::wstring WindowCountProblem(const CResNode& app) {
    for (const char* name : {"DispDoc", "NumDoc"}) {
        const CResNode node = app.FindChild(name);
        // A missing element asks for no windows, while an element without the key counts as one.
        // 127 passes and 128 is refused.
        if (!node.IsValid()) continue;
        const int32_t n = node.GetInt("nWindows", 1);
        if (n <= kMaxDisplayWindows) continue;
        return L"its \"nWindows\" of \"" + Widened(name) + L"\" is " + std::to_wstring(n) +
               L", and a display has at most " + std::to_wstring(kMaxDisplayWindows) + L" windows";
    }
    return {};
}

}  // namespace

SetupLoad LoadSetupFile(const std::wstring& path, const SetupParts& parts) {
    CResFile file(path, false, false, true);
    SetupLoad result{file.GetError(), {}};
    // Other errors keep their status with an empty problem text. The root element is blamed only
    // when neither the file nor the parser gave a reason.
    if (result.status == RES_ERR_BAD_FILE) {
        if (!file.FileProblemText().empty()) {
            result.problem = L"it " + Widened(file.FileProblemText());
        } else if (!file.ParseErrorText().empty()) {
            wchar_t where[64];
            std::swprintf(where, 64, L" at byte %td", file.ParseErrorOffset());
            std::wstring near;
            // The unsigned type makes bytes from 0x80 up fail the upper bound; they and control
            // characters become blanks, which keeps the message on one line.
            for (unsigned char c : file.ReadTextNear()) near += c >= 0x20 && c < 0x7F ? wchar_t(c) : L' ';
            result.problem = Widened(file.ParseErrorText()) + where + L", near \"" + near + L"\"";
        } else {
            result.problem = L"its root element is not \"KivResources\"";
        }
    }
    if (result.status != 0) return result;
    CResNode app = file.GetAppNode(false);
    // A file without the application node still counts as loaded: status 0, with no part called.
    if (!app.IsValid()) return result;
    // Refused whole, before any window changes.
    result.problem = WindowCountProblem(app);
    if (!result.problem.empty()) {
        result.status = RES_ERR_BAD_FILE;
        return result;
    }
    if (parts.frame != nullptr) parts.frame->LoadFromNode(app);
    for (const Child& child : kChildren) {
        ISetupPart* part = parts.*child.part;
        CResNode node = app.FindChild(child.name);
        if (part != nullptr && node.IsValid()) part->LoadFromNode(node);
    }
    return result;
}

void SaveSetupFile(const std::wstring& path, bool bCreate, const SetupParts& parts) {
    // The block ends the read-only object before the same path is opened for writing.
    if (!bCreate) {
        // A file refused for its windows is left as the user wrote it, as one that does not parse.
        CResFile existing(path, false, false, true);
        if (existing.GetError() == 0 && !WindowCountProblem(existing.GetAppNode(false)).empty()) return;
    }
    CResFile file(path, bCreate, true, false);
    if (file.GetError() != 0) return;  // not ours to write over
    file.NewDocument();
    CResNode app = file.GetAppNode(true);
    if (parts.frame != nullptr) parts.frame->SaveToNode(app);
    for (const Child& child : kChildren) {
        // The element is created even when its part is null, so the children keep their order.
        CResNode node = app.GetChild(child.name, true);
        if (ISetupPart* part = parts.*child.part) part->SaveToNode(node);
    }
}

void SaveFrameSettings(CResNode& app, const FrameSettings& settings) {
    app.SetPlacement(settings.placement);
    for (int i = 0; i < kDisplayColours; ++i) app.SetColour(("c" + std::to_string(i)).c_str(), settings.colours[i]);
    app.SetFont(settings.font);
}

LoadedFrameSettings LoadFrameSettings(const CResNode& app, const ColourSet& current) {
    LoadedFrameSettings loaded;
    ResPlacement placement;
    if (app.GetPlacement(placement) == 0) {
        // The frame is the program's only window: a stored placement never hides it.
        if (placement.showCmd == 0) placement.showCmd = 1;
        loaded.placement = placement;
    }
    for (int i = 0; i < kDisplayColours; ++i)
        loaded.colours[i] = app.GetColour(("c" + std::to_string(i)).c_str(), current[i]);
    ResFont font;
    app.GetFont(font);
    if (font.height != 0) loaded.font = font;
    return loaded;
}

void SaveViewPlacement(CResNode& doc, const ResPlacement& placement) {
    CResNode view = doc.GetChild("View", true);
    view.SetPlacement(placement);
}

std::optional<ResPlacement> LoadViewPlacement(const CResNode& doc) {
    CResNode view = doc.FindChild("View");
    ResPlacement placement;
    if (!view.IsValid() || view.GetPlacement(placement) != 0) return std::nullopt;
    return placement;
}

std::wstring DefaultSetupPath(const std::wstring& folder) {
    std::wstring path = folder;
    // "a" and "a/" both give "a/DEFAULT.PXCF"; an empty folder gives the bare file name.
    if (!path.empty() && path.back() != L'/') path += L'/';
    return path + L"DEFAULT.PXCF";
}
