// ZelkPluginExaminer: loads one plug-in file in a process of its own, for the host, so that a
// plug-in that crashes or hangs while it loads takes only this process with it. Writes its
// answer to standard output (the host's examination reads it) and ends without unloading:
//   passed\n<files>\n<name>\n<file name>\n<caption>\n   (texts in hexadecimal; files -1 without
//                                                        FTGetFilesCount)
//   unloadable\n<the loader's text>\n
//   missing\n<the exports it lacks>\n
#include "plugins/contract.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const char* text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char* c = text; *c != '\0'; ++c) {
        hex += kDigits[static_cast<unsigned char>(*c) >> 4];
        hex += kDigits[static_cast<unsigned char>(*c) & 0xF];
    }
    return hex;
}

[[noreturn]] void Answer(const std::string& answer) {
    std::fputs(answer.c_str(), stdout);
    std::fflush(stdout);
    // The plug-in's own teardown is no part of the examination.
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <plug-in file>\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        std::string text = why != nullptr ? why : "does not load";
        for (char& c : text)
            if (c == '\n') c = ' ';
        Answer("unloadable\n" + text + "\n");
    }
    auto getTypeStrings = reinterpret_cast<FTGetTypeStringsProc>(dlsym(module, "FTGetTypeStrings"));
    auto doTest = reinterpret_cast<FTDoTestProc>(dlsym(module, "FTDoTest"));
    auto filesCount = reinterpret_cast<FTGetFilesCountProc>(dlsym(module, "FTGetFilesCount"));
    if (getTypeStrings == nullptr || doTest == nullptr) {
        std::string missing;
        if (getTypeStrings == nullptr) missing += "FTGetTypeStrings";
        if (doTest == nullptr) missing += std::string(missing.empty() ? "" : " ") + "FTDoTest";
        Answer("missing\n" + missing + "\n");
    }
    const int files = filesCount != nullptr ? filesCount() : -1;
    char name[FT_STRING_SIZE], fileName[FT_STRING_SIZE], caption[FT_STRING_SIZE];
    name[0] = fileName[0] = caption[0] = '\0';
    getTypeStrings(0, name, fileName, caption);
    // A text that filled its buffer is cut at the buffer's end.
    name[FT_STRING_SIZE - 1] = fileName[FT_STRING_SIZE - 1] = caption[FT_STRING_SIZE - 1] = '\0';
    Answer("passed\n" + std::to_string(files) + "\n" + Hex(name) + "\n" + Hex(fileName) + "\n" + Hex(caption) + "\n");
}
