// Any bytes as the BravaZelk-3A's ADC trim image (area 13), four bytes a word. When bit 0 of the
// first byte is set, the header words and the check sum are made right first, so that the
// records behind them are reached too. A loaded table builds an image that loads to the same
// table.
#include "plugins/outvolt/adc_trim_b3a.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint32_t> image((size - 1) / 4);
    if (!image.empty()) std::memcpy(image.data(), data + 1, image.size() * 4);
    if ((data[0] & 1) && image.size() >= CAdcTrimB3A::kHeaderWords + CAdcTrimB3A::kIndexWords) {
        CAdcTrimB3A empty;
        const std::vector<uint32_t>& header = empty.BuildImage();
        std::copy_n(header.begin(), 3, image.begin());
        if (data[0] & 2) image[4] = static_cast<uint32_t>(image.size() * 4);
        const size_t words = image[4] / 4;
        if (image[4] % 4 == 0 && words > 3 && words <= image.size()) {
            image[3] = 0;
            image[3] =
                0u - std::accumulate(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(words), uint32_t{0});
        }
    }

    CAdcTrimB3A table;
    if (table.LoadImage(image) != 0) {
        if (!table.Channels().empty()) std::abort();
        return 0;
    }
    const std::vector<uint32_t> built = table.BuildImage();
    if (!CAdcTrimB3A::IsValidImage(built)) std::abort();
    CAdcTrimB3A again;
    if (again.LoadImage(built) != 0 || again.BuildImage() != built) std::abort();
    return 0;
}
