// A plug-in on the shared stack, linked as the suite's plug-ins are. Its texts tell the host what
// it sees of the process: the platform clock's address and the kernel's reason for refusing the
// machine.
#include "plugins/contract.h"

#include "platform/clock/clock.h"
#include "platform/win32/textconv.h"
#include "platform/win32/win32.h"

#include <cstdio>

int FTGetFilesCount(void) { return 0; }

void FTGetTypeStrings(int, char* name, char* fileName, char* caption) {
    std::snprintf(name, FT_STRING_SIZE, "%p", static_cast<void*>(&zclock::Clock::instance()));
    std::snprintf(fileName, FT_STRING_SIZE, "%s", WideToUtf8(win32::MachineRefusal()).c_str());
    caption[0] = '\0';
}

void FTDoTest(int, QWidget*) {}
