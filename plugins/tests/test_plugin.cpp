// A plug-in with nothing but the contract: its texts, and FTDoTest reporting the parent it got
// through the environment (a plug-in has no other way out). The helper below must not be
// visible to the host.
#include "plugins/contract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int TestPluginHelper() { return 7; }

int FTGetFilesCount(void) { return TestPluginHelper() - 6; }

void FTGetTypeStrings(int, char* name, char* fileName, char* caption) {
    std::strcpy(name, "Contract Test");
    std::strcpy(fileName, "TestPlugin");
    std::strcpy(caption, "Contract && Test");
}

void FTDoTest(int, QWidget* parent) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(parent));
    setenv("ZELK_TEST_PLUGIN_PARENT", text, 1);
}
