// The other process of the cross-process tests. Exit status: 0 done (or signalled), 1 timed
// out, 2 failed, 3 usage.
//   peer event-wait NAME MS     opens the named event and waits for it
//   peer event-set NAME         opens the named event and sets it
//   peer event-hold NAME        creates or opens a set manual-reset event, says "held" and
//                               keeps it until its input ends (or it is killed)
//   peer profile-read SECTION ENTRY           prints the profile's integer and string
//   peer profile-write SECTION ENTRY NUMBER   writes an integer into the profile
#include "platform/win32/profile.h"
#include "platform/win32/win32.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace win32;

namespace {

std::wstring Wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

HANDLE OpenEvent(const char* name) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, Wide(name).c_str());
    if (event == nullptr) {
        std::fprintf(stderr, "peer: cannot open %s: error %u\n", name, GetLastError());
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "peer: %s was not there\n", name);
        CloseHandle(event);
        event = nullptr;
    }
    return event;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 3;
    const std::string command = argv[1];
    if (command == "event-wait" && argc == 4) {
        HANDLE event = OpenEvent(argv[2]);
        if (event == nullptr) return 2;
        DWORD result = WaitForSingleObject(event, static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
        CloseHandle(event);
        return result == WAIT_OBJECT_0 ? 0 : result == WAIT_TIMEOUT ? 1 : 2;
    }
    if (command == "event-set" && argc == 3) {
        HANDLE event = OpenEvent(argv[2]);
        if (event == nullptr) return 2;
        BOOL set = SetEvent(event);
        CloseHandle(event);
        return set ? 0 : 2;
    }
    if (command == "event-hold" && argc == 3) {
        HANDLE event = CreateEventW(nullptr, TRUE, TRUE, Wide(argv[2]).c_str());
        if (event == nullptr) return 2;
        std::printf("held\n");
        std::fflush(stdout);
        char byte;
        while (read(0, &byte, 1) > 0) {
        }
        CloseHandle(event);
        return 0;
    }
    if (command == "profile-read" && argc == 4) {
        std::wstring section = Wide(argv[2]), entry = Wide(argv[3]);
        std::printf("%d %ls\n", static_cast<int>(GetProfileInt(section.c_str(), entry.c_str(), -1)),
                    GetProfileString(section.c_str(), entry.c_str(), L"(none)").c_str());
        return 0;
    }
    if (command == "profile-write" && argc == 5) {
        std::wstring section = Wide(argv[2]), entry = Wide(argv[3]);
        return WriteProfileInt(section.c_str(), entry.c_str(), std::atoi(argv[4])) ? 0 : 2;
    }
    return 3;
}
