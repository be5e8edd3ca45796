// The plug-in's exports: its texts for the host's menu, and the wizard run over the host's
// main window.
#include "plugins/contract.h"

#include "plugins/pulsix/resources.h"
#include "plugins/pulsix/testsheet.h"

#include "library/include/zkapi.h"

#include <cstring>

int FTGetFilesCount(void) { return 1; }

void FTGetTypeStrings(int, char* name, char* fileName, char* caption) {
    std::strcpy(name, "Event and Clock Test");
    std::strcpy(fileName, "PulsixW");
    std::strcpy(caption, "Event && Clock Test");
}

void FTDoTest(int, QWidget* parent) {
    ZkInitLib();
    pulsix::CTestPropSheet sheet(pulsix::IDS_SHEET_CAPTION, parent);
    if (sheet.IsOpen()) sheet.DoModal();
}
