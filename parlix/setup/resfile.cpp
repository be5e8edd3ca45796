/*
 * Keeps program settings as attributes in an XML tree that is loaded when a CResFile is
 * constructed and written back when it is destroyed. CResNode is a light handle into that tree,
 * with typed getters that fall back on defaults and setters that change only memory. Nodes must
 * therefore not be used after their file object is gone. Values read from disk are bounded before
 * they reach window or font fields, and saving goes through a temporary sibling file, so a failed
 * write leaves the old file in place.
 */
#include "parlix/setup/resfile.h"

#include "platform/win32/regular_file.h"
#include "platform/win32/textconv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootName = "KivResources";
constexpr const char* kAppNodeName = "AppNode";
constexpr const char* kVersion = "Version";
constexpr int32_t kMaxWindowSide = 8000;  // also bounds a stored font's height and width
constexpr int32_t kMaxShowCmd = 11;
constexpr int32_t kShowNormal = 1;
constexpr uint64_t kMaxSetupFile = 16u << 20;  // far beyond any setup file the programs write
constexpr int32_t kMaxWeight = 1000;

// Both values share one atomic word, so a reader cannot see the horizontal value of one call with
// the vertical value of another. Zero means not set.
std::atomic<uint64_t> g_screenDpi{0};  // horizontal in the high half, vertical in the low

bool Empty(const char* name) { return name == nullptr || *name == 0; }

// Adds half away from zero and truncates: 2.5 becomes 3 and -2.5 becomes -3. The negated
// comparisons also catch NaN, which fails the first one and returns the minimum.
int32_t RoundHalfAway(double value) {
    value = value < 0 ? value - 0.5 : value + 0.5;
    // Saturate instead of overflowing: the results feed sizes read from a file.
    if (!(value > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (!(value < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// A number from the file outside what its field can hold reads as the missing key would.
int32_t Bounded(int32_t value, int32_t lo, int32_t hi, int32_t def) { return value < lo || value > hi ? def : value; }

// A stored 300 reads as 0; a bare cast would have wrapped it to 44.
uint8_t ByteField(const CResNode& node, const char* key) {
    return static_cast<uint8_t>(Bounded(node.GetInt(key, 0), 0, 255, 0));
}

fs::path FsPath(const std::wstring& path) { return fs::path(WideToUtf8(path)); }

bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped, and a
        // call interrupted by a signal is repeated.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Writes a sibling file and renames it over the target; a file we may not write stays as it is.
bool ReplaceFile(const fs::path& path, const std::string& data) {
    struct stat old {};
    fs::path target = path;
    if (::lstat(path.c_str(), &old) == 0 && S_ISLNK(old.st_mode)) {
        std::error_code ec;
        // canonical needs an existing target, so a link that points nowhere makes the save fail
        // instead of being replaced by a plain file.
        target = fs::canonical(path, ec);  // write where the link points, keep the link
        if (ec) return false;
    }
    bool exists = ::stat(target.c_str(), &old) == 0;
    // The rename needs write permission on the folder only, so without this test a write-protected
    // file would be replaced.
    if (exists && ::access(target.c_str(), W_OK) != 0) return false;

    fs::path dir = target.parent_path();
    // The temporary file must be in the target's folder, because rename cannot cross file systems.
    // For /home/u/Parlix32.xml the name starts with /home/u/.Parlix32.xml. and 16 hex digits
    // follow.
    std::string stem = (dir.empty() ? fs::path(".") : dir) / ("." + target.filename().string() + ".");
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        temp = stem + suffix;
        // O_EXCL refuses a name that already exists, so no other file is overwritten; only that
        // case draws a new name, up to 100 times.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    // The new file takes over the old one's permission bits, or keeps those from the umask if
    // there was none. fsync comes before the rename so that the target's name does not come to
    // stand for data not yet on disk.
    bool ok = WriteAll(fd, data) && (!exists || ::fchmod(fd, old.st_mode & 07777) == 0) && ::fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

void SetScreenDpi(int32_t horizontal, int32_t vertical) {
    // The inner casts to uint32_t stop a negative vertical value from spreading its sign bits over
    // the horizontal half.
    g_screenDpi = (static_cast<uint64_t>(static_cast<uint32_t>(horizontal)) << 32) | static_cast<uint32_t>(vertical);
}

// Both outputs are written even when the result is false; they may be used as divisors only after
// true.
bool GetScreenDpi(int32_t& horizontal, int32_t& vertical) {
    uint64_t both = g_screenDpi;
    horizontal = static_cast<int32_t>(both >> 32);
    vertical = static_cast<int32_t>(both & 0xFFFFFFFFu);
    return horizontal > 0 && vertical > 0;
}

// 12 pixels at 96 dpi give 125 thousandths of an inch, and FromThousandths turns 125 at 120 dpi
// into 15 pixels. The dpi must not be zero.
int32_t ToThousandths(int32_t pixels, int32_t dpi) { return RoundHalfAway(static_cast<double>(pixels) * 1000.0 / dpi); }

int32_t FromThousandths(int32_t thousandths, int32_t dpi) {
    return RoundHalfAway(static_cast<double>(thousandths) * 0.001 * dpi);
}

// ---- CResNode

CResNode CResNode::GetChild(const char* name, bool bCreate) {
    if (!IsValid() || Empty(name)) return {};
    CResNode child = FindChild(name);
    if (!child.IsValid()) return bCreate ? AddChild(name) : child;
    // Asking with bCreate means the caller is about to write, so an existing child loses its
    // Version attribute.
    if (bCreate) child.ClearVersion();
    return child;
}

// An invalid node, a blank name or a missing child gives an invalid node, on which the getters
// return their defaults. Lookups can thus be chained without a test at each step.
CResNode CResNode::FindChild(const char* name) const {
    if (!IsValid() || Empty(name)) return {};
    return CResNode(m_node.child(name));
}

CResNode CResNode::AddChild(const char* name) {
    if (!IsValid() || Empty(name)) return {};
    return CResNode(m_node.append_child(name));
}

int16_t CResNode::RemoveAttr(const char* name) {
    if (IsValid() && !Empty(name)) {
        // The parser accepts repeated attributes, so removing just the first would let a second of
        // the same name show through.
        while (m_node.remove_attribute(name)) {
        }
    }
    return 0;
}

int16_t CResNode::RemoveAll() {
    if (IsValid()) {
        m_node.remove_children();
        m_node.remove_attributes();
    }
    return 0;
}

int16_t CResNode::ClearVersion() {
    if (!IsValid()) return RES_ERR_NO_NODE;
    return RemoveAttr(kVersion);
}

int16_t CResNode::SetAppName(const std::string& name, const std::string& def) {
    if (!IsValid()) return RES_ERR_NO_NODE;
    if (name == def) return RemoveAttr("App");
    return SetStringA("App", name);
}

int16_t CResNode::SetString(const char* key, const std::wstring& text) { return SetStringA(key, WideToUtf8(text)); }

int16_t CResNode::SetStringA(const char* key, std::string_view bytes) {
    if (!IsValid() || Empty(key)) return RES_ERR_NO_NODE;
    pugi::xml_attribute attr = m_node.attribute(key);
    if (!attr) attr = m_node.append_attribute(key);
    if (!attr || !attr.set_value(bytes.data(), bytes.size())) return RES_ERR_NO_NODE;
    return 0;
}

// The default stands in only for a missing attribute; one that is present but empty returns an
// empty string.
std::wstring CResNode::GetString(const char* key, const std::wstring& def) const {
    if (!IsValid() || Empty(key)) return def;
    pugi::xml_attribute attr = m_node.attribute(key);
    return attr ? BytesToWide(attr.value()) : def;
}

int32_t CResNode::AttributeCount() const {
    int32_t count = 0;
    for (pugi::xml_attribute attr = m_node.first_attribute(); attr; attr = attr.next_attribute()) ++count;
    return count;
}

std::wstring CResNode::GetStringOrBlank(const char* key) const { return GetString(key, L" "); }

// Zero is stored by removing the attribute. A reader must therefore use 0 as its default, or it
// gets its own default back in place of the zero; PutInt is the way to keep a zero in the file.
int16_t CResNode::SetInt(const char* key, int32_t value) {
    if (!IsValid()) return RES_ERR_NO_NODE;
    return value == 0 ? RemoveAttr(key) : PutInt(key, value);
}

int16_t CResNode::PutInt(const char* key, int32_t value) { return SetStringA(key, std::to_string(value)); }

int32_t CResNode::GetInt(const char* key, int32_t def) const {
    if (!IsValid() || Empty(key)) return def;
    // Leading blanks, a sign, decimal or "0x" digits, clamped to 32 bits; no digits read 0.
    return m_node.attribute(key).as_int(def);
}

// Goes through PutInt so that false is written as 0 and survives a GetBool whose default is true.
int16_t CResNode::SetBool(const char* key, bool value) { return PutInt(key, value ? 1 : 0); }

bool CResNode::GetBool(const char* key, bool def) const { return GetInt(key, def ? 1 : 0) != 0; }

int16_t CResNode::SetDouble(const char* key, double value) {
    char text[64];
    // to_chars writes the shortest text that reads back to the same double, with a point whatever
    // the locale: 2.5 is stored as 2.5.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return SetStringA(key, ec == std::errc() ? std::string_view(text, end - text) : "");
}

double CResNode::GetDouble(const char* key, double def) const {
    if (!IsValid() || Empty(key)) return def;
    pugi::xml_attribute attr = m_node.attribute(key);
    if (!attr) return def;
    std::string_view text = attr.value();
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so 2.5cm reads as 2.5. Text
    // without a number, a value out of range, infinity and NaN give the default.
    if (ec != std::errc() || !std::isfinite(value)) return def;
    return value;
}

int16_t CResNode::SetColour(const char* key, ResColour value) { return PutInt(key, static_cast<int32_t>(value)); }

ResColour CResNode::GetColour(const char* key, ResColour def) const {
    return static_cast<ResColour>(GetInt(key, static_cast<int32_t>(def)));
}

int16_t CResNode::SetRect(const ResRect& rect, const char* child) {
    if (!IsValid()) return RES_ERR_NO_NODE;
    // A rectangle equal to the default one counts as nothing to store: no attribute is touched and
    // the call still succeeds.
    if (rect == ResRect{}) return 0;
    CResNode target = Empty(child) ? CResNode() : AddChild(child);
    if (!target.IsValid()) target = *this;
    int16_t status = target.PutInt("t", rect.top);
    if (status == 0) status = target.PutInt("b", rect.bottom);
    if (status == 0) status = target.PutInt("l", rect.left);
    if (status == 0) status = target.PutInt("r", rect.right);
    return status;
}

ResRect CResNode::GetRect() const {
    ResRect rect;
    ReadRect(rect, nullptr);
    return rect;
}

// Each side that is missing keeps the value the caller passed in, so rect must be filled
// beforehand. When the named child does not exist, the sides are read from this node itself.
int16_t CResNode::ReadRect(ResRect& rect, const char* child) const {
    if (!IsValid()) return RES_ERR_NO_NODE;
    CResNode source = FindChild(child);
    if (!source.IsValid()) source = *this;
    rect.top = source.GetInt("t", rect.top);
    rect.bottom = source.GetInt("b", rect.bottom);
    rect.left = source.GetInt("l", rect.left);
    rect.right = source.GetInt("r", rect.right);
    return 0;
}

int16_t CResNode::SetPlacement(const ResPlacement& placement) {
    if (!IsValid()) return RES_ERR_NO_NODE;
    PutInt("flags", static_cast<int32_t>(placement.flags));
    PutInt("showc", static_cast<int32_t>(placement.showCmd));
    PutInt("minx", placement.minPosition.x);
    PutInt("miny", placement.minPosition.y);
    PutInt("maxx", placement.maxPosition.x);
    PutInt("maxy", placement.maxPosition.y);
    return SetRect(placement.normalPosition, nullptr);
}

// The placement is filled in even when the rectangle is refused, so the caller must check the
// result before using it. A missing showc reads as 0, which is in range and stays; 12 becomes
// kShowNormal.
int16_t CResNode::GetPlacement(ResPlacement& placement) const {
    if (!IsValid()) return RES_ERR_NO_NODE;
    placement.length = 44;
    placement.flags = static_cast<uint32_t>(GetInt("flags", 0));
    // A number that is no show command would leave the window in no state a user can see.
    placement.showCmd = static_cast<uint32_t>(Bounded(GetInt("showc", 0), 0, kMaxShowCmd, kShowNormal));
    placement.minPosition = {GetInt("minx", 0), GetInt("miny", 0)};
    placement.maxPosition = {GetInt("maxx", 0), GetInt("maxy", 0)};
    placement.normalPosition = GetRect();
    const ResRect& r = placement.normalPosition;
    // In 64 bits: sides near the 32-bit limits must not wrap into a small size.
    int64_t width = int64_t{r.right} - r.left;
    int64_t height = int64_t{r.bottom} - r.top;
    // Sides from 1 to 8000 pass: left 100 and right 900 give a width of 800, while equal or
    // reversed edges are refused.
    if (width < 1 || width > kMaxWindowSide || height < 1 || height > kMaxWindowSide) {
        return RES_ERR_NO_NODE;
    }
    return 0;
}

int16_t CResNode::SetFont(const ResFont& font) {
    if (!IsValid()) return RES_ERR_NO_NODE;
    int32_t dpiX = 0, dpiY = 0;
    bool dpi = GetScreenDpi(dpiX, dpiY);
    SetInt("hgt", font.height);
    SetInt("wid", font.width);
    if (dpi) {
        // The physical size goes beside the pixel size only when the screen density is known,
        // since the conversion divides by it.
        SetInt("hthou", ToThousandths(font.height, dpiY));
        SetInt("wthou", ToThousandths(font.width, dpiX));
    }
    SetInt("esc", font.escapement);
    SetInt("or", font.orientation);
    SetInt("wgt", font.weight);
    SetInt("itl", font.italic);
    SetInt("und", font.underline);
    SetInt("so", font.strikeOut);
    SetInt("cset", font.charSet);
    SetInt("oupre", font.outPrecision);
    SetInt("clpre", font.clipPrecision);
    SetInt("qual", font.quality);
    SetInt("paf", font.pitchAndFamily);
    const wchar_t* face = font.faceName;
    // The search ends at 32 characters, so a face name that fills the field without a terminator
    // is not read past its end.
    return SetString("fnam", std::wstring(face, std::find(face, face + 32, L'\0')));
}

int16_t CResNode::GetFont(ResFont& font) const {
    font = ResFont{};
    if (!IsValid()) return RES_ERR_NO_NODE;
    int32_t height = GetInt("hgt", 0);
    int32_t width = GetInt("wid", 0);
    int32_t dpiX = 0, dpiY = 0;
    if (GetScreenDpi(dpiX, dpiY)) {
        // Sizes in thousandths of an inch keep the font's size on a screen of another density.
        if (int32_t thou = GetInt("hthou", 0); thou != 0) height = FromThousandths(thou, dpiY);
        if (int32_t thou = GetInt("wthou", 0); thou != 0) width = FromThousandths(thou, dpiX);
    }
    font.height = Bounded(height, -kMaxWindowSide, kMaxWindowSide, 0);
    font.width = Bounded(width, -kMaxWindowSide, kMaxWindowSide, 0);
    font.escapement = GetInt("esc", 0);
    font.orientation = GetInt("or", 0);
    font.weight = Bounded(GetInt("wgt", 0), 0, kMaxWeight, 0);
    font.italic = ByteField(*this, "itl");
    font.underline = ByteField(*this, "und");
    font.strikeOut = ByteField(*this, "so");
    font.charSet = ByteField(*this, "cset");
    font.outPrecision = ByteField(*this, "oupre");
    font.clipPrecision = ByteField(*this, "clpre");
    font.quality = ByteField(*this, "qual");
    font.pitchAndFamily = ByteField(*this, "paf");
    // A longer stored name is cut to what the field holds.
    std::wstring face = GetString("fnam", L"");
    std::copy_n(face.begin(), std::min<size_t>(face.size(), 31), font.faceName);
    return 0;
}

// ---- CResFile

CResFile::CResFile(const std::wstring& path, bool bCreate, bool bCreateIfMissing, bool bReadOnly)
    : m_bReadOnly(bReadOnly) {
    bool create = false;
    if (path.empty()) {
        if (MakeTempFileName()) {
            create = true;
        } else {
            m_status = RES_ERR_NO_FILE;
        }
    } else if (bCreate) {
        m_path = path;
        create = true;
    } else {
        std::error_code ec;
        if (fs::exists(FsPath(path), ec)) {
            m_path = path;
        } else if (bCreateIfMissing) {
            m_path = path;
            create = true;
        } else {
            m_status = RES_ERR_NO_FILE;
        }
    }
    if (m_status != 0) return;

    if (!create && !LoadXml()) {
        m_status = RES_ERR_BAD_FILE;
        m_path.clear();
        ResetTree();
        return;
    }
    m_bValid = true;
    if (create) {
        ResetTree();
    } else if (std::string_view(m_doc.document_element().name()) != kRootName) {
        // Never write over a file that belongs to someone else.
        m_status = RES_ERR_BAD_FILE;
        m_bValid = false;
        m_bSave = false;
    } else if (m_bReadOnly) {
        m_bSave = false;
    }
    SyncAppInfo(create);
}

CResFile::~CResFile() {
    if (m_bTemp) {
        std::error_code ec;
        fs::remove(FsPath(m_path), ec);
    } else if (m_bValid && !m_bReadOnly && m_bSave) {
        try {  // a failed write is not reported, and must not escape the destructor
            pugi::xml_node decl = m_doc.prepend_child(pugi::node_declaration);
            decl.append_attribute("version") = "1.0";
            decl.append_attribute("encoding") = "UTF-8";
            decl.append_attribute("standalone") = "yes";
            std::ostringstream text;
            m_doc.save(text, "\t", pugi::format_default, pugi::encoding_utf8);
            ReplaceFile(FsPath(m_path), text.str());
        } catch (...) {
        }
    }
}

int16_t CResFile::NewDocument() {
    m_status = 0;
    ResetTree();
    SyncAppInfo(true);
    return m_status;
}

CResNode CResFile::GetAppNode(bool bCreate) {
    CResNode node = FindAppNode();
    if (!node.IsValid() && bCreate) {
        if (m_bReadOnly) {
            m_status = RES_ERR_READ_ONLY;
            return {};
        }
        node = CreateAppNode();
    }
    m_status = node.IsValid() ? 0 : RES_ERR_NO_APPNODE;
    return node;
}

CResNode CResFile::FindAppNode() const { return Root().FindChild(kAppNodeName); }

CResNode CResFile::CreateAppNode() { return Root().AddChild(kAppNodeName); }

bool CResFile::LoadXml() {
    try {
        // Only a regular file of bounded size: a FIFO would block the start, a folder is no file.
        const win32::FileContents file = win32::ReadRegularFile(FsPath(m_path), kMaxSetupFile);
        if (!file) {
            m_fileProblem = file.reason;
            return false;
        }
        pugi::xml_parse_result result =
            m_doc.load_buffer(file.bytes.data(), file.bytes.size(), pugi::parse_default, pugi::encoding_auto);
        if (!result) {
            m_parseError = result.description();
            m_parseOffset = result.offset;
            const size_t from = static_cast<size_t>(std::max<ptrdiff_t>(0, result.offset - 10));
            if (from < file.bytes.size())
                m_textNear.assign(file.bytes.begin() + static_cast<ptrdiff_t>(from),
                                  file.bytes.begin() + static_cast<ptrdiff_t>(std::min(file.bytes.size(), from + 20)));
        }
        return static_cast<bool>(result);
    } catch (...) {
        return false;
    }
}

void CResFile::SyncAppInfo(bool bWrite) {
    CResNode root = Root();
    if (bWrite) {
        root.SetAppName(m_appName, "");
        root.SetInt("AppVer", m_appVer);
    } else {
        m_appName = m_doc.document_element().attribute("App").value();
        m_appVer = root.GetInt("AppVer", 0);
    }
}

bool CResFile::MakeTempFileName() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) return false;
    std::string name = (dir / "KR-XXXXXX").string();
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    ::close(fd);
    m_path = Utf8ToWide(name.c_str());
    m_bTemp = true;
    return true;
}

void CResFile::ResetTree() {
    m_doc.reset();
    m_doc.append_child(kRootName);
}

CResNode CResFile::Root() const { return CResNode(m_doc.document_element()); }
