// Any bytes as device or setup text, and as wide text (four bytes a character): every
// conversion gives text, and UTF-8 that was written reads back as the same wide text.
#include "platform/win32/textconv.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring fromUtf8 = Utf8ToWide(bytes.c_str());
    (void)AnsiToWide(bytes.c_str());
    (void)BytesToWide(bytes.c_str());
    (void)IsNotUtf8(bytes.c_str());
    if (Utf8ToWide(WideToUtf8(fromUtf8).c_str()) != fromUtf8) std::abort();

    std::wstring wide(size / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));
    wide = wide.substr(0, wide.find(L'\0'));
    const std::string utf8 = WideToUtf8(wide);
    if (IsNotUtf8(utf8.c_str())) std::abort();
    const std::wstring back = Utf8ToWide(utf8.c_str());
    if (back.size() != wide.size()) std::abort();
    for (size_t i = 0; i < wide.size(); ++i)
        if (back[i] != wide[i] && back[i] != L'\xFFFD') std::abort();
    return 0;
}
