// Any bytes as a command file that the library loads. The first byte chooses how: by the
// file's path, or by a list of command names (the text up to the first zero) looked up in the
// file's folder, where the file is FUZZ with the device's extension. The rest is the file.
#include "library/fuzz/scripted_session.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The extension of a BravaZelk-3's command files.
constexpr const char* kFileName = "FUZZ.ARR";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    zkfuzz::ScriptedSession session;
    const auto folder = zsim::fuzz::StateFolder::instance().path() / "commands";
    std::filesystem::create_directories(folder);
    const bool byList = (data[0] & 1) != 0;
    const char* body = reinterpret_cast<const char*>(data + 1);
    size_t bodySize = size - 1;
    std::string list;
    if (byList) {
        const void* end = std::memchr(body, '\0', bodySize);
        const size_t listSize = end ? static_cast<const char*>(end) - body : bodySize;
        list.assign(body, listSize);
        body += std::min(bodySize, listSize + 1);
        bodySize -= std::min(bodySize, listSize + 1);
    }
    std::ofstream(folder / kFileName, std::ios::binary).write(body, static_cast<std::streamsize>(bodySize));

    session.device().unknown.insert("FUZZ");
    if (byList)
        ZkLd(session.hand(), folder.wstring().c_str(), list.c_str());
    else
        ZkLdCmd(session.hand(), (folder / kFileName).wstring().c_str());
    return 0;
}
