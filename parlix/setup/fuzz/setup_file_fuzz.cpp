// Any bytes as Parlix's setup file. It is read as the programs read it (every kind of value
// of the application node and of a window's element), then changed and written back; what was
// written must load again.
#include "machine/fuzz/fuzz_state.h"
#include "parlix/setup/resfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void readAll(CResNode node) {
    static const char* const kKeys[] = {"App",   "AppVer", "Version", "t",    "b",     "l",  "r",     "flags",
                                        "showc", "hgt",    "fnam",    "text", "count", "on", "scale", "colour"};
    for (const char* key : kKeys) {
        (void)node.GetString(key, L"default");
        (void)node.GetStringOrBlank(key);
        (void)node.GetInt(key, -1);
        (void)node.GetBool(key, true);
        (void)node.GetDouble(key, 0.5);
        (void)node.GetColour(key, 0x123456);
    }
    ResRect rect;
    (void)node.GetRect();
    (void)node.ReadRect(rect, nullptr);
    (void)node.ReadRect(rect, "Frame");
    ResPlacement placement;
    (void)node.GetPlacement(placement);
    ResFont font;
    (void)node.GetFont(font);
}

void readFile(const std::wstring& path, bool readOnly) {
    CResFile file(path, false, false, readOnly);
    CResNode app = file.GetAppNode(false);
    readAll(app);
    CResNode window = app.FindChild("Window");
    readAll(window);
    readAll(window.FindChild("Font"));
    if (readOnly) return;
    CResNode changed = app.GetChild("Window", true);
    changed.SetString("text", L"\u00e9\u20ac\U0001F600");
    changed.SetInt("count", 7);
    changed.SetDouble("scale", 2.5);
    changed.SetRect({1, 2, 3, 4}, "Frame");
    ResFont font;
    font.height = 12;
    font.faceName[0] = L'A';
    changed.GetChild("Font", true).SetFont(font);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetScreenDpi(96, 120);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = zsim::fuzz::StateFolder::instance().path() / "Parlix32.xml";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    readFile(path.wstring(), true);
    bool valid;
    {
        CResFile probe(path.wstring(), false, false, true);
        valid = probe.GetError() == 0;
    }
    readFile(path.wstring(), false);
    if (valid) {
        CResFile again(path.wstring(), false, false, true);
        if (again.GetError() != 0) std::abort();  // it wrote a file that it cannot read
    }
    zsim::fuzz::StateFolder::instance().clear();
    return 0;
}
