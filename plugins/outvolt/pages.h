// The wizard's pages: which tests a model gets, in which order, with the ids of their texts,
// and how a page's instruction text is fitted to the device and the user's choices.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace outvolt {

struct PageTexts {
    int page = 0;  // the test, 1 to 9; 0 for a model without texts
    int introId = 0, footerId = 0, titleId = 0;
};

// 1, 2, 3, 4, 5, then 6 (and 8 with a gain mode) from model byte 3, then 7 and 9.
std::vector<PageTexts> WizardPages(uint32_t modelByte, bool hasGainMode);

// What an instruction text depends on.
struct PageContext {
    uint32_t modelByte = 0;
    bool b10V = false;
    int32_t maxDacChan = -1;
    int32_t dacClass = 0;
    int32_t adcType = 0;
};

// The converter of an ADC type index: "ADC-84" to "1MHz 16bit", else "Unknown".
const char* GetAdcTypeName(int32_t type);

QString FormatInstructions(int page, QString text, const PageContext& context);

}  // namespace outvolt
