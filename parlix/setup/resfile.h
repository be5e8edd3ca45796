// Parlix's XML setup file: CResFile opens or creates the file and writes it back when it is
// destroyed; every window keeps its settings in its own element through a CResNode handle.
// Failures are statuses, never messages.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int16_t RES_ERR_NO_FILE = -901;     // missing and may not be created; no temporary name
constexpr int16_t RES_ERR_NO_NODE = -903;     // empty handle; or a stored placement that is unusable
constexpr int16_t RES_ERR_READ_ONLY = -904;   // no application node, and the file is read-only
constexpr int16_t RES_ERR_BAD_FILE = -907;    // unreadable, unparsable, or a foreign root element
constexpr int16_t RES_ERR_NO_APPNODE = -908;  // there is no application node

// Plain records of what the windows store; the GUI programs convert them to their toolkit's.
struct ResPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const ResPoint&) const = default;
};

struct ResRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const ResRect&) const = default;
};

struct ResPlacement {
    uint32_t length = 0;  // 44 once read, the size of the stored record
    uint32_t flags = 0;
    uint32_t showCmd = 0;  // show command, 0 (hidden) to 11
    ResPoint minPosition;
    ResPoint maxPosition;
    ResRect normalPosition;
    bool operator==(const ResPlacement&) const = default;
};

struct ResFont {
    int32_t height = 0;  // pixels; 0 means no font is stored
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;  // 0 to 1000
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    wchar_t faceName[32] = {};  // at most 31 characters and a terminator
    bool operator==(const ResFont&) const = default;
};

using ResColour = uint32_t;  // 0x00BBGGRR

// The screen's pixels per inch, which the GUI programs set at start; without it the font keys
// carry no sizes in thousandths of an inch.
void SetScreenDpi(int32_t horizontal, int32_t vertical);
bool GetScreenDpi(int32_t& horizontal, int32_t& vertical);
int32_t ToThousandths(int32_t pixels, int32_t dpi);
int32_t FromThousandths(int32_t thousandths, int32_t dpi);

class CResFile;

// A handle on one element of a CResFile's tree, or empty; valid while its file object lives.
// On an empty handle every write gives RES_ERR_NO_NODE and every read its default.
class CResNode {
public:
    CResNode() = default;

    bool IsValid() const { return !m_node.empty(); }
    // The number of the element's keys; 0 for an empty handle.
    int32_t AttributeCount() const;

    // With bCreate a missing child is appended, and a found one loses its "Version".
    CResNode GetChild(const char* name, bool bCreate);
    CResNode FindChild(const char* name) const;
    CResNode AddChild(const char* name);

    int16_t RemoveAttr(const char* name);
    int16_t RemoveAll();
    int16_t ClearVersion();
    int16_t SetAppName(const std::string& name, const std::string& def);

    int16_t SetString(const char* key, const std::wstring& text);
    int16_t SetStringA(const char* key, std::string_view bytes);
    std::wstring GetString(const char* key, const std::wstring& def) const;
    std::wstring GetStringOrBlank(const char* key) const;

    int16_t SetInt(const char* key, int32_t value);  // 0 removes the key
    int16_t PutInt(const char* key, int32_t value);
    int32_t GetInt(const char* key, int32_t def) const;
    int16_t SetBool(const char* key, bool value);
    bool GetBool(const char* key, bool def) const;
    int16_t SetDouble(const char* key, double value);
    double GetDouble(const char* key, double def) const;  // non-finite values read as absent
    int16_t SetColour(const char* key, ResColour value);
    ResColour GetColour(const char* key, ResColour def) const;

    // A null or missing child name means this element's own "t", "b", "l", "r".
    int16_t SetRect(const ResRect& rect, const char* child);
    ResRect GetRect() const;
    int16_t ReadRect(ResRect& rect, const char* child) const;

    int16_t SetPlacement(const ResPlacement& placement);
    int16_t GetPlacement(ResPlacement& placement) const;
    int16_t SetFont(const ResFont& font);
    int16_t GetFont(ResFont& font) const;

private:
    friend class CResFile;
    explicit CResNode(pugi::xml_node node) : m_node(node) {}

    pugi::xml_node m_node;
};

class CResFile {
public:
    // An empty path works on a temporary file that is deleted, never written, at the end.
    // bCreate starts a new tree; otherwise an existing file is loaded and a missing one is
    // created only with bCreateIfMissing. Check GetError afterwards.
    CResFile(const std::wstring& path, bool bCreate, bool bCreateIfMissing, bool bReadOnly);
    // Writes the tree back when it is valid and writing is allowed: to a temporary file in
    // the same folder that then replaces the old one, so no half-written file is ever left.
    virtual ~CResFile();

    CResFile(const CResFile&) = delete;
    CResFile& operator=(const CResFile&) = delete;

    int16_t GetError() const { return m_status; }
    // Why the file did not load: the parser's description and the byte offset of the fault;
    // empty when it loaded, and for a file that could not be read at all.
    const std::string& ParseErrorText() const { return m_parseError; }
    ptrdiff_t ParseErrorOffset() const { return m_parseOffset; }
    // Up to 20 bytes of the file from 10 bytes before that offset.
    const std::string& ReadTextNear() const { return m_textNear; }
    // Why the file could not be read at all ("is a FIFO", "is a folder", ...); else empty.
    const std::string& FileProblemText() const { return m_fileProblem; }
    // Empties the tree down to a fresh root; every save starts here.
    int16_t NewDocument();
    CResNode GetAppNode(bool bCreate);
    CResNode FindAppNode() const;
    CResNode CreateAppNode();

private:
    bool LoadXml();
    void SyncAppInfo(bool bWrite);
    bool MakeTempFileName();
    void ResetTree();
    CResNode Root() const;

    std::wstring m_path;
    bool m_bValid = false;
    bool m_bTemp = false;
    int16_t m_status = 0;
    bool m_bReadOnly = false;
    bool m_bSave = true;
    pugi::xml_document m_doc;
    std::string m_appName;
    int32_t m_appVer = 0;
    std::string m_parseError;
    ptrdiff_t m_parseOffset = 0;
    std::string m_textNear;
    std::string m_fileProblem;
};
