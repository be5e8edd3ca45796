// The plug-in's exports: its texts for the host's menu, and the wizard run over the host's
// main window.
#include "plugins/contract.h"

#include "plugins/outvolt/resources.h"
#include "plugins/outvolt/testsheet.h"

#include "library/include/zkapi.h"

#include <cstring>

int FTGetFilesCount(void) { return 2; }

void FTGetTypeStrings(int, char* name, char* fileName, char* caption) {
    std::strcpy(name, "ADC and DAC Test");
    std::strcpy(fileName, "OutvoltW");
    std::strcpy(caption, "ADC && DAC Test");
}

void FTDoTest(int, QWidget* parent) {
    ZkInitLib();
    outvolt::CTestPropSheet sheet(outvolt::IDS_SHEET_CAPTION, parent);
    if (sheet.GetHand() >= 0) sheet.DoModal();
}
