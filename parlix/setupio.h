// The setup file of the whole window arrangement: the frame's own keys in "AppNode" and one
// child element per document, in a fixed order. Loading a file that cannot be parsed changes
// nothing and says why; saving always writes a complete new tree, and never over a file that
// cannot be parsed or belongs to another program.
#pragma once

#include "parlix/colours.h"
#include "parlix/setup/resfile.h"

#include <optional>
#include <string>

// A window's part of the setup: its element, created when saving, looked up when loading.
class ISetupPart {
public:
    virtual ~ISetupPart() = default;
    virtual void SaveToNode(CResNode& node) = 0;
    virtual void LoadFromNode(CResNode& node) = 0;
};

// The frame and its documents, any of them null when it does not exist.
struct SetupParts {
    ISetupPart* frame = nullptr;  // the application node itself
    ISetupPart* disp = nullptr;   // "DispDoc"
    ISetupPart* chat = nullptr;   // "ChatDoc"
    ISetupPart* store = nullptr;  // "StoreDoc"
    ISetupPart* num = nullptr;    // "NumDoc"
};

// The windows one data display may have: the frame's window list has 256 ids (0xFF00 to
// 0xFFFF), two of them the terminal's and the string store's, and the two displays share the rest.
constexpr int32_t kMaxDisplayWindows = 127;

struct SetupLoad {
    int16_t status = 0;    // 0, or the RES_ERR_* of the file
    std::wstring problem;  // for a file that exists but is no usable setup file: why
};

// Reads a setup file (read-only) into the parts. A file that asks for more display windows
// than kMaxDisplayWindows is refused whole (RES_ERR_BAD_FILE, with the reason).
SetupLoad LoadSetupFile(const std::wstring& path, const SetupParts& parts);
// Writes the parts into a setup file; bCreate starts a new file, otherwise an existing one
// must parse, be ours and not be refused for its windows to be replaced. An empty path writes nothing lasting.
void SaveSetupFile(const std::wstring& path, bool bCreate, const SetupParts& parts);

// The frame's keys: its placement, the colours "c0" to "c5", the terminal font.
struct FrameSettings {
    ResPlacement placement;
    ColourSet colours = kDefaultColours;
    ResFont font;
};
void SaveFrameSettings(CResNode& app, const FrameSettings& settings);
// What the node holds: the placement only when usable, every colour (the current one where a
// key is missing), the font only when it has a height.
struct LoadedFrameSettings {
    std::optional<ResPlacement> placement;
    ColourSet colours;
    std::optional<ResFont> font;
};
LoadedFrameSettings LoadFrameSettings(const CResNode& app, const ColourSet& current);

// A document's window placement in its child "View".
void SaveViewPlacement(CResNode& doc, const ResPlacement& placement);
std::optional<ResPlacement> LoadViewPlacement(const CResNode& doc);

// The default setup file of a folder.
std::wstring DefaultSetupPath(const std::wstring& folder);
