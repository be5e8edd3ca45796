// A plug-in on the shared stack, linked as the suite's plug-ins are. Its texts tell the host what
// it sees of the process: the platform clock's address and the kernel event log's last text.
#include "plugins/contract.h"

#include "platform/clock/clock.h"
#include "platform/nt/pnp.h"

#include <cstdio>
#include <vector>

int FTGetFilesCount(void) { return 0; }

void FTGetTypeStrings(int, char* name, char* fileName, char* caption) {
    std::snprintf(name, FT_STRING_SIZE, "%p", static_cast<void*>(&zclock::Clock::instance()));
    const std::vector<nt::EventLogEntry> entries = nt::EventLogEntries();
    std::snprintf(fileName, FT_STRING_SIZE, "%s", entries.empty() ? "" : entries.back().text.c_str());
    caption[0] = '\0';
}

void FTDoTest(int, QWidget*) {}
